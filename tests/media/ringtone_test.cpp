/*
 * Tests CRingtone's RTTTL reader, its own archive format, the conversion of MIDI files to a
 * monophonic note list, and the Smart Messaging bit stream written by PrepareNokiaRingtone. Midi
 * builds fixture files in memory, and BitReader and Decode read encoder output back field by field
 * into a Decoded record that tests compare. Notes are pitch and length pairs, in units where a
 * quarter note is 800 and pitch 0 is a pause. The last test runs gammu on the same RTTTL text and
 * compares the decoded title, tempo, notes and scales.
 */
#include <gtest/gtest.h>

#include <string>

#include "device/data/archive.h"
#include "device/media/ringtone.h"
#include "tests/media/media_test_util.h"

using mediatest::ReadBytes;
using mediatest::TempDir;
using mediatest::WriteBytes;
using mediatest::WriteText;

namespace {
std::vector<SNote> N(std::initializer_list<std::pair<int, int>> v) {
  std::vector<SNote> out;
  for (auto [p, l] : v) out.push_back(SNote{static_cast<std::uint8_t>(p), static_cast<std::uint16_t>(l)});
  return out;
}

CString C(const std::string& s) { return CString::FromUtf8(s); }

// ---- a minimal MIDI writer for the fixtures
struct Midi {
  std::vector<std::uint8_t> track;
  // Same variable-length writer as for a MIDI delta time: 7-bit groups, high group first, with the
  // continuation bit on all but the last byte.
  void Var(std::uint32_t v) {
    std::uint8_t b[4];
    int n = 0;
    b[n++] = v & 0x7F;
    while (v >>= 7) b[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) track.push_back(b[--n]);
  }
  // Each event is its delta time followed by raw bytes; returning *this lets the fixtures chain
  // calls.
  Midi& Ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    Var(delta);
    track.insert(track.end(), bytes);
    return *this;
  }
  Midi& On(std::uint32_t delta, int note, int ch = 0) { return Ev(delta, {std::uint8_t(0x90 | ch), std::uint8_t(note), 100}); }
  Midi& Off(std::uint32_t delta, int note, int ch = 0) { return Ev(delta, {std::uint8_t(0x80 | ch), std::uint8_t(note), 0}); }
  // A tempo meta event whose three data bytes give microseconds per quarter note, big-endian.
  Midi& Tempo(std::uint32_t delta, std::uint32_t us) {
    return Ev(delta, {0xFF, 0x51, 0x03, std::uint8_t(us >> 16), std::uint8_t(us >> 8), std::uint8_t(us)});
  }
  // Writes a format 0, one-track file; with endOfTrack false the chunk ends without its
  // end-of-track event. The header is 14 bytes, so the format 1 test can copy from byte 14 on to
  // reuse just the track chunk.
  std::vector<std::uint8_t> File(std::uint16_t division, bool endOfTrack = true) const {
    std::vector<std::uint8_t> t = track;
    if (endOfTrack) t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, std::uint8_t(division >> 8),
                                   std::uint8_t(division), 'M', 'T', 'r', 'k'};
    std::uint32_t n = static_cast<std::uint32_t>(t.size());
    f.insert(f.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    f.insert(f.end(), t.begin(), t.end());
    return f;
  }
};

// ---- the Smart Messaging bit stream, read back field by field
struct BitReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t bit = 0;
  // Reads n bits most significant first, moving bit forward. Past the end it records a test
  // failure and returns the bits gathered so far.
  std::uint32_t Get(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) {
      EXPECT_LT(bit / 8, size);
      if (bit / 8 >= size) return v;
      v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  }
};

struct Decoded {
  std::string title;
  unsigned loop = 0;
  unsigned count = 0;
  int tempo = -1;
  std::vector<std::string> program;  // "S<v>" scale, "N<v>/<d>/<s>" note, "Y<v>" style
  // Counts the padding and the closing zero byte as well.
  std::size_t usedBytes = 0;
};

