/*
 * Stores SMS folders and messages for one profile on disk. The folder list is a record file that
 * is read and rewritten whole, and each folder has its own message file held in memory by
 * CSmsMessageFile as entries that each own one or more record parts. A change is applied to the
 * in-memory entries and, in the same step, encoded as a journal operation in pending_. Flush
 * appends pending_ to the journal, and Fold rewrites everything as one compacted file of header,
 * records and index. Open shares one object per path through a locked registry with a use count,
 * and Load parses the file and then replays the journal frames in order. ReorganiseSmsStore
 * converts the older single-file format into per-folder files.
 */
#include "app/sms/sms_store.h"

#include "app/sms/legacy_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <unistd.h>

#include "app/core/record_file.h"
#include "device/data/contact.h"
#include "device/data/internal_error.h"
#include "device/media/IGSMBitmap.h"
#include "platform/file_replace.h"

namespace quillon {

namespace {

// Five 32-bit words, the ones Serialize writes first: version, index offset, unread count,
// not-deleted count and id counter.
constexpr std::uint32_t kHeaderSize = 20;
// Fixed fields at the start of a record, before the centre number.
constexpr std::uint32_t kAtFolder = 0, kAtLocation = 4, kAtNewMark = 16, kAtChanged = 18, kAtHash = 19;
// The 19 bytes of fixed fields plus four 4-byte hash words (19 + 16). ChangeField patches at these
// offsets, so they must match the order WriteRecord uses.
constexpr std::uint32_t kFixedSize = 35;
// Smallest index entry: id, time, type, status, deleted mark, part count.
constexpr std::uint32_t kMinEntrySize = 17;
// ReadPicture skips any picture wider or taller than this, and any with a side of zero or less.
constexpr int kMaxPictureSide = 255;

// Formats into a 64-byte buffer; snprintf truncates longer output. b is always passed, and a
// format that uses one value ignores it.
std::string Fmt(const char* fmt, std::uint32_t a, std::uint32_t b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// AddPart only joins a part to an entry whose status falls in the same one of these pairs as the
// new part's status.
bool InReceivedPair(std::uint16_t s) { return s == 0x1000 || s == 0x2000; }
bool InStoredPair(std::uint16_t s) { return s == 0x3000 || s == 0x4000; }

// Writes size, width, height and the raw bytes, in the order ReadPicture reads them. With no
// picture or no buffer, only a zero size is written, which ReadPicture takes as no picture.
void WritePicture(CMyArchive& ar, IGSMBitmap* bmp) {
  std::uint8_t* bytes = nullptr;
  HRESULT size = bmp ? bmp->GetSizeOfGSMBitmap() : 0;
  if (!bmp || size <= 0 || FAILED(bmp->GetBufferOfGSMBitmap(&bytes)) || !bytes) {
    ar << static_cast<unsigned long>(0);
    return;
  }
  ar << static_cast<unsigned long>(size) << static_cast<int>(bmp->GetSizeX()) << static_cast<int>(bmp->GetSizeY());
  ar.Write(bytes, static_cast<std::uint32_t>(size));
}

// Reads the picture field; a damaged one leaves no picture.
void ReadPicture(CMyArchive& ar, bool skip, CComPtr<IGSMBitmap>& out, std::uint64_t limit) {
  // limit is the end of the record. Every exit below leaves the archive past the picture bytes or
  // at limit, so the caller's position check stays meaningful.
  unsigned long size = 0;
  ar >> size;
  if (size == 0) return;
  int w = 0, h = 0;
  ar >> w >> h;
  std::uint64_t pos = ar.GetPosition();
  // Picture bytes would run past the record: report it and jump to limit, so nothing after this
  // point is read from foreign bytes.
  if (pos > limit || size > limit - pos) {
    ReportInternalError(__FILE__, __LINE__);
    ar.Seek(static_cast<std::uint32_t>(limit), 0);
    return;
  }
  // A requested skip and bad dimensions both just step over the bytes, but only bad dimensions are
  // reported.
  if (skip || w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
    if (!skip) ReportInternalError(__FILE__, __LINE__);
    ar.Seek(static_cast<std::uint32_t>(pos + size), 0);
    return;
  }
  IGSMBitmap* raw = nullptr;
  if (FAILED(CreateGSMBitmap(&raw)) || !raw) {
    ar.Seek(static_cast<std::uint32_t>(pos + size), 0);
    return;
  }
  CComPtr<IGSMBitmap> bmp;
  bmp.Attach(raw);
  std::uint8_t* bytes = nullptr;
  // The new bitmap's buffer must be exactly the stored size, so Read fills it fully and never
  // overruns it.
  if (FAILED(bmp->CreateBitmap(w, h, PictureImage)) || bmp->GetSizeOfGSMBitmap() != static_cast<HRESULT>(size) ||
      FAILED(bmp->GetBufferOfGSMBitmap(&bytes)) || !bytes) {
    ReportInternalError(__FILE__, __LINE__);
    ar.Seek(static_cast<std::uint32_t>(pos + size), 0);
    return;
  }
  ar.Read(bytes, static_cast<std::uint32_t>(size));
  bmp->InitializeGSMBitmap2();  // the displayable image from the phone bytes
  // out is set only after a full read, so every earlier exit leaves it as it was.
  out = bmp;
}

// Order is centre, number count, numbers, text, sent time, time, coding byte and picture; ReadBody
// reads the same order.
void WriteBody(CMyArchive& ar, const _SSMSMessage& m) {
  ar << m.serviceCentre << static_cast<int>(m.numbers.size());
  for (const CString& n : m.numbers) ar << n;
  ar << m.text << m.sentTime << m.time << static_cast<unsigned char>(m.coding);
  WritePicture(ar, m.picture.get());
}

// Items from the centre number to the picture. False when damaged.
bool ReadBody(CMyArchive& ar, _SSMSMessage& m, bool skipPicture, std::uint64_t limit) {
  ar >> m.serviceCentre;
  int n = 0;
  ar >> n;
  std::uint64_t pos = ar.GetPosition();
  // Each number takes at least its 4-byte marker and length.
  if (n < 0 || pos > limit || std::uint64_t(n) > (limit - pos) / 4) return false;
  // With the check above, if limit is 100 and the position is 40, at most 15 numbers are accepted,
  // so a damaged count cannot make assign allocate a huge vector.
  m.numbers.assign(static_cast<std::size_t>(n), CString());
  for (CString& s : m.numbers) ar >> s;
  ar >> m.text >> m.sentTime >> m.time;
  unsigned char coding = 0;
  ar >> coding;
  m.coding = coding;
  ReadPicture(ar, skipPicture, m.picture, limit);
  // False when the archive ran out or reading went beyond the record's limit.
  return !ar.HitEndOfFile() && ar.GetPosition() <= limit;
}

// Fixed fields in kAt* order, then the four hash words, then the body; ChangeField and
// PartNumberOf address bytes inside this layout directly.
void WriteRecord(CMyArchive& ar, const _SSMSMessage& m) {
  ar << static_cast<unsigned int>(m.folder) << static_cast<unsigned short>(m.index)
     << static_cast<unsigned short>(m.memory) << static_cast<unsigned short>(m.flags)
     << static_cast<unsigned short>(m.reference) << static_cast<unsigned short>(m.partNumber)
     << static_cast<unsigned short>(m.partCount) << static_cast<unsigned char>(m.newLocation)
     << static_cast<unsigned char>(m.flash) << static_cast<unsigned char>(m.changed);
  for (std::uint32_t w : m.hash) ar << static_cast<unsigned int>(w);
  WriteBody(ar, m);
}

// Mirrors WriteRecord. memory is read unsigned and stored back as a signed 16-bit value.
bool ReadRecord(CMyArchive& ar, _SSMSMessage& m, bool skipPicture, std::uint64_t limit) {
  unsigned int folder = 0;
  unsigned short index = 0, memory = 0, flags = 0, ref = 0, no = 0, count = 0;
  unsigned char newMark = 0, flash = 0, changed = 0;
  ar >> folder >> index >> memory >> flags >> ref >> no >> count >> newMark >> flash >> changed;
  m.folder = folder;
  m.index = index;
  m.memory = static_cast<std::int16_t>(memory);
  m.flags = flags;
  m.reference = ref;
  m.partNumber = no;
  m.partCount = count;
  m.newLocation = newMark;
  m.flash = flash;
  m.changed = changed;
  for (std::uint32_t& w : m.hash) {
    unsigned int v = 0;
    ar >> v;
    w = v;
  }
  return ReadBody(ar, m, skipPicture, limit);
}

// s is taken by value, so trimming never touches the caller's string. The byte count is the length
// times two, two bytes per character.
void HashText(CString s, std::uint32_t hash[4]) {
  HCRYPTPROV provider = 0;
  s.Trim();
  GetHashCode(provider, s.c_str(), static_cast<std::uint32_t>(s.GetLength()) * 2, hash);
}

}  // namespace

// ------------------------------------------------------------------ paths

std::string SmsFoldersPath(const std::string& dir, std::uint32_t profile) {
  // One folder list per profile, e.g. profile 3 gives "SMSFolders3.dat".
  return dir + "/" + Fmt("SMSFolders%u.dat", profile);
}
std::string SmsMessagesPath(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  // The folder id is written as four hex digits, e.g. profile 2, folder 0x1a gives
  // "SMSMessages2_001a.dat".
  return dir + "/" + Fmt("SMSMessages%u_%04x.dat", profile, folder);
}
std::string OldSmsMessagesPath(const std::string& dir, std::uint32_t profile) {
  // The single message file of the older format that ReorganiseSmsStore reads and DeleteSmsStore
  // removes.
  return dir + "/" + Fmt("SMSMessages%u.dat", profile);
}

// ---------------------------------------------------------------- folders

std::vector<SSmsFolder> DefaultSmsFolders(std::uint16_t phoneInbox, std::uint16_t phoneOutbox) {
  // The six default folders. The two phone folders take the numbers passed in, and the local ones
  // take fixed numbers from 0xF000. The local outbox gets kind Other, not Outbox.
  auto make = [](std::uint32_t id, std::uint16_t number, const char16_t* name, std::uint16_t kind) {
    SSmsFolder f;
    f.id = id;
    f.phoneNumber = number;
    f.name = name;
    f.phoneName = name;
    f.kind = kind;
    return f;
  };
  return {make(kPhoneInboxFolder, phoneInbox, u"Inbox", kFolderKindInbox),
          make(kPhoneOutboxFolder, phoneOutbox, u"Outbox", kFolderKindOutbox),
          make(kLocalInboxFolder, 0xF000, u"Inbox", kFolderKindInbox),
          make(kLocalOutboxFolder, 0xF001, u"Outbox", kFolderKindOther),
          make(kSentFolder, 0xF003, u"Sent", kFolderKindOther),
          make(kDraftFolder, 0xF002, u"Draft", kFolderKindOther)};
}

// False when the archive ran out while reading this record. flag1 and flag2 are read straight into
// the folder.
bool ReadSmsFolderRecord(CMyArchive& ar, SSmsFolder& f) {
  unsigned int id = 0;
  unsigned short number = 0, kind = 0;
  ar >> id >> number >> f.name >> f.phoneName >> f.flag1 >> f.flag2 >> kind;
  if (ar.HitEndOfFile()) return false;
  f.id = id;
  f.phoneNumber = number;
  // The local inbox is always given the inbox kind, whatever kind was stored.
  f.kind = f.id == kLocalInboxFolder ? kFolderKindInbox : kind;
  return true;
}

void WriteSmsFolderRecord(CMyArchive& ar, const SSmsFolder& f) {
  ar << static_cast<unsigned int>(f.id) << static_cast<unsigned short>(f.phoneNumber) << f.name << f.phoneName
     << static_cast<unsigned char>(f.flag1) << static_cast<unsigned char>(f.flag2)
     << static_cast<unsigned short>(f.kind);
}

// False on a missing file, a version newer than this code, a negative count or a short file. On
// failure folders keeps the records read up to that point.
bool ReadSmsFolders(const std::string& dir, std::uint32_t profile, std::vector<SSmsFolder>& folders) {
  folders.clear();
  CRecordFile rf;
  if (!rf.OpenForRead(SmsFoldersPath(dir, profile))) return false;
  if (rf.Version() > kSmsFoldersVersion || rf.Count() < 0) return false;
  CMyArchive& ar = rf.Archive();
  for (std::int32_t i = 0; i < rf.Count(); ++i) {
    if (rf.AtEnd()) return false;
    SSmsFolder f;
    if (!ReadSmsFolderRecord(ar, f)) return false;
    folders.push_back(f);
  }
  return true;
}

bool WriteSmsFolders(const std::string& dir, std::uint32_t profile, const std::vector<SSmsFolder>& folders) {
  // Replaced in one step (the file-replacement routine), so there is never
  // a moment without a folder list, and no staging file that another
  // process could be writing at the same time.
  CRecordFile rf;
  // The result is known only after Close succeeds, so a partly written list is never reported as
  // written.
  if (!rf.OpenForWrite(SmsFoldersPath(dir, profile), kSmsFoldersVersion)) return false;
  CMyArchive& ar = rf.Archive();
  for (const SSmsFolder& f : folders) {
    WriteSmsFolderRecord(ar, f);
    rf.RecordWritten();
  }
  return rf.Close();
}

// The message depends only on whether the file exists. An existing file means it could not be
// read; an absent one means it could not be created.
std::string SmsFileProblem(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  const std::string path = SmsMessagesPath(dir, profile, folder);
  if (qfile::Exists(path)) return "the messages file " + path + " is damaged or from a newer Quillon; left as it is";
  return "cannot create the messages file " + path;
}

// Linear search that returns the first match, or -1 when no folder has the id.
int FindSmsFolder(const std::vector<SSmsFolder>& folders, std::uint32_t id) {
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (folders[i].id == id) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------- hash

void SmsContentHash(const _SSMSMessage& m, std::uint32_t hash[4]) {
  // The hash is zeroed, then each field is fed in with its own prefix in a fixed order. Changing a
  // prefix, the order or a field alters the result, and AddPart compares it with the hash a
  // message carries. The reference is only hashed for multi-part messages, and the flags only for
  // status reports.
  std::memset(hash, 0, 16);
  HashText(CString::Formatted("TY:%d", m.kind), hash);
  if (m.kind == SMS_KIND_STATUS_REPORT) HashText(CString::Formatted("TY:%d", m.flags), hash);
  if (m.partCount > 1) HashText(CString::Formatted("RN:%d", m.reference), hash);
  HashText(CString::Formatted("CN:%d", m.partNumber), hash);
  HashText(CString::Formatted("TN:%d", m.partCount), hash);
  HashText(CString(u"SC:") + m.serviceCentre, hash);
  HashText(CString(u"MT:") + m.text, hash);
  for (const CString& n : m.numbers) HashText(CString(u"MN:") + n, hash);
  HashText(CString::Formatted("ST:%d", static_cast<int>(m.sentTime.GetTime())), hash);
  HashText(CString::Formatted("RT:%d", static_cast<int>(m.time.GetTime())), hash);
  if (m.picture) {
    std::uint8_t* bytes = nullptr;
    HRESULT size = m.picture->GetSizeOfGSMBitmap();
    if (size > 0 && SUCCEEDED(m.picture->GetBufferOfGSMBitmap(&bytes)) && bytes) {
      HCRYPTPROV provider = 0;
      GetHashCode(provider, bytes, static_cast<std::uint32_t>(size), hash);
    }
  }
}

// ---------------------------------------------------------- shared files

struct SmsFileRegistry {
  // Guards files. Open, Close and OpenCount all take it, so lookups, use counts and removals never
  // race.
  std::mutex lock;
  std::vector<CSmsMessageFile*> files;
  static SmsFileRegistry& Get() {
    // A function-local static, built on first use.
    static SmsFileRegistry r;
    return r;
  }
};

namespace {

// Little-endian: Put32 of 0x12345678 appends 78 56 34 12. Get reads it back the same way.
void Put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
std::uint32_t Get(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p[i]) << (8 * i);
  return v;
}

// Journal records, each one change at explicit index positions.
constexpr char kOpNewEntry = 'N';  // pos, id, time, type, status, deleted, record length, record
constexpr char kOpJoin = 'J';      // pos, part index, record length, record
constexpr char kOpDelete = 'X';    // pos, part (0xFFFFFFFF: the whole entry)
constexpr char kOpStatus = 'T';    // pos, status
constexpr char kOpDeleted = 'M';   // pos, mark
constexpr char kOpField = 'F';     // pos, part, field offset, length, bytes
// A journal smaller than this is never folded early; above it, once it is
// as large as the file, so that folding costs at most one file write per
// file's worth of changes.
constexpr std::uint64_t kMinFoldBound = 256 * 1024;

// Reads fields of a journal frame, checked against its end.
struct FrameReader {
  // Once a read would pass end, ok stays false and every later U returns 0. Callers can make
  // several reads and check ok once.
  const unsigned char* p;
  const unsigned char* end;
  bool ok = true;
  std::uint32_t U(int bytes) {
    if (!ok || end - p < bytes) {
      ok = false;
      return 0;
    }
    std::uint32_t v = Get(p, bytes);
    p += bytes;
    return v;
  }
};

}  // namespace

// Shares one object per message-file path. A createNew on an object that is already open empties
// it and flushes, which folds it to an empty file, so every user sees the same empty state. The
// returned pointer belongs to the registry and must go back through Close.
CSmsMessageFile* CSmsMessageFile::Open(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                                       bool createNew) {
  // A folder file of an older program is converted once, before anyone
  // shares it (the conversion opens a file of its own).
  if (!createNew && IsLegacySmsFolderFile(SmsMessagesPath(dir, profile, folder)) &&
      !UpgradeLegacySmsFolderFile(dir, profile, folder))
    return nullptr;
  SmsFileRegistry& reg = SmsFileRegistry::Get();
  std::lock_guard<std::mutex> g(reg.lock);
  const std::string path = SmsMessagesPath(dir, profile, folder);
  for (CSmsMessageFile* f : reg.files)
    if (f->path_ == path) {
      if (createNew) {
        f->Clear();
        if (!f->Flush()) return nullptr;
      }
      ++f->uses_;
      return f;
    }
  std::unique_ptr<CSmsMessageFile> f(new CSmsMessageFile());
  f->path_ = path;
  f->profile_ = profile;
  f->folder_ = folder;
  // On a failed Load the unique_ptr frees the object, and it is never registered.
  if (!f->Load(createNew)) return nullptr;
  f->uses_ = 1;
  reg.files.push_back(f.get());
  return f.release();
}

// Each Close flushes. Only the last use removes the object and deletes it. A flush failure on an
// earlier Close is not reported.
void CSmsMessageFile::Close(CSmsMessageFile* file) {
  if (!file) return;
  SmsFileRegistry& reg = SmsFileRegistry::Get();
  std::lock_guard<std::mutex> g(reg.lock);
  const bool flushed = file->Flush();
  if (--file->uses_ > 0) return;
  // Folding what this object journalled leaves the file complete at rest.
  // A journal someone else left is not ours to fold.
  if (flushed && file->appended_) file->Fold();
  reg.files.erase(std::remove(reg.files.begin(), reg.files.end(), file), reg.files.end());
  delete file;
}

// Counts distinct open files, not uses.
int CSmsMessageFile::OpenCount() {
  SmsFileRegistry& reg = SmsFileRegistry::Get();
  std::lock_guard<std::mutex> g(reg.lock);
  return static_cast<int>(reg.files.size());
}

bool CSmsMessageFile::Delete(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  const std::string path = SmsMessagesPath(dir, profile, folder);
  // The journal first: a journal without its file is never read, a file
  // without its journal would be an older state.
  if (qfile::Exists(JournalPathOf(path)) && !qfile::Remove(JournalPathOf(path))) return false;
  // False when the main file is absent, even if its journal was removed.
  return qfile::Exists(path) && qfile::Remove(path);
}

// Builds the current on-disk state, file plus journal, in a temporary object outside the registry,
// replays the frames and serialises it. With no frames the main bytes are returned unchanged.
// Replay stops at the first frame it cannot apply, keeping the state before it.
bool CSmsMessageFile::ReadCurrentBytes(const std::string& dir, std::uint32_t profile, std::uint32_t folder,
                                       std::string& bytes) {
  const std::string path = SmsMessagesPath(dir, profile, folder);
  StoreSnapshot snap;
  if (!ReadStoreSnapshot(path, snap)) return false;
  if (snap.frames.empty()) {
    bytes = std::move(snap.main);
    return true;
  }
  CSmsMessageFile f;
  f.path_ = path;
  f.folder_ = folder;
  f.file_ = std::move(snap.main);
  if (!f.ParseFile()) return false;
  f.journal_ = std::move(snap.journal);
  for (const auto& fr : snap.frames)
    if (!f.ApplyFrame(fr.first, fr.second)) break;
  bytes = f.Serialize();
  return true;
}

CSmsMessageFile::~CSmsMessageFile() = default;

// --------------------------------------------------------- file handling

const char* CSmsMessageFile::RecordData(const Part& p) const {
  // A patched copy wins over everything else. Otherwise the bytes come from the main file, from
  // the journal, or from pending_. Pending offsets are journal offsets taken from
  // NextPayloadOffset, so with NextPayloadOffset 500 a part at 513 is read from pending_[13].
  if (p.changed) return p.changed->data();
  if (p.where == Where::File) return file_.data() + p.offset;
  // Not yet in the journal: it goes there with the next flush, at the
  // offset it already carries.
  if (p.offset >= journal_.size()) return pending_.data() + (p.offset - log_->NextPayloadOffset());
  return journal_.data() + p.offset;
}

bool CSmsMessageFile::DecodeRecord(const Part& p, _SSMSMessage& m, bool skipPicture) const {
  // Reads through an in-memory archive limited to the record's length, so a damaged record cannot
  // read beyond its own bytes.
  CMyFile mem;
  mem.OpenInMemory(RecordData(p), p.length);
  CMyArchive ar(&mem);
  return ReadRecord(ar, m, skipPicture, p.length);
}

// The compacted file: header, the records in the order they were written,
// the index.
std::string CSmsMessageFile::Serialize() const {
  // Parts are ordered by place and then offset, so records keep the order in which they were
  // written. They are laid out one after another from the header on. Two parts of 40 and 60 bytes
  // get offsets 20 and 60, and the index starts at 120.
  std::vector<const Part*> order;
  for (const Entry& e : entries_)
    for (const Part& p : e.parts) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Part* a, const Part* b) {
    return std::make_pair(a->where, a->offset) < std::make_pair(b->where, b->offset);
  });
  std::unordered_map<const Part*, std::uint32_t> newOffset;
  newOffset.reserve(order.size());
  std::uint32_t at = kHeaderSize;
  for (const Part* p : order) {
    newOffset[p] = at;
    at += p->length;
  }
  std::string out;
  out.reserve(at + 32 * entries_.size() + 4);
  Put32(out, kSmsMessagesVersion);
  Put32(out, at);
  Put32(out, unread_);
  Put32(out, notDeleted_);
  Put32(out, counter_);
  for (const Part* p : order) out.append(RecordData(*p), p->length);
  Put32(out, static_cast<std::uint32_t>(entries_.size()));
  for (const Entry& e : entries_) {
    Put32(out, e.id);
    Put32(out, static_cast<std::uint32_t>(e.time.GetTime()));
    Put16(out, e.type);
    Put16(out, e.status);
    out.push_back(static_cast<char>(e.deleted));
    Put32(out, static_cast<std::uint32_t>(e.parts.size()));
    for (const Part& p : e.parts) {
      Put32(out, newOffset[&p]);
      Put32(out, p.length);
    }
  }
  return out;
}

