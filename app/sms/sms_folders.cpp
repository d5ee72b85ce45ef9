/*
 * Creates, renames and deletes a profile's own local SMS folders. Each call trims and checks the
 * name, reads the folder list, changes the messages files and writes the list back. The two writes
 * are ordered so a listed folder always has its file: a new folder's file is written before the
 * list names it, and a deleted folder leaves the list before its file is removed.
 */
#include "app/sms/sms_folders.h"

#include <algorithm>
#include <vector>

#include "app/sms/sms_store.h"

namespace quillon {

namespace {
// The folders every profile has; the user's own come after them.
bool IsOwnFolder(std::uint32_t id) { return id > kSentFolder; }
}  // namespace

// The identifier is one past the largest local folder's, and never below kSentFolder + 1; e.g.
// local folders up to 12 give 13.
SmsFolderResult CreateLocalSmsFolder(const std::string& dir, std::uint32_t profile, const CString& name,
                                     std::uint32_t* id) {
  CString n = name;
  n.Trim();
  if (n.IsEmpty()) return SmsFolderResult::BadName;
  std::vector<SSmsFolder> folders;
  // An unreadable folder list is reported as WriteFailed, not as a separate read error.
  if (!ReadSmsFolders(dir, profile, folders)) return SmsFolderResult::WriteFailed;
  std::uint32_t next = kSentFolder + 1;
  for (const SSmsFolder& f : folders)
    if (IsLocalFolder(f.id)) next = std::max(next, f.id + 1);
  // Identifiers above 0xFFFF are refused because the same number is stored in the 16-bit
  // phoneNumber.
  if (next > 0xFFFF) return SmsFolderResult::WriteFailed;
  // Opening with create set makes the empty messages file; it is closed at once.
  CSmsMessageFile* file = CSmsMessageFile::Open(dir, profile, next, true);
  if (!file) return SmsFolderResult::WriteFailed;
  CSmsMessageFile::Close(file);
  SSmsFolder f;
  f.id = next;
  f.phoneNumber = static_cast<std::uint16_t>(next);
  f.name = n;
  f.phoneName = n;
  f.kind = kFolderKindOther;
  folders.push_back(f);
  if (!WriteSmsFolders(dir, profile, folders)) return SmsFolderResult::WriteFailed;
  if (id) *id = next;
  return SmsFolderResult::Ok;
}

// Duplicate names are not checked; any folder above the standard ones may be renamed.
SmsFolderResult RenameLocalSmsFolder(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                                     const CString& name) {
  CString n = name;
  n.Trim();
  if (n.IsEmpty()) return SmsFolderResult::BadName;
  if (!IsOwnFolder(folder)) return SmsFolderResult::NotOwn;
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(dir, profile, folders)) return SmsFolderResult::WriteFailed;
  const int at = FindSmsFolder(folders, folder);
  if (at < 0) return SmsFolderResult::NotFound;
  folders[static_cast<std::size_t>(at)].name = n;
  // Name and phoneName are kept equal, as when the folder was created.
  folders[static_cast<std::size_t>(at)].phoneName = n;
  return WriteSmsFolders(dir, profile, folders) ? SmsFolderResult::Ok : SmsFolderResult::WriteFailed;
}

SmsFolderResult DeleteLocalSmsFolder(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  if (!IsOwnFolder(folder)) return SmsFolderResult::NotOwn;
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(dir, profile, folders)) return SmsFolderResult::WriteFailed;
  const int at = FindSmsFolder(folders, folder);
  if (at < 0) return SmsFolderResult::NotFound;
  // A folder whose file cannot be opened is reported WriteFailed and stays in the list.
  CSmsMessageFile* file = CSmsMessageFile::Open(dir, profile, folder, false);
  if (!file) return SmsFolderResult::WriteFailed;
  const bool empty = file->GetCount() == 0;
  CSmsMessageFile::Close(file);
  if (!empty) return SmsFolderResult::NotEmpty;
  folders.erase(folders.begin() + at);
  if (!WriteSmsFolders(dir, profile, folders)) return SmsFolderResult::WriteFailed;
  // The outcome of removing the file is not checked: Ok is returned once the list no longer names
  // the folder.
  CSmsMessageFile::Delete(dir, profile, folder);
  return SmsFolderResult::Ok;
}

}  // namespace quillon
