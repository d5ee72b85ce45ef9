#include "device/codec/gsm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
// 7-bit user data from GSM codes, packed as the standard lays it out, with
// `fill` zero bits first (after a header).
std::vector<unsigned char> Pack(const std::vector<unsigned>& codes, unsigned fill = 0) {
  std::vector<unsigned char> out;
  std::uint32_t acc = 0;
  unsigned bits = fill;
  for (unsigned c : codes) {
    acc |= c << bits;
    bits += 7;
    while (bits >= 8) {
      out.push_back(static_cast<unsigned char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) out.push_back(static_cast<unsigned char>(acc & 0xFF));
  return out;
}
}  // namespace

TEST(FindCharInGSM, Table) {
  struct Case {
    unsigned short ch;
    unsigned char code;
  } cases[] = {
      {u' ', 0x20},       {u'_', 0x20},      {0x20AC, 0x20},  // euro: extension table only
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

TEST(GsmExtension, TableBothWays) {
  struct Case {
    char16_t ch;
    unsigned char code;
  } cases[] = {
      {u'\f', 0x0A}, {u'^', 0x14}, {u'{', 0x28}, {u'}', 0x29}, {u'\\', 0x2F},
      {u'[', 0x3C},  {u'~', 0x3D}, {u']', 0x3E}, {u'|', 0x40}, {u'\u20AC', 0x65},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindCharInGSMExtension(c.ch), c.code) << "U+" << std::hex << int(c.ch);
    EXPECT_EQ(GsmExtensionChar(c.code), c.ch);
    EXPECT_EQ(FindCharInGSM(c.ch), 0x20);  // no single code for it
  }
  EXPECT_EQ(FindCharInGSMExtension(u'a'), 0);
  EXPECT_EQ(FindCharInGSMExtension(u'e'), 0);
  EXPECT_EQ(FindCharInGSMExtension(0x0416), 0);
  EXPECT_EQ(GsmExtensionChar(0x41), 0);
  EXPECT_EQ(GsmExtensionChar(0x1B), 0);
  EXPECT_EQ(GsmExtensionChar(200), 0);
}

TEST(GsmExtension, ExtensionCharactersPackAsEscapePairs) {
  // "12,50 €" is 6 + 2 septets; the octets are those python-gammu encodes.
  const char16_t* euro = u"12,50 \u20AC";
  EXPECT_EQ(GsmSeptetCount(euro, 7), 8u);
  unsigned char out[16] = {};
  ASSERT_EQ(EightToSeven(euro, out, 7, 0, true), 7u);
  const unsigned char expected[] = {0x31, 0x19, 0xAB, 0x06, 0x03, 0x6D, 0xCA};
  EXPECT_EQ(0, memcmp(out, expected, sizeof expected));
  EXPECT_EQ(SevenToEight(out, 8, 0), CString(euro));
  // The sizing pass counts the same octets.
  EXPECT_EQ(EightToSeven(euro, nullptr, 7, 0, false), 7u);
  // A pair straddling the octet where the fill bits end.
  unsigned char two[4] = {};
  EXPECT_EQ(EightToSeven(u"{", two, 1, 7, true), 2u);
  EXPECT_EQ(two[0], 0x1B << 1);
  EXPECT_EQ(two[1], 0x28);
}

TEST(GsmExtension, EveryCharacterRoundTripsWithAndWithoutHeader) {
  std::u16string all;
  for (int c = 0; c < 128; ++c)
    if (c != 0x11 && c != 0x1B) all += kGsmAlphabet[c];  // those two read back as spaces
  all += u"\f^{}\\[~]|\u20AC";
  CString text(all);
  const std::uint32_t septets = GsmSeptetCount(text.c_str(), static_cast<std::uint32_t>(all.size()));
  EXPECT_EQ(septets, all.size() + 10);
  for (std::uint32_t header : {0u, 6u}) {
    std::vector<unsigned char> ud(header + 300, 0);
    if (header) ud[0] = 5;
    const std::uint32_t headerSeptets = header ? 7 : 0;
    EightToSeven(text.c_str(), ud.data() + header, static_cast<std::uint32_t>(all.size()), headerSeptets, true);
    // Exactly the octets the septets occupy, so that ASan sees a read past them.
    ud.resize((std::size_t(septets + headerSeptets) * 7 + 7) / 8);
    EXPECT_EQ(SevenToEight(ud.data(), septets + headerSeptets, header), text) << "header " << header;
  }
}

TEST(GsmExtension, EscapesTheTableDoesNotKnow) {
  struct Case {
    const char* name;
    std::vector<unsigned> codes;
    const char16_t* text;
  } cases[] = {
      {"known", {0x1B, 0x65, 0x31}, u"\u20AC1"},
      {"unknown code shows the main-table character", {0x41, 0x1B, 0x41, 0x42}, u"AAB"},
      {"second escape reads as a space", {0x41, 0x1B, 0x1B, 0x42}, u"A B"},
      {"escape as the last septet reads as a space", {0x41, 0x1B}, u"A "},
      {"escape then line feed is a form feed", {0x1B, 0x0A, 0x0A}, u"\f\n"},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> ud = Pack(c.codes);
    EXPECT_EQ(SevenToEight(ud.data(), static_cast<std::uint32_t>(c.codes.size()), 0), CString(c.text)) << c.name;
  }
  // Behind a 6-octet header the text starts after one fill bit.
  std::vector<unsigned char> ud = {0x05, 0x00, 0x03, 0x01, 0x02, 0x01};
  const std::vector<unsigned char> text = Pack({0x1B, 0x28, 0x6F, 0x6B, 0x1B, 0x29}, 1);
  ud.insert(ud.end(), text.begin(), text.end());
  EXPECT_EQ(SevenToEight(ud.data(), 13, 6), CString(u"{ok}"));
}

TEST(GsmCoding, WhatSevenBitsCanCarry) {
  struct Case {
    const char16_t* text;
    bool fits;
    const char16_t* reduced;
  } cases[] = {
      {u"Hello, world!", true, u"Hello, world!"},
      {u"12,50 \u20AC {ok} [a|b] ~^\\", true, u"12,50 \u20AC {ok} [a|b] ~^\\"},
      {u"\u0394\u00C5\u00E9\r\n@", true, u"\u0394\u00C5\u00E9\r\n@"},
      {u"", true, u""},
      {u"\u041F\u0440\u0438\u0432\u0435\u0442", false, u"??????"},  // Cyrillic
      {u"\u00FA\u00C7\u0144", false, u"uCn"},                 // accented letters lose the accent
      {u"a\tb\u00A0c", false, u"a b c"},                          // white space
      {u"It\u2019s \u201Cok\u201D \u2013 \u2026", false, u"It's \"ok\" - ?"},
      {u"x\U0001F600y", false, u"x?y"},                          // one '?' for a surrogate pair
      {u"\u0142\u00E6", false, u"?\u00E6"},                        // l with stroke has no base letter
  };
  for (const auto& c : cases) {
    const CString text(c.text);
    EXPECT_EQ(FitsGsmAlphabet(text), c.fits) << text.ToUtf8();
    const GsmText r = ReduceToGsmAlphabet(text);
    EXPECT_EQ(r.text, CString(c.reduced)) << text.ToUtf8();
    EXPECT_EQ(r.replaced.empty(), c.fits) << text.ToUtf8();
    EXPECT_TRUE(FitsGsmAlphabet(r.text)) << text.ToUtf8();
  }
  // Each replacement names the character, where it stood and what went instead.
  const GsmText r = ReduceToGsmAlphabet(CString(u"a\u0416b\U0001F600\u00FA"));
  ASSERT_EQ(r.replaced.size(), 3u);
  EXPECT_EQ(r.replaced[0].position, 1);
  EXPECT_EQ(r.replaced[0].original, U'\u0416');
  EXPECT_EQ(r.replaced[0].replacement, u'?');
  EXPECT_EQ(r.replaced[1].position, 3);
  EXPECT_EQ(r.replaced[1].original, U'\U0001F600');
  EXPECT_EQ(r.replaced[2].position, 5);
  EXPECT_EQ(r.replaced[2].original, U'\u00FA');
  EXPECT_EQ(r.replaced[2].replacement, u'u');
}
