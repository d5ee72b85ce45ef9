#pragma once
// Runs quillon-phonesim as a child process for an end-to-end test: the
// phone on a pseudo-terminal, its state in a private temporary directory,
// its control socket next to it. The destructor stops the simulator and
// removes the directory.
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class PhoneSimProcess {
 public:
  PhoneSimProcess() = default;
  ~PhoneSimProcess();
  PhoneSimProcess(const PhoneSimProcess&) = delete;
  PhoneSimProcess& operator=(const PhoneSimProcess&) = delete;

  // Starts the simulator with the given extra arguments (e.g. {"--fault",
  // "..."}); waits until its pty link exists. `stateJson`, when not empty,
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
  std::string dir_, link_, state_, control_;
};

// Path of the simulator binary this build made.
std::string PhoneSimBinary();

}  // namespace testsupport
