// Phone backup files.
//
// Layout of a backup file (typed archive values, little-endian, see
// device/data/archive.h for how each is encoded):
//
//   ulong   format version: 564 when written
//   string  "QKBFILE"
//   profile the profile record exactly as "Profiles.dat" holds it for the
//           file's version (app/core/profiles.cpp); the address-book check
//           time is written as zero, so the importing side checks the
//           phonebook against its own address book
//
// Version 549 and later:
//   int n, then n x
//     folder record as the folders file holds it (app/sms/sms_store.h:
//       uint id, ushort phone folder number, string name, string phone
//       name, byte flag, byte flag, ushort kind)
//     ulong s, s bytes: the folder's whole messages file
//   ulong s, s bytes: the whole phonebook file (app/phonebook)
//   int m = the phonebook's entry count, then per entry in index order:
//     byte linked (1: the contact is linked to an address-book card)
//     linked only:  byte missing (1: the card could not be opened)
//     linked and not missing: 45 strings, the card's text fields 3 to 47
//       in ascending order, then two doubles, its date fields 1 and 2
//       (OLE dates; 949998.0 = no date)
//
// Version 548 and older (545 excepted, which is refused) carry the records
// themselves instead of whole files:
//   int n, then n x (folder record, int k, k x message part in the old
//                    record layout of a file of that version)
//   int m, then m x (contact in its old archive form, then the address-book
//                    part of one entry as above)
//
// The whole file must be consumed. Every count and size is checked against
// the bytes that remain before anything is allocated, and nothing in the
// file names a path: the new profile's file names come from its new
// identifier and the folder identifiers (numbers) alone.
#include "app/backup/backup.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "app/core/data_lock.h"
#include "app/core/profiles.h"
#include "app/phonebook/file_phonebook.h"
#include "app/sms/sms_store.h"
#include "device/data/archive.h"
#include "device/data/outlook.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"
#include "platform/sync.h"