// Checks the fixed header fields, then reads the title, the loop value, the instruction count and
// each instruction; an instruction's 3-bit kind decides which fields follow it.
Decoded Decode(const std::uint8_t* data, std::size_t size) {
  BitReader r{data, size};
  Decoded d;
  EXPECT_EQ(r.Get(8), 0x02u);
  EXPECT_EQ(r.Get(8), 0x4Au);
  EXPECT_EQ(r.Get(7), 0x1Du);
  EXPECT_EQ(r.Get(3), 1u);
  // The title length is a 4-bit field, so a title holds at most 15 characters.
  unsigned titleLength = r.Get(4);
  for (unsigned i = 0; i < titleLength; ++i) d.title += static_cast<char>(r.Get(8));
  EXPECT_EQ(r.Get(8), 1u);
  EXPECT_EQ(r.Get(3), 0u);
  EXPECT_EQ(r.Get(2), 0u);
  d.loop = r.Get(4);
  // An 8-bit count caps a tune at 255 instructions.
  d.count = r.Get(8);
  for (unsigned i = 0; i < d.count; ++i) {
    unsigned kind = r.Get(3);
    if (kind == 1) {
      unsigned v = r.Get(4), dur = r.Get(3), spec = r.Get(2);
      d.program.push_back("N" + std::to_string(v) + "/" + std::to_string(dur) + "/" + std::to_string(spec));
    } else if (kind == 2) {
      d.program.push_back("S" + std::to_string(r.Get(2)));
    } else if (kind == 3) {
      d.program.push_back("Y" + std::to_string(r.Get(2)));
    } else if (kind == 4) {
      d.tempo = static_cast<int>(r.Get(5));
    } else if (kind == 5) {
      r.Get(4);  // volume
    } else {
      // An unknown kind has no known width, so decoding cannot go on.
      ADD_FAILURE() << "unknown instruction " << kind;
      break;
    }
  }
  // Padding to the byte, then the command end.
  while (r.bit % 8) EXPECT_EQ(r.Get(1), 0u);
  EXPECT_EQ(r.Get(8), 0u);
  d.usedBytes = r.bit / 8;
  return d;
}

// Encodes with PrepareNokiaRingtone, checks that nothing overflowed, decodes, and requires the
// decoder to have consumed exactly the encoder's length.
Decoded Encode(const CRingtone& tone, std::size_t* length = nullptr) {
  CFillerBytes bits;
  EXPECT_EQ(PrepareNokiaRingtone(&tone, bits), S_OK);
  EXPECT_FALSE(bits.Overflowed());
  Decoded d = Decode(bits.GetBuffer(), bits.GetLength());
  EXPECT_EQ(d.usedBytes, bits.GetLength());
  if (length) *length = bits.GetLength();
  return d;
}

// The using-declaration makes ReadVariableLength public here so tests can call it directly.
struct Probe : CRingtone {
  using CRingtone::ReadVariableLength;
};
}  // namespace

// ------------------------------------------------------------------ RTTTL

TEST(Rtttl, NameDefaultsAndNotes) {
  CRingtone r;
  ASSERT_TRUE(r.ReadFromRTTL(u"Name:d=4,o=5,b=125:8g5,8p,4c6"));
  EXPECT_EQ(r.GetName(), CString(u"Name"));
  EXPECT_EQ(r.GetTempo(), 125);
  // Default duration 4 is 800 units, so an eighth is 400. Pitches count C5 as 60, giving 67 for g5
  // and 72 for c6, and p is a pause with pitch 0.
  EXPECT_EQ(r.GetNotes(), N({{67, 400}, {0, 400}, {72, 800}}));
  EXPECT_FALSE(r.GetChangedFlag());
}

