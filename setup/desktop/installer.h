#pragma once
// The desktop installation, run on a worker thread: finds out what the
// connected handheld needs, copies the matching builds into its system
// folder and starts the application manager with the package descriptions.
//
// The connected handheld is a directory standing for its file system (see
// docs/installation.md): `device.conf` says its processor code and OS
// version, `Windows/` is its system folder. The application manager is the
// program the registry names under kManagerKey.
//
// Thread rules: RunInstallation runs on one thread and touches the handheld
// and the package files alone; it talks to the front end only through the
// reporter, whose calls arrive on that same thread.
#include <string>

namespace qsetup {

inline constexpr char kManagerKey[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\CEAPPMGR.EXE";
inline constexpr char kDeviceDescriptor[] = "device.conf";

// Component bits.
constexpr unsigned kComponentApplication = 1u << 0;
constexpr unsigned kComponentInstruments = 1u << 1;

// The front end's side: the three notices of the worker and the message
// boxes it shows on the way.
class InstallReporter {
 public:
  virtual void Status(const std::string& text) = 0;            // a new status line
  virtual void Progress(int percent) = 0;                      // 0-100
  virtual void Finished(const std::string& text, bool ok) = 0;  // the last call
  virtual void MessageBox(const std::string& text) = 0;
 protected:
  ~InstallReporter() = default;
};

struct InstallOptions {
  std::string startFolder;  // where Data1.cab, Data2.cab and the descriptions lie
  unsigned components = kComponentApplication;
  std::string device;  // the connected handheld's directory; "" = none
};

// The texts the installation shows.
namespace texts {
extern const char kGathering[];
extern const char kCopying[];
extern const char kNoSyncSoftware[];
extern const char kNotConnected[];
extern const char kUnknownProcessor[];
extern const char kNoTempFile[];
extern const char kCannotCopy[];
extern const char kManagerFailed[];
extern const char kSuccess[];
}  // namespace texts

// The application manager's command line as a person would type it.
std::string ManagerCommandLine(const std::string& manager, const InstallOptions& options);

// Runs the whole installation; ends with exactly one Finished call.
void RunInstallation(const InstallOptions& options, InstallReporter& reporter);

}  // namespace qsetup
