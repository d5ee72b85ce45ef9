// The 5110, 3310 and 8210 families' data messages: what such a phone keeps
// (phonebook memories, caller groups, SMS memory, logos) and how it
// answers for it. Written from how these phones behave on the wire.
#include <algorithm>

#include "sim/nokia_phone.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Memory codes of these phones: 0x02 the phone's own memory, 0x03 the SIM.
const char* MemoryName(std::uint8_t code) {
  // Any other code gives nullptr, which ClassicPhonebook turns into no book and so an
  // invalid-memory answer for the memory functions.
  switch (code) {
    case 0x02: return "ME";
    case 0x03: return "SM";
    default: return nullptr;
  }
}

// Phonebook error causes (byte 4 of an error reply).
constexpr std::uint8_t kErrInvalidMemory = 0x7D;
// Sent for a location outside 1..capacity on both read and write; an empty location inside that
// range reads as a blank entry instead.
constexpr std::uint8_t kErrEmpty = 0x74;
// Sent when a written name has more characters than the book's textLength or the number more bytes
// than its numberLength.
constexpr std::uint8_t kErrTooLong = 0x90;

NokiaMessage Reply(std::uint8_t type, Bytes data) { return {type, std::move(data)}; }

// The 5110 and 8210 keep names as GSM characters, one a byte; the 3310 in
// UCS-2, two bytes a character, high byte first.
bool UnicodeNames(const NokiaFamilyInfo& f) { return std::string(f.protocol) == "nokia-3310"; }

Bytes EncodeName(const std::string& utf8, bool unicode) {
  Bytes out;
  // Characters are converted one at a time, so a single character with no GSM equivalent becomes
  // '?' instead of failing the whole name.
  for (char32_t c : Utf8ToUtf32(utf8)) {
    if (unicode) {
      // Code points beyond U+FFFF do not fit two bytes and become '?'; U+00E9, for example, goes
      // out as 0x00 0xE9.
      const char32_t u = c > 0xFFFF ? U'?' : c;
      out.push_back(static_cast<std::uint8_t>(u >> 8));
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      continue;
    }
    auto septets = ToGsmSeptets(std::u32string(1, c));
    if (!septets) septets = ToGsmSeptets(U"?");
    out.insert(out.end(), septets->begin(), septets->end());
  }
  return out;
}

// A name the PC wrote: UCS-2 when its length is even and a high byte is
// zero (the phone's own test), else GSM characters.
std::string DecodeName(const std::uint8_t* p, std::size_t n) {
  // Example: 00 41 00 42 has even length and a zero high byte, so it decodes as "AB" in UCS-2; 41
  // 42 has no zero at an even position and is read as GSM characters.
  bool ucs2 = n % 2 == 0 && n > 0;
  if (ucs2) {
    ucs2 = false;
    for (std::size_t i = 0; i < n; i += 2)
      if (p[i] == 0) ucs2 = true;
  }
  std::u32string text;
  if (ucs2) {
    for (std::size_t i = 0; i + 1 < n; i += 2) text += static_cast<char32_t>((p[i] << 8) | p[i + 1]);
    return Utf32ToUtf8(text);
  }
  return Utf32ToUtf8(FromGsmSeptets(Bytes(p, p + n)));
}

// p[0] is the address length byte, which must be readable. A zero length means only that byte. For
// a party address (digits true) it counts semi-octets, plus the length and type bytes: 11 digits
// give 2 + 6 = 8. For a centre address it counts octets after itself: 0x07 gives 8.
std::size_t AddressOctets(const std::uint8_t* p, bool digits) {
  if (p[0] == 0) return 1;
  return digits ? 2 + (static_cast<std::size_t>(p[0]) + 1) / 2 : 1 + static_cast<std::size_t>(p[0]);
}

// Stored status (0 unread, 1 read, 2 unsent, 3 sent) and the phone's byte.
std::uint8_t StatusByte(int status) {
  // An out-of-range status is stored as read (0x01). StatusOf maps each of the four bytes back to
  // its status, so 0..3 survive the round trip.
  static const std::uint8_t kBytes[] = {0x03, 0x01, 0x07, 0x05};
  return status >= 0 && status <= 3 ? kBytes[status] : 0x01;
}
int StatusOf(std::uint8_t byte) {
  switch (byte) {
    case 0x03: return 0;
    case 0x01: return 1;
    case 0x05: return 3;
    // Any byte not listed, 0x07 included, counts as unsent.
    default: return 2;
  }
}

}  // namespace