// The cases show tempo 63 without b=, and duration 1 at 3200 down to 32 at 100. A dot adds half
// (1200 for a dotted quarter), h is B (h5 is 71), keys work in either case, and a non-digit value
// keeps the default. Pitches outside 41..85 read as pauses, spaces, tabs and CRLF are ignored, and
// an empty note list is accepted.
TEST(Rtttl, ParsesTable) {
  struct Case {
    const char* text;
    const char* name;
    int tempo;
    std::vector<SNote> notes;
  } cases[] = {
      {"x:b=100:c,8d", "x", 100, N({{72, 800}, {74, 400}})},          // octave 6, duration 4 by default
      {"x:o=5:4c#.,c#5.", "x", 63, N({{61, 1200}, {61, 1200}})},     // dotted sharp; octave before or after the dot
      {"x:d=8,o=5:c.4", "x", 63, N({{48, 600}})},
      {"8c,8d", "", 63, N({{72, 400}, {74, 400}})},                  // no colon: all notes
      {"Song:8c", "Song", 63, N({{72, 400}})},                        // one colon: defaults
      {"x::32h5,1p,2P", "x", 63, N({{71, 100}, {0, 3200}, {0, 1600}})},
      {"x:b=x,D=16,O=5:c", "x", 63, N({{60, 200}})},                  // non-digit value: the default
      {"x:o=2:c,b7", "x", 63, N({{0, 800}, {0, 800}})},               // outside 41..85: pauses
      {"x:o=5:f,s12,g", "x", 63, N({{65, 800}, {67, 800}})},          // s skips itself and two more
      {" Na me : d=4 ,\to=5 :\r\n 8c , 8d ", "Name", 63, N({{60, 400}, {62, 400}})},
      {"x:b=900,d=4,o=5:", "x", 900, {}},
      {"x:o=7:c#,d", "x", 63, N({{85, 800}, {0, 800}})},
  };
  for (const auto& c : cases) {
    CRingtone r;
    ASSERT_TRUE(r.ReadFromRTTL(C(c.text))) << c.text;
    EXPECT_EQ(r.GetName(), C(c.name)) << c.text;
    EXPECT_EQ(r.GetTempo(), c.tempo) << c.text;
    EXPECT_EQ(r.GetNotes(), c.notes) << c.text;
  }
}

TEST(Rtttl, SyntaxErrorsLeaveTheRingtoneUnchanged) {
  const char* bad[] = {"x:d=4:3c",  "x:d=4:64c", "x:l=4:c",   "x:d4:c",    "x:d=4:c,x",
                       "x:d=4:8",   "x:d=3:c",   "x:d=4:c,9", "x:o=5,,q=1:c"};
  for (const char* text : bad) {
    CRingtone r;
    // Each bad text is read into a ringtone holding the name keep, tempo 200 and one note, and all
    // three must survive the failed read.
    ASSERT_TRUE(r.ReadFromRTTL(u"keep:b=200:8c"));
    EXPECT_FALSE(r.ReadFromRTTL(C(text))) << text;
    EXPECT_EQ(r.GetName(), CString(u"keep")) << text;
    EXPECT_EQ(r.GetTempo(), 200);
    EXPECT_EQ(r.GetNotes().size(), 1u);
  }
}

TEST(Rtttl, LongNamesAreCut) {
  CRingtone r;
  ASSERT_TRUE(r.ReadFromRTTL(C(std::string(400, 'n') + ":c")));
  // A 400-character name is cut to 255 characters.
  EXPECT_EQ(r.GetName().GetLength(), 255);
}

TEST(Rtttl, FilesAreLimitedAndNamed) {
  TempDir tmp;
  std::string path = tmp.Path("tune.RTX");
  // The upper-case .RTX extension still loads as RTTTL text.
  WriteText(path, "Tune:d=4,o=5,b=140:8a,8b\r\n");
  CRingtone r;
  ASSERT_TRUE(r.LoadFromFile(C(path)));
  EXPECT_EQ(r.GetFileName(), C(path));
  EXPECT_EQ(r.GetNotes(), N({{69, 400}, {71, 400}}));
  std::string big = tmp.Path("big.txt");
  // Over 2100 bytes of text: refused, and the tune loaded before stays.
  WriteText(big, "Big:d=4,o=5,b=140:" + std::string(2100, ','));
  EXPECT_FALSE(r.LoadFromFile(C(big)));
  EXPECT_EQ(r.GetName(), CString(u"Tune"));
  EXPECT_FALSE(r.LoadFromFile(C(tmp.Path("absent.txt"))));
  EXPECT_FALSE(r.LoadFromFile(C(tmp.Path("tune.wav"))));
  EXPECT_FALSE(r.LoadFromFile(C(tmp.Path("noextension"))));
}

// -------------------------------------------------------------- own files

