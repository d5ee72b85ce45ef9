// The 7110, 6310 and 6610 families' data messages. These phones keep
// phonebook entries as lists of typed blocks, messages in numbered folders
// (each message a frame of blocks), and send operator logos in the
// vertical-strip layout of their startup pictures. Written from how these
// phones answer on the wire; the state is the same JSON phone the AT and
// older Nokia phones serve.
#include <algorithm>

#include "sim/nokia_phone.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

NokiaMessage Reply(std::uint8_t type, Bytes data) { return {type, std::move(data)}; }

void Put16(Bytes& b, std::size_t v) {
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}
int Get16(const Bytes& d, std::size_t at) { return (d[at] << 8) | d[at + 1]; }

// Names and texts travel as UCS-2, high byte first; characters beyond the
// basic plane are not representable on these phones and become '?'.
Bytes Ucs2(const std::string& utf8) {
  Bytes out;
  for (char32_t c : Utf8ToUtf32(utf8)) {
    const char32_t u = c > 0xFFFF ? U'?' : c;
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
  }
  return out;
}
// `n` bytes of UCS-2 text, ending early at a zero character.
std::string FromUcs2(const std::uint8_t* p, std::size_t n) {
  std::u32string text;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    const char32_t c = static_cast<char32_t>((p[i] << 8) | p[i + 1]);
    if (c == 0) break;
    text += c;
  }
  return Utf32ToUtf8(text);
}

// Memory codes of these phones: 0x05 the phone's own memory, 0x06 the SIM,
// 0x10 the caller groups.
constexpr std::uint8_t kMemPhone = 0x05, kMemSim = 0x06, kMemGroups = 0x10;
const char* PhonebookName(std::uint8_t code) {
  return code == kMemPhone ? "ME" : code == kMemSim ? "SM" : nullptr;
}

// Phonebook error causes, in byte 10 of a reply whose byte 6 is 0x0F.
constexpr std::uint8_t kPbInvalidMemory = 0x30, kPbEmpty = 0x33, kPbTooHigh = 0x34, kPbTooLong = 0x36,
                       kPbFull = 0x3E;

// Number types inside a 0x0B block and the kinds the state names them by.
struct NumberKind {
  std::uint8_t code;
  const char* name;
};
constexpr NumberKind kNumberKinds[] = {{0x0A, "general"}, {0x03, "mobile"}, {0x02, "home"}, {0x06, "work"}, {0x04, "fax"}};
// Text items (block identifiers) and their kinds.
constexpr NumberKind kTextKinds[] = {{0x08, "email"}, {0x09, "postal"}, {0x0A, "note"}, {0x2C, "url"}};

std::uint8_t NumberCode(const std::string& kind) {
  for (const NumberKind& k : kNumberKinds)
    if (kind == k.name) return k.code;
  return 0x0A;
}
const char* NumberName(std::uint8_t code) {
  for (const NumberKind& k : kNumberKinds)
    if (code == k.code) return k.name;
  return "general";
}

// Block header: identifier, 00 00, total length, the block's number.
void TextBlock(Bytes& out, std::uint8_t id, std::uint8_t number, const std::string& text) {
  const Bytes t = Ucs2(text);
  const std::size_t chars = std::min<std::size_t>(t.size() / 2, 120);
  out.insert(out.end(), {id, 0x00, 0x00, static_cast<std::uint8_t>((chars + 4) * 2), number,
                         static_cast<std::uint8_t>((chars + 1) * 2)});
  out.insert(out.end(), t.begin(), t.begin() + static_cast<long>(chars * 2));
  out.insert(out.end(), {0x00, 0x00});
}
void NumberBlock(Bytes& out, std::uint8_t number, std::uint8_t type, const std::string& digits) {
  const Bytes t = Ucs2(digits);
  const std::size_t chars = std::min<std::size_t>(t.size() / 2, 120);
  out.insert(out.end(), {0x0B, 0x00, 0x00, static_cast<std::uint8_t>((chars + 6) * 2), number, type, 0x00, 0x00,
                         0x00, static_cast<std::uint8_t>((chars + 1) * 2)});
  out.insert(out.end(), t.begin(), t.begin() + static_cast<long>(chars * 2));
  out.insert(out.end(), {0x00, 0x00});
}
void ByteBlock(Bytes& out, std::uint8_t id, std::uint8_t number, std::uint8_t value, std::uint8_t at7 = 0) {
  out.insert(out.end(), {id, 0x00, 0x00, 0x08, number, value, 0x00, at7});
}

// The blocks of one phonebook entry, in the phone's order: name, numbers
// (the default first), text items, caller group.
Bytes EntryBlocks(const PhonebookEntry& e, int* count) {
  Bytes out;
  std::uint8_t n = 0;
  if (!e.name.empty()) TextBlock(out, 0x07, ++n, e.name);
  if (!e.number.empty()) NumberBlock(out, ++n, NumberCode(e.numberKind), e.number);
  for (const PhonebookItem& item : e.items) {
    bool number = false;
    for (const NumberKind& k : kNumberKinds)
      if (item.kind == k.name) {
        NumberBlock(out, ++n, k.code, item.text);
        number = true;
      }
    if (number) continue;
    for (const NumberKind& k : kTextKinds)
      if (item.kind == k.name) TextBlock(out, k.code, ++n, item.text);
  }
  if (e.group >= 1 && e.group <= 5) ByteBlock(out, 0x1E, ++n, static_cast<std::uint8_t>(e.group));
  *count = n;
  return out;
}

// A phonebook reply: the entry's memory and index echoed, then the blocks.
// The 7110 carries its block count in byte 17, the others in byte 21.
// The 7110 echoes memory and index in bytes 9-11, the others in 11-13.
Bytes EntryReply(bool n7110, std::uint8_t mem, int index, const Bytes& blocks, int count) {
  Bytes d = {0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00};
  if (!n7110) d.insert(d.end(), {0x00, 0x00});
  d.push_back(mem);
  Put16(d, static_cast<std::size_t>(index));
  d.resize(n7110 ? 17 : 21, 0x00);
  d.push_back(static_cast<std::uint8_t>(count));
  d.insert(d.end(), blocks.begin(), blocks.end());
  return d;
}
Bytes PhonebookError(std::uint8_t fn, std::uint8_t mem, int index, std::uint8_t cause) {
  Bytes d = {0x00, 0x01, 0x00, fn, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00, cause, mem};
  Put16(d, static_cast<std::size_t>(index));
  d.resize(22, 0x00);
  return d;
}

