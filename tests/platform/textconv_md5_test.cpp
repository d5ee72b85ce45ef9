/*
 * Checks conversions between UTF-16 and byte encodings, namely the Windows-1252 code page, a
 * charset chosen by name and canonical decomposition, and the MD5 digest against known values.
 */
#include <gtest/gtest.h>

#include "platform/md5.h"
#include "platform/textconv.h"

TEST(TextConv, AnsiCodePageIsWindows1252WithQuestionMarkDefault) {
  // The literal is split so that A is not swallowed into the preceding hex escape.
  EXPECT_EQ(textconv::ToAnsi(u"\u20AC\u00E9A"), std::string("\x80\xE9" "A"));
  EXPECT_EQ(textconv::ToAnsi(u"\u0416"), "?");  // Cyrillic Zhe is not in the code page
  EXPECT_EQ(textconv::FromAnsi("\x80\xE9"), std::u16string(u"\u20AC\u00E9"));
}

TEST(TextConv, DecomposeSplitsPrecomposedLetters) {
  EXPECT_EQ(textconv::Decompose(u"\u00C4"), std::u16string(u"A\u0308"));
  // Sharp s has no canonical decomposition and comes back unchanged.
  EXPECT_EQ(textconv::Decompose(u"\u00DF"), std::u16string(u"\u00DF"));
}

TEST(TextConv, NamedCharsets) {
  auto bytes = textconv::ToCharset(u"\u0416", "ISO-8859-5");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "\xB6");
  auto back = textconv::FromCharset("\xB6", "ISO-8859-5");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::u16string(u"\u0416"));
  EXPECT_FALSE(textconv::ToCharset(u"x", "no-such-charset"));
}

TEST(Md5, KnownDigestsAndRestartAfterFinal) {
  auto hex = [](const std::array<std::uint8_t, 16>& d) {
    static const char* k = "0123456789abcdef";
    std::string s;
    for (auto b : d) {
      s += k[b >> 4];
      s += k[b & 15];
    }
    return s;
  };
  EXPECT_EQ(hex(Md5::Of("", 0)), "d41d8cd98f00b204e9800998ecf8427e");
  Md5 m;
  m.Update("a", 1);
  m.Update("bc", 2);
  EXPECT_EQ(hex(m.Final()), "900150983cd24fb0d6963f7d28e17f72");
  // Final starts the digest afresh, so feeding abc again gives the same value.
  m.Update("abc", 3);
  EXPECT_EQ(hex(m.Final()), "900150983cd24fb0d6963f7d28e17f72");
}
