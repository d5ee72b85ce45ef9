/*
 * Converts between SMS transfer units, as hexadecimal text or raw octets, and the shared message
 * record, in both directions. Decoding walks a bounds-checked Cursor through the octets in
 * protocol order: service-centre address, first octet, the fields its message type selects, then
 * the user-data header and the text. Encoding builds each field as hexadecimal text and joins the
 * fields in the same order. The address encoders feed BuildSubmitPdu and BuildStoredPdu, and
 * OutgoingDcs supplies the coding octet a submit part carries. No state is shared between calls.
 */
#include "device/codec/pdu.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "device/codec/gsm.h"

namespace {

// A bounds-checked cursor over the PDU: every field read goes through it,
// so a short PDU fails instead of reading past its end.
class Cursor {
 public:
  Cursor(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // Byte and Skip do no checking of their own, so each caller first asks Has for the octets it
  // will take. Has compares against the remaining count rather than adding k to pos_, so a huge k
  // cannot wrap.
  bool Has(std::size_t k) const { return pos_ <= n_ && n_ - pos_ >= k; }
  std::uint8_t Byte() { return p_[pos_++]; }
  const std::uint8_t* Here() const { return p_ + pos_; }
  std::size_t Left() const { return n_ - pos_; }
  void Skip(std::size_t k) { pos_ += k; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// Reads a digit-count address field; false when it does not fit.
bool ReadAddress(Cursor& c, CString& number) {
  // Length and type octets must both be present before the field size is worked out from the digit
  // count: 11 digits give 2 + 6 = 8 octets.
  if (!c.Has(2)) return false;
  std::size_t size = AddressFieldSize(c.Here(), 0);
  if (c.Here()[0] == 0) size = 2;
  if (!c.Has(size)) return false;
  const std::uint8_t type = c.Here()[1];
  if ((type & 0x70) == 0x50) {
    // Alphanumeric sender ("MyBank"): 7-bit text in the digit positions.
    const std::uint32_t septets = c.Here()[0] * 4u / 7u;
    // The length octet counts semi-octets of four bits, so times 4 over 7 gives septets: the 11
    // that EncodeAlphanumericAddressHex writes for six characters give 44 bits, six septets.
    number = SevenToEight(c.Here() + 2, septets, 0);
  } else {
    number = GetNumberFromAddress(c.Here(), size, 0);
  }
  c.Skip(size);
  return true;
}

void AddNumber(_SSMSMessage& msg, const CString& number) {
  if (!number.IsEmpty()) msg.numbers.push_back(number);
}

// The later of two stamps is the discharge time, the earlier the time the
// centre took the message.
void SetReportTimes(_SSMSMessage& msg, CTime a, CTime b) {
  msg.time = a > b ? a : b;
  msg.sentTime = a > b ? b : a;
}
}  // namespace

std::optional<std::string> HexToBytes(std::string_view hex) {
  // Each byte is the high digit shifted four bits or'ed with the low one, so "1f" and "1F" both
  // give 0x1F. One bad pair refuses the whole input.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

std::string BytesToHex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

HRESULT DecodeSmsPduHex(std::string_view hex, _SSMSMessage& msg) {
  // Empty text is reported as a bad PDU before conversion, so E_FAIL here means malformed hex
  // only.
  if (hex.empty()) return SMS_E_BAD_PDU;
  auto bytes = HexToBytes(hex);
  if (!bytes) return E_FAIL;
  return DecodeSmsPdu(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size(), msg);
}

HRESULT DecodeSmsPdu(const std::uint8_t* pdu, std::size_t size, _SSMSMessage& msg) {
  if (size == 0) return SMS_E_BAD_PDU;
  Cursor c(pdu, size);
  // Service-centre address: its length octet counts the octets after it.
  const std::size_t scaSize = std::size_t(pdu[0]) + 1;
  // One octet past the address must exist, because the first octet is read next without a further
  // check.
  if (!c.Has(scaSize + 1)) return SMS_E_BAD_PDU;
  msg.serviceCentre = GetNumberFromAddress(pdu, scaSize, 1);
  c.Skip(scaSize);
  const std::uint8_t first = c.Byte();
  // The low two bits give the type: 0 received, 1 submit, 2 status report, and 3, which is refused
  // below.
  const int type = first & 3;
  msg.partNumber = 1;
  msg.partCount = 1;

  // For a submit these bits are the validity-period format, read later. For any other type, a set
  // bit yields a received message with no text and no number, and still returns S_OK.
  if ((first & 0x18) != 0 && type != 1) {
    // Bits this module does not understand in a received message.
    msg.kind = SMS_KIND_DELIVER;
    msg.status = SMS_STATUS_READ;
    msg.coding = SMS_CODING_GSM;
    msg.text.Empty();
    msg.numbers.clear();
    return S_OK;
  }

  if (type == 2) {
    msg.kind = SMS_KIND_STATUS_REPORT;
    if (!c.Has(1)) return SMS_E_BAD_PDU;
    msg.reference = c.Byte();
    CString recipient;
    if (!ReadAddress(c, recipient)) return SMS_E_BAD_PDU;
    AddNumber(msg, recipient);
    // Two seven-octet time stamps plus the status octet make 15.
    if (!c.Has(15)) return SMS_E_BAD_PDU;
    CTime scts = GetTime(c.Here());
    c.Skip(7);
    CTime dt = GetTime(c.Here());
    c.Skip(7);
    SetReportTimes(msg, scts, dt);
    const std::uint8_t st = c.Byte();
    // The checks run in order, so 0x45 is failed, 0x21 pending, 0x00 delivered, and 0x03 leaves no
    // outcome.
    if (st & 0x40)
      msg.flags = SMS_REPORT_FAILED;
    else if (st & 0x20)
      msg.flags = SMS_REPORT_PENDING;
    else if ((st & 0x1F) <= 2)
      msg.flags = SMS_REPORT_DELIVERED;
    else
      msg.flags = 0;
    return S_OK;
  }
  if (type == 3) return E_FAIL;

  const bool submit = type == 1;
  msg.kind = submit ? SMS_KIND_SUBMIT : SMS_KIND_DELIVER;
  msg.status = submit ? SMS_STATUS_UNSENT : SMS_STATUS_READ;
  if (submit) {
    if (!c.Has(1)) return SMS_E_BAD_PDU;
    msg.reference = c.Byte();
  }
  CString address;
  if (!ReadAddress(c, address)) return SMS_E_BAD_PDU;
  AddNumber(msg, address);
  if (!c.Has(2)) return SMS_E_BAD_PDU;
  c.Skip(1);  // protocol identifier
  const std::uint8_t dcs = c.Byte();
  if (submit) {
    msg.time = CTime();
    msg.sentTime = CTime();
    // The validity-period format sits in bits 3-4: 0 means none, 2 one relative octet, 1 or 3
    // seven octets. First octet 0x11 gives (0x11 >> 3) & 3 = 2, one octet.
    const int vpf = (first >> 3) & 3;
    const std::size_t vp = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
    if (!c.Has(vp)) return SMS_E_BAD_PDU;
    c.Skip(vp);
  } else {
    if (!c.Has(7)) return SMS_E_BAD_PDU;
    msg.time = GetTime(c.Here());
    msg.sentTime = CTime();
    c.Skip(7);
  }
  // Only DCS bits 2-3 choose the coding, so 0x08 and 0x18 both give index 2, UCS-2.
  static const std::uint8_t kCoding[4] = {SMS_CODING_GSM, SMS_CODING_8BIT, SMS_CODING_UCS2, SMS_CODING_NONE};
  msg.coding = kCoding[(dcs >> 2) & 3];

  if (!c.Has(1)) return SMS_E_BAD_PDU;
  const std::uint32_t udl = c.Byte();
  // Octets the user data occupies: septets for the GSM alphabet.
  const std::size_t udOctets = msg.coding == SMS_CODING_GSM ? (std::size_t(udl) * 7 + 7) / 8 : udl;
  // For GSM the length counts septets, rounded up to octets: 160 septets give (1120 + 7) / 8 =
  // 140.
  if (!c.Has(udOctets)) return SMS_E_BAD_PDU;
  const std::uint8_t* ud = c.Here();

  std::size_t headerOctets = 0;
  // The first user-data octet counts the header octets after it. The header must lie inside the
  // user data, and every element (identifier, length, then that many octets) must lie inside the
  // header.
  if (first & 0x40) {
    if (udOctets < 1) return SMS_E_BAD_PDU;
    const std::size_t udhl = ud[0];
    headerOctets = udhl + 1;
    if (headerOctets > udOctets) return SMS_E_BAD_PDU;
    std::size_t i = 1;
    // The walk stops once fewer than two header octets remain.
    while (i + 2 <= headerOctets) {
      const std::uint8_t id = ud[i], len = ud[i + 1];
      if (i + 2 + len > headerOctets) return SMS_E_BAD_PDU;
      const std::uint8_t* ie = ud + i + 2;
      // Identifier 0 with three octets carries an 8-bit reference, the part count and the part
      // number. Identifier 8 with four octets carries a 16-bit reference, then the count and the
      // number.
      if (id == 0x00 && len == 3) {
        msg.reference = ie[0];
        msg.partCount = ie[1];
        msg.partNumber = ie[2];
        msg.flags = SMS_FLAG_CONCATENATED;
      } else if (id == 0x08 && len == 4) {
        msg.reference = static_cast<std::uint16_t>(ie[0] << 8 | ie[1]);
        msg.partCount = ie[2];
        msg.partNumber = ie[3];
        msg.flags = SMS_FLAG_CONCATENATED;
      } else {
        msg.coding = SMS_CODING_NONE;  // ports, pictures and anything else
      }
      i += 2 + len;
    }
  }

  // A submit counts as sent only when it names a recipient. Without an address, both times are
  // cleared.
  if (address.IsEmpty()) {
    msg.time = CTime();
    msg.sentTime = CTime();
  } else if (submit) {
    msg.status = SMS_STATUS_SENT;
  }
  if (submit && address.IsEmpty()) msg.status = SMS_STATUS_UNSENT;

  msg.text.Empty();
  switch (msg.coding) {
    case SMS_CODING_GSM:
      // SevenToEight gets the full septet count and the header size in octets.
      msg.text = SevenToEight(ud, udl, static_cast<std::uint32_t>(headerOctets));
      break;
    case SMS_CODING_UCS2:
      // Big-endian units follow the header; an odd trailing octet is dropped.
      for (std::size_t k = headerOctets; k + 1 < udOctets; k += 2)
        msg.text += static_cast<char16_t>(ud[k] << 8 | ud[k + 1]);
      break;
    case SMS_CODING_8BIT:
      for (std::size_t k = headerOctets; k < udOctets; ++k) msg.text += static_cast<char16_t>(ud[k]);
      break;
    default:
      // Coding none, including any header holding an unrecognised element, shows the fixed
      // placeholder text.
      msg.text = CString(kSmsNotDisplayable);
      break;
  }
  return S_OK;
}

bool IsValidPhoneNumber(const CString& number) {
  // An empty number passes, and '+' is accepted only in first position.
  for (int i = 0; i < number.GetLength(); ++i) {
    char16_t ch = number.GetAt(i);
    if ((ch >= u'0' && ch <= u'9') || ch == u'*' || ch == u'#') continue;
    if (ch == u'+' && i == 0) continue;
    return false;
  }
  return true;
}

std::optional<std::string> EncodeAddressHex(const CString& number, bool serviceCentre) {
  if (!IsValidPhoneNumber(number)) return std::nullopt;
  // Both cases give a zero-length field with no type octet.
  if (number.IsEmpty() || number == CString(u"+")) return std::string("00");
  const bool international = number.GetAt(0) == u'+';
  CString digits = international ? number.Mid(1) : number;
  const int n = digits.GetLength();
  char buf[8];
  std::string out;
  // Ten digits give 06 for a service centre, which counts octets after the length, and 0A for a
  // recipient, which counts digits.
  if (serviceCentre)
    std::snprintf(buf, sizeof buf, "%02X", (n + 1) / 2 + 1);
  else
    std::snprintf(buf, sizeof buf, "%02X", n);
  out += buf;
  out += international ? "91" : "81";
  auto semi = [](char16_t ch) -> char { return ch == u'*' ? 'A' : ch == u'#' ? 'B' : static_cast<char>(ch); };
  // Digits go in pairs with the second digit first, and an F fills after an odd last digit, so
  // "12345" becomes 21 43 F5.
  for (int i = 0; i < n; i += 2) {
    out += i + 1 < n ? semi(digits.GetAt(i + 1)) : 'F';
    out += semi(digits.GetAt(i));
  }
  return out;
}

std::optional<std::string> EncodeAlphanumericAddressHex(const CString& text) {
  const int n = text.GetLength();
  // Eleven septets pack into 10 octets, which fits the 16-octet buffer.
  if (n == 0 || n > 11) return std::nullopt;
  for (int i = 0; i < n; ++i) {
    const char16_t ch = text.GetAt(i);
    // Only what the alphabet carries unchanged: the name must read back.
    if (kGsmAlphabet[FindCharInGSM(ch) & 0x7F] != ch) return std::nullopt;
  }
  std::uint8_t packed[16] = {};
  const std::uint32_t octets = EightToSeven(text.c_str(), packed, static_cast<std::uint32_t>(n), 0, true);
  char buf[8];
  // The length counts the semi-octets the packed text fills.
  std::snprintf(buf, sizeof buf, "%02XD0", (n * 7 + 3) / 4);
  return std::string(buf) + BytesToHex(packed, octets);
}

void EncodeTimeStamp(const CTime& time, std::uint8_t out[7]) {
  // Units go in the high nibble and tens in the low, so minute 37 becomes 0x73.
  auto bcd = [](int v) { return static_cast<std::uint8_t>((v % 10) << 4 | (v / 10 % 10)); };
  // GetTime reads the seven zero octets back as the null time, since month and day are zero.
  if (time.IsNull()) {
    for (int i = 0; i < 7; ++i) out[i] = 0;
    return;
  }
  out[0] = bcd(time.GetYear() % 100);
  out[1] = bcd(time.GetMonth());
  out[2] = bcd(time.GetDay());
  out[3] = bcd(time.GetHour());
  out[4] = bcd(time.GetMinute());
  out[5] = bcd(time.GetSecond());
  out[6] = 0;
}

std::uint8_t OutgoingDcs(std::int16_t kind, std::uint16_t alphabet, bool flash) {
  std::uint8_t dcs;
  // A picture, an operator or caller logo and a ringtone (the kinds from
  // the picture up) are binary data behind a port header whatever alphabet
  // their text uses: coded as 7-bit, a phone or the network would read the
  // octet count as septets and refuse or garble the message.
  if (kind >= SMS_KIND_PICTURE)
    dcs = 0x04;
  else if (alphabet == SMS_CODING_8BIT)
    dcs = 0x04;
  else if (alphabet == SMS_CODING_UCS2)
    dcs = 0x08;
  else
    dcs = 0x00;
  // UCS-2 with flash gives 0x18.
  if (flash) dcs |= 0x10;
  return dcs;
}

std::optional<SubmitPdu> BuildSubmitPdu(const SubmitPart& part) {
  auto sca = EncodeAddressHex(part.serviceCentre, true);
  auto da = EncodeAddressHex(part.recipient, false);
  if (!sca || !da || !part.userData || part.userDataSize == 0) return std::nullopt;
  // 0x11 is a submit with one relative validity octet, 0x31 adds a status-report request, and 0x40
  // marks a header.
  std::uint8_t first = part.reportRequested ? 0x31 : 0x11;
  if (part.hasHeader) first |= 0x40;
  std::vector<std::uint8_t> mid = {first, 0x00};
  std::string tpdu = BytesToHex(mid.data(), mid.size()) + *da;
  // Protocol identifier 0, then the coding and the validity octet; the user data that follows must
  // begin with its own length octet.
  const std::uint8_t tail[3] = {0x00, part.dcs, part.validity};
  tpdu += BytesToHex(tail, 3);
  tpdu += BytesToHex(part.userData, part.userDataSize);
  SubmitPdu out;
  out.hex = *sca + tpdu;
  // The announced TPDU length excludes the service-centre address.
  out.tpduLength = static_cast<int>(tpdu.size() / 2);
  return out;
}

std::optional<std::string> BuildStoredPdu(const _SSMSMessage& msg) {
  if (msg.kind != SMS_KIND_DELIVER && msg.kind != SMS_KIND_SUBMIT) return std::nullopt;
  // Read and unread messages are stored as deliver PDUs, and any other status as a submit.
  const bool received = msg.status == SMS_STATUS_UNREAD || msg.status == SMS_STATUS_READ;
  const bool multi = msg.partCount > 1;
  auto sca = EncodeAddressHex(msg.serviceCentre, true);
  const CString address = msg.numbers.empty() ? CString() : msg.numbers.front();
  auto addr = EncodeAddressHex(address, false);
  // A received message may come from a name ("MyBank") instead of a number.
  if (!addr && received) addr = EncodeAlphanumericAddressHex(address);
  if (!sca || !addr) return std::nullopt;

  std::vector<std::uint8_t> head;
  // Only the submit carries the reference octet, its low byte.
  std::uint8_t first = received ? 0x04 : 0x11;
  if (multi) first |= 0x40;
  head.push_back(first);
  if (!received) head.push_back(static_cast<std::uint8_t>(msg.reference & 0xFF));
  std::string hex = *sca + BytesToHex(head.data(), head.size()) + *addr;

  // 7-bit text goes out as the alphabet can carry it; the count is in
  // septets, two for a character of the extension table.
  const CString gsmText = msg.coding == SMS_CODING_8BIT || msg.coding == SMS_CODING_UCS2
                              ? CString()
                              : ReduceToGsmAlphabet(msg.text).text;
  const int chars = msg.text.GetLength();
  std::uint8_t dcs;
  int udl;
  switch (msg.coding) {
    case SMS_CODING_8BIT:
      dcs = 0x04;
      // The six header octets add 6 octets for 8-bit and UCS-2, and 7 septets for GSM, because 48
      // bits round up to 49.
      udl = chars + (multi ? 6 : 0);
      break;
    case SMS_CODING_UCS2:
      dcs = 0x08;
      udl = 2 * chars + (multi ? 6 : 0);
      break;
    default:
      dcs = 0x00;
      udl = static_cast<int>(GsmSeptetCount(gsmText.c_str(), static_cast<std::uint32_t>(gsmText.GetLength()))) +
            (multi ? 7 : 0);
      break;
  }
  std::vector<std::uint8_t> tail = {0x00, dcs};
  if (received) {
    std::uint8_t ts[7];
    EncodeTimeStamp(msg.time, ts);
    tail.insert(tail.end(), ts, ts + 7);
  } else {
    // A single validity octet follows, in the relative format that first octet 0x11 announces.
    tail.push_back(0xA7);
  }
  tail.push_back(static_cast<std::uint8_t>(udl & 0xFF));
  std::vector<std::uint8_t> ud;
  if (multi) {
    // This is element 0 with an 8-bit reference, the form DecodeSmsPdu reads. Reference, count and
    // number keep only their low octets.
    const std::uint8_t header[6] = {0x05, 0x00, 0x03, static_cast<std::uint8_t>(msg.reference & 0xFF),
                                    static_cast<std::uint8_t>(msg.partCount & 0xFF),
                                    static_cast<std::uint8_t>(msg.partNumber & 0xFF)};
    ud.assign(header, header + 6);
  }
  switch (msg.coding) {
    case SMS_CODING_8BIT:
      for (int i = 0; i < chars; ++i) ud.push_back(static_cast<std::uint8_t>(msg.text.GetAt(i) & 0xFF));
      break;
    case SMS_CODING_UCS2:
      for (int i = 0; i < chars; ++i) {
        ud.push_back(static_cast<std::uint8_t>(msg.text.GetAt(i) >> 8));
        ud.push_back(static_cast<std::uint8_t>(msg.text.GetAt(i) & 0xFF));
      }
      break;
    default: {
      const std::size_t at = ud.size();
      const std::uint32_t count = static_cast<std::uint32_t>(gsmText.GetLength());
      // The buffer is sized above what packing can need, then trimmed to the octet count
      // EightToSeven returns. EightToSeven is given 7 when a header precedes, matching the septets
      // the length reserves.
      ud.resize(at + 2 * std::size_t(count) + 8, 0);
      std::uint32_t n = EightToSeven(gsmText.c_str(), ud.data() + at, count, multi ? 7 : 0, true);
      ud.resize(at + n);
      break;
    }
  }
  hex += BytesToHex(tail.data(), tail.size()) + BytesToHex(ud.data(), ud.size());
  return hex;
}
