#!/bin/sh
# gammu, an independent implementation of Nokia's protocols, identifies the
# simulated Nokia phone of every family: over FBUS on the pseudo-terminal
# (connection = fbus, the family's model in the configuration) and over
# PhoNet on the simulated Bluetooth serial port (connection = phonetblue,
# through a socat pty bridge). Exit 77 (skipped) only when gammu or socat
# is not installed.
set -u
. "$(dirname "$0")/../support/sim_start.sh"
SIM="$1"
check_setup gammu socat

fail=0
expect() {
  # $1: output file; $2: extended regular expression that must match a line
  if ! grep -Eq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}
stop() {
  for p in "$@"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
}

# family  gammu model  product code  firmware  date      IMEI
while read -r family model code firmware date imei; do
  # FBUS on the pseudo-terminal.
  if ! sim_start "$work/sim-$family.log" "$SIM" --protocol "nokia-$family" --link "$work/phone-$family"; then
    fail=1; continue
  fi
  sim=$pid
  pids="$pids $sim"
  printf '[gammu]\ndevice = %s\nconnection = fbus\nmodel = %s\n' "$work/phone-$family" "$model" >"$work/rc-$family"
  out="$work/fbus-$family"
  if ! timeout 120 gammu -c "$work/rc-$family" identify >"$out" 2>&1; then
    echo "gammu identify over FBUS failed for nokia-$family:"; cat "$out"; fail=1
  fi
  expect "$out" '^Manufacturer +: Nokia$'
  expect "$out" "^Model +: $model \\($code\\)$"
  expect "$out" "^Firmware +: $firmware .*\\($date\\)$"
  expect "$out" "^IMEI +: $imei$"
  stop $sim

  # PhoNet on the Bluetooth stand-in: socat turns its socket into a
  # terminal for gammu (and hides the colons of the address from it).
  export QUILLON_BT_DIR="$work/bt-$family"
  # (--link only so that the simulator says when it is serving.)
  if ! sim_start "$work/simbt-$family.log" "$SIM" --protocol "nokia-$family" --bt 00:11:22:33:44:55 \
    --link "$work/unused-$family"; then
    fail=1; continue
  fi
  sim=$pid
  pids="$pids $sim"
  ln -s "$QUILLON_BT_DIR/00:11:22:33:44:55/rfcomm-1" "$work/rfcomm-$family"
  if ! start_and_wait "$work/socat-$family.log" "starting data transfer loop" \
    socat -d -d "PTY,link=$work/bt-$family.pty,raw,echo=0" "UNIX-CONNECT:$work/rfcomm-$family"; then
    fail=1; stop $sim; continue
  fi
  bridge=$pid
  pids="$pids $bridge"
  printf '[gammu]\ndevice = %s\nconnection = phonetblue\nmodel = %s\n' "$work/bt-$family.pty" "$model" \
    >"$work/rcbt-$family"
  out="$work/phonet-$family"
  if ! timeout 120 gammu -c "$work/rcbt-$family" identify >"$out" 2>&1; then
    echo "gammu identify over PhoNet failed for nokia-$family:"; cat "$out"; fail=1
  fi
  expect "$out" "^Model +: $model \\($code\\)$"
  expect "$out" "^IMEI +: $imei$"
  stop $bridge $sim
  unset QUILLON_BT_DIR
done <<'EOF'
5110 5110 NSE-1 05.31 09-03-99 449182739105723
3310 3310 NHM-5 06.01 14-08-01 350123456789012
8210 8210 NSM-3 05.27 22-10-99 449204857361940
7110 7110 NSE-5 05.01 07-06-00 449123874561238
6310 6310 NPE-4 04.20 12-02-02 351234109876543
6610 6610 NHL-4U 4.17 19-11-02 351456203987612
EOF

if [ $fail -ne 0 ]; then
  for f in "$work"/sim*.log; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "gammu identified the simulated phone of every Nokia family over FBUS and PhoNet"
exit 0
