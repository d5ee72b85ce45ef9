#pragma once
// Runs quillon-phonesim as a child process: the phone on a pseudo-terminal,
// its state and control socket in a directory of the caller's choice (a
// private temporary one by default). The demo uses it to have a phone at
// hand; end-to-end tests use it to drive one. The destructor stops the
// simulator and removes a temporary directory it made.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillon {

class SimulatedPhone {
 public:
  SimulatedPhone() = default;
  ~SimulatedPhone();
  SimulatedPhone(const SimulatedPhone&) = delete;
  SimulatedPhone& operator=(const SimulatedPhone&) = delete;

  // Keeps the phone's files in `dir` (created if needed, never removed)
  // instead of a temporary directory. Call before Start.
  void UseDirectory(const std::string& dir);
  // Starts the simulator with the given extra arguments (e.g. {"--fault",
  // "..."}); waits until it says it is serving (link and control socket
  // up). `stateJson`, when not empty,
  // is written as the phone's state first.
  bool Start(const std::vector<std::string>& extra = {}, const std::string& stateJson = {});
  // SIGTERM and wait; idempotent.
  void Stop();
  // SIGKILL: the phone vanishes mid-conversation.
  void Kill();

  // One line to the control socket; the simulator's one-line answer.
  std::string Control(const std::string& command);

  const std::string& Link() const { return link_; }
  const std::string& StatePath() const { return state_; }
  const std::string& Directory() const { return dir_; }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  bool ownDir_ = true;
  std::string dir_, link_, state_, control_;
  std::thread reader_;  // copies the simulator's stderr to its log
  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false, ended_ = false;
};

// The simulator binary: $QUILLON_PHONESIM, else beside the running
// program (installed layout) or in the build tree's sim/ directory, else
// found through PATH.
std::string PhoneSimBinary();

}  // namespace quillon
