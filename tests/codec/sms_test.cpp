/*
 * Tests the message record and the helpers of the sms codec. They cover defaults and what Clear
 * keeps, and splitting text into numbered parts under limits that depend on the coding. Seven-bit
 * limits are counted in septets after reduction to the GSM alphabet, and UCS2 limits in UTF-16
 * units, with escape pairs and surrogate pairs kept whole. Further tests cover reference sharing
 * between parts, swapped-nibble timestamps, memory/index location strings, address fields in both
 * length conventions, and number normalisation and comparison. The split tests cross-check with
 * gsm.h: each 7-bit part is reduced and its septets counted against the 160 or 153 limit.
 */
#include "device/codec/sms.h"

#include "device/codec/gsm.h"

#include <gtest/gtest.h>

namespace {
// Letters cycle a to z, so a misplaced or duplicated part boundary changes the joined text and
// fails the comparison.
_SSMSMessage Text(int length, std::uint8_t coding) {
  _SSMSMessage m;
  m.coding = coding;
  for (int i = 0; i < length; ++i) m.text += static_cast<char16_t>(u'a' + i % 26);
  m.numbers.push_back(CString(u"+447700900123"));
  return m;
}
}  // namespace

TEST(SSMSMessage, ClearSetsDefaultsButKeepsChangedAndCoding) {
  _SSMSMessage m;
  // A new record starts in memory 1 as part 1 of 1.
  EXPECT_EQ(m.memory, 1);
  EXPECT_EQ(m.partNumber, 1);
  EXPECT_EQ(m.partCount, 1);
  m.folder = 0xF001;
  m.index = 9;
  m.memory = 3;
  m.flags = SMS_FLAG_CONCATENATED;
  m.text = u"x";
  m.numbers.push_back(u"1");
  m.hash[2] = 7;
  m.changed = 1;
  m.coding = SMS_CODING_UCS2;
  m.flash = 1;
  // Clear resets the location, flags, text, numbers, hash and flash. The memory goes back to 1
  // rather than 0, and changed and coding keep their values.
  m.Clear();
  EXPECT_EQ(m.folder, 0u);
  EXPECT_EQ(m.index, 0);
  EXPECT_EQ(m.memory, 1);
  EXPECT_EQ(m.flags, 0);
  EXPECT_TRUE(m.text.IsEmpty());
  EXPECT_TRUE(m.numbers.empty());
  EXPECT_EQ(m.hash[2], 0u);
  EXPECT_EQ(m.flash, 0);
  EXPECT_EQ(m.changed, 1);
  EXPECT_EQ(m.coding, SMS_CODING_UCS2);
}

// Single-message and per-part limits: GSM 160/153, UCS2 70/67, 8-bit and NONE 140/134. For
// example, 307 characters give 153 + 153 + 1, and an empty text still yields one empty part.
TEST(SplitSMSMessage, LimitsByCoding) {
  struct Case {
    int length;
    std::uint8_t coding;
    std::vector<int> partLengths;
  } cases[] = {
      {160, SMS_CODING_GSM, {160}},       {161, SMS_CODING_GSM, {153, 8}},
      {306, SMS_CODING_GSM, {153, 153}},  {307, SMS_CODING_GSM, {153, 153, 1}},
      {70, SMS_CODING_UCS2, {70}},        {71, SMS_CODING_UCS2, {67, 4}},
      {140, SMS_CODING_8BIT, {140}},      {141, SMS_CODING_8BIT, {134, 7}},
      {141, SMS_CODING_NONE, {134, 7}},   {0, SMS_CODING_GSM, {0}},
  };
  for (const auto& c : cases) {
    _SSMSMessage m = Text(c.length, c.coding);
    std::vector<_SSMSMessage> parts;
    SplitSMSMessage(m, parts);
    ASSERT_EQ(parts.size(), c.partLengths.size()) << c.length << " coding " << int(c.coding);
    CString joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].text.GetLength(), c.partLengths[i]);
      // Part numbers start at 1. Every part repeats the count, the numbers and the coding of the
      // source.
      EXPECT_EQ(parts[i].partNumber, i + 1);
      EXPECT_EQ(parts[i].partCount, parts.size());
      EXPECT_EQ(parts[i].numbers, m.numbers);
      EXPECT_EQ(parts[i].coding, c.coding);
      joined += parts[i].text;
    }
    EXPECT_EQ(joined, m.text);
  }
}

