#pragma once
// Ringtones: a monophonic melody (name, tempo, notes), its files and its
// encoding as a Nokia Smart Messaging ringing-tone command.
//
// Pitch is a MIDI note number (12 * octave + semitone, C = 0, middle C 60);
// 0 is a pause and only 41..85 are kept when reading text or MIDI. Length
// is in 1/800 of a quarter note: 100, 150, 200, 300, 400, 600, 800, 1200,
// 1600, 2400, 3200, 4800 (1/32 up to a dotted whole note).
//
// Own file (".qkr"), in the typed-archive encoding, no header:
//   string name, int tempo, int count n, n * (byte pitch, ushort length)
//
// Objects are plain values: one thread at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/status.h"

struct SNote {
  std::uint8_t pitch = 0;
  std::uint16_t length = 0;
  friend bool operator==(const SNote& a, const SNote& b) { return a.pitch == b.pitch && a.length == b.length; }
};

// One event of a MIDI file, with its time in ticks from the start.
struct SMidiEvent {
  enum Type : std::uint8_t { NoteOff, NoteOn, Tempo, End, Other };
  std::uint64_t time = 0;
  std::uint8_t channel = 0;
  std::uint8_t status = 0;  // the status byte of a channel message, 0 for Tempo
  Type type = Other;
  std::uint8_t data1 = 0;  // note number
  std::uint8_t data2 = 0;  // velocity
  std::uint32_t tempo = 0;  // microseconds per quarter note (Tempo)
};

struct SMidiSong {
  std::uint16_t division = 0;  // ticks per quarter note
  std::vector<SMidiEvent> events;  // all tracks merged, in time order
};

// A bounds-checked read position in bytes held in memory: what the MIDI
// helpers read from.
struct SByteCursor {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  std::size_t Left() const { return size - pos; }
};

// The bit writer of the ringtone encoder: 1024 bytes, filled from the most
// significant bit. Bits that do not fit are dropped and remembered.
class VELDRIN_API CFillerBytes {
 public:
  static constexpr std::size_t kSize = 1024;
  CFillerBytes();
  virtual ~CFillerBytes() = default;
  // The low `bits` (1..8) bits of value, most significant first.
  void AddBits(std::uint32_t value, int bits);
  // Free bits in the current byte, 0 standing for 8.
  int GetFreeBits() const { return free_; }
  // Bytes written, counting a partly used last byte.
  std::size_t GetLength() const { return index_ + (free_ != 0 ? 1 : 0); }
  const std::uint8_t* GetBuffer() const { return buffer_; }
  bool Overflowed() const { return overflow_; }
  // Zero bits up to the next byte boundary.
  void FillToByte();

 private:
  std::uint8_t buffer_[kSize];
  std::size_t index_ = 0;
  int free_ = 0;
  bool overflow_ = false;
};

class VELDRIN_API CRingtone {
 public:
  CRingtone();
  CRingtone(const CRingtone&) = default;
  CRingtone& operator=(const CRingtone&) = default;
  virtual ~CRingtone();

  // No notes, tempo 63, name "Untitled".
  void New();
  // By extension: "mid", "qkr", "txt" or "rtx".
  bool LoadFromFile(const CString& path);
  bool LoadFromMidiFile(const CString& path);
  bool LoadFromRTTL(const CString& path);
  bool LoadFromQKR(const CString& path);
  bool ReadFromRTTL(const CString& text);
  // Only to paths ending in "qkr", any case.
  bool SaveToFile(const CString& path);

  // The readers over bytes; the file readers above wrap them.
  bool ReadFromMidiBytes(const std::uint8_t* data, std::size_t size, const CString& name);
  bool ReadFromQkrBytes(const std::uint8_t* data, std::size_t size);
  std::vector<std::uint8_t> ToQkrBytes() const;

  CString GetFileName() const { return fileName_; }
  bool GetChangedFlag() const { return changed_; }
  void SetChangedFlag(bool changed) { changed_ = changed; }
  const CString& GetName() const { return name_; }
  void SetName(const CString& name) { name_ = name; }
  std::int32_t GetTempo() const { return tempo_; }
  void SetTempo(std::int32_t tempo) { tempo_ = tempo; }
  const std::vector<SNote>& GetNotes() const { return notes_; }
  std::vector<SNote>& Notes() { return notes_; }

  // All note and tempo events of a standard MIDI file, tracks merged.
  static bool ParseMidi(const std::uint8_t* data, std::size_t size, SMidiSong& song);

 protected:
  struct SMidiHeader {
    std::uint32_t id = 0;
    std::uint32_t length = 0;
    std::uint16_t format = 0;
    std::uint16_t tracks = 0;
    std::uint16_t division = 0;
  };
  static bool ReadMIDIHeader(SByteCursor& file, SMidiHeader& header);
  static bool ReadVariableLength(SByteCursor& file, std::uint32_t& value);
  static bool msb_read(SByteCursor& file, std::uint32_t& value);
  static bool msb_read(SByteCursor& file, std::uint16_t& value);

 private:
  static bool ReadTrack(SByteCursor& track, std::vector<SMidiEvent>& events);

  CString name_;
  std::int32_t tempo_ = 0;
  std::vector<SNote> notes_;
  bool changed_ = false;
  CString fileName_;
};

// Appends the ringtone as a Smart Messaging ringing-tone command. Always 0.
// At most 255 instructions are written (the tune is cut there); pitches 84
// and 85 go an octave lower (the scale field has no room for them); a
// length outside the twelve values uses the nearest one not above it.
VELDRIN_API HRESULT PrepareNokiaRingtone(const CRingtone* ringtone, CFillerBytes& bits);

// The length value for a duration in 1/800 quarter notes: the MIDI import's
// table of thresholds.
VELDRIN_API std::uint16_t LookupNoteLength(std::uint64_t converted);

namespace media {
// A format-0 file of the song's channel and tempo events; false when a gap
// between two events is longer than a MIDI delta time can say.
VELDRIN_API bool WriteCleanMidi(const SMidiSong& song, std::vector<std::uint8_t>& out);

// How long the song plays, in seconds, following its tempo changes (SMPTE
// divisions count frames); what a synthesiser would render.
VELDRIN_API double MidiSongSeconds(const SMidiSong& song);
// The longest song the preview renders: a ringtone plays for seconds, a
// long piece for minutes; a file that claims hours is refused instead of
// filling the disk or the speaker for that long.
constexpr double kMaxPreviewSeconds = 30 * 60;
}  // namespace media
