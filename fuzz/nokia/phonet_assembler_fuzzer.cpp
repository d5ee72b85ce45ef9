// Feeds arbitrary bytes (and, when the first byte asks for it, read
// time-outs wherever 0xFE stands) to the PhoNet assembler. Every message
// it reports must be the tail of the input behind a header of ours, never
// larger than a frame may be; a frame built from the input must come back
// whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "device/nokia/phonet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool bluetooth = data[0] & 1;
  const bool timeouts = data[0] & 2;
  const std::uint8_t id = bluetooth ? phonet::kBluetoothFrameId : phonet::kInfraredFrameId;
  const std::uint8_t us = bluetooth ? phonet::kBluetoothHandheld : phonet::kInfraredHandheld;
  phonet::Assembler a(id, us);
  std::vector<std::uint8_t> fed;
  for (std::size_t i = 1; i < size; ++i) {
    phonet::FrameKind k;
    if (timeouts && data[i] == 0xFE) {
      k = a.OnReadTimeout();
      if (k != phonet::FrameKind::kNone && k != phonet::FrameKind::kPartial) std::abort();
    } else {
      fed.push_back(data[i]);
      k = a.Feed(data[i]);
      if (k == phonet::FrameKind::kPartial) std::abort();
    }
    if (a.Fill() > phonet::kMaxFrameBytes) std::abort();
    if (k != phonet::FrameKind::kMessage && k != phonet::FrameKind::kPartial) continue;
    std::span<const std::uint8_t> m = a.Message();
    if (m.size() > phonet::kMaxDataBytes) std::abort();
    if (k == phonet::FrameKind::kMessage && m.size() + phonet::kHeaderBytes < phonet::kMinFrameBytes) std::abort();
    // The message and its header are the last bytes fed.
    const std::size_t frame = m.size() + phonet::kHeaderBytes;
    if (fed.size() < frame) std::abort();
    const std::uint8_t* h = fed.data() + fed.size() - frame;
    if (h[0] != id || h[1] != us || h[2] != 0x00 || h[3] != a.Type()) std::abort();
    const std::size_t announced = (static_cast<std::size_t>(h[4]) << 8) | h[5];
    if (k == phonet::FrameKind::kMessage ? announced != m.size() : announced <= m.size()) std::abort();
    if (!std::equal(m.begin(), m.end(), h + phonet::kHeaderBytes)) std::abort();
  }

  // Round trip: the input as one message from the phone.
  std::span<const std::uint8_t> message(data + 1, size - 1);
  std::vector<std::uint8_t> f = phonet::BuildFrame(id, us, 0x14, message);
  if (f.empty()) return 0;
  f[1] = us;  // a frame from the phone names us as its destination
  f[2] = phonet::kPhone;
  phonet::Assembler back(id, us);
  int delivered = 0;
  for (std::uint8_t b : f)
    if (back.Feed(b) == phonet::FrameKind::kMessage) {
      ++delivered;
      if (!std::equal(message.begin(), message.end(), back.Message().begin(), back.Message().end())) std::abort();
    }
  if (delivered != (f.size() >= phonet::kMinFrameBytes ? 1 : 0)) std::abort();
  return 0;
}
