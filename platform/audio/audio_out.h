#pragma once
// Audio output for previews and sounds: interleaved signed 16-bit samples
// to the ALSA "default" device, to nowhere, or into a WAV file. Which one is
// a setting, so tests and machines without sound run silently.
//
// An AudioOut is used by one thread at a time (the player thread).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"

namespace qaudio {

class VELDRIN_API AudioOut {
 public:
  virtual ~AudioOut();
  // fragments: how many buffers of about 20 ms the device queues.
  virtual bool Open(unsigned rate, unsigned channels, unsigned fragments) = 0;
  // frames: sample frames (one sample per channel each).
  virtual bool Write(const std::int16_t* samples, std::size_t frames) = 0;
  // Plays out what is queued, then closes.
  virtual void Close() = 0;
  // Drops what is queued (a stop), then closes.
  virtual void Abort() { Close(); }
};

enum class SinkKind { Alsa, Null, Wav };

// wavPath is used by SinkKind::Wav only.
VELDRIN_API std::unique_ptr<AudioOut> CreateAudioOut(SinkKind kind, const std::string& wavPath = std::string());

// The sink the environment asks for: QUILLON_AUDIO_SINK is "alsa" (the
// default), "null" or "wav"; for "wav" QUILLON_AUDIO_WAV names the file.
VELDRIN_API std::unique_ptr<AudioOut> CreateConfiguredAudioOut();

}  // namespace qaudio