// Writes the whole state as a new file and drops the journal. Record
// places change only once the new file is in place.
bool CSmsMessageFile::Fold() {
  // WriteCheckpoint replaces the file and drops the journal through log_. Only after it succeeds
  // are offsets rewritten, so a failure leaves every part where it was.
  std::string bytes = Serialize();
  if (!WriteCheckpoint(path_, bytes, *log_)) return false;
  file_ = std::move(bytes);
  // The records now lie in the new file in the order Serialize put them.
  std::vector<Part*> order;
  for (Entry& e : entries_)
    for (Part& p : e.parts) order.push_back(&p);
  // The same sort as in Serialize, so each part receives exactly the offset that the new index
  // already holds.
  std::sort(order.begin(), order.end(), [](const Part* a, const Part* b) {
    return std::make_pair(a->where, a->offset) < std::make_pair(b->where, b->offset);
  });
  std::uint32_t at = kHeaderSize;
  for (Part* p : order) {
    p->offset = at;
    p->where = Where::File;
    // The patched bytes are now inside file_, so the copy is no longer needed.
    p->changed.reset();
    at += p->length;
  }
  // Swapping with an empty string releases the journal's memory, not just its length.
  std::string().swap(journal_);
  pending_.clear();
  needFold_ = false;
  appended_ = false;
  return true;
}

