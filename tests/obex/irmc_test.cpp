/*
 * Exercises the IrMC helpers on their own, with no link or phone. The change log and the info log
 * are parsed from text into SChangedLog and CPhonebookProperty, and VCardStream cuts a phonebook
 * that arrives in parts into whole cards. Locations map to and from LUIDs and object names,
 * application parameters are written and read as tagged values, and counters are parsed as 32-bit
 * decimals. Each test checks both the results and what is left in the output when the parse fails.
 */
#include "device/obex/irmc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/data/contact.h"
#include "device/data/vcard.h"

namespace {

std::string U8(const CString& s) { return s.ToUtf8(); }

TEST(IrmcChangeLog, SixLines) {
  // allChanged set to 1 and one empty change are planted beforehand; the results show that parsing
  // resets the flag and replaces the old changes.
  SChangedLog log;
  log.allChanged = 1;
  log.changes.push_back({});
  const std::string text =
      "SN:1\r\n"
      "DID:2\r\n"
      "Total-Records:10\r\n"
      "Maximum-Records:500\r\n"
      "M:7::0012\r\n"
      "D:8::0003\r\n";
  ASSERT_EQ(irmc::ParseChangeLog(text, log), S_OK);
  EXPECT_EQ(U8(log.serialNumber), "1");
  EXPECT_EQ(U8(log.databaseId), "2");
  EXPECT_EQ(log.totalRecords, 10);
  EXPECT_EQ(log.maximumRecords, 500);
  EXPECT_EQ(log.allChanged, 0);
  ASSERT_EQ(log.changes.size(), 2u);
  EXPECT_EQ(log.changes[0].changeCounter, 7u);
  EXPECT_EQ(log.changes[0].kind, kChangeModified);
  EXPECT_EQ(U8(log.changes[0].location), "B0012");
  EXPECT_EQ(log.changes[1].changeCounter, 8u);
  EXPECT_EQ(log.changes[1].kind, kChangeDeleted);
  EXPECT_EQ(U8(log.changes[1].location), "B0003");
}

TEST(IrmcChangeLog, Variants) {
  struct Case {
    const char* text;
    HRESULT status;
    bool all;
    std::vector<std::pair<std::uint32_t, std::string>> changes;  // counter, location
  } cases[] = {
      {"SN:1\r\n*\r\n", S_OK, true, {}},
      {"sn:1\r\nm:3:20020101T120000Z:A7\r\nh:4::9\r\n", S_OK, false, {{3, "BA7"}, {4, "B9"}}},
      // Parameters after ';' belong to the name.
      {"M;X=1:5::77\r\n", S_OK, false, {{5, "B77"}}},
      // Unknown lines are skipped; the unfinished last line is not read.
      {"X-FOO:bar\r\nM:1::1\r\nM:2::2", S_OK, false, {{1, "B1"}}},
      {"", S_OK, false, {}},
      // Malformed change lines end the parsing; what came before stays.
      {"M:1::1\r\nM:7\r\nM:8::8\r\n", E_FAIL, false, {{1, "B1"}}},
      {"M:7:0012\r\n", E_FAIL, false, {}},
      {"M:x::0012\r\n", E_FAIL, false, {}},
      {"M:::0012\r\n", E_FAIL, false, {}},
      {"D:9::\r\n", E_FAIL, false, {}},
      {"M:99999999999::1\r\n", E_FAIL, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SChangedLog log;
    EXPECT_EQ(irmc::ParseChangeLog(c.text, log), c.status);
    // allChanged stays 0 in every case without a "*" line, failures included.
    EXPECT_EQ(log.allChanged != 0, c.all);
    ASSERT_EQ(log.changes.size(), c.changes.size());
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
      EXPECT_EQ(log.changes[i].changeCounter, c.changes[i].first);
      EXPECT_EQ(U8(log.changes[i].location), c.changes[i].second);
    }
  }
}

// Only the template between <BEGIN> and <END> describes the fields. "N:=20" limits the last and
// first names to 20, and each typed TEL line becomes one item, so CELL gives the mobile number
// with count 1. The memory stays as it was, while both maximum counts become 0xFFFF.
TEST(IrmcInfoLog, FieldsBetweenTheMarkersDescribeThePhonebook) {
  const std::string text =
      "Total-Records:3\r\n"
      "Maximum-Records:200\r\n"
      "IEL:0x08\r\n"
      "<BEGIN>\r\n"
      "BEGIN:VCARD\r\n"
      "VERSION:2.1\r\n"
      "N:=20\r\n"
      "TEL;TYPE=CELL:=32\r\n"
      "TEL;TYPE=HOME:=32\r\n"
      "EMAIL:=60\r\n"
      "END:VCARD\r\n"
      "<END>\r\n"
      "TEL;TYPE=FAX:=5\r\n";
  CPhonebookProperty p;
  p.m_nMemory = 1;
  p.m_nMaxNumbers = 3;
  p.AddItem(PIT_WEB, 10, 1);
  ASSERT_TRUE(irmc::ParseInfoLog(text, p));
  EXPECT_EQ(p.m_nMemory, 1);
  EXPECT_EQ(p.m_nMaxNumbers, 0xFFFF);
  EXPECT_EQ(p.m_nMaxOthers, 0xFFFF);
  EXPECT_EQ(p.GetPhonebookItem(PIT_MOBILE).maxLength, 32);
  EXPECT_EQ(p.GetPhonebookItem(PIT_MOBILE).count, 1);
  EXPECT_EQ(p.GetPhonebookItem(PIT_HOME).maxLength, 32);
  EXPECT_EQ(p.GetPhonebookItem(PIT_EMAIL).maxLength, 60);
  EXPECT_EQ(p.GetPhonebookItem(VK_LASTNAME).maxLength, 20);
  EXPECT_EQ(p.GetPhonebookItem(VK_FIRSTNAME).maxLength, 20);
  // Cleared before filling; lines outside the markers count for nothing.
  EXPECT_EQ(p.GetPhonebookItem(PIT_WEB).count, 0);
  EXPECT_EQ(p.GetPhonebookItem(PIT_FAX).count, 0);
}

// Both markers must appear and in order. "<begin>\r\n<end>" fails because its last line is
// unfinished, while the same text with a final line break passes.
TEST(IrmcInfoLog, WithoutBothMarkersThePropertyStaysAsItWas) {
  for (const char* text : {"", "N:=20\r\n", "<BEGIN>\r\nN:=20\r\n", "<END>\r\n<BEGIN>\r\nN:=20\r\n", "<begin>\r\n<end>"}) {
    SCOPED_TRACE(text);
    CPhonebookProperty p;
    p.AddItem(PIT_WEB, 10, 1);
    p.m_nMaxNumbers = 3;
    EXPECT_FALSE(irmc::ParseInfoLog(text, p));
    EXPECT_EQ(p.GetPhonebookItem(PIT_WEB).count, 1);
    EXPECT_EQ(p.m_nMaxNumbers, 3);
  }
  CPhonebookProperty p;
  EXPECT_TRUE(irmc::ParseInfoLog("<begin>\r\n<end>\r\n", p));
  EXPECT_TRUE(p.m_items.empty());
}

// The card's LUID is its name, so each card is unique and easy to match.
std::string Card(const std::string& name) {
  return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + ";\r\nX-IRMC-LUID:" + name + "\r\nEND:VCARD\r\n";
}

// The text is fed in three parts cut at every first position and, after it, every seventh second
// position. Each card must come out once and whole, and the blank line between "a" and "b" is
// dropped.
TEST(IrmcPhonebookText, EveryCardOnceWhereverThePartsAreCut) {
  const std::string text = Card("a") + "\r\n" + Card("b") + Card("c");
  for (std::size_t cut1 = 0; cut1 <= text.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= text.size(); cut2 += 7) {
      irmc::VCardStream s;
      std::vector<std::string> cards;
      const std::size_t cuts[] = {cut1, cut2, text.size()};
      std::size_t from = 0;
      for (std::size_t to : cuts) {
        s.Append(std::string_view(text).substr(from, to - from));
        from = to;
        std::string card;
        while (s.Take(&card) == irmc::VCardStream::Next::kCard) cards.push_back(card);
      }
      ASSERT_EQ(cards.size(), 3u) << cut1 << " " << cut2;
      EXPECT_EQ(cards[0], Card("a"));
      EXPECT_EQ(cards[1], Card("b"));
      EXPECT_EQ(cards[2], Card("c"));
      // After the last card nothing is left, not even whitespace.
      EXPECT_EQ(s.Take(nullptr), irmc::VCardStream::Next::kNone);
      EXPECT_TRUE(s.Blank());
    }
  }
}