namespace quillon {

const char kExportFailedMessage[] = "Exporting phone failed.";
const char kBackupNewerMessage[] =
    "The databases you are going to import are from the newer version of Quillon. Please upgrade to the latest "
    "version.";
const char kBackup545Message[] = "Backup from version 2.2 beta1 and beta2 is no longer supported";
const char kBackupUnrecognisedMessage[] = "Unrecognized format of backup file";
const char kBackupAlreadyPresentMessage[] = "Cannot import phone which is already in Quillon";
const char kBackupPartialMessage[] =
    "Importing phone failed. Some data may be damaged in Quillon.\n\nIt is highly recomended to delete imported "
    "phone and import it again";
const char kBackupImportedMessage[] = "Phone backup was successfully imported";
const char kBackupOverwriteQuestion[] = "File already exists. Do you wish to overwrite it?";

namespace {

constexpr std::uint32_t kCopyBlock = 8192;
constexpr std::uint32_t kBackup545 = 545;
constexpr std::uint32_t kLastRecordForm = 548;  // 548 and older carry records, not files
constexpr std::uint32_t kFirstTextField = 3, kLastTextField = 47;
constexpr std::uint32_t kTextFieldCount = kLastTextField - kFirstTextField + 1;  // 45
constexpr std::uint32_t kDateFields[2] = {1, 2};

BackupResult Fail(BackupStatus s, const char* message, std::string detail) {
  BackupResult r;
  r.status = s;
  r.message = message;
  r.detail = std::move(detail);
  return r;
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
void PutLe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// The address-book identifiers of a phonebook file's entries, in index
// order, with where each one sits in the file. Only the index is read (the
// layout is documented in app/phonebook/file_phonebook.h); false when the
// bytes are not a phonebook this program can read.
struct PhonebookLinks {
  std::vector<std::uint32_t> oids;
  std::vector<std::size_t> at;
};
bool ReadPhonebookLinks(const std::string& b, PhonebookLinks& out) {
  const std::size_t size = b.size();
  if (size < 20) return false;
  if (Le32(b, 0) > kPhonebookVersion) return false;
  const std::size_t index = Le32(b, 4), map = Le32(b, 8);
  if (index > size || size - index < 4 || map > size || size - map < 4) return false;
  std::size_t pos = index;
  auto need = [&](std::size_t n) { return size - pos >= n; };
  auto length = [&](std::uint32_t& v) {
    if (!need(1)) return false;
    unsigned char c = static_cast<unsigned char>(b[pos++]);
    if (c < 0xFF) {
      v = c;
      return true;
    }
    if (!need(2)) return false;
    v = static_cast<unsigned char>(b[pos]) | static_cast<unsigned>(static_cast<unsigned char>(b[pos + 1])) << 8;
    pos += 2;
    if (v == 0xFFFE) {
      v = 0xFFFFFFFFu;  // the marker
    } else if (v == 0xFFFF) {
      if (!need(4)) return false;
      v = Le32(b, pos);
      pos += 4;
    }
    return true;
  };
  auto skipString = [&] {
    std::uint32_t marker = 0, n = 0;
    if (!length(marker) || !length(n)) return false;
    if (n == 0xFFFFFFFFu) n = 0;
    if (!need(std::size_t(n) * 2)) return false;
    pos += std::size_t(n) * 2;
    return true;
  };
  const std::uint32_t n = Le32(b, pos);
  pos += 4;
  // An entry takes at least 8 + 2 x 4 + 2 + 3 + 8 bytes.
  if (n > (size - pos) / 29) return false;
  out.oids.clear();
  out.at.clear();
  out.oids.reserve(n);
  out.at.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!need(8)) return false;
    out.at.push_back(pos + 4);
    out.oids.push_back(Le32(b, pos + 4));
    pos += 8;
    if (!skipString() || !skipString() || !need(2 + 3 + 8)) return false;
    pos += 2 + 3 + 8;
  }
  return true;
}

// A messages file is at least its header, from a version this program reads.
bool LooksLikeMessagesFile(const std::string& b) { return b.size() >= 20 && Le32(b, 0) <= kSmsMessagesVersion; }

// One entry's address-book part.
struct CardPart {
  bool linked = false;
  bool missing = false;
  CString text[kTextFieldCount];
  double date[2] = {kNoOleDate, kNoOleDate};
};

void WriteCardPart(CMyArchive& ar, std::uint32_t oid, IPOutlookApp* book) {
  if (oid == 0) {
    ar << static_cast<unsigned char>(0);
    return;
  }
  ar << static_cast<unsigned char>(1);
  std::unique_ptr<IContact> card;
  if (!book || FAILED(book->GetItemFromOid(oid, card)) || !card) {
    ar << static_cast<unsigned char>(1);
    return;
  }
  ar << static_cast<unsigned char>(0);
  for (std::uint32_t f = kFirstTextField; f <= kLastTextField; ++f) {
    CString v;
    if (POTextGetter get = GetPOFNByType(f)) ((*card).*get)(&v);
    ar << v;
  }
  for (std::uint32_t f : kDateFields) {
    double d = kNoOleDate;
    if (PODateGetter get = GetPODateFNByType(f)) ((*card).*get)(&d);
    ar << d;
  }
}

// --------------------------------------------------------------- reading

// The backup being read: the archive with the checks every value needs.
class Source {
 public:
  bool Open(const std::string& path) {
    if (!file_.Open(path, CMyFile::modeRead)) return false;
    ar_ = std::make_unique<CMyArchive>(&file_);
    length_ = ar_->GetLength();
    return true;
  }
  CMyArchive& Ar() { return *ar_; }
  std::uint64_t Remaining() {
    std::uint64_t pos = ar_->GetPosition();
    return pos < length_ ? length_ - pos : 0;
  }
  std::uint64_t Length() const { return length_; }
  std::uint64_t Position() { return ar_->GetPosition(); }
  bool Ended() const { return ar_->HitEndOfFile(); }
  // A count that the remaining bytes could hold at `minBytes` apiece.
  bool Count(int& n, std::uint32_t minBytes) {
    *ar_ >> n;
    return !Ended() && n >= 0 && std::uint64_t(n) * minBytes <= Remaining();
  }
  // ulong size, then that many bytes.
  bool Block(std::string& out) {
    unsigned long s = 0;
    *ar_ >> s;
    if (Ended() || s > Remaining()) return false;
    out.resize(s);
    std::size_t got = 0;
    while (got < s) {
      std::uint32_t part = static_cast<std::uint32_t>(std::min<std::size_t>(kCopyBlock, s - got));
      if (ar_->Read(out.data() + got, part) != part) return false;
      got += part;
    }
    return true;
  }
  bool Card(CardPart& c) {
    unsigned char linked = 0, missing = 0;
    *ar_ >> linked;
    c.linked = linked != 0;
    if (c.linked) {
      *ar_ >> missing;
      c.missing = missing != 0;
      if (!c.missing) {
        for (CString& t : c.text) *ar_ >> t;
        for (double& d : c.date) *ar_ >> d;
      }
    }
    return !Ended();
  }

