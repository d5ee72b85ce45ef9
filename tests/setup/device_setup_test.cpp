// The device-side setup library against stand-in modules in a handheld
// directory, and against the real device module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/core/interfaces.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/paths.h"
#include "setup/device/device_setup.h"

namespace fs = std::filesystem;

namespace {

// One message the install callback received, with title and text kept apart so tests can check
// either one.
struct Shown {
  std::string title, text;
};

// Each test gets a private home, a call log that the fake modules append to, and a handheld layout
// whose system folder exists but starts empty; tests copy in only the module files they need.
class DeviceSetup : public ::testing::Test {
 protected:
  // QUILLON_HOME points registry and path lookups at the new private directory, so registrations
  // made here stay out of other tests' homes; FAKE_REGISTER_RESULT is cleared so the fake module
  // answers S_OK unless a test sets it.
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    ASSERT_FALSE(home_.empty());
    setenv("QUILLON_HOME", home_.c_str(), 1);
    log_ = home_ + "/calls.log";
    setenv("FAKE_CALL_LOG", log_.c_str(), 1);
    unsetenv("FAKE_REGISTER_RESULT");
    layout_ = qsetup::HandheldLayout(home_ + "/device");
    // PutModule copies into this folder, and std::filesystem::copy_file does not create missing
    // parent directories, so the folder must exist first.
    fs::create_directories(layout_.systemFolder);
  }
  // Asks the COM runtime to release loaded modules that report they can unload, before remove_all
  // deletes their files along with the home.
  void TearDown() override {
    CoFreeUnusedLibraries();
    unsetenv("FAKE_CALL_LOG");
    unsetenv("FAKE_REGISTER_RESULT");
    fs::remove_all(home_);
  }
  // overwrite_existing lets a test replace a module file it already put there under the same name.
  void PutModule(const char* built, const std::string& as) {
    fs::copy_file(built, fs::path(layout_.systemFolder) / as, fs::copy_options::overwrite_existing);
  }
  // Messages go into shown_ instead of being displayed, so tests can count them and compare them
  // in order.
  int Install() {
    return qsetup::InstallInit(layout_, [this](const std::string& t, const std::string& x) { shown_.push_back({t, x}); });
  }
  // Whole call log as text, one line per entry point a fake module ran; a log that was never
  // written reads as an empty string.
  std::string Calls() {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string home_, log_;
  qsetup::SystemLayout layout_;
  std::vector<Shown> shown_;
};

// All four statuses share one module file; only the message list, the log and the environment
// variable are reset between cases.
TEST_F(DeviceSetup, RegistrationResultDecidesWhetherTheInstallationGoesOn) {
  struct Case {
    const char* result;
    int expected;
    const char* message;  // "" when none is shown
  } cases[] = {
      {"0", qsetup::kInstallContinue, ""},
      {"8007007E", qsetup::kInstallContinue, "Registration of Veldrin.dll module failed\n\nQuillon will may not operate properly."},
      {"80004005", qsetup::kInstallCancel, "Cannot register Veldrin.dll module (Error: 0x80004005)\n\nPlease run setup file again."},
      {"80070005", qsetup::kInstallCancel, "Cannot register Veldrin.dll module (Error: 0x80070005)\n\nPlease run setup file again."},
  };
  PutModule(FAKE_MODULE_PATH, "Veldrin.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    shown_.clear();
    // Without this, each case's calls would append to the previous case's lines and the exact
    // comparison would fail.
    fs::remove(log_);
    // The fake module parses this with base 16, so "0" gives S_OK and "8007007E" gives that
    // HRESULT; the next Install reads it anew.
    setenv("FAKE_REGISTER_RESULT", c.result, 1);
    EXPECT_EQ(Install(), c.expected);
    // An earlier registration goes before the new one is made.
    EXPECT_EQ(Calls(), "unregister\nregister\n");
    // An empty expected text means no callback at all; otherwise there must be exactly one message
    // with exactly that text.
    if (*c.message) {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_[0].text, c.message);
    } else {
      EXPECT_TRUE(shown_.empty());
    }
  }
}

// With no module file at all, two messages come before the cancel: the type library one first,
// then the load one.
TEST_F(DeviceSetup, MissingModuleCancelsAfterTheTypeLibraryMessage) {
  EXPECT_EQ(Install(), qsetup::kInstallCancel);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].title, "Error");
  EXPECT_EQ(shown_[0].text, "Cannot load type library (Error: 0x80029C4A)\n\nPlease run setup file again.");
  EXPECT_EQ(shown_[1].text, "Cannot load Veldrin.dll module (Error: 0x7E)\n\nPlease run setup file again.");
}

// A file with the module's name that is not a shared object is reported through the same second
// message as a missing file, but with its own code.
TEST_F(DeviceSetup, FileThatIsNoModuleCancels) {
  std::ofstream(fs::path(layout_.systemFolder) / "Veldrin.dll") << "not a shared object";
  EXPECT_EQ(Install(), qsetup::kInstallCancel);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[1].text, "Cannot load Veldrin.dll module (Error: 0xC1)\n\nPlease run setup file again.");
}

// The fake built without the unregister entry: an empty log shows that the register entry is not
// run either, even though it exists.
TEST_F(DeviceSetup, ModuleWithoutBothEntryPointsCancelsWithoutCallingEither) {
  PutModule(FAKE_MODULE_NO_UNREGISTER_PATH, "Veldrin.dll");
  EXPECT_EQ(Install(), qsetup::kInstallCancel);
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "Cannot initialize Veldrin.dll module (Error: 0x7F)\n\nPlease run setup file again.");
  EXPECT_EQ(Calls(), "");
}

