/*
 * Implements the per-directory process lock with flock on a lock file, keeping one counted hold
 * per directory in a process-wide map guarded by g_mu. Acquire either joins an existing hold, or
 * opens the file and retries a non-blocking exclusive flock every 20 ms until the deadline,
 * reading the holder's line for messages. The winner writes its own pid and description into the
 * file. Release lowers the count and closes the descriptor at zero, which ends the kernel lock;
 * ScopedDataLock releases only when its Acquire succeeded.
 */
#include "app/core/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "platform/sync.h"

namespace quillon {
namespace {

// A directory's hold: the descriptor that carries the flock and the number of nested holders in
// this process.
struct Hold {
  int fd = -1;
  int count = 0;
};

std::mutex g_mu;
std::string g_description = "quillon";

// Allocated once and never destroyed, so it stays usable during static destruction.
std::map<std::string, Hold>& Holds() {
  static auto* h = new std::map<std::string, Hold>;
  return *h;
}

std::string LockPath(const std::string& dir) { return qpaths::Join(dir, "Quillon.lock"); }

// Reads at most 255 bytes from the start of the file and strips trailing newlines and NULs; an
// empty or unreadable file gives an empty string.
std::string ReadHolder(int fd) {
  char buf[256];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return std::string();
  std::string s(buf, static_cast<std::size_t>(n));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\0')) s.pop_back();
  return s;
}

void WriteHolder(int fd) {
  std::string s = "pid " + std::to_string(::getpid()) + ": " + g_description + "\n";
  // What is in the lock file only helps a waiting user; it is not data.
  if (::ftruncate(fd, 0) == 0) {
    ssize_t ignored = ::pwrite(fd, s.data(), s.size(), 0);
    (void)ignored;
  }
}

}  // namespace

void DataDirectoryLock::SetDescription(const std::string& what) {
  std::lock_guard<std::mutex> g(g_mu);
  g_description = what;
}

DataLockResult DataDirectoryLock::Acquire(const std::string& dir, std::uint32_t waitMs,
                                          const std::function<void(const std::string&)>& onWait) {
  DataLockResult r;
  std::unique_lock<std::mutex> g(g_mu);
  Hold& h = Holds()[dir];
  // Another holder in this process: join it without touching the file.
  if (h.count > 0) {
    ++h.count;
    r.ok = true;
    return r;
  }
  if (!qpaths::EnsureDirectory(dir)) {
    r.error = "cannot create the data directory " + dir;
    return r;
  }
  // O_NOFOLLOW makes the open fail when the lock file is a symbolic link.
  int fd = ::open(LockPath(dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) {
    r.error = "cannot open " + LockPath(dir) + ": " + std::strerror(errno);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    // EINTR is retried like contention; any other error ends the attempt.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      r.error = "cannot lock " + LockPath(dir) + ": " + std::strerror(errno);
      ::close(fd);
      return r;
    }
    r.holder = ReadHolder(fd);
    // onWait runs only once and without g_mu held, so it cannot stall other threads' Acquire or
    // Release while it runs.
    if (!told && onWait) {
      told = true;
      g.unlock();
      onWait(r.holder);
      g.lock();
    }
    // The deadline is checked after each failed attempt, so a wait of 0 makes exactly one attempt
    // and still calls onWait once.
    if (std::chrono::steady_clock::now() >= deadline) {
      r.error = "another Quillon process is writing to " + dir + (r.holder.empty() ? "" : " (" + r.holder + ")") +
                "; try again when it has finished";
      ::close(fd);
      return r;
    }
    // The kernel offers no timed flock; a short poll keeps the wait bounded.
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g.lock();
  }
  Hold& held = Holds()[dir];  // the map may have changed while unlocked
  held.fd = fd;
  held.count = 1;
  WriteHolder(fd);
  r.ok = true;
  return r;
}

void DataDirectoryLock::Release(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = Holds().find(dir);
  // Unknown or already released directories are ignored.
  if (it == Holds().end() || it->second.count == 0) return;
  if (--it->second.count > 0) return;
  // Closing the descriptor ends the lock; the file stays for the next one.
  ::close(it->second.fd);
  Holds().erase(it);
}

bool DataDirectoryLock::HeldByThisProcess(const std::string& dir) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = Holds().find(dir);
  return it != Holds().end() && it->second.count > 0;
}

ScopedDataLock::ScopedDataLock(const std::string& dir, std::uint32_t waitMs,
                               const std::function<void(const std::string&)>& onWait)
    : dir_(dir), result_(DataDirectoryLock::Acquire(dir, waitMs, onWait)) {}

ScopedDataLock::~ScopedDataLock() {
  if (result_.ok) DataDirectoryLock::Release(dir_);
}

}  // namespace quillon