// The blocks of an entry the PC writes (from `at`, `count` of them); false
// when a block runs past the message.
struct WrittenEntry {
  std::string name;
  std::vector<std::pair<std::string, std::string>> numbers;  // kind, digits
  std::vector<PhonebookItem> items;
  int group = 0;
  int ringtone = -1;
  int logoWidth = 0, logoHeight = 0;
  Bytes logo;
};
bool ParseBlocks(const Bytes& d, std::size_t at, int count, WrittenEntry* e) {
  for (int i = 0; i < count; ++i) {
    if (at + 5 > d.size()) return false;
    const std::size_t length = d[at + 3];
    if (length < 5 || at + length > d.size()) return false;
    const std::uint8_t* b = d.data() + at;
    auto text = [&](std::size_t lengthAt) {
      if (lengthAt >= length) return std::string();
      return FromUcs2(b + lengthAt + 1, std::min<std::size_t>(b[lengthAt], length - lengthAt - 1));
    };
    switch (b[0]) {
      case 0x07: e->name = text(5); break;
      case 0x0B:
        if (length >= 10) e->numbers.emplace_back(NumberName(b[5]), text(9));
        break;
      case 0x1E:
        if (length >= 6) e->group = b[5];
        break;
      case 0x0C:  // a caller group's ringtone: byte 5, or byte 7 when 5 is zero
        if (length >= 8) e->ringtone = b[5] != 0 ? b[5] : b[7];
        break;
      case 0x1B:  // a caller group's logo: width, height, 00 00, size, bits
        if (length >= 10) {
          e->logoWidth = b[5];
          e->logoHeight = b[6];
          e->logo.assign(b + 10, b + length);
        }
        break;
      default:
        for (const NumberKind& k : kTextKinds)
          if (b[0] == k.code) e->items.push_back({k.name, text(5)});
        break;
    }
    at += length;
  }
  return true;
}

// --- pictures: the state keeps operator and caller logos row-major (as the
// older phones send them), startup pictures in vertical strips (a byte is
// eight pixels of a column, the top one in bit 0).
Bytes RowsToStrips(const Bytes& rows, int w, int h) {
  Bytes strips(static_cast<std::size_t>((h + 7) / 8) * static_cast<std::size_t>(w), 0x00);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t bit = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
      if (bit / 8 < rows.size() && (rows[bit / 8] & (0x80 >> (bit % 8))))
        strips[static_cast<std::size_t>(y / 8) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] |=
            static_cast<std::uint8_t>(1 << (y % 8));
    }
  return strips;
}
Bytes StripsToRows(const std::uint8_t* strips, int w, int h) {
  Bytes rows((static_cast<std::size_t>(w) * static_cast<std::size_t>(h) + 7) / 8, 0x00);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (strips[static_cast<std::size_t>(y / 8) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)] &
          (1 << (y % 8))) {
        const std::size_t bit = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
        rows[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
      }
  return rows;
}
std::size_t StripBytes(int w, int h) { return static_cast<std::size_t>((h + 7) / 8) * static_cast<std::size_t>(w); }

int Digit(const std::string& s, std::size_t i) { return i < s.size() ? (s[i] - '0') & 0x0F : 0x0F; }
void PutNetworkCode(Bytes& b, const std::string& mcc, const std::string& mnc) {
  b.push_back(static_cast<std::uint8_t>((Digit(mcc, 1) << 4) | Digit(mcc, 0)));
  b.push_back(static_cast<std::uint8_t>(0xF0 | Digit(mcc, 2)));
  b.push_back(static_cast<std::uint8_t>((Digit(mnc, 1) << 4) | Digit(mnc, 0)));
}
void GetNetworkCode(const std::uint8_t* p, std::string* mcc, std::string* mnc) {
  auto c = [](int v) { return static_cast<char>('0' + v % 10); };
  *mcc = {c(p[0] & 0x0F), c(p[0] >> 4), c(p[1] & 0x0F)};
  *mnc = {c(p[2] & 0x0F), c(p[2] >> 4)};
}

}  // namespace

// ------------------------------------------------------------ messages

namespace nokia_frame {

// A stored PDU (service-centre address first) as the frame these phones
// keep a message in: kind (0 received, 2 outgoing), the frame's length,
// the first octet, then for a received message PID, DCS, the time stamp
// and 55 55 55, for an outgoing one the reference, PID, DCS and 00; then
// the block count and the blocks: 0x82 numbers (kind 1 the other party,
// kind 2 the centre, each in a 12-byte field), 0x08 the validity of an
// outgoing message, 0x80 the user data (octets, user-data length, data).
std::optional<Bytes> FromPdu(const Bytes& pdu) {
  if (pdu.empty()) return std::nullopt;
  std::size_t pos = 0;
  const std::size_t sca = 1u + pdu[0];
  if (sca > 12 || sca >= pdu.size()) return std::nullopt;
  const Bytes centre(pdu.begin(), pdu.begin() + static_cast<long>(sca));
  pos = sca;
  const std::uint8_t fo = pdu[pos++];
  const int kind = fo & 0x03;
  if (kind > 1) return std::nullopt;
  std::uint8_t mr = 0;
  if (kind == 1) {
    if (pos >= pdu.size()) return std::nullopt;
    mr = pdu[pos++];
  }
  if (pos >= pdu.size()) return std::nullopt;
  const std::size_t addr = 2 + (static_cast<std::size_t>(pdu[pos]) + 1) / 2;
  if (addr > 12 || pos + addr + 2 > pdu.size()) return std::nullopt;
  const Bytes address(pdu.begin() + static_cast<long>(pos), pdu.begin() + static_cast<long>(pos + addr));
  pos += addr;
  const std::uint8_t pid = pdu[pos++], dcs = pdu[pos++];
  Bytes stamp;
  int vp = -1;
  if (kind == 0) {
    if (pos + 7 > pdu.size()) return std::nullopt;
    stamp.assign(pdu.begin() + static_cast<long>(pos), pdu.begin() + static_cast<long>(pos + 7));
    pos += 7;
  } else {
    const int vpf = (fo >> 3) & 0x03;
    const std::size_t n = vpf == 0 ? 0 : vpf == 2 ? 1 : 7;
    if (pos + n > pdu.size()) return std::nullopt;
    if (n == 1) vp = pdu[pos];
    pos += n;
  }
  if (pos >= pdu.size()) return std::nullopt;
  const std::uint8_t udl = pdu[pos++];
  const Bytes ud(pdu.begin() + static_cast<long>(pos), pdu.end());
  if (ud.size() > 140) return std::nullopt;

  Bytes f = {static_cast<std::uint8_t>(kind == 0 ? 0x00 : 0x02), 0x00, fo};
  if (kind == 0) {
    f.insert(f.end(), {pid, dcs});
    f.insert(f.end(), stamp.begin(), stamp.end());
    f.insert(f.end(), {0x55, 0x55, 0x55, 0x03});
  } else {
    f.insert(f.end(), {mr, pid, dcs, 0x00, static_cast<std::uint8_t>(vp >= 0 ? 4 : 3)});
  }
  auto number = [&](std::uint8_t which, const Bytes& field, std::size_t octets) {
    f.insert(f.end(), {0x82, 0x10, which, static_cast<std::uint8_t>(octets)});
    Bytes padded = field;
    padded.resize(12, 0x00);
    f.insert(f.end(), padded.begin(), padded.end());
  };
  number(0x01, address, address.size());
  number(0x02, centre, centre[0] == 0 ? 0 : centre.size());
  if (vp >= 0) f.insert(f.end(), {0x08, 0x04, 0x01, static_cast<std::uint8_t>(vp)});
  f.insert(f.end(), {0x80, static_cast<std::uint8_t>(ud.size() + 4), static_cast<std::uint8_t>(ud.size()), udl});
  f.insert(f.end(), ud.begin(), ud.end());
  f[1] = static_cast<std::uint8_t>(std::min<std::size_t>(f.size() - 2, 0xFF));
  return f;
}

// The frame back as a PDU; nullopt when it is cut short or names no text.
std::optional<Bytes> ToPdu(const std::uint8_t* f, std::size_t n) {
  if (n < 8) return std::nullopt;
  const std::uint8_t kind = f[0], fo = f[2];
  if (kind != 0x00 && kind != 0x02) return std::nullopt;
  const bool deliver = kind == 0x00;
  const std::size_t countAt = deliver ? 15 : 7;
  if (n <= countAt) return std::nullopt;
  Bytes address = {0x00, 0x81}, centre = {0x00};
  int vp = -1;
  std::optional<Bytes> text;
  std::uint8_t udl = 0;
  std::size_t at = countAt + 1;
  for (int i = 0; i < f[countAt]; ++i) {
    if (at + 2 > n) return std::nullopt;
    // Some PCs count two bytes more in the text block than they send; the
    // block then ends with the message.
    const std::size_t length = std::min<std::size_t>(f[at + 1], n - at);
    if (length < 2) return std::nullopt;
    const std::uint8_t* b = f + at;
    if (b[0] == 0x82 && length >= 5) {
      if (b[2] == 0x01 && b[4] > 0) {
        const std::size_t octets = 2 + (static_cast<std::size_t>(b[4]) + 1) / 2;
        if (4 + octets > length) return std::nullopt;
        address.assign(b + 4, b + 4 + octets);
      } else if (b[2] == 0x02 && b[4] > 0) {
        const std::size_t octets = 1 + static_cast<std::size_t>(b[4]);
        if (4 + octets > length) return std::nullopt;
        centre.assign(b + 4, b + 4 + octets);
      }
    } else if (b[0] == 0x08 && length >= 4) {
      vp = b[3];
    } else if (b[0] == 0x80 && length >= 4) {
      if (4u + b[2] > length) return std::nullopt;
      text = Bytes(b + 4, b + 4 + b[2]);
      udl = b[3];
    }
    at += length;
  }
  if (!text) return std::nullopt;
  Bytes pdu = centre;
  if (deliver) {
    if (n < 12) return std::nullopt;
    pdu.push_back(fo);
    pdu.insert(pdu.end(), address.begin(), address.end());
    pdu.insert(pdu.end(), {f[3], f[4]});
    pdu.insert(pdu.end(), f + 5, f + 12);
  } else {
    pdu.push_back(static_cast<std::uint8_t>((fo & ~0x18) | (vp >= 0 ? 0x10 : 0x00)));
    pdu.push_back(f[3]);
    pdu.insert(pdu.end(), address.begin(), address.end());
    pdu.insert(pdu.end(), {f[4], f[5]});
    if (vp >= 0) pdu.push_back(static_cast<std::uint8_t>(vp));
  }
  pdu.push_back(udl);
  pdu.insert(pdu.end(), text->begin(), text->end());
  return pdu;
}

}  // namespace nokia_frame

