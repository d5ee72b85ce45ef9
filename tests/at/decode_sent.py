#!/usr/bin/python3
"""Decodes the SMS-SUBMIT PDUs a phone was handed (one hex PDU per line of
PDUS, service-centre address included) with python-gammu, links the parts
and compares the joined text with the UTF-8 text in EXPECTED.

Usage: decode_sent.py PDUS EXPECTED
Prints what gammu read; exit 0 when the text matches, 1 when not, 77 when
python-gammu is missing.
"""
import sys

try:
    import gammu
except ImportError:
    print("python-gammu is not installed")
    sys.exit(77)


def main():
    with open(sys.argv[1], encoding="ascii") as f:
        pdus = [line.strip() for line in f if line.strip()]
    with open(sys.argv[2], encoding="utf-8") as f:
        expected = f.read()
    parts = []
    for pdu in pdus:
        sms = gammu.DecodePDU(bytes.fromhex(pdu), SMSC=True)
        udh = sms["UDH"]
        print("part: number=%s coding=%s udh-type=%s part=%s/%s id=%s text-length=%d" % (
            sms["Number"], sms["Coding"], udh["Type"], udh["PartNumber"], udh["AllParts"],
            udh["ID8bit"], len(sms["Text"])))
        parts.append([sms])
    linked = gammu.LinkSMS(parts)
    if len(linked) != 1:
        print("gammu linked %d messages, not one" % len(linked))
        return 1
    decoded = gammu.DecodeSMS(linked[0])
    text = "".join(e["Buffer"] or "" for e in decoded["Entries"]) if decoded else \
        "".join(p["Text"] for p in linked[0])
    print("linked: %d parts, %d characters, unicode=%s" % (
        len(linked[0]), len(text), decoded["Unicode"] if decoded else "?"))
    if text != expected:
        print("text differs:\n gammu: %r\n ours:  %r" % (text, expected))
        return 1
    print("text matches")
    return 0


sys.exit(main())
