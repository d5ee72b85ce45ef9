/*
 * Encodes and decodes OBEX packets. Header builders produce id-plus-value byte strings, and
 * BuildRequest packs headers and a body split into Body and End of body pieces into packets no
 * larger than a limit. MakePacket prefixes each packet with its code and a 16-bit big-endian
 * length. On the reading side, PacketReader assembles response packets byte by byte from a stream,
 * and ParseHeaders and ReadResponse split their data into headers and the first body.
 */
#include "device/obex/obex_packet.h"

#include <algorithm>

#include "device/obex/obex_timeouts.h"

namespace obex {
namespace {

// Big-endian; only the low 16 bits of v are written.
void PutU16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// The id's encoding bits fix each header's size. Text and byte headers carry a 2-byte length that
// includes the id and length bytes, one-byte headers have one value byte, and all others have
// four. Any header running past the data gives nullopt.
std::optional<std::vector<Header>> ParseHeaders(ByteSpan data) {
  std::vector<Header> out;
  std::size_t i = 0;
  while (i < data.size()) {
    Header h;
    h.id = data[i];
    std::size_t size;
    switch (h.id & kEncodingMask) {
      case kUnicodeHeader:
      case kBytesHeader:
        if (data.size() - i < 3) return std::nullopt;
        size = GetU16(&data[i + 1]);
        // A length below 3 is refused, which also guarantees i advances. A byte header of length 5
        // covers 5 bytes, and its value is the last 2.
        if (size < 3 || size > data.size() - i) return std::nullopt;
        h.value = data.subspan(i + 3, size - 3);
        break;
      case kOneByteHeader:
        size = 2;
        if (data.size() - i < size) return std::nullopt;
        h.value = data.subspan(i + 1, 1);
        break;
      default:
        size = 5;
        if (data.size() - i < size) return std::nullopt;
        h.value = data.subspan(i + 1, 4);
        break;
    }
    out.push_back(h);
    i += size;
  }
  return out;
}

Bytes TextHeader(std::uint8_t id, std::u16string_view text) {
  Bytes out;
  out.push_back(id);
  // Empty text gets no terminator, only id and length 3. Otherwise the terminator is counted: "ab"
  // gives 3 + 2*3 = 9 bytes, with value 00 61 00 62 00 00.
  if (text.empty()) {
    PutU16(out, 3);
    return out;
  }
  PutU16(out, 3 + 2 * (text.size() + 1));
  for (char16_t c : text) PutU16(out, c);
  PutU16(out, 0);
  return out;
}

Bytes BytesHeader(std::uint8_t id, ByteSpan value) {
  Bytes out;
  out.push_back(id);
  PutU16(out, 3 + value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

// Big-endian: 0x00012345 becomes id, 00 01 23 45.
Bytes FourByteHeader(std::uint8_t id, std::uint32_t value) {
  return Bytes{id, static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
               static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::uint32_t FourByteValue(const Header& h) {
  std::uint32_t v = 0;
  // Folds any number of bytes big-endian; with more than four, only the last four remain.
  for (std::uint8_t b : h.value) v = (v << 8) | b;
  return v;
}

std::optional<std::u16string> TextValue(const Header& h) {
  // An odd byte count cannot be UTF-16BE. Decoding stops at the first NUL, so the terminator and
  // anything after it are dropped.
  if (h.value.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < h.value.size(); i += 2) {
    char16_t c = static_cast<char16_t>((h.value[i] << 8) | h.value[i + 1]);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

Bytes MakePacket(std::uint8_t opcodeOrCode, ByteSpan data) {
  Bytes out;
  out.reserve(3 + data.size());
  out.push_back(opcodeOrCode);
  // The length covers the 3-byte prefix: 5 data bytes give length 8.
  PutU16(out, 3 + data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes ConnectData(std::string_view target) {
  // Version, flags 0, the largest packet this side accepts, then an optional Target byte header.
  Bytes out{kVersion, 0x00};
  PutU16(out, kMaxPacketLength);
  if (!target.empty()) {
    Bytes t = BytesHeader(kTarget, ByteSpan(reinterpret_cast<const std::uint8_t*>(target.data()), target.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

std::optional<ConnectInfo> ParseConnectData(ByteSpan data) {
  // The flags byte data[1] is not kept; the headers after the 4 fixed bytes are.
  if (data.size() < 4) return std::nullopt;
  ConnectInfo info;
  info.version = data[0];
  info.maxPacketLength = GetU16(&data[2]);
  info.headers = data.subspan(4);
  return info;
}

std::vector<RequestPacket> BuildRequest(std::uint8_t opcode, const std::vector<Bytes>& headers,
                                        const std::optional<ByteSpan>& body, std::size_t limit) {
  // Room for at least the Body header and one byte of the object.
  limit = std::max<std::size_t>(limit, 4);
  std::vector<Bytes> packets(1);
  for (const Bytes& h : headers) {
    // A header opens a new packet when it would overflow a non-empty one. A header longer than
    // limit therefore sits alone in an oversized packet, which the driver's FitsPhone check
    // rejects.
    if (!packets.back().empty() && packets.back().size() + h.size() > limit) packets.emplace_back();
    packets.back().insert(packets.back().end(), h.begin(), h.end());
  }
  if (body) {
    ByteSpan rest = *body;
    for (;;) {
      Bytes* p = &packets.back();
      // Whatever room is left, the object's end needs 3 bytes and a piece
      // of it at least 4.
      std::size_t room = p->size() < limit ? limit - p->size() : 0;
      if (rest.empty() ? room < 3 : room < 4) {
        packets.emplace_back();
        continue;
      }
      // Example with limit 20, a 9-byte Name header and a 30-byte body. Packet one gets 9 + 3 + 8
      // bytes and packet two a 17-byte Body. The third gets a 5-byte End of body, leaving data of
      // 20, 20 and 8 bytes.
      std::size_t take = std::min(rest.size(), room - 3);
      bool last = take == rest.size();
      Bytes h = BytesHeader(last ? kEndOfBody : kBody, rest.first(take));
      p->insert(p->end(), h.begin(), h.end());
      rest = rest.subspan(take);
      if (last) break;
      packets.emplace_back();
    }
  }
  std::vector<RequestPacket> out;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    RequestPacket r;
    r.final = i + 1 == packets.size();
    // Only the last packet carries kFinal in its opcode.
    r.bytes = MakePacket(static_cast<std::uint8_t>(opcode | (r.final ? kFinal : 0)), packets[i]);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<Received> ReadResponse(std::uint8_t code, ByteSpan data) {
  auto headers = ParseHeaders(data);
  if (!headers) return std::nullopt;
  Received r;
  r.code = code;
  for (const Header& h : *headers) {
    // Only the first Body or End of body becomes the body; every header is kept in headers.
    if (!r.hasBody && (h.id == kBody || h.id == kEndOfBody)) {
      r.body = h.value;
      r.hasBody = true;
    }
  }
  r.headers = std::move(*headers);
  return r;
}

// At least 3 so the prefix always fits. Feed stores at most one packet of length capacity_ or
// less, so writes stay inside buffer_.
PacketReader::PacketReader(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 3)) {
  buffer_.resize(capacity_);
}

void PacketReader::Reset() {
  fill_ = 0;
  skip_ = 0;
  packet_.clear();
  timeouts_ = 0;
}

ByteSpan PacketReader::Data() const {
  if (packet_.size() < 3) return {};
  return ByteSpan(packet_).subspan(3);
}

std::size_t PacketReader::Missing() const {
  // How many bytes to read next: the rest of a skipped packet, the rest of the 3-byte prefix, or
  // the rest of the packet. After A0 00 10 it is 13, and it is never 0.
  if (skip_ > 0) return skip_;
  if (fill_ < 3) return 3 - fill_;
  std::size_t length = GetU16(&buffer_[1]);
  return length > fill_ ? length - fill_ : 1;
}

bool PacketReader::OnReadTimeout() {
  // A partial packet is dropped only after kPartialPacketTimeouts read timeouts with no byte
  // between, since Feed resets the count. Returns true when something was dropped.
  if (++timeouts_ < obex_timeouts::kPartialPacketTimeouts) return false;
  timeouts_ = 0;
  bool dropped = fill_ > 0 || skip_ > 0;
  fill_ = 0;
  skip_ = 0;
  return dropped;
}

PacketReader::Result PacketReader::Feed(std::uint8_t byte) {
  timeouts_ = 0;
  // Data() is valid only right after the Feed that returned kPacket.
  packet_.clear();
  if (skip_ > 0) {
    --skip_;
    return Result::kNone;
  }
  buffer_[fill_++] = byte;
  if (fill_ < 3) return Result::kNone;
  std::size_t length = GetU16(&buffer_[1]);
  // An impossible length discards the prefix, and reading starts over at the next byte.
  if (length < 3) {
    fill_ = 0;
    return Result::kDropped;
  }
  if (length > capacity_) {
    // A packet too big for the buffer is skipped whole: its remaining length minus 3 bytes are
    // consumed without storing.
    skip_ = length - fill_;
    fill_ = 0;
    return Result::kDropped;
  }
  if (fill_ < length) return Result::kNone;
  packet_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
  fill_ = 0;
  return Result::kPacket;
}

// Uppercase hex bytes separated by spaces: 0xA0 0x00 0x03 gives "A0 00 03".
std::string HexDump(ByteSpan data) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out += ' ';
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

}  // namespace obex
