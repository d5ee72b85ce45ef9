/*
 * Runs the phone simulator as a child process and talks to it. Start lays out the link, state and
 * control paths in the working directory, then forks and execs the binary PhoneSimBinary chooses.
 * A reader thread copies the child's stderr into phonesim.log and sets serving_ when the ready
 * message appears. Start waits on cv_ until that message arrives, the pipe closes or the timeout
 * passes. Stop and Kill end the child and join the reader. Control opens a fresh socket connection
 * for each command.
 */
#include "app/core/simulated_phone.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/paths.h"

namespace quillon {

// A non-empty environment variable wins; a bare name leaves the search to execvp's PATH lookup.
std::string PhoneSimBinary() {
  if (const char* env = std::getenv("QUILLON_PHONESIM"); env && *env) return env;
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) {
    std::string self(buf, static_cast<std::size_t>(n));
    // For "/opt/q/bin/quillon", dir is "/opt/q/bin" and the first candidate is
    // "/opt/q/bin/quillon-phonesim".
    std::string dir = self.substr(0, self.rfind('/'));
    for (const std::string& candidate : {dir + "/quillon-phonesim", dir + "/../sim/quillon-phonesim",
                                         dir + "/../../sim/quillon-phonesim"})
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "quillon-phonesim";
}

// Clearing ownDir_ keeps the destructor from deleting a directory the caller chose.
void SimulatedPhone::UseDirectory(const std::string& dir) {
  dir_ = dir;
  ownDir_ = false;
  qpaths::EnsureDirectory(dir_);
}

SimulatedPhone::~SimulatedPhone() {
  Stop();
  if (ownDir_ && !dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
}

bool SimulatedPhone::Start(const std::vector<std::string>& extra, const std::string& stateJson) {
  // While a child runs, Start reports success and ignores its new arguments.
  if (pid_ > 0) return true;
  // ownDir_ keeps its initial true here, so the destructor removes this temporary directory.
  if (dir_.empty()) dir_ = qpaths::MakePrivateTempDirectory();
  link_ = dir_ + "/phone";
  state_ = dir_ + "/state.json";
  control_ = dir_ + "/control";
  // The temporary stream is flushed and closed at the end of the statement, before the simulator
  // starts and reads it.
  if (!stateJson.empty()) std::ofstream(state_) << stateJson;
  std::vector<std::string> args = {PhoneSimBinary(), "--protocol", "at", "--state", state_,
                                   "--link",         link_,       "--control", control_};
  args.insert(args.end(), extra.begin(), extra.end());
  // A link or socket left over from an earlier run must not count as up.
  unlink(link_.c_str());
  unlink(control_.c_str());
  int log = open((dir_ + "/phonesim.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int err[2];
  if (pipe2(err, O_CLOEXEC) != 0) {
    if (log >= 0) close(log);
    return false;
  }
  // Anything the child runs before exec must use only what was prepared above.
  pid_ = fork();
  if (pid_ < 0) {
    close(err[0]);
    close(err[1]);
    if (log >= 0) close(log);
    return false;
  }
  if (pid_ == 0) {
    // The caller may block termination signals for its own reasons; the
    // simulator must still stop on SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Its chatter goes to a log beside its state, not into our output;
    // what it says on stderr passes through us first.
    if (log >= 0) dup2(log, 1);
    // The pipe's write end becomes the child's stderr; dup2 clears O_CLOEXEC on the copy, so it
    // survives exec.
    dup2(err[1], 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent drops its write end, so the reader sees end of file once the child's copy closes.
  close(err[1]);
  {
    std::lock_guard<std::mutex> g(mu_);
    // Resetting under the lock keeps a previous run's flags from satisfying the wait below.
    serving_ = false;
    ended_ = false;
  }
  // The simulator says "serving" once its link and control socket are up;
  // its stderr is copied to the log for as long as it runs.
  reader_ = std::thread([this, fd = err[0], log] {
    std::string seen;
    char buf[1024];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (log >= 0) {
        ssize_t ignored = write(log, buf, static_cast<std::size_t>(n));
        (void)ignored;
      }
      if (!serving_) {
        seen.append(buf, static_cast<std::size_t>(n));
        // seen accumulates, so a marker split across two reads is still found; once serving_ is
        // set, collecting stops.
        if (seen.find(": serving ") != std::string::npos) {
          std::lock_guard<std::mutex> g(mu_);
          serving_ = true;
          cv_.notify_all();
        }
      }
    }
    close(fd);
    if (log >= 0) close(log);
    std::lock_guard<std::mutex> g(mu_);
    ended_ = true;
    cv_.notify_all();
  });
  bool up = false;
  {
    std::unique_lock<std::mutex> g(mu_);
    // ended_ ends the wait early when the child exits, for example after a failed exec.
    cv_.wait_for(g, std::chrono::seconds(20), [this] { return serving_ || ended_; });
    up = serving_;
  }
  // Stop joins the reader, so a later Start can assign reader_ again.
  if (!up) Stop();
  return up;
}

void SimulatedPhone::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // waitpid reaps the child, and pid_ = -1 makes repeated calls only join.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

void SimulatedPhone::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

std::string SimulatedPhone::Control(const std::string& command) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "ERROR socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address leaves room for the terminating NUL.
  std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "ERROR connect";
  }
  std::string line = command + "\n";
  if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    close(fd);
    return "ERROR write";
  }
  std::string answer;
  char c;
  while (read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer;
}

}  // namespace quillon
