/*
 * Tests the MIDI player and the clean-MIDI writer against single-track Standard MIDI Files built
 * in memory. Var writes delta times, FileOf wraps a track in a header and an end-of-track event,
 * and Tune makes a chain of half-second notes. Before each test the fixture points the audio sink
 * at a null output through the environment; the wave tests switch it to a file and read that file
 * back afterwards. Player tests go through Initialize, LoadSong, PlaySong, StopSong and
 * Uninitialize, and wait on EndListener's event for the end of playback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "device/media/midi_play.h"
#include "platform/sync.h"
#include "tests/media/media_test_util.h"

using mediatest::ReadBytes;
using mediatest::TempDir;
using mediatest::WriteBytes;

namespace {
// Writes v as a MIDI variable-length quantity: groups of 7 bits, most significant first, with the
// top bit set on every byte but the last. For 200 (0xC8) the groups are 0x48 and 0x01, pushed as
// 0x81 then 0x48.
void Var(std::vector<std::uint8_t>& t, std::uint32_t v) {
  std::uint8_t b[4];
  int n = 0;
  b[n++] = v & 0x7F;
  while (v >>= 7) b[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
  while (n) t.push_back(b[--n]);
}

// Builds a format 0 file with one track, with the division in ticks per quarter note as the
// big-endian header field; the track chunk follows with its big-endian length.
std::vector<std::uint8_t> FileOf(std::vector<std::uint8_t> track, std::uint16_t division = 96) {
  std::vector<std::uint8_t> f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, std::uint8_t(division >> 8),
                                 std::uint8_t(division), 'M', 'T', 'r', 'k'};
  // The end-of-track event is appended before the length is taken, so the chunk length covers it.
  track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
  std::uint32_t n = static_cast<std::uint32_t>(track.size());
  f.insert(f.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

// `notes` quarter notes at 120 beats per minute: half a second each.
std::vector<std::uint8_t> Tune(int notes) {
  std::vector<std::uint8_t> t = {0x00, 0xC0, 0x00};  // piano
  for (int i = 0; i < notes; ++i) {
    Var(t, 0);
    // Pitches cycle through one octave upward from 60.
    t.insert(t.end(), {0x90, std::uint8_t(60 + i % 12), 100});
    // A delta of 96 is one quarter note at FileOf's default division.
    Var(t, 96);
    t.insert(t.end(), {0x80, std::uint8_t(60 + i % 12), 0});
  }
  return FileOf(t);
}

// Collects playback callbacks: the last second reported, and an event set at the end that tests
// wait on. lastSecond is atomic because the player writes it while the test reads it.
struct EndListener : MidiPlayListener {
  Event ended;
  std::atomic<std::uint32_t> lastSecond{0};
  void OnMidiPosition(std::uint32_t s) override { lastSecond = s; }
  void OnMidiEnd() override { ended.Set(); }
};

struct MidiPlayFixture : ::testing::Test {
  TempDir tmp;
  // Overwriting also undoes a wave sink chosen by an earlier test in the same process.
  void SetUp() override { ::setenv("QUILLON_AUDIO_SINK", "null", 1); }
};
}  // namespace

// Round trip: the parsed song is rewritten by WriteCleanMidi and parsed again, and each event must
// keep its time, status, data bytes and tempo.
TEST(CleanMidi, RewrittenFileReadsAsTheSameEvents) {
  std::vector<std::uint8_t> t = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,   // tempo
                                 0x00, 0xF0, 0x02, 0x41, 0xF7,               // sysex: dropped
                                 0x00, 0xB3, 0x07, 0x64,                     // controller
                                 0x00, 0xC3, 0x05,                           // program
                                 0x10, 0x93, 0x3C, 0x40, 0x20, 0x3E, 0x40,   // running status
                                 0x81, 0x00, 0x83, 0x3C, 0x00, 0x00, 0x93, 0x3E, 0x00};
  auto file = FileOf(t, 480);
  SMidiSong song, again;
  ASSERT_TRUE(CRingtone::ParseMidi(file.data(), file.size(), song));
  std::vector<std::uint8_t> clean;
  ASSERT_TRUE(media::WriteCleanMidi(song, clean));
  ASSERT_TRUE(CRingtone::ParseMidi(clean.data(), clean.size(), again));
  EXPECT_EQ(again.division, 480);
  ASSERT_EQ(again.events.size(), song.events.size());
  // Seven events remain: tempo, controller, program and four note messages; the sysex yields none.
  ASSERT_EQ(song.events.size(), 7u);
  for (std::size_t i = 0; i < song.events.size(); ++i) {
    EXPECT_EQ(again.events[i].time, song.events[i].time) << i;
    EXPECT_EQ(again.events[i].status, song.events[i].status) << i;
    EXPECT_EQ(again.events[i].data1, song.events[i].data1) << i;
    EXPECT_EQ(again.events[i].data2, song.events[i].data2) << i;
    EXPECT_EQ(again.events[i].tempo, song.events[i].tempo) << i;
  }
  // The last delta times are 0x10, 0x20 and the two-byte 0x81 0x00 (128), so the final event sits
  // at tick 176.
  EXPECT_EQ(song.events.back().time, 16u + 32 + 128);
}

TEST(CleanMidi, GapsBeyondADeltaTimeAreRefused) {
  SMidiSong song;
  song.division = 96;
  SMidiEvent e;
  e.type = SMidiEvent::NoteOn;
  e.status = 0x90;
  e.data1 = 60;
  // 0x10000000 is one above 0x0FFFFFFF, the largest value four variable-length bytes can hold, so
  // this first delta cannot be written.
  e.time = 0x10000000;
  song.events.push_back(e);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(media::WriteCleanMidi(song, out));
}

// Rate=3000 is refused and the rate stays 22050, and Amplification=900 leaves -1. Polyphony=abc
// gives -1 without a message, the line starting with # changes nothing, and a CRLF line end is
// accepted.
TEST(MidiPlaySettings, OutOfRangeValuesAreReportedAndNotUsed) {
  auto s = ParseMidiPlaySettings("Rate=3000\nAmplification=900\r\nBufferFragments=5\nEvil=1\nInstruments=/x.cfg\n"
                                 "Polyphony=abc\n# Rate=11025\n");
  EXPECT_EQ(s.rate, 22050);
  EXPECT_EQ(s.amplification, -1);
  EXPECT_EQ(s.bufferFragments, 5);
  EXPECT_EQ(s.evil, 1);
  EXPECT_EQ(s.polyphony, -1);
  EXPECT_EQ(s.instruments, "/x.cfg");
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0], "Rate must be between 4000 and 65000\n");
  EXPECT_EQ(s.messages[1], "Amplification must be between 1 and 800\n");
  EXPECT_EQ(ParseMidiPlaySettings("Rate=44100").rate, 44100);
}

// Without Initialize, LoadSong returns 0, and play, stop and seek return without starting
// playback.
TEST_F(MidiPlayFixture, NothingHappensBeforeInitialize) {
  CMidiPlay player;
  WriteBytes(tmp.Path("a.mid"), Tune(2));
  EXPECT_EQ(player.LoadSong(nullptr, CString::FromUtf8(tmp.Path("a.mid"))), 0);
  player.PlaySong();
  player.StopSong();
  player.Seek(3);
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MidiPlayFixture, MissingInstrumentsFailInitialisation) {
  CMidiPlay player;
  SMidiPlaySettings s;
  s.instruments = tmp.Path("none.cfg");
  // A missing instruments file makes Initialize return 0, after which LoadSong refuses as well.
  EXPECT_EQ(player.Initialize(s), 0);
  EXPECT_EQ(player.LoadSong(nullptr, u"x.mid"), 0);
}

TEST(CleanMidi, PlayingTimeFollowsTempoAndDivision) {
  // Seconds come from tempo and division. Tempo 0x0F4240 is 1,000,000 microseconds a quarter note,
  // twice the default 500,000, so the second quarter takes one second.
  auto seconds = [](std::vector<std::uint8_t> track, std::uint16_t division) {
    auto file = FileOf(std::move(track), division);
    SMidiSong song;
    EXPECT_TRUE(CRingtone::ParseMidi(file.data(), file.size(), song));
    return media::MidiSongSeconds(song);
  };
  // 96 ticks a quarter note at the default 120 beats a minute: half a second.
  EXPECT_DOUBLE_EQ(seconds({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0}, 96), 0.5);
  // The tempo halves after the first quarter: 0.5 s + 1 s.
  EXPECT_DOUBLE_EQ(seconds({0x00, 0x90, 60, 100, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x60, 0x80, 60, 0}, 96),
                   1.5);
  // SMPTE time (our reader refuses such files, the count still holds): 25
  // frames a second, 40 ticks a frame, so 1000 ticks are a second.
  SMidiSong smpte;
  // 0xE7 read as a signed byte is -25, that is 25 frames a second, and 0x28 is 40 ticks a frame:
  // 25 × 40 = 1000 ticks a second.
  smpte.division = 0xE728;
  SMidiEvent off;
  off.type = SMidiEvent::NoteOff;
  off.time = 1000;
  smpte.events.push_back(off);
  EXPECT_DOUBLE_EQ(media::MidiSongSeconds(smpte), 1.0);
}

// A tiny file may claim hours with one long delta time; the preview would
// render all of it (a 58-byte file once wrote a 1.8 GB wave file).
TEST_F(MidiPlayFixture, SongsLongerThanThePreviewLimitAreRefused) {
  CMidiPlay player;
  ASSERT_EQ(player.Initialize(SMidiPlaySettings()), 1);
  std::vector<std::uint8_t> t = {0x00, 0x90, 60, 100};
  Var(t, 0x0FFFFFFF);  // about 16 days at 96 ticks a quarter note
  t.insert(t.end(), {0x80, 60, 0});
  auto file = FileOf(t);
  // A file of under 64 bytes that still lasts about 0x0FFFFFFF ticks.
  EXPECT_LT(file.size(), 64u);
  WriteBytes(tmp.Path("endless.mid"), file);
  EndListener listener;
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("endless.mid"))), 0);
  // Just under the limit still plays.
  WriteBytes(tmp.Path("long.mid"), Tune(static_cast<int>(media::kMaxPreviewSeconds * 2) - 2));
  // Tune plays two notes a second, so kMaxPreviewSeconds * 2 notes fill the limit; two fewer are a
  // second under it and two more are a second over.
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("long.mid"))), 1);
  WriteBytes(tmp.Path("too-long.mid"), Tune(static_cast<int>(media::kMaxPreviewSeconds * 2) + 2));
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("too-long.mid"))), 0);
  player.Uninitialize();
}

TEST_F(MidiPlayFixture, PlaysToTheEndAndAnswersWhileIdle) {
  CMidiPlay player;
  // Initialize fails without installed instrument patches, hence the message.
  ASSERT_EQ(player.Initialize(SMidiPlaySettings()), 1) << "instrument patches (freepats) are needed";
  EXPECT_EQ(player.Initialize(SMidiPlaySettings()), 1);  // one thread, still ready
  // Idle: neither call may wait.
  player.StopSong();
  player.Seek(10);
  // Only six bytes of a header: a truncated file that must be refused, as must the missing file on
  // the next line.
  WriteBytes(tmp.Path("bad.mid"), {'M', 'T', 'h', 'd', 0, 0});
  EndListener listener;
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("bad.mid"))), 0);
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("absent.mid"))), 0);
  WriteBytes(tmp.Path("a.mid"), Tune(6));
  ASSERT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("a.mid"))), 1);
  player.PlaySong();
  // Six half-second notes take three seconds; 60000 ms only bounds the wait.
  ASSERT_EQ(listener.ended.Wait(60000), WAIT_OBJECT_0);
  // Positions come in whole seconds, so a three-second song should report at least 2.
  EXPECT_GE(listener.lastSecond.load(), 2u);
  player.StopSong();  // returns once the thread is idle
  EXPECT_FALSE(player.IsPlaying());
  // The same song plays again from the start.
  player.PlaySong();
  ASSERT_EQ(listener.ended.Wait(60000), WAIT_OBJECT_0);
  player.Uninitialize();
  // After Uninitialize the player refuses to load, as it does before Initialize.
  EXPECT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("a.mid"))), 0);
}

TEST_F(MidiPlayFixture, StopAndSeekDuringPlayback) {
  CMidiPlay player;
  ASSERT_EQ(player.Initialize(SMidiPlaySettings()), 1);
  EndListener listener;
  // Tune(3200) lasts 1600 seconds, so Seek(1500) targets a point inside the song.
  WriteBytes(tmp.Path("long.mid"), Tune(3200));  // over 25 minutes
  ASSERT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("long.mid"))), 1);
  player.PlaySong();
  player.Seek(1500);
  player.StopSong();
  EXPECT_FALSE(player.IsPlaying());
  // Play straight after stop, then stop again at once: nothing hangs.
  player.PlaySong();
  player.StopSong();
  EXPECT_FALSE(player.IsPlaying());
}

TEST_F(MidiPlayFixture, WaveSinkReceivesTheRenderedSong) {
  // The environment picks the wave sink and names its file. The player lives in an inner block so
  // that it is destroyed before the file is read back.
  std::string wav = tmp.Path("out.wav");
  ::setenv("QUILLON_AUDIO_SINK", "wav", 1);
  ::setenv("QUILLON_AUDIO_WAV", wav.c_str(), 1);
  {
    CMidiPlay player;
    SMidiPlaySettings s;
    s.rate = 11025;
    ASSERT_EQ(player.Initialize(s), 1);
    EndListener listener;
    WriteBytes(tmp.Path("a.mid"), Tune(2));
    ASSERT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("a.mid"))), 1);
    player.PlaySong();
    ASSERT_EQ(listener.ended.Wait(60000), WAIT_OBJECT_0);
  }
  auto bytes = ReadBytes(wav);
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // In a 44-byte RIFF/WAVE header the sample rate is the little-endian field at byte 24; three
  // bytes are enough for 11025.
  std::uint32_t rate = bytes[24] | (bytes[25] << 8) | (bytes[26] << 16);
  EXPECT_EQ(rate, 11025u);
  // Bytes 40 to 43 hold the data chunk size, which must equal everything after the 44-byte header.
  std::uint32_t data = bytes[40] | (bytes[41] << 8) | (bytes[42] << 16) | (std::uint32_t(bytes[43]) << 24);
  EXPECT_EQ(data, bytes.size() - 44);
  // About a second of stereo sound, and not silence.
  EXPECT_GT(data, 11025u * 4 / 2);
  bool sound = false;
  // Any non-zero byte after the header counts as sound.
  for (std::size_t i = 44; i < bytes.size() && !sound; ++i) sound = bytes[i] != 0;
  EXPECT_TRUE(sound);
}

TEST_F(MidiPlayFixture, ANoteAtTheVeryStartIsHeard) {
  // A ringtone that is one note from time 0: nothing else could make sound.
  std::string wav = tmp.Path("start.wav");
  ::setenv("QUILLON_AUDIO_SINK", "wav", 1);
  ::setenv("QUILLON_AUDIO_WAV", wav.c_str(), 1);
  {
    CMidiPlay player;
    SMidiPlaySettings s;
    s.rate = 11025;
    ASSERT_EQ(player.Initialize(s), 1);
    EndListener listener;
    std::vector<std::uint8_t> t = {0x00, 0x90, 60, 100};
    // 192 ticks at division 96 make the single note two quarters, one second long.
    Var(t, 192);
    t.insert(t.end(), {0x80, 60, 0});
    WriteBytes(tmp.Path("one.mid"), FileOf(t));
    ASSERT_EQ(player.LoadSong(&listener, CString::FromUtf8(tmp.Path("one.mid"))), 1);
    player.PlaySong();
    ASSERT_EQ(listener.ended.Wait(60000), WAIT_OBJECT_0);
    // Played twice: the second run starts from the beginning again.
    listener.ended.Reset();
    player.PlaySong();
    ASSERT_EQ(listener.ended.Wait(60000), WAIT_OBJECT_0);
  }
  auto bytes = ReadBytes(wav);
  ASSERT_GT(bytes.size(), 44u);
  int peak = 0;
  for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8))));
  // The peak must clear 500, so near-silent output fails the test.
  EXPECT_GT(peak, 500);
}

