/*
 * Converts contacts to and from vCard 2.1 text. MakeVCard writes the N line, one property for each
 * item whose type has a vCard name, and at most one ADR line built from the first street, city,
 * postal and state items. Values with non-ASCII characters or line breaks are written as UTF-8
 * quoted-printable. MakeContactFromVCard splits a card into logical lines, joins quoted-printable
 * soft breaks, and passes each line to CVObjectParser. The parser reads the property name, type
 * parameters, charset and encoding, and returns kind/value pairs that become names, the location
 * and items; in a mode other than 0 it instead reads length limits and yields empty values.
 * CCharset decodes and encodes bytes in a numbered code page.
 */
#include "device/data/vcard.h"

#include <array>
#include <cctype>
#include <cstring>

#include "device/codec/sms.h"
#include "device/data/contact.h"
#include "platform/textconv.h"

namespace {
// No phone keeps more than a handful of items per contact; a card with
// thousands of lines is garbage and must not cost quadratic time.
constexpr int kMaxItemsFromCard = 1000;

// Lowers bytes through unsigned char, because std::tolower is undefined for negative char values.
// Only ASCII letters are reliably changed.
std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs are removed. A string that is all blanks becomes empty.
std::string TrimSpaces(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Returns -1 for any character that is not a hex digit, which callers use to reject a bad escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The ISO-8859 tables, taken once from the platform's converters: byte b of
// page p is tables[p - 1][b]; bytes the standard leaves undefined read '?'.
using PageTable = std::array<char16_t, 256>;
const std::array<PageTable, 9>& IsoTables() {
  // Built once on the first call, by asking the converter about each single byte of each page.
  // That is 9 × 256 conversions.
  static const std::array<PageTable, 9> tables = [] {
    std::array<PageTable, 9> t{};
    for (int p = 1; p <= 9; ++p) {
      std::string name = "ISO-8859-" + std::to_string(p);
      for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b));
        auto wide = textconv::FromCharset(one, name.c_str());
        char16_t c = u'?';
        // A byte becomes '?' when the converter fails, gives more than one character, or gives
        // U+FFFD. It also becomes '?' when the converter gives 0x1A for any byte other than 0x1A
        // itself.
        if (wide && wide->size() == 1 && (*wide)[0] != 0xFFFD && ((*wide)[0] != 0x1A || b == 0x1A)) c = (*wide)[0];
        t[static_cast<std::size_t>(p - 1)][static_cast<std::size_t>(b)] = c;
      }
    }
    return t;
  }();
  return tables;
}

// Reads decimal digits starting at `at`. Growth stops once the value reaches 0x100000, so long
// digit runs cannot overflow. For example, "123abc" gives 123 with *any true, while "x" gives 0
// with *any false.
unsigned ParseUnsigned(const std::string& s, std::size_t at, bool* any) {
  unsigned long v = 0;
  bool digits = false;
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
    if (v < 0x100000) v = v * 10 + static_cast<unsigned long>(s[at] - '0');
    digits = true;
    ++at;
  }
  if (any) *any = digits;
  return static_cast<unsigned>(v);
}

// Keeps lengths within uint16_t, e.g. 70000 becomes 65535.
std::uint16_t ClampLength(unsigned v) { return v > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(v); }
}  // namespace

// ---------------------------------------------------------------------------
// CCharset

CCharset::CCharset(unsigned codePage) : codePage_(codePage) {
  // Code pages 28591 to 28599 use the prebuilt tables: 28595 uses tables[4], built from
  // "ISO-8859-5".
  if (codePage >= 28591 && codePage <= 28599) {
    table_ = IsoTables()[codePage - 28591].data();
  } else if (codePage != 65000 && codePage != 65001 && codePage != 0) {
    // For example, 1251 becomes "windows-1251" and 866 becomes "cp866". Code page 0 gets no name
    // and falls back to the ANSI conversion.
    icuName_ = (codePage == 874 || (codePage >= 1250 && codePage <= 1258)) ? "windows-" + std::to_string(codePage)
                                                                            : "cp" + std::to_string(codePage);
  }
}

