#pragma once
// A program run on a pseudo-terminal, as a user at a terminal runs it: its
// questions appear on the terminal and Ctrl-C (the byte 0x03) reaches it as
// SIGINT through the terminal's line discipline.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qtest {

class PtyRun {
 public:
  ~PtyRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // `dir`: the working directory (empty: this one); `env`: set in the
  // child.
  bool Start(const std::vector<std::string>& argv, const std::string& dir = {},
             const std::vector<std::pair<std::string, std::string>>& env = {}) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // Reads the terminal until it shows `text`; false when the program ended
  // first or `timeoutMs` passed.
  bool WaitFor(const std::string& text, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (screen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  void Type(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Waits for the end (reading the terminal meanwhile, so the program never
  // blocks on a full terminal); the exit status, 128 + signal, or -1 when
  // it did not end within `timeoutMs`.
  int Finish(int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      // The terminal reports its end (EIO) once the program has closed it
      // by ending; then the process is reaped.
      ReadSome(static_cast<int>(left.count()));
      if (eof_ && waitpid(pid_, &status, 0) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
  }

  const std::string& Screen() const { return screen_; }

 private:
  bool ReadSome(int timeoutMs) {
    if (eof_) return false;
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[512];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    screen_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool eof_ = false;
  std::string screen_;
};

}  // namespace qtest