TEST(RingtoneFile, SaveAndLoadRoundTrip) {
  TempDir tmp;
  CRingtone r;
  r.New();
  EXPECT_EQ(r.GetName(), CString(u"Untitled"));
  EXPECT_EQ(r.GetTempo(), 63);
  r.SetName(u"Été");
  r.SetTempo(180);
  r.Notes() = N({{60, 800}, {0, 150}, {85, 4800}});
  r.SetChangedFlag(true);
  std::string path = tmp.Path("song.QKR");
  ASSERT_TRUE(r.SaveToFile(C(path)));
  EXPECT_FALSE(r.GetChangedFlag());
  EXPECT_EQ(r.GetFileName(), C(path));

  // The typed archive reads the same values back.
  CMyFile f;
  ASSERT_TRUE(f.Open(path, CMyFile::modeRead));
  CMyArchive ar(&f);
  CString name;
  int tempo = 0, count = 0;
  ar >> name >> tempo >> count;
  EXPECT_EQ(name, CString(u"Été"));
  EXPECT_EQ(tempo, 180);
  ASSERT_EQ(count, 3);
  unsigned char pitch = 0;
  unsigned short length = 0;
  ar >> pitch >> length;
  EXPECT_EQ(pitch, 60);
  EXPECT_EQ(length, 800);

  CRingtone back;
  ASSERT_TRUE(back.LoadFromFile(C(path)));
  EXPECT_EQ(back.GetName(), r.GetName());
  EXPECT_EQ(back.GetTempo(), 180);
  EXPECT_EQ(back.GetNotes(), r.GetNotes());
  EXPECT_EQ(back.GetFileName(), C(path));
}

TEST(RingtoneFile, OnlyTheOwnExtensionIsWritten) {
  TempDir tmp;
  CRingtone r;
  r.New();
  EXPECT_FALSE(r.SaveToFile(C(tmp.Path("song.mid"))));
  EXPECT_FALSE(mediatest::Exists(tmp.Path("song.mid")));
  // A missing directory makes the save fail, and neither failure records a file name.
  EXPECT_FALSE(r.SaveToFile(C(tmp.Path("missing/dir/song.qkr"))));
  EXPECT_TRUE(r.GetFileName().IsEmpty());
}

TEST(RingtoneFile, DamagedFilesAreRefusedWithoutChange) {
  TempDir tmp;
  CRingtone r;
  r.SetName(u"n");
  r.Notes() = N({{60, 800}, {62, 800}});
  auto bytes = r.ToQkrBytes();
  CRingtone keep;
  keep.New();
  // A count larger than the notes present.
  auto more = bytes;
  // The two notes take three bytes each, with the four count bytes just before them, so countAt is
  // the count's first byte; patching two of its bytes makes it far larger than two.
  std::size_t countAt = bytes.size() - 2 * 3 - 4;
  more[countAt] = 0xFF;
  more[countAt + 3] = 0x7F;
  EXPECT_FALSE(keep.ReadFromQkrBytes(more.data(), more.size()));
  // Every truncation, down to zero bytes, is refused.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(keep.ReadFromQkrBytes(bytes.data(), cut)) << cut;
  // None of the failures changed the ringtone that New set up.
  EXPECT_EQ(keep.GetName(), CString(u"Untitled"));
  EXPECT_TRUE(keep.GetNotes().empty());
  EXPECT_TRUE(keep.ReadFromQkrBytes(bytes.data(), bytes.size()));
}

// ------------------------------------------------------------------ MIDI