namespace {

// The phone's status byte of a stored message and back (0 unread, 1 read,
// 2 unsent, 3 sent).
std::uint8_t StatusByte(int status) {
  static const std::uint8_t kBytes[] = {0x03, 0x01, 0x07, 0x05};
  return status >= 0 && status <= 3 ? kBytes[status] : 0x01;
}

// Folders of these phones: 2 the inbox, 3 the outbox (sent and unsent
// messages), 4 the archive, 5 the templates. Messages live on the SIM
// (memory byte 1) or in the phone (2); the state's two SMS memories.
struct FolderInfo {
  std::uint8_t id;
  const char* name;
};
constexpr FolderInfo kFolders[] = {{0x02, "Inbox"}, {0x03, "Outbox"}, {0x04, "Archive"}, {0x05, "Templates"}};
const char* SmsMemoryName(std::uint8_t m) { return m == 0x01 ? "SM" : m == 0x02 ? "ME" : nullptr; }
bool InFolder(const StoredSms& s, std::uint8_t folder) {
  return folder == 0x02 ? s.status <= 1 : folder == 0x03 ? s.status >= 2 : false;
}

}  // namespace

std::vector<NokiaMessage> NokiaPhone::BlockPhonebook(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  const bool n7110 = family_.generation == NokiaGeneration::kDct3;
  if (d.size() < 4 || d[0] != 0x00 || d[1] != 0x01) return out;
  const std::uint8_t fn = d[3];
  auto book = [&](std::uint8_t mem) -> Phonebook* {
    const char* name = PhonebookName(mem);
    if (!name) return nullptr;
    auto it = state_.phonebooks.find(name);
    return it != state_.phonebooks.end() && it->second.capacity > 0 ? &it->second : nullptr;
  };

  if (fn == 0x03 && d.size() >= 6) {  // memory status
    const std::uint8_t mem = d[5];
    Phonebook* pb = book(mem);
    Bytes reply = {0x00, 0x01, 0x00, 0x04, 0x00, mem};
    if (!pb) {
      reply[4] = 0x0F;
      reply.resize(22, 0x00);
      reply[10] = kPbInvalidMemory;
      out.push_back(Reply(0x03, std::move(reply)));
      return out;
    }
    // 0x10 says the sizes are 16-bit: in byte 14 with capacity and used
    // from 18 (the 7110: byte 10, from 14).
    reply.resize(n7110 ? 10 : 14, 0x00);
    reply.insert(reply.end(), {0x10, 0x00, 0x00, 0x00});
    Put16(reply, static_cast<std::size_t>(pb->capacity));
    Put16(reply, pb->entries.size());
    out.push_back(Reply(0x03, std::move(reply)));
    return out;
  }
  if (fn == 0x07 && d.size() >= (n7110 ? 12u : 16u)) {  // read an entry or a caller group
    const std::uint8_t mem = d[9];
    const int index = n7110 ? Get16(d, 10) : Get16(d, 14);
    if (mem == kMemGroups) {
      if (index < 1 || index > 5) {
        out.push_back(Reply(0x03, PhonebookError(0x08, mem, index, kPbTooHigh)));
        return out;
      }
      const CallerGroupState& g = state_.callerGroups[static_cast<std::size_t>(index - 1)];
      Bytes blocks;
      std::uint8_t n = 0;
      if (!g.name.empty()) TextBlock(blocks, 0x07, ++n, g.name);
      ByteBlock(blocks, 0x0C, ++n, 0x00, static_cast<std::uint8_t>(g.ringtone));
      ByteBlock(blocks, 0x1C, ++n, 0x01);
      ByteBlock(blocks, 0x1E, ++n, static_cast<std::uint8_t>(index));
      Bytes bits = FromHex(g.logo).value_or(Bytes{});
      bits.resize((static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height) + 7) / 8, 0x00);
      blocks.insert(blocks.end(), {0x1B, 0x00, 0x00, static_cast<std::uint8_t>(std::min<std::size_t>(10 + bits.size(), 255)),
                                   ++n, static_cast<std::uint8_t>(g.width), static_cast<std::uint8_t>(g.height), 0x00,
                                   0x00, static_cast<std::uint8_t>(std::min<std::size_t>(bits.size(), 255))});
      blocks.insert(blocks.end(), bits.begin(), bits.begin() + static_cast<long>(std::min<std::size_t>(bits.size(), 245)));
      out.push_back(Reply(0x03, EntryReply(n7110, mem, index, blocks, n)));
      return out;
    }
    Phonebook* pb = book(mem);
    if (!pb) {
      out.push_back(Reply(0x03, PhonebookError(0x08, mem, index, kPbInvalidMemory)));
      return out;
    }
    if (index < 1 || index > pb->capacity) {
      out.push_back(Reply(0x03, PhonebookError(0x08, mem, index, kPbTooHigh)));
      return out;
    }
    auto it = pb->entries.find(index);
    if (it == pb->entries.end()) {
      out.push_back(Reply(0x03, PhonebookError(0x08, mem, index, kPbEmpty)));
      return out;
    }
    int count = 0;
    const Bytes blocks = EntryBlocks(it->second, &count);
    out.push_back(Reply(0x03, EntryReply(n7110, mem, index, blocks, count)));
    return out;
  }
  if (fn == 0x0B && d.size() >= (n7110 ? 18u : 22u)) {  // write an entry or a caller group
    // Memory at 11, index at 12, then the block count: at 17 with the
    // blocks from 18 on the 7110, at 21 with the blocks from 22 on the others.
    const std::uint8_t mem = d[11];
    int index = Get16(d, 12);
    WrittenEntry e;
    const std::size_t countAt = n7110 ? 17 : 21;
    if (!ParseBlocks(d, countAt + 1, d[countAt], &e)) return out;  // cut short: no answer, as a phone would
    auto ok = [&](int at) {
      Bytes reply = {0x00, 0x01, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, mem};
      Put16(reply, static_cast<std::size_t>(at));
      reply.insert(reply.end(), {0x00, 0x00, 0x00});
      out.push_back(Reply(0x03, std::move(reply)));
    };
    if (mem == kMemGroups) {
      if (index < 1 || index > 5) {
        out.push_back(Reply(0x03, PhonebookError(0x0C, mem, index, kPbTooHigh)));
        return out;
      }
      CallerGroupState& g = state_.callerGroups[static_cast<std::size_t>(index - 1)];
      g.name = e.name;
      if (e.ringtone >= 0) g.ringtone = e.ringtone;
      if (e.logoWidth > 0 && e.logoHeight > 0) {
        const std::size_t bytes = (static_cast<std::size_t>(e.logoWidth) * static_cast<std::size_t>(e.logoHeight) + 7) / 8;
        if (e.logo.size() >= bytes) {
          g.width = e.logoWidth;
          g.height = e.logoHeight;
          g.logo = ToHex(Bytes(e.logo.begin(), e.logo.begin() + static_cast<long>(bytes)));
        }
      }
      phone_.Commit();
      ok(index);
      return out;
    }
    Phonebook* pb = book(mem);
    if (!pb) {
      out.push_back(Reply(0x03, PhonebookError(0x0C, mem, index, kPbInvalidMemory)));
      return out;
    }
    if (index == 0xFFFF || index == 0) {  // a new entry: the first free location
      index = 0;
      for (int i = 1; i <= pb->capacity && index == 0; ++i)
        if (!pb->entries.count(i)) index = i;
      if (index == 0) {
        out.push_back(Reply(0x03, PhonebookError(0x0C, mem, 0xFFFF, kPbFull)));
        return out;
      }
    } else if (index > pb->capacity) {
      out.push_back(Reply(0x03, PhonebookError(0x0C, mem, index, kPbTooHigh)));
      return out;
    }
    PhonebookEntry entry;
    entry.index = index;
    entry.name = e.name;
    entry.group = e.group >= 1 && e.group <= 5 ? e.group : 0;
    for (std::size_t i = 0; i < e.numbers.size(); ++i) {
      if (i == 0) {
        entry.number = e.numbers[i].second;
        entry.numberKind = e.numbers[i].first;
      } else {
        entry.items.push_back({e.numbers[i].first, e.numbers[i].second});
      }
    }
    entry.items.insert(entry.items.end(), e.items.begin(), e.items.end());
    entry.type = entry.number.starts_with("+") ? 145 : 129;
    bool tooLong = static_cast<int>(CharacterCount(entry.name)) > pb->textLength ||
                   static_cast<int>(entry.number.size()) > pb->numberLength;
    // The SIM holds a name and one number; what else the PC sends it would
    // drop, so it refuses the entry rather than lose part of it.
    if (std::string(PhonebookName(mem)) == "SM" && !entry.items.empty()) tooLong = true;
    if (tooLong) {
      out.push_back(Reply(0x03, PhonebookError(0x0C, mem, index, kPbTooLong)));
      return out;
    }
    pb->entries[index] = entry;
    phone_.Commit();
    ok(index);
    return out;
  }
  if (fn == 0x0F && d.size() >= (n7110 ? 15u : 19u)) {  // delete
    const std::uint8_t mem = n7110 ? d[14] : d[18];
    const int index = Get16(d, 12);
    Phonebook* pb = book(mem);
    const std::uint8_t okFn = 0x10;
    if (!pb) {
      out.push_back(Reply(0x03, PhonebookError(okFn, mem, index, kPbInvalidMemory)));
      return out;
    }
    if (pb->entries.erase(index)) phone_.Commit();
    Bytes reply = {0x00, 0x01, static_cast<std::uint8_t>(n7110 ? 0x01 : 0x00), okFn, 0x00, 0x01, 0x00};
    out.push_back(Reply(0x03, std::move(reply)));
    return out;
  }
  return out;
}

