#pragma once
// CString: the UTF-16 string every layer passes around. Indexes and lengths
// count UTF-16 code units, as phones and the file formats do.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/export.h"

class VELDRIN_API CString {
 public:
  CString() = default;
  CString(const char16_t* s) : s_(s ? s : u"") {}  // NOLINT
  CString(const char16_t* s, int n) : s_(s, n > 0 ? static_cast<std::size_t>(n) : 0) {}
  CString(std::u16string s) : s_(std::move(s)) {}  // NOLINT
  CString(std::u16string_view s) : s_(s) {}        // NOLINT
  CString(char16_t ch, int repeat = 1) : s_(repeat > 0 ? static_cast<std::size_t>(repeat) : 0, ch) {}
  // Narrow text is taken as UTF-8 (invalid sequences become U+FFFD).
  CString(const char* utf8);  // NOLINT
  static CString FromUtf8(std::string_view utf8);

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  // Out-of-range positions read as 0 and are ignored on write, so a bad
  // index never reaches outside the string.
  char16_t GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[static_cast<std::size_t>(i)] : u'\0'; }
  void SetAt(int i, char16_t ch) {
    if (i >= 0 && i < GetLength()) s_[static_cast<std::size_t>(i)] = ch;
  }
  char16_t operator[](int i) const { return GetAt(i); }

  CString Left(int n) const;
  CString Right(int n) const;
  CString Mid(int first) const;
  CString Mid(int first, int n) const;

  // -1 when not found.
  int Find(char16_t ch, int start = 0) const;
  int Find(const CString& sub, int start = 0) const;
  int ReverseFind(char16_t ch) const;
  int FindOneOf(const CString& set) const;

  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim() { return TrimRight().TrimLeft(); }
  CString& TrimLeft(char16_t ch);
  CString& TrimRight(char16_t ch);
  // ASCII and Latin letters; other scripts are left as they are.
  CString& MakeUpper();
  CString& MakeLower();
  int Replace(const CString& from, const CString& to);
  int Replace(char16_t from, char16_t to);
  int Remove(char16_t ch);
  int Insert(int index, const CString& s);
  int Delete(int index, int count = 1);

  int Compare(const CString& o) const { return s_.compare(o.s_); }
  int CompareNoCase(const CString& o) const;

  // printf-style with a narrow format; %s takes UTF-8 const char*.
  void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* fmt, va_list ap);
  static CString Formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

  std::string ToUtf8() const;
  const std::u16string& str() const { return s_; }
  std::u16string& str() { return s_; }
  const char16_t* c_str() const { return s_.c_str(); }
  operator const char16_t*() const { return s_.c_str(); }  // NOLINT

  CString& operator+=(const CString& o) {
    s_ += o.s_;
    return *this;
  }
  CString& operator+=(char16_t ch) {
    s_ += ch;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) { return a += b; }
  friend CString operator+(CString a, char16_t b) { return a += b; }
  friend CString operator+(const char16_t* a, const CString& b) { return CString(a) += b; }
  friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
  friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
  friend bool operator==(const CString& a, const char16_t* b) { return a.s_ == (b ? b : u""); }
  friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

 private:
  std::u16string s_;
};

// Conversions for printing and for files that are UTF-8 on Linux.
VELDRIN_API std::string ToUtf8(std::u16string_view s);
VELDRIN_API std::u16string FromUtf8(std::string_view s);
