#!/usr/bin/python3
"""Runs `quillon pdu encode` on long texts and checks that python-gammu, an
independent decoder, reassembles the parts into the same text."""
import binascii
import os
import struct
import subprocess
import sys
import tempfile

import gammu

quillon = sys.argv[1]
cases = [
    ('gsm, 300 characters', [], ''.join(chr(ord('a') + i % 26) for i in range(300))),
    ('ucs-2, 100 characters', ['--unicode'], ''.join('Жёлтый дом №%d. ' % i for i in range(8))[:100]),
    ('gsm, one part', [], 'Hello from Quillon @ £5 {not in table}'),
]
failed = False
for name, flags, text in cases:
    out = subprocess.run([quillon, 'pdu', 'encode', '--to', '+447700900123', '--smsc', '+447700900001',
                          '--report'] + flags + [text], capture_output=True, text=True, check=True).stdout.split()
    parts = [gammu.DecodePDU(binascii.unhexlify(p)) for p in out]
    linked = gammu.LinkSMS([[p] for p in parts])
    decoded = gammu.DecodeSMS(linked[0]) if len(parts) > 1 else None
    got = ''.join(e['Buffer'] for e in decoded['Entries']) if decoded else parts[0]['Text']
    # Braces go out as escape pairs of the GSM extension table. python-gammu
    # reads one character per septet of the user-data length, so it reads one
    # character past the end of the text for every escape pair: those are cut.
    extra = 0 if flags else sum(text.count(c) for c in '{}[]~^|\\\u20ac\f')
    numbers = {p['Number'] for p in parts}
    ok = len(got) == len(text) + extra and got[:len(text)] == text and numbers == {'+447700900123'} \
        and len(linked) == 1
    print('%-24s %d part(s): %s' % (name, len(parts), 'ok' if ok else 'MISMATCH %r' % got))
    failed |= not ok


def write_bmp(path, w, h, black):
    """A 1-bit Windows bitmap whose pixel (x, y) is black when black(x, y)."""
    stride = ((w + 31) // 32) * 4
    rows = []
    for y in range(h):
        row = bytearray(b'\xff' * stride)
        for x in range(w):
            if black(x, y):
                row[x // 8] &= ~(0x80 >> (x % 8))
        rows.append(bytes(row))
    pixels = b''.join(reversed(rows))
    header = b'BM' + struct.pack('<IHHI', 62 + len(pixels), 0, 0, 62)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 1, 0, len(pixels), 0, 0, 2, 0)
    open(path, 'wb').write(header + info + b'\x00\x00\x00\x00\xff\xff\xff\x00' + pixels)


# An operator logo sent as a smart message: python-gammu must see the
# operator codes and the same pixels.
black = lambda x, y: x == 5 * y or (y == 0 and x > 60)
with tempfile.TemporaryDirectory() as tmp:
    bmp = os.path.join(tmp, 'logo.bmp')
    write_bmp(bmp, 72, 14, black)
    out = subprocess.run([quillon, 'pdu', 'encode', '--to', '+447700900123', '--smsc', '+447700900001',
                          '--logo', bmp, '--mcc', '262', '--mnc', '01'], capture_output=True, text=True,
                         check=True).stdout.split()
    parts = [gammu.DecodePDU(binascii.unhexlify(p)) for p in out]
    entry = gammu.DecodeSMS(gammu.LinkSMS([[p] for p in parts])[0])['Entries'][0]
    bitmap = entry['Bitmap'][0]
    rows = [r.decode() for r in bitmap['XPM'][3:]]
    same = all((rows[y][x] == '#') == black(x, y) for y in range(14) for x in range(72))
    ok = entry['ID'] == 'NokiaOperatorLogo' and bitmap['NetworkCode'] == '262 01' and same
    print('%-24s %d part(s): %s' % ('operator logo', len(parts), 'ok' if ok else 'MISMATCH %r' % entry))
    failed |= not ok

sys.exit(1 if failed else 0)