bool CSmsMessageFile::Load(bool createNew) {
  entries_.clear();
  unread_ = notDeleted_ = counter_ = 0;
  log_ = std::make_unique<StoreJournal>(path_);
  // Serialize with no entries gives 24 bytes: the header and a zero entry count, the least that
  // ParseFile accepts.
  if (createNew || !qfile::Exists(path_)) {
    // A fresh, empty file; a journal left under this name goes with it.
    needFold_ = true;
    return Fold();
  }
  StoreSnapshot snap;
  if (!ReadStoreSnapshot(path_, snap)) return false;
  file_ = std::move(snap.main);
  if (!ParseFile()) return false;
  journal_ = std::move(snap.journal);
  // Only the valid part of the journal is kept, so journal_ offsets match where the next append
  // lands on disk.
  journal_.resize(snap.journalValid);
  for (const auto& f : snap.frames) {
    if (!ApplyFrame(f.first, f.second)) {
      // Checked but not understood: what came before stands, and the next
      // flush writes the whole state afresh.
      needFold_ = true;
      break;
    }
  }
  // The main bytes were moved out; clearing leaves them empty before Adopt takes over the
  // snapshot.
  snap.main.clear();
  log_->Adopt(snap);
  return true;
}

bool CSmsMessageFile::ParseFile() {
  const std::uint64_t length = file_.size();
  // The file must hold at least the header and an entry count. Only version, index offset and
  // counter are read from the header; the unread and not-deleted counts are rebuilt below.
  if (length < kHeaderSize + 4) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(file_.data());
  const std::uint32_t version = Get(b, 4), indexOffset = Get(b + 4, 4), counter = Get(b + 16, 4);
  if (version != kSmsMessagesVersion) return false;  // older ones are converted at start-up
  // The index must start after the header and leave room for its 4-byte count.
  if (indexOffset < kHeaderSize || indexOffset > length - 4) return false;
  FrameReader r{b + indexOffset + 4, b + length};
  const std::uint32_t n = Get(b + indexOffset, 4);
  // For a 200-byte file with the index at 150, at most (200 - 150 - 4) / 17 = 2 entries are
  // accepted.
  if (n > (length - indexOffset - 4) / kMinEntrySize) return false;
  entries_.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    Entry e;
    e.id = r.U(4);
    e.time = CTime(static_cast<std::int64_t>(r.U(4)));
    e.type = static_cast<std::uint16_t>(r.U(2));
    e.status = static_cast<std::uint16_t>(r.U(2));
    e.deleted = static_cast<std::uint8_t>(r.U(1));
    const std::uint32_t k = r.U(4);
    // Each part takes 8 index bytes, so k must fit in what is left. An entry with no parts is
    // rejected.
    if (!r.ok || k == 0 || k > static_cast<std::uint32_t>(r.end - r.p) / 8) return false;
    e.parts.reserve(k);
    for (std::uint32_t j = 0; j < k; ++j) {
      const std::uint32_t off = r.U(4), len = r.U(4);
      // Each record must lie between the header and the index and be long enough to hold the fixed
      // fields.
      if (off < kHeaderSize || len < kFixedSize || off > indexOffset || len > indexOffset - off) return false;
      Part p;
      p.offset = off;
      p.length = len;
      e.parts.push_back(std::move(p));
    }
    // The counter ends up at or above every id found, so AddPart's ++counter_ never reuses an id.
    counter_ = std::max(counter_, e.id);
    entries_.push_back(std::move(e));
  }
  counter_ = std::max(counter_, counter);
  for (const Entry& e : entries_) Count(e, +1);
  return true;
}

