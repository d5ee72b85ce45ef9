#pragma once
// The MIDI preview player: a background thread that renders a MIDI file
// with a software synthesiser and plays it through the audio output.
//
// Threads: CMidiPlay is called from one thread (the user interface). All
// synthesis runs on the player thread it starts; the two meet only through
// the player's message queue (play 39000, load 39001, quit) and three pairs
// of events (load succeeded / failed, stop request / idle, seek request /
// done). Every wait is without time limit, so the player always answers:
// "idle" is set whenever nothing plays, and a seek also ends on "idle".
//
// Only MIDI data that our own reader accepted reaches the synthesiser: the
// file is parsed, and its note, controller and tempo events are written
// out again as a clean single-track file.
//
// Settings ("Name=value" lines in MidiPlay.conf in the configuration
// directory): Rate 4000..65000 (default 22050; the synthesiser itself needs
// at least 11025), BufferFragments (3), Evil (0; non-zero raises the player
// thread's priority), Amplification 1..800 percent, Antialiasing (1),
// Instruments (a timidity-style patch configuration; default: the system's
// WildMIDI or freepats configuration). FastDecay, Polyphony,
// FreeInstrumentsAfterwards and AdjustPanningImmediately are read and
// checked but this synthesiser has no such knobs. The audio sink follows
// QUILLON_AUDIO_SINK (alsa, null, wav with QUILLON_AUDIO_WAV).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/media/ringtone.h"
#include "platform/cstring.h"
#include "platform/export.h"

// What the player tells the window that asked for a song. Called on the
// player thread: implementations copy and post.
class VELDRIN_API MidiPlayListener {
 public:
  virtual ~MidiPlayListener();
  virtual void OnMidiPosition(std::uint32_t seconds) {}
  virtual void OnMidiEnd() {}
};

struct VELDRIN_API SMidiPlaySettings {
  long rate = 22050;
  long bufferFragments = 3;
  long evil = 0;
  long amplification = -1;  // -1: the library's default
  long antialiasing = 1;
  long fastDecay = -1;
  long polyphony = -1;
  long freeInstrumentsAfterwards = -1;
  long adjustPanningImmediately = -1;
  std::string instruments;
  // Messages about values that were out of range and not used.
  std::vector<std::string> messages;
};

// Reads the settings text; values out of range keep their defaults and add
// "<Name> must be between <low> and <high>" to messages.
VELDRIN_API SMidiPlaySettings ParseMidiPlaySettings(const std::string& text);

class VELDRIN_API CMidiPlay {
 public:
  CMidiPlay();
  // Copies share the player thread.
  CMidiPlay(const CMidiPlay&) = default;
  CMidiPlay& operator=(const CMidiPlay&) = default;
  virtual ~CMidiPlay();

  // 1 when ready (also when already initialised), 0 on failure.
  int Initialize();
  // Settings used instead of the configuration file (tests, front ends).
  int Initialize(const SMidiPlaySettings& settings);
  // 1 when the file was read; 0 otherwise or before Initialize.
  int LoadSong(MidiPlayListener* window, const CString& path);
  void PlaySong();
  void StopSong();
  void Seek(int seconds);
  void Uninitialize();

  // The settings that were out of range at the last initialisation. A
  // failure to raise the thread priority goes to standard error.
  std::vector<std::string> GetMessages() const;
  // Whether a song is playing.
  bool IsPlaying() const;

  class Player;

 private:
  std::shared_ptr<Player> player_;
};