TEST(IrmcPhonebookText, CaseOfTheMarkersDoesNotMatterAndHalfACardWaits) {
  irmc::VCardStream s;
  s.Append("begin:vcard\r\nN:x;\r\n");
  // Half a card is held back as incomplete rather than dropped.
  EXPECT_EQ(s.Take(nullptr), irmc::VCardStream::Next::kIncomplete);
  EXPECT_FALSE(s.Blank());
  s.Append("End:VCard\r\n");
  std::string card;
  ASSERT_EQ(s.Take(&card), irmc::VCardStream::Next::kCard);
  EXPECT_EQ(card, "begin:vcard\r\nN:x;\r\nEnd:VCard\r\n");
  // An END before any BEGIN is not the end of the next card.
  s.Append("END:VCARD\r\nBEGIN:VCARD\r\nN:y;\r\n");
  // The stray END is skipped, and the card after it still waits for its own END.
  EXPECT_EQ(s.Take(nullptr), irmc::VCardStream::Next::kIncomplete);
  s.Clear();
  s.Append("garbage\r\n");
  // Text with no card is reported as none, yet it is not blank.
  EXPECT_EQ(s.Take(nullptr), irmc::VCardStream::Next::kNone);
  EXPECT_FALSE(s.Blank());
}

// A location is "B" followed by a non-empty LUID. Any other first letter, or nothing after the B,
// is rejected.
TEST(IrmcLocations, LuidsLiveInThePhoneMemory) {
  EXPECT_EQ(U8(irmc::LocationFromLuid(u"0012")), "B0012");
  struct Case {
    const char16_t* location;
    HRESULT status;
    const char* luid;
  } cases[] = {{u"B0012", S_OK, "0012"}, {u"Bx-9", S_OK, "x-9"}, {u"B", E_INVALIDARG, ""},
               {u"", E_INVALIDARG, ""},   {u"C12", E_INVALIDARG, ""}, {u"A1", E_INVALIDARG, ""}};
  for (const auto& c : cases) {
    CString luid;
    EXPECT_EQ(irmc::LuidFromLocation(c.location, &luid), c.status) << U8(c.location);
    if (c.status == S_OK) {
      EXPECT_EQ(U8(luid), c.luid);
    }
  }
  EXPECT_EQ(irmc::EntryObject(u"0012"), u"telecom/pb/luid/0012.vcf");
  EXPECT_EQ(irmc::EntryObject(u""), u"telecom/pb/luid/.vcf");
  EXPECT_EQ(irmc::ChangeLogObject(42), u"telecom/pb/luid/42.log");
}