// Replays one flush: the same steps at the same positions as the process
// that wrote it took.
bool CSmsMessageFile::ApplyFrame(std::size_t offset, std::size_t size) {
  // Replays through the same change methods that live calls use. Those methods also log to
  // pending_, which is cleared at the end. Ops applied before a failure stay in effect.
  const auto* base = reinterpret_cast<const unsigned char*>(journal_.data());
  FrameReader r{base + offset, base + offset + size};
  while (r.ok && r.p < r.end) {
    const char op = static_cast<char>(r.U(1));
    const std::uint32_t pos = r.U(4);
    if (!r.ok) return false;
    if (op == kOpNewEntry || op == kOpJoin) {
      Entry e;
      std::uint32_t partIndex = 0;
      if (op == kOpNewEntry) {
        e.id = r.U(4);
        e.time = CTime(static_cast<std::int64_t>(r.U(4)));
        e.type = static_cast<std::uint16_t>(r.U(2));
        e.status = static_cast<std::uint16_t>(r.U(2));
        e.deleted = static_cast<std::uint8_t>(r.U(1));
      } else {
        partIndex = r.U(4);
      }
      Part p;
      p.length = r.U(4);
      p.where = Where::Journal;
      // A replayed record is not copied: the part points at its bytes inside journal_.
      p.offset = static_cast<std::uint32_t>(r.p - base);
      if (!r.ok || p.length < kFixedSize || p.length > static_cast<std::uint32_t>(r.end - r.p)) return false;
      r.p += p.length;
      if (op == kOpNewEntry) {
        // A position equal to the size appends the entry at the end.
        if (pos > entries_.size()) return false;
        e.parts.push_back(std::move(p));
        counter_ = std::max(counter_, e.id);
        Count(e, +1);
        entries_.insert(entries_.begin() + pos, std::move(e));
      } else {
        if (pos >= entries_.size()) return false;
        auto& parts = entries_[pos].parts;
        // A part index equal to the current count appends the part.
        if (partIndex > parts.size()) return false;
        parts.insert(parts.begin() + partIndex, std::move(p));
      }
    } else if (op == kOpDelete) {
      const std::uint32_t part = r.U(4);
      // 0xFFFFFFFF stands for the whole entry and maps to -1, as DeletePartAt expects.
      if (!r.ok || !DeletePartAt(static_cast<int>(pos), part == 0xFFFFFFFFu ? -1 : static_cast<int>(part)))
        return false;
    } else if (op == kOpStatus) {
      const std::uint32_t status = r.U(2);
      if (!r.ok || pos >= entries_.size()) return false;
      ChangeStatus(static_cast<int>(pos), static_cast<std::uint16_t>(status));
    } else if (op == kOpDeleted) {
      const std::uint32_t mark = r.U(1);
      if (!r.ok || pos >= entries_.size()) return false;
      ChangeDeleted(static_cast<int>(pos), mark != 0);
    } else if (op == kOpField) {
      const std::uint32_t part = r.U(4), at = r.U(1), len = r.U(1);
      if (!r.ok || len > static_cast<std::uint32_t>(r.end - r.p) || !ChangeField(static_cast<int>(pos), static_cast<int>(part), at, r.p, len))
        return false;
      r.p += len;
    } else {
      // An unknown op stops replay; Load then marks the file for a full rewrite.
      return false;
    }
  }
  // What replaying logged again is already in the journal.
  pending_.clear();
  return r.ok;
}

