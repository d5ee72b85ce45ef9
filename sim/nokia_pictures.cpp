// The 8210 family's picture folder (message type 0x47): picture messages
// kept apart from the SIM's text messages, each a sender, a short text and
// a 72 x 28 picture. Written from how these phones answer for it.
#include <algorithm>

#include "sim/nokia_phone.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The sender's address (digit count, type, swapped digits) back as text.
std::string AddressText(const std::uint8_t* p, std::size_t octets) {
  std::string out = p[1] == 0x91 ? "+" : "";
  for (std::size_t i = 2; i < octets; ++i)
    for (int nibble : {p[i] & 0x0F, p[i] >> 4})
      if (nibble <= 9 && out.size() < static_cast<std::size_t>(p[0]) + (p[1] == 0x91 ? 1 : 0))
        out += static_cast<char>('0' + nibble);
  return out;
}

// The phone keeps the text one byte a character (Latin-1).
Bytes Latin1(const std::string& utf8) {
  Bytes out;
  for (char32_t c : Utf8ToUtf32(utf8)) out.push_back(c > 0xFF ? '?' : static_cast<std::uint8_t>(c));
  return out;
}
std::string FromLatin1(const std::uint8_t* p, std::size_t n) {
  std::u32string text;
  for (std::size_t i = 0; i < n; ++i) text += static_cast<char32_t>(p[i]);
  return Utf32ToUtf8(text);
}

}  // namespace

// 01 read (location − 1) → 02: location − 1, the sender (digit count,
// type, digits; 00 00 for none), 00, text length, text, width, height,
// the picture's size (16 bits), the picture row by row; 06 when the
// location is empty or beyond the folder.
// 03 write (location − 1, sender, 00, text length, text, 00 width height
// 01, picture) → 04, or 05 for a location beyond the folder or a cut-off
// picture. Writing a blank picture without sender and text empties the
// location: that is how the folder's messages are deleted.
std::vector<NokiaMessage> NokiaPhone::PictureFolder(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  if (d.size() < 5 || d[0] != 0x00 || d[1] != 0x01) return out;
  const int location = d[4] + 1;
  const bool inFolder = location >= 1 && location <= PhoneState::kPictureSlots;
  if (d[3] == 0x01) {
    auto it = state_.pictures.find(location);
    if (!inFolder || it == state_.pictures.end()) {
      out.push_back({0x47, {0x00, 0x01, 0x00, 0x06, d[4]}});
      return out;
    }
    const PictureMessage& pm = it->second;
    Bytes reply = {0x00, 0x01, 0x00, 0x02, d[4]};
    if (pm.sender.empty()) {
      reply.insert(reply.end(), {0x00, 0x00});
    } else {
      const Bytes address = EncodeAddress(pm.sender);
      reply.insert(reply.end(), address.begin(), address.end());
    }
    reply.push_back(0x00);
    Bytes text = Latin1(pm.text);
    text.resize(std::min<std::size_t>(text.size(), 120));
    reply.push_back(static_cast<std::uint8_t>(text.size()));
    reply.insert(reply.end(), text.begin(), text.end());
    Bytes bits = FromHex(pm.bits).value_or(Bytes{});
    bits.resize((static_cast<std::size_t>(pm.width) * static_cast<std::size_t>(pm.height) + 7) / 8, 0x00);
    reply.insert(reply.end(), {static_cast<std::uint8_t>(pm.width), static_cast<std::uint8_t>(pm.height),
                               static_cast<std::uint8_t>(bits.size() >> 8), static_cast<std::uint8_t>(bits.size() & 0xFF)});
    reply.insert(reply.end(), bits.begin(), bits.end());
    out.push_back({0x47, std::move(reply)});
    return out;
  }
  if (d[3] == 0x03) {
    auto refuse = [&] { out.push_back({0x47, {0x00, 0x01, 0x00, 0x05, d[4]}}); };
    if (!inFolder || d.size() < 7) {
      refuse();
      return out;
    }
    PictureMessage pm;
    std::size_t p = 5;
    if (d[5] != 0) {
      const std::size_t octets = 2 + (static_cast<std::size_t>(d[5]) + 1) / 2;
      if (octets > 12 || p + octets > d.size()) {
        refuse();
        return out;
      }
      pm.sender = AddressText(d.data() + p, octets);
      p += octets;
    } else {
      p += 2;
    }
    if (p < d.size() && d[p] == 0x00) ++p;
    if (p >= d.size() || p + 1 + d[p] > d.size()) {
      refuse();
      return out;
    }
    pm.text = FromLatin1(d.data() + p + 1, d[p]);
    p += 1 + d[p];
    if (p + 4 > d.size() || d[p + 1] == 0 || d[p + 2] == 0) {
      refuse();
      return out;
    }
    pm.width = d[p + 1];
    pm.height = d[p + 2];
    const std::size_t bytes = (static_cast<std::size_t>(pm.width) * static_cast<std::size_t>(pm.height) + 7) / 8;
    if (p + 4 + bytes > d.size()) {
      refuse();
      return out;
    }
    const Bytes bits(d.begin() + static_cast<long>(p + 4), d.begin() + static_cast<long>(p + 4 + bytes));
    const bool blank = std::all_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 0; });
    if (blank && pm.sender.empty() && pm.text.empty()) {
      state_.pictures.erase(location);
    } else {
      pm.bits = ToHex(bits);
      state_.pictures[location] = pm;
    }
    phone_.Commit();
    out.push_back({0x47, {0x00, 0x01, 0x00, 0x04, d[4]}});
    return out;
  }
  return out;
}

}  // namespace phonesim
