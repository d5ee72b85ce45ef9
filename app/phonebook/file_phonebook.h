#pragma once
// The profile's local phonebook "Phonebook_<id>.dat": every contact of the
// profile's memories with its state at the last synchronisation, its link
// to the address book, a name-sorted index and a map from the last seven
// digits of every number to the contact holding it.
//
// File layout (archive primitives, offsets in bytes):
//   0  ulong version (131589), ulong index offset, ulong map offset,
//      ulong record counter, ulong name order (1 or 2)
//  20  records, one after another
//      index: ulong n, n x (uint id, uint address-book id, string first,
//             string second, ushort memory, byte deleted, byte removed from
//             address book, byte changed in address book, ulong record
//             offset, ulong record length)
//      map:   ulong n, n x (string key, uint 1-based index position)
//
// Durability: the whole database is held in memory. The file is the
// checkpoint and is only ever replaced whole; a flush appends what changed
// since the previous one (insertions and removals at their index
// positions, entries whose fields changed) to the journal beside it and
// syncs once (app/core/store_journal.h), so its cost does not grow with the
// phonebook. Opening replays the journal; it is folded into a new file
// when it outgrows the file and when the last user closes the database,
// so at rest the file is complete and in its usual form. A process killed
// at any moment loses nothing that a flush reported written.
//
// Thread rules: one FilePhonebook is shared by every thread that opened the
// profile's phonebook (user interface, synchronisation worker, address-book
// check). Every public operation takes the object's lock for its whole
// duration; the background check takes it once per entry.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/core/store_journal.h"
#include "device/data/contact.h"
#include "platform/cstring.h"

class IPOutlookApp;

namespace quillon {

class AppCore;

inline constexpr std::uint32_t kPhonebookVersion = 131589;  // 0x20205
inline constexpr std::uint32_t kPhonebookOldRecordVersion = 0x20203;
// Major versions up to 15: a first word beyond is not a phonebook's.
inline constexpr std::uint32_t kLargestPlausiblePhonebookVersion = 0x000FFFFF;

// Notifications to the owner's window.
inline constexpr std::uint32_t kPbCheckStarted = 40118;
inline constexpr std::uint32_t kPbCheckFinished = 40119;
inline constexpr std::uint32_t kPbCheckProgress = 40120;
inline constexpr std::uint32_t kPbEntryChanged = 40121;
using PhonebookNotify = std::function<void(std::uint32_t code, std::intptr_t value)>;

// How much of a contact GetContact fills in.
enum class ReadMode {
  Index = 1,          // index fields only
  DefaultNumber = 2,  // ... and the default number
  Stored = 3,         // ... and every stored item
  Merged = 4,         // address-book fields for linked contacts + own items
};

// How opening went, for messages.
enum class PhonebookOpenError {
  None,
  CannotOpen,
  Damaged,
  Newer,  // written by a newer Quillon: refused, left untouched
};

// The file name of a profile's phonebook, new and old form.
std::string PhonebookFileName(std::uint32_t profileId);
std::string OldPhonebookFileName(std::uint32_t profileId);

class FilePhonebook {
 public:
  // Opens (creating when missing) the phonebook at `path` for `profile`.
  // Already open: the same object with one more user (re-sorted when a
  // different non-zero name order is asked for). `defaultNameOrder` is the
  // settings' name view, taken when neither file nor caller choose one.
  // nullptr when the file cannot be opened, created or understood.
  static FilePhonebook* Open(const std::string& path, const CProfileItem& profile, int nameOrder,
                             int defaultNameOrder, PhonebookOpenError* error = nullptr);
  // The profile's phonebook in the application's data directory.
  static FilePhonebook* Open(AppCore& core, const CProfileItem& profile, int nameOrder,
                             PhonebookOpenError* error = nullptr);
  // One user fewer; the last one flushes, stops the check and frees it.
  static void Close(FilePhonebook* db);

  // Writes a new, empty phonebook (replacing any file at `path`).
  static bool CreateEmpty(const std::string& path, int nameOrder);
  // The phonebook at `path` as its file will read once the journal is
  // folded in: what a reader of the raw file (an export) must take. False
  // when there is no readable phonebook.
  static bool ReadCurrentBytes(const std::string& path, std::string& bytes);

  // The address book linked contacts live in (not owned; may be null).
  void SetAddressBook(IPOutlookApp* app);
  void SetNotify(PhonebookNotify notify);

  int GetCount();
  std::uint32_t Version();
  int GetNameOrder();
  const std::string& Path() const { return path_; }
  CProfileItem GetProfile();
  void SetProfile(const CProfileItem& profile);

  // False (contact untouched) for a position outside the index.
  bool GetContact(int pos, CContact& contact, ReadMode mode);

  // Inserts at the contact's sorted position; the record identifier.
  std::uint32_t AddContact(CContact& contact, bool syncMark, bool writeToOutlook);
  bool DeleteEntry(int pos);
  // Delete, then add keeping the identifier and the synchronisation mark.
  // The contact's new position, or -1.
  int ReplaceContact(int pos, CContact& contact, bool writeToOutlook);

  bool SetDeleted(int pos, bool deleted);  // clearing is refused when removed from the address book
  bool IsDeleted(int pos);                 // true outside the index
  bool IsRemovedFromOutlook(int pos);
  bool IsChangedInOutlook(int pos);
  bool HasOutlookChanges();
  std::int16_t GetMemory(int pos);  // 1 outside the index
  std::uint32_t GetId(int pos);
  std::uint32_t GetOutlookId(int pos);
  bool IsNew(int pos);
  bool SetNew(int pos, bool isNew);
  int FindById(std::uint32_t id);
  int FindByOutlookId(std::uint32_t oid);