bool CSmsMessageFile::Flush() {
  if (!log_) return false;
  if (!needFold_ && pending_.empty()) return true;
  // The journal may grow to the larger of 256 KiB and the file size. A 100 KB file folds past 256
  // KiB, and a 1 MB file folds once the journal passes 1 MB.
  const std::uint64_t bound = std::max<std::uint64_t>(kMinFoldBound, file_.size());
  if (needFold_ || log_->Size() + pending_.size() > bound) return Fold();
  // The journal is tied to the identity of the current file before its first append, so it is
  // never applied to another file.
  if (!log_->CheckpointKnown()) log_->SetCheckpoint(IdentityOf(file_));
  const bool fresh = !log_->Exists();
  // Not written: the changes stay pending and go with the next flush, to
  // the same place.
  if (!log_->Append(pending_)) return false;
  // journal_ only mirrors lengths. The placeholder header and frame header keep its size equal to
  // the file's, so the offsets given to parts by NextPayloadOffset stay valid.
  if (fresh) journal_.assign(StoreJournal::kHeaderSize, '\0');  // only its length matters here
  journal_.append(StoreJournal::kFrameHeaderSize, '\0');
  journal_ += pending_;
  pending_.clear();
  appended_ = true;
  return true;
}
// ------------------------------------------------------------- queries