std::vector<NokiaMessage> NokiaPhone::FolderSms(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  if (d.size() < 4 || d[0] != 0x00 || d[1] != 0x01) return out;
  const std::uint8_t fn = d[3];
  auto memory = [&](std::uint8_t m) -> SmsMemory* {
    const char* name = SmsMemoryName(m);
    if (!name) return nullptr;
    auto it = state_.sms.find(name);
    return it != state_.sms.end() && it->second.capacity > 0 ? &it->second : nullptr;
  };

  if (fn == 0x08) {  // memory status: the phone's memory from byte 10, the SIM's from 22
    Bytes reply = {0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (const char* name : {"ME", "SM"}) {
      const SmsMemory* m = memory(std::string(name) == "ME" ? 0x02 : 0x01);
      int used = 0, unread = 0;
      if (m)
        for (const auto& [i, s] : m->messages) {
          ++used;
          unread += s.status == 0;
        }
      Put16(reply, static_cast<std::size_t>(m ? m->capacity : 0));
      Put16(reply, static_cast<std::size_t>(used));
      Put16(reply, static_cast<std::size_t>(unread));
      if (std::string(name) == "ME") reply.resize(22, 0x00);
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x12) {  // folder names: blocks of one size, id at 2, name from 4
    Bytes reply = {0x00, 0x01, 0x00, 0x13, 0x00, static_cast<std::uint8_t>(std::size(kFolders))};
    constexpr std::size_t kBlock = 0x28;
    for (const FolderInfo& f : kFolders) {
      Bytes b = {0x01, static_cast<std::uint8_t>(kBlock), f.id, static_cast<std::uint8_t>(std::string(f.name).size())};
      const Bytes name = Ucs2(f.name);
      b.insert(b.end(), name.begin(), name.end());
      b.resize(kBlock, 0x00);
      reply.insert(reply.end(), b.begin(), b.end());
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x0C && d.size() >= 6) {  // folder listing: count at 6, locations from 8
    const std::uint8_t m = d[4], folder = d[5];
    Bytes reply = {0x00, 0x01, 0x00, 0x0D, m, folder};
    std::vector<int> locations;
    if (SmsMemory* mem = memory(m))
      for (const auto& [i, s] : mem->messages)
        if (InFolder(s, folder)) locations.push_back(i);
    Put16(reply, locations.size());
    for (int l : locations) Put16(reply, static_cast<std::size_t>(l));
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if ((fn == 0x02 || fn == 0x0E) && d.size() >= 8) {  // read a message, or its details (name)
    const std::uint8_t m = d[4], folder = d[5];
    const int location = Get16(d, 6);
    SmsMemory* mem = memory(m);
    StoredSms* s = nullptr;
    if (mem) {
      auto it = mem->messages.find(location);
      if (it != mem->messages.end() && InFolder(it->second, folder)) s = &it->second;
    }
    std::optional<Bytes> frame;
    if (s)
      if (auto pdu = FromHex(s->pdu)) frame = nokia_frame::FromPdu(*pdu);
    if (!frame) {
      // Cause 2: no message at this location.
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, static_cast<std::uint8_t>(fn + 1), 0x02}));
      return out;
    }
    if (fn == 0x0E) {
      // Details: the message's name (UCS-2 from byte 52; none here).
      Bytes reply = {0x00, 0x01, 0x00, 0x0F, m, folder};
      Put16(reply, static_cast<std::size_t>(location));
      reply.resize(56, 0x00);
      out.push_back(Reply(0x14, std::move(reply)));
      return out;
    }
    Bytes reply = {0x00, 0x01, 0x00, 0x03, m, StatusByte(s->status), 0x00, folder};
    Put16(reply, static_cast<std::size_t>(location));
    reply.insert(reply.end(), {0x00, 0x00, 0x00, 0x01});
    reply.insert(reply.end(), frame->begin(), frame->end());
    // Reading an unread message marks it read, as on the phone's screen.
    if (s->status == 0) {
      s->status = 1;
      phone_.Commit();
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x04 && d.size() >= 8) {  // delete
    const std::uint8_t m = d[4], folder = d[5];
    const int location = Get16(d, 6);
    SmsMemory* mem = memory(m);
    auto it = mem ? mem->messages.find(location) : decltype(mem->messages.end()){};
    if (!mem || it == mem->messages.end() || !InFolder(it->second, folder)) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x06, 0x02}));
      return out;
    }
    mem->messages.erase(it);
    phone_.Commit();
    out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x05, 0x00}));
    return out;
  }
  if (fn == 0x00 && d.size() >= 11) {  // save: memory, folder, location, status, 01, frame
    const std::uint8_t m = d[4], folder = d[5], statusByte = d[8];
    int location = Get16(d, 6);
    auto refuse = [&](std::uint8_t cause) { out.push_back(Reply(0x14, {0x00, 0x01, 0x00, 0x01, cause})); };
    SmsMemory* mem = memory(m);
    if (!mem || (folder != 0x02 && folder != 0x03)) {
      refuse(0x05);  // a folder that holds no messages here
      return out;
    }
    auto pdu = nokia_frame::ToPdu(d.data() + 10, d.size() - 10);
    if (!pdu || !InspectPdu(*pdu)) {
      refuse(0x02);
      return out;
    }
    if (location == 0) {
      for (int i = 1; i <= mem->capacity && location == 0; ++i)
        if (!mem->messages.count(i)) location = i;
      if (location == 0) {
        refuse(0x03);  // full
        return out;
      }
    } else if (location > mem->capacity) {
      refuse(0x02);
      return out;
    }
    const int status = folder == 0x02 ? (statusByte == 0x03 ? 0 : 1) : (statusByte == 0x05 ? 3 : 2);
    mem->messages[location] = StoredSms{location, status, ToHex(*pdu)};
    phone_.Commit();
    Bytes reply = {0x00, 0x01, 0x00, 0x01, 0x00, m};
    Put16(reply, static_cast<std::size_t>(location));
    reply.push_back(folder);
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  return out;
}

