#pragma once
// Where Quillon keeps its files. $QUILLON_HOME, when set, holds everything
// (data in it, logs in $QUILLON_HOME/log, configuration in
// $QUILLON_HOME/config); otherwise the XDG base directories are used.
// Every directory is created on first use with mode 0700.
#include <string>

#include "platform/export.h"

namespace qpaths {
// $QUILLON_HOME or $XDG_DATA_HOME/quillon (~/.local/share/quillon).
VELDRIN_API std::string DataDirectory();
// $XDG_STATE_HOME/quillon/log (~/.local/state/quillon/log).
VELDRIN_API std::string LogDirectory();
// $XDG_CONFIG_HOME/quillon (~/.config/quillon).
VELDRIN_API std::string ConfigDirectory();
// $XDG_RUNTIME_DIR, or a private directory under the temporary directory.
VELDRIN_API std::string RuntimeDirectory();
// A fresh private directory (mkdtemp) for temporary files; the caller
// removes it when done.
VELDRIN_API std::string MakePrivateTempDirectory();
// Creates dir and its parents with mode 0700; false on failure.
VELDRIN_API bool EnsureDirectory(const std::string& dir);
// Joins with one '/'.
VELDRIN_API std::string Join(const std::string& dir, const std::string& name);
// Replaces `path` by `contents` through the one file-replacement routine
// (platform/file_replace.h). mode applies to the new file.
VELDRIN_API bool WriteFileAtomically(const std::string& path, const std::string& contents, unsigned mode = 0600);
}  // namespace qpaths
