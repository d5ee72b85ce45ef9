/*
 * Resets the shared message record and provides the helpers around it. SmsTextParts decides where
 * a text is cut by costing each UTF-16 unit in its coding's unit. CountSMSParts and
 * SplitSMSMessage both use those ranges, and SplitSMSMessage copies the message once per part
 * under one shared reference. The remaining functions turn GSM semi-octet time stamps and address
 * fields into times and numbers, map location strings such as "B12" to a memory and an index, and
 * compare numbers by their last seven characters.
 */
#include "device/codec/sms.h"

#include <cstdlib>
#include <cstring>

#include "device/codec/gsm.h"
#include "device/media/IGSMBitmap.h"

const char16_t kSmsNotDisplayable[] = u"Message cannot be displayed here. ";

// Clear leaves changed and coding untouched, so the constructor sets them first.
_SSMSMessage::_SSMSMessage() : changed(0), coding(SMS_CODING_GSM) { Clear(); }

_SSMSMessage::_SSMSMessage(const _SSMSMessage& o) = default;
_SSMSMessage& _SSMSMessage::operator=(const _SSMSMessage& o) = default;
_SSMSMessage::~_SSMSMessage() = default;

void _SSMSMessage::Clear() {
  appValue = 0;
  folder = 0;
  index = 0;
  // Memory 1 matches what GetMemoryFromString gives for an empty location.
  memory = 1;
  kind = 0;
  status = 0;
  flags = 0;
  reference = 0;
  partNumber = 1;
  partCount = 1;
  serviceCentre.Empty();
  text.Empty();
  numbers.clear();
  sentTime = CTime();
  time = CTime();
  picture.Reset();
  newLocation = 0;
  secondLocation = 0;
  std::memset(hash, 0, sizeof hash);
  flash = 0;
}

std::vector<std::pair<int, int>> SmsTextParts(const CString& text, std::uint8_t coding) {
  const std::u16string& s = text.str();
  const int length = static_cast<int>(s.size());
  std::uint32_t single, perPart;
  switch (coding) {
    case SMS_CODING_UCS2:
      single = 70;
      perPart = 67;
      break;
    case SMS_CODING_GSM:
      single = 160;
      perPart = 153;
      break;
    default:
      single = 140;
      perPart = 134;
      break;
  }
  // Only GSM counts septets; GsmSeptetCount makes an extension-table character cost two.
  const bool septets = coding == SMS_CODING_GSM;
  // What character i costs, in the unit the limits count.
  auto cost = [&](int i) -> std::uint32_t {
    const char16_t c = s[static_cast<std::size_t>(i)];
    if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && s[static_cast<std::size_t>(i - 1)] >= 0xD800 &&
        s[static_cast<std::size_t>(i - 1)] <= 0xDBFF) {
      // The second half of a surrogate pair: in UCS-2 a unit of its own;
      // in 7-bit the pair is one replaced character.
      return septets ? 0 : 1;
    }
    return septets ? GsmSeptetCount(&c, 1) : 1;
  };
  auto joinsPrevious = [&](int i) {
    const char16_t c = s[static_cast<std::size_t>(i)];
    const char16_t p = s[static_cast<std::size_t>(i - 1)];
    return c >= 0xDC00 && c <= 0xDFFF && p >= 0xD800 && p <= 0xDBFF;
  };
  // An empty text totals 0 and gets one empty range. 100 UCS-2 units exceed 70 and are split at
  // 67.
  std::uint32_t total = 0;
  for (int i = 0; i < length; ++i) total += cost(i);
  std::vector<std::pair<int, int>> parts;
  if (total <= single) {
    parts.emplace_back(0, length);
    return parts;
  }
  int begin = 0;
  std::uint32_t used = 0;
  for (int i = 0; i < length; ++i) {
    const std::uint32_t c = cost(i);
    // A part closes before the unit that would overflow it, and i > begin keeps every part
    // non-empty. With 200 plain GSM characters, unit 153 would bring the count to 154 > 153,
    // giving [0,153) and [153,200). Because i > begin >= 0, joinsPrevious can read s[i - 1].
    if (used + c > perPart && i > begin) {
      int cut = i;
      if (joinsPrevious(cut) && cut - 1 > begin) --cut;  // keep the pair together
      parts.emplace_back(begin, cut);
      begin = cut;
      used = 0;
      // When the cut moved back one unit, that unit now opens the new part, so its cost is counted
      // again here.
      for (int k = begin; k < i; ++k) used += cost(k);
    }
    used += c;
  }
  parts.emplace_back(begin, length);
  return parts;
}

int CountSMSParts(const CString& text, std::uint16_t coding) {
  return static_cast<int>(SmsTextParts(text, static_cast<std::uint8_t>(coding)).size());
}

