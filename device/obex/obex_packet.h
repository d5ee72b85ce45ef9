#pragma once
// OBEX packets as phones exchange them: the byte layout, header encoding,
// the packet reader that frames a byte stream, and the request builder that
// lays headers and an object body out in packets small enough for the
// phone. Pure code over byte spans: no I/O, no threads; the link's reader
// thread feeds the reader, drivers build requests, tests and the fuzzers
// call both directly.
//
// Packet (requests and responses alike), multi-byte values big-endian:
//
//   offset  size  meaning
//   0       1     request opcode (0x80 set on the final packet of a
//                 request) or response code
//   1       2     packet length, these 3 bytes included
//   3       4     CONNECT and its response only: version 0x10, flags,
//                 maximum packet length the sender can receive
//   ...           headers
//
// Header: the top two bits of its id say how its value is stored:
//
//   bits  value
//   00    2-byte length (3 header bytes included), UTF-16BE text ended by 00 00
//   01    2-byte length (3 header bytes included), bytes
//   10    1 byte
//   11    4 bytes
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace obex {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

// Request opcodes; kFinal marks the last packet of a request.
inline constexpr std::uint8_t kConnect = 0x00;
inline constexpr std::uint8_t kDisconnect = 0x01;
inline constexpr std::uint8_t kPut = 0x02;
inline constexpr std::uint8_t kGet = 0x03;
inline constexpr std::uint8_t kSetPath = 0x05;
inline constexpr std::uint8_t kAbort = 0x7F;
inline constexpr std::uint8_t kFinal = 0x80;

// Response codes (the final bit is always set on responses).
inline constexpr std::uint8_t kContinue = 0x90;
inline constexpr std::uint8_t kSuccess = 0xA0;
inline constexpr std::uint8_t kCreated = 0xA1;
inline constexpr std::uint8_t kBadRequest = 0xC0;
inline constexpr std::uint8_t kForbidden = 0xC3;
inline constexpr std::uint8_t kNotFound = 0xC4;
inline constexpr std::uint8_t kNotAcceptable = 0xC6;
inline constexpr std::uint8_t kConflict = 0xC9;
inline constexpr std::uint8_t kLengthRequired = 0xCB;
inline constexpr std::uint8_t kPreconditionFailed = 0xCC;
inline constexpr std::uint8_t kRequestTooLarge = 0xCD;
inline constexpr std::uint8_t kInternalError = 0xD0;
inline constexpr std::uint8_t kNotImplemented = 0xD1;
inline constexpr std::uint8_t kDatabaseFull = 0xE0;

// Header ids.
inline constexpr std::uint8_t kName = 0x01;
inline constexpr std::uint8_t kType = 0x42;
inline constexpr std::uint8_t kTarget = 0x46;
inline constexpr std::uint8_t kWho = 0x4A;
inline constexpr std::uint8_t kAppParameters = 0x4C;
inline constexpr std::uint8_t kBody = 0x48;
inline constexpr std::uint8_t kEndOfBody = 0x49;
inline constexpr std::uint8_t kLength = 0xC3;
inline constexpr std::uint8_t kConnectionId = 0xCB;

// What CONNECT says about us.
inline constexpr std::uint8_t kVersion = 0x10;
inline constexpr std::uint16_t kMaxPacketLength = 0x4000;  // what we can receive
// The smallest maximum packet length a peer may announce.
inline constexpr std::uint16_t kMinPacketLength = 255;
// Bytes of one request packet after its opcode and length. Phones of this
// kind take small packets; a longer request is spread over several.
inline constexpr std::size_t kRequestData = 122;
// The target of the IrMC synchronisation service.
inline constexpr std::string_view kIrmcTarget = "IRMC-SYNC";

inline constexpr std::uint8_t kEncodingMask = 0xC0;
inline constexpr std::uint8_t kUnicodeHeader = 0x00;
inline constexpr std::uint8_t kBytesHeader = 0x40;
inline constexpr std::uint8_t kOneByteHeader = 0x80;
inline constexpr std::uint8_t kFourByteHeader = 0xC0;

// One header as found in a packet. `value` points into the packet: the
// text with its terminator (UTF-16BE), the bytes, or the 1 or 4 value bytes.
struct Header {
  std::uint8_t id = 0;
  ByteSpan value;
};

// Splits `headers` (a packet after its first 3 bytes, or after the 4
// CONNECT bytes too) into headers. nullopt when a header runs past the end
// or declares a length below 3.
std::optional<std::vector<Header>> ParseHeaders(ByteSpan headers);

// Header encoders: the complete header, id and length included.
// Text goes as UTF-16BE with its 00 00 terminator; an empty text gives the
// 3-byte empty header (the phone's default object).
Bytes TextHeader(std::uint8_t id, std::u16string_view text);
Bytes BytesHeader(std::uint8_t id, ByteSpan value);
Bytes FourByteHeader(std::uint8_t id, std::uint32_t value);
// 4-byte and 1-byte header values.
std::uint32_t FourByteValue(const Header& h);
// The UTF-16BE text of a Unicode header without its terminator; nullopt
// for an odd length.
std::optional<std::u16string> TextValue(const Header& h);

// One packet on the wire: [opcode or code][length][data].
Bytes MakePacket(std::uint8_t opcodeOrCode, ByteSpan data);

// The data of CONNECT (after opcode and length): version, flags, our
// maximum packet length, then a Target header when `target` is given.
Bytes ConnectData(std::string_view target);

// A CONNECT response's data: the peer's maximum packet length and where its
// headers start. nullopt when the 4 fixed bytes are missing.
struct ConnectInfo {
  std::uint8_t version = 0;
  std::uint16_t maxPacketLength = 0;
  ByteSpan headers;
};
std::optional<ConnectInfo> ParseConnectData(ByteSpan data);

// A request laid out in packets, the last one final.
struct RequestPacket {
  bool final = false;
  Bytes bytes;  // the whole packet
};

// Lays a request out in packets whose data (after opcode and length) takes
// at most `limit` bytes. `headers` are complete encoded headers, kept in
// order and never split: a header too long for the room left starts the
// next packet, and one longer than `limit` goes alone into a packet of its
// own. With `body`, the object follows as Body headers filling the room of
// each packet, its last piece as End of body in the final packet; an empty
// body is one empty End of body. So a packet that carries nothing else
// holds limit - 3 body bytes.
std::vector<RequestPacket> BuildRequest(std::uint8_t opcode, const std::vector<Bytes>& headers,
                                        const std::optional<ByteSpan>& body, std::size_t limit = kRequestData);

// What a GET response carries: the data of its first Body or End of body
// (empty when there is none), skipping every other header.
struct Received {
  std::uint8_t code = 0;
  ByteSpan body;
  bool hasBody = false;
  std::vector<Header> headers;
};
// nullopt for malformed headers.
std::optional<Received> ReadResponse(std::uint8_t code, ByteSpan headers);

// Frames OBEX packets out of a byte stream fed one byte at a time.
//
// Rules:
// - A packet is complete when as many bytes as its length field says have
//   arrived; its code and its data (after the 3 leading bytes) are then
//   reported. Bytes after it start the next packet.
// - A length below 3 cannot be a packet: those 3 bytes are dropped.
// - A packet longer than the buffer is dropped whole (the reader skips its
//   bytes), never cut into pieces that could pass for responses.
// - After kPartialPacketTimeouts read time-outs in a row a partial packet
//   is dropped; any byte restarts the count.
class PacketReader {
 public:
  enum class Result {
    kNone,     // nothing complete yet
    kPacket,   // a complete packet: Code() and Data()
    kDropped,  // bytes that cannot be a packet were dropped
  };

  explicit PacketReader(std::size_t capacity = kMaxPacketLength);

  Result Feed(std::uint8_t byte);
  // A read of the medium timed out; true when this dropped a partial packet.
  bool OnReadTimeout();
  // The last complete packet; valid until the next Feed.
  std::uint8_t Code() const { return packet_.empty() ? 0 : packet_[0]; }
  ByteSpan Data() const;
  // Bytes of the packet being assembled (or skipped).
  std::size_t Pending() const { return fill_ + skip_; }
  // Bytes the packet being read still lacks (at least 1): a reader that
  // reads no more than this never takes bytes that follow a packet.
  std::size_t Missing() const;
  void Reset();

 private:
  std::size_t capacity_;
  Bytes buffer_;
  std::size_t fill_ = 0;
  std::size_t skip_ = 0;  // bytes of an oversized packet still to skip
  Bytes packet_;
  int timeouts_ = 0;
};

// Upper-case hex of `data` with a space between bytes (logs, test output).
std::string HexDump(ByteSpan data);

}  // namespace obex
