#!/bin/sh
# gammu, an independent implementation of Nokia's protocols, reads from the
# simulated 5110, 3310 and 8210 phones (connection = fbus, the family's
# model) what quillon reads: both phonebook memories and the SMS folders.
# What quillon writes is then read back by gammu: a contact through the
# phonebook synchronisation, a message the SMS synchronisation puts back
# into the phone, an operator logo, and (the 8210, the one of
# these gammu reads caller groups from) a caller group.
# Exit 77 (skipped) only when gammu is not installed.
# usage: gammu_nokia_data_check.sh QUILLON SIMULATOR
set -u
. "$(dirname "$0")/../support/sim_start.sh"
QUILLON="$1"
SIM="$2"
check_setup gammu
unset QUILLON_HOME

fail=0
# section FILE SM|ME|SMS: the part of a batch run's output that one memory's
# entries or the messages make up (each entry starts with its own header line).
section() {
  awk -v want="$2" '
    /^Memory [A-Z][A-Z], Location / { on = (want == substr($2, 1, 2)) }
    /^Location [0-9]+, folder / { on = (want == "SMS") }
    on' "$1"
}
expect() {
  # $1: output file; $2: extended regular expression that must match a line
  if ! grep -Eq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}

for family in 5110 3310 8210; do
  if ! sim_start "$work/sim-$family.log" "$SIM" --protocol "nokia-$family" --link "$work/phone-$family" \
    --state "$work/state-$family.json"; then
    fail=1; continue
  fi
  sim=$pid
  pids="$pids $sim"
  rc="$work/rc-$family"
  printf '[gammu]\ndevice = %s\nconnection = fbus\nmodel = %s\n' "$work/phone-$family" "$family" >"$rc"

  # The demo phone's two memories and its messages, over one connection:
  # each gammu connection over fbus costs it seconds of synchronisation.
  all="$work/first-$family"
  printf 'getallmemory SM\ngetallmemory ME\ngetallsms\n' | timeout 120 gammu -c "$rc" --batch - >"$all" 2>&1 ||
    { echo "gammu batch (memories, messages) failed:"; cat "$all"; fail=1; }
  out="$work/sm-$family"
  section "$all" SM >"$out"
  expect "$out" '^Memory SM, Location 1$'
  expect "$out" '^Name +: "Alice"$'
  expect "$out" '^General number +: "\+491701234567"$'
  expect "$out" '^Memory SM, Location 4$'
  expect "$out" '^Name +: "Voicemail"$'
  out="$work/me-$family"
  section "$all" ME >"$out"
  expect "$out" '^Memory ME, Location 3$'
  expect "$out" '^Name +: "Dave \(UK\)"$'
  expect "$out" '^General number +: "\+441632960123"$'
  out="$work/sms-$family"
  section "$all" SMS >"$out"
  expect "$out" '^Location 1, folder "Inbox", SIM memory'
  expect "$out" '^Remote number +: "\+491701234567"$'
  expect "$out" '^Welcome to the demo phone!$'
  expect "$out" '^See you at 8\? Bring the keys\.$'

  # quillon writes a contact into the SIM; gammu reads it back.
  home="$work/home-$family"
  if ! timeout 120 "$QUILLON" --home "$home" connect --type nokia-cable --port "$work/phone-$family" --name Nokia \
      </dev/null >"$work/connect-$family" 2>&1; then
    echo "quillon connect failed:"; cat "$work/connect-$family"; fail=1
  fi
  timeout 60 "$QUILLON" --home "$home" phonebook add --memory sim --name "By Quillon" --general "+49 170 5550123" \
    >/dev/null 2>&1 || fail=1
  if ! timeout 300 "$QUILLON" --home "$home" --conflict skip phonebook sync --memory sim </dev/null \
      >"$work/sync-$family" 2>&1; then
    echo "quillon phonebook sync failed:"; cat "$work/sync-$family"; fail=1
  fi

  # A message quillon writes into the phone, read back by gammu: a second
  # computer deletes one from the phone, then this one (which still holds
  # it) marks it to go to the phone again and synchronises.
  other="$work/other-$family"
  quiet() { timeout 300 "$QUILLON" "$@" </dev/null >>"$work/sms-log-$family" 2>&1; }
  quiet --home "$home" --yes sms sync || fail=1
  quiet --home "$other" connect --type nokia-cable --port "$work/phone-$family" --name Other || fail=1
  quiet --home "$other" --yes sms sync || fail=1
  quiet --home "$other" --yes sms delete 2 --folder phone:Inbox || fail=1
  quiet --home "$other" --yes sms sync || fail=1
  out="$work/gone-$family"
  timeout 120 gammu -c "$rc" getallsms >"$out" 2>&1
  if grep -q 'Bring the keys' "$out"; then echo "the message was not deleted from the $family"; fail=1; fi
  quiet --home "$home" --yes sms mark-new 2 --folder phone:Inbox || fail=1
  quiet --home "$home" --yes sms sync || fail=1
  # An operator logo (and on the 8210 a caller group) written by quillon.
  { printf '\200'; head -c 8 /dev/zero; printf '\377'; head -c 115 /dev/zero; printf '\001'; } >"$work/logo.qkl"
  timeout 60 "$QUILLON" --home "$home" logo set operator "$work/logo.qkl" --mcc 244 --mnc 05 \
    >"$work/logo-$family" 2>&1 || { echo "quillon logo set failed:"; cat "$work/logo-$family"; fail=1; }
  cmds='getallmemory SM\ngetallsms\ngetbitmap OPERATOR\n'
  if [ "$family" = 8210 ]; then
    timeout 60 "$QUILLON" --home "$home" logo set caller "$work/logo.qkl" --group 2 --name Mates \
      >"$work/group-$family" 2>&1 || { echo "quillon logo set caller failed:"; cat "$work/group-$family"; fail=1; }
    cmds="${cmds}getbitmap CALLER 2\n"
  fi

  # Everything quillon wrote, read back by gammu over one connection; its
  # log shows what it decoded from the logos.
  log="$work/gammu-$family.log"
  printf 'logformat = textall\nlogfile = %s\n' "$log" >>"$rc"
  all="$work/last-$family"
  printf "$cmds" | timeout 120 gammu -c "$rc" --batch - >"$all" 2>&1 ||
    { echo "gammu batch (read back) failed:"; cat "$all"; fail=1; }
  out="$work/back-$family"
  section "$all" SM >"$out"
  expect "$out" '^Name +: "By Quillon"$'
  expect "$out" '^General number +: "\+491705550123"$'
  out="$work/sms-back-$family"
  section "$all" SMS >"$out"
  expect "$out" '^Remote number +: "\+4930123456"$'
  expect "$out" '^See you at 8\? Bring the keys\.$'
  expect "$out" '^Welcome to the demo phone!$'
  [ "$(grep -c 'Bring the keys' "$out")" = 1 ] || { echo "the written message is not there once"; fail=1; }
  expect "$log" 'Network code +: 244 05'
  expect "$all" '^########'
  [ "$family" = 8210 ] && expect "$log" '^Name : "Mates"$'
  kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
done

if [ $fail -ne 0 ]; then
  for f in "$work"/sim-*.log "$work"/sm-* "$work"/back-* "$work"/sms-log-*; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "gammu read the phonebook memories and SMS folders of the simulated 5110, 3310 and 8210 phones, and what quillon wrote"
exit 0
