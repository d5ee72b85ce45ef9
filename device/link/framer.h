#pragma once
// Framer: a protocol's receiving half as a pure state machine. The link's
// one reader loop feeds it the bytes the medium delivers — in whatever
// pieces they arrive — and tells it of every read that timed out; the
// framer emits complete units: an AT response line or the SMS prompt, an
// FBUS or PhoNet message, an OBEX packet. No I/O, no threads, no clock:
// tests and fuzzers feed it directly.
//
// What the loop does with each unit (PhoneLink::Deliver):
// - kMessage: offered to the link's current driver first (when `offer`);
//   what the driver leaves goes to the waiting request through the
//   hand-off, offered for `takeMs` (or `lateTakeMs`, below) and then
//   dropped.
// - kTransmit: written back to the medium at once, from the reader thread
//   (an FBUS acknowledgement of a received frame).
// - kAcknowledged: the phone acknowledged a frame we sent; wakes
//   PhoneLink::WaitForAcknowledgement.
// A unit's bytes belong to the framer and stay valid only during the emit
// call; the loop copies or hands them off before returning.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/status.h"

struct FrameUnit {
  enum class Kind : std::uint8_t {
    kMessage,
    kTransmit,
    kAcknowledged,
  };
  Kind kind = Kind::kMessage;
  // Message type (Nokia messages); 0 where the protocol has none.
  std::uint8_t type = 0;
  // Hand-off status: S_OK for a complete unit, LINK_S_PARTIAL for an
  // incomplete one handed off as it stands.
  HRESULT status = S_OK;
  std::span<const std::uint8_t> bytes;
  // Offered to the driver before the hand-off (the SMS prompt is not).
  bool offer = true;
  // How long the reader offers the unit to a request (unscaled ms).
  std::uint32_t takeMs = 500;
  // Non-zero: a unit a request may be slow to collect (the final OK of a
  // command the driver marked long-wait). While the link's long-wait flag
  // is set it is offered this long instead, and the flag is cleared.
  std::uint32_t lateTakeMs = 0;
};

using FrameEmit = std::function<void(const FrameUnit&)>;

class Framer {
 public:
  virtual ~Framer() = default;

  // Feeds received bytes; emits every unit they complete, in order.
  virtual void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) = 0;
  // A read of ReadTimeoutMs() brought nothing.
  virtual void OnReadTimeout(const FrameEmit& emit) {}
  // Forgets everything half-received.
  virtual void Reset() = 0;

  // How many bytes the loop asks the medium for next (at least 1).
  virtual std::uint32_t ReadSize() const { return 1; }
  // How long one read of the medium waits (unscaled ms).
  virtual std::uint32_t ReadTimeoutMs() const = 0;
  // For the log ("AT lines", "FBUS frames" ...).
  virtual const char* Name() const = 0;
};

// A unit with its bytes copied out: what tests and fuzzers collect.
struct CollectedUnit {
  FrameUnit::Kind kind = FrameUnit::Kind::kMessage;
  std::uint8_t type = 0;
  HRESULT status = S_OK;
  std::vector<std::uint8_t> bytes;
  bool offer = true;
  std::uint32_t takeMs = 0;
  std::uint32_t lateTakeMs = 0;

  std::string Text() const { return std::string(bytes.begin(), bytes.end()); }
};

inline CollectedUnit CollectUnit(const FrameUnit& u) {
  return CollectedUnit{u.kind, u.type, u.status, std::vector<std::uint8_t>(u.bytes.begin(), u.bytes.end()),
                       u.offer, u.takeMs, u.lateTakeMs};
}

// Feeds `bytes` and returns the units they completed.
inline std::vector<CollectedUnit> FeedAndCollect(Framer& framer, std::span<const std::uint8_t> bytes) {
  std::vector<CollectedUnit> out;
  framer.Feed(bytes, [&](const FrameUnit& u) { out.push_back(CollectUnit(u)); });
  return out;
}