void CSmsMessageFile::Count(const Entry& e, int sign) {
  // Deleted entries are not counted. Status 0x1000 also counts as unread. Callers subtract before
  // a change and add after it. The sign wraps as unsigned, so -1 subtracts one.
  if (e.deleted) return;
  notDeleted_ += static_cast<std::uint32_t>(sign);
  if (e.status == 0x1000) unread_ += static_cast<std::uint32_t>(sign);
}

// The accessors below return a default for a position out of range: id 0, deleted 1, status and
// type 0, one part and a default time.
std::uint32_t CSmsMessageFile::GetId(int pos) const {
  return pos >= 0 && pos < GetCount() ? entries_[static_cast<std::size_t>(pos)].id : 0;
}
std::uint8_t CSmsMessageFile::IsDeleted(int pos) const {
  return pos >= 0 && pos < GetCount() ? entries_[static_cast<std::size_t>(pos)].deleted : 1;
}
std::int16_t CSmsMessageFile::GetStatus(int pos) const {
  return pos >= 0 && pos < GetCount() ? static_cast<std::int16_t>(entries_[static_cast<std::size_t>(pos)].status) : 0;
}
std::int16_t CSmsMessageFile::GetType(int pos) const {
  return pos >= 0 && pos < GetCount() ? static_cast<std::int16_t>(entries_[static_cast<std::size_t>(pos)].type) : 0;
}
int CSmsMessageFile::GetPartCount(int pos) const {
  return pos >= 0 && pos < GetCount() ? static_cast<int>(entries_[static_cast<std::size_t>(pos)].parts.size()) : 1;
}
CTime CSmsMessageFile::GetTime(int pos) const {
  return pos >= 0 && pos < GetCount() ? entries_[static_cast<std::size_t>(pos)].time : CTime();
}
// Linear search by id; -1 when absent.
int CSmsMessageFile::FindPosition(std::uint32_t id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (entries_[static_cast<std::size_t>(i)].id == id) return i;
  return -1;
}
bool CSmsMessageFile::ValidPart(int pos, int part) const {
  return pos >= 0 && pos < GetCount() && part >= 0 &&
         part < static_cast<int>(entries_[static_cast<std::size_t>(pos)].parts.size());
}
std::uint32_t CSmsMessageFile::GetSyncValue(int pos, int part) const {
  return ValidPart(pos, part) ? entries_[static_cast<std::size_t>(pos)].parts[static_cast<std::size_t>(part)].sync : 0;
}

// Entry-level values replace the matching record fields: id, deleted mark, type and status live in
// the index, not the record.
bool CSmsMessageFile::ReadPart(int pos, int part, bool skipPicture, _SSMSMessage& m) {
  if (!ValidPart(pos, part)) return false;
  const Entry& e = entries_[static_cast<std::size_t>(pos)];
  m.Clear();
  if (!DecodeRecord(e.parts[static_cast<std::size_t>(part)], m, skipPicture)) return false;
  m.appValue = e.id;
  m.secondLocation = e.deleted;
  m.kind = static_cast<std::int16_t>(e.type);
  m.status = static_cast<std::int16_t>(e.status);
  return true;
}

bool CSmsMessageFile::LoadMeta(Entry& e) {
  // Decodes the first part without its picture, once, and caches reference and numbers for
  // AddPart's matching.
  if (e.metaLoaded) return true;
  _SSMSMessage m;
  if (!DecodeRecord(e.parts[0], m, true)) return false;
  e.reference = m.reference;
  e.numbers = m.numbers;
  e.metaLoaded = true;
  return true;
}

int CSmsMessageFile::PartNumberOf(Part& p) {
  // A negative value means not yet known. It is read from the 2-byte part number at offset 12 of
  // the record and cached.
  if (p.partNumber < 0) p.partNumber = static_cast<int>(Get(reinterpret_cast<const unsigned char*>(RecordData(p)) + 12, 2));
  return p.partNumber;
}

// ------------------------------------------------------------- changes

