/*
 * Every write point goes through AllowWrite, which counts writes under g_mu and lets tests fail or
 * silently stop the Nth one; the g_memory switch sends paths to a shared in-process table instead
 * of the disk. Replacement writes to a unique temporary and Commit fsyncs, renames it over the
 * target and syncs the directory. While a thread has a SyncBatch open, t_batchDirs collects the
 * directories its commits touched, their per-file syncs are skipped, and Finish syncs each one
 * once. Call Begin before writing through Fd() or Memory(), then Commit or Abandon.
 */
#include "platform/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace qfile {
namespace {

std::mutex g_mu;
long g_nth = 0;  // writes left before the fault hits; 0 = no fault armed
WriteFault g_kind = WriteFault::None;
// Counts every AllowWrite call, including the ones refused after a stop.
long g_counted = 0;
bool g_hit = false;
// Atomic so WritesStopped can read it without g_mu; it is only written with g_mu held.
std::atomic<bool> g_stopped{false};
std::atomic<bool> g_memory{false};

// The table is allocated and never deleted, so it still exists during static destruction.
std::map<std::string, std::shared_ptr<MemoryFile>>& Table() {
  static auto* t = new std::map<std::string, std::shared_ptr<MemoryFile>>;
  return *t;
}

// "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string DirectoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseName(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Loops over short writes and EINTR; each pass is one write point. A silent stop returns true, so
// the caller goes on as if its bytes had been written.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    bool silent = false;
    if (!AllowWrite(&silent)) return silent;
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

void SetWriteFault(long nth, WriteFault kind) {
  std::lock_guard<std::mutex> g(g_mu);
  g_counted = 0;
  g_hit = false;
  g_stopped = false;
  if (kind == WriteFault::None || nth < 1) {
    g_nth = 0;
    g_kind = WriteFault::None;
    return;
  }
  g_nth = nth;
  g_kind = kind;
}

bool WritesStopped() { return g_stopped.load(); }

bool FaultHit() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_hit;
}

long WritesCounted() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_counted;
}

// Example: SetWriteFault(3, FailOnce) lets calls 1 and 2 through, taking g_nth from 3 to 1; call 3
// returns false and disarms the hook, and call 4 goes ahead. FailFromThenOn keeps g_nth at 1, so
// every later call fails again.
bool AllowWrite(bool* silent) {
  if (silent) *silent = false;
  std::lock_guard<std::mutex> g(g_mu);
  ++g_counted;
  if (g_stopped) {
    if (silent) *silent = true;
    return false;
  }
  if (g_kind == WriteFault::None) return true;
  if (g_nth > 1) {
    --g_nth;
    return true;
  }
  if (g_nth == 1) {
    g_hit = true;
    switch (g_kind) {
      case WriteFault::FailOnce:
        g_nth = 0;
        g_kind = WriteFault::None;
        return false;
      case WriteFault::FailFromThenOn:
        return false;
      case WriteFault::StopFromThenOn:
        g_stopped = true;
        if (silent) *silent = true;
        return false;
      case WriteFault::None:
        break;
    }
  }
  return true;
}

void UseMemoryFileSystem(bool on) {
  std::lock_guard<std::mutex> g(g_mu);
  g_memory = on;
  Table().clear();
}

bool MemoryFileSystem() { return g_memory.load(); }

// Both modes hand out the shared entry itself, so writes through the pointer change what later
// readers of `path` see.
std::shared_ptr<MemoryFile> MemoryFileAt(const std::string& path, bool create) {
  std::lock_guard<std::mutex> g(g_mu);
  auto it = Table().find(path);
  if (it != Table().end()) return it->second;
  if (!create) return nullptr;
  auto f = std::make_shared<MemoryFile>();
  Table()[path] = f;
  return f;
}

bool ReadFile(const std::string& path, std::string& out) {
  out.clear();
  if (g_memory) {
    auto f = MemoryFileAt(path, false);
    if (!f) return false;
    out.assign(f->bytes.begin(), f->bytes.end());
    return true;
  }
  // O_NONBLOCK: opening a named pipe must not wait for a writer; anything
  // but a regular file is refused after the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool Exists(const std::string& path) {
  if (g_memory) return MemoryFileAt(path, false) != nullptr;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool Remove(const std::string& path) {
  bool silent = false;
  if (!AllowWrite(&silent)) return false;
  if (g_memory) {
    std::lock_guard<std::mutex> g(g_mu);
    Table().erase(path);
    return true;
  }
  // ENOENT counts as success, since the file is gone either way.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    SyncDirectoryOf(path);
    return true;
  }
  return false;
}