// Sending (type 0x02 function 0x02): the frame from byte 9. The phone
// answers with function 0x03: byte 8 is 0 when the network took the
// message (else the cause), byte 10 the message reference.
std::vector<NokiaMessage> NokiaPhone::FolderSend(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  std::optional<Bytes> pdu;
  if (d.size() > 10 && d[9] == 0x01) pdu = nokia_frame::ToPdu(d.data() + 10, d.size() - 10);
  if (!pdu || !InspectPdu(*pdu)) {
    out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}));
    return out;
  }
  const int mr = state_.nextMessageReference;
  state_.nextMessageReference = (mr + 1) & 0xFF;
  (*pdu)[1u + (*pdu)[0] + 1] = static_cast<std::uint8_t>(mr);
  state_.sent.push_back(SentSms{mr, ToHex(*pdu), UtcNow()});
  phone_.Commit();
  out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(mr)}));
  return out;
}

std::vector<NokiaMessage> NokiaPhone::StripMedia(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  if (r.type == 0x0A && d.size() >= 4 && d[3] == 0x23) {  // operator logo (and the network it is for)
    // 00 55 00 00 55, 02 (a logo is set) or 01, 0C 08, the network code,
    // 02 00 00 1A, size + 8, width, height, size twice, the picture in
    // vertical strips. Without a logo the reply stops after the code of
    // the network the phone is in.
    const bool have = !state_.operatorLogo.empty() && !state_.logoMcc.empty();
    Bytes reply = {0x00, 0x01, 0x00, 0x24, 0x00, 0x55, 0x00, 0x00, 0x55, static_cast<std::uint8_t>(have ? 0x02 : 0x01),
                   0x0C, 0x08};
    PutNetworkCode(reply, have ? state_.logoMcc : state_.mcc, have ? state_.logoMnc : state_.mnc);
    if (have) {
      const int w = state_.operatorLogoWidth, h = state_.operatorLogoHeight;
      const Bytes strips = RowsToStrips(FromHex(state_.operatorLogo).value_or(Bytes{}), w, h);
      reply.insert(reply.end(), {0x02, 0x00, 0x00, 0x1A, static_cast<std::uint8_t>((strips.size() + 8) & 0xFF),
                                 static_cast<std::uint8_t>(w), static_cast<std::uint8_t>(h)});
      Put16(reply, strips.size());
      Put16(reply, strips.size());
      reply.insert(reply.end(), strips.begin(), strips.end());
    }
    out.push_back(Reply(0x0A, std::move(reply)));
    return out;
  }
  if (r.type == 0x0A && d.size() >= 15 && d[3] == 0x25) {  // set or clear the operator logo
    std::string mcc, mnc;
    GetNetworkCode(d.data() + 12, &mcc, &mnc);
    if (d.size() >= 26 && d[20] > 0 && d[21] > 0) {
      const int w = d[20], h = d[21];
      const std::size_t bytes = StripBytes(w, h);
      if (d.size() < 26 + bytes) {
        out.push_back(Reply(0x0A, {0x00, 0x01, 0x00, 0xF0, 0x02}));
        return out;
      }
      const Bytes rows = StripsToRows(d.data() + 26, w, h);
      const bool blank = std::all_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b == 0; });
      if (blank && mcc == "000" && mnc == "00") {
        state_.logoMcc.clear();
        state_.logoMnc.clear();
        state_.operatorLogo.clear();
      } else {
        state_.logoMcc = mcc;
        state_.logoMnc = mnc;
        state_.operatorLogoWidth = w;
        state_.operatorLogoHeight = h;
        state_.operatorLogo = ToHex(rows);
      }
    } else {
      // The short form (no picture) gives the logo back to the network.
      state_.logoMcc.clear();
      state_.logoMnc.clear();
      state_.operatorLogo.clear();
    }
    phone_.Commit();
    out.push_back(Reply(0x0A, {0x00, 0x01, 0x00, 0x26, 0x00}));
    return out;
  }
  if (r.type == 0x7A && d.size() >= 5 && d[3] == 0x02 && d[4] == 0x0F) {  // startup picture
    // 0F 00 00 00 00 04, then C0 02 height, C0 03 width, C0 04 size (16
    // bits each), the picture in vertical strips from byte 22. A phone
    // without its own picture sends a blank one of its screen's size.
    const bool have = !state_.startupLogo.empty();
    const int w = have ? state_.startupWidth : 96, h = have ? state_.startupHeight : 65;
    Bytes strips = FromHex(state_.startupLogo).value_or(Bytes{});
    strips.resize(StripBytes(w, h), 0x00);
    Bytes reply = {0x00, 0x01, 0x00, 0x03, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0, 0x02};
    Put16(reply, static_cast<std::size_t>(h));
    reply.insert(reply.end(), {0xC0, 0x03});
    Put16(reply, static_cast<std::size_t>(w));
    reply.insert(reply.end(), {0xC0, 0x04});
    Put16(reply, strips.size());
    reply.insert(reply.end(), strips.begin(), strips.end());
    out.push_back(Reply(0x7A, std::move(reply)));
    return out;
  }
  if (r.type == 0x7A && d.size() >= 5 && d[3] == 0x02 && (d[4] == 0x01 || d[4] == 0x10)) {  // welcome or dealer note
    Bytes reply = {0x00, 0x01, 0x00, 0x03, d[4], 0x00};
    const Bytes text = Ucs2(d[4] == 0x01 ? state_.welcomeNote : state_.dealerNote);
    reply.insert(reply.end(), text.begin(), text.end());
    reply.insert(reply.end(), {0x00, 0x00});
    out.push_back(Reply(0x7A, std::move(reply)));
    return out;
  }
  if (r.type == 0x7A && d.size() >= 21 && d[3] == 0x04 && d[4] == 0x0F) {  // set the startup picture
    const int h = Get16(d, 11), w = Get16(d, 15);
    const std::size_t bytes = StripBytes(w, h);
    // The size field is two bytes from 19 or three from 19: the picture
    // starts where exactly its bytes remain.
    std::size_t at = 0;
    if (d.size() == 21 + bytes) at = 21;
    else if (d.size() == 22 + bytes) at = 22;
    if (at == 0 || w == 0 || h == 0) {
      out.push_back(Reply(0x7A, {0x00, 0x01, 0x00, 0x05, 0x0F, 0x02}));
      return out;
    }
    state_.startupWidth = w;
    state_.startupHeight = h;
    state_.startupLogo = ToHex(Bytes(d.begin() + static_cast<long>(at), d.end()));
    phone_.Commit();
    out.push_back(Reply(0x7A, {0x00, 0x01, 0x00, 0x05, 0x0F, 0x00}));
    return out;
  }
  if (r.type == 0xDB && d.size() >= 4 && d[3] == 0x01) {
    // Ringtone upload, step one: the PC asks for the slot it may write;
    // its number is byte 15 of the answer.
    Bytes reply = {0x00, 0x01, 0x00, 0x02};
    reply.resize(15, 0x00);
    reply.push_back(kRingtoneSlot);
    out.push_back(Reply(0xDB, std::move(reply)));
    return out;
  }
  if (r.type == 0x00 && !d.empty() && d[0] == kRingtoneSlot) {
    // Step two: the song for that slot, no answer. Its header is 11 bytes
    // (the song's length in byte 10) or the long form of 33.
    std::size_t header = 0;
    if (d.size() >= 11 && d[10] == d.size() - 11) header = 11;
    else if (d.size() > 33) header = 33;
    if (header == 0) return out;
    state_.ringtone = ToHex(Bytes(d.begin() + static_cast<long>(header), d.end()));
    phone_.Commit();
    return out;
  }
  return out;
}

}  // namespace phonesim

