/*
 * Turns a settings text into SMidiPlaySettings and runs a CMidiPlay through a private Player that
 * copies of it share. Player::Start claims the process-wide WildMidi state under g_synthMutex,
 * opens the audio output and starts Run on its own thread. The public calls then post load or play
 * messages to Run's queue and block on Event objects until the thread answers. DoLoad keeps a
 * rewritten copy of the file in clean_, and DoPlay reopens the song from that copy each time,
 * writing rendered stereo frames to the audio output until the song ends, a stop is requested or a
 * write fails. Shutdown undoes Start in order: thread, song, audio output, then the synthesiser
 * claim.
 */
#include "device/media/midi_play.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <wildmidi_lib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/audio/audio_out.h"
#include "platform/paths.h"
#include "platform/sync.h"


MidiPlayListener::~MidiPlayListener() = default;

// A later line overrides an earlier one with the same name; lines without '=', lines starting with
// '#' and unknown names are ignored. For example "Rate=3000" leaves rate at 22050 and adds "Rate
// must be between 4000 and 65000".
SMidiPlaySettings ParseMidiPlaySettings(const std::string& text) {
  SMidiPlaySettings s;
  struct Field {
    const char* name;
    long* value;
    long low, high;  // low > high: no range
  } fields[] = {
      {"Rate", &s.rate, 4000, 65000},
      {"BufferFragments", &s.bufferFragments, 1, 64},
      {"Evil", &s.evil, 1, 0},
      {"Amplification", &s.amplification, 1, 800},
      {"Antialiasing", &s.antialiasing, 1, 0},
      {"FastDecay", &s.fastDecay, 1, 0},
      {"Polyphony", &s.polyphony, 1, 0},
      {"FreeInstrumentsAfterwards", &s.freeInstrumentsAfterwards, 1, 0},
      {"AdjustPanningImmediately", &s.adjustPanningImmediately, 1, 0},
  };
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Strips one trailing carriage return, so files with CRLF line ends parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == '#') continue;
    // The name is everything before the first '=', untrimmed, so "Rate = 8000" names "Rate " and
    // matches no field.
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    // Instruments takes the raw text after '=', spaces included, without any check.
    if (name == "Instruments") {
      s.instruments = value;
      continue;
    }
    for (const Field& f : fields) {
      if (name != f.name) continue;
      char* end = nullptr;
      // strtol skips leading spaces and stops at the first non-digit, so "8000Hz" gives 8000.
      long v = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str()) break;  // not a number: absent
      // Fields whose low is above high, such as Evil or Polyphony, take any number, negatives
      // included.
      if (f.low <= f.high && (v < f.low || v > f.high)) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "%s must be between %ld and %ld\n", f.name, f.low, f.high);
        s.messages.push_back(msg);
        break;
      }
      *f.value = v;
      break;
    }
  }
  return s;
}

namespace {
// The synthesiser keeps its patches in process-wide state: one player at a
// time. It is initialised once and kept for the life of the process (its
// shut-down followed by a new start-up frees memory twice), and started
// again only when a player asks for other instruments or another rate.
std::mutex g_synthMutex;
// Set from a successful Start until that player's Shutdown; any Start while it is set fails.
bool g_synthInUse = false;
bool g_synthReady = false;
// Path, rate and options of the last successful WildMidi_Init, which Start compares to decide
// whether to start the library again.
std::string g_synthConfig;
unsigned g_synthRate = 0;
std::uint16_t g_synthOptions = 0;

// Returns the first of the two paths that is a regular file, or an empty string, which makes Start
// fail when no Instruments setting is given.
std::string DefaultInstruments() {
  for (const char* p : {"/etc/wildmidi/wildmidi.cfg", "/etc/timidity/freepats.cfg"}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return std::string();
}
}  // namespace

class CMidiPlay::Player {
 public:
  enum : int { kPlay = 39000, kLoad = 39001, kQuit = -1 };

