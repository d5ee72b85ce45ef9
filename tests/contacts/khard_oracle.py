#!/usr/bin/python3
"""Cross-checks the address book against khard, a desktop address book that
reads and writes the same directory of vCards.

Usage: khard_oracle.py <addressbook_tool executable> <khard executable>
"""
import os
import subprocess
import sys
import tempfile

TOOL, KHARD = sys.argv[1], sys.argv[2]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


with tempfile.TemporaryDirectory() as tmp:
    book = os.path.join(tmp, "book")
    conf = os.path.join(tmp, "khard.conf")
    with open(conf, "w") as f:
        f.write(f"[addressbooks]\n[[q]]\npath = {book}\n"
                "[general]\ndefault_action = list\neditor = /bin/true\nmerge_editor = /bin/true\n")
    env = dict(os.environ, HOME=tmp, XDG_CONFIG_HOME=tmp, XDG_CACHE_HOME=tmp)

    def tool(*args):
        return subprocess.run([TOOL, book, *args], check=True, capture_output=True,
                              env=env).stdout.decode()

    def khard(*args, stdin=None):
        return subprocess.run([KHARD, "-c", conf, *args], check=True, capture_output=True,
                              input=stdin, env=env).stdout.decode()

    def fields(oid):
        out = {}
        for line in tool("show", oid).split("\n"):
            if "\t" in line:
                k, v = line.split("\t", 1)
                out[int(k)] = v
        return out

    # Ours, read by khard.
    ours = tool("new", "28=Maria", "29=Anna", "30=Schröder", "7=+49 171 1", "12=+49 30 2",
                "3=+49 30 9", "6=m@x.example", "13=m2@y.example", "32=Main 1", "33=Town",
                "35=12345", "2=1980-04-15", "4=Acme; Co", "11=Boss").strip()
    listed = [l.split("\t") for l in khard("list", "--parsable").splitlines() if l]
    check("khard lists our contact", [l[1] for l in listed], ["Maria Anna Schröder"])
    phones = sorted(tuple(l.split("\t")) for l in khard("phone", "--parsable").splitlines() if l)
    check("khard reads our numbers", phones, sorted([
        ("+49 171 1", "Maria Anna Schröder", "CELL"),
        ("+49 30 2", "Maria Anna Schröder", "HOME, VOICE"),
        ("+49 30 9", "Maria Anna Schröder", "WORK, FAX"),
    ]))
    mails = sorted(l.split("\t")[0] for l in khard("email", "--parsable").splitlines()
                   if l and "\t" in l)
    check("khard reads our e-mails", mails, ["m2@y.example", "m@x.example"])
    shown = khard("show", "--format", "yaml", "Schröder")
    for want in ["Birthday: '1980-04-15'", "Street: Main 1", "Acme; Co", "Title: Boss"]:
        if want not in shown:
            failures.append(f"khard show lacks {want!r}")

    # khard's, read by us; then changed by us and read by khard again.
    template = """First name: Antonín
Last name: Dvořák
Organisation:
  -   - Conservatory
      - Composition
Phone:
  cell: "+420 601 111111"
  work: "+420 233 333333"
Email:
  home: antonin@example.cz
Address:
  work:
    Street: Ke Karlovu 20
    City: Praha
    Code: "120 00"
    Country: Czechia
Birthday: 1841-09-08
Nickname: Tonda
"""
    khard("new", "-a", "q", stdin=template.encode())
    oids = [o for o in tool("list").split() if o != ours]
    check("khard's card gets an identifier", len(oids), 1)
    if oids:
        got = fields(oids[0])
        check("khard's card as fields", got, {
            2: "1841-09-08", 4: "Conservatory", 5: "Composition", 6: "antonin@example.cz",
            7: "+420 601 111111", 10: "+420 233 333333", 28: "Antonín", 30: "Dvořák",
            42: "Ke Karlovu 20", 43: "Praha", 45: "120 00", 46: "Czechia"})
        tool("set", oids[0], "7=+420 777 000000", "28=Tonda")
        shown = khard("show", "--format", "yaml", "Dvořák")
        for want in ["First name: Tonda", "+420 777 000000", "Nickname: Tonda", "Ke Karlovu 20",
                     "Birthday: '1841-09-08'"]:
            if want not in shown:
                failures.append(f"khard show after our change lacks {want!r}")
        check("identifier kept", fields(oids[0]).get(28), "Tonda")

for f in failures:
    print("FAIL", f)
print(f"khard oracle: {len(failures)} failures")
sys.exit(1 if failures else 0)
