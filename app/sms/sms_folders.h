#pragma once
// The user's own local SMS folders: created, renamed and deleted beside
// the six a profile starts with (which stay).
#include <cstdint>
#include <string>

#include "platform/cstring.h"

namespace quillon {

enum class SmsFolderResult {
  Ok,
  BadName,     // empty after trimming
  NotOwn,      // a phone folder or one of the profile's standard folders
  NotEmpty,    // still holds messages: they must be moved or purged first
  NotFound,
  WriteFailed, // the folder list or the messages file could not be written
};

// A new local folder named `name` with an empty messages file (written
// before the list names it); its identifier in `id`.
SmsFolderResult CreateLocalSmsFolder(const std::string& dir, std::uint32_t profile, const CString& name,
                                     std::uint32_t* id = nullptr);
SmsFolderResult RenameLocalSmsFolder(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                                     const CString& name);
// Only an empty folder goes; the list is written without it before its
// file is removed.
SmsFolderResult DeleteLocalSmsFolder(const std::string& dir, std::uint32_t profile, std::uint32_t folder);

}  // namespace quillon