// With the warning status the install continues, so the type library keys it wrote can be read
// back afterwards.
TEST_F(DeviceSetup, TypeLibraryIsRegisteredWithTheSystemFolderAsHelpFolder) {
  // With registration failing with the warning status, nothing else touches
  // the type library's keys afterwards.
  PutModule(FAKE_MODULE_PATH, "Veldrin.dll");
  setenv("FAKE_REGISTER_RESULT", "8007007E", 1);
  Install();
  // Path is TypeLib, then the library GUID as a string, then version 1.0; the 0\win32 value must
  // name the module path.
  const std::string key = "HKEY_CLASSES_ROOT\\TypeLib\\" + GuidToString(LIBID_Veldrin) + "\\1.0";
  EXPECT_EQ(qreg::GetString(key + "\\HELPDIR"), layout_.systemFolder);
  EXPECT_EQ(qreg::GetString(key + "\\0\\win32"), layout_.ModulePath());
}

// The older module only counts as installed once its class has an InprocServer32 entry, so the
// test writes one by hand before installing.
TEST_F(DeviceSetup, OlderModuleIsUnregisteredAndDeleted) {
  PutModule(FAKE_OLDER_MODULE_PATH, "Corvane.dll");
  PutModule(FAKE_MODULE_PATH, "Veldrin.dll");
  ASSERT_EQ(qreg::SetString(qcom::ClassKey(qsetup::CLSID_OlderModule) + "\\InprocServer32", "",
                            layout_.OlderModulePath()),
            S_OK);
  EXPECT_EQ(Install(), qsetup::kInstallContinue);
  // The older module is unregistered first, then the new module goes through its usual
  // unregister-then-register pair.
  EXPECT_EQ(Calls(), "older unregister\nunregister\nregister\n");
  EXPECT_FALSE(fs::exists(layout_.OlderModulePath()));
  EXPECT_TRUE(fs::exists(layout_.ModulePath()));
}

// Same two files as the test above, but with no class registration for the older module.
TEST_F(DeviceSetup, NoOlderModuleRegisteredLeavesItsFileAlone) {
  // Only a registration that still answers marks the older module as
  // installed; a stray file of that name is not ours to delete.
  PutModule(FAKE_OLDER_MODULE_PATH, "Corvane.dll");
  PutModule(FAKE_MODULE_PATH, "Veldrin.dll");
  EXPECT_EQ(Install(), qsetup::kInstallContinue);
  EXPECT_TRUE(fs::exists(layout_.OlderModulePath()));
  EXPECT_EQ(Calls(), "unregister\nregister\n");
}

// The real module writes real keys; the registered path is compared in canonical form, the
// resolved location of the copied file.
TEST_F(DeviceSetup, RealModuleRegistersWhereItLiesAndUnregistersOnRemoval) {
  PutModule(VELDRIN_MODULE_PATH, "Veldrin.dll");
  const std::string server = qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32";
  // A registration left by an older installation elsewhere is replaced.
  ASSERT_EQ(qreg::SetString(server, "", "/nowhere/libveldrin.so.0"), S_OK);
  EXPECT_EQ(Install(), qsetup::kInstallContinue);
  EXPECT_TRUE(shown_.empty());
  EXPECT_EQ(qreg::GetString(server), fs::canonical(layout_.ModulePath()).string());

  // Uninstall returns 0 and removes both the server path and the program id's CurVer entry.
  EXPECT_EQ(qsetup::UninstallInit(layout_, [this](const std::string& t, const std::string& x) {
              shown_.push_back({t, x});
            }),
            0);
  EXPECT_FALSE(qreg::GetString(server));
  EXPECT_FALSE(qreg::GetString("HKEY_CLASSES_ROOT\\Veldrin.MobileModule\\CurVer"));
}

// An empty system folder does not make the uninstall entry fail.
TEST_F(DeviceSetup, RemovalWithoutAModuleGoesOn) {
  EXPECT_EQ(qsetup::UninstallInit(layout_, [this](const std::string& t, const std::string& x) {
              shown_.push_back({t, x});
            }),
            0);
}

// The shared library the package installer loads: the four entry points
// and nothing of the runtime it carries.
TEST(SetupLibrary, ExportsTheFourEntryPointsOnly) {
  // RTLD_LOCAL keeps the library's symbols out of the global namespace, so dlsym sees only what
  // the library itself exports.
  void* lib = dlopen(SETUP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"Install_Init", "Install_Exit", "Uninstall_Init", "Uninstall_Exit"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "_ZN4qreg4LoadEv"), nullptr);  // qreg::Load stays inside
  // Both exit entries are called with a null handle and empty arguments and must return 0.
  auto installExit = reinterpret_cast<int (*)(void*, const char16_t*, std::uint16_t, std::uint16_t, std::uint16_t,
                                              std::uint16_t, std::uint16_t)>(dlsym(lib, "Install_Exit"));
  auto uninstallExit = reinterpret_cast<int (*)(void*)>(dlsym(lib, "Uninstall_Exit"));
  EXPECT_EQ(installExit(nullptr, u"", 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(uninstallExit(nullptr), 0);
  dlclose(lib);
}

}  // namespace
