#pragma once
// AtFramer: the AT line syntax (AtLineSyntax) in the link's framer slot.
// Every complete response line becomes a unit offered to the driver first
// (unsolicited result codes) and then handed to the waiting request for
// 500 ms; a final "OK" may wait 3 s while the driver marked its command
// long-wait. The SMS prompt '>' goes to the request at once, for 1.5 s,
// without being offered.
#include "device/at/at_syntax.h"
#include "device/link/framer.h"

class AtFramer : public Framer {
 public:
  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override;
  void OnReadTimeout(const FrameEmit& emit) override;
  void Reset() override { syntax_.Reset(); }
  // One byte at a time, a second each: the line reader's pace.
  std::uint32_t ReadSize() const override { return 1; }
  std::uint32_t ReadTimeoutMs() const override { return at_timeouts::kReaderReadMs; }
  const char* Name() const override { return "AT lines"; }

  // True when the last read time-out dropped a partial line.
  bool DroppedPartialLine() const { return droppedPartial_; }

 private:
  AtLineSyntax syntax_;
  bool droppedPartial_ = false;
};
