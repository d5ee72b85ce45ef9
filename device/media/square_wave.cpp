#include "device/media/square_wave.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {
constexpr std::int16_t kAmplitude = 8000;  // a quarter of full scale: a preview, not an alarm

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void PutTag(std::vector<std::uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
}  // namespace

double NoteFrequency(std::uint8_t pitch) { return 440.0 * std::pow(2.0, (static_cast<int>(pitch) - 69) / 12.0); }

double NoteSeconds(std::uint16_t length, std::int32_t tempo) {
  const double bpm = std::clamp<std::int32_t>(tempo, 30, 800);
  return static_cast<double>(length) / 800.0 * 60.0 / bpm;
}

std::vector<std::int16_t> RenderSquareWave(const CRingtone& tone, unsigned rate, NoteStyle style) {
  std::vector<std::int16_t> out;
  if (rate == 0) return out;
  const std::size_t limit = static_cast<std::size_t>(kMaxPreviewSeconds * rate);
  const std::size_t gap = static_cast<std::size_t>(kNoteGapSeconds * rate);
  // Note boundaries are placed on the running total, so rounding does not
  // add up over a long tune.
  double end = 0;
  for (const SNote& n : tone.GetNotes()) {
    end += NoteSeconds(n.length, tone.GetTempo());
    const std::size_t stop = std::min(limit, static_cast<std::size_t>(std::llround(end * rate)));
    if (stop <= out.size()) {
      if (stop >= limit) break;
      continue;
    }
    const std::size_t samples = stop - out.size();
    if (n.pitch == 0) {
      out.insert(out.end(), samples, 0);
    } else {
      // The level follows the sign of a sine of the note's frequency: the
      // edges fall where the sine crosses zero, so the average frequency
      // is exact even when a period is not a whole number of samples.
      const double step = 2.0 * M_PI * NoteFrequency(n.pitch) / rate;
      std::size_t sounding = samples > gap ? samples - gap : 0;
      if (style == NoteStyle::Continuous) sounding = samples;
      if (style == NoteStyle::Staccato) sounding = samples / 2;
      for (std::size_t i = 0; i < samples; ++i) {
        if (i >= sounding) {
          out.push_back(0);
          continue;
        }
        // Half a sample in, so no sample sits exactly on an edge.
        const double s = std::sin(step * (static_cast<double>(i) + 0.5));
        out.push_back(s >= 0 ? kAmplitude : static_cast<std::int16_t>(-kAmplitude));
      }
    }
    if (out.size() >= limit) break;
  }
  return out;
}

std::vector<std::uint8_t> SquareWaveWav(const CRingtone& tone, unsigned rate, NoteStyle style) {
  const std::vector<std::int16_t> samples = RenderSquareWave(tone, rate, style);
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data);
  PutTag(out, "RIFF");
  Put32(out, 36 + data);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, rate);
  Put32(out, rate * 2);  // bytes per second
  Put16(out, 2);         // bytes per frame
  Put16(out, 16);        // bits per sample
  PutTag(out, "data");
  Put32(out, data);
  for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
  return out;
}

}  // namespace media
