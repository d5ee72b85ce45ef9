/*
 * Implements three AudioOut sinks: one that accepts and discards everything, one that writes a
 * 16-bit PCM WAV file, and one that plays through the ALSA "default" playback device. A caller
 * opens a sink with a rate and channel count, writes interleaved frames, then ends with Close or
 * Abort. Opening again first ends the previous session, and the file and ALSA sinks also end it in
 * their destructors. CreateConfiguredAudioOut picks the sink from environment variables and falls
 * back to ALSA.
 */
#include "platform/audio/audio_out.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qaudio {
namespace {

// Every call reports success, so a player driving it runs as if sound were playing.
class NullOut final : public AudioOut {
 public:
  bool Open(unsigned, unsigned, unsigned) override { return true; }
  bool Write(const std::int16_t*, std::size_t) override { return true; }
  void Close() override {}
};

// RIFF/WAVE, PCM: the sizes are written when the file is closed.
class WavOut final : public AudioOut {
 public:
  explicit WavOut(std::string path) : path_(std::move(path)) {}
  ~WavOut() override { Close(); }
  bool Open(unsigned rate, unsigned channels, unsigned) override {
    Close();
    // An empty path or zero channels fails before any file is created; the fragments argument
    // means nothing for a file.
    if (path_.empty() || channels == 0) return false;
    f_ = std::fopen(path_.c_str(), "wb");
    if (!f_) return false;
    channels_ = channels;
    bytes_ = 0;
    std::uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0};
    Put16(h + 22, static_cast<std::uint16_t>(channels));
    Put32(h + 24, rate);
    // Byte rate and block align assume 2 bytes per sample: 44100 Hz stereo gives 176400 bytes per
    // second and 4 bytes per frame.
    Put32(h + 28, rate * channels * 2);
    Put16(h + 32, static_cast<std::uint16_t>(channels * 2));
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    // ok_ holds the first failed write, and Write refuses to go on once it is false.
    ok_ = std::fwrite(h, 1, sizeof h, f_) == sizeof h;
    return ok_;
  }
  bool Write(const std::int16_t* samples, std::size_t frames) override {
    if (!f_ || !ok_) return false;
    std::size_t n = frames * channels_;
    // The file holds little-endian samples whatever the machine.
    for (std::size_t i = 0; i < n && ok_; ++i) {
      std::uint8_t b[2] = {static_cast<std::uint8_t>(samples[i]), static_cast<std::uint8_t>(samples[i] >> 8)};
      ok_ = std::fwrite(b, 1, 2, f_) == 2;
    }
    bytes_ += n * 2;
    return ok_;
  }
  void Close() override {
    if (!f_) return;
    std::uint8_t b[4];
    // The RIFF size counts everything after the first 8 bytes, so it is the remaining 36 header
    // bytes plus the data: one second of 44100 Hz stereo gives 176400 data bytes and 176436 here.
    // The data size goes at offset 40.
    Put32(b, static_cast<std::uint32_t>(bytes_ + 36));
    std::fseek(f_, 4, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    Put32(b, static_cast<std::uint32_t>(bytes_));
    std::fseek(f_, 40, SEEK_SET);
    std::fwrite(b, 1, 4, f_);
    std::fclose(f_);
    f_ = nullptr;
  }

 private:
  static void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::string path_;
  std::FILE* f_ = nullptr;
  unsigned channels_ = 2;
  std::uint64_t bytes_ = 0;
  bool ok_ = false;
};

class AlsaOut final : public AudioOut {
 public:
  // Destroying an open AlsaOut drops queued audio rather than playing it out.
  ~AlsaOut() override { Abort(); }
  bool Open(unsigned rate, unsigned channels, unsigned fragments) override {
    Abort();
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      pcm_ = nullptr;
      return false;
    }
    channels_ = channels;
    // Each fragment is 20 ms, and 0 means 3 fragments: fragments 4 asks for 80000 microseconds.
    unsigned latencyUs = 20000 * (fragments ? fragments : 3);
    if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1, latencyUs) <
        0) {
      Abort();
      return false;
    }
    return true;
  }
  bool Write(const std::int16_t* samples, std::size_t frames) override {
    if (!pcm_) return false;
    while (frames) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
      // snd_pcm_recover, with silent set, handles underruns and suspends; a value still negative
      // after it ends the write.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) return false;
      // writei may take fewer frames than offered, and the samples are interleaved, so the pointer
      // moves by frames times channels.
      samples += static_cast<std::size_t>(n) * channels_;
      frames -= static_cast<std::size_t>(n);
    }
    return true;
  }
  void Close() override {
    if (!pcm_) return;
    snd_pcm_drain(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }
  void Abort() override {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  snd_pcm_t* pcm_ = nullptr;
  unsigned channels_ = 2;
};
}  // namespace

AudioOut::~AudioOut() = default;

std::unique_ptr<AudioOut> CreateAudioOut(SinkKind kind, const std::string& wavPath) {
  switch (kind) {
    case SinkKind::Null: return std::make_unique<NullOut>();
    case SinkKind::Wav: return std::make_unique<WavOut>(wavPath);
    // SinkKind::Alsa and any other value give the ALSA sink.
    default: return std::make_unique<AlsaOut>();
  }
}

std::unique_ptr<AudioOut> CreateConfiguredAudioOut() {
  const char* sink = std::getenv("QUILLON_AUDIO_SINK");
  if (sink && std::strcmp(sink, "null") == 0) return CreateAudioOut(SinkKind::Null);
  if (sink && std::strcmp(sink, "wav") == 0) {
    const char* path = std::getenv("QUILLON_AUDIO_WAV");
    // With QUILLON_AUDIO_WAV unset, the WAV sink gets an empty path and its Open fails;
    // unrecognised sink names fall through to ALSA.
    return CreateAudioOut(SinkKind::Wav, path ? path : "");
  }
  return CreateAudioOut(SinkKind::Alsa);
}

}  // namespace qaudio
