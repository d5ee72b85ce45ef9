#pragma once
// The ringtone editor's own note player: a ringtone rendered as a square
// wave, the sound of the phones these tunes are written for, into a mono
// 16-bit PCM WAV held in memory. Pure functions over the ringtone: the
// front end hands the buffer to the audio layer.
#include <cstdint>
#include <vector>

#include "device/media/ringtone.h"
#include "platform/export.h"

namespace media {

constexpr unsigned kSquareWaveRate = 22050;
// Every note ends with this much silence, so that two equal notes in a
// row are heard as two.
constexpr double kNoteGapSeconds = 0.008;

// The frequency of a MIDI note number (equal temperament, A4 = 69 = 440 Hz).
VELDRIN_API double NoteFrequency(std::uint8_t pitch);
// How long a note of `length` (1/800 quarter notes) lasts at `tempo` beats
// per minute. A tempo outside what the editor allows (30..800) is taken at
// the nearest end of that range, so a damaged file cannot make the preview
// last for hours.
VELDRIN_API double NoteSeconds(std::uint16_t length, std::int32_t tempo);

// How notes join: natural (a short silence after each), continuous (no
// silence, legato) or staccato (each note sounds for half its length).
enum class NoteStyle { Natural, Continuous, Staccato };

// The samples of the tune (pauses silent), at most media::kMaxPreviewSeconds.
VELDRIN_API std::vector<std::int16_t> RenderSquareWave(const CRingtone& tone, unsigned rate = kSquareWaveRate,
                                                       NoteStyle style = NoteStyle::Natural);
// The same as a complete WAV file (RIFF, "fmt " PCM mono 16 bit, "data").
VELDRIN_API std::vector<std::uint8_t> SquareWaveWav(const CRingtone& tone, unsigned rate = kSquareWaveRate,
                                                    NoteStyle style = NoteStyle::Natural);

}  // namespace media
