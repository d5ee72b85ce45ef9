/*
 * Resolves the application's directories from QUILLON_HOME, then the XDG variables, then paths
 * under HOME, creating each with mode 0700 through EnsureDirectory. Env treats an unset variable
 * and an empty one alike, so an empty value falls through to the next choice. RuntimeDirectory
 * returns XDG_RUNTIME_DIR unchecked, but its fallback under the temporary directory must pass an
 * owner and mode check, or a cache directory is used instead.
 */
#include "platform/paths.h"

#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qpaths {
namespace {
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

std::string Home() {
  std::string h = Env("HOME");
  // Without HOME, the paths resolve relative to the current directory.
  return h.empty() ? std::string(".") : h;
}

std::string Ensure(std::string dir) {
  // The result of EnsureDirectory is ignored; the path is returned even if it could not be
  // created.
  EnsureDirectory(dir);
  return dir;
}
}  // namespace

std::string Join(const std::string& dir, const std::string& name) {
  // Join("a/", "b") and Join("a", "b") both give "a/b", and Join("", "b") gives "b"; a leading '/'
  // in name is kept.
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool EnsureDirectory(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  // An existing path succeeds only if it is a directory, and a file in the way is left alone; stat
  // follows symlinks, so a link to a directory counts.
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  auto slash = dir.find_last_of('/');
  // Parents are created first, recursively. Their failure is not checked here, because the mkdir
  // below then fails on its own. The condition slash > 0 stops the recursion at the root "/".
  if (slash != std::string::npos && slash > 0) EnsureDirectory(dir.substr(0, slash));
  if (mkdir(dir.c_str(), 0700) == 0) return true;
  // Another process may create the directory between the stat and the mkdir, so EEXIST is accepted
  // when a directory is then found there.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DataDirectory() {
  std::string q = Env("QUILLON_HOME");
  if (!q.empty()) return Ensure(q);
  std::string x = Env("XDG_DATA_HOME");
  return Ensure(Join(x.empty() ? Join(Home(), ".local/share") : x, "quillon"));
}

std::string LogDirectory() {
  std::string q = Env("QUILLON_HOME");
  if (!q.empty()) return Ensure(Join(q, "log"));
  std::string x = Env("XDG_STATE_HOME");
  return Ensure(Join(Join(x.empty() ? Join(Home(), ".local/state") : x, "quillon"), "log"));
}

std::string ConfigDirectory() {
  std::string q = Env("QUILLON_HOME");
  if (!q.empty()) return Ensure(Join(q, "config"));
  std::string x = Env("XDG_CONFIG_HOME");
  return Ensure(Join(x.empty() ? Join(Home(), ".config") : x, "quillon"));
}

std::string RuntimeDirectory() {
  std::string x = Env("XDG_RUNTIME_DIR");
  if (!x.empty()) return x;
  // A shared temporary directory: the fallback must be ours and private,
  // or another user could stand in for a phone there.
  std::string t = Env("TMPDIR");
  std::string dir = Ensure(Join(t.empty() ? std::string("/tmp") : t, "quillon-" + std::to_string(getuid())));
  struct stat st {};
  // Ensure accepts any existing directory, so lstat plus the owner and 0077 checks reject a
  // symlink, a directory owned by another user, or one that others can enter.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
    std::string cache = Env("XDG_CACHE_HOME");
    return Ensure(Join(cache.empty() ? Join(Home(), ".cache") : cache, "quillon-runtime"));
  }
  return dir;
}

std::string MakePrivateTempDirectory() {
  std::string t = Env("TMPDIR");
  std::string pattern = Join(t.empty() ? std::string("/tmp") : t, "quillon-XXXXXX");
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp replaces the six X characters in place and creates the directory with mode 0700; an
  // empty string signals failure.
  if (!mkdtemp(buf.data())) return std::string();
  return std::string(buf.data());
}

bool WriteFileAtomically(const std::string& path, const std::string& contents, unsigned mode) {
  return qfile::ReplaceFile(path, contents, mode);
}
}  // namespace qpaths
