// The MIDI reader over arbitrary bytes, then the ringtone import built on
// it and the own-file round trip of whatever it produced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/media/ringtone.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SMidiSong song;
  if (CRingtone::ParseMidi(data, size, song)) {
    for (std::size_t i = 1; i < song.events.size(); ++i)
      if (song.events[i].time < song.events[i - 1].time) std::abort();
    // What reaches the synthesiser is our own rewrite; it must read back.
    std::vector<std::uint8_t> clean;
    if (media::WriteCleanMidi(song, clean)) {
      SMidiSong again;
      if (!CRingtone::ParseMidi(clean.data(), clean.size(), again)) std::abort();
      std::size_t kept = 0;
      for (const SMidiEvent& e : song.events) kept += e.type == SMidiEvent::Tempo || e.status >= 0x80;
      if (again.events.size() != kept) std::abort();
    }
  }
  CRingtone r;
  if (r.ReadFromMidiBytes(data, size, u"fuzz")) {
    auto bytes = r.ToQkrBytes();
    CRingtone back;
    if (!back.ReadFromQkrBytes(bytes.data(), bytes.size()) || back.GetNotes() != r.GetNotes()) std::abort();
  }
  CRingtone q;
  q.ReadFromQkrBytes(data, size);
  return 0;
}
