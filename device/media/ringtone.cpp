/*
 * Loads ringtones from MIDI, QKR and RTTTL text into CRingtone's notes, tempo and name, and writes
 * them back as QKR bytes or as a bit-packed Smart Messaging program. File loads go through
 * ReadWholeFile with a size limit for each format, then to a reader that fills locals and assigns
 * the members only at the end, so a failed read leaves the ringtone unchanged. MIDI input is
 * parsed by ParseMidi into time-sorted SMidiEvent records, which the preview player also uses, and
 * is then reduced to one voice. WriteCleanMidi and MidiSongSeconds work on the same records, and
 * CFillerBytes packs fields most significant bit first for PrepareNokiaRingtone.
 */
#include "device/media/ringtone.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "device/codec/gsm.h"
#include "platform/paths.h"

namespace {
// Beats a minute, used by New and when an RTTTL text gives no tempo.
constexpr std::int32_t kDefaultTempo = 63;
constexpr std::size_t kMaxRtttlFile = 2048;
// Longest name kept; longer names are cut.
constexpr int kMaxName = 255;
// Standard MIDI files for ringtones are small; this bounds what is read.
constexpr std::uintmax_t kMaxMidiFile = 4u * 1024 * 1024;
// Bounds each track's events and the merged total, so a small file of many tiny events cannot grow
// without limit.
constexpr std::size_t kMaxMidiEvents = 1u << 20;
constexpr std::uintmax_t kMaxQkrFile = 16u * 1024 * 1024;

// tooBig tells a size refusal apart from other failures; the file is read only when it is a
// regular file no larger than limit.
bool ReadWholeFile(const CString& path, std::uintmax_t limit, std::vector<std::uint8_t>& out, bool* tooBig) {
  std::string p = path.ToUtf8();
  std::error_code ec;
  *tooBig = false;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  std::uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  if (size > limit) {
    *tooBig = true;
    return false;
  }
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Returns the text after the last dot, lower-cased, or empty when there is no dot or it belongs to
// a directory name. "a.b/tone" gives empty and "Tone.MID" gives "mid".
CString LowerExtension(const CString& path) {
  int dot = path.ReverseFind(u'.');
  int slash = std::max(path.ReverseFind(u'/'), path.ReverseFind(u'\\'));
  if (dot < 0 || dot < slash) return CString();
  CString ext = path.Mid(dot + 1);
  ext.MakeLower();
  return ext;
}

// RTTTL durations on a scale where a quarter note (4) is 800 and each halving of the note halves
// the length; any other value gives 0, which the caller rejects.
std::uint16_t DurationLength(int duration) {
  switch (duration) {
    case 1: return 3200;
    case 2: return 1600;
    case 4: return 800;
    case 8: return 400;
    case 16: return 200;
    case 32: return 100;
    default: return 0;
  }
}

// Pitches outside 41..85 become 0, the value used for a pause.
std::uint8_t KeptPitch(int pitch) { return pitch >= 41 && pitch <= 85 ? static_cast<std::uint8_t>(pitch) : 0; }
}  // namespace

// ------------------------------------------------------------ CFillerBytes

CFillerBytes::CFillerBytes() { std::memset(buffer_, 0, sizeof buffer_); }

// Writes the low bits of value, highest first. free_ is 0 when the current byte is untouched,
// otherwise the bits still free in it. AddBits(1, 3) on an empty buffer makes byte 0 0x20 with
// free_ 5; AddBits(0x1D, 7) then puts 5 bits into byte 0 (0x27) and 2 into byte 1 (0x40).
void CFillerBytes::AddBits(std::uint32_t value, int bits) {
  // As many bits at a time as the current byte has room for.
  int freeBits = free_ == 0 ? 8 : free_;
  while (bits > 0) {
    // Past the end, overflow_ is set and the remaining bits are dropped; bits written before stay.
    if (index_ >= kSize) {
      overflow_ = true;
      return;
    }
    const int take = bits < freeBits ? bits : freeBits;
    const std::uint32_t chunk = (value >> (bits - take)) & ((1u << take) - 1);
    // Bits are ORed in, which relies on the buffer starting zeroed.
    buffer_[index_] = static_cast<std::uint8_t>(buffer_[index_] | (chunk << (freeBits - take)));
    bits -= take;
    freeBits -= take;
    if (freeBits == 0) {
      ++index_;
      freeBits = 8;
    }
    free_ = freeBits == 8 ? 0 : freeBits;
  }
}

// Pads the current partial byte with zero bits; on a byte boundary nothing changes.
void CFillerBytes::FillToByte() {
  if (free_ != 0) {
    ++index_;
    free_ = 0;
  }
}

// --------------------------------------------------------------- CRingtone

CRingtone::CRingtone() = default;
CRingtone::~CRingtone() = default;

void CRingtone::New() {
  notes_.clear();
  tempo_ = kDefaultTempo;
  name_ = u"Untitled";
  changed_ = false;
  fileName_.Empty();
}

// The format is chosen by extension alone, in any case; any other extension fails without touching
// the ringtone.
bool CRingtone::LoadFromFile(const CString& path) {
  // Out of memory is a failure like any other; nothing is thrown to callers.
  try {
    CString ext = LowerExtension(path);
    if (ext == u"mid") return LoadFromMidiFile(path);
    if (ext == u"qkr") return LoadFromQKR(path);
    if (ext == u"txt" || ext == u"rtx") return LoadFromRTTL(path);
    return false;
  } catch (...) {
    return false;
  }
}

bool CRingtone::SaveToFile(const CString& path) {
  try {
    // Only paths ending in qkr, in any case, are written.
    if (path.GetLength() < 3 || path.Right(3).CompareNoCase(u"qkr") != 0) return false;
    std::vector<std::uint8_t> bytes = ToQkrBytes();
    // Replaced in one step, so a failed write never leaves half a file.
    if (!qpaths::WriteFileAtomically(path.ToUtf8(), std::string(bytes.begin(), bytes.end()), 0644)) return false;
    fileName_ = path;
    changed_ = false;
    return true;
  } catch (...) {
    return false;
  }
}

// Little-endian layout: FF, FFFE, name length, the name in UTF-16 units, tempo in 32 bits, note
// count in 32 bits, then for each note a pitch byte and a 16-bit length. The name "Hi" with two
// notes gives 1 + 2 + 1 + 4 + 4 + 4 + 6 = 22 bytes.
std::vector<std::uint8_t> CRingtone::ToQkrBytes() const {
  std::vector<std::uint8_t> v;
  auto put16 = [&](std::uint32_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  };
  auto put32 = [&](std::uint32_t x) {
    put16(x & 0xFFFF);
    put16(x >> 16);
  };
  // The archive's string: marker, length field, UTF-16LE units.
  std::uint32_t n = static_cast<std::uint32_t>(name_.GetLength());
  v.push_back(0xFF);
  put16(0xFFFE);
  // Lengths below 255 take one byte, 255 up to FFFD take FF plus 16 bits, and larger ones take FF
  // FFFF plus 32 bits.
  if (n < 255) {
    v.push_back(static_cast<std::uint8_t>(n));
  } else if (n < 0xFFFE) {
    v.push_back(0xFF);
    put16(n);
  } else {
    v.push_back(0xFF);
    put16(0xFFFF);
    put32(n);
  }
  for (char16_t c : name_.str()) put16(c);
  put32(static_cast<std::uint32_t>(tempo_));
  put32(static_cast<std::uint32_t>(notes_.size()));
  for (const SNote& note : notes_) {
    v.push_back(note.pitch);
    put16(note.length);
  }
  return v;
}

// Reads what ToQkrBytes writes; the members are assigned only after every field has been read.
bool CRingtone::ReadFromQkrBytes(const std::uint8_t* data, std::size_t size) {
  try {
    SByteCursor c{data, size, 0};
    auto get8 = [&](std::uint32_t& x) {
      if (c.Left() < 1) return false;
      x = c.data[c.pos++];
      return true;
    };
    auto get16 = [&](std::uint32_t& x) {
      if (c.Left() < 2) return false;
      x = c.data[c.pos] | (c.data[c.pos + 1] << 8);
      c.pos += 2;
      return true;
    };
    auto get32 = [&](std::uint32_t& x) {
      std::uint32_t lo, hi;
      if (!get16(lo) || !get16(hi)) return false;
      x = lo | (hi << 16);
      return true;
    };
    // A length field: one byte, or FF and 16 bits, or FF FFFF and 32 bits.
    auto length = [&](std::uint32_t& x) {
      if (!get8(x)) return false;
      if (x < 0xFF) return true;
      if (!get16(x)) return false;
      // FF FFFE reads as 0xFFFFFFFF. ToQkrBytes writes that pair first, so the leading marker
      // comes out as 0xFFFFFFFF.
      if (x == 0xFFFE) {
        x = 0xFFFFFFFFu;
        return true;
      }
      if (x == 0xFFFF) return get32(x);
      return true;
    };
    std::uint32_t marker, n, tempo, count;
    // The marker is read, but its value is not used.
    if (!length(marker) || !length(n)) return false;
    // Each name unit needs two bytes, so a count larger than half of what is left is refused; the
    // get16 results in the loop therefore need no check.
    if (n > c.Left() / 2) return false;
    std::u16string name;
    for (std::uint32_t i = 0; i < n; ++i) {
      std::uint32_t u;
      get16(u);
      name += static_cast<char16_t>(u);
    }
    if (!get32(tempo) || !get32(count)) return false;
    // Every note takes three bytes; a count the file cannot hold is damage.
    if (count > c.Left() / 3) return false;
    std::vector<SNote> notes(count);
    for (SNote& note : notes) {
      std::uint32_t p, l;
      get8(p);
      get16(l);
      note.pitch = static_cast<std::uint8_t>(p);
      note.length = static_cast<std::uint16_t>(l);
    }
    name_ = CString(std::move(name));
    // The tempo is taken as read, with no range check.
    tempo_ = static_cast<std::int32_t>(tempo);
    notes_ = std::move(notes);
    return true;
  } catch (...) {
    return false;
  }
}

bool CRingtone::LoadFromQKR(const CString& path) {
  try {
    std::vector<std::uint8_t> bytes;
    bool tooBig;
    if (!ReadWholeFile(path, kMaxQkrFile, bytes, &tooBig)) return false;
    if (!ReadFromQkrBytes(bytes.data(), bytes.size())) return false;
    fileName_ = path;
    changed_ = false;
    return true;
  } catch (...) {
    return false;
  }
}

// Keeps only bytes 0x20..0x7F, so non-ASCII bytes are dropped, not decoded. changed_ is left to
// ReadFromRTTL.
bool CRingtone::LoadFromRTTL(const CString& path) {
  try {
    std::vector<std::uint8_t> bytes;
    bool tooBig;
    if (!ReadWholeFile(path, kMaxRtttlFile, bytes, &tooBig)) return false;
    CString text;
    for (std::uint8_t b : bytes)
      if (b >= 0x20 && b <= 0x7F) text += static_cast<char16_t>(b);
    text.Trim();
    if (!ReadFromRTTL(text)) return false;
    fileName_ = path;
    return true;
  } catch (...) {
    return false;
  }
}

// Parses name:settings:notes. Without a colon the whole text is notes; with one colon, the text
// before it is the name. Settings are b (tempo), d (default duration) and o (default octave), and
// any other key fails. Spaces are dropped first along with control characters.
bool CRingtone::ReadFromRTTL(const CString& input) {
  try {
    std::string t;
    for (char16_t c : input.str())
      if (c >= 0x21 && c <= 0x7F) t += static_cast<char>(c);

    CString name;
    std::int32_t tempo = kDefaultTempo;
    int defDuration = 4, defOctave = 6;
    std::size_t notesAt = 0;
    std::size_t colon = t.find(':');
    if (colon != std::string::npos) {
      // Names longer than kMaxName characters are cut.
      for (std::size_t i = 0; i < colon && name.GetLength() < kMaxName; ++i)
        name += static_cast<char16_t>(static_cast<unsigned char>(t[i]));
      notesAt = colon + 1;
      std::size_t second = t.find(':', colon + 1);
      if (second != std::string::npos) {
        std::string settings = t.substr(colon + 1, second - colon - 1);
        notesAt = second + 1;
        std::size_t pos = 0;
        while (pos < settings.size()) {
          std::size_t end = settings.find(',', pos);
          if (end == std::string::npos) end = settings.size();
          std::string item = settings.substr(pos, end - pos);
          pos = end + 1;
          if (item.empty()) continue;
          char key = item[0];
          if (item.size() < 2 || item[1] != '=') return false;
          int value = -1;
          std::size_t k = 2;
          // At most three digits are read, so "b=1234" gives 123; a key with no digits, like "b=",
          // keeps its default.
          while (k < item.size() && k < 5 && item[k] >= '0' && item[k] <= '9') {
            value = (value < 0 ? 0 : value * 10) + (item[k] - '0');
            ++k;
          }
          switch (key) {
            case 'b': case 'B': tempo = value < 0 ? kDefaultTempo : value; break;
            case 'd': case 'D': defDuration = value < 0 ? 4 : value; break;
            case 'o': case 'O': defOctave = value < 0 ? 6 : value; break;
            default: return false;
          }
        }
      }
    }

    std::vector<SNote> notes;
    std::size_t p = notesAt;
    const std::size_t n = t.size();
    auto digit = [&](std::size_t i) { return i < n && t[i] >= '0' && t[i] <= '9'; };
    while (p < n) {
      char c = t[p];
      if (c == ',') {
        ++p;
        continue;
      }
      if (c == 's' || c == 'S') {
        p += 3;
        continue;
      }
      // Up to two digits: "16c" gives 16, and a letter with no digits takes the default.
      int duration = defDuration;
      if (digit(p)) {
        duration = t[p++] - '0';
        if (digit(p)) duration = duration * 10 + (t[p++] - '0');
      }
      if (p >= n) return false;
      int semitone;
      switch (t[p]) {
        case 'c': case 'C': semitone = 0; break;
        case 'd': case 'D': semitone = 2; break;
        case 'e': case 'E': semitone = 4; break;
        case 'f': case 'F': semitone = 5; break;
        case 'g': case 'G': semitone = 7; break;
        case 'a': case 'A': semitone = 9; break;
        case 'b': case 'B': case 'h': case 'H': semitone = 11; break;
        case 'p': case 'P': semitone = -1; break;
        default: return false;
      }
      ++p;
      // A sharp raises the note one semitone; after a pause it is accepted and ignored.
      if (p < n && t[p] == '#') {
        if (semitone >= 0) ++semitone;
        ++p;
      }
      int octave = defOctave;
      // The octave may come before or after the dot; one after the dot wins.
      if (digit(p)) octave = t[p++] - '0';
      bool dotted = false;
      if (p < n && t[p] == '.') {
        dotted = true;
        ++p;
        if (digit(p)) octave = t[p++] - '0';
      }
      std::uint16_t length = DurationLength(duration);
      if (length == 0) return false;
      // Dotted notes are half again as long, so a dotted quarter is 1200.
      if (dotted) length = static_cast<std::uint16_t>(length * 3 / 2);
      SNote note;
      note.length = length;
      // The pitch is 12 × octave + semitone: with the default octave 6, c is 72 and a is 81. In
      // octave 3, notes below f (41) become pauses.
      note.pitch = semitone < 0 ? 0 : KeptPitch(12 * octave + semitone);
      notes.push_back(note);
    }
    name_ = name;
    tempo_ = tempo;
    notes_ = std::move(notes);
    changed_ = false;
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------- MIDI

bool CRingtone::msb_read(SByteCursor& f, std::uint32_t& value) {
  // Four bytes, most significant first as MIDI stores them; the cursor moves only on success.
  if (f.Left() < 4) return false;
  const std::uint8_t* p = f.data + f.pos;
  value = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
  f.pos += 4;
  return true;
}

bool CRingtone::msb_read(SByteCursor& f, std::uint16_t& value) {
  if (f.Left() < 2) return false;
  value = static_cast<std::uint16_t>((f.data[f.pos] << 8) | f.data[f.pos + 1]);
  f.pos += 2;
  return true;
}

// Seven bits a byte, with the high bit set on every byte but the last: 81 00 gives 128. A fourth
// byte with its high bit still set fails.
bool CRingtone::ReadVariableLength(SByteCursor& f, std::uint32_t& value) {
  value = 0;
  // At most four bytes: 28 bits, as the file format allows.
  for (int i = 0; i < 4; ++i) {
    if (f.Left() < 1) return false;
    std::uint8_t b = f.data[f.pos++];
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Each field is big-endian; their values are checked by ParseMidi.
bool CRingtone::ReadMIDIHeader(SByteCursor& f, SMidiHeader& h) {
  return msb_read(f, h.id) && msb_read(f, h.length) && msb_read(f, h.format) && msb_read(f, h.tracks) &&
         msb_read(f, h.division);
}

// Turns one track's bytes into events with absolute tick times. Channel messages and tempo meta
// events are kept, while sysex and other meta events are skipped. The end-of-track event stops
// reading early.
bool CRingtone::ReadTrack(SByteCursor& f, std::vector<SMidiEvent>& events) {
  std::uint64_t time = 0;
  std::uint8_t status = 0;
  while (f.Left() > 0) {
    std::uint32_t delta;
    if (!ReadVariableLength(f, delta)) return false;
    time += delta;
    if (f.Left() < 1) return false;
    std::uint8_t b = f.data[f.pos];
    if (b & 0x80) {
      ++f.pos;
      if (b < 0xF0) status = b;  // running status applies to channel messages
    } else if (status == 0) {
      return false;  // data byte without any status
    } else {
      // Running status: the byte is data, so it stays unread and the last channel status is
      // reused.
      b = status;
    }
    if (b == 0xFF) {
      if (f.Left() < 1) return false;
      std::uint8_t type = f.data[f.pos++];
      std::uint32_t len;
      if (!ReadVariableLength(f, len) || len > f.Left()) return false;
      const std::uint8_t* d = f.data + f.pos;
      f.pos += len;
      // Tempo: three bytes holding microseconds a quarter note.
      if (type == 0x51 && len == 3) {
        SMidiEvent e;
        e.time = time;
        e.type = SMidiEvent::Tempo;
        e.tempo = (std::uint32_t(d[0]) << 16) | (d[1] << 8) | d[2];
        events.push_back(e);
      } else if (type == 0x2F) {
        return true;
      }
      // Running status is cleared after any meta or sysex event, so a data byte right after one
      // fails.
      status = 0;
    } else if (b == 0xF0 || b == 0xF7) {
      std::uint32_t len;
      if (!ReadVariableLength(f, len) || len > f.Left()) return false;
      f.pos += len;
      status = 0;
    } else if (b >= 0xF0) {
      return false;  // system common and real-time messages have no place in a file
    } else {
      // Program change and channel pressure carry one data byte; other channel messages carry two.
      int dataBytes = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 1 : 2;
      if (f.Left() < static_cast<std::size_t>(dataBytes)) return false;
      std::uint8_t d1 = f.data[f.pos], d2 = dataBytes == 2 ? f.data[f.pos + 1] : 0;
      if ((d1 & 0x80) || (d2 & 0x80)) return false;
      f.pos += dataBytes;
      SMidiEvent e;
      e.time = time;
      e.channel = b & 0x0F;
      e.status = b;
      e.data1 = d1;
      e.data2 = d2;
      switch (b & 0xF0) {
        case 0x80: e.type = SMidiEvent::NoteOff; break;
        // A note-on with velocity 0 counts as a note-off.
        case 0x90: e.type = d2 == 0 ? SMidiEvent::NoteOff : SMidiEvent::NoteOn; break;
        default: e.type = SMidiEvent::Other; break;
      }
      events.push_back(e);
    }
    if (events.size() > kMaxMidiEvents) return false;
  }
  return true;  // a track without its end event still counts
}

// Checks the header, reads up to the declared number of MTrk chunks and merges their events by
// time. A file with fewer tracks than declared is accepted once at least one track is read.
bool CRingtone::ParseMidi(const std::uint8_t* data, std::size_t size, SMidiSong& song) {
  try {
    SByteCursor f{data, size, 0};
    SMidiHeader h;
    if (!ReadMIDIHeader(f, h)) return false;
    if (h.id != 0x4D546864 /* MThd */ || h.length < 6 || h.format > 2) return false;
    // Time in SMPTE frames has no quarter notes to measure lengths by.
    if (h.division == 0 || (h.division & 0x8000)) return false;
    // Header bytes beyond the first six are skipped.
    if (h.length - 6 > f.Left()) return false;
    f.pos += h.length - 6;
    song.division = h.division;
    song.events.clear();
    unsigned tracks = 0;
    std::vector<std::vector<SMidiEvent>> perTrack;
    while (tracks < h.tracks && f.Left() >= 8) {
      std::uint32_t id, len;
      msb_read(f, id);
      msb_read(f, len);
      if (len > f.Left()) return false;
      SByteCursor track{f.data + f.pos, len, 0};
      f.pos += len;
      // Unknown chunks do not count toward the declared number of tracks.
      if (id != 0x4D54726B /* MTrk */) continue;  // unknown chunks are skipped
      perTrack.emplace_back();
      if (!ReadTrack(track, perTrack.back())) return false;
      ++tracks;
    }
    if (tracks == 0) return false;
    for (auto& t : perTrack) song.events.insert(song.events.end(), t.begin(), t.end());
    if (song.events.size() > kMaxMidiEvents) return false;
    // Same times keep their track order.
    std::stable_sort(song.events.begin(), song.events.end(),
                     [](const SMidiEvent& a, const SMidiEvent& b) { return a.time < b.time; });
    return true;
  } catch (...) {
    return false;
  }
}

// Maps a length on the 800-a-quarter scale to one of twelve lengths, with thresholds halfway
// between them. 450 passes 350 but not 500, so it gives 400; anything under 125 gives 100.
std::uint16_t LookupNoteLength(std::uint64_t converted) {
  static const std::uint64_t kThresholds[] = {0, 125, 175, 250, 350, 500, 700, 1000, 1400, 2000, 2800, 4000};
  static const std::uint16_t kLengths[] = {100, 150, 200, 300, 400, 600, 800, 1200, 1600, 2400, 3200, 4800};
  std::size_t i = 0;
  while (i + 1 < std::size(kThresholds) && kThresholds[i + 1] <= converted) ++i;
  return kLengths[i];
}

// Fails when notes use more than one channel. Only one pitch sounds at a time: a new note-on ends
// the sounding note.
bool CRingtone::ReadFromMidiBytes(const std::uint8_t* data, std::size_t size, const CString& name) {
  try {
    SMidiSong song;
    if (!ParseMidi(data, size, song)) return false;
    std::vector<SMidiEvent>& ev = song.events;
    // A ringtone is one voice: every note on one channel.
    int channel = -1;
    for (const SMidiEvent& e : ev) {
      if (e.type != SMidiEvent::NoteOn && e.type != SMidiEvent::NoteOff) continue;
      if (channel < 0) channel = e.channel;
      if (e.channel != channel) return false;
    }
    SMidiEvent end;
    end.type = SMidiEvent::End;
    // An End event at the last event's time closes the final note.
    end.time = ev.empty() ? 0 : ev.back().time;
    ev.push_back(end);
    // A second note-on for a note already sounding adds nothing.
    bool on[128] = {};
    std::vector<SMidiEvent> kept;
    kept.reserve(ev.size());
    for (const SMidiEvent& e : ev) {
      if (e.type == SMidiEvent::NoteOn) {
        if (on[e.data1]) continue;
        on[e.data1] = true;
      } else if (e.type == SMidiEvent::NoteOff) {
        on[e.data1] = false;
      }
      kept.push_back(e);
    }

    const std::uint64_t division = song.division;
    // Ticks to the 800-a-quarter scale: 240 ticks at division 480 give 400, an eighth note.
    // ParseMidi has already refused a zero division.
    auto convert = [&](std::uint64_t ticks) { return ticks * 800 / division; };
    // The last tempo event wins: microseconds a quarter become beats a minute, so 500000 gives
    // 120.
    std::int32_t tempo = 120;
    int sounding = -1;
    std::uint64_t start = 0, last = 0;
    std::vector<SNote> notes;
    auto append = [&](int pitch, std::uint64_t ticks) {
      SNote n;
      n.pitch = KeptPitch(pitch);
      n.length = LookupNoteLength(convert(ticks));
      notes.push_back(n);
    };
    for (const SMidiEvent& e : kept) {
      switch (e.type) {
        case SMidiEvent::Tempo:
          if (e.tempo) tempo = static_cast<std::int32_t>(60000000u / e.tempo);
          break;
        case SMidiEvent::NoteOn:
        case SMidiEvent::End: {
          // A note-on or the end closes any sounding note at this time.
          if (sounding >= 0) {
            append(sounding, e.time - start);
            sounding = -1;
            last = e.time;
          }
          std::uint64_t gap = convert(e.time - last);
          // A silence longer than 74 on the 800 scale becomes a pause. Right after a note is
          // closed, last equals the current time and the gap is 0, so pauses come only between a
          // note-off and the next note-on.
          if (gap > 74) append(0, e.time - last);
          if (e.type == SMidiEvent::NoteOn) {
            sounding = e.data1;
            start = e.time;
          }
          last = e.time;
          break;
        }
        case SMidiEvent::NoteOff:
          // Only a note-off for the sounding pitch ends it, and only after some time has passed;
          // one at the same tick as its note-on is ignored, so the note runs until the next
          // note-on or the end.
          if (sounding == e.data1 && e.time > start) {
            append(sounding, e.time - start);
            sounding = -1;
            last = e.time;
          }
          break;
        default:
          break;
      }
    }
    // The name is cut to kMaxName; LoadFromMidiFile passes the path as the name.
    name_ = name.GetLength() > kMaxName ? name.Left(kMaxName) : name;
    tempo_ = tempo;
    notes_ = std::move(notes);
    changed_ = false;
    return true;
  } catch (...) {
    return false;
  }
}

bool CRingtone::LoadFromMidiFile(const CString& path) {
  try {
    std::vector<std::uint8_t> bytes;
    bool tooBig;
    if (!ReadWholeFile(path, kMaxMidiFile, bytes, &tooBig)) return false;
    if (!ReadFromMidiBytes(bytes.data(), bytes.size(), path)) return false;
    fileName_ = path;
    return true;
  } catch (...) {
    return false;
  }
}

// ------------------------------------------------------ Smart Messaging

namespace {
// Returns the index of the last table tempo not above tempo. Below 25 gives 0; negative values and
// 900 or more give 31. 120 gives 13 (112) and 63 gives 8.
int TempoIndex(std::int32_t tempo) {
  static const std::int32_t kTempos[] = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,
                                         90,  100, 112, 125, 140, 160, 180, 200, 225, 250, 285,
                                         320, 355, 400, 450, 500, 565, 635, 715, 800, 900};
  if (tempo < 0 || tempo >= 900) return 31;
  int index = 0;
  for (int i = 0; i < 32; ++i)
    if (kTempos[i] <= tempo) index = i;
  return index;
}

// Duration code and dotted specifier of a length; lengths between the
// twelve values take the nearest one below (the shortest when below all).
void DurationCode(std::uint16_t length, int& code, int& specifier) {
  static const struct {
    std::uint16_t length;
    int code, specifier;
  } kCodes[] = {{100, 5, 0},  {150, 5, 1},  {200, 4, 0},  {300, 4, 1},  {400, 3, 0},  {600, 3, 1},
                {800, 2, 0},  {1200, 2, 1}, {1600, 1, 0}, {2400, 1, 1}, {3200, 0, 0}, {4800, 0, 1}};
  // 1000 takes 800's code 2 without a dot, and 50 takes the shortest, code 5.
  code = 5;
  specifier = 0;
  for (const auto& c : kCodes)
    if (c.length <= length) {
      code = c.code;
      specifier = c.specifier;
    }
}
}  // namespace

// Builds a tempo instruction, then for each note a scale change when needed followed by the note,
// capped at 255 instructions because the count is sent in 8 bits; notes past the cap are dropped.
// It then packs the header fields, up to 15 name characters in GSM code, and the instructions. A
// null ringtone writes nothing and succeeds.
HRESULT PrepareNokiaRingtone(const CRingtone* ringtone, CFillerBytes& bits) {
  if (!ringtone) return S_OK;
  struct Instruction {
    int kind;  // 1 note, 2 scale, 4 tempo
    int a, b, c;
  };
  std::vector<Instruction> program;
  program.reserve(std::min<std::size_t>(ringtone->GetNotes().size() * 2 + 1, 256));
  program.push_back({4, TempoIndex(ringtone->GetTempo()), 0, 0});
  int scale = -1;
  for (const SNote& note : ringtone->GetNotes()) {
    int value = 0;
    if (note.pitch != 0) {
      // The note value is 1..12 from c to b within the octave, so pitch 72 is scale 6, value 1. A
      // pause keeps value 0 and changes no scale.
      int s = note.pitch / 12;
      value = note.pitch % 12 + 1;
      // The field holds scales 3..6; the two highest notes drop an octave.
      if (s > 6) s = 6;
      if (s < 3) s = 3;
      if (s != scale) {
        if (program.size() >= 254) break;  // the note after it would not fit
        program.push_back({2, s - 3, 0, 0});
        scale = s;
      }
    }
    if (program.size() >= 255) break;
    int code, specifier;
    DurationCode(note.length, code, specifier);
    program.push_back({1, value, code, specifier});
  }

  bits.AddBits(0x02, 8);  // command length
  bits.AddBits(0x4A, 8);  // ringing-tone programming
  bits.AddBits(0x1D, 7);  // sound
  bits.AddBits(1, 3);     // basic song type
  const CString& name = ringtone->GetName();
  int titleLength = std::min(name.GetLength(), 15);
  bits.AddBits(static_cast<std::uint32_t>(titleLength), 4);
  for (int i = 0; i < titleLength; ++i) bits.AddBits(FindCharInGSM(name.GetAt(i)), 8);
  bits.AddBits(1, 8);   // one pattern
  bits.AddBits(0, 3);   // pattern header
  bits.AddBits(0, 2);   // pattern A
  bits.AddBits(15, 4);  // loop value
  // The caps above keep this count at most 255.
  bits.AddBits(static_cast<std::uint32_t>(program.size()), 8);
  for (const Instruction& in : program) {
    switch (in.kind) {
      case 1:
        // A note takes 12 bits: 3 for the kind, 4 for the value, 3 for the duration code and 2 for
        // the dotted specifier.
        bits.AddBits(1, 3);
        bits.AddBits(static_cast<std::uint32_t>(in.a), 4);
        bits.AddBits(static_cast<std::uint32_t>(in.b), 3);
        bits.AddBits(static_cast<std::uint32_t>(in.c), 2);
        break;
      case 2:
        bits.AddBits(2, 3);
        bits.AddBits(static_cast<std::uint32_t>(in.a), 2);
        break;
      default:
        bits.AddBits(4, 3);
        bits.AddBits(static_cast<std::uint32_t>(in.a), 5);
        break;
    }
  }
  bits.FillToByte();
  bits.AddBits(0, 8);  // command end
  return S_OK;
}

// ------------------------------------------------------ clean MIDI files

namespace media {
namespace {
// Seven bits a byte, with the high bit set on every byte but the last: 200 gives 81 48. The caller
// keeps v within 28 bits, so four bytes suffice.
void PutVar(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  int n = 0;
  b[n++] = v & 0x7F;
  while (v >>= 7) b[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
  while (n) out.push_back(b[--n]);
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

// Writes a format 0 file with one track. Tempo events become meta events and channel events keep
// their status; End events and records without a status are dropped, and data bytes are masked to
// seven bits. Returns false only when a gap is too large for a four-byte variable-length number.
bool WriteCleanMidi(const SMidiSong& song, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> track;
  std::uint64_t last = 0;
  for (const SMidiEvent& e : song.events) {
    if (e.type == SMidiEvent::End) continue;
    if (e.type != SMidiEvent::Tempo && e.status < 0x80) continue;
    // Events must be in time order, as ParseMidi leaves them; each delta counts from the last
    // event written.
    std::uint64_t delta = e.time - last;
    if (delta > 0x0FFFFFFF) return false;
    PutVar(track, static_cast<std::uint32_t>(delta));
    last = e.time;
    if (e.type == SMidiEvent::Tempo) {
      track.insert(track.end(), {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(e.tempo >> 16),
                                 static_cast<std::uint8_t>(e.tempo >> 8), static_cast<std::uint8_t>(e.tempo)});
      continue;
    }
    track.push_back(e.status);
    track.push_back(e.data1 & 0x7F);
    std::uint8_t kind = e.status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0) track.push_back(e.data2 & 0x7F);
  }
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, static_cast<std::uint8_t>(song.division >> 8),
         static_cast<std::uint8_t>(song.division), 'M', 'T', 'r', 'k'};
  Put32(out, static_cast<std::uint32_t>(track.size()));
  out.insert(out.end(), track.begin(), track.end());
  return true;
}

// Returns the song's length in seconds. With tick division, each gap is counted at the tempo in
// force, so 960 ticks at division 480 and the default tempo of 500000 give 1 second.
double MidiSongSeconds(const SMidiSong& song) {
  std::uint64_t end = 0;
  for (const SMidiEvent& e : song.events) end = std::max(end, e.time);
  if (song.division & 0x8000) {
    // SMPTE: frames a second (the negative high byte) times ticks a frame.
    const int fps = -static_cast<std::int8_t>(song.division >> 8);
    const int perFrame = song.division & 0xFF;
    if (fps <= 0 || perFrame == 0) return 0;
    return static_cast<double>(end) / (fps * perFrame);
  }
  if (song.division == 0) return 0;
  double seconds = 0;
  std::uint64_t last = 0;
  std::uint32_t tempo = 500000;  // microseconds a quarter note until told otherwise
  for (const SMidiEvent& e : song.events) {
    if (e.time > last) seconds += static_cast<double>(e.time - last) * tempo / 1e6 / song.division;
    last = std::max(last, e.time);
    if (e.type == SMidiEvent::Tempo && e.tempo > 0) tempo = e.tempo;
  }
  return seconds;
}
}  // namespace media