HRESULT SplitSMSMessage(_SSMSMessage& message, std::vector<_SSMSMessage>& parts) {
  parts.clear();
  // The reference runs from 0 to 32767, and BuildStoredPdu writes only its low octet.
  const std::uint16_t reference = static_cast<std::uint16_t>(std::rand() & 0x7FFF);
  const std::vector<std::pair<int, int>> cuts = SmsTextParts(message.text, message.coding);
  // A text that fits keeps the caller's record, with part number and count reset to 1 and no new
  // reference.
  if (cuts.size() == 1) {
    message.partNumber = 1;
    message.partCount = 1;
    parts.push_back(message);
    return S_OK;
  }
  const int n = static_cast<int>(cuts.size());
  // Part numbers beyond 255 would wrap on the air and the phone would
  // join unrelated pieces: such a text is refused whole.
  if (n > kMaxSmsParts) return SMS_E_TOO_MANY_PARTS;
  parts.reserve(cuts.size());
  for (int i = 1; i <= n; ++i) {
    // Each part is a full copy, with only the reference, the numbering and the text range
    // replaced.
    _SSMSMessage part(message);
    part.reference = reference;
    part.partNumber = static_cast<std::uint16_t>(i);
    part.partCount = static_cast<std::uint16_t>(n);
    const auto& cut = cuts[static_cast<std::size_t>(i - 1)];
    part.text = message.text.Mid(cut.first, cut.second - cut.first);
    parts.push_back(std::move(part));
  }
  return S_OK;
}

namespace {
// The low nibble is the tens digit, so 0x42 reads as 24; a nibble above 9 can give more than 99.
int SwappedBcd(unsigned char b) { return 10 * (b & 0x0F) + (b >> 4); }
}  // namespace

CTime GetTime(const unsigned char* stamp) {
  // The seventh octet, the time zone, is never read.
  if (stamp[1] == 0 || stamp[2] == 0) return CTime();
  const int yy = SwappedBcd(stamp[0]);
  const int month = SwappedBcd(stamp[1]);
  const int day = SwappedBcd(stamp[2]);
  const int hour = SwappedBcd(stamp[3]);
  const int minute = SwappedBcd(stamp[4]);
  const int second = SwappedBcd(stamp[5]);
  // Two digits cover 1990-2089: phones still in use stamp years after 2010.
  if (yy > 99) return CTime();
  const int year = yy >= 90 ? 1900 + yy : 2000 + yy;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60 || second >= 60) return CTime();
  return CTime(year, month, day, hour, minute, second);
}

std::int16_t GetMemoryFromString(const CString& location) {
  if (location.IsEmpty()) return 1;
  // The first character minus 'A' is the memory, so "B12" gives 1, and GetStringFromMemory(1)
  // gives "B" back.
  return static_cast<std::int16_t>(location.GetAt(0) - 0x41);
}

CString GetStringFromMemory(std::int16_t memory) { return CString(static_cast<char16_t>(0x41 + memory)); }

std::uint16_t GetLocationFromString(const CString& location) {
  if (location.IsEmpty()) return 0;
  std::uint32_t v = 0;
  // Digits after the memory letter up to the first non-digit: "B12" gives 12, and "B" gives 0.
  for (int i = 1; i < location.GetLength(); ++i) {
    char16_t c = location.GetAt(i);
    if (c < u'0' || c > u'9') break;
    v = v * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return static_cast<std::uint16_t>(v);
}

void GetLocationFromString(const CString& location, std::int16_t& memory, std::uint16_t& index) {
  memory = GetMemoryFromString(location);
  index = GetLocationFromString(location);
}

CString GetStringFromLocation(std::int16_t memory, std::uint16_t index) {
  return GetStringFromMemory(memory) + CString::Formatted("%d", index);
}

std::size_t AddressFieldSize(const unsigned char* field, int lengthKind) {
  // 11 digits give 2 + 6 = 8 octets.
  if (lengthKind == 1) return std::size_t(field[0]) + 1;
  return 2 + (std::size_t(field[0]) + 1) / 2;
}

CString GetNumberFromAddress(const unsigned char* field, std::size_t size, int lengthKind) {
  CString number;
  if (size < 2) return number;
  std::size_t digits;
  if (lengthKind == 1) {
    if (field[0] < 2) return number;
    // The length octet also counts the type octet, so a length of 7 gives 12 digit positions.
    digits = 2 * std::size_t(field[0]) - 2;
  } else {
    if (field[0] == 0) return number;
    digits = field[0];
  }
  if (field[1] == 0x91) number += u'+';
  for (std::size_t k = 0; k < digits; ++k) {
    std::size_t at = 2 + k / 2;
    if (at >= size) break;
    // The low nibble holds the earlier digit. Nibbles above 9, such as the F filler and the A and
    // B that '*' and '#' became, are left out, and reading stops at size.
    unsigned nibble = k % 2 == 0 ? field[at] & 0x0F : field[at] >> 4;
    if (nibble <= 9) number += static_cast<char16_t>(u'0' + nibble);
  }
  return number;
}

CString GetNumberFromAddress(const unsigned char* field, int lengthKind) {
  return GetNumberFromAddress(field, AddressFieldSize(field, lengthKind), lengthKind);
}

CString AdjustNumber(const CString& number) {
  CString trimmed(number);
  trimmed.Trim();
  CString out;
  for (int i = 0; i < trimmed.GetLength(); ++i) {
    char16_t c = trimmed.GetAt(i);
    // Digits, '+', '*', '#', 'p' and 'w' are kept, and every other character is dropped.
    if ((c >= u'0' && c <= u'9') || c == u'p' || c == u'w' || c == u'*' || c == u'#' || c == u'+') out += c;
  }
  return out;
}

bool IsSameNumber(const CString& a, const CString& b, bool adjust) {
  CString x = adjust ? AdjustNumber(a) : a;
  CString y = adjust ? AdjustNumber(b) : b;
  // Only the last seven characters count, so "0301234567" and "+49301234567" match.
  return x.Right(7) == y.Right(7);
}
