#pragma once
// The SMS store of one profile: its folder list ("SMSFolders<id>.dat") and
// one messages file per folder ("SMSMessages<id>_<folder>.dat").
//
// A messages file is a header, the part records and, at its end, the
// time-ordered message index. A message of several concatenated parts is
// one index entry whose parts are separate records.
//
// Crash safety: the file is a checkpoint that is only ever replaced whole.
// A flush appends what changed since the previous one (new part records,
// removals, status and field changes, each at its index position) to the
// journal beside the file and syncs once (app/core/store_journal.h);
// opening replays it. The journal is folded into a new, compacted file when
// it outgrows the file and when the last user closes the file, so at rest
// the file is complete and in its usual form. A kill at any moment loses
// nothing a flush reported written.
//
// Reading: the file and the journal are read into memory once; parts are
// decoded from there.
//
// Thread rules: message files are shared within the process through a
// use-counted list guarded by a lock; one CSmsMessageFile is used by one
// thread at a time (the caller serialises access to an open file).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/codec/sms.h"
#include "app/core/store_journal.h"
#include "device/data/archive.h"

namespace quillon {

constexpr std::uint32_t kSmsMessagesVersion = 0x20203;
constexpr std::uint32_t kSmsFoldersVersion = 564;
constexpr std::uint32_t kSmsFlashVersion = 533;  // old records carry the flash flag from here on

// Folder identifiers.
constexpr std::uint32_t kPhoneInboxFolder = 1;
constexpr std::uint32_t kPhoneOutboxFolder = 2;
constexpr std::uint32_t kFirstLocalFolder = 0xF000;
constexpr std::uint32_t kLocalInboxFolder = 0xF000;
constexpr std::uint32_t kLocalOutboxFolder = 0xF001;
constexpr std::uint32_t kDraftFolder = 0xF002;
constexpr std::uint32_t kSentFolder = 0xF003;
inline bool IsLocalFolder(std::uint32_t id) { return id > 0xEFFF; }

// Folder kinds.
constexpr std::uint16_t kFolderKindOther = 0;
constexpr std::uint16_t kFolderKindInbox = 1;
constexpr std::uint16_t kFolderKindOutbox = 2;

// Delivery statuses of a report part.
constexpr std::uint16_t kDeliveryPending = 256;
constexpr std::uint16_t kDeliveryDelivered = 512;
constexpr std::uint16_t kDeliveryFailed = 768;

struct SSmsFolder {
  std::uint32_t id = 0;
  std::uint16_t phoneNumber = 0;  // local folders: the identifier
  CString name;
  CString phoneName;  // the name as recorded for the phone side
  std::uint8_t flag1 = 0, flag2 = 0;
  std::uint16_t kind = kFolderKindOther;
};

std::string SmsFoldersPath(const std::string& dir, std::uint32_t profile);
std::string SmsMessagesPath(const std::string& dir, std::uint32_t profile, std::uint32_t folder);
std::string OldSmsMessagesPath(const std::string& dir, std::uint32_t profile);

// The six folders of a new profile.
std::vector<SSmsFolder> DefaultSmsFolders(std::uint16_t phoneInbox, std::uint16_t phoneOutbox);

// False when the file is missing, unreadable, truncated or newer.
bool ReadSmsFolders(const std::string& dir, std::uint32_t profile, std::vector<SSmsFolder>& folders);
// Replaces the profile's folder list in one step.
bool WriteSmsFolders(const std::string& dir, std::uint32_t profile, const std::vector<SSmsFolder>& folders);
// One folder record as the folders file (and a backup) holds it. Reading
// is false when the archive ended first.
bool ReadSmsFolderRecord(CMyArchive& ar, SSmsFolder& f);
void WriteSmsFolderRecord(CMyArchive& ar, const SSmsFolder& f);
// Index in `folders` or -1.
int FindSmsFolder(const std::vector<SSmsFolder>& folders, std::uint32_t id);

// Why the messages file of (profile, folder) could not be opened, as one
// line for the user.
std::string SmsFileProblem(const std::string& dir, std::uint32_t profile, std::uint32_t folder);

// Content hash of one part as it is stored (type and status included).
void SmsContentHash(const _SSMSMessage& m, std::uint32_t hash[4]);

class CSmsMessageFile {
 public:
  // The shared object of (profile, folder); nullptr when the file cannot
  // be opened or created. `createNew` starts it empty.
  static CSmsMessageFile* Open(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                               bool createNew);
  // Flushes; closes at use count 0.
  static void Close(CSmsMessageFile* file);
  // Removes the file (the object must not be open).
  static bool Delete(const std::string& dir, std::uint32_t profile, std::uint32_t folder);
  // Open objects in the process (for tests).
  static int OpenCount();
  // The messages file of (profile, folder) as it will read once its journal
  // is folded in: what a reader of the raw file (an export) must take.
  // False when there is no readable messages file.
  static bool ReadCurrentBytes(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                               std::string& bytes);