  // Shutdown joins the player thread, so a Player must not be destroyed from that thread.
  ~Player() { Shutdown(); }

  // Returns false without claiming anything when another player holds the synthesiser; a later
  // failure goes through Shutdown, which releases the claim.
  bool Start(const SMidiPlaySettings& settings) {
    messages_ = settings.messages;
    rate_ = static_cast<unsigned>(settings.rate);
    {
      std::lock_guard<std::mutex> lock(g_synthMutex);
      if (g_synthInUse) return false;
      std::string config = settings.instruments.empty() ? DefaultInstruments() : settings.instruments;
      std::uint16_t options = settings.antialiasing ? WM_MO_ENHANCED_RESAMPLING : 0;
      // The rate must fit WildMidi's 16-bit argument; the parser caps it at 65000, but settings
      // passed straight to Initialize are not checked there.
      if (config.empty() || rate_ > 65535) return false;
      // The running synthesiser is reused only when path, rate and resampling option all match;
      // otherwise it is shut down and started again.
      const bool same = g_synthReady && g_synthConfig == config && g_synthRate == rate_ && g_synthOptions == options;
      if (!same) {
        if (g_synthReady) {
          WildMidi_Shutdown();
          g_synthReady = false;
        }
        // If this fails after a shutdown, g_synthReady stays false and the next Start initialises
        // from scratch.
        if (WildMidi_Init(config.c_str(), static_cast<std::uint16_t>(rate_), options) != 0) return false;
        g_synthReady = true;
        g_synthConfig = config;
        g_synthRate = rate_;
        g_synthOptions = options;
      }
      // The claim is made inside the lock, so two Start calls can never both pass the in-use
      // check.
      g_synthInUse = true;
      ownsSynth_ = true;
    }
    // The synthesiser outlives players: every player sets its own volume
    // (100 is the library's default).
    WildMidi_MasterVolume(static_cast<std::uint8_t>(
        settings.amplification > 0 ? std::min<long>(127, settings.amplification) : 100));
    out_ = qaudio::CreateConfiguredAudioOut();
    // Two channels at the synthesiser's rate. On failure Shutdown drops the audio object and the
    // claim; thread_ is not yet joinable, so no join is attempted.
    if (!out_->Open(rate_, 2, static_cast<unsigned>(settings.bufferFragments))) {
      Shutdown();
      return false;
    }
    // Set before the thread starts, because Run reads it first.
    evil_ = settings.evil != 0;
    // With idle_ set, a Stop or Seek that comes before any Play returns at once.
    idle_.Set();
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  // Each step checks its own member, so a second call, or a call after a failed Start, does only
  // what is left.
  void Shutdown() {
    if (thread_.joinable()) {
      // Stopping first lets a running DoPlay return so Run can reach the quit message; messages
      // are handled in order, so an earlier load finishes before kQuit.
      Stop();
      Post({kQuit, {}, nullptr});
      thread_.join();
    }
    // After the join no other thread touches song_.
    if (song_) {
      WildMidi_Close(song_);
      song_ = nullptr;
    }
    if (out_) {
      out_->Abort();
      out_.reset();
    }
    if (ownsSynth_) {
      std::lock_guard<std::mutex> lock(g_synthMutex);
      g_synthInUse = false;  // the synthesiser stays ready for the next player
      ownsSynth_ = false;
    }
  }

  // Blocks until DoLoad sets one of the two events; it returns true when the wait reports loadOk_,
  // the first event listed.
  bool Load(MidiPlayListener* window, const std::string& path) {
    // Stopping first means DoLoad never closes a song that DoPlay is rendering.
    Stop();
    loadOk_.Reset();
    loadFailed_.Reset();
    Post({kLoad, path, window});
    return Event::WaitForAny({&loadOk_, &loadFailed_}) == WAIT_OBJECT_0;
  }

  void Play() {
    Stop();
    // Both are armed here, not on the thread, so a stop that follows at
    // once is never lost.
    stopRequest_.Reset();
    idle_.Reset();
    // Without a loaded song DoPlay returns at once and Run sets idle_ again.
    Post({kPlay, {}, nullptr});
  }

  // Returns only once the thread is idle. stopRequest_ stays set until the next Play resets it,
  // and DoPlay checks it on every pass of its loop.
  void Stop() {
    stopRequest_.Set();
    idle_.Wait();  // manual reset: the wait leaves it set
  }

  // Does nothing while idle. Negative seconds become 0, and the target is in samples: 12 seconds
  // at 22050 Hz is 264600. The wait also ends on idle_, because the song may end before the thread
  // sees the request.
  void Seek(int seconds) {
    if (idle_.IsSet()) return;
    seekTarget_ = static_cast<unsigned long>(seconds < 0 ? 0 : seconds) * rate_;
    seekDone_.Reset();
    seekRequest_.Set();
    Event::WaitForAny({&seekDone_, &idle_});
  }

  bool Playing() const { return !idle_.IsSet(); }
  const std::vector<std::string>& Messages() const { return messages_; }

 private:
  struct Message {
    int id;
    std::string path;
    MidiPlayListener* window;
  };

  // Called on the caller's thread; Run is the only reader of the queue.
  void Post(Message m) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(m));
    cv_.notify_one();
  }

