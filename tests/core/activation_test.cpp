// Registration and activation through the registry file and dlopen of the
// built device module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "device/core/interfaces.h"
#include "device/media/IGSMBitmap.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/paths.h"

#ifndef VELDRIN_MODULE_PATH
#error "the test needs the path of the built device module"
#endif

namespace {

// Fixture that gives each test a fresh private directory, names it in QUILLON_HOME before anything
// else runs, loads the built module and removes the directory again in TearDown.
class Activation : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_HOME", home_.c_str(), 1);
    // RTLD_NOW resolves every symbol at load, so a module with an unresolved symbol fails here
    // with dlerror's text. RTLD_LOCAL keeps its symbols out of global lookup, so its exports are
    // reached only through dlsym on this handle.
    handle_ = dlopen(VELDRIN_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // handle_ stays null when SetUp's load assertion failed, hence the check. The directory path
    // is single-quoted for the shell, and a nonzero exit of rm fails the test.
    if (handle_) dlclose(handle_);
    std::string cmd = "rm -rf '" + home_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Looks up an export taking no arguments and calls it. A missing export records a failure and
  // yields E_FAIL, so the caller's own assertion fails too and no null pointer is called.
  HRESULT Call(const char* name) {
    auto fn = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn ? fn() : E_FAIL;
  }
  std::string home_;
  void* handle_ = nullptr;
};

TEST_F(Activation, RegisterActivateUnregister) {
  // Registration must come first, because CoCreateInstance and CLSIDFromProgID below are expected
  // to resolve through the entries it writes.
  ASSERT_EQ(Call("DllRegisterServer"), S_OK);
  const std::string cls = qcom::ClassKey(CLSID_MobileModule);
  char real[PATH_MAX];
  // The stored server path is compared with the canonical absolute path, so registration is
  // expected to write the resolved path of the module, not the path as given.
  ASSERT_NE(realpath(VELDRIN_MODULE_PATH, real), nullptr);
  EXPECT_EQ(qreg::GetString(cls + "\\InprocServer32"), std::string(real));
  EXPECT_EQ(qreg::GetString(cls + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(qreg::GetString(cls), "MobileModule Class");
  EXPECT_EQ(qreg::GetString(cls + "\\ProgID"), "Veldrin.MobileModule.1");
  EXPECT_EQ(qreg::GetString(cls + "\\VersionIndependentProgID"), "Veldrin.MobileModule");
  EXPECT_EQ(qreg::GetString(cls + "\\TypeLib"), "{19A87A10-AEF7-4480-979E-D8C08A3AD4D5}");
  EXPECT_NE(qreg::Load().FindKey(cls + "\\Programmable"), nullptr);
  EXPECT_EQ(qreg::GetString("HKEY_CLASSES_ROOT\\Veldrin.MobileModule\\CurVer"), "Veldrin.MobileModule.1");

  // The versioned and the version-independent ProgID must both map to the same class identifier.
  for (const char16_t* progId : {u"Veldrin.MobileModule.1", u"Veldrin.MobileModule"}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_MobileModule);
  }

  IMobileModule* module = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_MobileModule, nullptr, CLSCTX_INPROC_SERVER, IID_IMobileModule,
                             reinterpret_cast<void**>(&module)),
            S_OK);
  ASSERT_NE(module, nullptr);
  // While a module object is alive, the module reports S_FALSE, meaning it must stay loaded.
  EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
  IMobileConnection* conn = nullptr;
  // NoneConnection is refused as an invalid argument. The cable type with a null port is expected
  // to fail opening with LINK_E_OPEN and not to crash.
  EXPECT_EQ(module->Connect(NoneConnection, nullptr, nullptr, 0, &conn), E_INVALIDARG);
  // A Nokia cable needs a port.
  EXPECT_EQ(module->Connect(NokiaCable, nullptr, nullptr, 0, &conn), LINK_E_OPEN);
  EXPECT_EQ(module->IsSupportedBluetooth(), S_OK);
  IGSMBitmap* bitmap = nullptr;
  ASSERT_EQ(module->GetBitmap(&bitmap), S_OK);
  ASSERT_NE(bitmap, nullptr);
  // A count of 0 here shows that the calls above left no extra references on the module.
  EXPECT_EQ(module->Release(), 0u);
  // The bitmap keeps the module loaded until it is gone too.
  EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
  EXPECT_EQ(bitmap->Release(), 0u);
  EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
  // The module now reports S_OK, so freeing unused libraries is allowed at this point.
  CoFreeUnusedLibraries();

  ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
  // After unregistering, the server entry reads as empty. No key path may keep the name or that
  // identifier fragment, so the whole class tree and the ProgID keys must be gone, not only the
  // server entry.
  EXPECT_FALSE(qreg::GetString(cls + "\\InprocServer32"));
  qreg::Hive h = qreg::Load();
  for (const auto& k : h.keys()) {
    EXPECT_EQ(k.path.find("Veldrin"), std::string::npos) << k.path;
    EXPECT_EQ(k.path.find("0DF3F4D9"), std::string::npos) << k.path;
  }
  // With the entries gone, activating the same class reports REGDB_E_CLASSNOTREG.
  EXPECT_EQ(CoCreateInstance(CLSID_MobileModule, nullptr, CLSCTX_INPROC_SERVER, IID_IMobileModule,
                             reinterpret_cast<void**>(&module)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, UnknownClassIsNotRegistered) {
  // A class identifier that is never registered. p is preset to a non-null value, so the check
  // below proves that a failed CoCreateInstance clears the out pointer.
  const CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // Registered, but the library is not there.
  ASSERT_EQ(qreg::SetString(qcom::ClassKey(other) + "\\InprocServer32", "", home_ + "/missing.so"), S_OK);
  EXPECT_EQ(CoCreateInstance(other, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
}

}  // namespace
