// The call sound: which file rings, and that its samples reach the audio
// layer unchanged (the WAV sink stands in for the sound card).
#include "app/core/call_sound.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <cstdint>
#include <string>
#include <vector>

#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace quillon {
namespace {

// Appends the low `bytes` bytes of v, least significant first, the byte order of WAV header
// fields.
void Put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A mono 16-bit PCM WAV file of these samples.
std::string Wave(unsigned rate, const std::vector<std::int16_t>& samples) {
  std::string data;
  for (std::int16_t s : samples) Put(data, static_cast<std::uint16_t>(s), 2);
  std::string w = "RIFF";
  // The RIFF size counts what follows the field: "WAVE", the 24-byte fmt chunk and the 8-byte data
  // header make 36, so 3000 samples give 36 + 6000 = 6036.
  Put(w, 36 + static_cast<std::uint32_t>(data.size()), 4);
  w += "WAVEfmt ";
  Put(w, 16, 4);
  Put(w, 1, 2);  // PCM
  Put(w, 1, 2);  // mono
  Put(w, rate, 4);
  // Mono 16-bit audio has 2 bytes per frame, which gives a byte rate of rate × 2 and a block align
  // of 2.
  Put(w, rate * 2, 4);
  Put(w, 2, 2);
  Put(w, 16, 2);
  w += "data";
  Put(w, static_cast<std::uint32_t>(data.size()), 4);
  return w + data;
}

TEST(CallSound, TheUsersSoundOrRingingWav) {
  Settings s;
  EXPECT_EQ(CallSoundPath(s, "/data"), "/data/ringing.wav");
  s.callSound = CString(u"/music/bell.wav");
  EXPECT_EQ(CallSoundPath(s, "/data"), "/music/bell.wav");
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CallSound, PlaysTheFileThroughTheAudioLayer) {
  const std::string dir = qpaths::MakePrivateTempDirectory();
  std::vector<std::int16_t> samples;
  // A sawtooth from -10000 to 9999, which stays inside the 16-bit range.
  for (int i = 0; i < 3000; ++i) samples.push_back(static_cast<std::int16_t>((i * 37) % 20000 - 10000));
  std::ofstream(dir + "/ringing.wav", std::ios::binary) << Wave(8000, samples);
  setenv("QUILLON_AUDIO_SINK", "wav", 1);
  setenv("QUILLON_AUDIO_WAV", (dir + "/heard.wav").c_str(), 1);
  {
    // The player's scope closes before heard.wav is read and the directory is removed; the missing
    // file has to fail before the real one plays.
    SoundPlayer player;
    EXPECT_FALSE(player.Play(dir + "/missing.wav"));
    ASSERT_TRUE(player.Play(dir + "/ringing.wav"));
    player.Wait();
  }
  unsetenv("QUILLON_AUDIO_SINK");
  unsetenv("QUILLON_AUDIO_WAV");
  const std::string heard = Slurp(dir + "/heard.wav");
  std::system(("rm -rf '" + dir + "'").c_str());
  const std::string sent = Wave(8000, samples);
  ASSERT_GT(heard.size(), 44u);
  EXPECT_EQ(heard.substr(0, 4), "RIFF");
  // In the 44-byte header the sample rate sits at offset 24 and the samples start at 44, so only
  // those parts are compared.
  EXPECT_EQ(heard.substr(24, 4), sent.substr(24, 4));  // the rate
  EXPECT_EQ(heard.substr(44), sent.substr(44));        // every sample
}

}  // namespace
}  // namespace quillon
