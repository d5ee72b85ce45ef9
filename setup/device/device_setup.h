#pragma once
// The device-side setup library: what the package installer runs while it
// installs or removes Quillon. Installing registers the device module's
// component class (and its type library) and retires an older device module;
// removing takes the registration away again.
//
// Where things are. The handheld kept every module in its \Windows folder.
// Two stand-ins exist on Linux:
//  - a handheld directory (QUILLON_DEVICE names it): modules are
//    <root>/Windows/Veldrin.dll and <root>/Windows/Corvane.dll;
//  - this computer (a package install): the module sits beside the setup
//    library itself, under its installed file name.
// The registry is whatever the component runtime reads (QUILLON_HOME and
// the XDG directories decide); the caller sets that up before it calls.
//
// Every message box goes through the MessageBoxFn given; nothing here
// reads from the terminal. One call at a time: the component runtime's
// registry is process-wide.
#include <functional>
#include <string>

#include "platform/guid.h"
#include "platform/status.h"

namespace qsetup {

// What the package installer understands from Install_Init.
constexpr int kInstallContinue = 0;
constexpr int kInstallCancel = 1;

// Last-error numbers the messages show, as the handheld reported them.
constexpr unsigned kErrorModNotFound = 0x7E;    // the module file is missing
constexpr unsigned kErrorProcNotFound = 0x7F;   // an entry point is missing
constexpr unsigned kErrorBadExeFormat = 0xC1;   // the file is there but will not load
// Status a module's registration returns when a library it needs is
// missing: registration goes on with a warning.
constexpr HRESULT kRegisterModuleNotFound = MakeStatus(0x8007007Eu);
// Status of a type library that cannot be loaded.
constexpr HRESULT kTypeLibCannotLoad = MakeStatus(0x80029C4Au);

// The older device module, retired on installation.
inline constexpr CLSID CLSID_OlderModule = {0x2449F7AA, 0x07B6, 0x4B32, {0xBF, 0xCD, 0xBB, 0x32, 0x90, 0x85, 0xAE, 0x2C}};
inline constexpr IID IID_OlderModule = {0x3872796C, 0x7F85, 0x419D, {0xAB, 0xE9, 0xC1, 0x11, 0x0C, 0xD3, 0x4A, 0xE1}};

struct SystemLayout {
  std::string systemFolder;     // the \Windows folder stand-in
  std::string moduleName;       // the device module's file name there
  std::string olderModuleName;  // the older module's file name there
  std::string ModulePath() const;
  std::string OlderModulePath() const;
};

// <root>/Windows with the handheld's file names.
SystemLayout HandheldLayout(const std::string& deviceRoot);
// `libraryDir` with the file names of a Linux installation.
SystemLayout ComputerLayout(const std::string& libraryDir);
// QUILLON_DEVICE when set, else this computer with `libraryDir`.
SystemLayout CurrentLayout(const std::string& libraryDir);

// title, text
using MessageBoxFn = std::function<void(const std::string&, const std::string&)>;

// Retires the older module, registers the type library and the device
// module. kInstallContinue, or kInstallCancel when the module cannot be
// loaded, lacks its registration entry points or refuses to register.
int InstallInit(const SystemLayout& layout, const MessageBoxFn& messageBox);

// Takes the device module's registration away (its DllUnregisterServer).
// Never stops a removal: always 0.
int UninstallInit(const SystemLayout& layout, const MessageBoxFn& messageBox);

}  // namespace qsetup
