/*
 * Gives tests private temporary directories, file helpers and child processes whose standard
 * output and error a reader thread collects while they run. Start forks the child and wires three
 * pipes to it, and Pump fills out_ and err_ under mu_ and signals cv_, on which WaitFor sleeps.
 * Finish reaps the child, joins the reader and returns the text with the exit code.
 */
#include "tests/support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace qtest {

TempDir::TempDir() : path_(qpaths::MakePrivateTempDirectory()) {}
TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

// lstat makes a symbolic link get unlinked itself, never followed into its target; names are
// gathered first so the directory stream is closed before recursing.
void RemoveTree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = ::opendir(path.c_str())) {
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
      for (const std::string& n : names) RemoveTree(path + "/" + n);
    }
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  return static_cast<bool>(out.flush());
}

Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Finish();
  }
}

bool Process::Start(const std::vector<std::string>& argv, const RunOptions& options) {
  int out[2], err[2], in[2];
  // O_CLOEXEC keeps every original pipe end out of the exec'd program; only the dup2 copies on 0,
  // 1 and 2 survive, so no stray write end keeps the reader from seeing end of file.
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  if (::pipe2(err, O_CLOEXEC) != 0) return false;
  if (::pipe2(in, O_CLOEXEC) != 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // unsetEnv is applied after env, so a name in both lists ends up removed.
    for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
    for (const auto& k : options.unsetEnv) ::unsetenv(k.c_str());
    // The child starts with the signals a shell would give it.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // execv needs a null-terminated array and does no PATH search, so argv[0] must be a path; a
    // failed exec exits with 127.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Small inputs fit the pipe; the child reads them whenever it likes.
  const std::string& text = options.stdinText;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  eof_ = false;
  reader_ = std::thread([this, o = out[0], e = err[0]] { Pump(o, e); });
  return true;
}

void Process::Pump(int out, int err) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR count as readable, so read returns 0 or an error and that stream is
      // closed; eof_ is set only once both streams are closed.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard<std::mutex> g(mu_);
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> g(mu_);
  eof_ = true;
  cv_.notify_all();
}

bool Process::WaitFor(const std::string& text, bool err, std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> g(mu_);
  // The predicate also stops on eof_, so a process that ended early returns at once, and the final
  // find then gives false when the text never came.
  return cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    const std::string& s = err ? err_ : out_;
    return s.find(text) != std::string::npos || eof_;
  }) && (err ? err_ : out_).find(text) != std::string::npos;
}

bool Process::WaitForOutput(const std::string& text, std::uint32_t timeoutMs) { return WaitFor(text, false, timeoutMs); }
bool Process::WaitForError(const std::string& text, std::uint32_t timeoutMs) { return WaitFor(text, true, timeoutMs); }

std::string Process::Output() {
  std::lock_guard<std::mutex> g(mu_);
  return out_;
}

std::string Process::ErrorOutput() {
  std::lock_guard<std::mutex> g(mu_);
  return err_;
}

void Process::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

Outcome Process::Finish() {
  Outcome r;
  if (pid_ > 0) {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports 128 plus its number, e.g. SIGKILL (9) gives 137.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  // Joining after waitpid lets the reader drain everything the child wrote, so the copies below
  // are complete.
  if (reader_.joinable()) reader_.join();
  std::lock_guard<std::mutex> g(mu_);
  r.out = out_;
  r.err = err_;
  return r;
}

Outcome Run(const std::vector<std::string>& argv, const RunOptions& options) {
  Process p;
  if (!p.Start(argv, options)) return Outcome{};
  return p.Finish();
}

}  // namespace qtest