namespace nokia_block {

// --- the message block these phones keep and exchange: the centre's
// address in 12 bytes, the first octet at 12, then (one byte later for an
// outgoing message, whose reference stands at 13) protocol identifier,
// coding, user-data length, the other party's address in 12 bytes, 7 bytes
// of time stamp (validity for an outgoing message), the user data.

// A stored PDU (centre address first) as a block; nullopt when a field
// does not fit its slot or the PDU is cut short.
std::optional<Bytes> PduToBlock(const Bytes& pdu) {
  // Block offsets that follow: an incoming (deliver) message has the first octet at 12, pid 13,
  // dcs 14, length 15, address 16-27, stamp 28-34 and data from 35; an outgoing one shifts
  // everything after the reference at 13 by one. BlockToPdu reads the same offsets.
  std::size_t pos = 0;
  if (pdu.empty()) return std::nullopt;
  const std::size_t sca = AddressOctets(pdu.data(), false);
  // sca must also be less than the PDU size, so that the first octet exists after the centre
  // address.
  if (sca > 12 || sca >= pdu.size()) return std::nullopt;
  Bytes b(pdu.begin(), pdu.begin() + static_cast<long>(sca));
  b.resize(12, 0x00);
  pos = sca;
  const std::uint8_t fo = pdu[pos++];
  const int kind = fo & 0x03;
  // The two low bits of the first octet give the message kind: 0 is incoming, 1 is outgoing, and
  // other kinds are refused.
  if (kind > 1) return std::nullopt;
  // For an outgoing message the validity-format bits (0x18) are cleared; BlockToPdu always sets
  // them back to relative.
  b.push_back(kind == 1 ? static_cast<std::uint8_t>(fo & ~0x18) : fo);
  if (kind == 1) {
    if (pos >= pdu.size()) return std::nullopt;
    b.push_back(pdu[pos++]);
  }
  if (pos >= pdu.size()) return std::nullopt;
  const std::size_t addr = AddressOctets(pdu.data() + pos, true);
  // The +2 makes sure the protocol identifier and coding bytes follow the address.
  if (addr > 12 || pos + addr + 2 > pdu.size()) return std::nullopt;
  Bytes address(pdu.begin() + static_cast<long>(pos), pdu.begin() + static_cast<long>(pos + addr));
  address.resize(12, 0x00);
  pos += addr;
  const std::uint8_t pid = pdu[pos++], dcs = pdu[pos++];
  Bytes stamp(7, 0x00);
  if (kind == 0) {
    if (pos + 7 > pdu.size()) return std::nullopt;
    std::copy_n(pdu.begin() + static_cast<long>(pos), 7, stamp.begin());
    pos += 7;
  } else {
    const int vpf = (fo >> 3) & 0x03;
    // Format 2 (relative) has one octet; formats 1 and 3 have seven. Only a relative value is
    // kept, in the slot's first byte; any other case stores 0xFF. A message sent with no validity
    // therefore comes back from BlockToPdu with relative validity 0xFF.
    const std::size_t vp = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
    if (pos + vp > pdu.size()) return std::nullopt;
    stamp[0] = vp == 1 ? pdu[pos] : 0xFF;
    pos += vp;
  }
  // The user-data length byte must be present. The user data after it is copied as it stands and
  // is not checked against that length.
  if (pos >= pdu.size()) return std::nullopt;
  b.insert(b.end(), {pid, dcs, pdu[pos++]});
  b.insert(b.end(), address.begin(), address.end());
  b.insert(b.end(), stamp.begin(), stamp.end());
  b.insert(b.end(), pdu.begin() + static_cast<long>(pos), pdu.end());
  return b;
}

// The block back as a PDU (an outgoing one with a relative validity).
std::optional<Bytes> BlockToPdu(const std::uint8_t* b, std::size_t n) {
  // At least 13 bytes are needed so that the first octet at 12 can be read.
  if (n < 13) return std::nullopt;
  const std::size_t sca = AddressOctets(b, false);
  if (sca > 12) return std::nullopt;
  Bytes pdu(b, b + sca);
  const std::uint8_t fo = b[12];
  const int kind = fo & 0x03;
  const int s = kind == 1 ? 1 : 0;
  // 35 + s bytes cover every fixed field up to the end of the seven-byte stamp slot, so all the
  // fixed-offset reads below stay in bounds.
  if (kind > 1 || n < static_cast<std::size_t>(35 + s)) return std::nullopt;
  const std::uint8_t* address = b + 16 + s;
  const std::size_t addr = AddressOctets(address, true);
  if (addr > 12) return std::nullopt;
  const std::uint8_t pid = b[13 + s], dcs = b[14 + s], udl = b[15 + s];
  if (kind == 1) {
    // Example: a stored first octet 0x01 goes out as 0x11, an outgoing message with relative
    // validity, followed by the reference kept at 13.
    pdu.push_back(static_cast<std::uint8_t>((fo & ~0x18) | 0x10));
    pdu.push_back(b[13]);
  } else {
    pdu.push_back(fo);
  }
  // Only the address's real length is copied; the zero padding of its 12-byte slot is dropped.
  pdu.insert(pdu.end(), address, address + addr);
  pdu.push_back(pid);
  pdu.push_back(dcs);
  // An outgoing message takes only the first stamp byte as its relative validity; an incoming one
  // takes all seven time-stamp bytes.
  if (kind == 1)
    pdu.push_back(b[28 + s]);
  else
    pdu.insert(pdu.end(), b + 28, b + 35);
  pdu.push_back(udl);
  pdu.insert(pdu.end(), b + 35 + s, b + n);
  return pdu;
}

}  // namespace nokia_block

