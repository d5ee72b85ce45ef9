#!/bin/sh
# obexftp, an independent OBEX client, reads the simulated Ericsson-style
# phone over its terminal the way it reads such phones: it asks for the
# manufacturer, switches the line with AT*EOBEX and opens the IrMC
# synchronisation service. The phonebook is large enough to need several
# GET responses; every contact must arrive once, with its LUID, and a
# single entry read by its LUID must be that contact.
# Exit 77 (skipped) only when obexftp is absent.
set -u
. "$(dirname "$0")/../support/sim_start.sh"
SIM="$1"
check_setup obexftp

# 30 contacts in the phone memory; the IrMC phonebook starts from them.
# obexftp reads a terminal 500 bytes at a time and cannot take a larger
# packet, so this phone sends at most 400.
{
  printf '{"identity": {"manufacturer": "Ericsson", "model": "T68", "revision": "R2A",'
  printf ' "imei": "520127111111111", "imsi": "262011234567890"},'
  printf ' "phonebook": {"ME": {"capacity": 200, "number_length": 32, "text_length": 20, "entries": ['
  i=1
  while [ $i -le 30 ]; do
    [ $i -gt 1 ] && printf ','
    printf '{"index": %d, "number": "+49301%04d", "name": "Person %d"}' $i $i $i
    i=$((i + 1))
  done
  printf ']}, "SM": {"capacity": 10, "entries": []}}}\n'
} >"$work/state.json"

if ! sim_start "$work/sim.log" "$SIM" --protocol at-ericsson --obex-packet 400 --link "$work/phone" --state "$work/state.json" \
  --record "$work/record.txt"; then
  echo "the simulator did not come up:"; cat "$work/sim.log"; exit 1
fi

fail=0
get() {
  # $1: object name; the file lands in $work/out under its base name.
  # obexftp's exit status does not tell success (it may be 255 after
  # "done"), so its own words and the file decide.
  (cd "$work/out" && timeout 120 obexftp -t "$work/phone" -U IRMC -S -g "$1") >"$work/obexftp.log" 2>&1
  if grep -q 'failed' "$work/obexftp.log" || [ ! -s "$work/out/$(basename "$1")" ]; then
    echo "obexftp -g $1 failed:"; cat "$work/obexftp.log"; fail=1
  fi
}
mkdir "$work/out"
get telecom/pb.vcf
get telecom/pb/luid/0007.vcf

pb="$work/out/pb.vcf"
[ "$(grep -c '^BEGIN:VCARD' "$pb" 2>/dev/null)" = 30 ] || { echo "pb.vcf does not hold 30 cards"; fail=1; }
i=1
while [ $i -le 30 ]; do
  n=$(grep -c "^N:Person $i;" "$pb" 2>/dev/null)
  [ "$n" = 1 ] || { echo "Person $i arrived $n times"; fail=1; }
  i=$((i + 1))
done
[ "$(grep -c '^X-IRMC-LUID:' "$pb" 2>/dev/null)" = 30 ] || { echo "not every card has its LUID"; fail=1; }
# Several responses: the first one said "continue" (0x90).
grep -q 'link out "\\x90' "$work/record.txt" || { echo "pb.vcf came in one response"; fail=1; }
# A single entry is the contact with that LUID.
grep -q '^N:Person 7;' "$work/out/0007.vcf" || { echo "0007.vcf is not Person 7"; fail=1; }
grep -q '^X-IRMC-LUID:0007' "$work/out/0007.vcf" || { echo "0007.vcf lacks its LUID"; fail=1; }
grep -q 'link in "AT\*EOBEX\\r"' "$work/record.txt" || { echo "the line was not switched with AT*EOBEX"; fail=1; }

if [ $fail -ne 0 ]; then
  echo "--- simulator log"; cat "$work/sim.log"
  exit 1
fi
echo "obexftp read the simulated phone's IrMC phonebook correctly"
exit 0