  int FindByNumber(const CString& number);
  CString GetNameByNumber(const CString& number, int nameOrder);
  // Unmarked, not new entries only; starts after the previous hit, wraps once.
  int FindByLocation(const CString& location);
  // A new entry (never confirmed in the phone) whose location text names
  // `location`: a write to that place was started and may have happened.
  int FindNewAtLocation(const CString& location);

  void ClearSyncMarks();
  void SetSyncMark(int pos, bool mark);
  bool GetSyncMark(int pos);
  int CountUnmarked();

  void ClearAll();
  void Resort(int nameOrder);
  // False when the file could not be written (the old one is then intact).
  bool Flush();
  // From now on nothing of this database reaches the file: for commands
  // that only read (what they look at may still be refreshed in memory,
  // for instance from the address book, but the file stays as it is).
  void KeepFileUnchanged();

  // Address-book watch: compares every linked entry with its address-book
  // contact, marking changed and removed ones.
  void CheckEntryAgainstOutlook(int pos, bool background);
  void CheckOutlookContact(std::uint32_t oid);
  // Follows the address book's change notifications (its watcher thread
  // calls CheckOutlookContact) until Close or StopWatchingAddressBook.
  bool WatchAddressBook();
  void StopWatchingAddressBook();
  // The background check's work done at once, on the calling thread.
  void CheckAllAgainstOutlook();
  void StartBackgroundCheck();
  void StopBackgroundCheck();

  // Decodes a whole phonebook file. False for anything that is not one.
  bool LoadFromBytes(const std::vector<unsigned char>& bytes);
  bool LoadFromBytes(const unsigned char* data, std::size_t size);

 private:
  struct Record {
    std::uint32_t outlookHash[4] = {0, 0, 0, 0};
    CString location;
    std::uint16_t callerGroup = 0xFFFF;
    std::uint8_t isNew = 1;
    std::uint8_t changed = 0;
    std::uint32_t hash[4] = {0, 0, 0, 0};
    std::int16_t defaultIndex = -1;
    std::uint16_t defaultType = PIT_GENERAL;
    CString defaultText;
    std::vector<SContactItem> items;
  };
  struct Entry {
    std::uint32_t id = 0;
    std::uint32_t outlookId = 0;
    CString first, second;
    std::uint16_t memory = 1;
    std::uint8_t deleted = 0, removed = 0, changedInOutlook = 0;
    bool syncMark = false, checked = false;
    Record record;
  };

  FilePhonebook(std::string path, const CProfileItem& profile);
  ~FilePhonebook();
  bool readOnly_ = false;

  bool Load(int nameOrder, int defaultNameOrder, PhonebookOpenError* error);
  bool FlushLocked();
  // Writes the whole state as a new file and drops the journal.
  bool FoldLocked();
  std::string Serialize() const;
  // The journal's records of one change each, in the order they happened.
  void LogPut(int pos);
  void LogDelete(int pos);
  void LogSet(int pos);
  bool ApplyFrame(const unsigned char* data, std::size_t size);
  int PositionOfId(std::uint32_t id);
  void RebuildMapLocked();
  void ResortLocked(int nameOrder);
  int InsertPositionLocked(const CString& fullName) const;
  CString SortName(const Entry& e) const;
  void FillContact(const Entry& e, CContact& c, ReadMode mode);
  std::uint32_t AddLocked(CContact& contact, bool syncMark, bool writeToOutlook, int forcedPos,
                          std::uint32_t forcedId);
  void DeleteLocked(int pos);
  bool ValidPos(int pos) const { return pos >= 0 && pos < static_cast<int>(entries_.size()); }
  static CString NumberKey(const CString& number);
  void CheckEntryLocked(int pos, bool background);
  void CheckThread();
  void Post(std::uint32_t code, std::intptr_t value);

  std::string path_;
  CProfileItem profile_;
  int useCount_ = 0;
  std::recursive_mutex lock_;
  // Pointers, so that an insertion moves pointers, not contacts.
  std::vector<std::unique_ptr<Entry>> entries_;
  // Key -> record identifier (the file stores 1-based positions; keeping
  // identifiers means an insertion or removal renumbers nothing).
  std::map<std::u16string, std::uint32_t> map_;
  std::unordered_map<std::uint32_t, std::uint32_t> posOf_;  // id -> position, rebuilt when stale
  bool posValid_ = false;
  StoreJournal journal_;
  std::string pending_;     // changes since the last flush, journal form
  std::string checkpoint_;  // the file as read, until the journal needs its identity
  std::uint64_t checkpointSize_ = 0;
  bool needFold_ = false;   // a change the journal does not express (re-sort, clear, upgrade)
  bool appended_ = false;   // this object wrote to the journal since it was opened
  std::uint32_t version_ = kPhonebookVersion;
  std::uint32_t counter_ = 0;
  std::uint32_t nameOrder_ = 1;
  bool dirty_ = false;
  bool hasOutlookChanges_ = false;
  int lastLocationHit_ = 0;
  IPOutlookApp* outlook_ = nullptr;
  PhonebookNotify notify_;

  std::thread checker_;
  std::mutex checkLock_;
  std::condition_variable checkCv_;
  bool stopCheck_ = false;
  bool checking_ = false;
  int checkRestartFrom_ = -1;
  std::atomic<bool> watching_{false};
};

// Converts the old "Phonebook<id>.dat" of a profile into the new file
// (contacts added with the synchronisation mark and written to the address
// book), then removes the old file. True when there was nothing to convert
// or the conversion went through.
bool ConvertOldPhonebook(AppCore& core, CProfileItem& profile, IPOutlookApp* outlook,
                         const std::function<void(int percent)>& progress);

}  // namespace quillon
