/*
 * Tests AppCore's start-up and exit against files in a private temporary data directory. The cases
 * cover Profiles.dat older than, equal to and newer than the current version, an unreadable
 * Quillon.dat, store hooks that reorganise old profiles, and several instances on one directory
 * merging their changes. The last test forks a child that holds the data directory lock and
 * coordinates with it through two pipes. It checks that a second acquirer is refused and told the
 * holder's description, then succeeds once the child has ended. Input files are built byte by byte
 * with ByteBuilder and checked through Read, LoadSettings or ProfileList.
 */
#include "app/core/app_core.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/core/data_lock.h"
#include "platform/paths.h"
#include "tests/appcore/byte_builder.h"

using namespace quillon;

namespace {
using Bytes = std::vector<unsigned char>;

using B = ByteBuilder;

class AppCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    // Each test gets its own directory through QUILLON_HOME, and TearDown deletes it, so no test
    // sees another's files.
    setenv("QUILLON_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUILLON_HOME");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Write(const std::string& name, const Bytes& b) {
    std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  Bytes Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

// A one-profile list as a program of `version` (518 or older) wrote it.
Bytes OldProfiles(std::uint32_t version) {
  B f;
  f.U32(version).U32(1);
  f.U32(1).Str(u"Old phone").U32(3).Str(u"111").Str(u"M").Str(u"").U32(0).U32(0).U16(0);
  f.U32(0).U32(0).U32(0).U32(0).U32(0);  // groups, counter, calls, calls, memories
  return f.b;
}
}  // namespace

TEST_F(AppCoreTest, FreshStartCreatesAnEmptyProfileList) {
  AppCore app(dir_);
  StartupResult r = app.Startup();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.warning.empty());
  EXPECT_TRUE(app.DatabasesLoaded());
  // Read little-endian as ByteBuilder writes, 0x34 0x02 is 564, the version the rewritten file
  // reports below, followed by a profile count of zero.
  EXPECT_EQ(Read("Profiles.dat"), (Bytes{0x34, 0x02, 0, 0, 0, 0, 0, 0}));
  app.GetSettings().saveSent = false;
  app.Exit();
  Settings back;
  ASSERT_EQ(LoadSettings(dir_ + "/Quillon.dat", back).error, SettingsError::None);
  EXPECT_FALSE(back.saveSent);
}

TEST_F(AppCoreTest, VeryOldProfilesAreKeptWarnedAboutAndRewritten) {
  // 517 lies below the 518 boundary named above OldProfiles, so the list is still read, a warning
  // is given, and Startup already saves it again at version 564.
  Write("Profiles.dat", OldProfiles(517));
  AppCore app(dir_);
  StartupResult r = app.Startup();
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(r.warning.find("highly recommended to erase all phone profiles"), std::string::npos);
  ASSERT_EQ(app.Profiles().Items().size(), 1u);  // read all the same: nothing is lost
  EXPECT_EQ(app.Profiles().Items()[0].m_strName, CString(u"Old phone"));
  ProfileList rewritten;
  ASSERT_EQ(rewritten.Load(dir_ + "/Profiles.dat").version, 564u);
  ASSERT_EQ(rewritten.Items().size(), 1u);
  app.Exit();
}

TEST_F(AppCoreTest, NewerProfilesEndStartUpAndStayUntouched) {
  // 565 is one above the 564 this build writes, so Startup fails, and Exit leaves both
  // Profiles.dat and the absent Quillon.dat as they were.
  Bytes newer = B().U32(565).U32(0).b;
  Write("Profiles.dat", newer);
  AppCore app(dir_);
  StartupResult r = app.Startup();
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.message.find("newer version of Quillon"), std::string::npos);
  app.Exit();
  EXPECT_EQ(Read("Profiles.dat"), newer);
  EXPECT_NE(access((dir_ + "/Quillon.dat").c_str(), F_OK), 0);  // nothing written at exit
}

TEST_F(AppCoreTest, AnUnreadableSettingsFileIsNeverOverwritten) {
  // These bytes are not a settings file, yet Startup still succeeds; it warns with the file's
  // name, turns SettingsWritable off, and Exit keeps the bytes.
  Bytes foreign = {'G', 'I', 'F', '8', '9', 'a'};
  Write("Quillon.dat", foreign);
  AppCore app(dir_);
  StartupResult r = app.Startup();
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.warning.find("Quillon.dat"), std::string::npos) << r.warning;
  EXPECT_FALSE(app.SettingsWritable());
  app.Exit();
  EXPECT_EQ(Read("Quillon.dat"), foreign);
}

TEST_F(AppCoreTest, StoresReorganiseOldProfilesAtStartUp) {
  std::vector<std::uint32_t> seen;
  // The hook gets the version stored in the file, here 530, and its edit is already in
  // Profiles.dat before Exit is called.
  RegisterProfileStore({"test store", nullptr, nullptr, [&](AppCore&, CProfileItem& p, std::uint32_t v) {
                          seen.push_back(v);
                          p.m_strModel = u"reorganised";
                          return true;
                        }});
  // The hook refers to this test's locals: it goes when the test does.
  struct Unregister {
    // Being a local object, it also runs when a failed ASSERT returns early.
    ~Unregister() { UnregisterProfileStore("test store"); }
  } unregister;
  Write("Profiles.dat", OldProfiles(530));
  AppCore app(dir_);
  ASSERT_TRUE(app.Startup().ok);
  EXPECT_EQ(seen, std::vector<std::uint32_t>{530});
  ProfileList back;
  back.Load(dir_ + "/Profiles.dat");
  EXPECT_EQ(back.Items()[0].m_strModel, CString(u"reorganised"));
  app.Exit();
}

