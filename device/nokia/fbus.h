#pragma once
// FBUS, the framing of Nokia's message protocol on the data cable (frame id
// 0x1E) and on the raw infrared port (0x1C). Pure code: the assembler is a
// byte-fed state machine and the sender only builds frames; the link's
// reader and writer own the medium, the timing and the threads.
//
// Frame layout (one byte order throughout: big-endian):
//
//   offset  size  content
//   0       1     frame id: 0x1E cable, 0x1C direct infrared
//   1       1     destination: 0x00 phone, 0x0C handheld
//   2       1     source: 0x0C handheld, 0x00 phone
//   3       1     message type
//   4       2     L = data bytes in this frame + 2
//   6       L-2   data bytes of this frame
//   4+L     1     frames left, this one included (1 = last frame)
//   5+L     1     sequence byte: bits 0-2 sequence number, 0x40 = first frame
//   6+L     0/1   0x00 when L is odd, so that the checksums start at an even offset
//   end-2   1     XOR of every byte at an even offset before it
//   end-1   1     XOR of every byte at an odd offset before the previous one
//
// An acknowledgement is a frame of type 0x7F with L = 2 whose two "trailer"
// bytes are the acknowledged message type and sequence number (0-7).
//
// Rules of the assembler (what the phone may send and what we make of it):
// - Outside a frame every byte but the frame id is line noise (the 0x55
//   synchronisation train, stray AT answers) and is skipped.
// - A frame whose length field is below 2 cannot hold its trailer; a frame
//   that would not fit the reader's 16384-byte buffer together with the
//   message gathered so far cannot be kept. Both are dropped at the header.
// - A frame with a bad checksum is dropped without an acknowledgement, so
//   the phone repeats it.
// - Type 0x7F is an acknowledgement; type 0xF4 is ignored and not
//   acknowledged; every other frame is acknowledged at once.
// - A frame whose type, frames-left and sequence bytes equal those of the
//   previous frame is the phone's repetition of a frame whose acknowledgement
//   it missed: acknowledged again, not used again.
// - Type 0xDA is acknowledged but never delivered.
// - A frame with the first-frame flag starts a new message (a message left
//   unfinished before it is dropped). A later frame must continue the
//   message in progress: the same type and one frame fewer left; otherwise
//   the message in progress is dropped with it, never glued to the wrong
//   data.
#include <cstdint>
#include <span>
#include <vector>

namespace fbus {

inline constexpr std::uint8_t kCableFrameId = 0x1E;
inline constexpr std::uint8_t kInfraredFrameId = 0x1C;
inline constexpr std::uint8_t kPhone = 0x00;
inline constexpr std::uint8_t kHandheld = 0x0C;
inline constexpr std::uint8_t kAckType = 0x7F;
inline constexpr std::uint8_t kIgnoredType = 0xF4;
inline constexpr std::uint8_t kUndeliveredType = 0xDA;
inline constexpr std::uint8_t kFirstFrameFlag = 0x40;
inline constexpr std::size_t kHeaderBytes = 6;
// Data bytes of a message that still goes in one frame, and per frame of a
// longer message.
inline constexpr std::uint32_t kSingleFrameData = 123;
inline constexpr std::uint32_t kMultiFrameData = 122;
// The reader's buffer: a frame and the message gathered so far share it.
inline constexpr std::size_t kBufferBytes = 16384;
// The reader asks the medium for at most this much at a time.
inline constexpr std::uint32_t kMaxReadBytes = 100;

// Total size of a frame whose length field is L.
constexpr std::size_t FrameSize(std::uint16_t lengthField) {
  return kHeaderBytes + lengthField + (lengthField & 1u) + 2;
}

// A complete frame: header, data, frames-left, sequence byte, padding and
// both checksums. `data` holds L-2 bytes (at most 65533).
std::vector<std::uint8_t> BuildFrame(std::uint8_t frameId, std::uint8_t destination, std::uint8_t source,
                                     std::uint8_t type, std::span<const std::uint8_t> data,
                                     std::uint8_t framesLeft, std::uint8_t sequenceByte);
// The 10-byte acknowledgement of a frame of `type` with sequence byte `seq`
// (only its low three bits are used).
std::vector<std::uint8_t> BuildAck(std::uint8_t frameId, std::uint8_t destination, std::uint8_t source,
                                   std::uint8_t type, std::uint8_t seq);
// True when both checksums of a complete frame are right.
bool ChecksumsValid(std::span<const std::uint8_t> frame);

// The sending side: splits a message into frames and keeps the sequence
// counter (0..7) that numbers them. The counter moves on only when a frame
// is acknowledged, so a frame that is never acknowledged leaves it where it
// was. One sender per link; not thread-safe.
class Sender {
 public:
  explicit Sender(std::uint8_t frameId) : frameId_(frameId) {}

