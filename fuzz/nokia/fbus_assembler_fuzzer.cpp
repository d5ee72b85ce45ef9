// Feeds arbitrary bytes to the FBUS assembler, as the cable and infrared
// readers would. Every frame it accepts must really be in the input with
// both checksums right, and no message may outgrow the reader's buffer.
// Then the same bytes, taken as one message, go through the sender and
// back through an assembler and must come out unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/nokia/fbus.h"

namespace {

// True when the bytes ending at `end` (inclusive) hold a frame with a good
// checksum and the given type: the assembler may only report such frames.
bool FrameEndsAt(const std::vector<std::uint8_t>& fed, std::size_t end, std::uint8_t id, std::uint8_t type) {
  const std::size_t reach = std::min<std::size_t>(end + 1, fbus::kBufferBytes);
  for (std::size_t size = 10; size <= reach; size += 2) {
    const std::size_t start = end + 1 - size;
    if (fed[start] != id || fed[start + 3] != type) continue;
    const auto lengthField = static_cast<std::uint16_t>((fed[start + 4] << 8) | fed[start + 5]);
    if (fbus::FrameSize(lengthField) != size) continue;
    if (fbus::ChecksumsValid(std::span<const std::uint8_t>(fed.data() + start, size))) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t id = (data[0] & 1) ? fbus::kInfraredFrameId : fbus::kCableFrameId;
  fbus::Assembler a(id);
  std::vector<std::uint8_t> fed;
  for (std::size_t i = 1; i < size; ++i) {
    fed.push_back(data[i]);
    if (a.Wanted() == 0 || a.Wanted() > fbus::kMaxReadBytes) std::abort();
    fbus::FrameKind k = a.Feed(data[i]);
    switch (k) {
      case fbus::FrameKind::kNone:
      case fbus::FrameKind::kDroppedHeader:
      case fbus::FrameKind::kBadChecksum:
        if (a.NeedsAck()) std::abort();
        break;
      case fbus::FrameKind::kAcknowledgement:
      case fbus::FrameKind::kIgnored:
        if (a.NeedsAck()) std::abort();
        if (!FrameEndsAt(fed, fed.size() - 1, id, a.FrameType())) std::abort();
        break;
      case fbus::FrameKind::kMessage:
        if (a.Message().size() > fbus::kBufferBytes) std::abort();
        [[fallthrough]];
      case fbus::FrameKind::kDuplicate:
      case fbus::FrameKind::kNotAMessage:
      case fbus::FrameKind::kOutOfOrder:
      case fbus::FrameKind::kPartial:
        if (!a.NeedsAck()) std::abort();
        if (!FrameEndsAt(fed, fed.size() - 1, id, a.FrameType())) std::abort();
        break;
    }
    if (a.Fill() > fbus::kBufferBytes || a.Gathered() > fbus::kBufferBytes) std::abort();
  }

  // Round trip of the input as one message.
  std::span<const std::uint8_t> message(data + 1, size - 1);
  fbus::Sender s(id);
  for (std::uint8_t i = 0; i < (data[0] >> 1) % 8; ++i) s.Acknowledged();
  fbus::Assembler back(id);
  std::size_t delivered = 0;
  const std::uint32_t frames = fbus::Sender::FrameCount(static_cast<std::uint32_t>(message.size()));
  for (std::uint32_t f = 0; f < frames; ++f) {
    for (std::uint8_t b : s.Frame(0x40, message, f)) {
      if (back.Feed(b) != fbus::FrameKind::kMessage) continue;
      ++delivered;
      if (f + 1 != frames) std::abort();
      if (!std::equal(message.begin(), message.end(), back.Message().begin(), back.Message().end())) std::abort();
    }
    s.Acknowledged();
  }
  if (delivered != (message.empty() ? 0u : 1u)) std::abort();
  return 0;
}
