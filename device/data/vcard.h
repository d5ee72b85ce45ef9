#pragma once
// vCard 2.1 as phones speak it over OBEX/IrMC: the writer of CContact
// (CContact::MakeVCard), the line parser, quoted-printable and the code-page
// converter. vCard text is 8-bit; contacts are UTF-16.
//
// Everything here is a pure function of its input: no I/O, any thread. The
// parser reads only the bytes it is given, skips what it cannot use and
// never fails a whole card for one bad line.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

class CContact;

// Field kinds the parser reports besides item types.
inline constexpr std::uint16_t VK_FIRSTNAME = 1;
inline constexpr std::uint16_t VK_LASTNAME = 2;
inline constexpr std::uint16_t VK_LUID = 96;
inline constexpr std::uint16_t VK_PREF = 0x80;

// Code pages: 28591-28599 ISO-8859-1..9 (built-in tables), 65000 UTF-7,
// 65001 UTF-8; anything else (0 = the ANSI code page) goes through the
// platform's converters, falling back to the ANSI code page.
class VELDRIN_API CCharset {
 public:
  explicit CCharset(unsigned codePage);
  virtual ~CCharset();

  // (sic) the names callers know.
  CString MutliByteToWideChar(const std::string& bytes) const;
  std::string WideCharToMultiByte(const CString& text) const;

  unsigned GetCodePage() const { return codePage_; }

 private:
  unsigned codePage_;
  const char16_t* table_ = nullptr;  // 256 entries for the built-in pages
  std::string icuName_;              // other pages
};

VELDRIN_API std::string QPEncode(const std::string& bytes);
VELDRIN_API std::string QPDecode(const std::string& bytes);
// Puts a backslash before every ';'.
VELDRIN_API std::string AddVCardCharacters(const std::string& bytes);
// 1 when a UTF-16 unit is above 0x7F.
VELDRIN_API int IsEncodeNeeded(const CString& text);

// Fills `contact` from a vCard: names, caller group and items are cleared
// first; location identifiers set the location in memory 1.
VELDRIN_API void MakeContactFromVCard(const std::string& vcard, CContact& contact);

// One line: a vCard content line (mode 0) or an IrMC info.log capability
// line (any other mode). Produces one entry per contact field found.
class VELDRIN_API CVObjectParser {
 public:
  CVObjectParser(const std::string& line, int mode);
  virtual ~CVObjectParser();

  int GetCount() const { return static_cast<int>(m_kinds.size()); }
  std::uint16_t GetKind(int i) const;
  std::uint16_t GetMaxLength(int i) const;
  CString GetValue(int i) const;

 protected:
  // Quoted-printable flag and code page from the property's parameters.
  void GetCoding(const std::string& lowerProperty);
  // Type words of the property (after its name, or after "type=").
  void GetTypes(const std::string& lowerProperty);
  // The value split into `count` components at unescaped ';'.
  void GetValues(const std::string& value, int count);
  // Component numbers and lengths of "[3=40;4=30]" (info.log).
  void GetFields(const std::string& line);
  static std::string ConvertSpecialCharacters(const std::string& component);
  // First position of any of `set` at or after `start`, or npos.
  static std::size_t FindOneOf(const std::string& text, const char* set, std::size_t start);

 private:
  void Add(std::uint16_t kind, std::uint16_t maxLength, const std::string& raw);
  CString Decode(const std::string& raw) const;
  bool HasType(const char* type) const;

  int m_nMode;
  bool m_bQuotedPrintable = false;
  unsigned m_nCodePage = 0;  // 0: none given
  bool m_bPref = false;
  std::uint16_t m_nMaxLength = 0xFFFF;
  std::vector<std::string> m_types;
  std::vector<std::string> m_values;
  std::vector<std::pair<int, std::uint16_t>> m_fields;  // component, length

  std::vector<std::uint16_t> m_kinds;
  std::vector<std::uint16_t> m_maxLengths;
  std::vector<CString> m_valuesOut;
};
