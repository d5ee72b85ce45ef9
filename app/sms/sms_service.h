#pragma once
// What the SMS store does with the phone: synchronising the phone folders,
// storing received messages (and fetching announced ones), and sending a
// stored message to each of its recipients.
//
// Thread rules: every operation runs on the thread that owns the AppCore
// (the front end's thread) and reaches the phone only through
// AppCore::Phone(), so the connection thread stays the only caller of the
// connection. Message files are opened and closed within each operation.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/conflict.h"
#include "app/sms/sms_store.h"
#include "device/core/records.h"

namespace quillon {

struct SmsCallbacks {
  // Both sides changed: `local` and `phone` (null: deleted in the phone).
  std::function<int(const _SSMSMessage& local, const _SSMSMessage* phone)> conflict;
  // Yes/No questions (connection type change, rebuild).
  std::function<bool(const std::string& question)> ask;
  // Progress: a step name, or a done/total count within the step.
  std::function<void(const std::string& step)> step;
  std::function<void(int done, int total)> progress;
  // A warning the user must see.
  std::function<void(const std::string& text)> warn;
};

extern const char kSmsFamilyQuestion[];
extern const char kSmsRebuildQuestion[];
extern const char kCopyToItselfMessage[];
extern const char kCopyNotHereMessage[];
extern const char kCopyPartialMessage[];

// Folder flag 1 of a phone folder deleted here on a phone with named
// folders: it stays in the list, out of sight, until the phone has been
// told at the next synchronisation.
constexpr std::uint8_t kFolderDeletedHere = 1;

enum class FolderEdit {
  Ok,
  NoSuchFolder,
  EmptyName,
  NameTaken,
  Fixed,            // the default folders keep their names and stay
  FixedPhoneFolders,  // this phone's folders cannot be changed from here
  CannotWrite,
};

struct CopyResult {
  enum Status { Ok, SameFolder, NotHere, Partial, CannotRead } status = Ok;
  int copied = 0;
  std::string message;  // the system's text for anything but Ok
};

// The store's part in a profile's life: the six folders of a new profile
// (phone folder numbers from the connected phone), removal, and the
// conversion of stores older than profile lists of version 546.
ProfileStoreHooks SmsStoreHooks();

class SmsService {
 public:
  SmsService(AppCore& app, CProfileItem& profile, SmsCallbacks cb = {});

  // Synchronises folder `folder` (a phone folder id) or every phone folder
  // (-1). Asks about connection-type changes and rebuilds through `ask`.
  HRESULT Synchronise(std::int32_t folder);

  // A received message: filed in the phone inbox, or in the local inbox
  // (and deleted in the phone) when the phone's inbox is to be emptied.
  // Returns the folder it was stored in, 0 on failure.
  std::uint32_t StoreReceived(_SSMSMessage m);
  // An announced location: read with GetSMS and stored as above.
  std::uint32_t FetchAnnounced(const SSMSLocation& location);

  // Stores a new outgoing text in the local Outbox (one entry, split into
  // parts); returns its entry identifier, 0 on failure.
  std::uint32_t StoreOutgoing(const CString& text, const std::vector<CString>& recipients, bool unicode,
                              bool flash);
  // Sends the entry to each of its recipients, part after part. Each
  // recipient done moves into "Sent"; what is left stays in the entry.
  // `sentTo` receives the recipients done; `unknown` those whose send may
  // or may not have happened (no answer came): they stay in the Outbox as
  // an entry of their own marked as sent, and SendOutbox asks before
  // sending them again. Nothing is sent when "Sent" cannot take a copy.
  HRESULT SendStored(std::uint32_t folder, std::uint32_t entryId, std::vector<CString>* sentTo = nullptr,
                     std::vector<CString>* unknown = nullptr);
  // "Send from Outbox": every message of the local Outbox. One whose send
  // an earlier run started without hearing the outcome is filed as sent
  // unless the user asks for it to go again (`ask`).
  HRESULT SendOutbox(std::vector<CString>* sentTo = nullptr, std::vector<CString>* unknown = nullptr);
  // A smart message (logo, picture message, ringtone: `out` says which
  // and carries it) to one recipient, part after part. The folders cannot
  // hold such messages, so nothing is filed.
  HRESULT SendSmart(SOutgoingSMS out, const CString& recipient);

  // Brings the profile's phone folders in line with the phone's folder
  // list (phones with named folders): renames made here go to the phone,
  // renames made there come here, folders gone from the phone go here,
  // new phone folders are added with empty message files.
  HRESULT SyncFolderList(const CSMSFolderArray& phone);

  // Purges the deleted messages of every local folder; count removed.
  int PurgeLocal();

  // "Clear SMS messages": empties every phone folder so that the next
  // synchronisation downloads the phone's messages again. Parts not yet
  // in the phone (new mark, not deleted) stay, to be written there.
  HRESULT ClearPhoneFolders(int* removed = nullptr, int* kept = nullptr);

  // Folders of the user's own: created in the local range with an empty
  // messages file, renamed, deleted with their messages. A phone folder
  // can be renamed or deleted only on a phone with named folders; the
  // phone learns of it at the next synchronisation.
  FolderEdit AddFolder(const CString& name, std::uint32_t* id = nullptr);
  FolderEdit RenameFolder(std::uint32_t id, const CString& name);
  FolderEdit DeleteFolder(std::uint32_t id);

  // Copies (or moves) the entries `ids` of folder `from` into folder `to`.
  // Into a phone folder a copy is new there and goes to the phone at the
  // next synchronisation. A move removes the original only once the copy
  // is on disk; an original in a phone folder that the phone holds is
  // marked deleted instead, so that the next synchronisation removes it
  // from the phone as well.
  CopyResult CopyMessages(std::uint32_t from, const std::vector<std::uint32_t>& ids, std::uint32_t to, bool move);

 private:
  HRESULT RebuildPhoneSide();
  HRESULT SyncMemory(std::int16_t memory);
  HRESULT MoveInboxMessages();
  HRESULT SendOne(SOutgoingSMS& out, const std::vector<std::uint8_t>& data, bool last);
  HRESULT FileSent(const std::vector<_SSMSMessage>& parts, const CString& recipient);
  std::string Dir() const { return app_.DataDirectory(); }

  AppCore& app_;
  CProfileItem& profile_;
  SmsCallbacks cb_;
};

}  // namespace quillon