 private:
  CMyFile file_;
  std::unique_ptr<CMyArchive> ar_;
  std::uint64_t length_ = 0;
};

// Header and profile record; `src` is left behind the profile.
BackupHeader ReadHeader(Source& src, const std::string& path) {
  BackupHeader h;
  if (!src.Open(path)) {
    h.result = Fail(BackupStatus::CannotRead, kBackupUnrecognisedMessage, "cannot open " + path);
    return h;
  }
  unsigned long version = 0;
  CString magic;
  src.Ar() >> version;
  h.version = static_cast<std::uint32_t>(version);
  if (src.Ended()) {
    h.result = Fail(BackupStatus::Unusable, kBackupUnrecognisedMessage, path + " is not a backup file");
    return h;
  }
  if (h.version > kBackupVersion) {
    h.result = Fail(BackupStatus::Newer, kBackupNewerMessage, path + " was written by a newer version");
    return h;
  }
  if (h.version == kBackup545) {
    h.result = Fail(BackupStatus::Unsupported545, kBackup545Message, path + " is a version 545 backup");
    return h;
  }
  src.Ar() >> magic;
  if (src.Ended() || magic != CString(u"QKBFILE")) {
    h.result = Fail(BackupStatus::Unusable, kBackupUnrecognisedMessage, path + " is not a backup file");
    return h;
  }
  if (!ReadProfile(src.Ar(), h.version, h.profile) || src.Ended()) {
    h.result = Fail(BackupStatus::Unusable, kBackupUnrecognisedMessage, path + " ends inside its profile record");
    return h;
  }
  h.result.status = BackupStatus::Ok;
  return h;
}

// Everything an import reads, held until the whole file has been checked.
struct ImportData {
  std::vector<SSmsFolder> folders;
  // Newer form: whole files.
  std::vector<std::string> messageFiles;  // per folder
  std::string phonebook;
  PhonebookLinks links;
  // Older form: records.
  std::vector<std::vector<_SSMSMessage>> messages;  // per folder
  std::vector<CContact> contacts;
  std::vector<CardPart> cards;
};

bool ReadFolder(Source& src, ImportData& d, std::set<std::uint32_t>& seen) {
  SSmsFolder f;
  if (!ReadSmsFolderRecord(src.Ar(), f)) return false;
  // Two records of one folder would write one file twice.
  if (!seen.insert(f.id).second) return false;
  d.folders.push_back(f);
  return true;
}

bool ReadNewForm(Source& src, ImportData& d, const BackupProgress& progress) {
  int n = 0;
  // A folder record is at least 4 + 2 + 4 + 4 + 1 + 1 + 2 bytes, plus its size.
  if (!src.Count(n, 22)) return false;
  std::set<std::uint32_t> seen;
  for (int i = 0; i < n; ++i) {
    if (!ReadFolder(src, d, seen)) return false;
    std::string bytes;
    if (!src.Block(bytes) || !LooksLikeMessagesFile(bytes)) return false;
    d.messageFiles.push_back(std::move(bytes));
    if (progress) progress("Importing profile", static_cast<int>(src.Position() * 100 / std::max<std::uint64_t>(src.Length(), 1)));
  }
  if (!src.Block(d.phonebook) || !ReadPhonebookLinks(d.phonebook, d.links)) return false;
  int m = 0;
  if (!src.Count(m, 1) || static_cast<std::size_t>(m) != d.links.oids.size()) return false;
  d.cards.resize(static_cast<std::size_t>(m));
  for (CardPart& c : d.cards)
    if (!src.Card(c)) return false;
  return true;
}

bool ReadOldForm(Source& src, std::uint32_t version, const CProfileItem& profile, ImportData& d) {
  int n = 0;
  if (!src.Count(n, 18)) return false;
  std::set<std::uint32_t> seen;
  for (int i = 0; i < n; ++i) {
    if (!ReadFolder(src, d, seen)) return false;
    int k = 0;
    // An old part record is well over 40 bytes.
    if (!src.Count(k, 40)) return false;
    std::vector<_SSMSMessage> parts(static_cast<std::size_t>(k));
    for (_SSMSMessage& m : parts)
      if (!ReadOldSmsRecord(src.Ar(), version, m, src.Length()) || src.Ended()) return false;
    d.messages.push_back(std::move(parts));
  }
  int m = 0;
  // A contact in its old form is at least 4 + 4 + 4 + 2 + 1 + 1 + 16 + 2 + 4 bytes, plus its card byte.
  if (!src.Count(m, 39)) return false;
  d.contacts.reserve(static_cast<std::size_t>(m));
  d.cards.resize(static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i) {
    CContact c(profile);
    c.ReadItemFromArchive(nullptr, src.Ar(), false);
    if (src.Ended() || !src.Card(d.cards[static_cast<std::size_t>(i)])) return false;
    d.contacts.push_back(std::move(c));
  }
  return true;
}

// Files of profile `id` left by an import that died before the profile
// existed: nobody owns them, and the new profile is about to use the names.
void RemoveLeftovers(const std::string& dir, std::uint32_t id) {
  const std::string pb = "Phonebook_" + std::to_string(id) + ".dat";
  const std::string oldPb = "Phonebook" + std::to_string(id) + ".dat";
  const std::string folders = "SMSFolders" + std::to_string(id) + ".dat";
  const std::string oldMsgs = "SMSMessages" + std::to_string(id) + ".dat";
  const std::string msgs = "SMSMessages" + std::to_string(id) + "_";
  std::vector<std::string> doomed;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // A store's journal goes with its file.
      const std::string base = name.size() > 8 && name.compare(name.size() - 8, 8, ".journal") == 0
                                   ? name.substr(0, name.size() - 8)
                                   : name;
      if (base == pb || base == oldPb || base == folders || base == oldMsgs ||
          (base.rfind(msgs, 0) == 0 && base.size() > 4 && base.compare(base.size() - 4, 4, ".dat") == 0))
        doomed.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : doomed) qfile::Remove(dir + "/" + name);
}

