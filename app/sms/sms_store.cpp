#include "app/sms/sms_store.h"

#include "app/sms/legacy_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "app/core/record_file.h"
#include "device/data/contact.h"
#include "device/data/internal_error.h"
#include "device/media/IGSMBitmap.h"
#include "platform/file_replace.h"

namespace quillon {

namespace {

constexpr std::uint32_t kHeaderSize = 20;
// Fixed fields at the start of a record, before the centre number.
constexpr std::uint32_t kAtFolder = 0, kAtLocation = 4, kAtNewMark = 16, kAtChanged = 18, kAtHash = 19;
constexpr std::uint32_t kFixedSize = 35;
// Smallest index entry: id, time, type, status, deleted mark, part count.
constexpr std::uint32_t kMinEntrySize = 17;
constexpr int kMaxPictureSide = 255;

std::string Fmt(const char* fmt, std::uint32_t a, std::uint32_t b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

bool InReceivedPair(std::uint16_t s) { return s == 0x1000 || s == 0x2000; }
bool InStoredPair(std::uint16_t s) { return s == 0x3000 || s == 0x4000; }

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
  unsigned long size = 0;
  ar >> size;
  if (size == 0) return;
  int w = 0, h = 0;
  ar >> w >> h;
  std::uint64_t pos = ar.GetPosition();
  if (pos > limit || size > limit - pos) {
    ReportInternalError(__FILE__, __LINE__);
    ar.Seek(static_cast<std::uint32_t>(limit), 0);
    return;
  }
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
  if (FAILED(bmp->CreateBitmap(w, h, PictureImage)) || bmp->GetSizeOfGSMBitmap() != static_cast<HRESULT>(size) ||
      FAILED(bmp->GetBufferOfGSMBitmap(&bytes)) || !bytes) {
    ReportInternalError(__FILE__, __LINE__);
    ar.Seek(static_cast<std::uint32_t>(pos + size), 0);
    return;
  }
  ar.Read(bytes, static_cast<std::uint32_t>(size));
  bmp->InitializeGSMBitmap2();  // the displayable image from the phone bytes
  out = bmp;
}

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
  m.numbers.assign(static_cast<std::size_t>(n), CString());
  for (CString& s : m.numbers) ar >> s;
  ar >> m.text >> m.sentTime >> m.time;
  unsigned char coding = 0;
  ar >> coding;
  m.coding = coding;
  ReadPicture(ar, skipPicture, m.picture, limit);
  return !ar.HitEndOfFile() && ar.GetPosition() <= limit;
}

void WriteRecord(CMyArchive& ar, const _SSMSMessage& m) {
  ar << static_cast<unsigned int>(m.folder) << static_cast<unsigned short>(m.index)
     << static_cast<unsigned short>(m.memory) << static_cast<unsigned short>(m.flags)
     << static_cast<unsigned short>(m.reference) << static_cast<unsigned short>(m.partNumber)
     << static_cast<unsigned short>(m.partCount) << static_cast<unsigned char>(m.newLocation)
     << static_cast<unsigned char>(m.flash) << static_cast<unsigned char>(m.changed);
  for (std::uint32_t w : m.hash) ar << static_cast<unsigned int>(w);
  WriteBody(ar, m);
}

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

void HashText(CString s, std::uint32_t hash[4]) {
  HCRYPTPROV provider = 0;
  s.Trim();
  GetHashCode(provider, s.c_str(), static_cast<std::uint32_t>(s.GetLength()) * 2, hash);
}

}  // namespace

// ------------------------------------------------------------------ paths

std::string SmsFoldersPath(const std::string& dir, std::uint32_t profile) {
  return dir + "/" + Fmt("SMSFolders%u.dat", profile);
}
std::string SmsMessagesPath(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  return dir + "/" + Fmt("SMSMessages%u_%04x.dat", profile, folder);
}
std::string OldSmsMessagesPath(const std::string& dir, std::uint32_t profile) {
  return dir + "/" + Fmt("SMSMessages%u.dat", profile);
}

// ---------------------------------------------------------------- folders

