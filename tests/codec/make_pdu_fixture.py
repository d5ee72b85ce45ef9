#!/usr/bin/python3
"""Builds the PDU fixture: real-world-shaped SMS PDUs (written out by hand
from the GSM 03.40 layouts) together with what an independent decoder,
python-gammu's DecodePDU, reads from them. Our decoder is tested against the
fixture; `--check` re-runs python-gammu and fails when the stored
expectations no longer match it.

    make_pdu_fixture.py > fixtures/pdus.json
    make_pdu_fixture.py --text > fixtures/gsm_text.json
    make_pdu_fixture.py --check fixtures/pdus.json fixtures/gsm_text.json

The second fixture holds texts with characters of the GSM extension table
and the SMS-SUBMIT PDUs python-gammu encodes for them (its encoder, not its
decoder: the decoder reads the user-data length as a character count and
runs past the end of a text that holds escapes). Our encoder must produce
the same octets and our decoder must read the text back.
"""
import binascii
import datetime
import json
import sys

import gammu


def sca(number):
    digits = number.lstrip('+')
    if len(digits) % 2:
        digits += 'F'
    sw = ''.join(digits[i + 1] + digits[i] for i in range(0, len(digits), 2))
    return '%02X' % (len(sw) // 2 + 1) + ('91' if number.startswith('+') else '81') + sw


def addr(number):
    digits = number.lstrip('+')
    n = len(digits)
    if n % 2:
        digits += 'F'
    sw = ''.join(digits[i + 1] + digits[i] for i in range(0, len(digits), 2))
    return '%02X' % n + ('91' if number.startswith('+') else '81') + sw


def ts(y, mo, d, h, mi, s, tz='00'):
    return ''.join('%d%d' % (v % 10, v // 10) for v in (y % 100, mo, d, h, mi, s)) + tz


def pack7(text, fill_bits=0):
    alphabet = '@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞ\x1bÆæßÉ !"#¤%&\'()*+,-./0123456789:;<=>?¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà'
    bits = 0
    nbits = fill_bits
    out = bytearray()
    for ch in text:
        bits |= alphabet.index(ch) << nbits
        nbits += 7
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return out.hex().upper()


def ucs2(text):
    return text.encode('utf-16-be').hex().upper()


SMSC = '+447700900001'
FROM = '+447700900123'
T = ts(2025, 3, 14, 15, 9, 26, '40')

cases = [
    ('deliver 7-bit, published example', '07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07'),
    ('deliver, alphanumeric sender, 2011 stamp', '0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B'),
    ('deliver 7-bit, national sender', sca(SMSC) + '04' + addr('07700900123') + '0000' + T + '%02X' % 11 + pack7('Hello world')),
    ('deliver UCS-2', sca(SMSC) + '04' + addr(FROM) + '0008' + T + '%02X' % 8 + ucs2('Привет')[:16]),
    ('deliver 8-bit', sca(SMSC) + '04' + addr(FROM) + '0004' + T + '04' + 'DEADBEEF'),
    ('deliver concatenated, 8-bit reference, part 1 of 2',
     sca(SMSC) + '44' + addr(FROM) + '0000' + T + '%02X' % (7 + 5) + '050003A70201' + pack7('Part1', fill_bits=1)),
    ('deliver concatenated, 16-bit reference, UCS-2, part 2 of 3',
     sca(SMSC) + '44' + addr(FROM) + '0008' + T + '%02X' % (7 + 4) + '0608041234030' + '2' + ucs2('Zö')),
    ('submit with relative validity', sca(SMSC) + '1100' + addr(FROM) + '0000A7' + '%02X' % 4 + pack7('Test')),
    ('submit concatenated with report request', sca(SMSC) + '7100' + addr(FROM) + '0000A7' + '%02X' % (7 + 3) + '05000342030' + '3' + pack7('End', fill_bits=1)),
    ('submit without validity', sca(SMSC) + '0105' + addr('12345') + '0008' + '04' + ucs2('€1')),
    ('status report delivered', sca(SMSC) + '0642' + addr(FROM) + ts(2024, 12, 24, 18, 0, 0) + ts(2024, 12, 24, 18, 0, 30) + '00'),
    ('status report still trying', sca(SMSC) + '0643' + addr(FROM) + ts(2024, 12, 24, 18, 0, 0) + ts(2024, 12, 24, 18, 5, 0) + '21'),
    ('status report failed', sca(SMSC) + '0644' + addr(FROM) + ts(2024, 12, 24, 18, 0, 0) + ts(2024, 12, 24, 19, 0, 0) + '41'),
]

CODING = {'Default_No_Compression': 1, '8bit': 2, 'Unicode_No_Compression': 4}
KIND = {'Deliver': 1, 'Status_Report': 2, 'Submit': 3}


def when(v):
    if not isinstance(v, datetime.datetime) or v.year < 1990:
        return ''
    return v.strftime('%Y-%m-%dT%H:%M:%S')


def oracle(hexpdu):
    d = gammu.DecodePDU(binascii.unhexlify(hexpdu))
    udh = d['UDH']
    concatenated = udh['Type'] in ('ConcatenatedMessages', 'ConcatenatedMessages16bit')
    kind = KIND[d['Type']]
    row = {
        'kind': kind,
        'service_centre': d['SMSC']['Number'],
        'number': d['Number'],
        'text': d['Text'] if d['Coding'] != '8bit' else binascii.hexlify(d['Text'] if isinstance(d['Text'], bytes) else d['Text'].encode('latin-1')).decode().upper(),
        'coding': CODING.get(d['Coding'], 0),
        'concatenated': concatenated,
        'reference': (udh['ID16bit'] if udh['ID16bit'] >= 0 else udh['ID8bit']) if concatenated else d['MessageReference'],
        'part_number': udh['PartNumber'] if concatenated else 1,
        'part_count': udh['AllParts'] if concatenated else 1,
    }
    if kind == 1:
        row['time'] = when(d['DateTime'])
    if kind == 2:
        row['sent_time'] = when(d['DateTime'])
        row['time'] = when(d['SMSCDateTime'])
        row['delivery_status'] = d['DeliveryStatus']
    return row


def build():
    return [{'name': name, 'pdu': pdu, 'expected': oracle(pdu)} for name, pdu in cases]


texts = [
    ('euro sign', '12,50 €'),
    ('braces', '{ok}'),
    ('every extension character', 'a[b]c{d}e~f^g|h\\i€j\fk'),
    ('escape pair at the end of a single message', 'a' * 158 + '€'),
    ('one septet too many for a single message', 'a' * 159 + '€'),
    ('escape pair that would straddle the cut', 'a' * 152 + '€' + 'b' * 10),
    ('only escape pairs, three parts', '{' * 160),
]


def submit_pdus(text):
    info = {'Class': -1, 'Unicode': False, 'Entries': [{'ID': 'ConcatenatedTextLong', 'Buffer': text}]}
    out = []
    for m in gammu.EncodeSMS(info):
        m['SMSC'] = {'Location': 0, 'Number': SMSC}
        m['Number'] = FROM
        out.append(binascii.hexlify(gammu.EncodePDU(m)).decode().upper())
    return out


def build_text():
    return [{'name': name, 'text': text, 'pdus': submit_pdus(text)} for name, text in texts]


def same_shape(stored, fresh):
    # The concatenation reference is drawn at random by the encoder: parts
    # are compared with it masked.
    def mask(pdu):
        i = pdu.find('050003')
        return pdu[:i + 6] + '..' + pdu[i + 8:] if i >= 0 else pdu
    return stored['name'] == fresh['name'] and stored['text'] == fresh['text'] and \
        [mask(p) for p in stored['pdus']] == [mask(p) for p in fresh['pdus']]


if __name__ == '__main__':
    if len(sys.argv) in (3, 4) and sys.argv[1] == '--check':
        stored = json.load(open(sys.argv[2]))
        fresh = build()
        bad = [s['name'] for s, f in zip(stored, fresh) if s != f]
        if len(stored) != len(fresh) or bad:
            print('fixture differs from python-gammu:', bad or 'case count')
            sys.exit(1)
        print('fixture agrees with python-gammu on %d PDUs' % len(fresh))
        if len(sys.argv) == 4:
            stored = json.load(open(sys.argv[3]))
            fresh = build_text()
            bad = [s['name'] for s, f in zip(stored, fresh) if not same_shape(s, f)]
            if len(stored) != len(fresh) or bad:
                print('text fixture differs from python-gammu:', bad or 'case count')
                sys.exit(1)
            print('text fixture agrees with python-gammu on %d texts' % len(fresh))
    elif len(sys.argv) == 2 and sys.argv[1] == '--text':
        json.dump(build_text(), sys.stdout, indent=1, ensure_ascii=False)
        print()
    else:
        json.dump(build(), sys.stdout, indent=1, ensure_ascii=False)
        print()
