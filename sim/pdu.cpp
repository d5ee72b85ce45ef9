/*
 * Builds and checks SMS PDUs in the GSM 03.40 layout, each preceded by a service-centre address.
 * InspectPdu walks a PDU field by field, decoding the addresses, checking that every length agrees
 * with the byte count and reporting the first mismatch through `why`. The builders assemble
 * deliver, status-report and submit PDUs from the same address and timestamp encoders, using the
 * septet and UTF conversions of sim/text.h. BuildDeliver also splits long text into concatenated
 * parts.
 */
#include "sim/pdu.h"

#include <cctype>

#include "sim/text.h"

namespace phonesim {
namespace {

// `why` may be null. Callers use this in a comma expression, so one line both records the reason
// and returns nullopt.
void Fail(std::string* why, const char* text) {
  if (why) *why = text;
}

// Reads semi-octets low nibble first, skips the 0xF filler and stops at `digits`: the bytes 21 F3
// with 3 digits give "123". Nibbles 10 to 14 map to *, #, a, b and c.
std::string DecodeBcd(const std::uint8_t* p, std::size_t octets, std::size_t digits) {
  static const char* kDigits = "0123456789*#abc";
  std::string out;
  for (std::size_t i = 0; i < octets && out.size() < digits; ++i) {
    std::uint8_t lo = p[i] & 0x0F, hi = p[i] >> 4;
    if (lo != 0x0F) out.push_back(kDigits[lo]);
    if (out.size() < digits && hi != 0x0F) out.push_back(kDigits[hi]);
  }
  return out;
}

std::string DecodeAddressValue(std::uint8_t type, const std::uint8_t* p, std::size_t octets, std::size_t digits) {
  // For the alphanumeric type, the length counts 4-bit semi-octets, so 11 of them hold 44 bits,
  // which is 6 septets.
  if ((type & 0x70) == 0x50) {
    auto septets = UnpackSeptets(p, octets, digits * 4 / 7);
    return Utf32ToUtf8(FromGsmSeptets(septets));
  }
  std::string n = DecodeBcd(p, octets, digits);
  // Numbers of the international type get a leading '+'; other types give the digits only.
  if ((type & 0x70) == 0x10) n.insert(0, "+");
  return n;
}

// User data octets needed for a UDL under a DCS.
std::size_t UserDataOctets(std::uint8_t dcs, std::uint8_t udl) {
  // In groups 00xx and 01xx the alphabet comes from bits 2-3, where 1 is 8-bit and 2 is UCS-2.
  // Group 1110 is UCS-2, and group 1111 is 8-bit when bit 2 is set. Every other DCS counts as
  // 7-bit.
  bool eightBitUnits = false;
  if ((dcs & 0xC0) == 0x00 || (dcs & 0xC0) == 0x40) {
    int alphabet = (dcs >> 2) & 3;
    eightBitUnits = alphabet == 1 || alphabet == 2;
  } else if ((dcs & 0xF0) == 0xE0) {
    eightBitUnits = true;
  } else if ((dcs & 0xF0) == 0xF0) {
    eightBitUnits = (dcs & 0x04) != 0;
  }
  // For 7-bit text, UDL counts septets, rounded up to octets: 160 septets need 140 octets, and 5
  // need 5.
  return eightBitUnits ? udl : (static_cast<std::size_t>(udl) * 7 + 7) / 8;
}

void PutBcd(std::vector<std::uint8_t>& out, const std::string& digits) {
  // Packs two digits per octet, the first in the low nibble, and pads an odd count with 0xF:
  // "12345" gives 21 43 F5. Characters other than digits, '*' and '#' become filler nibbles.
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    auto val = [](char c) -> std::uint8_t {
      if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
      if (c == '*') return 0xA;
      if (c == '#') return 0xB;
      return 0xF;
    };
    std::uint8_t lo = val(digits[i]);
    std::uint8_t hi = i + 1 < digits.size() ? val(digits[i + 1]) : 0x0F;
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
}

// An empty string passes, so EncodeAddress encodes it as a zero-length number rather than as text.
bool IsDialNumber(const std::string& n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    if (c == '+' && i == 0) continue;
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*' && c != '#') return false;
  }
  return true;
}

// Swapped-nibble BCD of the last two decimal digits: 25 gives 0x52, and so does 125.
std::uint8_t Bcd(int v) { return static_cast<std::uint8_t>((v % 10) << 4 | (v / 10) % 10); }

}  // namespace