std::vector<SSmsFolder> DefaultSmsFolders(std::uint16_t phoneInbox, std::uint16_t phoneOutbox) {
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

bool ReadSmsFolderRecord(CMyArchive& ar, SSmsFolder& f) {
  unsigned int id = 0;
  unsigned short number = 0, kind = 0;
  ar >> id >> number >> f.name >> f.phoneName >> f.flag1 >> f.flag2 >> kind;
  if (ar.HitEndOfFile()) return false;
  f.id = id;
  f.phoneNumber = number;
  f.kind = f.id == kLocalInboxFolder ? kFolderKindInbox : kind;
  return true;
}

void WriteSmsFolderRecord(CMyArchive& ar, const SSmsFolder& f) {
  ar << static_cast<unsigned int>(f.id) << static_cast<unsigned short>(f.phoneNumber) << f.name << f.phoneName
     << static_cast<unsigned char>(f.flag1) << static_cast<unsigned char>(f.flag2)
     << static_cast<unsigned short>(f.kind);
}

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
  if (!rf.OpenForWrite(SmsFoldersPath(dir, profile), kSmsFoldersVersion)) return false;
  CMyArchive& ar = rf.Archive();
  for (const SSmsFolder& f : folders) {
    WriteSmsFolderRecord(ar, f);
    rf.RecordWritten();
  }
  return rf.Close();
}

std::string SmsFileProblem(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  const std::string path = SmsMessagesPath(dir, profile, folder);
  if (qfile::Exists(path)) return "the messages file " + path + " is damaged or from a newer Quillon; left as it is";
  return "cannot create the messages file " + path;
}

int FindSmsFolder(const std::vector<SSmsFolder>& folders, std::uint32_t id) {
  for (std::size_t i = 0; i < folders.size(); ++i)
    if (folders[i].id == id) return static_cast<int>(i);
  return -1;
}

// ------------------------------------------------------------------- hash

void SmsContentHash(const _SSMSMessage& m, std::uint32_t hash[4]) {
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
  std::mutex lock;
  std::vector<CSmsMessageFile*> files;
  static SmsFileRegistry& Get() {
    static SmsFileRegistry r;
    return r;
  }
};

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
  if (!f->Load(createNew)) return nullptr;
  f->uses_ = 1;
  reg.files.push_back(f.get());
  return f.release();
}

void CSmsMessageFile::Close(CSmsMessageFile* file) {
  if (!file) return;
  SmsFileRegistry& reg = SmsFileRegistry::Get();
  std::lock_guard<std::mutex> g(reg.lock);
  file->Flush();
  if (--file->uses_ > 0) return;
  reg.files.erase(std::remove(reg.files.begin(), reg.files.end(), file), reg.files.end());
  delete file;
}

int CSmsMessageFile::OpenCount() {
  SmsFileRegistry& reg = SmsFileRegistry::Get();
  std::lock_guard<std::mutex> g(reg.lock);
  return static_cast<int>(reg.files.size());
}

bool CSmsMessageFile::Delete(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  const std::string path = SmsMessagesPath(dir, profile, folder);
  return qfile::Exists(path) && qfile::Remove(path);
}

CSmsMessageFile::~CSmsMessageFile() = default;

// --------------------------------------------------------- file handling

// Replaces the file with its compacted form (header, the records in file
// order, the index) through the file-replacement routine. Record offsets
// change only when the new file is in place.
bool CSmsMessageFile::WriteFresh(bool withRecords) {
  CMyFile out;
  if (!out.OpenReplacement(path_)) return false;
  std::vector<Part*> order;
  if (withRecords)
    for (Entry& e : entries_)
      for (Part& p : e.parts) order.push_back(&p);
  std::sort(order.begin(), order.end(), [](const Part* a, const Part* b) { return a->offset < b->offset; });
  std::vector<std::uint32_t> newOffsets(order.size());
  std::uint32_t at = kHeaderSize;
  for (std::size_t i = 0; i < order.size(); ++i) {
    newOffsets[i] = at;
    at += order[i]->length;
  }
  const std::uint32_t indexOffset = at;
  bool ok = true;
  std::vector<std::uint32_t> old(order.size());
  {
    CMyArchive ar(&out);
    ar << static_cast<unsigned long>(kSmsMessagesVersion) << static_cast<unsigned long>(indexOffset)
       << static_cast<unsigned long>(unread_) << static_cast<unsigned long>(notDeleted_)
       << static_cast<unsigned long>(counter_);
    std::vector<unsigned char> buf;
    for (Part* p : order) {
      buf.resize(p->length);
      file_->Seek(p->offset, 0);
      if (file_->Read(buf.data(), p->length) != p->length) ok = false;
      ar.Write(buf.data(), p->length);
    }
    // Offsets the index is written with.
    for (std::size_t i = 0; i < order.size(); ++i) {
      old[i] = order[i]->offset;
      order[i]->offset = newOffsets[i];
    }
    ar << static_cast<unsigned long>(withRecords ? entries_.size() : 0);
    if (withRecords)
      for (const Entry& e : entries_) {
        ar << static_cast<unsigned int>(e.id) << e.time << static_cast<unsigned short>(e.type)
           << static_cast<unsigned short>(e.status) << static_cast<unsigned char>(e.deleted)
           << static_cast<unsigned long>(e.parts.size());
        for (const Part& p : e.parts) ar << static_cast<unsigned long>(p.offset) << static_cast<unsigned long>(p.length);
      }
    ar.Flush();
    ok = ok && !ar.WriteFailed();
  }
  if (!ok || !out.CommitReplacement()) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->offset = old[i];
    return false;
  }
  indexOffset_ = indexOffset;
  return true;
}