void SyncDirectoryOf(const std::string& path) {
  if (g_memory) return;
  int fd = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

namespace {
// The directories written to in this thread's open batch (empty set: a
// batch without writes yet; no batch: null).
thread_local std::set<std::string>* t_batchDirs = nullptr;
}  // namespace

// Only the outermost batch on a thread owns the set; nested ones leave outer_ false, and their
// Finish does nothing and returns true.
SyncBatch::SyncBatch() {
  if (t_batchDirs) return;
  t_batchDirs = new std::set<std::string>();
  outer_ = true;
}

SyncBatch::~SyncBatch() { Finish(); }

// Running it a second time, or from the destructor after a call, returns true without syncing
// again.
bool SyncBatch::Finish() {
  if (!outer_) return true;
  outer_ = false;
  std::set<std::string>* dirs = t_batchDirs;
  t_batchDirs = nullptr;
  bool ok = true;
  for (const std::string& dir : *dirs) {
    // One sync of the whole file system: the files, their renames and the
    // directory in one journal commit, instead of two syncs a file.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) ok = false;
    if (fd >= 0) ::close(fd);
  }
  delete dirs;
  return ok;
}

bool ReplaceFile(const std::string& path, const std::string& contents, unsigned mode) {
  Replacement r;
  if (!r.Begin(path, mode)) return false;
  if (g_memory) {
    bool silent = false;
    if (!AllowWrite(&silent)) return false;
    r.Memory()->bytes.assign(contents.begin(), contents.end());
  } else if (!WriteAll(r.Fd(), contents.data(), contents.size())) {
    return false;
  }
  return r.Commit();
}

Replacement::~Replacement() { Abandon(); }

// Calling Begin again first abandons the open temporary. mkostemp fills in the XXXXXX suffix,
// which gives each process its own temporary.
bool Replacement::Begin(const std::string& path, unsigned mode) {
  Abandon();
  path_ = path;
  if (g_memory) {
    tmp_ = path + ".tmp(memory)";
    mem_ = std::make_shared<MemoryFile>();
    open_ = true;
    return true;
  }
  std::string pattern = path + ".tmpXXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  fd_ = ::mkostemp(buf.data(), O_CLOEXEC);
  if (fd_ < 0) return false;
  tmp_ = buf.data();
  ::fchmod(fd_, static_cast<mode_t>(mode));
  open_ = true;
  return true;
}

bool Replacement::Commit() {
  if (!open_) return false;
  if (WritesStopped()) {
    // A dead process renames nothing and cleans nothing up.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    mem_.reset();
    open_ = false;
    return false;
  }
  if (g_memory) {
    bool silent = false;
    bool ok = AllowWrite(&silent);
    if (ok) {
      std::lock_guard<std::mutex> g(g_mu);
      Table()[path_] = mem_;
    }
    mem_.reset();
    open_ = false;
    return ok;
  }
  // Inside a batch the file's fsync is skipped; Finish's syncfs covers it. The close result counts
  // even when fsync already failed.
  bool ok = t_batchDirs || ::fsync(fd_) == 0;
  ok = ::close(fd_) == 0 && ok;
  fd_ = -1;
  bool silent = false;
  // A silent refusal here leaves the temporary on disk and the target untouched, as a process
  // killed just before the rename would.
  if (ok && !AllowWrite(&silent)) {
    ok = false;
    if (silent) {  // died just before the rename
      open_ = false;
      return false;
    }
  }
  if (ok && ::rename(tmp_.c_str(), path_.c_str()) == 0) {
    open_ = false;
    if (t_batchDirs)
      t_batchDirs->insert(DirectoryOf(path_));
    else
      SyncDirectoryOf(path_);
    return true;
  }
  ::unlink(tmp_.c_str());
  open_ = false;
  return false;
}

void Replacement::Abandon() {
  if (!open_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  mem_.reset();
  // After a stop the temporary stays, to match a killed process; RemoveStaleTemporaries clears
  // such files later.
  if (!g_memory && !WritesStopped()) ::unlink(tmp_.c_str());
  open_ = false;
}

// Example: "card.vcf.tmpAb12Cd" matches: ".tmp" followed by exactly six letters or digits. A name
// that begins with ".tmp" is refused, because the part before the suffix would be empty.
bool IsTemporaryName(const std::string& fileName) {
  std::string::size_type at = fileName.rfind(".tmp");
  if (at == std::string::npos || at == 0 || fileName.size() != at + 4 + 6) return false;
  for (std::size_t i = at + 4; i < fileName.size(); ++i) {
    char c = fileName[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Names are collected before anything is unlinked. Each one is checked with lstat, so symlinks and
// other non-regular entries stay, and only files owned by the calling user are removed.
int RemoveStaleTemporaries(const std::string& dir) {
  if (g_memory) return 0;
  int removed = 0;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d))
    if (IsTemporaryName(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  for (const std::string& n : names) {
    std::string p = dir + "/" + n;
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && ::unlink(p.c_str()) == 0)
      ++removed;
  }
  // The appended "/." makes DirectoryOf return `dir` itself, not its parent.
  if (removed) SyncDirectoryOf(dir + "/.");
  return removed;
}

}  // namespace qfile