CCharset::~CCharset() = default;

CString CCharset::MutliByteToWideChar(const std::string& bytes) const {
  if (table_) {
    std::u16string out;
    out.reserve(bytes.size());
    // Each byte maps to exactly one character, so the output length equals the input length.
    for (unsigned char b : bytes) out += table_[b];
    return CString(std::move(out));
  }
  if (codePage_ == 65001) return CString::FromUtf8(bytes);
  if (codePage_ == 65000) return CString(textconv::FromCharset(bytes, "UTF-7").value_or(std::u16string()));
  if (!icuName_.empty()) {
    // If the named conversion fails, the code falls through to the ANSI conversion below.
    if (auto wide = textconv::FromCharset(bytes, icuName_.c_str())) return CString(*wide);
  }
  return CString(textconv::FromAnsi(bytes));
}

std::string CCharset::WideCharToMultiByte(const CString& text) const {
  if (table_) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.GetLength()));
    for (char16_t c : text.str()) {
      char b = '?';
      // A reverse search takes the first byte that maps to the character. '?' matches only byte
      // '?', so undefined bytes that read '?' are never chosen. Characters the page lacks become
      // '?'. This costs up to 256 comparisons per character.
      for (int i = 0; i < 256; ++i)
        if (table_[i] == c && (c != u'?' || i == '?')) {
          b = static_cast<char>(i);
          break;
        }
      out += b;
    }
    return out;
  }
  if (codePage_ == 65001) return text.ToUtf8();
  // A failed UTF-7 conversion gives an empty string rather than falling back to ANSI.
  if (codePage_ == 65000) return textconv::ToCharset(text.str(), "UTF-7").value_or(std::string());
  if (!icuName_.empty()) {
    if (auto bytes = textconv::ToCharset(text.str(), icuName_.c_str())) return *bytes;
  }
  return textconv::ToAnsi(text.str());
}

// ---------------------------------------------------------------------------
// Quoted-printable and escapes