// What an import has written so far, removed again when it fails.
class Undo {
 public:
  explicit Undo(IPOutlookApp* book) : book_(book) {}
  ~Undo() {
    if (!done_) Run();
  }
  void File(const std::string& path) { files_.push_back(path); }
  void Card(std::uint32_t oid) { cards_.push_back(oid); }
  void Keep() { done_ = true; }
  void Run() {
    done_ = true;
    for (const std::string& f : files_) qfile::Remove(f);
    if (book_)
      for (std::uint32_t oid : cards_) book_->DeleteItem(oid);
  }

 private:
  IPOutlookApp* book_;
  std::vector<std::string> files_;
  std::vector<std::uint32_t> cards_;
  bool done_ = false;
};

// A new card with the saved fields; its identifier, 0 when it could not be made.
std::uint32_t CreateCard(IPOutlookApp* book, const CardPart& part) {
  if (!book) return 0;
  std::unique_ptr<IContact> card;
  if (FAILED(book->CreateContact(card)) || !card) return 0;
  for (std::uint32_t f = kFirstTextField; f <= kLastTextField; ++f)
    if (POTextPutter put = PutPOFNByType(f)) ((*card).*put)(part.text[f - kFirstTextField]);
  for (int i = 0; i < 2; ++i)
    if (PODatePutter put = PutPODateFNByType(kDateFields[i])) ((*card).*put)(part.date[i]);
  if (FAILED(card->Save())) return 0;
  return card->GetOid();
}

}  // namespace