bool CSmsMessageFile::Reopen() {
  file_ = std::make_unique<CMyFile>();
  if (!file_->Open(path_, CMyFile::modeReadWrite | CMyFile::modeNoTruncate)) return false;
  appendPos_ = static_cast<std::uint32_t>(file_->GetLength());
  return true;
}

bool CSmsMessageFile::Load(bool createNew) {
  entries_.clear();
  unread_ = notDeleted_ = counter_ = 0;
  if (createNew || !qfile::Exists(path_)) {
    if (!WriteFresh(false)) return false;
    return Reopen();
  }
  if (!Reopen()) return false;
  const std::uint64_t length = file_->GetLength();
  if (length < kHeaderSize + 4) return false;
  CMyArchive ar(file_.get());
  unsigned long version = 0, indexOffset = 0, unread = 0, notDeleted = 0, counter = 0;
  ar >> version >> indexOffset >> unread >> notDeleted >> counter;
  if (version != kSmsMessagesVersion) return false;  // older ones are converted by Open
  if (indexOffset < kHeaderSize || indexOffset > length - 4) return false;
  ar.Seek(static_cast<std::uint32_t>(indexOffset), 0);
  unsigned long n = 0;
  ar >> n;
  if (n > (length - indexOffset - 4) / kMinEntrySize) return false;
  entries_.reserve(n);
  for (unsigned long i = 0; i < n; ++i) {
    Entry e;
    unsigned int id = 0;
    unsigned short type = 0, status = 0;
    unsigned char deleted = 0;
    unsigned long k = 0;
    ar >> id >> e.time >> type >> status >> deleted >> k;
    if (ar.HitEndOfFile()) return false;
    e.id = id;
    e.type = type;
    e.status = status;
    e.deleted = deleted;
    std::uint64_t pos = ar.GetPosition();
    if (k == 0 || pos > length || k > (length - pos) / 8) return false;
    for (unsigned long j = 0; j < k; ++j) {
      unsigned long off = 0, len = 0;
      ar >> off >> len;
      if (off < kHeaderSize || len < kFixedSize || off > indexOffset || len > indexOffset - off) return false;
      Part p;
      p.offset = static_cast<std::uint32_t>(off);
      p.length = static_cast<std::uint32_t>(len);
      e.parts.push_back(p);
    }
    if (ar.HitEndOfFile()) return false;
    counter_ = std::max(counter_, e.id);
    entries_.push_back(std::move(e));
  }
  // Whatever lies behind the index was appended by a session that never
  // flushed; the next record overwrites it.
  appendPos_ = static_cast<std::uint32_t>(ar.GetPosition());
  indexOffset_ = static_cast<std::uint32_t>(indexOffset);
  counter_ = std::max<std::uint32_t>(counter_, static_cast<std::uint32_t>(counter));
  for (const Entry& e : entries_) Count(e, +1);
  dirty_ = false;
  return true;
}

bool CSmsMessageFile::Flush() {
  if (!dirty_) return true;
  if (!file_ || !WriteFresh(true)) return false;
  dirty_ = false;
  return Reopen();
}

// ------------------------------------------------------------- queries

void CSmsMessageFile::Count(const Entry& e, int sign) {
  if (e.deleted) return;
  notDeleted_ += static_cast<std::uint32_t>(sign);
  if (e.status == 0x1000) unread_ += static_cast<std::uint32_t>(sign);
}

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

bool CSmsMessageFile::ReadPart(int pos, int part, bool skipPicture, _SSMSMessage& m) {
  if (!ValidPart(pos, part) || !file_) return false;
  const Entry& e = entries_[static_cast<std::size_t>(pos)];
  const Part& p = e.parts[static_cast<std::size_t>(part)];
  m.Clear();
  CMyArchive ar(file_.get());
  ar.Seek(p.offset, 0);
  if (!ReadRecord(ar, m, skipPicture, std::uint64_t(p.offset) + p.length)) return false;
  m.appValue = e.id;
  m.secondLocation = e.deleted;
  m.kind = static_cast<std::int16_t>(e.type);
  m.status = static_cast<std::int16_t>(e.status);
  return true;
}

