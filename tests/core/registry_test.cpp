/*
 * Tests of the qreg registry: values stored in a file under a private home and read back, the text
 * format of that file, awkward strings through Hive::Serialize and Hive::Parse, tolerance of
 * hand-edited lines, subtree deletion and concurrent writers. The RegistryFile fixture sets
 * QUILLON_HOME to a fresh private directory before each test and deletes it afterwards. The
 * RegistryText tests use an in-memory Hive and touch no file.
 */
#include "platform/com/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/paths.h"

namespace {

class RegistryFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + home_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string home_;
};

TEST_F(RegistryFile, ValuesSurviveAWriteAndARead) {
  const std::string key = "HKEY_CLASSES_ROOT\\CLSID\\{0DF3F4D9-16BC-47ED-B576-5088E6D88B1D}\\InprocServer32";
  ASSERT_EQ(qreg::SetString(key, "", "/usr/lib/quillon/libveldrin.so.0"), S_OK);
  ASSERT_EQ(qreg::SetString(key, "ThreadingModel", "Apartment"), S_OK);
  // The value has its top bit set, so the check shows that all 32 bits survive the file.
  ASSERT_EQ(qreg::SetDword("HKEY_CURRENT_USER\\Software\\Quillon", "Count", 0xDEADBEEF), S_OK);
  EXPECT_EQ(qreg::GetString(key), "/usr/lib/quillon/libveldrin.so.0");
  // Names compare without regard to case, as on the platform.
  EXPECT_EQ(qreg::GetString(key, "threadingmodel"), "Apartment");
  EXPECT_EQ(qreg::GetDword("hkey_current_user\\software\\quillon", "COUNT"), 0xDEADBEEFu);
  // Typed: a string is no number and the other way round.
  EXPECT_FALSE(qreg::GetDword(key, "ThreadingModel"));
  EXPECT_FALSE(qreg::GetString("HKEY_CURRENT_USER\\Software\\Quillon", "Count"));
  struct stat st {};
  ASSERT_EQ(stat(qreg::RegistryFile().c_str(), &st), 0);
  // The file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryFile, FileIsReadableText) {
  ASSERT_EQ(qreg::SetString("HKEY_CLASSES_ROOT\\Veldrin.MobileModule", "", "MobileModule Class"), S_OK);
  ASSERT_EQ(qreg::SetDword("HKEY_CLASSES_ROOT\\Veldrin.MobileModule", "Flags", 5), S_OK);
  std::ifstream in(qreg::RegistryFile());
  std::stringstream text;
  text << in.rdbuf();
  // Expected layout: a bracketed key line, the default value written as @, strings tagged REG_SZ
  // and quoted, and numbers tagged REG_DWORD as 0x plus eight hex digits.
  EXPECT_NE(text.str().find("[HKEY_CLASSES_ROOT\\Veldrin.MobileModule]\n@=REG_SZ:\"MobileModule Class\"\n"
                            "\"Flags\"=REG_DWORD:0x00000005\n"),
            std::string::npos)
      << text.str();
}

TEST(RegistryText, AwkwardTextRoundTrips) {
  qreg::Hive h;
  // The text covers quote, backslash, control characters and non-ASCII UTF-8, and the value name
  // itself holds quotes. Serializing the parsed hive again must give the same text.
  const std::string nasty = "quote \" backslash \\ newline \n cr \r tab \t bell \x07 ü";
  h.SetString("HKEY_CURRENT_USER\\A", "name \"x\"", nasty);
  h.SetDword("HKEY_CURRENT_USER\\A", "n", 0);
  std::string text = h.Serialize();
  // One value per line: nothing inside a value can start a new line.
  EXPECT_EQ(text.find("newline \n"), std::string::npos);
  qreg::Hive back = qreg::Hive::Parse(text);
  const qreg::Value* v = back.GetValue("HKEY_CURRENT_USER\\A", "name \"x\"");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text, nasty);
  ASSERT_NE(back.GetValue("HKEY_CURRENT_USER\\A", "n"), nullptr);
  EXPECT_EQ(back.Serialize(), text);
}

TEST(RegistryText, HandEditedNonsenseIsSkipped) {
  qreg::Hive h = qreg::Hive::Parse(
      "garbage before any key\n[K]\n@=REG_SZ:\"ok\"\n\"bad\"=REG_SZ:\"unterminated\n"
      "\"num\"=REG_DWORD:12x\n\"big\"=REG_DWORD:0x1FFFFFFFF\n\"fine\"=REG_DWORD:42\n=nothing\n[]\n");
  ASSERT_NE(h.GetValue("K", ""), nullptr);
  EXPECT_EQ(h.GetValue("K", "")->text, "ok");
  EXPECT_EQ(h.GetValue("K", "bad"), nullptr);
  EXPECT_EQ(h.GetValue("K", "num"), nullptr);
  EXPECT_EQ(h.GetValue("K", "big"), nullptr);
  ASSERT_NE(h.GetValue("K", "fine"), nullptr);
  EXPECT_EQ(h.GetValue("K", "fine")->dword, 42u);
}

TEST(RegistryText, DeleteTreeTakesOnlyTheKeyAndItsChildren) {
  qreg::Hive h;
  h.CreateKey("R\\CLSID\\{A}");
  h.CreateKey("R\\CLSID\\{A}\\InprocServer32");
  h.CreateKey("R\\CLSID\\{AB}");
  // Matching ignores case. {AB} shares the text prefix {A but is no child of it, so it survives.
  // The second delete finds nothing and returns false.
  EXPECT_TRUE(h.DeleteTree("r\\clsid\\{a}"));
  ASSERT_EQ(h.keys().size(), 1u);
  EXPECT_EQ(h.keys()[0].path, "R\\CLSID\\{AB}");
  EXPECT_FALSE(h.DeleteTree("R\\CLSID\\{A}"));
}

}  // namespace

namespace {
TEST_F(RegistryFile, ConcurrentWritersLoseNothing) {
  // Two processes and two threads each add their own values at once.
  constexpr int kValues = 40;
  auto writer = [](const std::string& who) {
    // Each writer uses its own value names, so a missing value afterwards shows that one writer's
    // save overwrote another's.
    for (int i = 0; i < kValues; ++i) qreg::SetDword("HKEY_CURRENT_USER\\Race", who + std::to_string(i), i);
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit ends the forked child without running atexit handlers or static destructors, so the
  // child's copy of the test framework does not go on to run tests or TearDown.
  if (child == 0) {
    writer("child");
    _exit(0);
  }
  std::thread t([&] { writer("thread"); });
  writer("parent");
  t.join();
  int status = 0;
  // The child is reaped before reading, so all of its writes have finished.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  for (const char* who : {"child", "thread", "parent"})
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(qreg::GetDword("HKEY_CURRENT_USER\\Race", who + std::to_string(i)), static_cast<std::uint32_t>(i))
          << who << i;
}
}  // namespace
