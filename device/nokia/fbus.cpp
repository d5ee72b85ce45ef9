/*
 * Builds and checks FBUS frames, and rebuilds the phone's byte stream into messages. BuildFrame
 * writes the header, the data, the trailer, any padding and the two XOR checksums that
 * ChecksumsValid later tests; BuildAck and Sender::Frame only choose its arguments.
 * Assembler::Feed collects one frame, using FrameSize on the header's length field, then hands it
 * to Complete, which sorts it and appends its data to message_. The message in progress, the
 * previous-frame record and delivered_ carry over from frame to frame, so bytes must be fed in
 * arrival order.
 */
#include "device/nokia/fbus.h"

#include <algorithm>

namespace fbus {

std::vector<std::uint8_t> BuildFrame(std::uint8_t frameId, std::uint8_t destination, std::uint8_t source,
                                     std::uint8_t type, std::span<const std::uint8_t> data,
                                     std::uint8_t framesLeft, std::uint8_t sequenceByte) {
  // Data is capped so that L = count + 2 still fits the 16-bit length field; longer input is cut
  // to its first 65533 bytes.
  const std::size_t count = std::min<std::size_t>(data.size(), 0xFFFF - 2);
  const auto lengthField = static_cast<std::uint16_t>(count + 2);
  std::vector<std::uint8_t> f;
  f.reserve(FrameSize(lengthField));
  f.push_back(frameId);
  f.push_back(destination);
  f.push_back(source);
  f.push_back(type);
  f.push_back(static_cast<std::uint8_t>(lengthField >> 8));
  f.push_back(static_cast<std::uint8_t>(lengthField & 0xFF));
  f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
  f.push_back(framesLeft);
  f.push_back(sequenceByte);
  // The padding makes the count of bytes before the checksums even. For L = 3 there are 9 bytes,
  // one pad byte makes 10, and the checksums land at offsets 10 and 11, a 12-byte frame as
  // FrameSize(3) gives.
  if (lengthField & 1u) f.push_back(0x00);
  std::uint8_t odd = 0, even = 0;
  // odd gathers the bytes at even offsets and even those at odd offsets, so appending them in this
  // order makes each of the two columns XOR to zero.
  for (std::size_t i = 0; i < f.size(); ++i) (i % 2 == 0 ? odd : even) ^= f[i];
  f.push_back(odd);
  f.push_back(even);
  return f;
}

std::vector<std::uint8_t> BuildAck(std::uint8_t frameId, std::uint8_t destination, std::uint8_t source,
                                   std::uint8_t type, std::uint8_t seq) {
  // An acknowledgement has no data: the acknowledged type fills the frames-left slot and the bare
  // sequence number, without the 0x40 flag, fills the sequence slot, giving L = 2 and a 10-byte
  // frame.
  return BuildFrame(frameId, destination, source, kAckType, {}, type, static_cast<std::uint8_t>(seq & 0x07));
}

bool ChecksumsValid(std::span<const std::uint8_t> frame) {
  // Ten bytes is the smallest frame (header, two trailer bytes, two checksums), and the padding
  // makes every well-built frame an even length.
  if (frame.size() < kHeaderBytes + 2 + 2 || frame.size() % 2 != 0) return false;
  // XOR over every even (odd) offset, the checksum included, is zero for a
  // good frame.
  std::uint8_t odd = 0, even = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) (i % 2 == 0 ? odd : even) ^= frame[i];
  return odd == 0 && even == 0;
}

std::uint32_t Sender::FrameCount(std::uint32_t length) {
  if (length == 0) return 0;
  if (length <= kSingleFrameData) return 1;
  // Above 123 bytes each frame carries 122, rounded up: 124 bytes gives (124 + 121) / 122 = 2
  // frames, and 245 bytes gives 3.
  return (length + kMultiFrameData - 1) / kMultiFrameData;
}

std::vector<std::uint8_t> Sender::Frame(std::uint8_t type, std::span<const std::uint8_t> message,
                                        std::uint32_t index) const {
  const auto length = static_cast<std::uint32_t>(message.size());
  const std::uint32_t n = FrameCount(length);
  // An index past the last frame, and any index for an empty message, yields an empty vector.
  if (index >= n) return {};
  std::span<const std::uint8_t> part = message;
  // A one-frame message goes whole; otherwise frame index starts at byte index * 122. For 300
  // bytes, frame 2 holds bytes 244 to 299 and announces 1 frame left.
  if (n > 1) {
    const std::size_t from = static_cast<std::size_t>(index) * kMultiFrameData;
    part = message.subspan(from, std::min<std::size_t>(kMultiFrameData, message.size() - from));
  }
  // A message of more than 255 frames (over 31 KB) never fits the phone's
  // buffer; the count byte would wrap, so it is capped like the phone's own.
  const auto left = static_cast<std::uint8_t>(std::min<std::uint32_t>(n - index, 0xFF));
  // Only frame 0 carries the first-frame flag. Frame never moves the counter, so the frames get
  // the same number unless Acknowledged is called between them.
  auto seq = static_cast<std::uint8_t>(sequence_ | (index == 0 ? kFirstFrameFlag : 0));
  return BuildFrame(frameId_, kPhone, kHandheld, type, part, left, seq);
}