// Every read is guarded by `need`, so a truncated PDU is rejected without reading past its end.
std::optional<PduInfo> InspectPdu(const std::vector<std::uint8_t>& pdu, std::string* why) {
  PduInfo info;
  std::size_t n = pdu.size();
  if (n < 1) return Fail(why, "empty PDU"), std::nullopt;
  std::size_t scaLen = pdu[0];
  // The SCA length counts the type octet plus up to 10 digit octets. The digit count is taken as
  // twice the octets, and DecodeBcd drops the filler nibbles.
  if (scaLen > 11 || 1 + scaLen > n) return Fail(why, "bad service-centre address"), std::nullopt;
  if (scaLen > 0) info.scaNumber = DecodeAddressValue(pdu[1], &pdu[2], scaLen - 1, (scaLen - 1) * 2);
  info.scaOctets = 1 + scaLen;
  info.tpduOctets = n - info.scaOctets;
  std::size_t p = info.scaOctets;
  auto need = [&](std::size_t k) { return p + k <= n; };
  if (!need(1)) return Fail(why, "no first octet"), std::nullopt;
  std::uint8_t fo = pdu[p++];
  // The two low bits give the message type; 3 is reserved and is rejected below.
  int mti = fo & 3;
  auto readAddress = [&](std::string& out) -> bool {
    if (!need(2)) return false;
    std::size_t digits = pdu[p];
    std::uint8_t type = pdu[p + 1];
    // An address length counts digits, so 11 digits take 6 octets. More than 20 digits is
    // rejected.
    std::size_t octets = (digits + 1) / 2;
    if (digits > 20 || !need(2 + octets)) return false;
    out = DecodeAddressValue(type, &pdu[p + 2], octets, digits);
    p += 2 + octets;
    return true;
  };
  if (mti == 3) return Fail(why, "reserved message type"), std::nullopt;
  info.type = static_cast<PduType>(mti);
  if (info.type == PduType::StatusReport) {
    if (!need(1)) return Fail(why, "truncated"), std::nullopt;
    info.messageReference = pdu[p++];
    if (!readAddress(info.address)) return Fail(why, "bad recipient address"), std::nullopt;
    if (!need(15)) return Fail(why, "truncated time stamps or status"), std::nullopt;
    // Skips the service-centre time stamp and the discharge time, 7 octets each, plus the status
    // octet.
    p += 15;
    // Optional parameter indicator and what it announces.
    if (p < n) {
      // In the parameter indicator, bit 1 announces a PID, bit 2 a DCS and bit 4 a user-data
      // length. Without a DCS, the user data is sized as 7-bit.
      std::uint8_t pi = pdu[p++];
      std::uint8_t dcs = 0;
      if (pi & 1) {
        if (!need(1)) return Fail(why, "truncated"), std::nullopt;
        ++p;
      }
      if (pi & 2) {
        if (!need(1)) return Fail(why, "truncated"), std::nullopt;
        dcs = pdu[p++];
      }
      if (pi & 4) {
        if (!need(1)) return Fail(why, "truncated"), std::nullopt;
        std::uint8_t udl = pdu[p++];
        p += UserDataOctets(dcs, udl);
      }
    }
    // Every octet must be accounted for, so trailing bytes fail just as missing ones do.
    if (p != n) return Fail(why, "length does not match the fields"), std::nullopt;
    return info;
  }
  if (info.type == PduType::Submit) {
    if (!need(1)) return Fail(why, "truncated"), std::nullopt;
    info.messageReference = pdu[p++];
  }
  if (!readAddress(info.address)) return Fail(why, "bad address"), std::nullopt;
  if (!need(2)) return Fail(why, "truncated"), std::nullopt;
  ++p;  // TP-PID
  std::uint8_t dcs = pdu[p++];
  if (info.type == PduType::Deliver) {
    if (!need(7)) return Fail(why, "truncated time stamp"), std::nullopt;
    p += 7;
  } else {
    int vpf = (fo >> 3) & 3;
    // VPF 0 has no validity period, VPF 2 has a one-octet relative one, and VPF 1 and 3 have seven
    // octets.
    std::size_t vp = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
    if (!need(vp)) return Fail(why, "truncated validity period"), std::nullopt;
    p += vp;
  }
  if (!need(1)) return Fail(why, "no user-data length"), std::nullopt;
  std::uint8_t udl = pdu[p++];
  std::size_t udOctets = UserDataOctets(dcs, udl);
  if (udOctets > 140) return Fail(why, "user data longer than 140 octets"), std::nullopt;
  if (p + udOctets != n) return Fail(why, "user-data length does not match the PDU length"), std::nullopt;
  // With the header flag 0x40, the first user-data octet is the header length, which must leave
  // room for itself: a UDHL of 5 needs at least 6 octets.
  if ((fo & 0x40) && udOctets > 0) {
    std::size_t udhl = pdu[p];
    if (udhl + 1 > udOctets) return Fail(why, "user-data header longer than the user data"), std::nullopt;
  }
  return info;
}

