/*
 * Turns the bytes the link's reader delivers into frame units for two framings, one byte at a time
 * through an assembler whose state carries across Feed calls, so a frame may be split over many
 * reads. For FBUS, a finished frame that needs acknowledging first yields a kTransmit unit
 * carrying the acknowledgement. After that come a kAcknowledged unit for the phone's
 * acknowledgements or a kMessage unit for messages. PhoNet yields only messages, plus a
 * LINK_S_PARTIAL message when a read times out part-way through a frame.
 */
#include "device/nokia/nokia_framers.h"

#include "device/nokia/nokia_timeouts.h"

std::uint32_t FbusFramer::ReadTimeoutMs() const { return nokia_timeouts::kFbusReadMs; }

void FbusFramer::Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) {
  for (std::uint8_t b : bytes) {
    const fbus::FrameKind kind = assembler_.Feed(b);
    if (kind == fbus::FrameKind::kNone) continue;
    // The acknowledgement is emitted before the frame's own unit, so it goes out ahead of anything
    // the message unit sets off.
    if (assembler_.NeedsAck()) {
      // The phone waits for this before it sends anything else.
      ack_ = fbus::BuildAck(frameId_, fbus::kPhone, fbus::kHandheld, assembler_.FrameType(),
                            assembler_.FrameSequence());
      FrameUnit ack;
      ack.kind = FrameUnit::Kind::kTransmit;
      ack.bytes = ack_;
      emit(ack);
    }
    if (kind == fbus::FrameKind::kAcknowledgement) {
      FrameUnit u;
      u.kind = FrameUnit::Kind::kAcknowledged;
      u.type = assembler_.AckedType();
      emit(u);
    } else if (kind == fbus::FrameKind::kMessage) {
      FrameUnit u;
      u.kind = FrameUnit::Kind::kMessage;
      u.type = assembler_.Type();
      u.bytes = assembler_.Message();
      u.takeMs = nokia_timeouts::kFbusTakeMs;
      emit(u);
    }
  }
}

std::uint32_t PhonetFramer::ReadTimeoutMs() const { return nokia_timeouts::kPhonetReadMs; }

void PhonetFramer::Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) {
  for (std::uint8_t b : bytes) {
    if (assembler_.Feed(b) != phonet::FrameKind::kMessage) continue;
    FrameUnit u;
    u.kind = FrameUnit::Kind::kMessage;
    u.type = assembler_.Type();
    u.bytes = assembler_.Message();
    u.takeMs = nokia_timeouts::kPhonetTakeMs;
    emit(u);
  }
}

void PhonetFramer::OnReadTimeout(const FrameEmit& emit) {
  // With at most one byte gathered, the assembler is only cleared and nothing is emitted, so a
  // stray byte cannot start the next frame.
  if (assembler_.Fill() <= 1) {
    assembler_.Reset();
    return;
  }
  // Only a time-out that leaves the assembler with a partial frame yields a unit; every other
  // result emits nothing.
  if (assembler_.OnReadTimeout() != phonet::FrameKind::kPartial) return;
  FrameUnit u;
  u.kind = FrameUnit::Kind::kMessage;
  u.type = assembler_.Type();
  u.bytes = assembler_.Message();
  u.status = LINK_S_PARTIAL;
  u.takeMs = nokia_timeouts::kPhonetTakeMs;
  emit(u);
}
