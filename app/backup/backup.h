#pragma once
// Phone backups (".qkb"): one profile with all its local data in one file,
// read back on this or another computer as a new profile.
//
// The file is a typed archive (device/data/archive.h has the encoding of
// each value); its layout is documented in backup.cpp beside the code that
// reads it.
//
// Both directions take the data-directory lock for their whole run, so no
// other Quillon process changes the files being copied or the profile list
// being extended. An export writes a new file that replaces the old one
// only when complete (platform/file_replace.h). An import writes the new
// profile's files first and adds the profile to "Profiles.dat" last: until
// that one replacement the profile does not exist, and a failure before it
// removes everything the import wrote (address-book cards included). It
// never touches another profile's files.
//
// Thread rules: the functions run on the caller's thread and use the
// stores' own sharing; the progress callback is called on that thread.
#include <cstdint>
#include <functional>
#include <string>

#include "device/data/contact.h"

class IPOutlookApp;

namespace quillon {

inline constexpr std::uint32_t kBackupVersion = 564;
inline constexpr char kBackupMagic[] = "QKBFILE";
inline constexpr char kBackupExtension[] = ".qkb";

// The system's texts for the outcomes.
extern const char kExportFailedMessage[];
extern const char kBackupNewerMessage[];
extern const char kBackup545Message[];
extern const char kBackupUnrecognisedMessage[];
extern const char kBackupAlreadyPresentMessage[];
extern const char kBackupPartialMessage[];
extern const char kBackupImportedMessage[];
extern const char kBackupOverwriteQuestion[];

// What a long job reports: the step ("Exporting SMS: Inbox", "Importing
// profile" ...) and how far it is, 0-100.
using BackupProgress = std::function<void(const std::string& step, int percent)>;
// Told once when the data-directory lock is held by another process.
using LockWaitNotice = std::function<void(const std::string& holder)>;

enum class BackupStatus {
  Ok,
  Partial,         // profile created, but not everything could be restored
  Unusable,        // not a backup, damaged, or not wholly consumed
  Newer,           // written by a newer Quillon
  Unsupported545,  // the one old form that is no longer read
  AlreadyPresent,  // a profile with the same serial number exists
  CannotRead,      // the backup (or, exporting, a source file) cannot be read
  CannotWrite,     // a file could not be written
  NoProfile,       // export: no such profile
  Locked,          // the data-directory lock could not be had
};

struct BackupResult {
  BackupStatus status = BackupStatus::Unusable;
  std::uint32_t profileId = 0;  // import: the new profile (Ok and Partial)
  std::string message;          // what to tell the user
  std::string detail;           // why, for a log or an error line
  // The status code form: the new identifier, -1 for an unusable file, the
  // identifier with the top bit set for a partial import.
  std::int32_t Code() const;
};

// The proposed file name: "<profile name> YYYY-MM-DD" (no extension).
std::string ProposedBackupName(const CProfileItem& profile, const CTime& now);

// Writes profile `profileId` of data directory `dir` to `file`. `book` is
// the address book the profile's contacts are linked to (null: none, so
// every linked contact is written as missing).
BackupResult ExportBackup(const std::string& dir, std::uint32_t profileId, const std::string& file,
                          IPOutlookApp* book, const BackupProgress& progress = {},
                          const LockWaitNotice& onWait = {});

// Reads the header and the profile record. Usable: status Ok, `profile`
// and `version` filled in.
struct BackupHeader {
  BackupResult result;
  std::uint32_t version = 0;
  CProfileItem profile;
};
BackupHeader OpenBackup(const std::string& file);

// Imports `file` into data directory `dir` as a new profile. `nameView` is
// the settings' name order (for a phonebook that has none).
BackupResult ImportBackup(const std::string& dir, const std::string& file, IPOutlookApp* book, int nameView,
                          const BackupProgress& progress = {}, const LockWaitNotice& onWait = {});
// The same, for a caller that already holds the data-directory lock (or
// works on in-memory files).
BackupResult ImportBackupLocked(const std::string& dir, const std::string& file, IPOutlookApp* book, int nameView,
                                const BackupProgress& progress = {});

}  // namespace quillon