namespace phonesim {

std::vector<NokiaMessage> NokiaPhone::BlockFamilies(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  const bool n7110 = family_.generation == NokiaGeneration::kDct3;
  if (r.type == 0x00) return StripMedia(r);  // a ringtone: the slot's number comes first
  if (d.size() < 4 || d[0] != 0x00) return out;
  const std::uint8_t fn = d[3];
  if (r.type == 0x03) return BlockPhonebook(r);
  if (r.type == 0x14) return n7110 ? Sms7110(r) : FolderSms(r);
  if (r.type == 0x02 && fn == 0x02 && !n7110) return FolderSend(r);
  if (r.type == 0x02 && fn == 0x01 && n7110) return ClassicSms(r);  // sent like the older phones' messages
  if (r.type == 0x6D && family_.gallery) return Gallery(r);
  if (r.type == 0x0A && (fn == 0x23 || fn == 0x25)) return StripMedia(r);
  if (r.type == 0x7A || r.type == 0xDB) return StripMedia(r);
  if (r.type == 0x02 && fn == 0x1A) {  // connection set-up, both steps
    out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x1B, d.size() > 4 ? d[4] : std::uint8_t{0}, 0x00}));
    return out;
  }
  if (r.type == 0x02 && fn == 0x67) {  // the 7110's connection set-up
    out.push_back(Reply(0x02, {0x00, 0x01, 0x00, 0x68, 0x00}));
    return out;
  }
  if (r.type == 0x3F && (fn == 0x00 || fn == 0x0F)) {  // WAP functions off / the active connection set
    out.push_back(Reply(0x3F, {0x00, 0x01, 0x00, static_cast<std::uint8_t>(fn == 0x00 ? 0x02 : 0x10), 0x00}));
    return out;
  }
  if (r.type == 0x39 && fn == 0x05) {  // the active profile
    out.push_back(Reply(0x39, {0x00, 0x01, 0x00, 0x06, 0x01}));
    return out;
  }
  if (r.type == 0x10) return out;  // the PC's subscription to message types: not answered
  const int percent = state_.rssi == 99 ? 0 : std::min(100, state_.rssi * 100 / 31);
  const int charge = std::clamp(state_.batteryLevel, 0, 100);
  if (r.type == 0x0A && fn == 0x0B && !n7110) {  // signal: percent in byte 8
    out.push_back(Reply(0x0A, {0x00, 0x01, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(percent)}));
    return out;
  }
  if (r.type == 0x0A && fn == 0x81 && n7110) {  // signal: percent in byte 4
    out.push_back(Reply(0x0A, {0x00, 0x01, 0x00, 0x82, static_cast<std::uint8_t>(percent)}));
    return out;
  }
  if (r.type == 0x17 && fn == 0x0A && !n7110) {  // battery: of byte 8 bars, byte 9 are lit
    out.push_back(Reply(0x17, {0x00, 0x01, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x00, 0x07,
                               static_cast<std::uint8_t>((charge * 7 + 50) / 100)}));
    return out;
  }
  if (r.type == 0x17 && fn == 0x02 && n7110) {  // battery: percent in byte 5
    out.push_back(Reply(0x17, {0x00, 0x01, 0x00, 0x03, 0x00, static_cast<std::uint8_t>(charge)}));
    return out;
  }
  if (r.type == 0x01 && d.size() >= 4) {
    // Calls: 01 dial (the number as GSM characters after its length, or
    // after 0C as UCS-2), 06 answer, 08 hang up; a dialled call's id comes
    // back under 0x53.
    if (fn == 0x01 && d.size() >= 6 && d[4] == 0x0C && d.size() >= 6u + 2u * d[5]) {
      phone_.Dial(FromUcs2(d.data() + 6, 2u * d[5]), nullptr);
      out.push_back(Reply(0x01, {0x00, 0x01, 0x00, 0x53, 0x01}));
    } else if (fn == 0x01 && d.size() >= 5 && d.size() >= 5u + d[4]) {
      phone_.Dial(std::string(d.begin() + 5, d.begin() + 5 + d[4]), nullptr);
      out.push_back(Reply(0x01, {0x00, 0x01, 0x00, 0x53, 0x01}));
    } else if (fn == 0x06) {
      phone_.Answer();
    } else if (fn == 0x08) {
      phone_.HangUp();
    }
    return out;
  }
  return out;
}

