#include "app/core/app_core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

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
  EXPECT_EQ(Read("Profiles.dat"), (Bytes{0x34, 0x02, 0, 0, 0, 0, 0, 0}));
  app.GetSettings().saveSent = true;
  app.Exit();
  Settings back;
  ASSERT_EQ(LoadSettings(dir_ + "/Quillon.dat", back).error, SettingsError::None);
  EXPECT_TRUE(back.saveSent);
}

TEST_F(AppCoreTest, VeryOldProfilesAreKeptWarnedAboutAndRewritten) {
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
  RegisterProfileStore({"test store", nullptr, nullptr, [&](AppCore&, CProfileItem& p, std::uint32_t v) {
                          seen.push_back(v);
                          p.m_strModel = u"reorganised";
                          return true;
                        }});
  Write("Profiles.dat", OldProfiles(530));
  AppCore app(dir_);
  ASSERT_TRUE(app.Startup().ok);
  EXPECT_EQ(seen, std::vector<std::uint32_t>{530});
  ProfileList back;
  back.Load(dir_ + "/Profiles.dat");
  EXPECT_EQ(back.Items()[0].m_strModel, CString(u"reorganised"));
  app.Exit();
}