// In 7-bit text the euro sign costs two septets and must not be split. 152 'a' fill septets 1 to
// 152, so the euro would need 153 and 154; it moves to part 2, which holds 1 + 10 units. 81 braces
// are 162 septets, and each part takes 76 braces, that is 152 septets, because a 77th would need
// septets 153 and 154.
TEST(SplitSMSMessage, SevenBitLimitsCountSeptetsAndKeepPairsWhole) {
  const std::u16string euro(1, u'\u20AC');
  const std::u16string smile = u"\U0001F600";  // a surrogate pair
  struct Case {
    const char* name;
    std::u16string text;
    std::uint8_t coding;
    std::vector<int> partLengths;  // UTF-16 units
  } cases[] = {
      {"158 + pair = 160 septets: one message", std::u16string(158, u'a') + euro, SMS_CODING_GSM, {159}},
      {"159 + pair = 161 septets: two parts", std::u16string(159, u'a') + euro, SMS_CODING_GSM, {153, 7}},
      {"pair at septets 153-154 moves to the next part", std::u16string(152, u'a') + euro +
       std::u16string(10, u'b'), SMS_CODING_GSM, {152, 11}},
      {"80 braces are 160 septets", std::u16string(80, u'{'), SMS_CODING_GSM, {80}},
      {"81 braces: 76 a part", std::u16string(81, u'{'), SMS_CODING_GSM, {76, 5}},
      {"surrogate pair at units 67-68 moves on", std::u16string(66, u'x') + smile + u"yyyy", SMS_CODING_UCS2,
       {66, 6}},
      {"70 units with a pair: one message", std::u16string(68, u'x') + smile, SMS_CODING_UCS2, {70}},
      {"a pair costs one septet in 7-bit", std::u16string(159, u'a') + smile, SMS_CODING_GSM, {161}},
  };
  for (const auto& c : cases) {
    _SSMSMessage m;
    m.coding = c.coding;
    m.text = CString(c.text);
    std::vector<_SSMSMessage> parts;
    SplitSMSMessage(m, parts);
    ASSERT_EQ(parts.size(), c.partLengths.size()) << c.name;
    CString joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].text.GetLength(), c.partLengths[i]) << c.name << " part " << i + 1;
      const std::u16string& t = parts[i].text.str();
      // No part may end on a high surrogate, which would leave half a character on each side.
      if (!t.empty()) EXPECT_FALSE(t.back() >= 0xD800 && t.back() <= 0xDBFF) << c.name;
      if (c.coding == SMS_CODING_GSM) {
        // What goes on the air: the reduced text, packed.
        const CString air = ReduceToGsmAlphabet(parts[i].text).text;
        EXPECT_LE(GsmSeptetCount(air.c_str(), static_cast<std::uint32_t>(air.GetLength())),
                  parts.size() == 1 ? 160u : 153u)
            << c.name;
      }
      joined += parts[i].text;
    }
    EXPECT_EQ(joined, m.text) << c.name;
  }
}

// 0xBEEF (48879) is above 32767. A split therefore replaces the reference with a new one shared by
// all parts, while a single message keeps its own.
TEST(SplitSMSMessage, PartsShareOneReferenceAndSingleMessagesKeepTheirs) {
  _SSMSMessage m = Text(400, SMS_CODING_GSM);
  m.reference = 0xBEEF;
  std::vector<_SSMSMessage> parts;
  SplitSMSMessage(m, parts);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].reference, parts[1].reference);
  EXPECT_EQ(parts[1].reference, parts[2].reference);
  EXPECT_LE(parts[0].reference, 32767);

  _SSMSMessage one = Text(10, SMS_CODING_GSM);
  one.reference = 0xBEEF;
  one.partNumber = 4;
  one.partCount = 9;
  // The same vector is reused, and its size of one shows that the split replaces the parts rather
  // than appending to them.
  SplitSMSMessage(one, parts);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].reference, 0xBEEF);
  EXPECT_EQ(one.partNumber, 1);  // the caller's record is set to a single part
  EXPECT_EQ(one.partCount, 1);
}

