// quillon-appmgr: the application manager stand-in. The desktop installer
// hands it the package descriptions; it installs them on the connected
// handheld (a directory, see docs/installation.md) by running the
// device-side setup library against it. Run without descriptions it does
// what a package installation does on this computer: the Debian package's
// maintainer scripts call it to register and unregister the device module.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "setup/device/setup_exports.h"

namespace {

// --register stores this program's path as the default (empty-named) value of this key.
const char kManagerKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";

void Usage(FILE* out) {
  std::fputs(
      "Usage: quillon-appmgr [--device DIR] [DESCRIPTION.ini ...]\n"
      "       quillon-appmgr [--device DIR] --remove\n"
      "       quillon-appmgr --register\n"
      "\n"
      "Installs Quillon's packages on a handheld directory (--device, or\n"
      "$QUILLON_DEVICE) or, without one, registers the device module on this\n"
      "computer. DESCRIPTION files name a package (Name=) and whether its setup\n"
      "library runs (Setup=1); without any, the setup library runs once.\n"
      "\n"
      "  --device DIR  the handheld directory to work on\n"
      "  --remove      unregister the device module (package removal)\n"
      "  --register    record this program as the application manager in the\n"
      "                registry, where quillon-setup looks for it\n"
      "  -h, --help    this text\n"
      "\n"
      "Exit status: 0 done, 1 the installation was cancelled or failed, 2 usage.\n",
      out);
}

// What a package description yields; runSetup stays false unless the file says Setup=1.
struct Description {
  std::string name;
  bool runSetup = false;
};

// Reads Key=Value lines and strips a trailing CR so files with CRLF endings parse. Lines without
// '=' are skipped, including section headers. Keys and values are compared exactly, with no
// trimming, so "Name = x" is not recognised. A key given twice keeps its last value. The result is
// false only when the file cannot be opened, and an empty or missing Name falls back to the path.
bool ReadDescription(const std::string& path, Description& d) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "Name") d.name = value;
    if (key == "Setup") d.runSetup = value == "1";
  }
  if (d.name.empty()) d.name = path;
  return true;
}

int RunSetup() {
  // Calls the setup library as a first, fresh installation. Any nonzero answer, such as
  // kInstallCancel, gives exit status 1, and Install_Exit is then not called.
  if (Install_Init(nullptr, 1, 0, u"") != 0) return 1;
  Install_Exit(nullptr, u"", 0, 0, 0, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device;
  bool remove = false, registerSelf = false;
  std::vector<std::string> descriptions;
  // Arguments are taken left to right. A "--device" with no value after it fails the equality
  // branch and lands in the unknown-option branch, so it gives exit status 2.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a == "--device" && i + 1 < argc) {
      device = argv[++i];
    } else if (a == "--remove") {
      remove = true;
    } else if (a == "--register") {
      registerSelf = true;
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quillon-appmgr: unknown option %s\n", a.c_str());
      Usage(stderr);
      return 2;
    } else {
      descriptions.push_back(a);
    }
  }

  // --register is handled before everything else, so --device, --remove and any descriptions given
  // with it are ignored.
  if (registerSelf) {
    char self[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept free for the NUL written below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      std::fprintf(stderr, "quillon-appmgr: cannot tell where this program lives\n");
      return 1;
    }
    self[n] = '\0';
    if (FAILED(qreg::SetString(kManagerKey, "", self))) {
      std::fprintf(stderr, "quillon-appmgr: cannot write the registry %s\n", qreg::RegistryFile().c_str());
      return 1;
    }
    std::printf("quillon-appmgr: registered %s\n", self);
    return 0;
  }

  // An explicit --device wins over $QUILLON_DEVICE, and an empty variable counts as unset.
  if (device.empty()) {
    const char* d = std::getenv("QUILLON_DEVICE");
    if (d && *d) device = d;
  }
  if (!device.empty()) {
    // The handheld keeps its own registry inside its directory.
    setenv("QUILLON_DEVICE", device.c_str(), 1);
    setenv("QUILLON_HOME", device.c_str(), 1);
  }

  // Removal ignores any descriptions and always exits 0; the library's answers are not checked.
  if (remove) {
    Uninstall_Init(nullptr, u"");
    Uninstall_Exit(nullptr);
    return 0;
  }
  if (descriptions.empty()) return RunSetup();
  // Descriptions are handled in the order given. The first one that cannot be read, or whose setup
  // is cancelled, stops the loop with status 1, and packages handled before it stay installed. A
  // package without Setup=1 is only announced.
  for (const auto& path : descriptions) {
    Description d;
    if (!ReadDescription(path, d)) {
      std::fprintf(stderr, "quillon-appmgr: cannot read the package description %s\n", path.c_str());
      return 1;
    }
    std::printf("Installing %s\n", d.name.c_str());
    if (d.runSetup && RunSetup() != 0) {
      std::fprintf(stderr, "quillon-appmgr: the installation of %s was cancelled\n", d.name.c_str());
      return 1;
    }
  }
  return 0;
}