std::uint32_t CSmsMessageFile::AddPart(_SSMSMessage& m, std::uint32_t syncValue) {
  if (!log_) return 0;
  // Local folders never mark a message changed. In other folders, changed is 1 when the content
  // hash no longer matches the hash the message carries.
  if (IsLocalFolder(folder_)) {
    m.changed = 0;
  } else {
    std::uint32_t now[4];
    SmsContentHash(m, now);
    m.changed = IsSameHash(now, m.hash) ? 0 : 1;
  }
  std::string record;
  {
    CMyFile mem;
    mem.OpenInMemory();
    {
      CMyArchive ar(&mem);
      WriteRecord(ar, m);
    }
    std::vector<unsigned char> bytes = mem.MemoryBytes();
    record.assign(bytes.begin(), bytes.end());
  }
  // 0 signals failure; it is never a valid id, because ids come from ++counter_.
  if (record.size() < kFixedSize || record.size() > 0x00FFFFFFu) return 0;
  Part part;
  part.sync = syncValue;
  part.partNumber = m.partNumber;
  part.where = Where::Journal;
  part.length = static_cast<std::uint32_t>(record.size());

  const std::uint16_t type = static_cast<std::uint16_t>(m.kind), status = static_cast<std::uint16_t>(m.status);
  // Finds the first entry later than the message, so entries stay in time order and equal times
  // keep arrival order.
  auto after = std::upper_bound(entries_.begin(), entries_.end(), m.time,
                                [](CTime t, const Entry& e) { return t < e.time; });
  const int p = static_cast<int>(after - entries_.begin());
  if (m.partCount > 1 && type != SMS_KIND_STATUS_REPORT) {
    // A part of a multi-part message looks only at the nearest neighbours of its time slot,
    // nearest first, for an entry to join.
    for (int delta : {0, 1, 2, -1, -2, 3, -3}) {
      const int at = p + delta;
      if (at < 0 || at >= GetCount()) continue;
      Entry& e = entries_[static_cast<std::size_t>(at)];
      // The entry must still be short of parts and share type, status pair, reference and numbers,
      // and no part of it may already have this part number.
      if (e.parts.size() >= m.partCount || e.type != type) continue;
      if (InReceivedPair(e.status) != InReceivedPair(status) || InStoredPair(e.status) != InStoredPair(status)) continue;
      if (!LoadMeta(e) || e.reference != m.reference || e.numbers != m.numbers) continue;
      bool clash = false;
      for (Part& q : e.parts)
        if (PartNumberOf(q) == m.partNumber) clash = true;
      if (clash) continue;
      // Parts stay ordered by part number. With parts 1 and 3 present, part 2 goes in at index 1.
      auto it = std::find_if(e.parts.begin(), e.parts.end(), [&](Part& q) { return PartNumberOf(q) > m.partNumber; });
      const std::uint32_t index = static_cast<std::uint32_t>(it - e.parts.begin());
      pending_.push_back(kOpJoin);
      Put32(pending_, static_cast<std::uint32_t>(at));
      Put32(pending_, index);
      Put32(pending_, part.length);
      // The offset where the record bytes will lie in the journal: past everything already there
      // and past this op's own header fields.
      part.offset = static_cast<std::uint32_t>(log_->NextPayloadOffset() + pending_.size());
      pending_ += record;
      e.parts.insert(it, std::move(part));
      return e.id;
    }
  }
  Entry e;
  e.id = ++counter_;
  e.time = m.time;
  e.type = type;
  e.status = status;
  e.deleted = m.secondLocation ? 1 : 0;
  // Logs a new entry at position p with its id, time, type, status and deleted mark; the record
  // follows as for a join.
  pending_.push_back(kOpNewEntry);
  Put32(pending_, static_cast<std::uint32_t>(p));
  Put32(pending_, e.id);
  Put32(pending_, static_cast<std::uint32_t>(e.time.GetTime()));
  Put16(pending_, e.type);
  Put16(pending_, e.status);
  pending_.push_back(static_cast<char>(e.deleted));
  Put32(pending_, part.length);
  part.offset = static_cast<std::uint32_t>(log_->NextPayloadOffset() + pending_.size());
  pending_ += record;
  e.parts.push_back(std::move(part));
  e.metaLoaded = true;
  e.reference = m.reference;
  e.numbers = m.numbers;
  Count(e, +1);
  entries_.insert(entries_.begin() + p, std::move(e));
  return counter_;
}

bool CSmsMessageFile::DeletePartAt(int pos, int part) {
  // The op is logged before the change, so replay sees the same position and part.
  if (pos < 0 || pos >= GetCount()) return false;
  if (part != -1 && !ValidPart(pos, part)) return false;
  pending_.push_back(kOpDelete);
  Put32(pending_, static_cast<std::uint32_t>(pos));
  Put32(pending_, part == -1 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(part));
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  if (part != -1) e.parts.erase(e.parts.begin() + part);
  // An entry is removed, and its counts taken off, when it is deleted whole or loses its last
  // part.
  if (part == -1 || e.parts.empty()) {
    Count(e, -1);
    entries_.erase(entries_.begin() + pos);
  }
  return true;
}

bool CSmsMessageFile::DeletePart(int pos, int part) { return DeletePartAt(pos, part); }

void CSmsMessageFile::ChangeStatus(int pos, std::uint16_t status) {
  // Performs no range check; SetStatus and ApplyFrame check the position first.
  pending_.push_back(kOpStatus);
  Put32(pending_, static_cast<std::uint32_t>(pos));
  Put16(pending_, status);
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  Count(e, -1);
  e.status = status;
  Count(e, +1);
}

void CSmsMessageFile::ChangeDeleted(int pos, bool deleted) {
  pending_.push_back(kOpDeleted);
  Put32(pending_, static_cast<std::uint32_t>(pos));
  pending_.push_back(deleted ? 1 : 0);
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  Count(e, -1);
  e.deleted = deleted ? 1 : 0;
  Count(e, +1);
}

bool CSmsMessageFile::SetStatus(int pos, std::int16_t status) {
  if (pos < 0 || pos >= GetCount()) return false;
  ChangeStatus(pos, static_cast<std::uint16_t>(status));
  return true;
}

bool CSmsMessageFile::SetDeleted(int pos, bool deleted) {
  if (pos < 0 || pos >= GetCount()) return false;
  // Already in the requested state: nothing changes and nothing is logged.
  if ((entries_[static_cast<std::size_t>(pos)].deleted != 0) == deleted) return true;
  ChangeDeleted(pos, deleted);
  return true;
}

// The record's own copy takes the new field; the journal records the field.
bool CSmsMessageFile::ChangeField(int pos, int part, std::uint32_t at, const void* data, std::uint32_t size) {
  if (!ValidPart(pos, part)) return false;
  Part& p = entries_[static_cast<std::size_t>(pos)].parts[static_cast<std::size_t>(part)];
  // The op stores offset and length in one byte each, hence the 0xFF limit. The range must stay
  // inside the record.
  if (at + size > p.length || size > 0xFF) return false;
  // Copy-on-write. The first patch copies the record bytes, and RecordData returns that copy from
  // then on.
  if (!p.changed) p.changed = std::make_shared<std::string>(RecordData(p), p.length);
  std::memcpy(&(*p.changed)[at], data, size);
  pending_.push_back(kOpField);
  Put32(pending_, static_cast<std::uint32_t>(pos));
  Put32(pending_, static_cast<std::uint32_t>(part));
  pending_.push_back(static_cast<char>(at));
  pending_.push_back(static_cast<char>(size));
  pending_.append(static_cast<const char*>(data), size);
  return true;
}

