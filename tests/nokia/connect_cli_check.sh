#!/bin/sh
# quillon connect reaches the simulated Nokia phone over each of the four
# Nokia connection types (cable and direct infrared on the pty, PhoNet on
# the infrared and Bluetooth stand-ins), creates the phone's profile, and
# quillon info shows its identity; phonebook and SMS synchronisation over the
# infrared and Bluetooth stand-ins give the same local stores as the cable.
set -u
. "$(dirname "$0")/../support/sim_start.sh"
QUILLON="$1"
SIM="$2"
check_setup
export QUILLON_IRDA_DIR="$work/irda" QUILLON_BT_DIR="$work/bt" QUILLON_BT_BACKEND=sim
unset QUILLON_HOME

fail=0
expect() {
  if ! grep -Eq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}

for type in nokia-cable nokia-dirir nokia-ir nokia-bt; do
  if ! sim_start "$work/sim-$type.log" "$SIM" --protocol nokia-5110 --link "$work/phone" --irda "Nokia 5110" \
    --bt 00:11:22:33:44:55; then
    echo "the simulator did not come up:"; cat "$work/sim-$type.log"; exit 1
  fi
  case $type in
    nokia-cable|nokia-dirir) where="--port $work/phone" ;;
    nokia-ir) where="" ;;
    nokia-bt) where="--bdaddr 00:11:22:33:44:55" ;;
  esac
  home="$work/home-$type"
  out="$work/connect-$type"
  # shellcheck disable=SC2086
  if ! timeout 120 "$QUILLON" --home "$home" connect --type $type $where --name "Nokia $type" \
      </dev/null >"$out" 2>&1; then
    echo "quillon connect --type $type failed:"; cat "$out"; fail=1
  fi
  expect "$out" "Created profile 1 \"Nokia $type\""
  expect "$out" 'model +Nokia 5110'
  out="$work/info-$type"
  if ! timeout 120 "$QUILLON" --home "$home" --json info >"$out" 2>&1; then
    echo "quillon info after --type $type failed:"; cat "$out"; fail=1
  fi
  expect "$out" '"Nokia 5110"'
  expect "$out" '"449182739105723"'
  # Phonebook and SMS synchronisation over the cable, and over the infrared
  # and Bluetooth stand-ins (PhoNet), must give the same local stores.
  case $type in
    nokia-cable|nokia-ir|nokia-bt)
      for what in phonebook sms; do
        if ! timeout 300 "$QUILLON" --home "$home" --yes --conflict skip $what sync </dev/null \
            >"$work/$what-sync-$type" 2>&1; then
          echo "quillon $what sync over $type failed:"; cat "$work/$what-sync-$type"; fail=1
        fi
        # The address book's own identifiers are drawn per home.
        timeout 60 "$QUILLON" --home "$home" --json $what list >"$work/$what-list" 2>&1 || fail=1
        grep -v '"addressbook_id"' "$work/$what-list" >"$work/$what-$type"
      done
      expect "$work/phonebook-$type" '"Alice"'
      expect "$work/sms-$type" 'Welcome to the demo phone!'
      if [ $type != nokia-cable ]; then
        for what in phonebook sms; do
          cmp -s "$work/$what-nokia-cable" "$work/$what-$type" ||
            { echo "$what over $type differs from the cable's:"; diff "$work/$what-nokia-cable" "$work/$what-$type"; fail=1; }
        done
      fi
      ;;
  esac
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""
done

if [ $fail -ne 0 ]; then
  for f in "$work"/sim-*.log; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "quillon connected the simulated Nokia phone over all four Nokia connection types and synchronised it over cable, infrared and Bluetooth alike"
exit 0
