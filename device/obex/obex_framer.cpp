/*
 * Feeds each byte to a PacketReader and emits one message unit for each completed response packet.
 */
#include "device/obex/obex_framer.h"

void ObexFramer::Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) {
  for (std::uint8_t b : bytes) {
    switch (reader_.Feed(b)) {
      case obex::PacketReader::Result::kNone:
        break;
      case obex::PacketReader::Result::kDropped:
        // Counted only; nothing is emitted.
        ++dropped_;
        break;
      case obex::PacketReader::Result::kPacket: {
        FrameUnit unit;
        unit.kind = FrameUnit::Kind::kMessage;
        unit.type = reader_.Code();
        unit.bytes = reader_.Data();
        unit.offer = false;
        unit.takeMs = obex_timeouts::kResponseTakeMs;
        emit(unit);
        break;
      }
    }
  }
}
