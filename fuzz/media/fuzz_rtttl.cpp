// The RTTTL parser over arbitrary text. Whatever it accepts holds only
// pauses and pitches 41..85 with one of the twelve lengths, and encodes
// within the bit writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/media/ringtone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CString text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
  CRingtone r;
  if (!r.ReadFromRTTL(text)) return 0;
  if (r.GetName().GetLength() > 255) std::abort();
  for (const SNote& n : r.GetNotes()) {
    if (n.pitch != 0 && (n.pitch < 41 || n.pitch > 85)) std::abort();
    switch (n.length) {
      case 100: case 150: case 200: case 300: case 400: case 600:
      case 800: case 1200: case 1600: case 2400: case 3200: case 4800: break;
      default: std::abort();
    }
  }
  CFillerBytes bits;
  PrepareNokiaRingtone(&r, bits);
  if (bits.Overflowed()) std::abort();
  return 0;
}
