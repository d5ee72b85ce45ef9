/*
 * Checks how the data, log, config and runtime directories are chosen from environment variables
 * and kept private, and that the atomic writer replaces a file whole. The lookups follow whatever
 * variables are set just before them, so each test sets the ones it relies on and unsets them at
 * the end; one left set would steer later tests. TempHome gives a test its own private directory
 * and deletes it when it goes out of scope.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
struct TempHome {
  std::string dir = qpaths::MakePrivateTempDirectory();
  ~TempHome() { std::system(("rm -rf '" + dir + "'").c_str()); }
};
// Only permission bits are kept; if stat fails the zeroed struct yields 0, which fails any mode
// check.
mode_t ModeOf(const std::string& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}
}  // namespace

TEST(Paths, QuillonHomeHoldsEverythingPrivately) {
  TempHome t;
  std::string home = t.dir + "/q";
  setenv("QUILLON_HOME", home.c_str(), 1);
  EXPECT_EQ(qpaths::DataDirectory(), home);
  EXPECT_EQ(qpaths::LogDirectory(), home + "/log");
  EXPECT_EQ(qpaths::ConfigDirectory(), home + "/config");
  // Looking the directories up also creates them, with owner-only access.
  EXPECT_EQ(ModeOf(home), 0700u);
  EXPECT_EQ(ModeOf(home + "/log"), 0700u);
  unsetenv("QUILLON_HOME");
}

TEST(Paths, XdgDirectoriesWithoutQuillonHome) {
  TempHome t;
  unsetenv("QUILLON_HOME");
  setenv("XDG_DATA_HOME", (t.dir + "/data").c_str(), 1);
  setenv("XDG_STATE_HOME", (t.dir + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (t.dir + "/config").c_str(), 1);
  EXPECT_EQ(qpaths::DataDirectory(), t.dir + "/data/quillon");
  EXPECT_EQ(qpaths::LogDirectory(), t.dir + "/state/quillon/log");
  EXPECT_EQ(qpaths::ConfigDirectory(), t.dir + "/config/quillon");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_STATE_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

TEST(Paths, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempHome t;
  std::string f = t.dir + "/Quillon.dat";
  ASSERT_TRUE(qpaths::WriteFileAtomically(f, "first version, longer"));
  ASSERT_TRUE(qpaths::WriteFileAtomically(f, "second"));
  std::ifstream in(f);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "second");
  EXPECT_EQ(ModeOf(f), 0600u);
  // A single entry in the directory shows no temporary file was left beside the target.
  EXPECT_EQ(std::system(("test $(ls -A '" + t.dir + "' | wc -l) -eq 1").c_str()), 0);
  EXPECT_FALSE(qpaths::WriteFileAtomically(t.dir + "/missing/dir/file", "x"));
}

TEST(Paths, PrivateTempDirectoriesAreDistinctAndPrivate) {
  std::string a = qpaths::MakePrivateTempDirectory();
  std::string b = qpaths::MakePrivateTempDirectory();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  EXPECT_EQ(ModeOf(a), 0700u);
  rmdir(a.c_str());
  rmdir(b.c_str());
}

TEST(Paths, RuntimeFallbackIsPrivateAndOurs) {
  std::string tmp = qpaths::MakePrivateTempDirectory();
  unsetenv("XDG_RUNTIME_DIR");
  setenv("TMPDIR", tmp.c_str(), 1);
  setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
  std::string dir = qpaths::RuntimeDirectory();
  EXPECT_EQ(dir, tmp + "/quillon-" + std::to_string(getuid()));
  EXPECT_EQ(ModeOf(dir), 0700u);
  // Someone opened it up: it is no longer used.
  chmod(dir.c_str(), 0777);
  // Once the fallback is writable by others it is passed over for a directory under the cache
  // base.
  EXPECT_EQ(qpaths::RuntimeDirectory(), tmp + "/cache/quillon-runtime");
  unsetenv("TMPDIR");
  unsetenv("XDG_CACHE_HOME");
  std::system(("rm -rf '" + tmp + "'").c_str());
}
