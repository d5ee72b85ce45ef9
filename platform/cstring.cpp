/*
 * Converts between UTF-16 and UTF-8 and implements CString, a UTF-16 string held in a
 * std::u16string. Positions and counts are int code units; out-of-range indexes are clamped or
 * give an empty result or -1. Text coming in from char strings or formatting is decoded as UTF-8,
 * and text going out is encoded back, with U+FFFD in place of anything that cannot be converted.
 * Case mapping and case-insensitive comparison cover ASCII and part of Latin-1.
 */
#include "platform/cstring.h"

#include <algorithm>
#include <cstdio>
#include <vector>


std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // A high surrogate followed by a low one forms one code point. For example, D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is written below as four bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate cannot be written as UTF-8
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    std::uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // A lead byte whose continuation bytes run past the end yields one U+FFFD and ends decoding,
    // e.g. a lone E2 as the last byte.
    if (i + static_cast<std::size_t>(extra) >= s.size() && extra > 0) {
      out += u'\uFFFD';
      break;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((t & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = c << 6 | (t & 0x3F);
    }
    if (!ok) {
      out += u'\uFFFD';
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded again as a
      // lead byte of its own.
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Overlong forms are rejected by the smallest value each length may carry. For example, C0 80
    // decodes to 0, which is below 0x80 for two bytes, so it becomes U+FFFD. Surrogate values and
    // values above 0x10FFFF are rejected too.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
    } else if (c >= 0x10000) {
      c -= 0x10000;
      // Values above 0xFFFF are split into a surrogate pair, the reverse of the join in ToUtf8.
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

CString::CString(const char* utf8) : s_(utf8 ? ::FromUtf8(utf8) : std::u16string()) {}

CString CString::FromUtf8(std::string_view utf8) { return CString(::FromUtf8(utf8)); }

std::string CString::ToUtf8() const { return ::ToUtf8(s_); }

CString CString::Left(int n) const {
  if (n <= 0) return CString();
  return CString(s_.substr(0, static_cast<std::size_t>(std::min(n, GetLength()))));
}

CString CString::Right(int n) const {
  if (n <= 0) return CString();
  n = std::min(n, GetLength());
  return CString(s_.substr(s_.size() - static_cast<std::size_t>(n)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int n) const {
  if (first < 0) first = 0;
  if (first >= GetLength() || n <= 0) return CString();
  // substr stops at the end of the string, so Mid(2, 100) on a 5-unit string returns the last 3
  // units.
  return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
}

int CString::Find(char16_t ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  auto p = s_.find(ch, static_cast<std::size_t>(start));
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const CString& sub, int start) const {
  if (start < 0) start = 0;
  // Unlike Find(char16_t), start may equal the length here, so an empty sub is found at the end.
  if (start > GetLength()) return -1;
  auto p = s_.find(sub.s_, static_cast<std::size_t>(start));
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char16_t ch) const {
  auto p = s_.rfind(ch);
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const CString& set) const {
  auto p = s_.find_first_of(set.s_);
  return p == std::u16string::npos ? -1 : static_cast<int>(p);
}

namespace {
bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f'; }

char16_t Upper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // Besides ASCII, Latin-1 lower-case letters 0xE0 to 0xFE map to upper case by subtracting 32,
  // skipping 0xF7; Lower does the reverse and skips 0xD7.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<char16_t>(c - 32);
  return c;
}
char16_t Lower(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<char16_t>(c + 32);
  return c;
}
}  // namespace

CString& CString::TrimLeft() {
  std::size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  while (!s_.empty() && IsSpace(s_.back())) s_.pop_back();
  return *this;
}

CString& CString::TrimLeft(char16_t ch) {
  std::size_t i = 0;
  while (i < s_.size() && s_[i] == ch) ++i;
  s_.erase(0, i);
  return *this;
}

CString& CString::TrimRight(char16_t ch) {
  while (!s_.empty() && s_.back() == ch) s_.pop_back();
  return *this;
}

CString& CString::MakeUpper() {
  for (auto& c : s_) c = Upper(c);
  return *this;
}

CString& CString::MakeLower() {
  for (auto& c : s_) c = Lower(c);
  return *this;
}

int CString::Replace(const CString& from, const CString& to) {
  if (from.IsEmpty()) return 0;
  int n = 0;
  std::size_t pos = 0;
  while ((pos = s_.find(from.s_, pos)) != std::u16string::npos) {
    s_.replace(pos, from.s_.size(), to.s_);
    // Searching resumes after the inserted text, so a replacement that contains from is not
    // matched again. Replacing a with aa in aa gives aaaa and returns 2.
    pos += to.s_.size();
    ++n;
  }
  return n;
}

int CString::Replace(char16_t from, char16_t to) {
  int n = 0;
  for (auto& c : s_)
    if (c == from) {
      c = to;
      ++n;
    }
  return n;
}

int CString::Remove(char16_t ch) {
  auto old = s_.size();
  s_.erase(std::remove(s_.begin(), s_.end(), ch), s_.end());
  return static_cast<int>(old - s_.size());
}

int CString::Insert(int index, const CString& s) {
  index = std::clamp(index, 0, GetLength());
  s_.insert(static_cast<std::size_t>(index), s.s_);
  return GetLength();
}

int CString::Delete(int index, int count) {
  // An index outside the string changes nothing; erase trims count to what is left.
  if (index >= 0 && index < GetLength() && count > 0) s_.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(count));
  return GetLength();
}

int CString::CompareNoCase(const CString& o) const {
  std::size_t n = std::min(s_.size(), o.s_.size());
  for (std::size_t i = 0; i < n; ++i) {
    char16_t a = Lower(s_[i]), b = Lower(o.s_[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (s_.size() == o.s_.size()) return 0;
  // When one string is a prefix of the other, the shorter one sorts first.
  return s_.size() < o.s_.size() ? -1 : 1;
}

void CString::FormatV(const char* fmt, va_list ap) {
  va_list copy;
  // vsnprintf consumes the list it is given, so the first try uses a copy and ap stays usable for
  // the second call.
  va_copy(copy, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // n is the full length without the terminator, so results up to 255 bytes fit the stack buffer.
  // Longer ones are formatted again into a buffer of n + 1 bytes.
  if (static_cast<std::size_t>(n) < sizeof small) {
    s_ = ::FromUtf8(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  s_ = ::FromUtf8(std::string_view(big.data(), static_cast<std::size_t>(n)));
}

void CString::Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  FormatV(fmt, ap);
  va_end(ap);
}

CString CString::Formatted(const char* fmt, ...) {
  CString s;
  va_list ap;
  va_start(ap, fmt);
  s.FormatV(fmt, ap);
  va_end(ap);
  return s;
}
