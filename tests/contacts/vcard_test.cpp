/*
 * Checks the vCard writer and reader, the CVObjectParser line parser in card mode (0) and
 * capability mode (1), quoted-printable helpers and charset conversion. Read parses text into a
 * fresh contact on the standard test profile, and Card wraps property lines in a version 2.1 frame
 * with CRLF endings. Writer tests compare whole cards, so property order, parameters and escaping
 * all count. Reader tests feed odd or broken input and check which items survive.
 */
#include <gtest/gtest.h>

#include "device/data/contact.h"
#include "device/data/vcard.h"
#include "tests/contacts/test_support.h"

namespace {

CContact Read(const std::string& text) {
  CContact c(MakeProfile());
  MakeContactFromVCard(text, c);
  return c;
}

std::string Card(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + body + "END:VCARD\r\n"; }

// One non-ASCII character in either name part makes the whole N value UTF-8 quoted-printable.
// Plain ASCII stays bare, in "Last;First" order.
TEST(VCardWriter, NameLineEncodedAsAWhole) {
  CContact c(MakeProfile());
  c.m_strFirstName = u"John";
  c.m_strLastName = u"M\u00fcller";
  EXPECT_EQ(c.MakeVCard(), Card("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;John\r\n"));
  c.m_strLastName = u"Smith";
  EXPECT_EQ(c.MakeVCard(), Card("N:Smith;John\r\n"));
}

// Lines follow the sorted item order, and the default number gets PREF. Fax 2 and Email 2 carry
// HOME. The note is not written. The birthday gains hyphens. City and state fill the 4th and 7th
// ADR parts, and ';' is escaped with a backslash.
TEST(VCardWriter, ItemsInOrderWithPrefAndAddress) {
  CContact c(MakeProfile());
  c.m_strFirstName = u"Ann";
  c.m_strLastName = u"Lee";
  c.AddItem(PIT_HOME, u"222", false);
  c.AddItem(PIT_MOBILE, u"111", true);
  c.AddItem(PIT_FAX2, u"333", false);
  c.AddItem(PIT_EMAIL2, u"a@home", false);
  c.AddItem(PIT_WEB, u"http://x", false);
  c.AddItem(PIT_NOTE, u"not written", false);
  c.AddItem(PIT_BDAY, u"19700131", false);
  c.AddItem(PIT_CITY, u"Oslo", false);
  c.AddItem(PIT_STATE, u"Norway", false);
  c.AddItem(PIT_JOBTITLE, u"R&D; lead", false);
  EXPECT_EQ(c.MakeVCard(), Card("N:Lee;Ann\r\n"
                                "TITLE:R&D\\; lead\r\n"
                                "TEL;CELL;PREF:111\r\n"
                                "TEL;HOME:222\r\n"
                                "TEL;FAX;HOME:333\r\n"
                                "EMAIL;HOME;INTERNET:a@home\r\n"
                                "URL:http://x\r\n"
                                "BDAY:1970-01-31\r\n"
                                "ADR:;;;Oslo;;;Norway\r\n"));
}

TEST(VCardWriter, LineBreakInsideAValueCannotStartAProperty) {
  CContact c(MakeProfile());
  // SetItemTextAt does not trim, so the CRLF stays in the text. The writer must QP-encode it as
  // =0D=0A, so that "TEL:999" cannot be read back as a separate property.
  c.SetItemTextAt(c.AddItem(PIT_JOBTITLE, u"x", false), u"boss\r\nTEL:999");
  std::string card = c.MakeVCard();
  EXPECT_NE(card.find("TITLE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:boss=0D=0ATEL:999\r\n"), std::string::npos);
  CContact back = Read(card);
  ASSERT_EQ(back.GetItemsCount(), 1);
  EXPECT_EQ(U8(back.GetItemTextAt(0, false)), "boss\r\nTEL:999");
}

// The names and the organisation contain ';' and non-ASCII text, to check that escaping and
// encoding reverse exactly. The Office default must survive as the same index.
TEST(VCardRoundTrip, ContactSurvives) {
  CContact c(MakeProfile());
  c.m_strFirstName = u"J\u00f6rg";
  c.m_strLastName = u"O'Neil; Jr";
  c.AddItem(PIT_MOBILE, u"+4917", false);
  c.AddItem(PIT_OFFICE, u"+4930", true);
  c.AddItem(PIT_GENERAL, u"555", false);
  c.AddItem(PIT_FAX, u"556", false);
  c.AddItem(PIT_EMAIL, u"j@x.de", false);
  c.AddItem(PIT_ORG, u"\u00c6rzte; GmbH", false);
  c.AddItem(PIT_STREET, u"Hauptstra\u00dfe 1", false);
  c.AddItem(PIT_POSTAL, u"10115", false);
  c.AddItem(PIT_BDAY, u"19991231", false);
  CContact back = Read(c.MakeVCard());
  EXPECT_EQ(U8(back.m_strFirstName), U8(c.m_strFirstName));
  EXPECT_EQ(U8(back.m_strLastName), U8(c.m_strLastName));
  ASSERT_EQ(back.GetItemsCount(), c.GetItemsCount());
  for (int i = 0; i < c.GetItemsCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.GetItemTypeAt(i), c.GetItemTypeAt(i));
    EXPECT_EQ(U8(back.GetItemTextAt(i, false)), U8(c.GetItemTextAt(i, false)));
  }
  EXPECT_EQ(back.GetIndexDefaultNumber(), c.GetIndexDefaultNumber());
  EXPECT_TRUE(back.IsDefault(back.FindType(PIT_OFFICE)));
}

