/*
 * Finds phones and connects to their services through a rendezvous directory, where each phone is
 * a sub-directory and each service is a listening Unix stream socket inside it. ListDevices checks
 * the directory's owner and write bits, collects validly named sub-directories, and keeps those
 * where DeviceAnswers can connect to at least one socket. ConnectService validates both names,
 * checks the directory again and connects the caller's socket from CreateSocket. The name checks
 * keep '/', "." and ".." out of every joined path, and every public result is 0 or an errno value.
 */
#include "platform/irda/irda.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace qirda {
namespace {
// Accepts only the printable ASCII range 0x20..0x7E and rejects '/', so a name can never add a
// path level; an empty string passes here, so callers check for emptiness themselves.
bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '/'; });
}

// 0 when `path` fits a socket address.
int FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path whose length equals the buffer size is
  // also refused; the memset leaves the rest of the address zeroed.
  if (path.size() >= sizeof addr->sun_path) return ENAMETOOLONG;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return 0;
}

int ConnectPath(int fd, const std::string& path) {
  sockaddr_un addr;
  if (int err = FillAddress(path, &addr)) return err;
  // Retries only when a signal interrupts connect; any other failure returns its errno, such as
  // ECONNREFUSED for a socket file with no listener.
  for (;;) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// True when some socket of the device directory accepts a connection.
bool DeviceAnswers(const std::string& deviceDir) {
  DIR* d = opendir(deviceDir.c_str());
  if (!d) return false;
  std::vector<std::string> sockets;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // readdir also reports "." and ".."; the service-name check drops them, along with any name
    // holding '/' or control characters.
    if (!IsValidServiceName(name)) continue;
    struct stat st {};
    std::string path = qpaths::Join(deviceDir, name);
    // lstat does not follow symlinks, so a link pointing at a socket elsewhere is not counted.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) sockets.push_back(path);
  }
  closedir(d);
  // Sorting makes the probe order depend on the names rather than on the order readdir returns
  // them in.
  std::sort(sockets.begin(), sockets.end());
  for (const std::string& path : sockets) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // If no descriptor can be created, probing stops and the device counts as absent.
    if (fd < 0) return false;
    int err = ConnectPath(fd, path);
    ::close(fd);
    if (err == 0) return true;
  }
  return false;
}
}  // namespace

std::string RendezvousDirectory() {
  const char* v = std::getenv("QUILLON_IRDA_DIR");
  if (v && *v) return v;
  return qpaths::Join(qpaths::RuntimeDirectory(), "quillon-irda");
}

bool IsValidNickname(const std::string& name) {
  return !name.empty() && name.size() <= kMaxNicknameLength && name != "." && name != ".." && Printable(name);
}

bool IsValidServiceName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && Printable(name);
}

int CheckRendezvousDirectory(const std::string& dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) return EACCES;
  return 0;
}

int ListDevices(std::vector<std::string>* names) {
  if (!names) return EINVAL;
  names->clear();
  std::string dir = RendezvousDirectory();
  // A missing directory gives 0 and an empty list, but a directory that fails the owner or mode
  // check reports its error.
  if (int err = CheckRendezvousDirectory(dir)) return err == ENOENT ? 0 : err;
  DIR* d = opendir(dir.c_str());
  if (!d) return errno == ENOENT ? 0 : errno;
  std::vector<std::string> candidates;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!IsValidNickname(name)) continue;
    struct stat st {};
    // Only real sub-directories qualify; because lstat is used, a symlink to a directory is
    // skipped.
    if (lstat(qpaths::Join(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) candidates.push_back(name);
  }
  closedir(d);
  std::sort(candidates.begin(), candidates.end());
  for (const std::string& name : candidates)
    if (DeviceAnswers(qpaths::Join(dir, name))) names->push_back(name);
  return 0;
}

int CreateSocket(int* fd) {
  if (!fd) return EINVAL;
  *fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return *fd < 0 ? errno : 0;
}

int ConnectService(int fd, const std::string& device, const std::string& service, bool nineWire) {
  (void)nineWire;
  if (!IsValidNickname(device) || !IsValidServiceName(service)) return EINVAL;
  // The directory is checked on every call because it can change between listing and connecting.
  if (int err = CheckRendezvousDirectory(RendezvousDirectory())) return err;
  std::string path = qpaths::Join(qpaths::Join(RendezvousDirectory(), device), service);
  struct stat st {};
  // ENOENT from lstat covers both a missing device directory and a missing service socket.
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISSOCK(st.st_mode)) return ENOTSOCK;
  return ConnectPath(fd, path);
}

}  // namespace qirda