std::int32_t BackupResult::Code() const {
  switch (status) {
    case BackupStatus::Ok: return static_cast<std::int32_t>(profileId);
    case BackupStatus::Partial: return static_cast<std::int32_t>(profileId | 0x80000000u);
    default: return -1;
  }
}

std::string ProposedBackupName(const CProfileItem& profile, const CTime& now) {
  // The name is the user's: only what cannot stand in a file name changes.
  std::string name = profile.m_strName.ToUtf8();
  for (char& c : name)
    if (c == '/' || c == '\0') c = '_';
  char date[32];
  std::snprintf(date, sizeof date, " %04d-%02d-%02d", now.GetYear(), now.GetMonth(), now.GetDay());
  return name + date;
}

// ---------------------------------------------------------------- export

BackupResult ExportBackup(const std::string& dir, std::uint32_t profileId, const std::string& file,
                          IPOutlookApp* book, const BackupProgress& progress, const LockWaitNotice& onWait) {
  ScopedDataLock lock(dir, ScaledTimeout(kDataLockWaitMs), onWait);
  if (!lock.ok()) return Fail(BackupStatus::Locked, kExportFailedMessage, lock.result().error);

  ProfileList list;
  ProfilesLoad load = list.Load(dir + "/Profiles.dat");
  if (load.error != ProfilesError::None)
    return Fail(BackupStatus::CannotRead, kExportFailedMessage,
                load.message.empty() ? "cannot read " + dir + "/Profiles.dat" : load.message);
  int at = list.Find(profileId);
  if (at < 0) return Fail(BackupStatus::NoProfile, kExportFailedMessage, "no profile " + std::to_string(profileId));
  CProfileItem profile = list.Items()[static_cast<std::size_t>(at)];
  profile.m_tContactsDb = CTime();

  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(dir, profileId, folders))
    return Fail(BackupStatus::CannotRead, kExportFailedMessage, "cannot read " + SmsFoldersPath(dir, profileId));
  const std::string pbPath = dir + "/" + PhonebookFileName(profileId);
  std::string phonebook;
  PhonebookLinks links;
  if (!FilePhonebook::ReadCurrentBytes(pbPath, phonebook))
    return Fail(BackupStatus::CannotRead, kExportFailedMessage, "cannot read " + pbPath);
  if (!ReadPhonebookLinks(phonebook, links))
    return Fail(BackupStatus::CannotRead, kExportFailedMessage, pbPath + " is damaged");

  CMyFile out;
  if (!out.OpenReplacement(file))
    return Fail(BackupStatus::CannotWrite, kExportFailedMessage, "cannot write " + file);
  CMyArchive ar(&out);
  ar << static_cast<unsigned long>(kBackupVersion) << CString(u"QKBFILE");
  WriteProfile(ar, profile);

  ar << static_cast<int>(folders.size());
  for (const SSmsFolder& f : folders) {
    WriteSmsFolderRecord(ar, f);
    const std::string step = "Exporting SMS: " + f.name.ToUtf8();
    const std::string path = SmsMessagesPath(dir, profileId, f.id);
    // The file as it reads with its journal folded in.
    std::string bytes;
    if (!CSmsMessageFile::ReadCurrentBytes(dir, profileId, f.id, bytes))
      return Fail(BackupStatus::CannotRead, kExportFailedMessage, "cannot read " + path);
    const std::uint64_t size = bytes.size();
    if (size > 0xFFFFFFFFull) return Fail(BackupStatus::CannotRead, kExportFailedMessage, path + " is too large");
    ar << static_cast<unsigned long>(size);
    if (progress) progress(step, 0);
    for (std::uint64_t copied = 0; copied < size;) {
      std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kCopyBlock, size - copied));
      ar.Write(bytes.data() + copied, n);
      copied += n;
      if (progress) progress(step, static_cast<int>(copied * 100 / size));
    }
  }

  ar << static_cast<unsigned long>(phonebook.size());
  for (std::size_t copied = 0; copied < phonebook.size(); copied += kCopyBlock) {
    std::size_t n = std::min<std::size_t>(kCopyBlock, phonebook.size() - copied);
    ar.Write(phonebook.data() + copied, static_cast<std::uint32_t>(n));
    if (progress) progress("Exporting phonebook", static_cast<int>((copied + n) * 100 / phonebook.size()));
  }
  if (phonebook.empty() && progress) progress("Exporting phonebook", 100);

  ar << static_cast<int>(links.oids.size());
  for (std::uint32_t oid : links.oids) WriteCardPart(ar, oid, book);

  ar.Flush();
  if (ar.WriteFailed() || !out.CommitReplacement())
    return Fail(BackupStatus::CannotWrite, kExportFailedMessage, "cannot write " + file);
  BackupResult r;
  r.status = BackupStatus::Ok;
  r.profileId = profileId;
  return r;
}