std::optional<NokiaMessage> NokiaPhone::FolderMessageNotice(int index, const std::string& pduHex) const {
  auto pdu = FromHex(pduHex);
  if (!pdu) return std::nullopt;
  auto frame = nokia_frame::FromPdu(*pdu);
  if (!frame) return std::nullopt;
  // The SIM (1), the inbox (2), the location, unread (3), then the frame
  // from byte 10, as a saved message is written.
  Bytes d = {0x00, 0x01, 0x00, 0x04, 0x01, 0x02};
  Put16(d, static_cast<std::size_t>(index));
  d.insert(d.end(), {0x03, 0x01});
  d.insert(d.end(), frame->begin(), frame->end());
  return NokiaMessage{0x02, std::move(d)};
}

NokiaMessage NokiaPhone::CallNotice(std::uint8_t callId, const std::string& number) const {
  if (family_.phoneIdMessage) {
    // Call id, call kind, the caller's number (GSM characters, length first).
    Bytes d = {0x00, 0x01, 0x00, 0x05, callId, 0x00, static_cast<std::uint8_t>(std::min<std::size_t>(number.size(), 64))};
    d.insert(d.end(), number.begin(), number.begin() + d[6]);
    return {0x01, std::move(d)};
  }
  // Call id, mode (3: voice), the number's length in characters, UCS-2.
  const Bytes digits = Ucs2(number.substr(0, 64));
  Bytes d = {0x00, 0x01, 0x00, 0x05, callId, 0x03, static_cast<std::uint8_t>(digits.size() / 2)};
  d.insert(d.end(), digits.begin(), digits.end());
  return {0x01, std::move(d)};
}