bool CSmsMessageFile::LoadMeta(Entry& e) {
  if (e.metaLoaded) return true;
  _SSMSMessage m;
  CMyArchive ar(file_.get());
  ar.Seek(e.parts[0].offset, 0);
  if (!ReadRecord(ar, m, true, std::uint64_t(e.parts[0].offset) + e.parts[0].length)) return false;
  e.reference = m.reference;
  e.numbers = m.numbers;
  e.metaLoaded = true;
  return true;
}

int CSmsMessageFile::PartNumberOf(Part& p) {
  if (p.partNumber < 0) {
    unsigned char b[2] = {0, 0};
    file_->Seek(std::int64_t(p.offset) + 12, 0);
    file_->Read(b, 2);
    p.partNumber = b[0] | (b[1] << 8);
  }
  return p.partNumber;
}

// ------------------------------------------------------------- changes

std::uint32_t CSmsMessageFile::AddPart(_SSMSMessage& m, std::uint32_t syncValue) {
  if (!file_) return 0;
  if (IsLocalFolder(folder_)) {
    m.changed = 0;
  } else {
    std::uint32_t now[4];
    SmsContentHash(m, now);
    m.changed = IsSameHash(now, m.hash) ? 0 : 1;
  }
  Part part;
  part.sync = syncValue;
  part.partNumber = m.partNumber;
  {
    CMyArchive ar(file_.get());
    ar.Seek(appendPos_, 0);
    WriteRecord(ar, m);
  }
  const std::uint64_t end = file_->GetPosition();
  if (end <= appendPos_ || end > 0xFFFFFFF0u) return 0;
  part.offset = appendPos_;
  part.length = static_cast<std::uint32_t>(end - appendPos_);
  appendPos_ = static_cast<std::uint32_t>(end);
  dirty_ = true;

  const std::uint16_t type = static_cast<std::uint16_t>(m.kind), status = static_cast<std::uint16_t>(m.status);
  auto after = std::upper_bound(entries_.begin(), entries_.end(), m.time,
                                [](CTime t, const Entry& e) { return t < e.time; });
  const int p = static_cast<int>(after - entries_.begin());
  if (m.partCount > 1 && type != SMS_KIND_STATUS_REPORT) {
    for (int delta : {0, 1, 2, -1, -2, 3, -3}) {
      const int at = p + delta;
      if (at < 0 || at >= GetCount()) continue;
      Entry& e = entries_[static_cast<std::size_t>(at)];
      if (e.parts.size() >= m.partCount || e.type != type) continue;
      if (InReceivedPair(e.status) != InReceivedPair(status) || InStoredPair(e.status) != InStoredPair(status)) continue;
      if (!LoadMeta(e) || e.reference != m.reference || e.numbers != m.numbers) continue;
      bool clash = false;
      for (Part& q : e.parts)
        if (PartNumberOf(q) == m.partNumber) clash = true;
      if (clash) continue;
      auto it = std::find_if(e.parts.begin(), e.parts.end(), [&](Part& q) { return PartNumberOf(q) > m.partNumber; });
      e.parts.insert(it, part);
      return e.id;
    }
  }
  Entry e;
  e.id = ++counter_;
  e.time = m.time;
  e.type = type;
  e.status = status;
  e.deleted = m.secondLocation ? 1 : 0;
  e.parts.push_back(part);
  e.metaLoaded = true;
  e.reference = m.reference;
  e.numbers = m.numbers;
  Count(e, +1);
  entries_.insert(entries_.begin() + p, std::move(e));
  return counter_;
}

bool CSmsMessageFile::DeletePart(int pos, int part) {
  if (pos < 0 || pos >= GetCount()) return false;
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  if (part == -1) {
    Count(e, -1);
    entries_.erase(entries_.begin() + pos);
    dirty_ = true;
    return true;
  }
  if (!ValidPart(pos, part)) return false;
  // The bytes stay in the live file until the next flush compacts it.
  e.parts.erase(e.parts.begin() + part);
  if (e.parts.empty()) {
    Count(e, -1);
    entries_.erase(entries_.begin() + pos);
  }
  dirty_ = true;
  return true;
}

