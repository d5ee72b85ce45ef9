#!/usr/bin/python3
"""Cross-checks our phone vCards against python-gammu's reader and writer.

Usage: gammu_oracle.py <vcard_dump executable>
Exit status 0 when every check holds; failures are listed.
"""
import datetime
import subprocess
import sys

import gammu

DUMP = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def write(first, last, items):
    text = f"{first}\t{last}\n" + "".join(
        f"{t}\t{v}\t{1 if d else 0}\n" for t, v, d in items)
    return subprocess.run([DUMP, "write"], input=text.encode(), check=True,
                          capture_output=True).stdout.decode("utf-8")


def read(vcard):
    out = subprocess.run([DUMP, "read"], input=vcard.encode("utf-8"), check=True,
                         capture_output=True).stdout.decode("utf-8")
    result = {"items": []}
    for line in out.splitlines():
        f = line.split("\t")
        if f[0] == "item":
            result["items"].append((int(f[1]), f[2], f[3] == "1"))
        else:
            result[f[0]] = f[1] if len(f) > 1 else ""
    return result


# Our vCards, read by gammu: names, numbers and their kinds.
# (our item type, gammu entry type, gammu location)
NUMBERS = [
    (5, "Number_Mobile", "Unknown"),
    (6, "Number_General", "Home"),
    (7, "Number_General", "Work"),
    (8, "Number_Fax", "Unknown"),
    (14, "Number_Fax", "Home"),
    (9, "Number_General", "Unknown"),
]
CASES = [
    ("John", "Smith"),
    ("Jörg", "Müller"),
    ("Анна", "Каренина"),
    ("", "Only Last"),
    ("Back\\slash", "Eq=ual"),
]
# (gammu splits the name property at every ';', escaped or not, so names
# with semicolons are checked through the job title instead.)
for n, (first, last) in enumerate(CASES):
    items = [(t, f"+4917{n}{i}", i == 1) for i, (t, _, _) in enumerate(NUMBERS)]
    items += [(10, f"user{n}@example.org", False), (3, "Chief; Cook", False), (20, "19700131", False)]
    card = write(first, last, items)
    entry = gammu.DecodeVCARD(card)
    got = {}
    numbers = []
    for e in entry["Entries"]:
        if e["Type"].startswith("Number_"):
            numbers.append((e["Value"], e["Type"], e.get("Location")))
        else:
            got[e["Type"]] = e["Value"]
    check(f"case {n} first name", got.get("Text_FirstName", ""), first)
    check(f"case {n} last name", got.get("Text_LastName", ""), last)
    check(f"case {n} e-mail", got.get("Text_Email"), f"user{n}@example.org")
    check(f"case {n} job title", got.get("Text_JobTitle"), "Chief; Cook")
    check(f"case {n} birthday", got.get("Date"), datetime.datetime(1970, 1, 31))
    want = sorted((f"+4917{n}{i}", gt, loc) for i, (_, gt, loc) in enumerate(NUMBERS))
    check(f"case {n} numbers", sorted(numbers), want)

# The address parts travel in one ADR property; our State item rides in
# the country component, where gammu finds it.
card = write("Ann", "Lee", [(16, "Main St 1", False), (17, "Oslo", False), (18, "0150", False),
                            (19, "Viken", False), (12, "http://x.example/", False),
                            (15, "ann@home.example", False)])
got = {(e["Type"], e.get("Location")): e["Value"] for e in gammu.DecodeVCARD(card)["Entries"]}
check("address", [got.get((t, "Unknown")) for t in
                  ("Text_StreetAddress", "Text_City", "Text_Zip", "Text_Country")],
      ["Main St 1", "Oslo", "0150", "Viken"])
check("web page", got.get(("Text_URL", "Unknown")), "http://x.example/")
check("home e-mail", got.get(("Text_Email", "Home")), "ann@home.example")

# gammu's vCards, read by us.
entry = {
    "Location": 0,
    "MemoryType": "ME",
    "Entries": [
        {"Type": "Text_LastName", "Value": "Dvořák"},
        {"Type": "Text_FirstName", "Value": "Antonín"},
        {"Type": "Number_Mobile", "Value": "+420601111111"},
        {"Type": "Number_General", "Value": "+420222222222", "Location": "Home"},
        {"Type": "Number_General", "Value": "+420233333333", "Location": "Work"},
        {"Type": "Number_General", "Value": "+420244444444"},
        {"Type": "Number_Fax", "Value": "+420255555555"},
        {"Type": "Text_Email", "Value": "antonin@example.cz"},
        {"Type": "Text_URL", "Value": "http://example.cz/"},
        {"Type": "Text_JobTitle", "Value": "Composer"},
        {"Type": "Date", "Value": datetime.datetime(1841, 9, 8)},
    ],
}
ours = read(gammu.EncodeVCARD(entry))
check("gammu card first name", ours.get("first"), "Antonín")
check("gammu card last name", ours.get("last"), "Dvořák")
check("gammu card items", sorted(ours["items"]), sorted([
    (5, "+420601111111", True),  # the first number is the default when none is marked
    (6, "+420222222222", False),
    (7, "+420233333333", False),
    (9, "+420244444444", False),
    (8, "+420255555555", False),
    (10, "antonin@example.cz", False),
    (12, "http://example.cz/", False),
    (3, "Composer", False),
    (20, "18410908", False),
]))

for f in failures:
    print("FAIL", f)
print(f"{len(CASES)} of our cards read by gammu, one gammu card read by us; {len(failures)} failures")
sys.exit(1 if failures else 0)
