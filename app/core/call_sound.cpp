/*
 * Plays an incoming call's sound: picks the file from the settings or the data directory, opens it
 * on the caller's thread, then decodes it and writes it to the audio layer on a worker thread. The
 * player and the thread share one atomic stop flag; each Play first stops and joins the previous
 * thread, so at most one sound plays.
 */
#include "app/core/call_sound.h"

#include <sndfile.h>

#include <vector>

#include "platform/audio/audio_out.h"

namespace quillon {

// The file's existence is not checked here; Play reports a file it cannot open.
std::string CallSoundPath(const Settings& settings, const std::string& dataDirectory) {
  if (!settings.callSound.IsEmpty()) return settings.callSound.ToUtf8();
  return dataDirectory + "/ringing.wav";
}

namespace {

struct SndCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// Reads the file through and hands it to the audio layer in blocks, until
// the end or a stop.
void PlayOut(std::unique_ptr<SNDFILE, SndCloser> file, SF_INFO info, std::shared_ptr<std::atomic<bool>> stop) {
  // Blocks are 1024 frames of interleaved samples, so the buffer holds 1024 × channels shorts
  // (2048 for stereo), and a stop takes effect within one block.
  std::unique_ptr<qaudio::AudioOut> out = qaudio::CreateConfiguredAudioOut();
  const unsigned channels = static_cast<unsigned>(info.channels);
  if (!out || !out->Open(static_cast<unsigned>(info.samplerate), channels, 4)) return;
  std::vector<short> block(1024 * channels);
  for (;;) {
    if (stop->load()) {
      out->Abort();
      return;
    }
    const sf_count_t frames = sf_readf_short(file.get(), block.data(), 1024);
    if (frames <= 0) break;
    if (!out->Write(block.data(), static_cast<std::size_t>(frames))) {
      out->Abort();
      return;
    }
  }
  out->Close();
}

}  // namespace

// The file is opened here so that an unreadable file, or one with zero or more than eight
// channels, returns false at once; every playback gets a flag of its own, which the thread keeps
// alive through the shared pointer.
bool SoundPlayer::Play(const std::string& path) {
  Stop();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file || info.channels < 1 || info.channels > 8 || info.samplerate <= 0) return false;
  stop_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread(PlayOut, std::move(file), info, stop_);
  return true;
}

void SoundPlayer::Stop() {
  if (stop_) stop_->store(true);
  Wait();
}

void SoundPlayer::Wait() {
  if (thread_.joinable()) thread_.join();
}

// Stopping joins the thread, since destroying a joinable std::thread ends the program.
SoundPlayer::~SoundPlayer() { Stop(); }

}  // namespace quillon