TEST(GetTime, DecodesSwappedNibbles) {
  const unsigned char stamp[7] = {0x30, 0x10, 0x02, 0x11, 0x12, 0x34, 0x8A};
  // Each octet is read low nibble first: 0x30 gives year 03, 0x10 month 01, 0x02 day 20, and 0x11,
  // 0x12, 0x34 give 11:21:43. The result equals these fields, so the seventh octet does not shift
  // the time.
  CTime t = GetTime(stamp);
  EXPECT_EQ(t, CTime(2003, 1, 20, 11, 21, 43));
}

TEST(GetTime, YearsOfTwoCenturies) {
  // Years after 2010 are what phones send today; 90-99 are the 1990s.
  struct Case {
    unsigned char year;
    int expected;  // 0 = null time
  } cases[] = {{0x00, 2000}, {0x11, 2011}, {0x52, 2025}, {0x98, 2089}, {0x09, 1990}, {0x99, 1999}};
  for (const auto& c : cases) {
    const unsigned char stamp[7] = {c.year, 0x21, 0x51, 0x32, 0x54, 0x00, 0x00};
    CTime t = GetTime(stamp);
    ASSERT_FALSE(t.IsNull()) << int(c.year);
    EXPECT_EQ(t.GetYear(), c.expected);
    EXPECT_EQ(t.GetMonth(), 12);
    EXPECT_EQ(t.GetDay(), 15);
    EXPECT_EQ(t.GetHour(), 23);
    EXPECT_EQ(t.GetMinute(), 45);
  }
}

TEST(GetTime, InvalidStampsGiveNullTime) {
  const unsigned char cases[][7] = {
      {0x30, 0x00, 0x02, 0x11, 0x12, 0x34, 0},  // month 0
      {0x30, 0x10, 0x00, 0x11, 0x12, 0x34, 0},  // day 0
      {0x30, 0x31, 0x02, 0x11, 0x12, 0x34, 0},  // month 13
      {0x30, 0x10, 0x23, 0x11, 0x12, 0x34, 0},  // day 32
      {0x30, 0x10, 0x02, 0x42, 0x12, 0x34, 0},  // hour 24
      {0x30, 0x10, 0x02, 0x11, 0x06, 0x34, 0},  // minute 60
      {0x30, 0x10, 0x02, 0x11, 0x12, 0x06, 0},  // second 60
      {0xFF, 0x10, 0x02, 0x11, 0x12, 0x34, 0},  // year beyond two digits
  };
  // An out-of-range field gives a null time instead of being normalised. 0xFF has non-decimal
  // nibbles.
  for (const auto& s : cases) EXPECT_TRUE(GetTime(s).IsNull());
}

TEST(LocationStrings, BothDirections) {
  std::int16_t memory = -5;
  std::uint16_t index = 99;
  // The letter is the memory, with A as 0, and the rest is the index: "B12" gives memory 1, index
  // 12.
  GetLocationFromString(CString(u"B12"), memory, index);
  EXPECT_EQ(memory, 1);
  EXPECT_EQ(index, 12);
  // An empty string does not keep the caller's values: the memory falls back to 1 and the index to
  // 0.
  GetLocationFromString(CString(), memory, index);
  EXPECT_EQ(memory, 1);
  EXPECT_EQ(index, 0);
  // The one-argument form returns only the index. No digits, or a non-digit after the letter, give
  // 0, and 65537 wraps to 65537 - 65536 = 1.
  EXPECT_EQ(GetLocationFromString(CString(u"C")), 0);
  EXPECT_EQ(GetLocationFromString(CString(u"Cx7")), 0);
  EXPECT_EQ(GetLocationFromString(CString(u"A65537")), 1);  // truncated to 16 bits
  EXPECT_EQ(GetMemoryFromString(CString(u"D3")), 3);
  // The reverse direction writes the memory letter (0 gives A) followed by the decimal index.
  EXPECT_EQ(GetStringFromLocation(0, 7), CString(u"A7"));
  EXPECT_EQ(GetStringFromLocation(2, 0), CString(u"C0"));
  EXPECT_EQ(GetStringFromMemory(1), CString(u"B"));
}

