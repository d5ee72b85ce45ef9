# Sourced by the shell checks that run the simulator: starts it and returns
# once it has said "serving" (every medium it was asked for is then open),
# reading its standard error through a pipe instead of polling. Sets `pid`;
# what the simulator writes goes on into LOG.
# usage: sim_start LOG COMMAND [ARG...]
sim_start() {
  log=$1
  shift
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
      *"quillon-phonesim: serving"*)
        cat <&3 >>"$log" &
        exec 3<&-
        return 0
        ;;
    esac
  done
  exec 3<&-
  return 1  # it ended before serving
}