  // Frames a message of `length` bytes takes: 0 for an empty message, 1 up
  // to 123 bytes, else one per 122 bytes (the last one shorter).
  static std::uint32_t FrameCount(std::uint32_t length);
  // Frame `index` (0-based) of the message, numbered with the current
  // sequence counter, ready to write.
  std::vector<std::uint8_t> Frame(std::uint8_t type, std::span<const std::uint8_t> message,
                                  std::uint32_t index) const;
  // The frame written last was acknowledged.
  void Acknowledged() { sequence_ = static_cast<std::uint8_t>((sequence_ + 1) & 0x07); }
  std::uint8_t Sequence() const { return sequence_; }
  void Reset() { sequence_ = 0; }

 private:
  std::uint8_t frameId_;
  std::uint8_t sequence_ = 0;
};

// What a completed frame turned out to be.
enum class FrameKind {
  kNone,             // no frame completed by this byte
  kDroppedHeader,    // a header announcing a length the reader cannot take
  kBadChecksum,      // dropped, not acknowledged
  kAcknowledgement,  // type 0x7F: AckedType()/AckedSequence()
  kIgnored,          // type 0xF4: neither acknowledged nor delivered
  kDuplicate,        // a repetition of the previous frame: acknowledge only
  kNotAMessage,      // type 0xDA: acknowledge only
  kOutOfOrder,       // does not continue the message in progress, or would overflow it: acknowledge, drop both
  kPartial,          // one frame of a longer message: acknowledge, wait for the rest
  kMessage,          // the last frame of a message: acknowledge; Type()/Message()
};

// The receiving side. Feed it the phone's bytes in any pieces; each byte
// that completes a frame reports what it was. Not thread-safe.
class Assembler {
 public:
  explicit Assembler(std::uint8_t frameId) : frameId_(frameId) {}

  FrameKind Feed(std::uint8_t byte);

  // How many bytes the reader should ask the medium for next: 1 while no
  // frame has begun, the rest of the header while it is incomplete, then
  // the rest of the frame, at most kMaxReadBytes at a time.
  std::uint32_t Wanted() const;

  // Of the frame just completed (valid until the next Feed):
  bool NeedsAck() const { return needsAck_; }
  std::uint8_t FrameType() const { return frameType_; }
  std::uint8_t FrameSequence() const { return static_cast<std::uint8_t>(frameSeq_ & 0x07); }
  // For kAcknowledgement: what the phone acknowledged.
  std::uint8_t AckedType() const { return frameLeft_; }
  std::uint8_t AckedSequence() const { return static_cast<std::uint8_t>(frameSeq_ & 0x07); }
  // For kMessage: the whole message (valid until the next Feed).
  std::uint8_t Type() const { return frameType_; }
  std::span<const std::uint8_t> Message() const { return {message_.data(), messageLength_}; }

  // Bytes of the frame being assembled and of the message gathered so far.
  std::size_t Fill() const { return frame_.size(); }
  std::size_t Gathered() const { return messageLength_; }
  void Reset();

 private:
  FrameKind Complete();

  std::uint8_t frameId_;
  std::vector<std::uint8_t> frame_;
  std::size_t frameSize_ = 0;
  std::vector<std::uint8_t> message_;
  std::size_t messageLength_ = 0;
  bool inMessage_ = false;
  std::uint8_t messageType_ = 0;
  std::uint8_t framesLeftExpected_ = 0;
  bool delivered_ = false;
  // The previous frame, for duplicate detection.
  bool havePrevious_ = false;
  std::uint8_t prevType_ = 0, prevLeft_ = 0, prevSeq_ = 0;
  // The frame just completed.
  bool needsAck_ = false;
  std::uint8_t frameType_ = 0, frameLeft_ = 0, frameSeq_ = 0;
};

}  // namespace fbus
