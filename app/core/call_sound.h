#pragma once
// The sound an incoming call plays on this computer: the user's call sound
// (settings), or ringing.wav in the data directory when none is chosen. It
// plays on a thread of its own through the audio layer, so the front end
// goes on at once; a new call or Stop() cuts the one still playing.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/core/settings.h"

namespace quillon {

// The sound file for an incoming call.
std::string CallSoundPath(const Settings& settings, const std::string& dataDirectory);

class SoundPlayer {
 public:
  SoundPlayer() = default;
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Starts `path` (any format libsndfile reads) and returns; false when it
  // cannot be read. Sound that cannot be played (no sound card) is dropped.
  bool Play(const std::string& path);
  void Stop();
  // Waits until the sound has played out.
  void Wait();

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace quillon
