#!/bin/sh
# gammu, an independent AT implementation, reads the simulated demo phone:
# identity, every message, both phonebook memories. Exit 77 (skipped) only
# when gammu is not installed.
set -u
. "$(dirname "$0")/../support/sim_start.sh"
SIM="$1"
check_setup gammu

if ! sim_start "$work/sim.log" "$SIM" --link "$work/phone" --state "$work/state.json"; then
  echo "the simulator did not come up:"; cat "$work/sim.log"; exit 1
fi
printf '[gammu]\ndevice = %s\nconnection = at\n' "$work/phone" >"$work/gammurc"

fail=0
run() {
  # $1: output file; rest: gammu arguments
  out="$1"; shift
  if ! timeout 120 gammu -c "$work/gammurc" "$@" >"$out" 2>&1; then
    echo "gammu $* failed:"; cat "$out"; fail=1
  fi
}
expect() {
  # $1: output file; $2: extended regular expression that must match a line
  if ! grep -Eq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}

run "$work/identify" identify
expect "$work/identify" '^Manufacturer +: Quillon$'
expect "$work/identify" '^Model +: .*QS-100 Demo'
expect "$work/identify" '^IMEI +: 490154203237518$'
expect "$work/identify" '^Firmware +: QS100 V 1.04$'

run "$work/sms" getallsms
expect "$work/sms" '^Welcome to the demo phone!$'
expect "$work/sms" '^See you at 8\? Bring the keys\.$'
expect "$work/sms" '^Your balance is 12,50 €\.$'
expect "$work/sms" '^Running late, call you back later\.$'
expect "$work/sms" 'Remote number +: "\+491701234567"'
expect "$work/sms" 'Remote number +: "DemoNet"'
expect "$work/sms" '^4 SMS parts in 4 SMS sequences$'

run "$work/sm" getallmemory SM
expect "$work/sm" 'General number +: "\+491701234567"'
expect "$work/sm" '^Name +: "Alice"$'
expect "$work/sm" '^Memory SM, Location 4$'
expect "$work/sm" '^Name +: "Voicemail"$'

run "$work/me" getallmemory ME
expect "$work/me" '^Name +: "Dentist Müller"$'
expect "$work/me" 'General number +: "\+441632960123"'

# Sending goes through the +CMGS prompt; the phone keeps what it sent.
run "$work/send" sendsms TEXT +4915112345678 -text "Hello from gammu"
expect "$work/send" 'OK, message reference=1'
expect "$work/state.json" '"mr": 1'
expect "$work/state.json" '"pdu": "[0-9A-F]*0D91945111325476F8'

if [ $fail -ne 0 ]; then
  echo "--- simulator log"; cat "$work/sim.log"
  exit 1
fi
echo "gammu read the simulated phone correctly"
exit 0