  std::uint32_t Folder() const { return folder_; }
  int GetCount() const { return static_cast<int>(entries_.size()); }
  std::uint32_t UnreadCount() const { return unread_; }
  std::uint32_t NotDeletedCount() const { return notDeleted_; }
  std::uint32_t RecordCounter() const { return counter_; }

  std::uint32_t GetId(int pos) const;
  std::uint8_t IsDeleted(int pos) const;  // 1 for a bad position
  std::int16_t GetStatus(int pos) const;
  std::int16_t GetType(int pos) const;
  int GetPartCount(int pos) const;  // 1 for a bad position
  CTime GetTime(int pos) const;
  int FindPosition(std::uint32_t id) const;
  std::uint32_t GetSyncValue(int pos, int part) const;

  // The record with the entry's identifier (appValue), deleted mark
  // (secondLocation), type and status filled in.
  bool ReadPart(int pos, int part, bool skipPicture, _SSMSMessage& m);
  // Entry identifier, 0 on failure.
  std::uint32_t AddPart(_SSMSMessage& m, std::uint32_t syncValue);
  // part -1: the whole entry.
  bool DeletePart(int pos, int part);

  bool SetStatus(int pos, std::int16_t status);
  bool SetDeleted(int pos, bool deleted);
  bool SetNewMark(int pos, int part, std::uint8_t mark);
  bool SetLocation(int pos, int part, std::uint32_t folder, std::uint16_t index, std::int16_t memory);
  // Also clears the part's changed flag.
  bool SetHash(int pos, int part, const std::uint32_t hash[4]);
  void Clear();
  bool Flush();

  ~CSmsMessageFile();

 private:
  // Where a part's record is: in the file as read, or in the journal
  // (written, or still pending for the next flush).
  enum class Where : std::uint8_t { File, Journal };
  struct Part {
    std::uint32_t offset = 0, length = 0, sync = 0;
    int partNumber = -1;  // read lazily
    Where where = Where::File;
    // The record with fields changed since (set, new mark, location, hash).
    std::shared_ptr<std::string> changed;
  };
  struct Entry {
    std::uint32_t id = 0;
    CTime time;
    std::uint16_t type = 0, status = 0;
    std::uint8_t deleted = 0;
    std::vector<Part> parts;
    bool metaLoaded = false;
    std::uint16_t reference = 0;
    std::vector<CString> numbers;
  };

  CSmsMessageFile() = default;
  bool Load(bool createNew);
  bool ParseFile();
  bool ApplyFrame(std::size_t offset, std::size_t size);
  std::string Serialize() const;
  bool Fold();
  bool LoadMeta(Entry& e);
  int PartNumberOf(Part& p);
  // The bytes of a part's record, wherever they are now.
  const char* RecordData(const Part& p) const;
  bool DecodeRecord(const Part& p, _SSMSMessage& m, bool skipPicture) const;
  bool ChangeField(int pos, int part, std::uint32_t at, const void* data, std::uint32_t size);
  bool ValidPart(int pos, int part) const;
  void Count(const Entry& e, int sign);
  bool DeletePartAt(int pos, int part);
  void ChangeStatus(int pos, std::uint16_t status);
  void ChangeDeleted(int pos, bool deleted);

  std::string path_;
  std::uint32_t profile_ = 0, folder_ = 0;
  int uses_ = 0;
  std::vector<Entry> entries_;
  std::uint32_t unread_ = 0, notDeleted_ = 0, counter_ = 0;
  std::string file_;     // the checkpoint as read or last written
  std::string journal_;  // the journal as it is on disk (offsets match the file's)
  std::string pending_;  // changes since the last flush, journal form
  std::unique_ptr<StoreJournal> log_;
  bool needFold_ = false;  // a change the journal does not express (clear, a new file)
  bool appended_ = false;  // this object wrote to the journal since it was opened

  friend struct SmsFileRegistry;
};

// One message part in the old record layout of a file of `version`
// (profile-wide files, per-folder files before 0x20203, old backups).
// False when the archive ended first; `limit` bounds what it may read.
bool ReadOldSmsRecord(CMyArchive& ar, std::uint32_t version, _SSMSMessage& m, std::uint64_t limit);

// Reads the whole record of an old-format file ("SMSMessages<id>.dat"):
// every message with its folder in `folder`. False when unreadable.
bool ReadOldSmsMessages(const std::string& path, std::vector<_SSMSMessage>& messages);

// Brings a profile's store from a profile list older than 546 up to date:
// new per-folder files from the old profile-wide file. `progress` gets 0-100.
bool ReorganiseSmsStore(const std::string& dir, std::uint32_t profile, void (*progress)(int) = nullptr);

// Creates the folder list and empty messages files of a new profile.
bool CreateSmsStore(const std::string& dir, std::uint32_t profile, std::uint16_t phoneInbox,
                    std::uint16_t phoneOutbox);
// Removes the folder list and every messages file of a profile.
void DeleteSmsStore(const std::string& dir, std::uint32_t profile);

}  // namespace quillon
