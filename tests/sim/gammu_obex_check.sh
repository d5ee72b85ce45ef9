#!/bin/sh
# gammu, an independent OBEX/IrMC client, talks to the simulated Ericsson-
# style phone over its terminal the way it talks to such phones: AT*EOBEX,
# then OBEX with the IrMC synchronisation target. It reads the phone memory
# (telecom/pb/info.log, telecom/pb.vcf and single LUID entries), sees a
# contact the phone's owner added, deletes one by its LUID and pushes a
# file to the phone's inbox. Exit 77 (skipped) only when gammu is absent.
set -u
. "$(dirname "$0")/../support/sim_start.sh"
SIM="$1"
check_setup gammu

if ! sim_start "$work/sim.log" "$SIM" --protocol at-ericsson --link "$work/phone" --state "$work/state.json" \
  --control "$work/control" --record "$work/record.txt"; then
  echo "the simulator did not come up:"; cat "$work/sim.log"; exit 1
fi
# "atobex": AT commands, and OBEX (IrMC) for the phone memory and files.
printf '[gammu]\ndevice = %s\nconnection = at\nmodel = atobex\n' "$work/phone" >"$work/gammurc"

fail=0
run() {
  # $1: output file; rest: gammu arguments
  out="$1"; shift
  if ! timeout 120 gammu -c "$work/gammurc" "$@" >"$out" 2>&1; then
    echo "gammu $* failed:"; cat "$out"; fail=1
  fi
}
expect() {
  # $1: file; $2: extended regular expression that must match a line
  if ! grep -Eaq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}
control() {
  python3 -c 'import socket,sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode() + b"\n")
print(s.recv(200).decode().strip())' "$work/control" "$1"
}

run "$work/me" getallmemory ME
expect "$work/me" '^Last name +: "Carol Home"$'
expect "$work/me" '^Last name +: "Dentist Müller"$'
expect "$work/me" 'General number +: "\+441632960123"'
expect "$work/me" '^LUID +: "0003"$'
# It came over OBEX from the IrMC service, not from +CPBR.
expect "$work/record.txt" 'link in "AT\*EOBEX\\r"'
expect "$work/record.txt" 'IRMC-SYNC'
expect "$work/record.txt" 't\\x00e\\x00l\\x00e\\x00c\\x00o\\x00m\\x00/\\x00p\\x00b\\x00\.\\x00v\\x00c\\x00f'

# A contact added on the phone itself shows up with a new LUID.
reply=$(control 'irmc-add N:Zed;Anna\nTEL;CELL:+4915100')
[ "$reply" = "OK 0004" ] || { echo "irmc-add answered: $reply"; fail=1; }
run "$work/me2" getallmemory ME
expect "$work/me2" '^First name +: "Anna"$'
expect "$work/me2" 'Mobile number +: "\+4915100"'
expect "$work/me2" '^LUID +: "0004"$'

# Deleting by location goes to the entry's LUID and lands in the change log.
run "$work/del" deletememory ME 2
expect "$work/state.json" '"kind": "[DH]"'
expect "$work/state.json" '"luid": "0002"'
run "$work/me3" getallmemory ME
if grep -q 'Dentist' "$work/me3"; then echo "deleted contact still listed"; fail=1; fi

# A file pushed to the inbox is kept in the state's file list.
printf 'hello from gammu\n' >"$work/note.txt"
run "$work/send" sendfile "$work/note.txt"
expect "$work/state.json" '"name": "note.txt"'
expect "$work/state.json" '"data": "68656C6C6F2066726F6D2067616D6D750A"'

# Back in AT mode afterwards.
run "$work/identify" identify
expect "$work/identify" '^Manufacturer +: Quillon$'

if [ $fail -ne 0 ]; then
  echo "--- simulator log"; cat "$work/sim.log"
  exit 1
fi
echo "gammu read and changed the simulated phone over OBEX/IrMC correctly"
exit 0
