/*
 * Builds outgoing PhoNet frames and reassembles incoming ones one byte at a time. Assembler
 * gathers bytes in buffer_ and matches the first three against the expected fixed bytes. Once six
 * bytes are in, it reads the announced length, and when the frame is complete it copies the
 * message into out_ and clears buffer_. Wanted() sizes each read so that it can stop at the
 * frame's end. OnReadTimeout() flushes a frame whose header is complete but whose data is short.
 */
#include "device/nokia/phonet.h"

#include <algorithm>

namespace phonet {

std::vector<std::uint8_t> BuildFrame(std::uint8_t frameId, std::uint8_t handheld, std::uint8_t type,
                                     std::span<const std::uint8_t> data) {
  if (data.size() > kMaxDataBytes) return {};
  std::vector<std::uint8_t> f;
  f.reserve(kHeaderBytes + data.size());
  f.push_back(frameId);
  f.push_back(kPhone);
  f.push_back(handheld);
  f.push_back(type);
  f.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  f.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

std::size_t Assembler::Announced() const {
  // Meaningful only once six bytes are in. It is the header plus the big-endian N: bytes 4-5 of 01
  // 00 give 6 + 256 = 262.
  return kHeaderBytes + ((static_cast<std::size_t>(buffer_[4]) << 8) | buffer_[5]);
}

std::uint32_t Assembler::Wanted() const {
  // Bytes come one at a time while the fixed bytes are matched, so a wrong byte is caught before
  // more are read.
  if (buffer_.size() < 3) return 1;
  if (buffer_.size() < kHeaderBytes) return static_cast<std::uint32_t>(kHeaderBytes - buffer_.size());
  return static_cast<std::uint32_t>(Announced() - buffer_.size());
}

FrameKind Assembler::Feed(std::uint8_t byte) {
  outLength_ = 0;
  const std::size_t at = buffer_.size();
  const bool fits = (at == 0 && byte == frameId_) || (at == 1 && byte == handheld_) || (at == 2 && byte == kPhone) ||
                    at >= 3;
  if (!fits) {
    // A broken header is dropped; the byte that broke it may start a frame.
    buffer_.clear();
    if (byte == frameId_) buffer_.push_back(byte);
    return FrameKind::kNone;
  }
  buffer_.push_back(byte);
  if (buffer_.size() < kHeaderBytes) return FrameKind::kNone;
  // Checked once, when the header completes: 6 + N above 16384 means N > 16378.
  if (buffer_.size() == kHeaderBytes && Announced() > kMaxFrameBytes) {
    buffer_.clear();
    return FrameKind::kRejected;
  }
  if (buffer_.size() < Announced()) return FrameKind::kNone;
  const std::size_t total = buffer_.size();
  // A frame that is complete but under 10 bytes has N below 4.
  if (total < kMinFrameBytes) {
    buffer_.clear();
    return FrameKind::kDiscarded;
  }
  type_ = buffer_[3];
  out_.assign(buffer_.begin() + kHeaderBytes, buffer_.end());
  outLength_ = out_.size();
  buffer_.clear();
  return FrameKind::kMessage;
}

FrameKind Assembler::OnReadTimeout() {
  outLength_ = 0;
  if (buffer_.size() < kHeaderBytes) {
    buffer_.clear();
    return FrameKind::kNone;
  }
  type_ = buffer_[3];
  out_.assign(buffer_.begin() + kHeaderBytes, buffer_.end());
  outLength_ = out_.size();
  buffer_.clear();
  return FrameKind::kPartial;
}

}  // namespace phonet
