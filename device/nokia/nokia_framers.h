#pragma once
// The Nokia framings in the link's framer slot (device/link/framer.h).
//
// FbusFramer (cable 0x1E, direct infrared 0x1C): every frame the phone
// sends is acknowledged at once from the reader thread (a kTransmit unit
// ahead of anything else the frame yields); the phone's acknowledgements
// of our frames become kAcknowledged; a complete message is offered to the
// driver and then to a request for 2000 ms. A read time-out keeps what
// was gathered, so a frame may arrive across several of them.
//
// PhonetFramer (infrared 0x14, Bluetooth 0x19): every frame is a message,
// offered for 300 ms. When a read times out with the header of a frame in
// but not all its data, that much is handed out as LINK_S_PARTIAL.
#include <cstdint>
#include <vector>

#include "device/link/framer.h"
#include "device/nokia/fbus.h"
#include "device/nokia/phonet.h"

class FbusFramer : public Framer {
 public:
  explicit FbusFramer(std::uint8_t frameId) : frameId_(frameId), assembler_(frameId) {}

  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override;
  void Reset() override { assembler_.Reset(); }
  std::uint32_t ReadSize() const override { return assembler_.Wanted(); }
  std::uint32_t ReadTimeoutMs() const override;
  const char* Name() const override { return "FBUS frames"; }

  std::uint8_t FrameId() const { return frameId_; }

 private:
  std::uint8_t frameId_;
  fbus::Assembler assembler_;
  std::vector<std::uint8_t> ack_;
};

class PhonetFramer : public Framer {
 public:
  PhonetFramer(std::uint8_t frameId, std::uint8_t handheld) : assembler_(frameId, handheld) {}

  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override;
  void OnReadTimeout(const FrameEmit& emit) override;
  void Reset() override { assembler_.Reset(); }
  std::uint32_t ReadSize() const override { return assembler_.Wanted(); }
  std::uint32_t ReadTimeoutMs() const override;
  const char* Name() const override { return "PhoNet frames"; }

 private:
  phonet::Assembler assembler_;
};