void Assembler::Reset() {
  frame_.clear();
  frameSize_ = 0;
  messageLength_ = 0;
  inMessage_ = false;
  delivered_ = false;
  havePrevious_ = false;
  needsAck_ = false;
}

std::uint32_t Assembler::Wanted() const {
  // Before a frame begins, bytes are read one at a time so that noise ahead of the frame id is
  // skipped a byte at a time.
  if (frame_.empty()) return 1;
  if (frame_.size() < kHeaderBytes) return static_cast<std::uint32_t>(kHeaderBytes - frame_.size());
  // For example, a 12-byte frame holding 6 bytes asks for 6 more.
  return static_cast<std::uint32_t>(std::min<std::size_t>(frameSize_ - frame_.size(), kMaxReadBytes));
}

FrameKind Assembler::Feed(std::uint8_t byte) {
  // needsAck_ describes only the frame this byte completes, so each call clears it.
  needsAck_ = false;
  if (delivered_) {
    // The last message was handed out; its bytes were valid until now.
    delivered_ = false;
    // Zeroing the length empties Message(), so a delivered message can be read only until the next
    // byte arrives.
    messageLength_ = 0;
  }
  if (frame_.empty()) {
    if (byte != frameId_) return FrameKind::kNone;  // noise between frames
    frame_.push_back(byte);
    return FrameKind::kNone;
  }
  frame_.push_back(byte);
  if (frame_.size() == kHeaderBytes) {
    const auto lengthField = static_cast<std::uint16_t>((frame_[4] << 8) | frame_[5]);
    frameSize_ = FrameSize(lengthField);
    // With L below 2 there is no room for the two trailer bytes. A frame too large is dropped
    // before any of its body is stored, and the search for a frame id starts again.
    if (lengthField < 2 || frameSize_ > kBufferBytes) {
      frame_.clear();
      return FrameKind::kDroppedHeader;
    }
    return FrameKind::kNone;
  }
  // Until the header is complete, frameSize_ still holds the previous frame's size, or 0 after
  // Reset; the header test keeps that stale value from ending the frame early.
  if (frame_.size() < kHeaderBytes || frame_.size() < frameSize_) return FrameKind::kNone;
  FrameKind kind = Complete();
  frame_.clear();
  return kind;
}

FrameKind Assembler::Complete() {
  if (!ChecksumsValid(frame_)) return FrameKind::kBadChecksum;
  const std::size_t lengthField = (static_cast<std::size_t>(frame_[4]) << 8) | frame_[5];
  const std::size_t dataLength = lengthField - 2;
  frameType_ = frame_[3];
  frameLeft_ = frame_[kHeaderBytes + dataLength];
  frameSeq_ = frame_[kHeaderBytes + dataLength + 1];
  // Acknowledgements and ignored frames return before needsAck_ is set and before the
  // previous-frame record changes, so they never count as the previous frame.
  if (frameType_ == kAckType) return FrameKind::kAcknowledgement;
  if (frameType_ == kIgnoredType) return FrameKind::kIgnored;
  needsAck_ = true;
  if (havePrevious_ && frameType_ == prevType_ && frameLeft_ == prevLeft_ && frameSeq_ == prevSeq_)
    return FrameKind::kDuplicate;
  havePrevious_ = true;
  prevType_ = frameType_;
  prevLeft_ = frameLeft_;
  prevSeq_ = frameSeq_;
  // A 0xDA frame is recorded as the previous frame before it returns, so a repeat of it is caught
  // as a duplicate.
  if (frameType_ == kUndeliveredType) return FrameKind::kNotAMessage;

  if (frameSeq_ & kFirstFrameFlag) {
    // A new message; whatever was unfinished is lost.
    inMessage_ = true;
    messageType_ = frameType_;
    messageLength_ = 0;
  } else if (!inMessage_ || frameType_ != messageType_ || frameLeft_ + 1 != framesLeftExpected_) {
    inMessage_ = false;
    messageLength_ = 0;
    return FrameKind::kOutOfOrder;
  }
  // Data that would take the message past 16384 bytes drops everything gathered and is reported as
  // out of order.
  if (messageLength_ + dataLength > kBufferBytes) {
    inMessage_ = false;
    messageLength_ = 0;
    return FrameKind::kOutOfOrder;
  }
  // message_ only grows; messageLength_, not the vector's size, bounds what Message() returns.
  if (message_.size() < messageLength_ + dataLength) message_.resize(messageLength_ + dataLength);
  std::copy_n(frame_.begin() + kHeaderBytes, dataLength, message_.begin() + static_cast<std::ptrdiff_t>(messageLength_));
  messageLength_ += dataLength;
  framesLeftExpected_ = frameLeft_;
  if (frameLeft_ > 1) return FrameKind::kPartial;
  // frames-left 1 ends the message (0 is taken as 1: nothing can follow it).
  inMessage_ = false;
  delivered_ = true;
  return FrameKind::kMessage;
}

}  // namespace fbus