TEST(MidiReader, VariableLengthQuantities) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::uint32_t value;
  } cases[] = {{{0x00}, true, 0},          {{0x7F}, true, 127},
               {{0x81, 0x00}, true, 128},  {{0xFF, 0xFF, 0xFF, 0x7F}, true, 0x0FFFFFFF},
               {{0x81}, false, 0},         {{0x80, 0x80, 0x80, 0x80, 0x00}, false, 0}};
  // At most four bytes are read: 0xFF 0xFF 0xFF 0x7F gives 0x0FFFFFFF. A lone continuation byte
  // running off the end fails, and so does a fifth byte.
  for (const auto& c : cases) {
    SByteCursor f{c.bytes.data(), c.bytes.size(), 0};
    std::uint32_t v = 0;
    EXPECT_EQ(Probe::ReadVariableLength(f, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(MidiReader, QuarterNoteAtTempo500000) {
  Midi m;
  m.Tempo(0, 500000).On(0, 60).Off(480, 60);
  auto file = m.File(480);
  CRingtone r;
  ASSERT_TRUE(r.ReadFromMidiBytes(file.data(), file.size(), u"song.mid"));
  // 500000 microseconds a quarter note is 120 beats a minute, and 480 ticks at division 480 is one
  // quarter, 800 units.
  EXPECT_EQ(r.GetTempo(), 120);
  EXPECT_EQ(r.GetNotes(), N({{60, 800}}));
  EXPECT_EQ(r.GetName(), CString(u"song.mid"));
}

TEST(MidiReader, SilencesBecomePausesOnlyAboveTheThreshold) {
  // Division 800: one tick is one length unit.
  Midi m;
  // A 60-tick gap between notes gives no pause, while a 100-tick gap becomes a pause of 100.
  m.On(0, 60).Off(400, 60).On(60, 62).Off(400, 62).On(100, 64).Off(200, 64);
  auto file = m.File(800);
  CRingtone r;
  ASSERT_TRUE(r.ReadFromMidiBytes(file.data(), file.size(), u"x"));
  EXPECT_EQ(r.GetNotes(), N({{60, 400}, {62, 400}, {0, 100}, {64, 200}}));
}

TEST(MidiReader, MonophonicRulesAndRanges) {
  Midi m;
  m.On(0, 60)
      .On(0, 60)          // repeated note-on: dropped
      .On(800, 64)        // ends 60
      .Ev(800, {0x40, 0})  // running status: note-on 64 with velocity 0 is its note-off... of note 0x40
      .On(0, 30)          // below 41: a pause
      .Off(1200, 30)
      .Ev(0, {0xC0, 5})   // program change is ignored
      .On(2800, 72);      // sounds to the end, which is its own start: the minimum length
  auto file = m.File(800);
  CRingtone r;
  ASSERT_TRUE(r.ReadFromMidiBytes(file.data(), file.size(), u"x"));
  // Trace: 60 runs from 0 to 800, with the repeat dropped. 64 runs from 800 until 0x40 = 64 is
  // ended at 1600 by running status with velocity 0. Pitch 30 becomes a 1200 pause and the gap
  // from 2800 to 5600 a 3200 pause. 72 ends with the track at its own start, so it takes the 100
  // minimum.
  EXPECT_EQ(r.GetNotes(), N({{60, 800}, {64, 800}, {0, 1200}, {0, 3200}, {72, 100}}));
}

TEST(MidiReader, RefusedFiles) {
  Midi two;
  two.On(0, 60, 0).Off(100, 60, 0).On(0, 62, 1).Off(100, 62, 1);
  auto twoChannels = two.File(96);
  Midi one;
  one.On(0, 60).Off(96, 60);
  auto smpte = one.File(0xE728);
  auto zeroDivision = one.File(0);
  auto good = one.File(96);
  std::vector<std::uint8_t> notMidi = {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
  CRingtone r;
  r.New();
  // Two channels at once, an SMPTE division, a zero division and a non-MThd tag are each refused.
  for (auto* f : {&twoChannels, &smpte, &zeroDivision, &notMidi})
    EXPECT_FALSE(r.ReadFromMidiBytes(f->data(), f->size(), u"x"));
  // Every truncated file is refused too, and the name set by New stays.
  for (std::size_t cut = 0; cut < good.size(); ++cut)
    EXPECT_FALSE(r.ReadFromMidiBytes(good.data(), cut, u"x")) << cut;
  EXPECT_EQ(r.GetName(), CString(u"Untitled"));
  ASSERT_TRUE(r.ReadFromMidiBytes(good.data(), good.size(), u"x"));
}

TEST(MidiReader, TracksAreMergedByTime) {
  // Format 1: tempo map in the first track, melody in the second.
  std::vector<std::uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 100};
  Midi t1;
  t1.Tempo(0, 1000000);
  Midi t2;
  t2.On(50, 60).Off(100, 60);
  for (auto* t : {&t1, &t2}) {
    auto whole = t->File(100);
    f.insert(f.end(), whole.begin() + 14, whole.end());
  }
  SMidiSong song;
  ASSERT_TRUE(CRingtone::ParseMidi(f.data(), f.size(), song));
  // The merged list holds the tempo at 0, the note-on at 50 and the note-off at 150; the
  // end-of-track events add none.
  ASSERT_EQ(song.events.size(), 3u);
  EXPECT_EQ(song.events[0].type, SMidiEvent::Tempo);
  EXPECT_EQ(song.events[1].time, 50u);
  EXPECT_EQ(song.events[2].time, 150u);
  CRingtone r;
  ASSERT_TRUE(r.ReadFromMidiBytes(f.data(), f.size(), u"x"));
  EXPECT_EQ(r.GetTempo(), 60);
  // 1,000,000 microseconds a quarter note is 60 beats a minute. At division 100 a tick is 8 units,
  // so the 50-tick lead-in is a 400 pause and the 100-tick note is 800.
  EXPECT_EQ(r.GetNotes(), N({{0, 400}, {60, 800}}));
}

TEST(MidiReader, LengthLookup) {
  std::pair<std::uint64_t, int> cases[] = {{0, 100},     {124, 100},   {125, 150},   {249, 200},
                                           {800, 800},   {999, 800},   {1000, 1200}, {3999, 3200},
                                           {4000, 4800}, {99999, 4800}};
  // Raw lengths snap to steps: 124 still gives 100 but 125 gives 150, 999 gives 800, 1000 gives
  // 1200, and anything from 4000 up gives 4800.
  for (auto [in, out] : cases) EXPECT_EQ(LookupNoteLength(in), out) << in;
}

// ------------------------------------------------------------ the encoder

TEST(FillerBytes, BitsCrossBytesAndNeverPassTheEnd) {
  CFillerBytes b;
  EXPECT_EQ(b.GetLength(), 0u);
  b.AddBits(0x5, 3);
  EXPECT_EQ(b.GetFreeBits(), 5);
  // A partly filled byte already counts in the length.
  EXPECT_EQ(b.GetLength(), 1u);
  // Bits go in most significant first. 101 fills the top of byte 0, the first five bits of 0xAB
  // (10101) complete it as 0xB5, and the last three (011) start byte 1 as 0x60.
  b.AddBits(0xAB, 8);
  EXPECT_EQ(b.GetBuffer()[0], 0xB5);  // 101 10101
  EXPECT_EQ(b.GetBuffer()[1], 0x60);  // 011
  b.AddBits(0x1F, 5);
  EXPECT_EQ(b.GetFreeBits(), 0);
  EXPECT_EQ(b.GetLength(), 2u);
  // The five ones of 0x1F complete byte 1 as 011 11111, which is 0x7F.
  EXPECT_EQ(b.GetBuffer()[1], 0x7F);
  for (int i = 0; i < 2000; ++i) b.AddBits(0xFF, 8);
  EXPECT_TRUE(b.Overflowed());
  // After 2000 more bytes the buffer holds kSize bytes and reports overflow instead of growing.
  EXPECT_EQ(b.GetLength(), CFillerBytes::kSize);
}

TEST(NokiaRingtone, HeaderTitleTempoAndScales) {
  CRingtone r;
  r.SetName(u"Twenty characters!!!");
  r.SetTempo(120);
  r.Notes() = N({{60, 800}, {62, 1200}, {0, 400}, {74, 150}, {74, 4800}});
  std::size_t length = 0;
  Decoded d = Encode(r, &length);
  EXPECT_EQ(d.title, "Twenty characte");
  EXPECT_EQ(d.loop, 15u);
  EXPECT_EQ(d.tempo, 13);  // 112
  // Eight instructions: the seven below plus the tempo, which Decode keeps apart from program.
  EXPECT_EQ(d.count, 8u);
  // Notes decode as value/duration/spec, with C as 1 and D as 3. 800 is duration 2, and 1200 is
  // the same with spec 1. The 400 pause is value 0 with duration 3. 150 is duration 5 with spec 1,
  // and 4800 is duration 0 with spec 1. A scale instruction comes before the first note and again
  // when pitch 74 changes octave.
  std::vector<std::string> want = {"S2", "N1/2/0", "N3/2/1", "N0/3/0", "S3", "N3/5/1", "N3/0/1"};
  EXPECT_EQ(d.program, want);
}

TEST(NokiaRingtone, TempoIndexTable) {
  std::pair<int, int> cases[] = {{-5, 31}, {0, 0},    {27, 0},   {28, 1},   {63, 8},
                                 {125, 14}, {899, 30}, {900, 31}, {5000, 31}};
  for (auto [tempo, index] : cases) {
    CRingtone r;
    r.SetTempo(tempo);
    EXPECT_EQ(Encode(r).tempo, index) << tempo;
  }
}

TEST(NokiaRingtone, UnsettledCasesStayInsideTheirFields) {
  CRingtone r;
  r.SetName(CString(u'n', 300));
  r.SetTempo(100);
  // Pitches 84 and 85 and a length with no code of its own.
  r.Notes() = N({{84, 500}, {85, 50}, {83, 800}});
  Decoded d = Encode(r);
  // Pitches 84 and 85 are values 1 and 2 in scale 3, and 83 stays in that scale as value 12;
  // length 500 becomes duration 3 and 50 becomes duration 5.
  std::vector<std::string> want = {"S3", "N1/3/0", "N2/5/0", "N12/2/0"};
  EXPECT_EQ(d.program, want);
  EXPECT_EQ(d.title.size(), 15u);
}

TEST(NokiaRingtone, LongTunesAreCutAt255Instructions) {
  CRingtone r;
  r.SetTempo(200);
  // Alternating octaves: a scale instruction before every note.
  for (int i = 0; i < 400; ++i) r.Notes().push_back(SNote{static_cast<std::uint8_t>(i % 2 ? 50 : 75), 100});
  std::size_t length = 0;
  Decoded d = Encode(r, &length);
  // The tempo takes one of the 255 instructions, leaving 254: 127 scale and note pairs.
  EXPECT_EQ(d.count, 255u);
  EXPECT_LE(length, CFillerBytes::kSize);
  // The last instruction written is a note, never a dangling scale.
  EXPECT_EQ(d.program.back().front(), 'N');
}

// gammu encodes the same RTTTL text; the two must agree on the title, the
// tempo and every note. Known differences: gammu starts with a style
// instruction, loops 5 times where we say 15, and numbers its scales one
// lower (our pitch numbering puts middle C in octave 5).
TEST(NokiaRingtone, AgreesWithGammuOnNotes) {
  TempDir tmp;
  const char* tunes[] = {
      "Test:d=4,o=5,b=125:8g5,8p,4c6,4c#.6,16a6,2b4",
      "Scale:d=8,o=5,b=180:c,d,e,f,g,a,b,c6,2p,32c6,16d.6",
      "Slow:d=2,o=4,b=63:f4,1g4,4a#5,p",
  };
  for (const char* tune : tunes) {
    std::string in = tmp.Path("tune.txt"), out = tmp.Path("tune.ott");
    WriteText(in, std::string(tune) + "\n");  // gammu drops a last note without a line end
    std::string log;
    // Paths sit in single quotes for the shell, and stderr joins the log shown when gammu fails.
    ASSERT_EQ(mediatest::Run("gammu copyringtone '" + in + "' '" + out + "' 2>&1", &log), 0) << log;
    auto theirs = ReadBytes(out);
    Decoded g = Decode(theirs.data(), theirs.size());
    CRingtone r;
    ASSERT_TRUE(r.LoadFromFile(C(in)));
    Decoded q = Encode(r);
    EXPECT_EQ(q.title, g.title) << tune;
    EXPECT_EQ(q.tempo, g.tempo) << tune;
    EXPECT_EQ(g.loop, 5u);
    std::vector<std::string> ourNotes, gammuNotes, ourScales, gammuScales;
    // On our side anything that is not a note counts as a scale; gammu's style instructions are
    // dropped from both of its lists.
    for (const auto& s : q.program) (s[0] == 'N' ? ourNotes : ourScales).push_back(s);
    for (const auto& s : g.program)
      if (s[0] == 'N') {
        gammuNotes.push_back(s);
      } else if (s[0] == 'S') {
        gammuScales.push_back("S" + std::to_string(s[1] - '0' + 1));
      }
    EXPECT_EQ(ourNotes, gammuNotes) << tune;
    EXPECT_EQ(ourScales, gammuScales) << tune;
  }
}
