// Arbitrary bytes as a backup file to import: either refused with nothing
// left behind, or a whole new profile whose files read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/backup/backup.h"
#include "app/core/profiles.h"
#include "app/sms/sms_store.h"
#include "device/data/internal_error.h"
#include "platform/file_replace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    SetInternalErrorHandler([](const CString&) {});
    return true;
  }();
  (void)once;
  // Files in memory: nothing reaches the disk, and switching on clears them.
  qfile::UseMemoryFileSystem(true);
  const std::string home = "/fuzz/home", file = "/fuzz/in.qkb";
  qfile::MemoryFileAt(file, true)->bytes.assign(data, data + size);

  quillon::BackupResult r = quillon::ImportBackupLocked(home, file, nullptr, 1);
  const bool made = r.status == quillon::BackupStatus::Ok || r.status == quillon::BackupStatus::Partial;
  if (made) {
    if (r.profileId != 1 || r.Code() == -1) std::abort();
    quillon::ProfileList list;
    if (list.Load(home + "/Profiles.dat").error != quillon::ProfilesError::None || list.Items().size() != 1) std::abort();
    std::vector<quillon::SSmsFolder> folders;
    if (!quillon::ReadSmsFolders(home, 1, folders)) std::abort();
    for (const quillon::SSmsFolder& f : folders)
      if (!qfile::Exists(quillon::SmsMessagesPath(home, 1, f.id))) std::abort();
    if (!qfile::Exists(home + "/Phonebook_1.dat")) std::abort();
  } else {
    if (r.Code() != -1 || r.message.empty()) std::abort();
    // Refused: nothing of a profile is left.
    if (qfile::Exists(home + "/Profiles.dat") || qfile::Exists(home + "/Phonebook_1.dat") ||
        qfile::Exists(quillon::SmsFoldersPath(home, 1)))
      std::abort();
  }
  qfile::UseMemoryFileSystem(false);
  return 0;
}
