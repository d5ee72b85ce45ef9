# Sourced by the shell checks that run the simulator: starts it and returns
# once it has said "serving" (every medium it was asked for is then open),
# reading its standard error through a pipe instead of polling. Sets `pid`;
# what the simulator writes goes on into LOG.
# usage: sim_start LOG COMMAND [ARG...]
sim_start() {
  sim_log=$1
  shift
  start_and_wait "$sim_log" "quillon-phonesim: serving" "$@"
}

# The same for any program that says on its standard error when it is ready.
# usage: start_and_wait LOG TEXT COMMAND [ARG...]
start_and_wait() {
  log=$1
  ready=$2
  shift 2
  fifo="$log.pipe"
  rm -f "$fifo"
  mkfifo "$fifo" || return 1
  "$@" 2>"$fifo" &
  pid=$!
  exec 3<"$fifo"
  rm -f "$fifo"
  while IFS= read -r line <&3; do
    printf '%s\n' "$line" >>"$log"
    case $line in
      *"$ready"*)
        cat <&3 >>"$log" &
        exec 3<&-
        return 0
        ;;
    esac
  done
  exec 3<&-
  return 1  # it ended before serving
}

# The frame every check shares: skipped (exit 77) when one of the named
# oracle programs is not installed; a private work directory in `work`;
# whatever it started (`pid`, and `pids` for several) stopped and the
# directory removed however the check ends.
# usage: check_setup [TOOL...]
check_setup() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is not installed; skipping the oracle check"
      exit 77
    fi
  done
  work=$(mktemp -d)
  pid=""
  pids=""
  trap check_cleanup EXIT INT TERM
}

check_cleanup() {
  for p in $pid $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