// Of HOME and FAX the first one named decides: FAX;HOME gives Fax 2, but HOME;FAX gives Home.
// VOICE, CHARSET, lower case, TYPE= lists and a group prefix like "item1." do not change the kind.
// PREF adds the VK_PREF bit.
TEST(VCardReader, TelTypes) {
  struct Case {
    const char* line;
    std::uint16_t kind;
  } cases[] = {
      {"TEL:1", PIT_GENERAL},
      {"TEL;CELL:1", PIT_MOBILE},
      {"TEL;HOME:1", PIT_HOME},
      {"TEL;WORK:1", PIT_OFFICE},
      {"TEL;FAX:1", PIT_FAX},
      {"TEL;FAX;HOME:1", PIT_FAX2},
      {"TEL;HOME;FAX:1", PIT_HOME},
      {"TEL;VOICE;HOME:1", PIT_HOME},
      {"tel;type=cell,voice:1", PIT_MOBILE},
      {"TEL;PREF;CELL:1", PIT_MOBILE | VK_PREF},
      {"TEL;CELL;PREF;CHARSET=UTF-8:1", PIT_MOBILE | VK_PREF},
      {"TEL;TYPE=PREF,WORK:1", PIT_OFFICE | VK_PREF},
      {"item1.TEL;CELL:1", PIT_MOBILE},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    CVObjectParser p(k.line, 0);
    ASSERT_EQ(p.GetCount(), 1);
    EXPECT_EQ(p.GetKind(0), k.kind);
    EXPECT_EQ(U8(p.GetValue(0)), "1");
    EXPECT_EQ(p.GetMaxLength(0), 0xFFFF);
  }
}

// PREF on a number makes it the default. Mobile sorts first, so the default is 0. PREF on an
// e-mail changes nothing.
TEST(VCardReader, PreferredNumberBecomesDefault) {
  CContact c = Read(Card("N:Lee;Ann\r\nTEL;HOME:1\r\nTEL;CELL;PREF:2\r\nEMAIL;PREF;INTERNET:a@b\r\n"));
  ASSERT_EQ(c.GetItemsCount(), 3);
  EXPECT_EQ(c.GetItemTypeAt(0), PIT_MOBILE);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 0);
  // Preferred e-mail is no number and sets nothing.
  EXPECT_EQ(c.GetItemTypeAt(2), PIT_EMAIL);
}