bool CSmsMessageFile::SetNewMark(int pos, int part, std::uint8_t mark) {
  // One byte at offset 16 of the record.
  return ChangeField(pos, part, kAtNewMark, &mark, 1);
}

bool CSmsMessageFile::SetLocation(int pos, int part, std::uint32_t folder, std::uint16_t index, std::int16_t memory) {
  unsigned char b[8];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(folder >> (8 * i));
  b[4] = static_cast<unsigned char>(index);
  b[5] = static_cast<unsigned char>(index >> 8);
  b[6] = static_cast<unsigned char>(static_cast<std::uint16_t>(memory));
  b[7] = static_cast<unsigned char>(static_cast<std::uint16_t>(memory) >> 8);
  static_assert(kAtLocation == kAtFolder + 4, "folder and location are adjacent");
  // Eight bytes from offset 0: the folder, then index and memory, each little-endian.
  return ChangeField(pos, part, kAtFolder, b, 8);
}

bool CSmsMessageFile::SetHash(int pos, int part, const std::uint32_t hash[4]) {
  unsigned char b[17];
  b[0] = 0;  // changed flag
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) b[1 + 4 * w + i] = static_cast<unsigned char>(hash[w] >> (8 * i));
  static_assert(kAtHash == kAtChanged + 1, "changed flag and hash are adjacent");
  // Seventeen bytes from offset 18, clearing the changed flag and writing the hash; they end at
  // 35, so they fit every accepted record.
  return ChangeField(pos, part, kAtChanged, b, 17);
}

void CSmsMessageFile::Clear() {
  // The counter restarts, so ids begin again at 1. needFold_ makes the next Flush write an empty
  // file.
  entries_.clear();
  unread_ = notDeleted_ = counter_ = 0;
  pending_.clear();
  needFold_ = true;
}

// ------------------------------------------------------ old format

bool ReadOldSmsRecord(CMyArchive& ar, std::uint32_t version, _SSMSMessage& m, std::uint64_t limit) {
  // Older layout: id and type and status sit in the record itself, and the marks and hash follow
  // the body. The flash byte exists only from kSmsFlashVersion on.
  unsigned int id = 0, folder = 0;
  unsigned short index = 0, memory = 0, type = 0, status = 0, flags = 0, ref = 0, no = 0, count = 0;
  ar >> id >> folder >> index >> memory >> type >> status >> flags >> ref >> no >> count;
  m.appValue = id;
  m.folder = folder;
  m.index = index;
  m.memory = static_cast<std::int16_t>(memory);
  m.kind = static_cast<std::int16_t>(type);
  m.status = static_cast<std::int16_t>(status);
  m.flags = flags;
  m.reference = ref;
  m.partNumber = no;
  m.partCount = count;
  if (!ReadBody(ar, m, false, limit)) return false;
  unsigned char newMark = 0, second = 0, flash = 0;
  ar >> newMark >> second;
  m.newLocation = newMark;
  m.secondLocation = second;
  for (std::uint32_t& w : m.hash) {
    unsigned int v = 0;
    ar >> v;
    w = v;
  }
  if (version >= kSmsFlashVersion) ar >> flash;
  m.flash = flash;
  m.changed = 0;
  return !ar.HitEndOfFile();
}

bool ReadOldSmsMessages(const std::string& path, std::vector<_SSMSMessage>& messages) {
  messages.clear();
  CRecordFile rf;
  if (!rf.OpenForRead(path)) return false;
  // Only versions older than the current message format are read here; the limit for each record
  // is the whole archive's length.
  if (rf.Version() >= kSmsMessagesVersion || rf.Count() < 0) return false;
  for (std::int32_t i = 0; i < rf.Count(); ++i) {
    if (rf.AtEnd()) return false;
    _SSMSMessage m;
    if (!ReadOldSmsRecord(rf.Archive(), rf.Version(), m, rf.Archive().GetLength())) return false;
    messages.push_back(m);
  }
  return true;
}

bool ReorganiseSmsStore(const std::string& dir, std::uint32_t profile, void (*progress)(int)) {
  std::vector<SSmsFolder> folders;
  // Without a folder list there is nothing to convert, which counts as success.
  if (!ReadSmsFolders(dir, profile, folders)) return true;  // nothing to convert
  std::vector<CSmsMessageFile*> files;
  bool ok = true;
  for (const SSmsFolder& f : folders) {
    // Every folder file is opened with createNew, so it starts empty before the old messages are
    // added.
    CSmsMessageFile* file = CSmsMessageFile::Open(dir, profile, f.id, true);
    if (!file) ok = false;
    files.push_back(file);
  }
  std::vector<_SSMSMessage> old;
  if (ok && ReadOldSmsMessages(OldSmsMessagesPath(dir, profile), old)) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      int at = FindSmsFolder(folders, old[i].folder);
      // Messages whose folder is not in the list are dropped.
      if (at >= 0 && files[static_cast<std::size_t>(at)]) files[static_cast<std::size_t>(at)]->AddPart(old[i], 1);
      // Percent done after each message: with 4 messages it reports 25, 50, 75 and 100.
      if (progress) progress(static_cast<int>((i * 100 + 100) / old.size()));
    }
  }
  for (CSmsMessageFile* f : files)
    if (f) {
      // False if any folder could not be opened or flushed; the old file is left in place.
      if (!f->Flush()) ok = false;
      CSmsMessageFile::Close(f);
    }
  return ok;
}

bool CreateSmsStore(const std::string& dir, std::uint32_t profile, std::uint16_t phoneInbox,
                    std::uint16_t phoneOutbox) {
  // Stops at the first failure, so earlier folder files may already exist.
  std::vector<SSmsFolder> folders = DefaultSmsFolders(phoneInbox, phoneOutbox);
  if (!WriteSmsFolders(dir, profile, folders)) return false;
  for (const SSmsFolder& f : folders) {
    CSmsMessageFile* file = CSmsMessageFile::Open(dir, profile, f.id, true);
    if (!file) return false;
    CSmsMessageFile::Close(file);
  }
  return true;
}

void DeleteSmsStore(const std::string& dir, std::uint32_t profile) {
  // Best effort: every removal result is ignored, and a missing folder list leaves only the two
  // fixed files to remove.
  std::vector<SSmsFolder> folders;
  ReadSmsFolders(dir, profile, folders);
  for (const SSmsFolder& f : folders) CSmsMessageFile::Delete(dir, profile, f.id);
  qfile::Remove(SmsFoldersPath(dir, profile));
  qfile::Remove(OldSmsMessagesPath(dir, profile));
}

}  // namespace quillon
