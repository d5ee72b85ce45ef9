#pragma once
// Reads a Nokia Smart Messaging ringing-tone command (the binary ".ott"
// files quillon writes, and those other tools write) back into a
// ringtone: the title, the tempo and the notes of its patterns.
#include <cstddef>
#include <cstdint>

#include "device/media/ringtone.h"

namespace quillon {

// False for bytes that are not such a command or end too early; `out` is
// then left as it was. A note length the ringtone model lacks (double
// dotted, triplet) becomes the nearest plain or dotted one.
bool ReadNokiaRingtone(const std::uint8_t* data, std::size_t size, CRingtone& out);

}  // namespace quillon