using nokia_block::BlockToPdu;
using nokia_block::PduToBlock;

std::optional<NokiaMessage> NokiaPhone::NewMessageNotice(int index, const std::string& pduHex) const {
  // Only families with phoneIdMessage set announce new messages. Bad hex or a PDU that does not
  // fit the block layout also gives no notice.
  if (!family_.phoneIdMessage) return std::nullopt;
  auto pdu = FromHex(pduHex);
  if (!pdu) return std::nullopt;
  auto block = PduToBlock(*pdu);
  if (!block) return std::nullopt;
  Bytes d = {0x00, 0x01, 0x00, 0x10, 0x00, static_cast<std::uint8_t>(index), 0x00};
  d.insert(d.end(), block->begin(), block->end());
  return NokiaMessage{0x02, std::move(d)};
}

std::vector<NokiaMessage> NokiaPhone::ClassicSms(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  // Every SMS function here works on the SIM memory only.
  SmsMemory& sim = state_.sms["SM"];
  auto used = [&] { return static_cast<int>(sim.messages.size()); };
  if (r.type == 0x14 && d.size() >= 5 && d[3] == 0x36) {  // SMS memory status
    int unread = 0;
    for (const auto& [i, m] : sim.messages) unread += m.status == 0;
    // Capacity, used and unread counts are each capped at 255 because each has one byte.
    out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x37, 0x64, 0x00, 0x00,
                               static_cast<std::uint8_t>(std::min(sim.capacity, 255)), 0x00, 0x00,
                               static_cast<std::uint8_t>(std::min(used(), 255)),
                               static_cast<std::uint8_t>(std::min(unread, 255))}));
    return out;
  }
  if (r.type == 0x02 && d.size() >= 6 && d[3] == 0x07) {  // read one location
    const int index = d[5];
    // An index out of range gives cause 0x02. An empty location, or a stored PDU that does not
    // convert, gives cause 0x07.
    if (index < 1 || index > sim.capacity) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x09, 0x02}));
      return out;
    }
    auto it = sim.messages.find(index);
    std::optional<Bytes> block;
    if (it != sim.messages.end())
      if (auto pdu = FromHex(it->second.pdu)) block = PduToBlock(*pdu);
    if (!block) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x09, 0x07}));
      return out;
    }
    // Kind byte: 0x02 for an outgoing block, 0x00 for an incoming one.
    const std::uint8_t kind = ((*block)[12] & 0x03) == 1 ? 0x02 : 0x00;
    // The status byte is taken before the message is marked read, so the first read of an unread
    // message still reports 0x03.
    Bytes reply = {0x00, 0x01, 0x00, 0x08, StatusByte(it->second.status), 0x00, 0x00, kind};
    reply.insert(reply.end(), block->begin(), block->end());
    // Reading an unread message marks it read, as on the phone's screen.
    if (it->second.status == 0) {
      it->second.status = 1;
      phone_.Commit();
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (r.type == 0x14 && d.size() >= 6 && d[3] == 0x0A) {  // delete
    const int index = d[5];
    if (index < 1 || index > sim.capacity) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x0C, 0x02}));
      return out;
    }
    // An empty location in range still answers success; only an actual removal is committed.
    if (sim.messages.erase(index)) phone_.Commit();
    out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x0B}));
    return out;
  }
  if (r.type == 0x14 && d.size() >= 8 && d[3] == 0x04) {  // save: status, 02, location, kind, block
    // Save layout: d[4] is the phone's status byte, d[6] the location, and the block starts at 8.
    // A block that does not convert gets cause 0x03.
    auto pdu = BlockToPdu(d.data() + 8, d.size() - 8);
    if (!pdu) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x06, 0x03}));
      return out;
    }
    int index = d[6];
    // Location 0 asks for the first free one. With capacity 3 and locations 1 and 3 taken, the
    // message goes to 2. Any location in 1..capacity is overwritten, whatever it holds.
    if (index == 0) {
      for (int i = 1; i <= sim.capacity && index == 0; ++i)
        if (!sim.messages.count(i)) index = i;
      if (index == 0) {
        out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x06, 0x02}));  // all locations busy
        return out;
      }
    } else if (index > sim.capacity) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x06, 0x03}));
      return out;
    }
    sim.messages[index] = StoredSms{index, StatusOf(d[4]), ToHex(*pdu)};
    phone_.Commit();
    out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x05, 0x00, static_cast<std::uint8_t>(index)}));
    return out;
  }
  if (r.type == 0x02 && d.size() >= 6 && d[3] == 0x01 && d[4] == 0x02) {  // send
    auto pdu = BlockToPdu(d.data() + 6, d.size() - 6);
    // The block must convert and InspectPdu must accept it, or the send fails with cause 1.
    if (!pdu || !InspectPdu(*pdu)) {
      out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x01}));  // failed, cause 1
      return out;
    }
    const int mr = state_.nextMessageReference;
    // References wrap modulo 256, so 255 is followed by 0.
    state_.nextMessageReference = (mr + 1) & 0xFF;
    (*pdu)[AddressOctets(pdu->data(), false) + 1] = static_cast<std::uint8_t>(mr);
    state_.sent.push_back(SentSms{mr, ToHex(*pdu), UtcNow()});
    phone_.Commit();
    out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(mr)}));
    return out;
  }
  return out;
}