// A two-digit year 70 becomes 1970. Text after the eight date digits is ignored. An impossible
// month or day, a one-digit month, letters or an empty value drop the item entirely.
TEST(VCardReader, BirthdayForms) {
  struct Case {
    const char* value;
    const char* text;  // nullptr: dropped
  } cases[] = {
      {"1970-01-31", "19700131"}, {"19700131", "19700131"},   {"700131", "19700131"},
      {"70-01-31", "19700131"},   {"1970-13-01", nullptr},    {"1970-01-32", nullptr},
      {"1970-00-10", nullptr},    {"19700131TZ+01:00", "19700131"}, {"1970-1-31", nullptr},
      {"abcdefgh", nullptr},      {"", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    CContact c = Read(Card(std::string("BDAY:") + k.value + "\r\n"));
    if (!k.text) {
      EXPECT_EQ(c.GetItemsCount(), 0);
      continue;
    }
    ASSERT_EQ(c.GetItemsCount(), 1);
    EXPECT_EQ(c.GetItemTypeAt(0), PIT_BDAY);
    EXPECT_EQ(U8(c.GetItemTextAt(0, false)), k.text);
  }
}

// N keeps only its first two parts, and an escaped ';' stays inside the last name. ORG keeps its
// first part. ADR gives street, city, postal code and state from parts 3, 4, 6 and 7; part 5 is
// dropped, so there are six items.
TEST(VCardReader, EscapedSemicolonsAndComponents) {
  CContact c = Read(Card("N:Smith\\;Jones;Ann;Mary;Dr;\r\nTITLE:A\\;B\r\nORG:Acme\\; Co;Sales\r\n"
                         "ADR;HOME:PO 1;Ext;Main St;Town;Region;12345;Land\r\n"));
  EXPECT_EQ(U8(c.m_strLastName), "Smith;Jones");
  EXPECT_EQ(U8(c.m_strFirstName), "Ann");
  ASSERT_EQ(c.GetItemsCount(), 6);
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_JOBTITLE), false)), "A;B");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_ORG), false)), "Acme; Co");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_STREET), false)), "Main St");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_CITY), false)), "Town");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_POSTAL), false)), "12345");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_STATE), false)), "Land");
}

// The LUID 12 becomes location "B12", which is memory 1. N sets names only, so no items are added.
TEST(VCardReader, LuidSetsLocationInPhoneMemory) {
  CContact c = Read(Card("X-IRMC-LUID:12\r\nN:A;B\r\n"));
  EXPECT_EQ(U8(c.m_strLocation), "B12");
  EXPECT_EQ(c.GetItemsCount(), 0);
}

// QP is decoded before the charset is applied.
TEST(VCardReader, CharsetsAndQuotedPrintable) {
  CContact c = Read(Card("N;CHARSET=ISO-8859-5:\xB8\xD2\xD0\xDD;\r\n"
                         "TITLE;ENCODING=QUOTED-PRINTABLE;CHARSET=ISO-8859-1:Caf=E9\r\n"
                         "ORG;CHARSET=UTF-8:\xC3\x86ther\r\n"
                         "URL;CHARSET=UTF-7:+AOk-t+AOk-\r\n"
                         "EMAIL:caf\xE9@x\r\n"));
  EXPECT_EQ(U8(c.m_strLastName), "\u0418\u0432\u0430\u043d");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_JOBTITLE), false)), "Caf\u00e9");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_ORG), false)), "\u00c6ther");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_WEB), false)), "\u00e9t\u00e9");
  // No charset: the ANSI code page.
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_EMAIL), false)), "caf\u00e9@x");
}

// A '=' at the end of a QP line joins the next line, keeping that line's leading space, so the
// result is "long title=end". Outside QP, a trailing '=' stays and the next line is a new
// property.
TEST(VCardReader, SoftLineBreaksOnlyInsideQuotedPrintable) {
  CContact c = Read(Card("TITLE;ENCODING=QUOTED-PRINTABLE:long=\r\n title=3D=\r\nend\r\n"
                         "URL:http://x/?q=\r\nTEL:123\r\n"));
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_JOBTITLE), false)), "long title=end");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_WEB), false)), "http://x/?q=");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_GENERAL), false)), "123");
}