std::vector<std::uint8_t> EncodeAddress(const std::string& number) {
  std::vector<std::uint8_t> out;
  // Anything other than digits, '*', '#' and a leading '+' is sent as alphanumeric text. Text with
  // any character that has no GSM septet becomes empty.
  if (!number.empty() && !IsDialNumber(number)) {
    auto septets = ToGsmSeptets(Utf8ToUtf32(number)).value_or(std::vector<std::uint8_t>{});
    // At most 11 septets, which pack into 10 octets.
    if (septets.size() > 11) septets.resize(11);
    auto packed = PackSeptets(septets);
    // The length is in semi-octets: 11 septets are 77 bits, giving (77+3)/4 = 20.
    out.push_back(static_cast<std::uint8_t>((septets.size() * 7 + 3) / 4));  // useful semi-octets
    out.push_back(0xD0);
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
  }
  bool intl = !number.empty() && number[0] == '+';
  std::string digits = intl ? number.substr(1) : number;
  // The length is the digit count without the '+'. The type is 0x91 when the number had a '+', and
  // 0x81 otherwise.
  out.push_back(static_cast<std::uint8_t>(digits.size()));
  out.push_back(intl ? 0x91 : 0x81);
  PutBcd(out, digits);
  return out;
}

std::vector<std::uint8_t> EncodeScAddress(const std::string& number) {
  // A single zero length octet means the PDU carries no service-centre address.
  if (number.empty() || number == "+") return {0x00};
  bool intl = number[0] == '+';
  std::string digits = intl ? number.substr(1) : number;
  std::vector<std::uint8_t> out;
  // Unlike EncodeAddress, this length counts octets, type octet included: "+4912" gives 1 + 2 = 3.
  out.push_back(static_cast<std::uint8_t>(1 + (digits.size() + 1) / 2));
  out.push_back(intl ? 0x91 : 0x81);
  PutBcd(out, digits);
  return out;
}

std::vector<std::uint8_t> EncodeTimestamp(std::time_t t) {
  std::tm lt{};
  localtime_r(&t, &lt);
  // The zone is counted in quarter hours: UTC+2 is 7200 s / 900 = 8, which is BCD 0x80. A negative
  // offset sets 0x08, the sign bit in the swapped tens nibble.
  long offsetQuarters = lt.tm_gmtoff / 900;
  std::uint8_t tz = Bcd(static_cast<int>(offsetQuarters < 0 ? -offsetQuarters : offsetQuarters));
  if (offsetQuarters < 0) tz |= 0x08;
  return {Bcd(lt.tm_year % 100), Bcd(lt.tm_mon + 1), Bcd(lt.tm_mday), Bcd(lt.tm_hour),
          Bcd(lt.tm_min),        Bcd(lt.tm_sec),     tz};
}