  void Run() {
    // With the thread id from gettid, setpriority changes only this thread's nice value on Linux;
    // a negative value usually needs privileges, hence the error path.
    if (evil_ && setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10) != 0) {
      std::fputs("Error raising process priority.\n", stderr);
    }
    for (;;) {
      Message m;
      {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate guards against spurious wake-ups and against messages posted before the
        // wait began.
        cv_.wait(lock, [this] { return !queue_.empty(); });
        m = std::move(queue_.front());
        queue_.pop_front();
      }
      if (m.id == kQuit) return;
      if (m.id == kLoad) {
        DoLoad(m.window, m.path);
      } else if (m.id == kPlay) {
        DoPlay();
        // idle_ is set only after DoPlay has returned, which is what Stop waits for.
        idle_.Set();
      }
    }
  }

  // A failed load leaves song_ null, so a later play does nothing. window_ is replaced even when
  // the load fails.
  void DoLoad(MidiPlayListener* window, const std::string& path) {
    if (song_) {
      WildMidi_Close(song_);
      song_ = nullptr;
    }
    window_ = window;
    std::vector<std::uint8_t> bytes;
    std::error_code ec;
    SMidiSong parsed;
    // Files of 8 MiB or more are refused before reading; a size error makes file_size return the
    // largest value, so the test fails.
    bool ok = std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) < (8u << 20);
    if (ok) {
      std::ifstream f(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      // The song must also be no longer than kMaxPreviewSeconds before it is rewritten into
      // clean_.
      ok = CRingtone::ParseMidi(bytes.data(), bytes.size(), parsed) &&
           media::MidiSongSeconds(parsed) <= media::kMaxPreviewSeconds && media::WriteCleanMidi(parsed, clean_);
    }
    if (ok) {
      // clean_ is kept as a member because DoPlay opens the song again from it.
      song_ = WildMidi_OpenBuffer(clean_.data(), static_cast<std::uint32_t>(clean_.size()));
      ok = song_ != nullptr;
    }
    (ok ? loadOk_ : loadFailed_).Set();
  }

  void DoPlay() {
    if (!song_) return;
    // Start from a freshly opened song: seeking to sample 0 drops the notes
    // that begin at time 0, and ringtones usually start with one.
    WildMidi_Close(song_);
    song_ = WildMidi_OpenBuffer(clean_.data(), static_cast<std::uint32_t>(clean_.size()));
    if (!song_) {
      if (window_) window_->OnMidiEnd();
      return;
    }
    // 4096 bytes of 16-bit stereo; n / 4 is the frame count, so a full buffer gives 1024 frames.
    std::vector<std::int8_t> buffer(4096);
    // No real second equals this value, so the first position is always reported.
    std::uint32_t lastSecond = 0xFFFFFFFFu;
    for (;;) {
      // A stopped song returns without OnMidiEnd, unlike one that ends or fails to write.
      if (stopRequest_.IsSet()) return;
      if (seekRequest_.IsSet()) {
        seekRequest_.Reset();
        unsigned long target = seekTarget_;
        // FastSeek takes a pointer it may change, so a local copy is passed rather than
        // seekTarget_.
        WildMidi_FastSeek(song_, &target);
        seekDone_.Set();
      }
      int n = WildMidi_GetOutput(song_, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      if (n <= 0) break;
      if (!out_->Write(reinterpret_cast<const std::int16_t*>(buffer.data()), static_cast<std::size_t>(n) / 4)) break;
      if (window_) {
        _WM_Info* info = WildMidi_GetInfo(song_);
        // Whole seconds from the sample count: sample 50000 at 22050 Hz is second 2.
        std::uint32_t second = info ? info->current_sample / rate_ : 0;
        if (second != lastSecond) {
          lastSecond = second;
          window_->OnMidiPosition(second);
        }
      }
    }
    if (window_) window_->OnMidiEnd();
  }

  std::vector<std::string> messages_;
  // Overwritten by Start; also the divisor for seek targets and for reported positions.
  unsigned rate_ = 22050;
  bool evil_ = false;
  // True only while this player holds g_synthInUse.
  bool ownsSynth_ = false;
  std::unique_ptr<qaudio::AudioOut> out_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_; cv_ wakes Run when a message is added.
  std::deque<Message> queue_;
  // Owned by the player thread once it runs.
  midi* song_ = nullptr;
  std::vector<std::uint8_t> clean_;
  // Callbacks go, on the player thread, to the window of the latest load.
  MidiPlayListener* window_ = nullptr;
  Event loadOk_, loadFailed_;
  Event stopRequest_{true, false};
  Event idle_{true, true};
  Event seekRequest_{true, false}, seekDone_;
  // Written by Seek before seekRequest_ is set, and read by the player thread after it sees the
  // request.
  std::atomic<unsigned long> seekTarget_{0};
};

