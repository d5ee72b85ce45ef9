#!/bin/sh
# gammu, an independent implementation of Nokia's protocols, reads from the
# simulated 5110, 3310 and 8210 phones (connection = fbus, the family's
# model) what quillon reads: both phonebook memories. A contact quillon
# writes through its phonebook synchronisation is then read back by gammu.
# Exit 77 (skipped) only when gammu is not installed.
# usage: gammu_nokia_data_check.sh QUILLON SIMULATOR
set -u
. "$(dirname "$0")/../support/sim_start.sh"
QUILLON="$1"
SIM="$2"
if ! command -v gammu >/dev/null 2>&1; then
  echo "gammu is not installed; skipping the oracle check"
  exit 77
fi
work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
unset QUILLON_HOME

fail=0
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

  # The demo phone's two memories, as the simulator's state holds them.
  out="$work/sm-$family"
  timeout 120 gammu -c "$rc" getallmemory SM >"$out" 2>&1 || { echo "gammu getallmemory SM failed:"; cat "$out"; fail=1; }
  expect "$out" '^Memory SM, Location 1$'
  expect "$out" '^Name +: "Alice"$'
  expect "$out" '^General number +: "\+491701234567"$'
  expect "$out" '^Memory SM, Location 4$'
  expect "$out" '^Name +: "Voicemail"$'
  out="$work/me-$family"
  timeout 120 gammu -c "$rc" getallmemory ME >"$out" 2>&1 || { echo "gammu getallmemory ME failed:"; cat "$out"; fail=1; }
  expect "$out" '^Memory ME, Location 3$'
  expect "$out" '^Name +: "Dave \(UK\)"$'
  expect "$out" '^General number +: "\+441632960123"$'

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
  out="$work/back-$family"
  timeout 120 gammu -c "$rc" getallmemory SM >"$out" 2>&1 || { echo "gammu getallmemory SM failed:"; cat "$out"; fail=1; }
  expect "$out" '^Name +: "By Quillon"$'
  expect "$out" '^General number +: "\+491705550123"$'
  kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
done

if [ $fail -ne 0 ]; then
  for f in "$work"/sim-*.log "$work"/sm-* "$work"/back-*; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "gammu read both phonebook memories of the simulated 5110, 3310 and 8210 phones, and what quillon wrote"
exit 0
