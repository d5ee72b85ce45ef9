/*
 * Parses and builds the IrMC phonebook's text and byte forms. These are object names,
 * tag-length-value application parameters, change counters, change and info logs, and a growing
 * buffer of vCard text. The anonymous-namespace helpers do ASCII case folding, blank trimming and
 * case-insensitive search, which the log and vCard parsers share. Entry locations are the
 * phone-memory string followed by a LUID, and LuidFromLocation splits such a location back into
 * its LUID.
 */
#include "device/obex/irmc.h"

#include <algorithm>

#include "device/codec/sms.h"
#include "device/data/contact.h"
#include "device/data/vcard.h"

namespace irmc {
namespace {

// Every IrMC entry sits in the phone memory; locations are built from this value and checked
// against it.
constexpr std::int16_t kIrmcMemory = kMemoryPhone;

// ASCII only: bytes of multi-byte UTF-8 characters pass through unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Case-insensitive search for a lower-case needle.
std::size_t FindNoCase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  // The haystack is folded character by character, so "<BEGIN>\r\n" in the text matches the needle
  // "<begin>\r\n".
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && Lower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// The leading decimal digits of `s` (blanks skipped), saturating; 0 when
// there are none. Record counts are informative only, so a phone's odd
// value never fails the log.
std::int32_t LeadingNumber(std::string_view s) {
  s = Trim(s);
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    // Clamped at each step so that v * 10 stays far from int64 overflow: "99999999999" gives
    // INT32_MAX.
    v = std::min<std::int64_t>(v * 10 + (c - '0'), INT32_MAX);
  }
  return static_cast<std::int32_t>(v);
}

std::u16string Ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

std::u16string ChangeLogObject(std::int32_t number) {
  // Example: 42 gives u"telecom/pb/luid/42.log".
  return u"telecom/pb/luid/" + Ascii16(std::to_string(number)) + u".log";
}

std::u16string EntryObject(const CString& luid) { return u"telecom/pb/luid/" + luid.str() + u".vcf"; }

std::optional<std::vector<AppParameter>> ParseAppParameters(obex::ByteSpan data) {
  std::vector<AppParameter> out;
  std::size_t i = 0;
  while (i < data.size()) {
    // Each value needs a tag byte and a length byte; a lone trailing byte fails the whole parse
    // rather than being dropped.
    if (data.size() - i < 2) return std::nullopt;
    std::size_t len = data[i + 1];
    // The check is written as a subtraction so it cannot overflow. With tag 01 and length 05 but
    // only 3 bytes left, the result is nullopt.
    if (data.size() - i - 2 < len) return std::nullopt;
    AppParameter p;
    p.tag = data[i];
    p.value.assign(reinterpret_cast<const char*>(data.data() + i + 2), len);
    out.push_back(std::move(p));
    i += 2 + len;
  }
  return out;
}

void AppendAppParameter(obex::Bytes& out, std::uint8_t tag, std::string_view value) {
  // The length field is one byte, so a longer value is cut at 255 bytes instead of its length
  // wrapping.
  if (value.size() > 255) value = value.substr(0, 255);
  out.push_back(tag);
  out.push_back(static_cast<std::uint8_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

std::optional<std::string> FindAppParameter(const std::vector<AppParameter>& params, std::uint8_t tag) {
  for (const AppParameter& p : params)
    if (p.tag == tag) return p.value;
  return std::nullopt;
}

std::optional<std::uint32_t> ParseCounter(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v never nears uint64 overflow: "4294967296" gives nullopt.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

CString LocationFromLuid(const CString& luid) { return GetStringFromMemory(kIrmcMemory) + luid; }

HRESULT LuidFromLocation(const CString& location, CString* luid) {
  if (location.GetLength() < 2 || GetMemoryFromString(location) != kIrmcMemory) return E_INVALIDARG;
  // Drops the single leading memory character; the length of at least 2 guarantees a non-empty
  // LUID.
  if (luid) *luid = location.Mid(1);
  return S_OK;
}

HRESULT ParseChangeLog(std::string_view text, SChangedLog& log) {
  log.changes.clear();
  log.allChanged = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) break;  // an unfinished last line is not read
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 2;
    // The name ends at the first ';' or ':', so a line such as "M;x:..." still matches "m". The
    // value starts after the first ':'.
    std::size_t nameEnd = line.find_first_of(";:");
    std::string name = LowerAscii(Trim(line.substr(0, nameEnd)));
    std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (name == "sn") {
      log.serialNumber = CString::FromUtf8(Trim(value));
    } else if (name == "did") {
      log.databaseId = CString::FromUtf8(Trim(value));
    } else if (name == "total-records") {
      log.totalRecords = LeadingNumber(value);
    } else if (name == "maximum-records") {
      log.maximumRecords = LeadingNumber(value);
    } else if (name == "*") {
      // Lines with names not listed here are skipped.
      log.allChanged = 1;
    } else if (name == "m" || name == "h" || name == "d") {
      // <counter>:<optional field>:<LUID>
      std::size_t first = value.find(':');
      if (first == std::string_view::npos) return E_FAIL;
      std::size_t second = value.find(':', first + 1);
      if (second == std::string_view::npos) return E_FAIL;
      std::optional<std::uint32_t> counter = ParseCounter(value.substr(0, first));
      // Everything after the second ':' is the LUID, so a LUID containing ':' stays whole:
      // "M:5::a:b" gives counter 5 and LUID "a:b".
      std::string_view luid = Trim(value.substr(second + 1));
      if (!counter || luid.empty()) return E_FAIL;
      SChangedLogEntry e;
      e.changeCounter = *counter;
      // H and D both record a deletion.
      e.kind = name == "m" ? kChangeModified : kChangeDeleted;
      e.location = LocationFromLuid(CString::FromUtf8(luid));
      log.changes.push_back(std::move(e));
    }
  }
  return S_OK;
}

bool ParseInfoLog(std::string_view text, CPhonebookProperty& property) {
  std::size_t begin = FindNoCase(text, "<begin>\r\n", 0);
  if (begin == std::string_view::npos) return false;
  // Skips the 9 bytes of "<begin>\r\n". The END search starts there, so an <END> line before
  // <BEGIN> is not taken.
  begin += 9;
  std::size_t end = FindNoCase(text, "<end>\r\n", begin);
  if (end == std::string_view::npos) return false;
  property.Clear();
  property.m_nMaxNumbers = 0xFFFF;
  property.m_nMaxOthers = 0xFFFF;
  std::string_view body = text.substr(begin, end - begin);
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = body.size();
    std::string_view line = body.substr(pos, eol - pos);
    // After the last line, pos goes past body.size(), which ends the loop.
    pos = eol + 2;
    if (Trim(line).empty()) continue;
    CVObjectParser parser{std::string(line), 1};
    for (int i = 0; i < parser.GetCount(); ++i) {
      std::uint16_t kind = parser.GetKind(i);
      // Kind 0, and kinds too large for the byte that AddItem takes, are skipped.
      if (kind == 0 || kind > 0xFF) continue;
      property.AddItem(static_cast<std::uint8_t>(kind), parser.GetMaxLength(i), 1);
    }
  }
  return true;
}

VCardStream::Next VCardStream::Take(std::string* card) {
  static constexpr std::string_view kBegin = "begin:vcard\r\n";
  static constexpr std::string_view kEnd = "end:vcard\r\n";
  std::size_t b = FindNoCase(text_, kBegin, 0);
  if (b == std::string::npos) return Next::kNone;
  // The END search starts after this BEGIN, so a stray END before it is never paired with it.
  std::size_t e = FindNoCase(text_, kEnd, b + kBegin.size());
  if (e == std::string::npos) return Next::kIncomplete;
  e += kEnd.size();
  if (card) card->assign(text_, b, e - b);
  // Removes the card and everything before it, so the next Take starts after this card.
  text_.erase(0, e);
  return Next::kCard;
}

bool VCardStream::Blank() const {
  // Also true for an empty text.
  return std::all_of(text_.begin(), text_.end(), IsBlank);
}

}  // namespace irmc