// The 6610 family's gallery (type 0x6D):
// - 0x30 (28 bytes) the root: 0x31 with the folder count, then per folder
//   its id (16 bits), name length in characters and UCS-2 name;
// - 0x14 (10 bytes, folder id at 8) a folder: 0x15 with the folder id,
//   the file count (16 bits), then per file its id (16 bits), size (32
//   bits), name length and UCS-2 name; 0x16 when there is no such folder;
// - 0x40 (246 bytes) a file or one part of it: folder id at 4, flags at 6
//   (1 first part, 2 last part), name length at 7, the UCS-2 name in the 80
//   bytes from 8, the part's length at 88 (16 bits), its bytes from 90.
//   0x41 with folder and file id once the last part is in (0x41 with file
//   id 0 for a part taken); 0x42 with cause 1 (no such folder), 2 (a part
//   out of order or too long) or 3 (the gallery is full).
std::vector<NokiaMessage> NokiaPhone::Gallery(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  const std::uint8_t fn = d[3];
  auto folder = [&](int id) -> GalleryFolder* {
    for (GalleryFolder& f : state_.gallery)
      if (f.id == id) return &f;
    return nullptr;
  };
  if (fn == 0x30) {
    Bytes reply = {0x00, 0x01, 0x00, 0x31, static_cast<std::uint8_t>(std::min<std::size_t>(state_.gallery.size(), 255))};
    for (const GalleryFolder& f : state_.gallery) {
      const Bytes name = Ucs2(f.name);
      Put16(reply, static_cast<std::size_t>(f.id));
      reply.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(name.size() / 2, 255)));
      reply.insert(reply.end(), name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(name.size(), 510)));
    }
    out.push_back(Reply(0x6D, std::move(reply)));
    return out;
  }
  if (fn == 0x14 && d.size() >= 10) {
    const int id = Get16(d, 8);
    const GalleryFolder* f = folder(id);
    if (!f) {
      out.push_back(Reply(0x6D, {0x00, 0x01, 0x00, 0x16, d[8], d[9]}));
      return out;
    }
    Bytes reply = {0x00, 0x01, 0x00, 0x15};
    Put16(reply, static_cast<std::size_t>(id));
    Put16(reply, f->files.size());
    for (const GalleryFile& file : f->files) {
      const std::size_t size = file.data.size() / 2;
      const Bytes name = Ucs2(file.name);
      Put16(reply, static_cast<std::size_t>(file.id));
      Put16(reply, size >> 16);
      Put16(reply, size & 0xFFFF);
      reply.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(name.size() / 2, 255)));
      reply.insert(reply.end(), name.begin(), name.begin() + static_cast<long>(std::min<std::size_t>(name.size(), 510)));
    }
    out.push_back(Reply(0x6D, std::move(reply)));
    return out;
  }
  if (fn == 0x40) {
    auto refuse = [&](std::uint8_t cause) {
      upload_ = Upload{};
      out.push_back(Reply(0x6D, {0x00, 0x01, 0x00, 0x42, cause}));
    };
    if (d.size() < 90) {
      refuse(0x02);
      return out;
    }
    const int id = Get16(d, 4);
    const std::uint8_t flags = d[6];
    const std::size_t nameChars = std::min<std::size_t>(d[7], 40);
    const std::string name = FromUcs2(d.data() + 8, nameChars * 2);
    const std::size_t length = static_cast<std::size_t>(Get16(d, 88));
    GalleryFolder* f = folder(id);
    if (!f) {
      refuse(0x01);
      return out;
    }
    if (name.empty() || 90 + length > d.size()) {
      refuse(0x02);
      return out;
    }
    if (flags & 0x01) {
      upload_ = Upload{id, name, {}};
    } else if (upload_.folder != id || upload_.name != name) {
      refuse(0x02);  // a later part of a file that was never started
      return out;
    }
    upload_.data.insert(upload_.data.end(), d.begin() + 90, d.begin() + static_cast<long>(90 + length));
    if (upload_.data.size() > 64 * 1024) {
      refuse(0x03);
      return out;
    }
    if (!(flags & 0x02)) {
      out.push_back(Reply(0x6D, {0x00, 0x01, 0x00, 0x41, d[4], d[5], 0x00, 0x00}));
      return out;
    }
    // The whole file is here: it replaces a file of the same name.
    GalleryFile* target = nullptr;
    int next = 1;
    for (GalleryFolder& any : state_.gallery)
      for (GalleryFile& file : any.files) next = std::max(next, file.id + 1);
    for (GalleryFile& file : f->files)
      if (file.name == name) target = &file;
    if (!target) {
      f->files.push_back(GalleryFile{next, name, ""});
      target = &f->files.back();
    }
    target->data = ToHex(upload_.data);
    const int fileId = target->id;
    upload_ = Upload{};
    phone_.Commit();
    Bytes reply = {0x00, 0x01, 0x00, 0x41, d[4], d[5]};
    Put16(reply, static_cast<std::size_t>(fileId));
    out.push_back(Reply(0x6D, std::move(reply)));
    return out;
  }
  return out;
}

}  // namespace phonesim

namespace phonesim {

// The 7110 keeps its folders by ids in steps of 8: 0x08 the inbox (its
// unread messages listed under 0xF8), 0x10 the outbox, 0x18 the archive,
// 0x20 the templates. Locations are the state's SIM and phone messages
// numbered one after the other, as the phone shows them.
std::vector<NokiaMessage> NokiaPhone::Sms7110(const NokiaMessage& r) {
  std::vector<NokiaMessage> out;
  const Bytes& d = r.data;
  const std::uint8_t fn = d[3];
  // The listing, read and delete replies carry 01 in byte 2 whichever
  // header the PC used.
  auto inFolder = [](const StoredSms& s, std::uint8_t folder) {
    return folder == 0x08 ? s.status == 1 : folder == 0xF8 ? s.status == 0 : folder == 0x10 ? s.status >= 2 : false;
  };
  if (fn == 0x36) return ClassicSms(r);  // memory status, as the older phones
  if (fn == 0x7A) {  // folder names: count, then id and zero-ended UCS-2 name
    static const std::pair<std::uint8_t, const char*> kNames[] = {
        {0x08, "Inbox"}, {0x10, "Outbox"}, {0x18, "Archive"}, {0x20, "Templates"}};
    Bytes reply = {0x00, 0x01, 0x00, 0x7B, static_cast<std::uint8_t>(std::size(kNames))};
    for (const auto& [id, name] : kNames) {
      reply.push_back(id);
      const Bytes text = Ucs2(name);
      reply.insert(reply.end(), text.begin(), text.end());
      reply.insert(reply.end(), {0x00, 0x00});
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x6B && d.size() >= 5) {  // folder listing: count, locations
    Bytes reply = {0x00, 0x01, 0x01, 0x6C};
    std::vector<int> locations;
    for (const auto& [i, s] : phone_.List("MT"))
      if (inFolder(*s, d[4])) locations.push_back(i);
    Put16(reply, locations.size());
    for (int l : locations) Put16(reply, static_cast<std::size_t>(l));
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  auto find = [&](std::uint8_t folder, int location) -> StoredSms* {
    StoredSms* s = phone_.Find("MT", location);
    if (s && (inFolder(*s, folder) || (folder == 0x08 && inFolder(*s, 0xF8)))) return s;
    return nullptr;
  };
  if (fn == 0x07 && d.size() >= 7) {  // read: status, type, the message block from 9
    StoredSms* s = find(d[4], Get16(d, 5));
    std::optional<Bytes> block;
    if (s)
      if (auto pdu = FromHex(s->pdu)) block = nokia_block::PduToBlock(*pdu);
    if (!block) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x01, 0x09, 0x07}));  // empty
      return out;
    }
    const std::uint8_t kind = ((*block)[12] & 0x03) == 1 ? 0x02 : 0x00;
    static const std::uint8_t kStatus[] = {0x03, 0x01, 0x07, 0x05};
    Bytes reply = {0x00, 0x01, 0x01, 0x08, kStatus[std::clamp(s->status, 0, 3)], 0x00, 0x00, 0x00, kind};
    reply.insert(reply.end(), block->begin(), block->end());
    if (s->status == 0) {
      s->status = 1;
      phone_.Commit();
    }
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x6E && d.size() >= 7) {  // details: no name (43 bytes)
    Bytes reply = {0x00, 0x01, 0x00, 0x6F, d[4], d[5], d[6]};
    reply.resize(43, 0x00);
    out.push_back(Reply(0x14, std::move(reply)));
    return out;
  }
  if (fn == 0x0A && d.size() >= 7) {  // delete
    const int location = Get16(d, 5);
    if (!find(d[4], location)) {
      out.push_back(Reply(0x14, {0x00, 0x01, 0x01, 0x0C, 0x02}));
      return out;
    }
    phone_.Erase("MT", location);
    phone_.Commit();
    out.push_back(Reply(0x14, {0x00, 0x01, 0x01, 0x0B}));
    return out;
  }
  return out;
}

}  // namespace phonesim