std::vector<NokiaMessage> NokiaPhone::ClassicMedia(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  // Turns the i-th character into its digit value; a position past the end gives 0.
  auto digits = [](const std::string& s, std::size_t i) { return i < s.size() ? (s[i] - '0') & 0x0F : 0; };
  if (r.type == 0x00) {  // a ringtone: kept as it came, no answer
    // The first nine bytes are dropped, or all of them when fewer arrive, and the rest is stored
    // as hex.
    state_.ringtone = ToHex(Bytes(d.begin() + std::min<std::size_t>(9, d.size()), d.end()));
    phone_.Commit();
    return out;
  }
  if (r.type == 0x05 && d[3] == 0x33) {  // operator logo
    Bytes reply = {0x00, 0x01, 0x00, 0x34, 0x01};
    const std::string& c = state_.logoMcc;
    const std::string& n = state_.logoMnc;
    // Network code as swapped nibbles: MCC "262" and MNC "01" give 0x62, 0xF2, 0x10.
    reply.insert(reply.end(), {static_cast<std::uint8_t>((digits(c, 1) << 4) | digits(c, 0)),
                               static_cast<std::uint8_t>(0xF0 | digits(c, 2)),
                               static_cast<std::uint8_t>((digits(n, 1) << 4) | digits(n, 0))});
    // Without a logo of its own the phone still sends its (blank) picture.
    Bytes bits = FromHex(state_.operatorLogo).value_or(Bytes{});
    {
      // Stored bits are padded or cut to ceil(width × height / 8). A 72×14 logo takes 126 bytes,
      // so the size field reads 130, that is 0x00 0x82.
      bits.resize((static_cast<std::size_t>(state_.operatorLogoWidth) * state_.operatorLogoHeight + 7) / 8, 0x00);
      // The four extra bytes are the 00, width, height and 01 that come before the bits.
      const std::size_t block = bits.size() + 4;
      reply.insert(reply.end(), {static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF), 0x00,
                                 static_cast<std::uint8_t>(state_.operatorLogoWidth),
                                 static_cast<std::uint8_t>(state_.operatorLogoHeight), 0x01});
      reply.insert(reply.end(), bits.begin(), bits.end());
    }
    out.push_back(Reply(0x05, std::move(reply)));
    return out;
  }
  if (r.type == 0x05 && d[3] == 0x30) {  // set operator logo: 01, code, size, 00, w, h, 01, bits
    if (d.size() < 14) return out;
    // Width is at 11, height at 12 and bits from 14; zero in either size, or too few bits, gets
    // cause 0x7D.
    const std::size_t bytes = (static_cast<std::size_t>(d[11]) * d[12] + 7) / 8;
    if (d.size() < 14 + bytes || d[11] == 0 || d[12] == 0) {
      out.push_back(Reply(0x05, {0x00, 0x01, 0x00, 0x32, 0x7D}));
      return out;
    }
    // Each nibble is reduced modulo 10, so a filler nibble 0xF becomes '5'.
    auto digit = [](int v) { return static_cast<char>('0' + v % 10); };
    // Low nibble first: 0x62, 0xF2 gives "262". The high nibble of d[6] is not used.
    state_.logoMcc = {digit(d[5] & 0x0F), digit(d[5] >> 4), digit(d[6] & 0x0F)};
    state_.logoMnc = {digit(d[7] & 0x0F), digit(d[7] >> 4)};
    Bytes bits(d.begin() + 14, d.begin() + 14 + static_cast<long>(bytes));
    const bool blank = std::all_of(bits.begin(), bits.end(), [](std::uint8_t b) { return b == 0; });
    // The network code 000 00 with a blank picture gives the logo back to
    // the network.
    if (blank && state_.logoMcc == "000" && state_.logoMnc == "00") {
      // The stored width and height keep their earlier values when the logo is cleared.
      state_.logoMcc.clear();
      state_.logoMnc.clear();
      state_.operatorLogo.clear();
    } else {
      state_.operatorLogoWidth = d[11];
      state_.operatorLogoHeight = d[12];
      state_.operatorLogo = ToHex(bits);
    }
    phone_.Commit();
    out.push_back(Reply(0x05, {0x00, 0x01, 0x00, 0x31}));
    return out;
  }
  // Appends id, length and text, and returns how many blocks it added. The text goes as GSM
  // characters when every character maps, else as raw UTF-8 bytes, and is cut to 255. Empty text
  // adds nothing.
  auto textBlock = [](Bytes& to, std::uint8_t id, const std::string& text) {
    if (text.empty()) return 0;
    auto septets = ToGsmSeptets(Utf8ToUtf32(text));
    Bytes t = septets ? *septets : Bytes(text.begin(), text.end());
    t.resize(std::min<std::size_t>(t.size(), 255));
    to.push_back(id);
    to.push_back(static_cast<std::uint8_t>(t.size()));
    to.insert(to.end(), t.begin(), t.end());
    return 1;
  };
  if (r.type == 0x05 && d[3] == 0x16) {  // startup picture and welcome texts
    Bytes reply = {0x00, 0x01, 0x00, 0x17, 0x00};
    Bytes strips = FromHex(state_.startupLogo).value_or(Bytes{});
    int count = 0;
    if (!strips.empty()) {
      // The picture is stored in strips of eight rows, one byte per column: an 84×48 picture takes
      // 6 × 84 = 504 bytes. Height comes before width here, unlike the operator logo.
      strips.resize(static_cast<std::size_t>((state_.startupHeight + 7) / 8) * state_.startupWidth, 0x00);
      reply.insert(reply.end(), {0x01, static_cast<std::uint8_t>(state_.startupHeight),
                                 static_cast<std::uint8_t>(state_.startupWidth)});
      reply.insert(reply.end(), strips.begin(), strips.end());
      ++count;
    }
    count += textBlock(reply, 0x02, state_.welcomeNote);
    count += textBlock(reply, 0x03, state_.dealerNote);
    // The block count is known only after all blocks are added, so byte 4 is patched at the end.
    reply[4] = static_cast<std::uint8_t>(count);
    out.push_back(Reply(0x05, std::move(reply)));
    return out;
  }
  if (r.type == 0x05 && d[3] == 0x18) {  // set: count, then blocks
    if (d.size() < 5) return out;
    std::size_t pos = 5;
    std::string welcome, dealer;
    bool picture = false;
    // An unknown block id or a block cut short ends with no answer and no Commit.
    for (int i = 0; i < d[4]; ++i) {
      if (pos >= d.size()) return out;
      const std::uint8_t id = d[pos++];
      if (id == 0x01) {
        if (pos + 2 > d.size()) return out;
        const int h = d[pos], w = d[pos + 1];
        const std::size_t bytes = static_cast<std::size_t>((h + 7) / 8) * w;
        if (pos + 2 + bytes > d.size()) return out;
        state_.startupHeight = h;
        state_.startupWidth = w;
        state_.startupLogo = ToHex(Bytes(d.begin() + static_cast<long>(pos + 2),
                                         d.begin() + static_cast<long>(pos + 2 + bytes)));
        pos += 2 + bytes;
        picture = true;
      } else if (id == 0x02 || id == 0x03) {
        // d[pos] is the text length; the text is decoded as GSM characters.
        if (pos >= d.size() || pos + 1 + d[pos] > d.size()) return out;
        std::string text = Utf32ToUtf8(FromGsmSeptets(Bytes(d.begin() + static_cast<long>(pos + 1),
                                                              d.begin() + static_cast<long>(pos + 1 + d[pos]))));
        (id == 0x02 ? welcome : dealer) = text;
        pos += 1 + d[pos];
      } else {
        return out;
      }
    }
    // Texts not sent are cleared, as the phone replaces the whole set.
    if (!picture) state_.startupLogo.clear();
    state_.welcomeNote = welcome;
    state_.dealerNote = dealer;
    phone_.Commit();
    out.push_back(Reply(0x05, {0x00, 0x01, 0x00, 0x19}));
    return out;
  }
  if (r.type == 0x03 && d[3] == 0x13) {  // caller group: group-1, name, ringtone, 01, block
    if (d.size() < 6 || d[4] > 4) {
      out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x15, 0x7D}));
      return out;
    }
    // The set layout depends on the name length n. With n = 6, the ringtone is at 12, width at 17,
    // height at 18 and bits from 20. A message cut short gets no answer.
    const std::size_t n = d[5];
    if (d.size() < n + 14) return out;
    const int w = d[n + 11], h = d[n + 12];
    const std::size_t bytes = (static_cast<std::size_t>(w) * h + 7) / 8;
    if (d.size() < n + 14 + bytes) return out;
    CallerGroupState& g = state_.callerGroups[d[4]];
    g.name = DecodeName(d.data() + 6, n);
    g.ringtone = d[n + 6];
    g.width = w;
    g.height = h;
    g.logo = ToHex(Bytes(d.begin() + static_cast<long>(n + 14), d.begin() + static_cast<long>(n + 14 + bytes)));
    phone_.Commit();
    out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x14}));
    return out;
  }
  return out;
}