// Bare LF line ends are accepted. Unknown properties, lines with no colon or an empty name, and an
// empty TEL are skipped. The truncated escape "=4" is dropped, while the bad escape "=ZZ" is kept
// as written. The 100000-character value is kept whole, and the last line is still read without
// END or a line end.
TEST(VCardReader, BadInputIsSkippedLineByLine) {
  std::string junk = "BEGIN:VCARD\nVERSION:2.1\nN:Doe;Jane\n"
                     "NOTE:not a name\nNICKNAME:JJ\nX-CUSTOM;FOO=BAR:whatever\n"
                     "garbage without colon\n:empty name\nTEL;;;:\n"
                     "EMAIL;ENCODING=QUOTED-PRINTABLE:a=4\n"
                     "TEL;CELL;ENCODING=QUOTED-PRINTABLE:=ZZ12\n"
                     "ORG:" + std::string(100000, 'x') +
                     "\nBDAY:2001-02-03";  // no END:VCARD, no final line end
  CContact c = Read(junk);
  EXPECT_EQ(U8(c.m_strLastName), "Doe");
  EXPECT_EQ(U8(c.m_strFirstName), "Jane");
  ASSERT_EQ(c.GetItemsCount(), 4);
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_EMAIL), false)), "a");
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_MOBILE), false)), "=ZZ12");
  EXPECT_EQ(c.GetItemTextAt(c.FindType(PIT_ORG), false).GetLength(), 100000);
  EXPECT_EQ(U8(c.GetItemTextAt(c.FindType(PIT_BDAY), false)), "20010203");
}

// Reading into an existing contact first clears the names, caller group, items and default. Only
// what the card gives is set after that.
TEST(VCardReader, ClearsWhatItReplaces) {
  CContact c(MakeProfile());
  c.m_strFirstName = u"Old";
  c.SetCallerGroup(4);
  c.AddItem(PIT_HOME, u"9", true);
  MakeContactFromVCard(Card("N:New;\r\n"), c);
  EXPECT_EQ(U8(c.m_strFirstName), "");
  EXPECT_EQ(U8(c.m_strLastName), "New");
  EXPECT_EQ(c.GetCallerGroup(), 0xFFFF);
  EXPECT_EQ(c.GetItemsCount(), 0);
  EXPECT_EQ(c.GetIndexDefaultNumber(), -1);
}

