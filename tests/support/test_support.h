#pragma once
// The one place tests get temporary homes, run programs and the quillon
// binary, and wait for what a running program says. Nothing here sleeps to
// let something happen: a wait is always for an observable event (a line
// of output, a process ending) with a generous upper bound.
//
// qtestsupport (this header) needs only the platform layer; the simulated
// phone is quillon::SimulatedPhone (app/core), which the demo uses too,
// re-exported by app_support.h together with the quillon-specific helpers.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qtest {

// A private temporary directory (mode 0700), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Removes a directory tree (no shell involved).
void RemoveTree(const std::string& path);
std::string Slurp(const std::string& path);
bool WriteFile(const std::string& path, const std::string& contents);

struct Outcome {
  int code = -1;  // exit status, or 128 + signal
  std::string out, err;
};

struct RunOptions {
  std::string stdinText;
  std::vector<std::pair<std::string, std::string>> env;  // set in the child
  std::vector<std::string> unsetEnv;                     // removed in the child
};

// A child process whose output is collected while it runs.
class Process {
 public:
  Process() = default;
  ~Process();  // kills a child still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Start(const std::vector<std::string>& argv, const RunOptions& options = {});
  pid_t Pid() const { return pid_; }
  // Waits until the standard output (or error) holds `text`; false when
  // the process ended first or `timeoutMs` passed.
  bool WaitForOutput(const std::string& text, std::uint32_t timeoutMs = 30000);
  bool WaitForError(const std::string& text, std::uint32_t timeoutMs = 30000);
  // What it has written so far.
  std::string Output();
  std::string ErrorOutput();
  void Signal(int sig);
  // Waits for the end and returns what it did.
  Outcome Finish();

 private:
  bool WaitFor(const std::string& text, bool err, std::uint32_t timeoutMs);
  void Pump(int out, int err);

  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_, err_;
  bool eof_ = false;
};

// Runs to the end.
Outcome Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace qtest
