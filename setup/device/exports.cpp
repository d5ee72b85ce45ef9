// The entry points the package installer calls, with the handheld's
// signatures. Text arguments are UTF-16; the window handle is unused (there
// is no window: message boxes become lines on stderr).
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "setup/device/device_setup.h"

#define QSETUP_API extern "C" __attribute__((visibility("default")))

namespace {

std::string OwnDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<const void*>(&OwnDirectory), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void ToStderr(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
}

}  // namespace

QSETUP_API int Install_Init(void* /*hwndParent*/, int /*fFirstCall*/, int /*fPreviouslyInstalled*/,
                            const char16_t* /*pszInstallDir*/) {
  return qsetup::InstallInit(qsetup::CurrentLayout(OwnDirectory()), &ToStderr);
}

QSETUP_API int Install_Exit(void* /*hwndParent*/, const char16_t* /*pszInstallDir*/, std::uint16_t /*cFailedDirs*/,
                            std::uint16_t /*cFailedFiles*/, std::uint16_t /*cFailedRegKeys*/,
                            std::uint16_t /*cFailedRegVals*/, std::uint16_t /*cFailedShortcuts*/) {
  return 0;
}

QSETUP_API int Uninstall_Init(void* /*hwndParent*/, const char16_t* /*pszInstallDir*/) {
  return qsetup::UninstallInit(qsetup::CurrentLayout(OwnDirectory()), &ToStderr);
}

QSETUP_API int Uninstall_Exit(void* /*hwndParent*/) { return 0; }