std::vector<NokiaMessage> NokiaPhone::ClassicPhonebook(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  // Every function needs the 00 01 00 header; d[3] selects the function and d[4] the memory.
  if (d.size() < 5 || d[0] != 0x00 || d[1] != 0x01 || d[2] != 0x00) return out;
  const std::uint8_t fn = d[3];
  const char* mem = MemoryName(d[4]);
  Phonebook* book = nullptr;
  if (mem) {
    auto it = state_.phonebooks.find(mem);
    // A memory that is unknown, not present, or of zero capacity leaves book null.
    if (it != state_.phonebooks.end() && it->second.capacity > 0) book = &it->second;
  }

  if (fn == 0x10) {  // caller group: d[4] is the group less one
    if (d[4] > 4) {
      out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x12, kErrInvalidMemory}));
      return out;
    }
    const CallerGroupState& g = state_.callerGroups[d[4]];
    Bytes reply = {0x00, 0x01, 0x00, 0x11, d[4]};
    // The name is encoded per family, and the rest of the reply mirrors the layout that
    // ClassicMedia accepts for a set.
    Bytes name = EncodeName(g.name, UnicodeNames(family_));
    name.resize(std::min<std::size_t>(name.size(), 255));
    reply.push_back(static_cast<std::uint8_t>(name.size()));
    reply.insert(reply.end(), name.begin(), name.end());
    Bytes bits = FromHex(g.logo).value_or(Bytes{});
    bits.resize((static_cast<std::size_t>(g.width) * g.height + 7) / 8, 0x00);
    const std::size_t block = bits.size() + 4;
    reply.insert(reply.end(), {static_cast<std::uint8_t>(g.ringtone), 0x01, static_cast<std::uint8_t>(block >> 8),
                               static_cast<std::uint8_t>(block & 0xFF), 0x00, static_cast<std::uint8_t>(g.width),
                               static_cast<std::uint8_t>(g.height), 0x01});
    reply.insert(reply.end(), bits.begin(), bits.end());
    out.push_back(Reply(0x03, std::move(reply)));
    return out;
  }
  if (fn == 0x07) {  // memory status: free and used locations
    if (!book) {
      out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x09, kErrInvalidMemory}));
      return out;
    }
    const int used = static_cast<int>(book->entries.size());
    // Free is capacity (capped at 255) less used, never below zero: capacity 250 with 3 entries
    // answers 247 free and 3 used.
    const int capacity = std::min(book->capacity, 255);
    out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x08, d[4], static_cast<std::uint8_t>(std::max(0, capacity - used)),
                               static_cast<std::uint8_t>(std::min(used, 255))}));
    return out;
  }
  if (fn == 0x01 && d.size() >= 6) {  // read one location
    const int index = d[5];
    if (!book) {
      out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x03, kErrInvalidMemory}));
      return out;
    }
    if (index < 1 || index > book->capacity) {
      out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x03, kErrEmpty}));
      return out;
    }
    Bytes reply = {0x00, 0x01, 0x00, 0x02, d[4]};
    auto it = book->entries.find(index);
    if (it == book->entries.end()) {
      // An empty location reads as no name, no number, no group.
      reply.insert(reply.end(), {0x00, 0x00, 0x05});
    } else {
      const PhonebookEntry& e = it->second;
      Bytes name = EncodeName(e.name, UnicodeNames(family_));
      name.resize(std::min<std::size_t>(name.size(), 255));
      reply.push_back(static_cast<std::uint8_t>(name.size()));
      reply.insert(reply.end(), name.begin(), name.end());
      // The number is sent as its raw characters, one byte each, and cut to 255.
      const std::string number = e.number.substr(0, 255);
      reply.push_back(static_cast<std::uint8_t>(number.size()));
      reply.insert(reply.end(), number.begin(), number.end());
      // Stored groups 1..5 go out as 0..4; any other value goes out as 5, meaning no group.
      reply.push_back(e.group >= 1 && e.group <= 5 ? static_cast<std::uint8_t>(e.group - 1) : 0x05);
    }
    out.push_back(Reply(0x03, std::move(reply)));
    return out;
  }
  if (fn == 0x04 && d.size() >= 7) {  // write (an empty name and number clears the location)
    const int index = d[5];
    auto refuse = [&](std::uint8_t cause) { out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x06, cause})); };
    if (!book) {
      refuse(kErrInvalidMemory);
      return out;
    }
    if (index < 1 || index > book->capacity) {
      refuse(kErrEmpty);
      return out;
    }
    std::size_t pos = 6;
    const std::size_t nameLength = d[pos++];
    // The >= makes sure the number-length byte follows the name.
    if (pos + nameLength >= d.size()) return out;  // cut short: no answer, as a phone would
    const std::string name = DecodeName(d.data() + pos, nameLength);
    pos += nameLength;
    const std::size_t numberLength = d[pos++];
    if (pos + numberLength > d.size()) return out;
    const std::string number(d.begin() + static_cast<long>(pos), d.begin() + static_cast<long>(pos + numberLength));
    pos += numberLength;
    // When the group byte is missing, 5 (no group) is used.
    const int groupByte = pos < d.size() ? d[pos] : 5;
    // Clearing happens even for an already empty location and is still committed and answered.
    if (name.empty() && number.empty()) {
      book->entries.erase(index);
    } else {
      // The name is limited in characters and the number in bytes.
      if (static_cast<int>(CharacterCount(name)) > book->textLength ||
          static_cast<int>(number.size()) > book->numberLength) {
        refuse(kErrTooLong);
        return out;
      }
      PhonebookEntry e;
      e.index = index;
      e.name = name;
      e.number = number;
      // A leading '+' marks an international number (type 145); anything else is stored as type
      // 129.
      e.type = number.starts_with("+") ? 145 : 129;
      // Group bytes 0..4 become groups 1..5; 5 or more becomes 0, which a read returns as 5.
      e.group = groupByte < 5 ? groupByte + 1 : 0;
      book->entries[index] = e;
    }
    phone_.Commit();
    out.push_back(Reply(0x03, {0x00, 0x01, 0x00, 0x05, d[4], static_cast<std::uint8_t>(index)}));
    return out;
  }
  return out;
}

}  // namespace phonesim
