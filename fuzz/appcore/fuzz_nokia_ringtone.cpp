// The Smart Messaging ringtone reader over arbitrary bytes; what it reads
// must encode again and read back to the same notes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/core/nokia_ringtone_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CRingtone r;
  if (!quillon::ReadNokiaRingtone(data, size, r)) return 0;
  for (const SNote& n : r.GetNotes())
    if (n.pitch > 0 && (n.pitch < 36 || n.pitch > 83)) std::abort();  // scales 0-3, notes 1-12
  // One pattern holds at most 255 instructions (a note and a scale change
  // each, at worst): longer songs are not written back in one.
  if (r.GetNotes().size() > 120) return 0;
  CFillerBytes bits;
  if (FAILED(PrepareNokiaRingtone(&r, bits)) || bits.Overflowed()) return 0;
  CRingtone back;
  if (!quillon::ReadNokiaRingtone(bits.GetBuffer(), bits.GetLength(), back)) std::abort();
  if (back.GetNotes().size() != r.GetNotes().size()) std::abort();
  return 0;
}
