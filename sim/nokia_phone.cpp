#include "sim/nokia_phone.h"

#include <algorithm>

#include "sim/pdu.h"

namespace phonesim {
namespace {

constexpr NokiaFamilyInfo kFamilies[] = {
    {"nokia-5110", NokiaGeneration::kDct3, true, false, "NSE-1", "V 05.31", "09-03-99", "0500", "449182739105723", "0501234", "03/1999"},
    {"nokia-3310", NokiaGeneration::kDct3, true, false, "NHM-5", "V 06.01", "14-08-01", "0800", "350123456789012", "0503634", "08/2001"},
    {"nokia-8210", NokiaGeneration::kDct3, true, false, "NSM-3", "V 05.27", "22-10-99", "0600", "449204857361940", "0502288", "11/1999"},
    {"nokia-7110", NokiaGeneration::kDct3, false, false, "NSE-5", "V 05.01", "07-06-00", "0700", "449123874561238", "0505106", "06/2000"},
    {"nokia-6310", NokiaGeneration::kDct4, false, false, "NPE-4", "V 04.20", "12-02-02", "0910", "351234109876543", "0511432", "02/2002"},
    {"nokia-6610", NokiaGeneration::kDct4, false, true, "NHL-4U", "V 4.17", "19-11-02", "1000", "351456203987612", "0512660", "12/2002"},
};

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kMsidKey = 0x2A;

void Append(Bytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }

// `text` NUL-padded (or cut) to exactly `width` bytes.
void AppendField(Bytes& b, const std::string& text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

bool Is(const NokiaMessage& m, std::uint8_t type, std::initializer_list<std::uint8_t> head) {
  if (m.type != type || m.data.size() < head.size()) return false;
  return std::equal(head.begin(), head.end(), m.data.begin());
}

// The phone shows signal and battery as bars, 0 to 4.
std::uint8_t Bars(int value, int full) {
  if (value <= 0) return 0;
  return static_cast<std::uint8_t>(std::min(4, (value * 4 + full / 2) / full));
}

}  // namespace

std::optional<NokiaFamilyInfo> NokiaFamilyFor(const std::string& protocol) {
  for (const NokiaFamilyInfo& f : kFamilies)
    if (protocol == f.protocol) return f;
  return std::nullopt;
}

bool IsNokiaProtocol(const std::string& protocol) { return NokiaFamilyFor(protocol).has_value(); }

std::vector<std::string> NokiaProtocols() {
  std::vector<std::string> out;
  for (const NokiaFamilyInfo& f : kFamilies) out.emplace_back(f.protocol);
  return out;
}

void ApplyNokiaIdentity(PhoneState& state, const NokiaFamilyInfo& family) {
  state.manufacturer = "Nokia";
  state.model = family.productCode;
  state.revision = family.firmware;
  state.imei = family.imei;
  // The 6610 comes with its gallery's two folders, a picture in the first.
  if (family.gallery && state.gallery.empty())
    state.gallery = {GalleryFolder{1, "Images", {GalleryFile{1, "Nokia.bmp", "424D"}}}, GalleryFolder{2, "Tones", {}}};
}

std::vector<NokiaMessage> NokiaPhone::Answer(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const bool dct3 = family_.generation == NokiaGeneration::kDct3;
  const std::string& code = state_.model;

  // Hardware and software version: lines of text after 00 01 00 03.
  if (Is(r, 0xD1, {0x00, 0x01, 0x00, 0x03})) {
    Bytes d = {0x00, 0x01, 0x00, 0x03};
    Append(d, state_.revision + "\n" + family_.firmwareDate + "\n" + code + "\n(c) NMP.");
    out.push_back({0xD2, std::move(d)});
    return out;
  }
  // PhoNet over Bluetooth: the PC's start frame is answered in kind.
  if (Is(r, 0xD0, {0x04})) {
    out.push_back({0xD0, {0x05}});
    return out;
  }
  if (dct3 && Is(r, 0x1B, {0x00, 0x01, 0x00, 0x01})) {
    Bytes d = {0x00, 0x01, 0x00, 0x02};
    Append(d, state_.imei);
    d.push_back(0x00);
    out.push_back({0x1B, std::move(d)});
    return out;
  }
  if (!dct3 && Is(r, 0x1B, {0x00, 0x01, 0x00, 0x00, 0x41})) {
    // 00 01 00 01, the request's 00 41, then the IMEI with its length
    // (terminator included) in front of it.
    Bytes d = {0x00, 0x01, 0x00, 0x01, 0x00, 0x41, 0x00, 0x00, 0x00,
               static_cast<std::uint8_t>(state_.imei.size() + 1)};
    Append(d, state_.imei);
    d.push_back(0x00);
    out.push_back({0x1B, std::move(d)});
    return out;
  }
  if (dct3 && r.type == 0x40 && r.data.size() >= 4 && r.data[0] == 0x00 && r.data[1] == 0x01) {
    // The service ("security") commands of these phones: 0x64 switches
    // them on, 0x66 reads the IMEI, 0xC8/0xCA/0xCC read version strings.
    // Each reply names its command in byte 2.
    const std::uint8_t cmd = r.data[2], sub = r.data[3];
    Bytes d = {0x00, 0x01, cmd, sub};
    std::string text;
    bool known = true;
    if (cmd == 0x64) {
      // Byte 5 is the key the phone wants back with the MSID request.
      d.insert(d.end(), {0x00, kMsidKey});
      out.push_back({0x40, std::move(d)});
      return out;
    } else if (cmd == 0x8A) {
      // SIM lock state: no locks set (flags 5 and 6), the four lock
      // values as semi-octets from byte 9, their counters from byte 21.
      d.insert(d.end(), {0x00, 0x00, 0x00, 0x00, 0x00});
      for (int i = 0; i < 12; ++i) d.push_back(0x00);
      d.insert(d.end(), {0x00, 0x00, 0x00, 0x00});
      out.push_back({0x40, std::move(d)});
      return out;
    } else if (cmd == 0xB4) {
      // Mobile station ID, answered under the next command number: 13
      // bytes from byte 5.
      d[2] = 0xB5;
      d.push_back(0x00);
      for (std::uint8_t i = 0; i < 13; ++i) d.push_back(static_cast<std::uint8_t>(0x10 + i));
      out.push_back({0x40, std::move(d)});
      return out;
    } else if (cmd == 0x66) {
      AppendField(d, state_.imei, 16);
      out.push_back({0x40, std::move(d)});
      return out;
    } else if (cmd == 0xC8 && sub == 0x05) {
      text = family_.hardware;
    } else if (cmd == 0xC8 && sub == 0x02) {
      text = "3A7F";  // MCU checksum
    } else if (cmd == 0xC8 && sub == 0x09) {
      text = "A";  // DSP ROM
    } else if (cmd == 0xC8 && sub == 0x12) {
      text = "E";  // the language pack
    } else if (cmd == 0xCA && sub == 0x01) {
      text = family_.productNumber;
    } else if (cmd == 0xCC && sub == 0x01) {
      text = state_.imei;  // the IMEI the phone left the factory with
    } else if (cmd == 0xCC && sub == 0x02) {
      text = family_.manufactured;
    } else {
      known = false;
    }
    if (known) {
      d.push_back(0x00);
      Append(d, text);
      d.push_back(0x00);
      out.push_back({0x40, std::move(d)});
    }
    return out;
  }
  if (!dct3 && Is(r, 0x1B, {0x00, 0x01, 0x00, 0x07})) {
    // Phone information in blocks, each ended by a run of zero bytes: the
    // version text (at byte 10, as in the version reply) and the language
    // pack (block 0x58, the letter before its terminator).
    Bytes d = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
    Append(d, state_.revision + "\n" + family_.firmwareDate + "\n" + code + "\n");
    d.insert(d.end(), {0x00, 0x00, 0x58, 0x01, 0x00, 'E', 0x00, 0x00});
    out.push_back({0x1B, std::move(d)});
    return out;
  }
  if (!dct3 && r.type == 0x1B && r.data.size() >= 6 && r.data[0] == 0x00 && r.data[1] == 0x03) {
    // Version strings of the second header form (00 03): 02 07 hardware,
    // 04 0B the sales package number; the reply counts the function byte
    // up by one and carries the text from byte 10.
    std::string text;
    if (r.data[2] == 0x02 && r.data[3] == 0x07 && r.data[5] == 0x08)
      text = "1.3";  // the power-management chip's version
    else if (r.data[2] == 0x02 && r.data[3] == 0x07)
      text = family_.hardware;
    else if (r.data[2] == 0x04 && r.data[3] == 0x0B)
      text = family_.productNumber;
    else
      return out;
    Bytes d = {0x00, 0x03, r.data[2], static_cast<std::uint8_t>(r.data[3] + 1), 0x00, 0x02, 0x00, 0x00, 0x00,
               static_cast<std::uint8_t>(text.size() + 1)};
    Append(d, text);
    d.push_back(0x00);
    out.push_back({0x1B, std::move(d)});
    return out;
  }
  if (!dct3 && r.type == 0x42 && r.data.size() >= 4 && r.data[0] == 0x00 && r.data[2] == 0x02 &&
      r.data[3] == 0x01 && (r.data[1] == 0x07 || r.data[1] == 0x05)) {
    // Factory data: 07 the IMEI the phone left the factory with, 05 the
    // month it was made. Byte 7 names which (1 IMEI, 2 month; 0 would mean
    // no SIM card to ask), the text follows from byte 14.
    const bool imei = r.data[1] == 0x07;
    Bytes d = {0x00, r.data[1], 0x02, 0x02, 0x00, 0x01, 0x00, static_cast<std::uint8_t>(imei ? 0x01 : 0x02),
               0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (imei) {
      Append(d, state_.imei);
      d.push_back(0x00);
    } else {
      // The month as a number in byte 13, the year as 16 bits from byte 14.
      const std::string m = family_.manufactured;  // "MM/YYYY"
      const int month = std::stoi(m.substr(0, 2)), year = std::stoi(m.substr(3));
      d[13] = static_cast<std::uint8_t>(month);
      d.push_back(static_cast<std::uint8_t>(year >> 8));
      d.push_back(static_cast<std::uint8_t>(year & 0xFF));
    }
    out.push_back({0x42, std::move(d)});
    return out;
  }
  if (!dct3 && (Is(r, 0x53, {0x00, 0x01, 0x00, 0x12}) || Is(r, 0x53, {0x00, 0x01, 0x00, 0x0C}))) {
    // SIM lock configuration: nothing locked, all zeros. 0x12 asks for a
    // record of 64 bytes, 0x0C for the 30-byte summary.
    const bool record = r.data[3] == 0x12;
    Bytes d(record ? 64 : 30, 0x00);
    d[1] = 0x01;
    d[3] = static_cast<std::uint8_t>(r.data[3] + 1);
    out.push_back({0x53, std::move(d)});
    return out;
  }
  if (dct3 && Is(r, 0x02, {0x00, 0x01, 0x00, 0x33, 0x64}) && r.data.size() >= 6) {
    // Message centre `location` (only the first is set): format, validity,
    // the default recipient and the centre as 12-byte address fields from
    // bytes 9 and 21, the centre's name from byte 33.
    const std::uint8_t location = r.data[5];
    if (location != 1 || state_.smsc.empty()) {
      out.push_back({0x02, {0x00, 0x01, 0x00, 0x35, location}});
      return out;
    }
    Bytes d = {0x00, 0x01, 0x00, 0x34, location, 0x00, 0x00, 0x00, 0xA7};
    Bytes none(12, 0x00);
    d.insert(d.end(), none.begin(), none.end());
    Bytes centre = EncodeScAddress(state_.smsc);
    centre.resize(12, 0x00);
    d.insert(d.end(), centre.begin(), centre.end());
    Append(d, "SMSC 1");
    d.push_back(0x00);
    out.push_back({0x02, std::move(d)});
    return out;
  }
  if (!dct3 && Is(r, 0x02, {0x00, 0x01, 0x00, 0x14}) && r.data.size() >= 5) {
    // Message centre in blocks from byte 9 (identifier, length): 0x82 of
    // kind 2 holds the centre's address, 0x81 its name.
    Bytes d = {0x00, 0x01, 0x00, 0x15, r.data[4], 0x00, 0x00, 0xA7, 0x02};
    Bytes centre = EncodeScAddress(state_.smsc);
    d.push_back(0x82);
    d.push_back(static_cast<std::uint8_t>(3 + centre.size()));
    d.push_back(0x02);
    d.insert(d.end(), centre.begin(), centre.end());
    const std::string name = "SMSC 1";
    d.push_back(0x81);
    d.push_back(static_cast<std::uint8_t>(3 + name.size() * 2));
    d.push_back(static_cast<std::uint8_t>(name.size()));
    for (char c : name) d.insert(d.end(), {0x00, static_cast<std::uint8_t>(c)});
    out.push_back({0x02, std::move(d)});
    return out;
  }
  if (family_.phoneIdMessage && Is(r, 0x05, {0x00, 0x01, 0x00, 0x13}) && r.data.size() >= 7) {
    // A profile setting: profile, setting number, value (0x21, the menu
    // language, reads 1: English).
    out.push_back({0x05, {0x00, 0x01, 0x00, 0x14, r.data[4], r.data[6], 0x01}});
    return out;
  }
  if (dct3 && Is(r, 0x0A, {0x00, 0x01, 0x00, 0x70})) {
    // Network information: status (1 home, 4 not registered), selection
    // (0 automatic), cell id and area code, the network code.
    const std::string& c = state_.mcc;
    const std::string& n = state_.mnc;
    auto digit = [](const std::string& s, std::size_t i) { return i < s.size() ? (s[i] - '0') & 0x0F : 0x0F; };
    const bool registered = c.size() == 3 && n.size() >= 2;
    out.push_back({0x0A, {0x00, 0x01, 0x00, 0x71, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(registered ? 0x01 : 0x04),
                          0x00, 0x12, 0x34, 0x56, 0x78, static_cast<std::uint8_t>((digit(c, 1) << 4) | digit(c, 0)),
                          static_cast<std::uint8_t>(0xF0 | digit(c, 2)),
                          static_cast<std::uint8_t>((digit(n, 1) << 4) | digit(n, 0))}});
    return out;
  }
  if (family_.phoneIdMessage && Is(r, 0x02, {0x00, 0x01, 0x00, 0x0D})) {
    // The PC asks to be told about incoming messages.
    out.push_back({0x02, {0x00, 0x01, 0x00, 0x0E, 0x00}});
    return out;
  }
  if (family_.phoneIdMessage && r.type == 0x01 && r.data.size() >= 4 && r.data[0] == 0x00 && r.data[1] == 0x01) {
    // Calls: 01 dial (number length, digits, call settings), 06 answer,
    // 08 hang up; a dialled call's id comes back under 0x53.
    const std::uint8_t fn = r.data[3];
    if (fn == 0x01 && r.data.size() >= 5 && r.data.size() >= 5u + r.data[4]) {
      const std::string number(r.data.begin() + 5, r.data.begin() + 5 + r.data[4]);
      phone_.Dial(number, nullptr);
      out.push_back({0x01, {0x00, 0x01, 0x00, 0x53, 0x01}});
    } else if (fn == 0x06) {
      phone_.Answer();
    } else if (fn == 0x08) {
      phone_.HangUp();
    }
    return out;
  }
  if (family_.phoneIdMessage && (Is(r, 0x05, {0x00, 0x01, 0x00, 0x33}) || Is(r, 0x05, {0x00, 0x01, 0x00, 0x30}) ||
                                 Is(r, 0x05, {0x00, 0x01, 0x00, 0x16}) || Is(r, 0x05, {0x00, 0x01, 0x00, 0x18}) ||
                                 Is(r, 0x03, {0x00, 0x01, 0x00, 0x13}) || Is(r, 0x00, {0x0C, 0x01})))
    return ClassicMedia(r);
  if (r.type == 0x47 && std::string(family_.protocol) == "nokia-8210") return PictureFolder(r);
  if (family_.phoneIdMessage && r.type == 0x03) return ClassicPhonebook(r);
  if (family_.phoneIdMessage && (Is(r, 0x14, {0x00, 0x01, 0x00}) || Is(r, 0x02, {0x00, 0x01, 0x00, 0x07}) ||
                                 Is(r, 0x02, {0x00, 0x01, 0x00, 0x01})))
    return ClassicSms(r);
  if (!family_.phoneIdMessage) {
    auto block = BlockFamilies(r);
    if (!block.empty()) return block;
  }
  if (family_.phoneIdMessage && Is(r, 0x04, {0x00, 0x01, 0x00, 0x01})) {
    // Phone status: mode (1 = on), signal bars, power source, battery bars.
    Bytes d = {0x00, 0x01, 0x00, 0x02, 0x01, Bars(state_.rssi == 99 ? 0 : state_.rssi, 31), 0x01, 0x01,
               Bars(state_.batteryLevel, 100)};
    out.push_back({0x04, std::move(d)});
    return out;
  }
  if (family_.phoneIdMessage && Is(r, 0x04, {0x00, 0x01, 0x00, 0x03})) {
    // Phone ID: IMEI, product code, hardware and software version in
    // fixed fields.
    Bytes d = {0x00, 0x01, 0x00, 0x04, 0x01};
    AppendField(d, state_.imei, 16);
    AppendField(d, code, 14);
    AppendField(d, family_.hardware, 5);
    std::string sw = state_.revision;
    if (sw.rfind("V ", 0) == 0) sw.erase(0, 2);
    AppendField(d, sw, 10);
    out.push_back({0x04, std::move(d)});
    return out;
  }
  return out;
}

}  // namespace phonesim
