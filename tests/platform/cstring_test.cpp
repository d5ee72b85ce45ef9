/*
 * Exercises the UTF-16 string class: UTF-8 conversion in both directions with U+FFFD for malformed
 * input, substring and element access that clamp out-of-range indices, search, trimming, removal,
 * replacement, case mapping and printf-style formatting. Each test builds its own strings, so
 * nothing is shared between them.
 */
#include "platform/cstring.h"

#include <gtest/gtest.h>

TEST(CString, Utf8RoundTripIncludingSurrogatePairs) {
  const char* text = "Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x93\xB1";  // Zoë € 📱
  CString s(text);
  // Z, o, ë, space, €, space and the two surrogate halves of the emoji make eight units.
  EXPECT_EQ(s.GetLength(), 8);  // the emoji is two UTF-16 units
  EXPECT_EQ(s.GetAt(2), u'\u00EB');
  EXPECT_EQ(s.GetAt(4), u'\u20AC');
  EXPECT_EQ(s.ToUtf8(), text);
}

TEST(CString, InvalidUtf8BecomesReplacementCharacter) {
  // A lone continuation byte and a truncated three-byte sequence at the end.
  CString s = CString::FromUtf8(std::string("a\x80" "b\xE2\x82", 5));
  EXPECT_EQ(s.str(), std::u16string(u"a\uFFFDb\uFFFD"));
  // Overlong encodings are refused rather than decoded.
  EXPECT_EQ(CString::FromUtf8("\xC0\xAF").str(), std::u16string(u"\uFFFD"));
}

TEST(CString, SubstringsClampInsteadOfOverrunning) {
  CString s(u"Hello");
  EXPECT_EQ(s.Left(2), CString(u"He"));
  EXPECT_EQ(s.Left(99), CString(u"Hello"));
  EXPECT_EQ(s.Right(3), CString(u"llo"));
  EXPECT_EQ(s.Mid(1, 3), CString(u"ell"));
  EXPECT_EQ(s.Mid(4, 10), CString(u"o"));
  EXPECT_TRUE(s.Mid(5).IsEmpty());
  // The negative start is clamped to 0, so two units counted from there are the first two letters.
  EXPECT_TRUE(s.Mid(-3, 2) == CString(u"He"));
  EXPECT_EQ(s.GetAt(5), u'\0');
  EXPECT_EQ(s.GetAt(-1), u'\0');
  s.SetAt(9, u'x');  // ignored
  EXPECT_EQ(s, CString(u"Hello"));
}

TEST(CString, FindTrimCaseReplace) {
  CString s(u"  +44 (0) 20-7946 0018 \r\n");
  s.Trim();
  EXPECT_EQ(s, CString(u"+44 (0) 20-7946 0018"));
  EXPECT_EQ(s.Find(u'('), 4);
  EXPECT_EQ(s.Find(CString(u"20"), 0), 8);
  EXPECT_EQ(s.Find(u'x'), -1);
  EXPECT_EQ(s.ReverseFind(u' '), 15);
  // The trimmed text has spaces at indices 3, 7 and 15, so three are removed; dropping the
  // three-unit group then leaves 14 units.
  EXPECT_EQ(s.Remove(u' '), 3);
  EXPECT_EQ(s.Replace(CString(u"(0)"), CString()), 1);
  EXPECT_EQ(s, CString(u"+4420-79460018"));

  CString t(u"Stra\u00DFe \u00C4rger");
  t.MakeUpper();
  EXPECT_EQ(t, CString(u"STRA\u00DFE \u00C4RGER"));  // sharp s has no single upper form
  EXPECT_EQ(CString(u"abc").CompareNoCase(CString(u"ABC")), 0);
  EXPECT_LT(CString(u"abc").CompareNoCase(CString(u"ABD")), 0);
}

TEST(CString, FormatGrowsBeyondSmallBuffer) {
  CString s;
  std::string big(1000, 'x');
  s.Format("%s-%d", big.c_str(), 42);
  EXPECT_EQ(s.GetLength(), 1003);
  EXPECT_EQ(s.Right(3), CString(u"-42"));
  EXPECT_EQ(CString::Formatted("B%d", 12), CString(u"B12"));
}
