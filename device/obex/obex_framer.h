#pragma once
// ObexFramer: the OBEX packet reader in the link's framer slot. Every
// complete response becomes a unit of its response code (type) and its
// data after the 3 leading bytes, handed to the waiting request for 200 ms;
// a phone never speaks OBEX unasked, so nothing is offered to the driver.
#include "device/link/framer.h"
#include "device/obex/obex_packet.h"
#include "device/obex/obex_timeouts.h"

class ObexFramer : public Framer {
 public:
  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override;
  void OnReadTimeout(const FrameEmit& emit) override { reader_.OnReadTimeout(); }
  void Reset() override { reader_.Reset(); }
  // Exactly what the packet being read still lacks: the reader never takes
  // bytes beyond a response, so a serial line that goes back to AT commands
  // after DISCONNECT loses nothing to this framer.
  std::uint32_t ReadSize() const override { return static_cast<std::uint32_t>(reader_.Missing()); }
  std::uint32_t ReadTimeoutMs() const override { return obex_timeouts::kReaderReadMs; }
  const char* Name() const override { return "OBEX packets"; }

  // Packets dropped because they could not be packets.
  std::uint32_t Dropped() const { return dropped_; }

 private:
  obex::PacketReader reader_;
  std::uint32_t dropped_ = 0;
};