// In capability mode ":=n" gives a maximum length, and a missing one means 0xFFFF. N yields last
// and first. ADR parts in brackets take their own length or the line's, and ORG keeps only part 1.
// LUID and NOTE yield nothing. 99999999 is clamped to 0xFFFF, and a cut-off bracket still yields
// Street.
TEST(InfoLog, CapabilityLines) {
  struct Field {
    std::uint16_t kind, length;
  };
  struct Case {
    const char* line;
    std::vector<Field> fields;
  } cases[] = {
      {"N:=40", {{VK_LASTNAME, 40}, {VK_FIRSTNAME, 40}}},
      {"TEL;TYPE=CELL:=20", {{PIT_MOBILE, 20}}},
      {"TEL;TYPE=FAX;TYPE=HOME:=20", {{PIT_FAX2, 20}}},
      {"TEL:=30", {{PIT_GENERAL, 30}}},
      {"TEL;TYPE=PREF,WORK:=24", {{PIT_OFFICE, 24}}},
      {"EMAIL;TYPE=HOME:=50", {{PIT_EMAIL2, 50}}},
      {"TITLE", {{PIT_JOBTITLE, 0xFFFF}}},
      {"BDAY:=10", {{PIT_BDAY, 10}}},
      {"ADR[3=40;4=30;6;7]:=50", {{PIT_STREET, 40}, {PIT_CITY, 30}, {PIT_POSTAL, 50}, {PIT_STATE, 50}}},
      {"ORG[1=25;2=25]:=60", {{PIT_ORG, 25}}},
      {"X-IRMC-LUID:=10", {}},
      {"NOTE:=200", {}},
      {"TEL:=99999999", {{PIT_GENERAL, 0xFFFF}}},
      {"ADR[3=", {{PIT_STREET, 0xFFFF}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    CVObjectParser p(k.line, 1);
    ASSERT_EQ(p.GetCount(), static_cast<int>(k.fields.size()));
    for (int i = 0; i < p.GetCount(); ++i) {
      EXPECT_EQ(p.GetKind(i), k.fields[static_cast<std::size_t>(i)].kind);
      EXPECT_EQ(p.GetMaxLength(i), k.fields[static_cast<std::size_t>(i)].length);
    }
  }
  // Out-of-range indexes on an empty parser give kind 0 and an empty value.
  CVObjectParser none("", 1);
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_EQ(none.GetKind(3), 0);
  EXPECT_EQ(U8(none.GetValue(-1)), "");
}

TEST(QuotedPrintable, EncodeAndDecode) {
  // '=', control bytes and bytes of 0x80 and above become uppercase =XX. CRLF, '~', space and ';'
  // pass through unchanged.
  EXPECT_EQ(QPEncode(std::string("a=b\x01\r\n\xC3\xBC~ ;", 11)), "a=3Db=01\r\n=C3=BC~ ;");
  EXPECT_EQ(QPEncode(std::string(1, '\0')), "=00");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=3Db", "a=b"}, {"=C3=BC", "\xC3\xBC"}, {"=c3=bc", "\xC3\xBC"}, {"end=4", "end"},
      {"end=", "end"},  {"=ZZx", "=ZZx"},         {"", ""},               {"==41", "=A"},
  };
  for (const auto& k : cases) EXPECT_EQ(QPDecode(k.in), k.out) << k.in;
  // Each ';' is escaped, adjacent ones included. IsEncodeNeeded returns 1 for any character from
  // 0x80 up.
  EXPECT_EQ(AddVCardCharacters("a;b;;c"), "a\\;b\\;\\;c");
  EXPECT_EQ(IsEncodeNeeded(u"plain ~"), 0);
  EXPECT_EQ(IsEncodeNeeded(u"\u0080"), 1);
}

TEST(Charset, BuiltInPagesFollowTheStandards) {
  // Numbers are code-page identifiers: 2859x for the ISO-8859 parts, 65001 for UTF-8, 65000 for
  // UTF-7, 0 for the ANSI page. Bytes with no mapping decode as '?', and characters with no
  // mapping encode as '?'.
  EXPECT_EQ(U8(CCharset(28591).MutliByteToWideChar("\xE9\xFF")), "\u00e9\u00ff");
  EXPECT_EQ(U8(CCharset(28592).MutliByteToWideChar("\xA3")), "\u0141");
  EXPECT_EQ(U8(CCharset(28597).MutliByteToWideChar("\xE1")), "\u03b1");
  EXPECT_EQ(U8(CCharset(28599).MutliByteToWideChar("\xFD")), "\u0131");
  // Bytes that ISO-8859-3 leaves undefined.
  EXPECT_EQ(U8(CCharset(28593).MutliByteToWideChar("\xA5\xAE")), "??");
  EXPECT_EQ(CCharset(28595).WideCharToMultiByte(u"\u0416a\u00e9?"), "\xB6" "a??");
  EXPECT_EQ(CCharset(65001).WideCharToMultiByte(u"\u00fc"), "\xC3\xBC");
  EXPECT_EQ(U8(CCharset(65000).MutliByteToWideChar("Hi Mom -+Jjo--!")), "Hi Mom -\u263a-!");
  EXPECT_EQ(U8(CCharset(65000).MutliByteToWideChar(CCharset(65000).WideCharToMultiByte(u"\u263a x"))),
            "\u263a x");
  EXPECT_EQ(U8(CCharset(0).MutliByteToWideChar("\x80")), "\u20ac");
  EXPECT_EQ(U8(CCharset(1251).MutliByteToWideChar("\xC0")), "\u0410");
}

}  // namespace