// ---------------------------------------------------------------- import

BackupHeader OpenBackup(const std::string& file) {
  Source src;
  return ReadHeader(src, file);
}

BackupResult ImportBackup(const std::string& dir, const std::string& file, IPOutlookApp* book, int nameView,
                          const BackupProgress& progress, const LockWaitNotice& onWait) {
  ScopedDataLock lock(dir, ScaledTimeout(kDataLockWaitMs), onWait);
  if (!lock.ok()) return Fail(BackupStatus::Locked, kBackupUnrecognisedMessage, lock.result().error);
  return ImportBackupLocked(dir, file, book, nameView, progress);
}

BackupResult ImportBackupLocked(const std::string& dir, const std::string& file, IPOutlookApp* book, int nameView,
                                const BackupProgress& progress) {
  Source src;
  BackupHeader h = ReadHeader(src, file);
  if (h.result.status != BackupStatus::Ok) return h.result;

  const std::string listPath = dir + "/Profiles.dat";
  ProfileList list;
  ProfilesLoad load = list.Load(listPath);
  if (load.error != ProfilesError::None && load.error != ProfilesError::Missing)
    return Fail(BackupStatus::CannotRead, kBackupUnrecognisedMessage,
                load.message.empty() ? "cannot read " + listPath : load.message);
  if (list.FindBySerial(h.profile.m_strSerial) >= 0)
    return Fail(BackupStatus::AlreadyPresent, kBackupAlreadyPresentMessage,
                "a profile for serial number " + h.profile.m_strSerial.ToUtf8() + " exists");

  CProfileItem profile = h.profile;
  profile.m_nId = list.NextFreeId();
  profile.m_tContactsDb = CTime();
  if (progress) progress("Importing profile", 0);

  // The whole file is read and checked before anything is written.
  ImportData d;
  const bool newForm = h.version > kLastRecordForm;
  bool ok = newForm ? ReadNewForm(src, d, progress) : ReadOldForm(src, h.version, profile, d);
  if (!ok || src.Remaining() != 0)
    return Fail(BackupStatus::Unusable, kBackupUnrecognisedMessage,
                file + (ok ? " has bytes after its end" : " is damaged or cut short"));

  const std::uint32_t id = profile.m_nId;
  RemoveLeftovers(dir, id);
  Undo undo(book);
  bool partial = false;
  auto writeFailed = [&](const std::string& what) {
    undo.Run();
    return Fail(BackupStatus::CannotWrite, kBackupUnrecognisedMessage, "cannot write " + what);
  };

  // Cards first: the phonebook must name them.
  std::vector<std::uint32_t> newOids(d.cards.size(), 0);
  for (std::size_t i = 0; i < d.cards.size(); ++i) {
    const CardPart& c = d.cards[i];
    if (!c.linked || c.missing) continue;  // imported without a link
    newOids[i] = CreateCard(book, c);
    if (newOids[i])
      undo.Card(newOids[i]);
    else
      partial = true;  // the contact comes in without its card
  }

  if (newForm) {
    for (std::size_t i = 0; i < d.folders.size(); ++i) {
      const std::string path = SmsMessagesPath(dir, id, d.folders[i].id);
      undo.File(path);
      if (!qfile::ReplaceFile(path, d.messageFiles[i])) return writeFailed(path);
    }
    // Every stored link is replaced: the old identifiers belong to another
    // address book and could name an unrelated card here.
    for (std::size_t i = 0; i < d.links.at.size(); ++i) PutLe32(d.phonebook, d.links.at[i], newOids[i]);
    const std::string pbPath = dir + "/" + PhonebookFileName(id);
    undo.File(pbPath);
    if (!qfile::ReplaceFile(pbPath, d.phonebook)) return writeFailed(pbPath);
  } else {
    for (std::size_t i = 0; i < d.folders.size(); ++i) {
      undo.File(SmsMessagesPath(dir, id, d.folders[i].id));
      CSmsMessageFile* mf = CSmsMessageFile::Open(dir, id, d.folders[i].id, true);
      if (!mf) return writeFailed(SmsMessagesPath(dir, id, d.folders[i].id));
      for (_SSMSMessage& m : d.messages[i])
        if (!mf->AddPart(m, 1)) partial = true;
      bool flushed = mf->Flush();
      CSmsMessageFile::Close(mf);
      if (!flushed) return writeFailed(SmsMessagesPath(dir, id, d.folders[i].id));
    }
    const std::string pbPath = dir + "/" + PhonebookFileName(id);
    undo.File(pbPath);
    FilePhonebook* db = FilePhonebook::Open(pbPath, profile, 0, nameView == 2 ? 2 : 1);
    if (!db) return writeFailed(pbPath);
    for (std::size_t i = 0; i < d.contacts.size(); ++i) {
      d.contacts[i].m_nOutlookId = newOids[i];
      db->AddContact(d.contacts[i], false, false);
    }
    bool flushed = db->Flush();
    FilePhonebook::Close(db);
    if (!flushed) return writeFailed(pbPath);
  }
  undo.File(SmsFoldersPath(dir, id));
  if (!WriteSmsFolders(dir, id, d.folders)) return writeFailed(SmsFoldersPath(dir, id));

  // The one step that makes the profile exist.
  list.Items().push_back(profile);
  if (!list.Save(listPath)) return writeFailed(listPath);
  undo.Keep();
  if (progress) progress("Importing profile", 100);

  BackupResult r;
  r.status = partial ? BackupStatus::Partial : BackupStatus::Ok;
  r.profileId = id;
  r.message = partial ? kBackupPartialMessage : kBackupImportedMessage;
  if (partial) r.detail = "some address-book cards or messages could not be restored";
  return r;
}

}  // namespace quillon
