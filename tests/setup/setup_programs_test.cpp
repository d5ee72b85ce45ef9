// The installer's programs end to end: containers made with quillon-mkcab
// from the real device module, quillon-setup --yes copying into a handheld
// directory, and quillon-appmgr registering the module in the handheld's
// own registry.
#include <gtest/gtest.h>

#include <cstdio>

#include "device/core/interfaces.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "tests/setup/setup_test_support.h"

using namespace setuptest;

namespace {

struct Result {
  int status;
  std::string out;
};

// Runs a command line through the shell (the test's own fixed strings and
// quoted temporary paths only), stdout captured, stderr passed through.
Result Shell(const std::string& command) {
  Result r{-1, ""};
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

class SetupPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    ASSERT_FALSE(home_.empty());
    setenv("QUILLON_HOME", home_.c_str(), 1);
    unsetenv("QUILLON_DEVICE");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    start_ = fs::path(home_) / "release";
    device_ = fs::path(home_) / "handheld";
    fs::create_directories(start_);
    fs::create_directories(device_ / "Windows");
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string home_;
  fs::path start_, device_;
};

TEST_F(SetupPrograms, InstallsTheModuleOnAHandheldDirectory) {
  // A release: the device module as the ARM build without Bluetooth stack,
  // a support library, and the two descriptions.
  WriteBytes(start_ / "support.bin", Pattern(7000, 3));
  ASSERT_EQ(Shell(std::string(MKCAB_PATH) + " data2 " + Q(start_ / "Data2.cab") + " " + VELDRIN_MODULE_PATH +
                " - - - - - - - " + Q(start_ / "support.bin"))
                .status,
            0);
  ASSERT_EQ(Shell(std::string(MKCAB_PATH) + " data1 " + Q(start_ / "Data1.cab") + " - - - - - bt.dll=" +
                Q(start_ / "support.bin") + " " + Q(start_ / "support.bin"))
                .status,
            0);
  std::ofstream(start_ / "Quillon.ini") << "Name=Quillon\nSetup=1\n";
  std::ofstream(device_ / "device.conf") << "processor = 5\nos_version = 3.0\n";
  ASSERT_EQ(Shell(std::string(APPMGR_PATH) + " --register").status, 0);

  Result r = Shell("cd " + Q(start_) + " && " + SETUP_PATH + " --yes --device " + Q(device_));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Setup has finished installing Quillon"), std::string::npos) << r.out;

  // The ARM build, byte for byte, and nothing else.
  EXPECT_EQ(ReadBytes(device_ / "Windows" / "Veldrin.dll"), ReadBytes(VELDRIN_MODULE_PATH));
  EXPECT_EQ(std::distance(fs::directory_iterator(device_ / "Windows"), fs::directory_iterator()), 1);

  // The application manager ran the setup library on the handheld: its own
  // registry names the module copied there.
  setenv("QUILLON_HOME", device_.c_str(), 1);
  EXPECT_EQ(qreg::GetString(qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32"),
            fs::canonical(device_ / "Windows" / "Veldrin.dll").string());
  setenv("QUILLON_HOME", home_.c_str(), 1);

  // Removing takes the registration away again.
  EXPECT_EQ(Shell(std::string(APPMGR_PATH) + " --device " + Q(device_) + " --remove").status, 0);
  setenv("QUILLON_HOME", device_.c_str(), 1);
  EXPECT_FALSE(qreg::GetString(qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32"));
  setenv("QUILLON_HOME", home_.c_str(), 1);
}

TEST_F(SetupPrograms, FailureIsAnExitStatus) {
  // No application manager registered in this home.
  Result r = Shell(std::string(SETUP_PATH) + " --yes --device " + Q(device_) + " --source " + Q(start_) + " 2>&1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Please ensure that Microsoft ActiveSync is properly installed"), std::string::npos) << r.out;
}

TEST_F(SetupPrograms, UsageErrors) {
  for (const char* args : {"--components bogus", "--components ''", "--no-such-option"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Shell(std::string(SETUP_PATH) + " --yes " + args + " 2>/dev/null").status, 2);
  }
  // Without a display the wizard cannot start; the message says what to do.
  Result r = Shell(std::string(SETUP_PATH) + " 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("use --yes"), std::string::npos) << r.out;
  EXPECT_EQ(Shell(std::string(MKCAB_PATH) + " data2 " + Q(start_ / "x.cab") + " - - - - - - - - - - 2>/dev/null").status,
            2);
  EXPECT_EQ(Shell(std::string(MKCAB_PATH) + " data1 " + Q(start_ / "x.cab") + " ../up.dll=/dev/null 2>/dev/null").status,
            2);
  EXPECT_EQ(Shell(std::string(APPMGR_PATH) + " --bogus 2>/dev/null").status, 2);
}

TEST_F(SetupPrograms, HelpTellsTheOptions) {
  Result r = Shell(std::string(SETUP_PATH) + " --help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--yes", "--components", "--device", "--source"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_EQ(Shell(std::string(APPMGR_PATH) + " --help").status, 0);
  EXPECT_EQ(Shell(std::string(MKCAB_PATH) + " --help").status, 0);
}

}  // namespace