std::string QPEncode(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    // Control bytes other than CR and LF, '=', and bytes of 0x80 and above are escaped, e.g. 0xC3
    // becomes "=C3". CR and LF pass through here.
    if ((b < 0x20 && b != '\n' && b != '\r') || b == '=' || b >= 0x80) {
      out += '=';
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string QPDecode(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '=') {
      out += bytes[i];
      continue;
    }
    // An '=' with fewer than two characters after it drops the rest, e.g. "ab=4" decodes to "ab".
    if (bytes.size() - i < 3) break;  // a cut escape ends the value
    int hi = Hex(bytes[i + 1]), lo = Hex(bytes[i + 2]);
    // A malformed escape keeps its '='. The two characters after it are then read as ordinary
    // text.
    if (hi < 0 || lo < 0) {
      out += '=';
      continue;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string AddVCardCharacters(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    // Each ';' inside a component is escaped, so it is not taken as a separator between
    // components.
    if (c == ';') out += '\\';
    out += c;
  }
  return out;
}

int IsEncodeNeeded(const CString& text) {
  for (char16_t c : text.str())
    if (c > 0x7F) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Writer

namespace {
bool HasLineBreak(const CString& s) { return s.Find(u'\r') >= 0 || s.Find(u'\n') >= 0; }

// ":" and the value, or the UTF-8 quoted-printable form. A line break
// inside a value would end the property early, so such values are always
// encoded and their breaks escaped too.
std::string EncodeValue(const std::vector<CString>& parts) {
  bool encode = false;
  // One part that needs encoding makes every part encoded, because the CHARSET and ENCODING
  // parameters apply to the whole property.
  for (const auto& p : parts) encode = encode || IsEncodeNeeded(p) || HasLineBreak(p);
  std::string out = encode ? ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" : ":";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ';';
    if (!encode) {
      out += AddVCardCharacters(textconv::ToAnsi(parts[i].str()));
      continue;
    }
    std::string qp;
    for (char c : QPEncode(parts[i].ToUtf8())) {
      // CR and LF are escaped after QPEncode, so "a\r\nb" is written as "a=0D=0Ab" on one physical
      // line.
      if (c == '\r')
        qp += "=0D";
      else if (c == '\n')
        qp += "=0A";
      else
        qp += c;
    }
    out += AddVCardCharacters(qp);
  }
  return out;
}

// Returns null for types without a vCard property, including the address types, which MakeVCard
// gathers into ADR.
const char* PropertyOf(std::uint16_t type) {
  switch (type) {
    case PIT_JOBTITLE: return "TITLE";
    case PIT_ORG: return "ORG";
    case PIT_MOBILE: return "TEL;CELL";
    case PIT_HOME: return "TEL;HOME";
    case PIT_OFFICE: return "TEL;WORK";
    case PIT_FAX: return "TEL;FAX";
    case PIT_GENERAL: return "TEL";
    case PIT_EMAIL: return "EMAIL;INTERNET";
    case PIT_WEB: return "URL";
    case PIT_FAX2: return "TEL;FAX;HOME";
    case PIT_EMAIL2: return "EMAIL;HOME;INTERNET";
    case PIT_BDAY: return "BDAY";
    default: return nullptr;
  }
}
}  // namespace

std::string CContact::MakeVCard() const {
  std::string out = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  out += "N" + EncodeValue({m_strLastName, m_strFirstName}) + "\r\n";
  CString street, city, postal, state;
  bool address = false;
  for (int i = 0; i < GetItemsCount(); ++i) {
    const SContactItem& item = m_items[static_cast<std::size_t>(i)];
    switch (item.type) {
      case PIT_STREET:
      case PIT_CITY:
      case PIT_POSTAL:
      case PIT_STATE: {
        CString& slot = item.type == PIT_STREET ? street : item.type == PIT_CITY ? city
                                                         : item.type == PIT_POSTAL ? postal
                                                                                   : state;
        // Only the first item of each address type fills its slot. Later ones are dropped but
        // still cause the ADR line to be written.
        bool first = FindType(item.type) == i;
        if (first) slot = item.text;
        address = true;
        continue;
      }
      default: break;
    }
    const char* prop = PropertyOf(item.type);
    if (!prop) continue;
    out += prop;
    // The item chosen by IsDefault gets ";PREF", which the reader turns back into the preferred
    // flag for numbers.
    if (IsDefault(i)) out += ";PREF";
    CString value = item.text;
    // A stored birthday "19900307" is written as "1990-03-07". Values shorter than 8 characters go
    // out unchanged.
    if (item.type == PIT_BDAY && value.GetLength() >= 8)
      value = value.Left(4) + u'-' + value.Mid(4, 2) + u'-' + value.Mid(6, 2);
    out += EncodeValue({value}) + "\r\n";
  }
  // Components in order: two empty ones, street, city, an empty one, postal, and state seventh.
  // The reader takes index 6 back as PIT_STATE.
  if (address) out += "ADR" + EncodeValue({CString(), CString(), street, city, CString(), postal, state}) + "\r\n";
  out += "END:VCARD\r\n";
  return out;
}

// ---------------------------------------------------------------------------
// Reader

void MakeContactFromVCard(const std::string& vcard, CContact& contact) {
  // The contact is reset first, so only what the card supplies remains.
  contact.m_strFirstName.Empty();
  contact.m_strLastName.Empty();
  contact.SetCallerGroup(0xFFFF);
  contact.ClearItems();
  // Lines end with CRLF (a bare LF is taken too). A quoted-printable value
  // that ends in '=' continues on the next line; the soft break is only
  // removed inside such values, so a plain value ending in '=' stays whole.
  std::string line;
  std::size_t pos = 0;
  int items = 0;
  // Turns one logical line into contact data. Lines without a colon produce nothing.
  auto flush = [&](const std::string& l) {
    if (l.empty()) return;
    CVObjectParser parser(l, 0);
    for (int k = 0; k < parser.GetCount(); ++k) {
      std::uint16_t kind = parser.GetKind(k);
      CString value = parser.GetValue(k);
      if (kind == VK_FIRSTNAME) {
        contact.m_strFirstName = value;
      } else if (kind == VK_LASTNAME) {
        contact.m_strLastName = value;
      } else if (kind == VK_LUID) {
        contact.m_strLocation = GetStringFromMemory(1) + value;
      } else if (items < kMaxItemsFromCard) {
        // The low seven bits give the item type. VK_PREF is honoured only for types that
        // SPI_IsNumber accepts.
        std::uint16_t type = kind & 0x7F;
        contact.AddItem(type, value, SPI_IsNumber(type) && (kind & VK_PREF));
        ++items;
      }
    }
  };
  // The loop runs once more when the card ends with a newline, so a final empty line is flushed as
  // nothing. It leaves through the break once no newline remains.
  while (pos <= vcard.size()) {
    std::size_t nl = vcard.find('\n', pos);
    std::size_t end = nl == std::string::npos ? vcard.size() : nl;
    std::string phys = vcard.substr(pos, end - pos);
    if (!phys.empty() && phys.back() == '\r') phys.pop_back();
    line += phys;
    pos = end + 1;
    std::size_t colon = line.find(':');
    // Quoted-printable is detected from the property part of the line as joined so far.
    bool qp = colon != std::string::npos && Lower(line.substr(0, colon)).find("quoted-printable") != std::string::npos;
    // A soft break drops the '=' and joins the next physical line, e.g. "...:abc=" followed by
    // "def" gives "...:abcdef". The last physical line is never continued.
    if (qp && !line.empty() && line.back() == '=' && nl != std::string::npos) {
      line.pop_back();
      continue;
    }
    flush(line);
    line.clear();
    if (nl == std::string::npos) break;
  }
}

// Mode 0 parses a full property line with its value. Any other mode parses a length description
// and yields kinds with empty values.
CVObjectParser::CVObjectParser(const std::string& line, int mode) : m_nMode(mode) {
  if (mode != 0) {
    // In a mode other than 0, ":=" gives the default length, e.g. "TEL:=20" sets 20.
    std::size_t at = line.find(":=");
    if (at != std::string::npos) {
      bool any = false;
      unsigned v = ParseUnsigned(line, at + 2, &any);
      if (any) m_nMaxLength = ClampLength(v);
    }
  }
  std::size_t colon = line.find(':');
  // In mode 0, a line without a colon yields nothing.
  if (mode == 0 && colon == std::string::npos) return;
  std::string property = colon == std::string::npos ? line : line.substr(0, colon);
  std::string value = mode == 0 ? line.substr(colon + 1) : std::string();
  std::string lower = Lower(property);
  // Encoding and charset are read before the value is decoded, since Add decodes with them.
  GetCoding(lower);
  GetTypes(lower);

  // The property name ends at the first ';', ':' or '['.
  std::size_t nameEnd = FindOneOf(lower, ";:[", 0);
  std::string name = TrimSpaces(lower.substr(0, nameEnd == std::string::npos ? lower.size() : nameEnd));
  // Grouped properties ("item1.tel") are what some desktop programs send.
  std::size_t dot = name.rfind('.');
  // "item1.tel" becomes "tel".
  if (dot != std::string::npos) name = name.substr(dot + 1);

  auto whole = [&]() { return ConvertSpecialCharacters(value); };
  if (name == "x-irmc-luid") {
    if (mode == 0) Add(VK_LUID, m_nMaxLength, TrimSpaces(whole()));
  } else if (name == "email") {
    // An EMAIL line with the type home becomes PIT_EMAIL2. Any other EMAIL line becomes PIT_EMAIL.
    Add(HasType("home") ? PIT_EMAIL2 : PIT_EMAIL, m_nMaxLength, whole());
  } else if (name == "title") {
    Add(PIT_JOBTITLE, m_nMaxLength, whole());
  } else if (name == "url") {
    Add(PIT_WEB, m_nMaxLength, whole());
  } else if (name == "bday") {
    if (mode != 0) {
      Add(PIT_BDAY, m_nMaxLength, std::string());
      return;
    }
    // The birthday is quoted-printable decoded but not charset-converted, since only ASCII digits
    // and '-' are accepted.
    std::string v = m_bQuotedPrintable ? QPDecode(whole()) : whole();
    // Anything from "tz" on is dropped before the date is parsed.
    std::size_t tz = Lower(v).find("tz");
    if (tz != std::string::npos) v = v.substr(0, tz);
    v = TrimSpaces(v);
    auto digitsAt = [&](std::size_t at, std::size_t n, int& out) {
      out = 0;
      for (std::size_t i = at; i < at + n; ++i) {
        if (i >= v.size() || !std::isdigit(static_cast<unsigned char>(v[i]))) return false;
        out = out * 10 + (v[i] - '0');
      }
      return true;
    };
    int y = 0, m = 0, d = 0;
    bool ok = false;
    // Four forms are accepted: "1990-03-07", "90-03-07", "19900307" and "900307". The two-digit
    // forms add 1900 to the year.
    if (v.size() == 10 && v[4] == '-' && v[7] == '-')
      ok = digitsAt(0, 4, y) && digitsAt(5, 2, m) && digitsAt(8, 2, d);
    else if (v.size() == 8 && v[2] == '-' && v[5] == '-')
      ok = digitsAt(0, 2, y) && digitsAt(3, 2, m) && digitsAt(6, 2, d) && (y += 1900, true);
    else if (v.size() == 8)
      ok = digitsAt(0, 4, y) && digitsAt(4, 2, m) && digitsAt(6, 2, d);
    else if (v.size() == 6)
      ok = digitsAt(0, 2, y) && digitsAt(2, 2, m) && digitsAt(4, 2, d) && (y += 1900, true);
    // Only month 1-12 and day 1-31 are checked. An unparsable date adds no item.
    if (!ok || m < 1 || m > 12 || d < 1 || d > 31) return;
    // The result is pushed directly rather than through Add, so it is not decoded a second time.
    m_kinds.push_back(PIT_BDAY);
    m_maxLengths.push_back(m_nMaxLength);
    m_valuesOut.push_back(CString::Formatted("%04d%02d%02d", y, m, d));
  } else if (name == "org") {
    if (mode == 0) {
      // Only the first ORG component is kept. GetValues pads the list, so m_values[0] always
      // exists.
      GetValues(value, 1);
      Add(PIT_ORG, m_nMaxLength, m_values[0]);
    } else {
      GetFields(line);
      // With no field list, one ORG entry with the default length is added. Otherwise only
      // component 1 counts, e.g. "[1=30]" gives length 30.
      if (m_fields.empty()) Add(PIT_ORG, m_nMaxLength, std::string());
      for (auto& [comp, len] : m_fields)
        if (comp == 1) Add(PIT_ORG, len, std::string());
    }
  } else if (name == "adr") {
    if (mode == 0) {
      GetValues(value, 7);
      // Zero-based components 2, 3, 5 and 6 are street, city, postal and state, matching what
      // MakeVCard writes.
      Add(PIT_STREET, m_nMaxLength, m_values[2]);
      Add(PIT_CITY, m_nMaxLength, m_values[3]);
      Add(PIT_POSTAL, m_nMaxLength, m_values[5]);
      Add(PIT_STATE, m_nMaxLength, m_values[6]);
    } else {
      GetFields(line);
      if (m_fields.empty()) {
        for (std::uint16_t k : {PIT_STREET, PIT_CITY, PIT_POSTAL, PIT_STATE}) Add(k, m_nMaxLength, std::string());
      }
      for (auto& [comp, len] : m_fields) {
        // Field numbers are one-based, so 3, 4, 6 and 7 match indices 2, 3, 5 and 6 in mode 0.
        // Other numbers are ignored.
        std::uint16_t kind = comp == 3 ? PIT_STREET : comp == 4 ? PIT_CITY : comp == 6 ? PIT_POSTAL
                                                                 : comp == 7 ? PIT_STATE
                                                                             : 0;
        if (kind) Add(kind, len, std::string());
      }
    }
  } else if (name == "tel") {
    std::uint16_t kind = PIT_GENERAL;
    // Only the first type decides the kind. A fax line whose second type is home becomes PIT_FAX2.
    if (!m_types.empty()) {
      const std::string& t = m_types[0];
      if (t == "cell")
        kind = PIT_MOBILE;
      else if (t == "home")
        kind = PIT_HOME;
      else if (t == "work")
        kind = PIT_OFFICE;
      else if (t == "fax")
        kind = m_types.size() > 1 && m_types[1] == "home" ? PIT_FAX2 : PIT_FAX;
    }
    // The preferred flag is carried in the kind only when parsing values.
    if (mode == 0 && m_bPref) kind |= VK_PREF;
    Add(kind, m_nMaxLength, whole());
  } else if (name == "n") {
    if (mode == 0) {
      GetValues(value, 5);
      Add(VK_LASTNAME, m_nMaxLength, m_values[0]);
      Add(VK_FIRSTNAME, m_nMaxLength, m_values[1]);
    } else {
      Add(VK_LASTNAME, m_nMaxLength, std::string());
      Add(VK_FIRSTNAME, m_nMaxLength, std::string());
    }
  }
}

CVObjectParser::~CVObjectParser() = default;

std::uint16_t CVObjectParser::GetKind(int i) const {
  // Out-of-range indices give 0 rather than failing.
  return i >= 0 && i < GetCount() ? m_kinds[static_cast<std::size_t>(i)] : 0;
}

std::uint16_t CVObjectParser::GetMaxLength(int i) const {
  return i >= 0 && i < GetCount() ? m_maxLengths[static_cast<std::size_t>(i)] : 0;
}

CString CVObjectParser::GetValue(int i) const {
  return i >= 0 && i < GetCount() ? m_valuesOut[static_cast<std::size_t>(i)] : CString();
}

std::size_t CVObjectParser::FindOneOf(const std::string& text, const char* set, std::size_t start) {
  // A start at or past the end gives npos, so callers can pass end + 1 without a check.
  return start >= text.size() ? std::string::npos : text.find_first_of(set, start);
}

void CVObjectParser::GetCoding(const std::string& lower) {
  std::size_t at = lower.find("encoding=");
  // Only a value starting with "quoted-printable" after "encoding=" switches decoding on.
  if (at != std::string::npos && lower.compare(at + 9, 16, "quoted-printable") == 0) m_bQuotedPrintable = true;
  at = lower.find("charset=");
  if (at == std::string::npos) return;
  std::size_t end = FindOneOf(lower, ";:[", at + 8);
  // The charset runs up to the next ';', ':' or '['. For example, "charset=iso-8859-5;" sets
  // 28595. Unknown names leave the code page unchanged.
  std::string cs = TrimSpaces(lower.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
  if (cs == "utf-8")
    m_nCodePage = 65001;
  else if (cs == "utf-7")
    m_nCodePage = 65000;
  else if (cs.size() == 10 && cs.compare(0, 9, "iso-8859-") == 0 && cs[9] >= '1' && cs[9] <= '9')
    m_nCodePage = 28590 + static_cast<unsigned>(cs[9] - '0');
}

void CVObjectParser::GetTypes(const std::string& lower) {
  // Parameters start after the first ';'. The loop continues only while the next delimiter is
  // another ';'.
  std::size_t start = FindOneOf(lower, ";", 0);
  while (start != std::string::npos) {
    std::size_t end = FindOneOf(lower, ";:[", start + 1);
    std::string p = TrimSpaces(lower.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end != std::string::npos && lower[end] == ';' ? end : std::string::npos;
    std::vector<std::string> words;
    // "type=cell,pref" gives the type "cell" and sets the preferred flag.
    if (p.compare(0, 5, "type=") == 0) {
      std::string list = p.substr(5);
      std::size_t s = 0;
      while (s <= list.size()) {
        std::size_t c = list.find(',', s);
        words.push_back(TrimSpaces(list.substr(s, c == std::string::npos ? std::string::npos : c - s)));
        if (c == std::string::npos) break;
        s = c + 1;
      }
    } else if (m_nMode == 0 && p.find('=') == std::string::npos) {
      words.push_back(p);
    }
    for (auto& w : words) {
      // "voice" is skipped, so "TEL;VOICE;HOME" has the types [home] and becomes PIT_HOME.
      if (w.empty() || w == "voice") continue;
      if (w == "pref") {
        m_bPref = true;
        continue;
      }
      m_types.push_back(w);
    }
  }
}

// Only "\;" is unescaped. Other backslashes are kept as they are.
std::string CVObjectParser::ConvertSpecialCharacters(const std::string& component) {
  std::string out;
  out.reserve(component.size());
  for (std::size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '\\' && i + 1 < component.size() && component[i + 1] == ';') {
      out += ';';
      ++i;
    } else {
      out += component[i];
    }
  }
  return out;
}

void CVObjectParser::GetValues(const std::string& value, int count) {
  m_values.clear();
  std::string cur;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A ';' preceded by a backslash is not a separator, so "a\;b;c" gives "a;b" and "c".
    if (value[i] == ';' && !(i > 0 && value[i - 1] == '\\')) {
      m_values.push_back(ConvertSpecialCharacters(cur));
      cur.clear();
    } else {
      cur += value[i];
    }
  }
  m_values.push_back(ConvertSpecialCharacters(cur));
  // The list is padded to `count` entries, so callers may index up to count - 1 without checks.
  if (m_values.size() < static_cast<std::size_t>(count)) m_values.resize(static_cast<std::size_t>(count));
}

// "[1=30;2]" gives component 1 with length 30 and component 2 with the default length. Entries
// without leading digits are skipped.
void CVObjectParser::GetFields(const std::string& line) {
  m_fields.clear();
  std::size_t open = line.find('[');
  if (open == std::string::npos) return;
  std::size_t close = line.find(']', open);
  std::string list = line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  std::size_t s = 0;
  while (s <= list.size()) {
    std::size_t semi = list.find(';', s);
    std::string item = TrimSpaces(list.substr(s, semi == std::string::npos ? std::string::npos : semi - s));
    bool any = false;
    unsigned comp = ParseUnsigned(item, 0, &any);
    if (any) {
      std::uint16_t len = m_nMaxLength;
      std::size_t eq = item.find('=');
      if (eq != std::string::npos) {
        bool lenAny = false;
        unsigned v = ParseUnsigned(item, eq + 1, &lenAny);
        if (lenAny) len = ClampLength(v);
      }
      m_fields.push_back({static_cast<int>(comp), len});
    }
    if (semi == std::string::npos) break;
    s = semi + 1;
  }
}

bool CVObjectParser::HasType(const char* type) const {
  for (const auto& t : m_types)
    if (t == type) return true;
  return false;
}

CString CVObjectParser::Decode(const std::string& raw) const {
  // Quoted-printable is undone first, and only then are the bytes converted from the code page.
  std::string bytes = m_bQuotedPrintable ? QPDecode(raw) : raw;
  return CCharset(m_nCodePage).MutliByteToWideChar(bytes);
}

void CVObjectParser::Add(std::uint16_t kind, std::uint16_t maxLength, const std::string& raw) {
  CString value;
  if (m_nMode == 0) {
    // In mode 0, empty raw values and values that decode to empty add no entry. Other modes always
    // add one with an empty value.
    if (raw.empty()) return;
    value = Decode(raw);
    if (value.IsEmpty()) return;
  }
  m_kinds.push_back(kind);
  m_maxLengths.push_back(maxLength);
  m_valuesOut.push_back(value);
}
