#include "device/codec/gsm.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FindCharInGSM, Table) {
  struct Case {
    unsigned short ch;
    unsigned char code;
  } cases[] = {
      {u' ', 0x20},       {u'_', 0x20},      {0x20AC, 0x20},  // euro: no extension table
      {u'@', 0x00},       {u'\n', 0x0A},     {u'\r', 0x0D},   {u'A', 0x41},
      {0x00E7, 0x09},     {0x00C7, 0x20},    // small c cedilla only
      {0x0394, 0x10},     {0x00E0, 0x7F},    {u'{', 0x20},    {0x00A7, 0x5F},
  };
  for (const auto& c : cases) EXPECT_EQ(FindCharInGSM(c.ch), c.code) << "U+" << std::hex << c.ch;
}

TEST(EightToSeven, PlainPackingMatchesTheStandardExample) {
  // "hellohello" is the classic GSM 03.38 example: E8 32 9B FD 46 97 D9 EC 37.
  const char16_t* text = u"hellohello";
  unsigned char out[16] = {};
  EXPECT_EQ(EightToSeven(text, out, 10, 0, true), 9u);
  const unsigned char expected[] = {0xE8, 0x32, 0x9B, 0xFD, 0x46, 0x97, 0xD9, 0xEC, 0x37};
  EXPECT_EQ(0, memcmp(out, expected, sizeof expected));
}

TEST(EightToSeven, OctetCounts) {
  unsigned char out[16] = {};
  EXPECT_EQ(EightToSeven(u"ABCDEFGH", out, 8, 0, true), 7u);
  EXPECT_EQ(EightToSeven(u"A", out, 1, 0, true), 1u);
  EXPECT_EQ(EightToSeven(u"ABCDEFG", out, 7, 0, true), 7u);
  EXPECT_EQ(EightToSeven(u"ABCDEFGHI", out, 9, 0, true), 8u);
}

TEST(EightToSeven, OffsetSevenFollowsAConcatenationHeader) {
  unsigned char out[4] = {0, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(EightToSeven(u"A", out, 1, 7, true), 1u);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 0xEE);  // untouched: the septet fitted into the fill octet
  unsigned char two[4] = {};
  EXPECT_EQ(EightToSeven(u"AB", two, 2, 7, true), 2u);
  EXPECT_EQ(two[0], 0x82);
  EXPECT_EQ(two[1], 0x42);  // the second character stands whole
}

TEST(EightToSeven, SizingPassWritesNothing) {
  const char16_t* text = u"The quick brown fox jumps over the lazy dog";
  for (std::uint32_t offset : {0u, 7u}) {
    std::vector<unsigned char> a(64, 0x5A), b(64, 0);
    std::uint32_t sized = EightToSeven(text, a.data(), 43, offset, false);
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](unsigned char c) { return c == 0x5A; }));
    EXPECT_EQ(sized, EightToSeven(text, b.data(), 43, offset, true));
  }
}

TEST(SevenToEight, RoundTripsEveryTableCharacterWithAndWithoutHeader) {
  std::u16string all;
  for (int c = 0; c < 128; ++c) all += kGsmAlphabet[c];
  CString text(all);
  // Header of 6 octets (the concatenation header): text at septet 7.
  for (std::uint32_t header : {0u, 6u}) {
    std::vector<unsigned char> ud(header + 200, 0);
    if (header) ud[0] = 5;
    std::uint32_t headerSeptets = header ? 7 : 0;
    EightToSeven(text.c_str(), ud.data() + header, 128, headerSeptets, true);
    CString back = SevenToEight(ud.data(), 128 + headerSeptets, header);
    EXPECT_EQ(back, text) << "header " << header;
  }
  // The two codes that read as a space come back as spaces.
  EXPECT_EQ(text.GetAt(0x11), u' ');
  EXPECT_EQ(text.GetAt(0x1B), u' ');
}

TEST(SevenToEight, HeaderSeptetArithmetic) {
  // 6 header octets occupy 7 septets: 10 septets leave 3 characters from bit 49.
  unsigned char ud[9] = {0x05, 0x00, 0x03, 0x01, 0x02, 0x01, 0, 0, 0};
  EightToSeven(u"abc", ud + 6, 3, 7, true);
  EXPECT_EQ(SevenToEight(ud, 10, 6), CString(u"abc"));
  // 7 header octets are exactly 8 septets: no fill bits, text starts at octet 7.
  unsigned char ud7[10] = {0x06, 0x08, 0x04, 0x12, 0x34, 0x02, 0x01, 0, 0, 0};
  EightToSeven(u"xy", ud7 + 7, 2, 0, true);
  EXPECT_EQ(SevenToEight(ud7, 10, 7), CString(u"xy"));
}

TEST(SevenToEight, NeverReadsBeyondTheGivenSeptets) {
  // Exactly the octets 3 septets occupy (3 octets), on the heap so ASan sees
  // any read past them.
  std::vector<unsigned char> ud(3);
  EightToSeven(u"abc", ud.data(), 3, 0, true);
  EXPECT_EQ(SevenToEight(ud.data(), 3, 0), CString(u"abc"));
  // A header as long as or longer than the septets gives an empty text.
  EXPECT_TRUE(SevenToEight(ud.data(), 3, 6).IsEmpty());
  EXPECT_TRUE(SevenToEight(ud.data(), 3, 200).IsEmpty());
  EXPECT_TRUE(SevenToEight(ud.data(), 0, 0).IsEmpty());
}

TEST(TextFilters, UnicodeToSMS) {
  CString cyr(u"\u0416"), delta(u"\u0394"), ascii(u"Hello, world!"), mixed(u"\u00FA\u0394\u0416\u20AC");
  EXPECT_EQ(UnicodeToSMS(cyr), CString(u"?"));
  EXPECT_EQ(UnicodeToSMS(delta), CString(u"\u0394"));
  EXPECT_EQ(UnicodeToSMS(ascii), ascii);
  // u-acute is in the code page (passes), delta in the GSM table (restored),
  // Zhe in neither (?), the euro sign in the code page (passes).
  EXPECT_EQ(UnicodeToSMS(mixed), CString(u"\u00FA\u0394?\u20AC"));
}

TEST(TextFilters, UnicodeToAnsiHasNoRepairStep) {
  CString delta(u"\u0394x");
  EXPECT_EQ(UnicodeToAnsi(delta), CString(u"?x"));
}

TEST(TextFilters, RemoveAccentedCharacters) {
  CString arger(u"\u00C4rger\r\n"), sharp(u"\u00DF"), mixed(u"Jos\u00E9 \u00D8ster\tX\u00E7");
  EXPECT_EQ(RemoveAccentedCharacters(arger), CString(u"Arger\r\n"));
  EXPECT_TRUE(RemoveAccentedCharacters(sharp).IsEmpty());
  // o with stroke has no decomposition and vanishes; the tab is dropped.
  EXPECT_EQ(RemoveAccentedCharacters(mixed), CString(u"Jose sterXc"));
}