CMidiPlay::CMidiPlay() = default;

CMidiPlay::~CMidiPlay() { Uninitialize(); }

// A missing or unreadable file gives empty text, so every default applies.
int CMidiPlay::Initialize() {
  std::string text;
  std::ifstream f(qpaths::Join(qpaths::ConfigDirectory(), "MidiPlay.conf"));
  if (f) text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return Initialize(ParseMidiPlaySettings(text));
}

int CMidiPlay::Initialize(const SMidiPlaySettings& settings) {
  // Out of memory is a failure like any other; nothing is thrown to callers.
  try {
    // Already running: the new settings are ignored and 1 is returned.
    if (player_) return 1;
    // A failed Start leaves player_ empty, so Initialize can be called again.
    auto player = std::make_shared<Player>();
    if (!player->Start(settings)) return 0;
    player_ = std::move(player);
    return 1;
  } catch (...) {
    return 0;
  }
}

int CMidiPlay::LoadSong(MidiPlayListener* window, const CString& path) {
  try {
    if (!player_) return 0;
    return player_->Load(window, path.ToUtf8()) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// These calls do nothing before Initialize or after Uninitialize.
void CMidiPlay::PlaySong() {
  if (player_) player_->Play();
}

void CMidiPlay::StopSong() {
  if (player_) player_->Stop();
}

void CMidiPlay::Seek(int seconds) {
  if (player_) player_->Seek(seconds);
}

void CMidiPlay::Uninitialize() {
  if (!player_) return;
  // Shutdown is called explicitly because copies of this object may keep the Player itself alive
  // after the reset.
  player_->Shutdown();
  player_.reset();
}

std::vector<std::string> CMidiPlay::GetMessages() const {
  return player_ ? player_->Messages() : std::vector<std::string>();
}

bool CMidiPlay::IsPlaying() const { return player_ && player_->Playing(); }
