/*
 * Implements the link test helpers over POSIX calls: a scoped home directory set in the
 * environment and removed afterwards, AF_UNIX listeners and accept helpers that play the phone,
 * bounded reads and complete writes on a descriptor, a descriptor count taken from /proc/self/fd,
 * and a parser for write sizes in a link log. AcceptWithData and AcceptPhone both build on
 * AcceptOne; ReadFor and WriteAll are used once a descriptor is connected.
 */
#include "tests/link/link_test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace linktest {

TempHome::TempHome() {
  path_ = qpaths::MakePrivateTempDirectory();
  // Records whether the variable was set at all, so the destructor can either restore the old
  // value or unset it.
  const char* old = std::getenv("QUILLON_HOME");
  hadHome_ = old != nullptr;
  if (old) oldHome_ = old;
  setenv("QUILLON_HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (hadHome_)
    setenv("QUILLON_HOME", oldHome_.c_str(), 1);
  else
    unsetenv("QUILLON_HOME");
  // Runs after the variable is restored, so nothing still points at the directory being removed.
  RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  if (path.empty()) return;
  struct stat st {};
  // lstat rather than stat: a symbolic link is unlinked as a file, and a directory it points to is
  // never entered.
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        RemoveTree(path + "/" + n);
      }
      closedir(d);
    }
    // Runs only after the entries are removed, because rmdir fails on a non-empty directory.
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

int Listen(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos) qpaths::EnsureDirectory(path.substr(0, slash));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path and its terminating NUL must fit sun_path, because memcpy below copies size() + 1
  // bytes.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Removes a socket file left at this path by an earlier run; otherwise bind fails because the
  // name exists.
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptOne(int listenFd, int timeoutMs) {
  pollfd p{listenFd, POLLIN, 0};
  // A time-out (0) and a poll error (-1) both give -1 without calling accept.
  if (poll(&p, 1, timeoutMs) <= 0) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

int AcceptWithData(int listenFd, int timeoutMs, std::string* firstData) {
  for (;;) {
    int fd = AcceptOne(listenFd, timeoutMs);
    if (fd < 0) return -1;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
      close(fd);
      return -1;
    }
    char buf[512];
    // Only this first read, at most 512 bytes, is stored in *firstData; later bytes stay in the
    // socket.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (firstData) firstData->assign(buf, static_cast<std::size_t>(n));
      return fd;
    }
    close(fd);  // a probe: connected and went away
  }
}

int AcceptPhone(int listenFd, int timeoutMs) {
  for (;;) {
    int fd = AcceptOne(listenFd, timeoutMs);
    if (fd < 0) return -1;
    // A probe closed before the link connected, so its end shows at once.
    pollfd p{fd, POLLIN, 0};
    char c;
    // The 20 ms poll catches an end of stream that is already queued. recv with MSG_PEEK returning
    // 0 means the peer closed, and peeking leaves real data for the caller. A connection that
    // stays quiet for 20 ms, or that has data, is returned.
    if (poll(&p, 1, 20) > 0 && recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
      close(fd);
      continue;
    }
    return fd;
  }
}

std::string ReadFor(int fd, std::size_t want, int timeoutMs) {
  std::string out;
  while (out.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) break;
    char buf[512];
    // Never asks for more than is still wanted, so the result holds at most `want` bytes.
    ssize_t n = read(fd, buf, std::min(sizeof buf, want - out.size()));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void WriteAll(int fd, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    // An interrupted write is retried; any other error or a zero-byte write stops at once and
    // leaves the rest unsent.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

int CountOpenFds() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  // The stream opened above appears as one entry. Skipping names that begin with '.' drops "." and
  // "..".
  return count - 1;  // the directory stream itself
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<int> WrittenPieces(const std::string& logPath) {
  std::vector<int> out;
  std::istringstream in(ReadFile(logPath));
  std::string line;
  while (std::getline(in, line)) {
    auto pos = line.find(" > [");
    if (pos == std::string::npos) continue;
    // atoi reads the digits after " > [" and stops at ']'. For example, "... > [32] ..." gives 32.
    out.push_back(std::atoi(line.c_str() + pos + 4));
  }
  return out;
}

}  // namespace linktest
