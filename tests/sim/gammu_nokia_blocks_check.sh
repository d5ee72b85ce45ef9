#!/bin/sh
# gammu, an independent implementation of Nokia's protocols, against the
# simulated 7110, 6310 and 6610 phones (connection = fbus, the family's
# model): it writes a contact into each memory, a message (6310, 6610) and
# an operator logo (6310, 6610), then reads over one connection the
# identity, both phonebook memories, the SMS folders and the operator logo,
# demo data and its own writes alike; the writes must also be in the
# simulator's state file. Then it writes and reads a picture message in the
# 8210's picture folder.
# Exit 77 (skipped) only when gammu or its Python binding is missing.
# usage: gammu_nokia_blocks_check.sh SIMULATOR
set -u
. "$(dirname "$0")/../support/sim_start.sh"
SIM="$1"
check_setup gammu
PY=""
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import gammu' 2>/dev/null; then PY=$candidate; break; fi
done
[ -n "$PY" ] || { echo "python3-gammu is not installed; skipping the oracle check"; exit 77; }

fail=0
expect() {
  # $1: file; $2: extended regular expression that must match a line
  if ! grep -Eq "$2" "$1"; then
    echo "missing in $(basename "$1"): $2"; fail=1
  fi
}

cat >"$work/write.py" <<'PYEOF'
import sys, gammu
device, model, logo = sys.argv[1], sys.argv[2], sys.argv[3] == "yes"
sm = gammu.StateMachine()
sm.SetConfig(0, {"Device": device, "Connection": "fbus", "Model": model})
sm.Init()
sm.AddMemory({"MemoryType": "SM", "Entries": [
    {"Type": "Text_Name", "Value": "By Gammu"}, {"Type": "Number_General", "Value": "+491705550199"}]})
sm.AddMemory({"MemoryType": "ME", "Entries": [
    {"Type": "Text_Name", "Value": "Gammu Two"}, {"Type": "Number_Mobile", "Value": "+491705550200"},
    {"Type": "Text_Email", "Value": "two@example.org"}]})
if logo:
    sm.AddSMS({"Folder": 2, "Memory": "SM", "State": "UnSent", "PDU": "Submit", "Number": "+4915100000001",
               "Text": "Written by gammu", "SMSC": {"Location": 0, "Number": "+491710760000"},
               "Coding": "Default_No_Compression"})
sm.Terminate()
if logo:
    # A 72 x 14 one-bit BMP for gammu's setbitmap: the top row and the left
    # column black (rows bottom-up, each padded to four bytes).
    import struct
    rows = [bytes([0xFF] * 9 + [0] * 3)] + [bytes([0x80] + [0] * 11)] * 13
    pixels = b"".join(reversed(rows))
    head = struct.pack("<2sIHHI", b"BM", 62 + len(pixels), 0, 0, 62)
    info = struct.pack("<IiiHHIIiiII", 40, 72, 14, 1, 1, 0, len(pixels), 2835, 2835, 2, 0)
    palette = bytes([255, 255, 255, 0, 0, 0, 0, 0])
    open(sys.argv[4], "wb").write(head + info + palette + pixels)
PYEOF

cat >"$work/state.py" <<'PYEOF'
import json, sys
s = json.load(open(sys.argv[1]))
def has(mem, name, number, kind="general", items=()):
    for e in s["phonebook"][mem]["entries"]:
        if e["name"] == name and e["number"] == number and e.get("number_kind", "general") == kind \
                and [(i["kind"], i["text"]) for i in e.get("items", [])] == list(items):
            return True
    print("state: no %s entry %s %s" % (mem, name, number))
    return False