// Two processes on one data directory: each writes back only what it
// changed itself, merged into what the other one wrote meanwhile.
TEST_F(AppCoreTest, SettingsAreMergedNeverWrittenFromAStaleCopy) {
  // Both instances start from the same state; other saves two changes while monitor still runs,
  // and monitor's Exit must leave those bytes alone because monitor changed nothing.
  AppCore monitor(dir_), other(dir_);
  ASSERT_TRUE(monitor.Startup().ok);
  ASSERT_TRUE(other.Startup().ok);
  other.GetSettings().saveSent = false;
  other.GetSettings().nameView = 2;
  ASSERT_TRUE(other.SaveSettings());
  const Bytes written = Read("Quillon.dat");
  monitor.Exit();  // changed nothing: writes nothing
  EXPECT_EQ(Read("Quillon.dat"), written);

  AppCore third(dir_);
  ASSERT_TRUE(third.Startup().ok);
  AppCore fourth(dir_);
  ASSERT_TRUE(fourth.Startup().ok);
  third.GetSettings().erasePhoneInbox = true;
  fourth.GetSettings().nameView = 1;  // a different item, and one the third left alone
  // Exits run in the order third, fourth, other, and the final file holds all three instances'
  // edits; other, having saved already, adds nothing.
  third.Exit();
  fourth.Exit();
  other.Exit();
  Settings back;
  ASSERT_EQ(LoadSettings(dir_ + "/Quillon.dat", back).error, SettingsError::None);
  EXPECT_FALSE(back.saveSent);
  EXPECT_TRUE(back.erasePhoneInbox);
  EXPECT_EQ(back.nameView, 1);
}

TEST_F(AppCoreTest, ProfileListIsMergedByProfile) {
  // Profiles are matched by id, not by position: a's rename of id 1 survives b's later save, along
  // with b's removal of id 2 and addition of id 3, leaving ids 1 and 3 in that order.
  AppCore setup(dir_);
  ASSERT_TRUE(setup.Startup().ok);
  for (std::uint32_t id : {1u, 2u}) {
    CProfileItem p;
    p.m_nId = id;
    p.m_strName = CString::FromUtf8("Phone " + std::to_string(id));
    setup.Profiles().Items().push_back(p);
  }
  ASSERT_TRUE(setup.SaveProfiles());
  setup.Exit();

  AppCore a(dir_), b(dir_);
  ASSERT_TRUE(a.Startup().ok);
  ASSERT_TRUE(b.Startup().ok);
  a.Profiles().Items()[0].m_strName = CString(u"Renamed");  // profile 1
  ASSERT_TRUE(a.SaveProfiles());
  b.Profiles().Remove(1);  // profile 2
  CProfileItem third;
  third.m_nId = 3;
  third.m_strName = CString(u"Phone 3");
  b.Profiles().Items().push_back(third);
  // The reference is taken after the push_back so that push cannot move the element from under it;
  // the check below needs that same element to be updated in place.
  CProfileItem& kept = b.Profiles().Items()[0];
  ASSERT_TRUE(b.SaveProfiles());
  EXPECT_EQ(kept.m_strName, CString(u"Renamed"));  // b now sees a's change, in place
  a.Exit();
  b.Exit();

  ProfileList back;
  ASSERT_EQ(back.Load(dir_ + "/Profiles.dat").error, ProfilesError::None);
  ASSERT_EQ(back.Items().size(), 2u);
  EXPECT_EQ(back.Items()[0].m_nId, 1u);
  EXPECT_EQ(back.Items()[0].m_strName, CString(u"Renamed"));
  EXPECT_EQ(back.Items()[1].m_nId, 3u);
}

// Another process holds the data directory: a writer is told who, waits,
// and gets it once the other one lets go (or gives up after its time).
TEST_F(AppCoreTest, DataDirectoryLockWaitsForAnotherProcess) {
  // The holding pipe carries one byte from child to parent once the child has tried the lock.
  // Nothing is ever written to the release pipe: the child's read returns at end of file when the
  // parent closes the last write end.
  int holding[2], release[2];
  ASSERT_EQ(pipe(holding), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If the child kept its own copy of release's write end, its read below would never see end of
    // file.
    close(release[1]);
    close(holding[0]);
    DataDirectoryLock::SetDescription("quillon phonebook sync");
    DataLockResult got = DataDirectoryLock::Acquire(dir_, 5000);
    char c = got.ok ? 'y' : 'n';
    if (write(holding[1], &c, 1) != 1) _exit(2);
    if (read(release[0], &c, 1) < 0) _exit(3);  // until the parent closes it
    // _exit ends the forked copy without running the exit handlers and static destructors it
    // inherited from the parent.
    _exit(0);
  }
  close(holding[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(holding[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');

  std::string told;
  // told receives the description the child set, and this call gives up after its wait of 100,
  // against the child's 5000.
  DataLockResult refused = DataDirectoryLock::Acquire(dir_, 100, [&](const std::string& who) { told = who; });
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(told.find("phonebook sync"), std::string::npos) << told;
  EXPECT_NE(refused.error.find("another Quillon process"), std::string::npos) << refused.error;
  EXPECT_FALSE(DataDirectoryLock::HeldByThisProcess(dir_));

  close(release[1]);  // the other process ends
  int status = 0;
  // Waiting for the child to end makes sure its hold on the directory is gone before the parent
  // tries again.
  waitpid(child, &status, 0);
  DataLockResult got = DataDirectoryLock::Acquire(dir_, 5000);
  EXPECT_TRUE(got.ok) << got.error;
  EXPECT_TRUE(DataDirectoryLock::HeldByThisProcess(dir_));
  DataDirectoryLock::Release(dir_);
  EXPECT_FALSE(DataDirectoryLock::HeldByThisProcess(dir_));
}