TEST(GetNumberFromAddress, ServiceCentreAndOriginatorForms) {
  // Service-centre form: 7 octets follow the length, international.
  const unsigned char smsc[] = {0x07, 0x91, 0x44, 0x77, 0x00, 0x09, 0x10, 0x32};
  // The second argument 1 selects the service-centre form, in which the length counts octets. Type
  // 0x91 adds '+', and the digit octets 44 77 00 09 10 32 read swapped as 447700900123.
  EXPECT_EQ(GetNumberFromAddress(smsc, 1), CString(u"+447700900123"));
  // An odd digit count ends in the filler nibble, which is dropped.
  const unsigned char odd[] = {0x07, 0x91, 0x44, 0x77, 0x00, 0x09, 0x10, 0xF2};
  EXPECT_EQ(GetNumberFromAddress(odd, 1), CString(u"+44770090012"));
  // Originator form counts digits; national type has no plus sign.
  const unsigned char orig[] = {0x0B, 0x81, 0x70, 0x77, 0x00, 0x09, 0x10, 0xF2};
  // With 0 the length counts digits: 0x0B gives 11 digits, and type 0x81 gives no plus.
  EXPECT_EQ(GetNumberFromAddress(orig, 0), CString(u"07770090012"));
  const unsigned char empty0[] = {0x00, 0x91};
  const unsigned char empty1[] = {0x01, 0x91};
  EXPECT_TRUE(GetNumberFromAddress(empty0, 0).IsEmpty());
  EXPECT_TRUE(GetNumberFromAddress(empty1, 1).IsEmpty());
  // Star and hash nibbles add nothing.
  const unsigned char star[] = {0x04, 0x81, 0xA1, 0xB2};
  EXPECT_EQ(GetNumberFromAddress(star, 0), CString(u"12"));
}

TEST(GetNumberFromAddress, BoundedFormStopsAtTheEnd) {
  // The length octet claims 20 digits but only two octets of digits exist.
  std::vector<unsigned char> field = {0x14, 0x91, 0x21, 0x43};
  // The bounded form reads only the octets it is given, however many digits the length claims.
  // AddressFieldSize trusts the length octet alone: 2 + 20 / 2 = 12 octets.
  EXPECT_EQ(GetNumberFromAddress(field.data(), field.size(), 0), CString(u"+1234"));
  EXPECT_EQ(AddressFieldSize(field.data(), 0), 12u);
}

TEST(Numbers, AdjustNumber) {
  // Spaces, brackets, dashes and dots are removed. Digits, a leading '+', lowercase p and w, '*'
  // and '#' are kept, while uppercase 'P' is dropped. A text with none of these becomes empty.
  EXPECT_EQ(AdjustNumber(CString(u" +44 (0)20-7946.0018 ")), CString(u"+4402079460018"));
  EXPECT_EQ(AdjustNumber(CString(u"12P34p5w6*#")), CString(u"1234p5w6*#"));
  EXPECT_EQ(AdjustNumber(CString(u"call me")), CString());
}

TEST(Numbers, IsSameNumberComparesTheLastSevenCharacters) {
  // The last seven characters are compared: "+441234567890" and "01234567890" both end in 4567890.
  EXPECT_TRUE(IsSameNumber(CString(u"+441234567890"), CString(u"01234567890"), false));
  EXPECT_TRUE(IsSameNumber(CString(u"+449994567890"), CString(u"0004567890"), false));  // shares 7 digits
  EXPECT_FALSE(IsSameNumber(CString(u"123 4567"), CString(u"1234567"), false));
  // With the third argument true the space no longer counts, so "123 4567" matches "1234567".
  EXPECT_TRUE(IsSameNumber(CString(u"123 4567"), CString(u"1234567"), true));
  EXPECT_FALSE(IsSameNumber(CString(u"123"), CString(u"0000123"), false));  // short ones compare whole
  EXPECT_TRUE(IsSameNumber(CString(u"123"), CString(u"123"), false));
}