ok = has("SM", "By Gammu", "+491705550199")
ok &= has("ME", "Gammu Two", "+491705550200", "mobile", [("email", "two@example.org")])
if sys.argv[2] == "yes":
    sm = s["sms"]["SM"]["messages"]
    # 16 septets of "Written by gammu" to +4915100000001, stored unsent.
    if not any(m["status"] == 2 and "0D91945101000000F1" in m["pdu"] and m["pdu"].endswith("1057799A4E2FBB41E23CE81C6EB7EB")
               for m in sm):
        print("state: the saved message is not on the SIM"); ok = False
    op = s["logos"]["operator"]
    # Sent in vertical strips, kept row by row: gammu centres the 72 x 14
    # drawing on the phone's 78 x 21 logo; the top row and the left column.
    w, h = op["width"], op["height"]
    bits = bytes.fromhex(op["bits"])
    lit = {(x, y) for y in range(h) for x in range(w) if bits[(y * w + x) // 8] & (0x80 >> ((y * w + x) % 8))}
    x0, y0 = (min(p[0] for p in lit), min(p[1] for p in lit)) if lit else (0, 0)
    drawn = {(x0 + i, y0) for i in range(72)} | {(x0, y0 + j) for j in range(14)}
    if (op["mcc"], op["mnc"], w, h) != ("244", "05", 78, 21) or lit != drawn:
        print("state: operator logo", op); ok = False
sys.exit(0 if ok else 1)
PYEOF

for family in 7110 6310 6610; do
  if ! sim_start "$work/sim-$family.log" "$SIM" --protocol "nokia-$family" --link "$work/phone-$family" \
    --state "$work/state-$family.json"; then
    fail=1; continue
  fi
  sim=$pid
  pids="$pids $sim"
  writes=no
  [ "$family" = 7110 ] || writes=yes
  timeout 120 "$PY" "$work/write.py" "$work/phone-$family" "$family" "$writes" "$work/logo.bmp" >"$work/write-$family" 2>&1 ||
    { echo "gammu could not write to the $family:"; cat "$work/write-$family"; fail=1; }

  # One connection: the logo written first (6310, 6610), then everything read.
  rc="$work/rc-$family"
  printf '[gammu]\ndevice = %s\nconnection = fbus\nmodel = %s\n' "$work/phone-$family" "$family" >"$rc"
  out="$work/read-$family"
  {
    [ "$writes" = yes ] && printf 'setbitmap OPERATOR %s "244 05"\n' "$work/logo.bmp"
    printf 'identify\ngetallmemory SM\ngetallmemory ME\ngetallsms\ngetbitmap OPERATOR\n'
  } | timeout 180 gammu -c "$rc" --batch >"$out" 2>&1
  "$PY" "$work/state.py" "$work/state-$family.json" "$writes" || fail=1
  expect "$out" "^Model +: $family "
  expect "$out" '^IMEI +: [0-9]{15}$'
  expect "$out" '^Memory SM, Location 1$'
  expect "$out" '^Name +: "Alice"$'
  expect "$out" '^General number +: "\+491701234567"$'
  expect "$out" '^Name +: "Voicemail"$'
  expect "$out" '^Name +: "By Gammu"$'
  expect "$out" '^General number +: "\+491705550199"$'
  expect "$out" '^Memory ME, Location 3$'
  expect "$out" '^Name +: "Dave \(UK\)"$'
  expect "$out" '^Name +: "Gammu Two"$'
  expect "$out" '^Mobile number +: "\+491705550200"$'
  expect "$out" '^Email +: "two@example.org"$'
  expect "$out" 'folder "Inbox"'
  expect "$out" '^Remote number +: "\+491701234567"$'
  expect "$out" '^Welcome to the demo phone!$'
  expect "$out" '^See you at 8\? Bring the keys\.$'
  expect "$out" '^Running late, call you back later\.$'
  if [ "$writes" = yes ]; then
    expect "$out" '^Written by gammu$'
    expect "$out" '^Remote number +: "\+4915100000001"$'
    # The logo as gammu draws it: the full top row, then the left column.
    expect "$out" '^ *#{72} *$'
    expect "$out" '^ *# {71} *$'
  fi
  kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
done

# The 8210's picture folder: gammu writes a picture message with a text and
# reads it back; location 2 stays empty.
if sim_start "$work/sim-8210.log" "$SIM" --protocol nokia-8210 --link "$work/phone-8210" \
    --state "$work/state-8210.json"; then
  sim=$pid
  pids="$pids $sim"
  "$PY" - "$work/picture.bmp" <<'PYEOF'
import struct, sys
rows = [bytes([0xFF] * 9 + [0] * 3)] + [bytes([0x80] + [0] * 11)] * 27
pixels = b"".join(reversed(rows))
head = struct.pack("<2sIHHI", b"BM", 62 + len(pixels), 0, 0, 62)
info = struct.pack("<IiiHHIIiiII", 40, 72, 28, 1, 1, 0, len(pixels), 2835, 2835, 2, 0)
open(sys.argv[1], "wb").write(head + info + bytes([255, 255, 255, 0, 0, 0, 0, 0]) + pixels)
PYEOF
  rc="$work/rc-8210"
  printf '[gammu]\ndevice = %s\nconnection = fbus\nmodel = 8210\n' "$work/phone-8210" >"$rc"
  out="$work/read-8210"
  printf 'setbitmap PICTURE %s 1 Hello\ngetbitmap PICTURE 1\ngetbitmap PICTURE 2\n' "$work/picture.bmp" |
    timeout 60 gammu -c "$rc" --batch >"$out" 2>&1
  expect "$out" '^#{72}$'
  expect "$out" '^# {71}$'
  expect "$out" 'Invalid location'
  grep -q '"text": "Hello"' "$work/state-8210.json" || { echo "state: no picture message 'Hello'"; fail=1; }
  kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null
else
  fail=1
fi

if [ $fail -ne 0 ]; then
  for f in "$work"/sim-*.log "$work"/read-*; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "gammu read identity, phonebooks, SMS folders and the operator logo of the simulated 7110, 6310 and 6610, the 8210's picture folder, and what it wrote"
exit 0