bool CSmsMessageFile::SetStatus(int pos, std::int16_t status) {
  if (pos < 0 || pos >= GetCount()) return false;
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  Count(e, -1);
  e.status = static_cast<std::uint16_t>(status);
  Count(e, +1);
  dirty_ = true;
  return true;
}

bool CSmsMessageFile::SetDeleted(int pos, bool deleted) {
  if (pos < 0 || pos >= GetCount()) return false;
  Entry& e = entries_[static_cast<std::size_t>(pos)];
  if ((e.deleted != 0) == deleted) return true;
  Count(e, -1);
  e.deleted = deleted ? 1 : 0;
  Count(e, +1);
  dirty_ = true;
  return true;
}

bool CSmsMessageFile::WriteField(const Part& p, std::uint32_t at, const void* data, std::uint32_t size) {
  if (!file_ || at + size > p.length) return false;
  file_->Seek(std::int64_t(p.offset) + at, 0);
  return file_->Write(data, size);  // one write: the field changes whole or not at all
}

bool CSmsMessageFile::SetNewMark(int pos, int part, std::uint8_t mark) {
  if (!ValidPart(pos, part)) return false;
  return WriteField(entries_[static_cast<std::size_t>(pos)].parts[static_cast<std::size_t>(part)], kAtNewMark, &mark, 1);
}

bool CSmsMessageFile::SetLocation(int pos, int part, std::uint32_t folder, std::uint16_t index, std::int16_t memory) {
  if (!ValidPart(pos, part)) return false;
  unsigned char b[8];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(folder >> (8 * i));
  b[4] = static_cast<unsigned char>(index);
  b[5] = static_cast<unsigned char>(index >> 8);
  b[6] = static_cast<unsigned char>(static_cast<std::uint16_t>(memory));
  b[7] = static_cast<unsigned char>(static_cast<std::uint16_t>(memory) >> 8);
  static_assert(kAtLocation == kAtFolder + 4, "folder and location are adjacent");
  return WriteField(entries_[static_cast<std::size_t>(pos)].parts[static_cast<std::size_t>(part)], kAtFolder, b, 8);
}

bool CSmsMessageFile::SetHash(int pos, int part, const std::uint32_t hash[4]) {
  if (!ValidPart(pos, part)) return false;
  unsigned char b[17];
  b[0] = 0;  // changed flag
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) b[1 + 4 * w + i] = static_cast<unsigned char>(hash[w] >> (8 * i));
  static_assert(kAtHash == kAtChanged + 1, "changed flag and hash are adjacent");
  return WriteField(entries_[static_cast<std::size_t>(pos)].parts[static_cast<std::size_t>(part)], kAtChanged, b, 17);
}

void CSmsMessageFile::Clear() {
  entries_.clear();
  unread_ = notDeleted_ = counter_ = 0;
  dirty_ = true;
}

// ------------------------------------------------------ old format

bool ReadOldSmsRecord(CMyArchive& ar, std::uint32_t version, _SSMSMessage& m, std::uint64_t limit) {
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
  if (!ReadSmsFolders(dir, profile, folders)) return true;  // nothing to convert
  std::vector<CSmsMessageFile*> files;
  bool ok = true;
  for (const SSmsFolder& f : folders) {
    CSmsMessageFile* file = CSmsMessageFile::Open(dir, profile, f.id, true);
    if (!file) ok = false;
    files.push_back(file);
  }
  std::vector<_SSMSMessage> old;
  if (ok && ReadOldSmsMessages(OldSmsMessagesPath(dir, profile), old)) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      int at = FindSmsFolder(folders, old[i].folder);
      if (at >= 0 && files[static_cast<std::size_t>(at)]) files[static_cast<std::size_t>(at)]->AddPart(old[i], 1);
      if (progress) progress(static_cast<int>((i * 100 + 100) / old.size()));
    }
  }
  for (CSmsMessageFile* f : files)
    if (f) {
      if (!f->Flush()) ok = false;
      CSmsMessageFile::Close(f);
    }
  return ok;
}

bool CreateSmsStore(const std::string& dir, std::uint32_t profile, std::uint16_t phoneInbox,
                    std::uint16_t phoneOutbox) {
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
  std::vector<SSmsFolder> folders;
  ReadSmsFolders(dir, profile, folders);
  for (const SSmsFolder& f : folders) CSmsMessageFile::Delete(dir, profile, f.id);
  qfile::Remove(SmsFoldersPath(dir, profile));
  qfile::Remove(OldSmsMessagesPath(dir, profile));
}

}  // namespace quillon
