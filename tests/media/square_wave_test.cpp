// The ringtone editor's square-wave preview: the WAV it renders plays each
// note at its pitch and for its length.
#include "device/media/square_wave.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct Wav {
  unsigned rate = 0, channels = 0, bits = 0, format = 0;
  std::vector<std::int16_t> samples;
};

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
  return v;
}

// Reads the file the way a player does: RIFF/WAVE, then chunk by chunk.
bool ParseWav(const std::vector<std::uint8_t>& b, Wav& w) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  if (Le(b, 4, 4) != b.size() - 8) return false;
  std::size_t at = 12;
  bool haveFormat = false;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = Le(b, at + 4, 4);
    if (at + 8 + size > b.size()) return false;
    if (!std::memcmp(b.data() + at, "fmt ", 4)) {
      w.format = Le(b, at + 8, 2);
      w.channels = Le(b, at + 10, 2);
      w.rate = Le(b, at + 12, 4);
      w.bits = Le(b, at + 22, 2);
      haveFormat = true;
    } else if (!std::memcmp(b.data() + at, "data", 4)) {
      for (std::size_t i = 0; i + 1 < size; i += 2)
        w.samples.push_back(static_cast<std::int16_t>(Le(b, at + 8 + i, 2)));
      return haveFormat;
    }
    at += 8 + size;
  }
  return false;
}

// Frequency from the rising zero crossings of one stretch of samples.
double MeasuredFrequency(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to, unsigned rate) {
  std::size_t first = 0, last = 0, rises = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (!rises) first = i;
      last = i;
      ++rises;
    }
  if (rises < 2) return 0;
  return static_cast<double>(rises - 1) * rate / static_cast<double>(last - first);
}

bool Silent(const std::vector<std::int16_t>& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (s[i]) return false;
  return true;
}

TEST(SquareWave, EachNoteSoundsAtItsPitchForItsLength) {
  CRingtone tone;
  // At 120 beats a minute a quarter note lasts half a second.
  ASSERT_TRUE(tone.ReadFromRTTL(CString(u"scale:d=4,o=5,b=120:a5,p,8e6,c7,4c#5.")));
  const std::vector<std::uint8_t> bytes = media::SquareWaveWav(tone);
  Wav w;
  ASSERT_TRUE(ParseWav(bytes, w));
  EXPECT_EQ(w.format, 1u);
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.bits, 16u);
  ASSERT_EQ(w.rate, media::kSquareWaveRate);

  struct Expect {
    double seconds, hz;  // hz 0: a pause
  } notes[] = {{0.5, 440.0}, {0.5, 0}, {0.25, 659.255}, {0.5, 1046.502}, {0.75, 277.183}};
  double total = 0;
  for (const Expect& e : notes) total += e.seconds;
  ASSERT_NEAR(static_cast<double>(w.samples.size()) / w.rate, total, 2.0 / w.rate);

  double at = 0;
  for (const Expect& e : notes) {
    SCOPED_TRACE(e.hz);
    const auto from = static_cast<std::size_t>(std::llround(at * w.rate));
    const auto to = static_cast<std::size_t>(std::llround((at + e.seconds) * w.rate));
    const auto gap = static_cast<std::size_t>(media::kNoteGapSeconds * w.rate);
    if (e.hz == 0) {
      EXPECT_TRUE(Silent(w.samples, from, to));
    } else {
      EXPECT_NEAR(MeasuredFrequency(w.samples, from, to - gap, w.rate), e.hz, e.hz * 0.005);
      // The note ends in a short silence, so repeated notes stay apart,
      // and sounds right up to it.
      EXPECT_TRUE(Silent(w.samples, to - gap + 1, to));
      EXPECT_NE(w.samples[to - gap - 2], 0);
    }
    at += e.seconds;
  }
}

// The style decides how much of each note sounds: all of it (continuous),
// all but a short silence (natural), or half (staccato).
TEST(SquareWave, TheStyleSetsHowMuchOfANoteSounds) {
  CRingtone tone;
  ASSERT_TRUE(tone.ReadFromRTTL(CString(u"t:d=4,o=5,b=120:a5")));
  const unsigned rate = 8000;
  const std::size_t note = rate / 2, gap = static_cast<std::size_t>(media::kNoteGapSeconds * rate);
  struct Case {
    media::NoteStyle style;
    std::size_t sounding;
  } cases[] = {{media::NoteStyle::Continuous, note}, {media::NoteStyle::Natural, note - gap},
               {media::NoteStyle::Staccato, note / 2}};
  for (const Case& c : cases) {
    const std::vector<std::int16_t> s = media::RenderSquareWave(tone, rate, c.style);
    ASSERT_EQ(s.size(), note);
    EXPECT_NE(s[c.sounding - 1], 0) << static_cast<int>(c.style);
    EXPECT_TRUE(Silent(s, c.sounding, s.size())) << static_cast<int>(c.style);
  }
}

TEST(SquareWave, DamagedTemposAndEmptyTunesStayBounded) {
  CRingtone tone;
  tone.New();
  Wav w;
  ASSERT_TRUE(ParseWav(media::SquareWaveWav(tone), w));
  EXPECT_TRUE(w.samples.empty());

  // A tempo of 0 or a negative one must neither divide by zero nor last
  // forever: it plays at the slowest tempo the editor allows.
  tone.Notes().push_back(SNote{69, 800});
  for (std::int32_t tempo : {0, -5, 30}) {
    tone.SetTempo(tempo);
    EXPECT_EQ(media::RenderSquareWave(tone, 8000).size(), 16000u) << tempo;
  }
  tone.SetTempo(100000);
  EXPECT_EQ(media::RenderSquareWave(tone, 8000).size(), 600u);  // 800 beats a minute
  // Thousands of whole notes are cut at the preview's limit.
  tone.SetTempo(30);
  tone.Notes().assign(2000, SNote{69, 4800});
  EXPECT_EQ(media::RenderSquareWave(tone, 1000).size(), static_cast<std::size_t>(media::kMaxPreviewSeconds * 1000));
}

}  // namespace