// Each parameter is a tag byte, a length byte and the value, so "17" under tag 0x11 becomes 11 02
// 31 37. An empty value is still present and differs from a missing tag. A length longer than the
// bytes left, or a tag with no length, makes the whole parse fail.
TEST(IrmcAppParameters, TaggedValues) {
  obex::Bytes out;
  irmc::AppendAppParameter(out, irmc::kTagMaxChangeCounter, "17");
  irmc::AppendAppParameter(out, irmc::kTagLuid, "");
  EXPECT_EQ(obex::HexDump(out), "11 02 31 37 01 00");
  auto params = irmc::ParseAppParameters(obex::ByteSpan(out));
  ASSERT_TRUE(params);
  EXPECT_EQ(irmc::FindAppParameter(*params, irmc::kTagMaxChangeCounter), "17");
  EXPECT_EQ(irmc::FindAppParameter(*params, irmc::kTagLuid), "");
  EXPECT_FALSE(irmc::FindAppParameter(*params, irmc::kTagChangeCounter));
  const std::uint8_t truncated[] = {0x01, 0x04, '1', '2'};
  EXPECT_FALSE(irmc::ParseAppParameters(truncated));
  const std::uint8_t dangling[] = {0x01};
  EXPECT_FALSE(irmc::ParseAppParameters(dangling));
}

// Whitespace around the digits is allowed. 4294967295 is the largest accepted value, one more
// overflows, and signs, hex and trailing letters are rejected.
TEST(IrmcCounters, DecimalOnly) {
  EXPECT_EQ(irmc::ParseCounter("0"), 0u);
  EXPECT_EQ(irmc::ParseCounter(" 42\r\n"), 42u);
  EXPECT_EQ(irmc::ParseCounter("4294967295"), 4294967295u);
  for (const char* bad : {"", "\r\n", "4294967296", "12a", "-1", "0x10"}) EXPECT_FALSE(irmc::ParseCounter(bad)) << bad;
}

}  // namespace
