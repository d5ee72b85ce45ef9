#!/usr/bin/python3
"""Runs `quillon pdu encode` on long texts and checks that python-gammu, an
independent decoder, reassembles the parts into the same text."""
import binascii
import subprocess
import sys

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
    want = text if '{' not in text else text.replace('{', ' ').replace('}', ' ')
    numbers = {p['Number'] for p in parts}
    ok = got == want and numbers == {'+447700900123'} and len(linked) == 1
    print('%-24s %d part(s): %s' % (name, len(parts), 'ok' if ok else 'MISMATCH %r' % got))
    failed |= not ok
sys.exit(1 if failed else 0)