std::vector<std::vector<std::uint8_t>> BuildDeliver(const std::string& smsc, const std::string& sender,
                                                    const std::string& utf8Text, std::time_t when,
                                                    std::uint8_t concatReference) {
  std::u32string text = Utf8ToUtf32(utf8Text);
  auto septets = ToGsmSeptets(text);
  // Split into parts: units are septets (GSM) or UTF-16 code units (UCS-2).
  std::vector<std::vector<std::uint8_t>> partsUnits;
  // GSM is used when every character has a septet, otherwise UCS-2 big-endian. Characters above
  // U+FFFF become U+FFFD, so each character takes exactly two octets.
  bool gsm = septets.has_value();
  std::vector<std::uint8_t> units;
  if (gsm) {
    units = *septets;
  } else {
    for (char32_t c : text) {
      char32_t u = c > 0xFFFF ? 0xFFFD : c;
      units.push_back(static_cast<std::uint8_t>(u >> 8));
      units.push_back(static_cast<std::uint8_t>(u & 0xFF));
    }
  }
  // A single part holds 160 septets or 140 octets. Concatenated parts lose 7 septets or 6 octets
  // to the header, leaving 153 or 134. 134 is even, so no UCS-2 character is cut in two.
  std::size_t single = gsm ? 160 : 140, multi = gsm ? 153 : 134;
  if (units.size() <= single) {
    partsUnits.push_back(units);
  } else {
    std::size_t i = 0;
    while (i < units.size()) {
      std::size_t take = std::min(multi, units.size() - i);
      // Never split an escape sequence or a UTF-16 unit pair.
      if (gsm && take < units.size() - i && units[i + take - 1] == 0x1B) --take;
      partsUnits.emplace_back(units.begin() + static_cast<long>(i), units.begin() + static_cast<long>(i + take));
      i += take;
    }
  }
  std::vector<std::vector<std::uint8_t>> out;
  // The part count is one octet, so more than 255 parts yields no PDUs at all.
  if (partsUnits.size() > 255) return out;
  auto ts = EncodeTimestamp(when);
  for (std::size_t k = 0; k < partsUnits.size(); ++k) {
    bool concat = partsUnits.size() > 1;
    std::vector<std::uint8_t> pdu = EncodeScAddress(smsc);
    // The Deliver type with bit 2 set; 0x40 flags the user-data header on concatenated parts.
    pdu.push_back(static_cast<std::uint8_t>(0x04 | (concat ? 0x40 : 0)));
    auto oa = EncodeAddress(sender);
    pdu.insert(pdu.end(), oa.begin(), oa.end());
    pdu.push_back(0x00);
    pdu.push_back(gsm ? 0x00 : 0x08);
    pdu.insert(pdu.end(), ts.begin(), ts.end());
    std::vector<std::uint8_t> udh;
    // The concatenation element carries the reference, the total number of parts and this part's
    // number, counted from 1.
    if (concat)
      udh = {0x05, 0x00, 0x03, concatReference, static_cast<std::uint8_t>(partsUnits.size()),
             static_cast<std::uint8_t>(k + 1)};
    if (gsm) {
      int fill = concat ? 1 : 0;  // 6 header octets end on a septet boundary after 1 bit
      std::size_t headerSeptets = concat ? 7 : 0;
      // UDL counts septets, with the 6 header octets counted as 7, that is 48 bits plus 1 fill
      // bit.
      pdu.push_back(static_cast<std::uint8_t>(headerSeptets + partsUnits[k].size()));
      pdu.insert(pdu.end(), udh.begin(), udh.end());
      auto packed = PackSeptets(partsUnits[k], fill);
      pdu.insert(pdu.end(), packed.begin(), packed.end());
    } else {
      // In UCS-2, UDL counts octets, header included.
      pdu.push_back(static_cast<std::uint8_t>(udh.size() + partsUnits[k].size()));
      pdu.insert(pdu.end(), udh.begin(), udh.end());
      pdu.insert(pdu.end(), partsUnits[k].begin(), partsUnits[k].end());
    }
    out.push_back(pdu);
  }
  return out;
}

std::vector<std::uint8_t> BuildStatusReport(const std::string& smsc, std::uint8_t mr, const std::string& recipient,
                                            std::time_t sent, std::time_t done, std::uint8_t status) {
  // No parameter indicator follows the status, so InspectPdu accepts this PDU as ending right
  // after the status octet.
  std::vector<std::uint8_t> pdu = EncodeScAddress(smsc);
  pdu.push_back(0x06);  // status report, no more messages waiting
  pdu.push_back(mr);
  auto ra = EncodeAddress(recipient);
  pdu.insert(pdu.end(), ra.begin(), ra.end());
  auto scts = EncodeTimestamp(sent);
  auto dt = EncodeTimestamp(done);
  pdu.insert(pdu.end(), scts.begin(), scts.end());
  pdu.insert(pdu.end(), dt.begin(), dt.end());
  pdu.push_back(status);
  return pdu;
}

}  // namespace phonesim

namespace phonesim {
std::vector<std::uint8_t> BuildSubmit(const std::string& smsc, std::uint8_t mr, const std::string& destination,
                                      const std::string& utf8Text) {
  std::vector<std::uint8_t> pdu = EncodeScAddress(smsc);
  // The Submit type with validity-period format 2, so one relative validity octet follows the DCS.
  pdu.push_back(0x11);
  pdu.push_back(mr);
  auto da = EncodeAddress(destination);
  pdu.insert(pdu.end(), da.begin(), da.end());
  // PID and DCS are both 0, which selects the default 7-bit alphabet.
  pdu.push_back(0x00);
  pdu.push_back(0x00);
  pdu.push_back(0xA7);
  std::u32string text = Utf8ToUtf32(utf8Text);
  std::vector<std::uint8_t> septets;
  // Converted one character at a time, so a character with no septet becomes 0x3F instead of
  // emptying the whole text.
  for (char32_t c : text) {
    auto s = ToGsmSeptets(std::u32string_view(&c, 1)).value_or(std::vector<std::uint8_t>{0x3F});
    septets.insert(septets.end(), s.begin(), s.end());
  }
  // Cut at 160 septets, the most one 7-bit message holds; this builder never splits text into
  // parts.
  if (septets.size() > 160) septets.resize(160);
  pdu.push_back(static_cast<std::uint8_t>(septets.size()));
  auto packed = PackSeptets(septets);
  pdu.insert(pdu.end(), packed.begin(), packed.end());
  return pdu;
}
}  // namespace phonesim
