#include "setup/device/device_setup.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "device/core/interfaces.h"
#include "platform/com.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/paths.h"

namespace qsetup {
namespace {

using RegistrationFn = HRESULT (*)();

std::string Hex(unsigned long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%lX", value);
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A loaded module, unloaded when it goes out of scope. `lastError` says why
// loading failed in the handheld's terms.
struct Module {
  explicit Module(const std::string& path) {
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      lastError = FileExists(path) ? kErrorBadExeFormat : kErrorModNotFound;
      // The dynamic loader's reason (a missing dependency, a wrong
      // architecture) is worth more to an administrator than the number.
      if (const char* why = dlerror()) std::fprintf(stderr, "quillon setup: %s\n", why);
    }
  }
  ~Module() {
    if (handle) dlclose(handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  RegistrationFn Entry(const char* name) const {
    return handle ? reinterpret_cast<RegistrationFn>(dlsym(handle, name)) : nullptr;
  }
  void* handle = nullptr;
  unsigned lastError = 0;
};

// The older module answers to its own class; when it is still registered
// and can be created, its registration is taken away and its file removed.
// Only the file at the older module's fixed place is deleted, never
// whatever path the registry happens to hold.
void RetireOlderModule(const SystemLayout& layout) {
  IUnknown* older = nullptr;
  if (FAILED(CoCreateInstance(CLSID_OlderModule, nullptr, CLSCTX_INPROC_SERVER, IID_OlderModule,
                              reinterpret_cast<void**>(&older))) ||
      !older)
    return;
  older->Release();
  const std::string path = layout.OlderModulePath();
  {
    Module module(path);
    if (RegistrationFn unregister = module.Entry("DllUnregisterServer")) unregister();
  }
  CoFreeUnusedLibraries();
  ::unlink(path.c_str());
}

// Our type library lives inside the module: loading it means the module
// loads as a component server. It is registered with the system folder
// as its help folder.
HRESULT RegisterTypeLibrary(const SystemLayout& layout) {
  const std::string path = layout.ModulePath();
  {
    Module module(path);
    if (!module.handle || !dlsym(module.handle, "DllGetClassObject")) return kTypeLibCannotLoad;
  }
  const std::string key = "HKEY_CLASSES_ROOT\\TypeLib\\" + GuidToString(LIBID_Veldrin) + "\\1.0";
  return qreg::Update([&](qreg::Hive& h) {
    h.SetString(key, "", "Veldrin 1.0 Type Library");
    h.SetString(key + "\\0\\win32", "", path);
    h.SetString(key + "\\FLAGS", "", "0");
    h.SetString(key + "\\HELPDIR", "", layout.systemFolder);
  });
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

}  // namespace

std::string SystemLayout::ModulePath() const { return qpaths::Join(systemFolder, moduleName); }
std::string SystemLayout::OlderModulePath() const { return qpaths::Join(systemFolder, olderModuleName); }

SystemLayout HandheldLayout(const std::string& deviceRoot) {
  return {qpaths::Join(deviceRoot, "Windows"), "Veldrin.dll", "Corvane.dll"};
}

SystemLayout ComputerLayout(const std::string& libraryDir) {
  return {libraryDir, "libveldrin.so.0", "libcorvane.so.0"};
}

SystemLayout CurrentLayout(const std::string& libraryDir) {
  const std::string device = Env("QUILLON_DEVICE");
  return device.empty() ? ComputerLayout(libraryDir) : HandheldLayout(device);
}

int InstallInit(const SystemLayout& layout, const MessageBoxFn& messageBox) {
  RetireOlderModule(layout);

  HRESULT hr = RegisterTypeLibrary(layout);
  if (FAILED(hr))
    messageBox("Error", "Cannot load type library (Error: " + Hex(static_cast<std::uint32_t>(hr)) +
                            ")\n\nPlease run setup file again.");

  Module module(layout.ModulePath());
  if (!module.handle) {
    messageBox("Error", "Cannot load " + layout.moduleName + " module (Error: " + Hex(module.lastError) +
                            ")\n\nPlease run setup file again.");
    return kInstallCancel;
  }
  RegistrationFn registerServer = module.Entry("DllRegisterServer");
  RegistrationFn unregisterServer = module.Entry("DllUnregisterServer");
  if (!registerServer || !unregisterServer) {
    messageBox("Error", "Cannot initialize " + layout.moduleName + " module (Error: " + Hex(kErrorProcNotFound) +
                            ")\n\nPlease run setup file again.");
    return kInstallCancel;
  }
  // Whatever an earlier installation left behind goes first, so the
  // registration names this module only.
  unregisterServer();
  hr = registerServer();
  if (hr == S_OK) return kInstallContinue;
  if (hr == kRegisterModuleNotFound) {
    messageBox("Warning", "Registration of " + layout.moduleName +
                              " module failed\n\nQuillon will may not operate properly.");
    return kInstallContinue;
  }
  messageBox("Error", "Cannot register " + layout.moduleName + " module (Error: " +
                          Hex(static_cast<std::uint32_t>(hr)) + ")\n\nPlease run setup file again.");
  return kInstallCancel;
}

int UninstallInit(const SystemLayout& layout, const MessageBoxFn& messageBox) {
  // A registration left behind would name a file that is about to go, and
  // activation would then fail with a confusing error; take it away while
  // the module is still there to do it.
  Module module(layout.ModulePath());
  if (RegistrationFn unregisterServer = module.Entry("DllUnregisterServer")) {
    HRESULT hr = unregisterServer();
    if (FAILED(hr))
      messageBox("Warning", "Cannot unregister " + layout.moduleName + " module (Error: " +
                                Hex(static_cast<std::uint32_t>(hr)) + ")");
  }
  return 0;
}

}  // namespace qsetup
