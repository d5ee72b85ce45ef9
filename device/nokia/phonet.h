#pragma once
// PhoNet, the framing of Nokia's message protocol on the infrared
// "Nokia:PhoNet" service (frame id 0x14) and on a Bluetooth serial-port
// channel (0x19). The medium is reliable, so a frame is a header and one
// whole message: no checksum, no acknowledgement, no splitting. Pure code,
// fed bytes by the link's reader.
//
//   offset  size  sent by us                      received from the phone
//   0       1     0x14 infrared / 0x19 Bluetooth  the same
//   1       1     0x00 (the phone)                0x0C infrared / 0x10 Bluetooth (us)
//   2       1     0x0C / 0x10 (us)                0x00 (the phone)
//   3       1     message type                    message type
//   4       2     N, big-endian                   N
//   6       N     the message                     the message
//
// A frame is at most 16384 bytes (N <= 16378).
//
// Rules of the assembler:
// - The first three bytes must be the frame id, our device id and 0x00;
//   a byte that breaks them discards what was gathered (and may itself
//   begin the next frame).
// - A header announcing more than 16378 data bytes is rejected.
// - A complete frame shorter than 10 bytes cannot hold a message header
//   and subtype; it is discarded.
// - Frames are reported one at a time, in the order they arrived, however
//   the bytes were split.
// - When the medium has been quiet for a read time-out, a frame whose
//   header is complete but whose data is not is handed out as it stands,
//   marked partial (some phones stop sending a long folder listing short);
//   anything shorter is discarded.
#include <cstdint>
#include <span>
#include <vector>

namespace phonet {

inline constexpr std::uint8_t kInfraredFrameId = 0x14;
inline constexpr std::uint8_t kBluetoothFrameId = 0x19;
inline constexpr std::uint8_t kPhone = 0x00;
inline constexpr std::uint8_t kInfraredHandheld = 0x0C;
inline constexpr std::uint8_t kBluetoothHandheld = 0x10;
inline constexpr std::size_t kHeaderBytes = 6;
inline constexpr std::size_t kMaxFrameBytes = 0x4000;
inline constexpr std::size_t kMaxDataBytes = kMaxFrameBytes - kHeaderBytes;
inline constexpr std::size_t kMinFrameBytes = 10;

// The Bluetooth start frame and its length; the phone's answer is read and
// not checked.
inline constexpr std::uint8_t kBluetoothStartFrame[] = {0x19, 0x00, 0x10, 0xD0, 0x00, 0x01, 0x04};

// A frame from us to the phone; empty when the message is longer than
// kMaxDataBytes.
std::vector<std::uint8_t> BuildFrame(std::uint8_t frameId, std::uint8_t handheld, std::uint8_t type,
                                     std::span<const std::uint8_t> data);

enum class FrameKind {
  kNone,      // nothing complete
  kRejected,  // a header announcing an oversized frame; the gathered bytes are gone
  kDiscarded, // a complete frame too short to be a message
  kMessage,   // Type()/Message()
  kPartial,   // only from OnReadTimeout: an incomplete frame, Type()/Message() hold what came
};

class Assembler {
 public:
  // frameId: 0x14 or 0x19; handheld: our device id, 0x0C or 0x10.
  Assembler(std::uint8_t frameId, std::uint8_t handheld) : frameId_(frameId), handheld_(handheld) {}

  FrameKind Feed(std::uint8_t byte);
  // The medium stayed quiet for a whole read time-out.
  FrameKind OnReadTimeout();

  // How many bytes to ask the medium for next: 1 until the frame id, our id
  // and 0x00 are in, the rest of the header, then the rest of the frame.
  std::uint32_t Wanted() const;

  // Of the last kMessage / kPartial (valid until the next Feed or
  // OnReadTimeout).
  std::uint8_t Type() const { return type_; }
  std::span<const std::uint8_t> Message() const { return {out_.data(), outLength_}; }

  std::size_t Fill() const { return buffer_.size(); }
  void Reset() { buffer_.clear(); outLength_ = 0; }

 private:
  std::size_t Announced() const;  // 6 + N once the header is in

  std::uint8_t frameId_;
  std::uint8_t handheld_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> out_;
  std::size_t outLength_ = 0;
  std::uint8_t type_ = 0;
};

}  // namespace phonet
