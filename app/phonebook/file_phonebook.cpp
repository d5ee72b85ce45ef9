/*
 * Keeps one profile's phonebook as a file holding a full image plus an append-only journal of
 * changes, and works on an in-memory copy of its sorted entries. Loading reads the image (header,
 * records, index, number map), replays the journal frames in order, and upgrades or resorts when
 * needed. Each edit changes memory and logs a Put, Delete or Set at its position into pending_.
 * FlushLocked writes pending_ as one frame behind a header; when forced, or once the journal
 * outgrows its bound, FoldLocked writes the whole state as a new image instead. Open and Close
 * share one counted instance per path, and an address-book watcher and a background thread recheck
 * linked entries under the same recursive lock_.
 */
#include "app/phonebook/file_phonebook.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

#include "app/core/app_core.h"
#include "app/core/record_file.h"
#include "device/codec/sms.h"
#include "device/data/archive.h"
#include "device/data/internal_error.h"
#include "device/data/outlook.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon {
namespace {

// Reads archive primitives from a byte span; every read is checked against
// the end, and a failed read makes the reader fail for good.
class SpanReader {
 public:
  SpanReader(const unsigned char* data, std::size_t size) : p_(data), end_(data + size), begin_(data) {}
  bool ok() const { return ok_; }
  std::size_t pos() const { return static_cast<std::size_t>(p_ - begin_); }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }

  // Reads little-endian: bytes 01 02 read by U(2) give 0x0201. A short read fails the reader and
  // yields 0, so callers read a run of fields and test ok() once afterwards.
  std::uint32_t U(int bytes) {
    if (!ok_ || left() < static_cast<std::size_t>(bytes)) return Fail();
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint32_t(p_[i]) << (8 * i);
    p_ += bytes;
    return v;
  }
  std::uint32_t U32() { return U(4); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(U(2)); }
  std::uint8_t U8() { return static_cast<std::uint8_t>(U(1)); }

  // Decodes the archive length form: a byte below 0xFF is the length itself; 0xFF is followed by a
  // 16-bit word, where 0xFFFE means the string marker, 0xFFFF means a 32-bit length follows, and
  // anything else is the length. For example, FF 2C 01 gives 300.
  std::uint32_t Length() {
    std::uint32_t b = U8();
    if (b < 0xFF) return b;
    std::uint32_t w = U16();
    if (w == 0xFFFE) return CMyArchive::kMarker;
    if (w != 0xFFFF) return w;
    return U32();
  }
  // A string is the marker (FF FE FF), then a length in code units, then that many UTF-16 units,
  // low byte first. A missing marker or a missing length fails the reader and returns an empty
  // string.
  CString Str() {
    CString s;
    if (Length() != CMyArchive::kMarker) {
      Fail();
      return s;
    }
    std::uint32_t n = Length();
    // Comparing left()/2 with n, rather than 2*n with left(), cannot overflow, and it rejects a
    // count larger than the span before resize allocates for it.
    if (!ok_ || n == CMyArchive::kMarker || left() / 2 < n) {
      Fail();
      return s;
    }
    std::u16string& u = s.str();
    u.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) u[i] = static_cast<char16_t>(p_[2 * i] | (p_[2 * i + 1] << 8));
    p_ += 2 * std::size_t(n);
    return s;
  }

 private:
  // Moving p_ to the end makes left() zero, so every later read fails as well, without the caller
  // having to check.
  std::uint32_t Fail() {
    ok_ = false;
    p_ = end_;
    return 0;
  }
  const unsigned char* p_;
  const unsigned char* end_;
  const unsigned char* begin_;
  bool ok_ = true;
};

// Guards OpenList and every instance's useCount_; Open holds it through Load, so two opens of one
// path never both load it.
std::mutex g_openLock;
std::vector<FilePhonebook*>& OpenList() {
  static std::vector<FilePhonebook*> list;
  return list;
}

// Archive primitives into memory, byte for byte what CMyArchive writes.
class ByteWriter {
 public:
  // Appends to the caller's string, which must outlive the writer; nothing is buffered.
  explicit ByteWriter(std::string& out) : out_(out) {}
  void U8(std::uint32_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  // Mirrors SpanReader::Str. For example, "ab" becomes FF FE FF 02 61 00 62 00. A length of 300 is
  // written as FF 2C 01, and one of 0xFFFE or more as FF FF FF followed by four bytes.
  void Str(const CString& s) {
    U8(0xFF);
    U16(0xFFFE);
    const std::u16string& u = s.str();
    const std::uint32_t n = static_cast<std::uint32_t>(u.size());
    if (n < 0xFF) {
      U8(n);
    } else if (n < 0xFFFE) {
      U8(0xFF);
      U16(n);
    } else {
      U8(0xFF);
      U16(0xFFFF);
      U32(n);
    }
    for (char16_t c : u) U16(c);
  }
  // Overwrites four bytes that have already been written, so at+4 must not pass Size(); Serialize
  // uses it to fill placeholders.
  void Patch32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<char>(v >> (8 * i));
  }
  std::size_t Size() const { return out_.size(); }

 private:
  std::string& out_;
};

// One contact record as the file holds it.
template <class R>
void PutRecord(ByteWriter& w, const R& r) {
  // Record layout shared by the file and the journal; GetRecord reads these fields in exactly this
  // order.
  for (std::uint32_t x : r.outlookHash) w.U32(x);
  w.Str(r.location);
  w.U16(r.callerGroup);
  w.U8(r.isNew);
  w.U8(r.changed);
  for (std::uint32_t x : r.hash) w.U32(x);
  w.U16(static_cast<std::uint16_t>(r.defaultIndex));
  w.U16(r.defaultType);
  w.Str(r.defaultText);
  w.U32(static_cast<std::uint32_t>(r.items.size()));
  for (const auto& it : r.items) {
    w.U16(it.type);
    w.Str(it.text);
    w.U8(it.outlook ? 1 : 0);
  }
}

// Fills r from the reader. An item count with its top bit set is rejected outright, and an item
// cut short is not kept. The result is false if any read failed.
template <class R>
bool GetRecord(SpanReader& rr, R& r) {
  for (auto& x : r.outlookHash) x = rr.U32();
  r.location = rr.Str();
  r.callerGroup = rr.U16();
  r.isNew = rr.U8();
  r.changed = rr.U8();
  for (auto& x : r.hash) x = rr.U32();
  r.defaultIndex = static_cast<std::int16_t>(rr.U16());
  r.defaultType = rr.U16();
  r.defaultText = rr.Str();
  std::uint32_t items = rr.U32();
  if (static_cast<std::int32_t>(items) < 0) return false;
  for (std::uint32_t k = 0; k < items && rr.ok(); ++k) {
    SContactItem it;
    it.type = rr.U16();
    it.text = rr.Str();
    it.outlook = rr.U8() != 0;
    if (rr.ok()) r.items.push_back(std::move(it));
  }
  return rr.ok();
}

// The fields of an index entry in the journal: those the file's index
// holds, without the record's place.
// The index fields both the file and the journal keep, in file order.
template <class E>
void PutEntryFields(ByteWriter& w, const E& e) {
  // LoadFromBytes reads these same fields in this order from the index, followed by the record's
  // offset and length.
  w.U32(e.id);
  w.U32(e.outlookId);
  w.Str(e.first);
  w.Str(e.second);
  w.U16(e.memory);
  w.U8(e.deleted);
  w.U8(e.removed);
  w.U8(e.changedInOutlook);
}

// Journal form of an entry: its index fields followed by its whole record inline, so a frame needs
// no offsets into the file.
template <class E>
void PutEntry(ByteWriter& w, const E& e) {
  PutEntryFields(w, e);
  PutRecord(w, e.record);
}

// Reads what PutEntry writes; the record is parsed only when the fields before it read cleanly.
template <class E>
bool GetEntry(SpanReader& r, E& e) {
  e.id = r.U32();
  e.outlookId = r.U32();
  e.first = r.Str();
  e.second = r.Str();
  e.memory = r.U16();
  e.deleted = r.U8();
  e.removed = r.U8();
  e.changedInOutlook = r.U8();
  return r.ok() && GetRecord(r, e.record);
}

// Journal records.
constexpr std::uint8_t kOpHeader = 'H';  // version, counter, name order
constexpr std::uint8_t kOpPut = 'P';     // position, entry: inserted there
constexpr std::uint8_t kOpDelete = 'D';  // position: removed
constexpr std::uint8_t kOpSet = 'S';     // position, entry: its fields now
// A journal smaller than this is never folded early; above it, once it is
// as large as the file, so that folding costs at most one file write per
// file's worth of changes.
constexpr std::uint64_t kMinFoldBound = 256 * 1024;

}  // namespace

// Profile 7 gives "Phonebook_7.dat"; its old-form file is "Phonebook7.dat".
std::string PhonebookFileName(std::uint32_t profileId) { return "Phonebook_" + std::to_string(profileId) + ".dat"; }
std::string OldPhonebookFileName(std::uint32_t profileId) { return "Phonebook" + std::to_string(profileId) + ".dat"; }

// journal_ is built from path_ and not from the moved-from parameter, so path_ must be declared
// ahead of journal_ in the class for it to be set already.
FilePhonebook::FilePhonebook(std::string path, const CProfileItem& profile)
    : path_(std::move(path)), profile_(profile), journal_(path_) {}

// The watcher callback and the checker thread both capture this, so both are stopped before any
// member is destroyed.
FilePhonebook::~FilePhonebook() {
  StopWatchingAddressBook();
  StopBackgroundCheck();
}

// A throwaway instance with no entries: needFold_ sends FlushLocked to FoldLocked, which writes a
// complete empty image through WriteCheckpoint. The result is whether that write succeeded.
bool FilePhonebook::CreateEmpty(const std::string& path, int nameOrder) {
  FilePhonebook db(path, CProfileItem());
  db.nameOrder_ = static_cast<std::uint32_t>(nameOrder);
  // A journal left beside a file of the same name belongs to another
  // phonebook: the fold removes it.
  db.needFold_ = true;
  return db.FlushLocked();
}

// Gives the state a reader would see. With no journal frames the image bytes are returned as they
// are; otherwise they are loaded, the frames are replayed and the state is serialized again.
bool FilePhonebook::ReadCurrentBytes(const std::string& path, std::string& bytes) {
  StoreSnapshot snap;
  if (!ReadStoreSnapshot(path, snap)) return false;
  if (snap.frames.empty()) {
    bytes = std::move(snap.main);
    return true;
  }
  FilePhonebook db(path, CProfileItem());
  if (!db.LoadFromBytes(reinterpret_cast<const unsigned char*>(snap.main.data()), snap.main.size())) return false;
  // ApplyFrame and the calls it makes expect lock_ to be held.
  std::lock_guard<std::recursive_mutex> l(db.lock_);
  // Each frame is an offset and a length into snap.journal. Replay stops at the first frame not
  // understood, so the bytes reflect only the frames before it.
  for (const auto& f : snap.frames)
    if (!db.ApplyFrame(reinterpret_cast<const unsigned char*>(snap.journal.data()) + f.first, f.second)) break;
  bytes = db.Serialize();
  return true;
}

// Takes the path from the core and uses the settings' name view as the fallback name order.
FilePhonebook* FilePhonebook::Open(AppCore& core, const CProfileItem& profile, int nameOrder,
                                   PhonebookOpenError* error) {
  return Open(core.PathOf(PhonebookFileName(profile.m_nId)), profile, nameOrder, core.GetSettings().nameView, error);
}

// Returns the shared instance for this path, or loads a new one. On failure it returns nullptr,
// and *error (when given) says why.
FilePhonebook* FilePhonebook::Open(const std::string& path, const CProfileItem& profile, int nameOrder,
                                   int defaultNameOrder, PhonebookOpenError* error) {
  if (error) *error = PhonebookOpenError::None;
  std::lock_guard<std::mutex> g(g_openLock);
  for (FilePhonebook* db : OpenList()) {
    if (db->path_ != path) continue;
    ++db->useCount_;
    std::lock_guard<std::recursive_mutex> l(db->lock_);
    db->profile_ = profile;
    // Only 1 or 2 counts as a request; any other value, such as 0, keeps the order the file
    // already has.
    if ((nameOrder == 1 || nameOrder == 2) && static_cast<std::uint32_t>(nameOrder) != db->nameOrder_) {
      db->ResortLocked(nameOrder);
    }
    return db;
  }
  auto* db = new FilePhonebook(path, profile);
  if (!db->Load(nameOrder, defaultNameOrder, error)) {
    delete db;
    return nullptr;
  }
  db->useCount_ = 1;
  OpenList().push_back(db);
  return db;
}

void FilePhonebook::Close(FilePhonebook* db) {
  if (!db) return;
  {
    std::lock_guard<std::mutex> g(g_openLock);
    // Other users still hold it: the instance stays open and unchanged.
    if (--db->useCount_ > 0) return;
    auto& list = OpenList();
    list.erase(std::remove(list.begin(), list.end(), db), list.end());
  }
  // Done outside lock_, because the checker thread and the watcher callback both take lock_, and
  // joining them while holding it would wait forever.
  db->StopWatchingAddressBook();
  db->StopBackgroundCheck();
  {
    std::lock_guard<std::recursive_mutex> l(db->lock_);
    // Folding what this object journalled leaves the file complete at
    // rest. A journal someone else left is not ours to fold unread by them.
    if (db->FlushLocked() && db->appended_ && !db->readOnly_) db->FoldLocked();
  }
  delete db;
}

// Reads the file, or first creates an empty one when it cannot be read. Then it replays the
// journal, records the checkpoint state and settles the version and name order. On failure it
// returns false and sets *error.
bool FilePhonebook::Load(int nameOrder, int defaultNameOrder, PhonebookOpenError* error) {
  StoreSnapshot snap;
  if (!ReadStoreSnapshot(path_, snap)) {
    // Example: a requested order of 0 with a default of 2 gives 2; with a default of 5 it gives 1.
    int order = (nameOrder == 1 || nameOrder == 2) ? nameOrder : defaultNameOrder;
    if (order != 1 && order != 2) order = 1;
    if (!CreateEmpty(path_, order) || !ReadStoreSnapshot(path_, snap)) {
      if (error) *error = PhonebookOpenError::CannotOpen;
      return false;
    }
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(snap.main.data());
  // The version is the first little-endian word. A file shorter than 4 bytes reads as version 0
  // here and is rejected by LoadFromBytes.
  const std::uint32_t version =
      snap.main.size() >= 4 ? (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | std::uint32_t(bytes[3]) << 24) : 0;
  if (version > kPhonebookVersion) {
    // Versions are a small major number and a minor one (0x20205): a first
    // word far beyond that is no newer phonebook but something else under
    // this name, damaged. Either way it is neither read nor written back.
    if (error) *error = version <= kLargestPlausiblePhonebookVersion ? PhonebookOpenError::Newer : PhonebookOpenError::Damaged;
    return false;
  }
  if (!LoadFromBytes(bytes, snap.main.size())) {
    // A damaged file is reported by its name to the user; it is no fault
    // of the program.
    if (error) *error = PhonebookOpenError::Damaged;
    return false;
  }
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    for (const auto& f : snap.frames) {
      if (!ApplyFrame(reinterpret_cast<const unsigned char*>(snap.journal.data()) + f.first, f.second)) {
        // Checked but not understood: what came before stands, and the
        // next flush writes the whole state afresh.
        needFold_ = true;
        break;
      }
    }
    // Computed again after replay, because Set frames may have changed changedInOutlook.
    hasOutlookChanges_ = std::any_of(entries_.begin(), entries_.end(),
                                     [](const std::unique_ptr<Entry>& e) { return e->changedInOutlook != 0; });
    // Until the journal knows the identity of the image it follows, the image bytes are kept in
    // checkpoint_ so the first append can compute that identity.
    journal_.Adopt(snap);
    checkpointSize_ = snap.main.size();
    if (!journal_.CheckpointKnown()) checkpoint_ = std::move(snap.main);
  }
  // An older file gets its number map rebuilt from the records and is written back whole at the
  // current version.
  if (version_ < kPhonebookVersion) {
    RebuildMapLocked();
    version_ = kPhonebookVersion;
    needFold_ = true;
    FlushLocked();
  }
  // A stored order other than 1 or 2 is replaced by the requested one, else by the default;
  // anything but 2 becomes 1.
  if (nameOrder_ != 1 && nameOrder_ != 2) {
    int order = (nameOrder == 1 || nameOrder == 2) ? nameOrder : defaultNameOrder;
    ResortLocked(order == 2 ? 2 : 1);
  } else if ((nameOrder == 1 || nameOrder == 2) && static_cast<std::uint32_t>(nameOrder) != nameOrder_) {
    ResortLocked(nameOrder);
  }
  return true;
}

bool FilePhonebook::LoadFromBytes(const std::vector<unsigned char>& bytes) {
  return LoadFromBytes(bytes.data(), bytes.size());
}

// Parses a complete image: a 20-byte header, the records, the index and the number map. Everything
// is parsed into locals and installed only once all of it read cleanly.
bool FilePhonebook::LoadFromBytes(const unsigned char* data, std::size_t size) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  struct Span {
    const unsigned char* p;
    std::size_t n;
    std::size_t size() const { return n; }
    const unsigned char* data() const { return p; }
  } bytes{data, size};
  // Cleared first, so a failed load leaves the phonebook empty while version_, counter_ and
  // nameOrder_ keep their old values.
  entries_.clear();
  map_.clear();
  SpanReader head(bytes.data(), bytes.size());
  // Header words in order: version, index offset, map offset, id counter, name order. An empty
  // phonebook is 28 bytes: index at 20 holding count 0, map at 24 holding count 0.
  std::uint32_t version = head.U32(), indexOffset = head.U32(), mapOffset = head.U32();
  std::uint32_t counter = head.U32(), order = head.U32();
  if (!head.ok()) return false;
  // The index needs at least its count and one more word behind it would
  // be an entry; an empty index is exactly 4 bytes. The map needs its count.
  if (indexOffset < 20 || indexOffset > bytes.size() || bytes.size() - indexOffset < 4) return false;
  if (mapOffset < 20 || mapOffset > bytes.size() || bytes.size() - mapOffset < 4) return false;

  SpanReader idx(bytes.data() + indexOffset, bytes.size() - indexOffset);
  std::uint32_t n = idx.U32();
  std::vector<std::unique_ptr<Entry>> entries;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (std::uint32_t i = 0; i < n && idx.ok(); ++i) {
    auto ep = std::make_unique<Entry>();
    Entry& e = *ep;
    e.id = idx.U32();
    e.outlookId = idx.U32();
    e.first = idx.Str();
    e.second = idx.Str();
    e.memory = idx.U16();
    e.deleted = idx.U8();
    e.removed = idx.U8();
    e.changedInOutlook = idx.U8();
    std::uint32_t off = idx.U32(), len = idx.U32();
    if (!idx.ok()) return false;
    // Each record must lie wholly inside the buffer and after the header; otherwise the whole file
    // is refused.
    if (off < 20 || off > bytes.size() || len > bytes.size() - off) return false;
    spans.emplace_back(off, len);
    entries.push_back(std::move(ep));
  }
  if (!idx.ok()) return false;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry& e = *entries[i];
    Record& r = e.record;
    SpanReader rr(bytes.data() + spans[i].first, spans[i].second);
    // Records from kPhonebookOldRecordVersion on use the current layout; earlier ones are read
    // field by field below and converted.
    if (version >= kPhonebookOldRecordVersion) {
      if (!GetRecord(rr, r)) return false;
    } else {
      // Earlier records: identifiers and names ahead, no default number
      // copy, no kept-in-address-book flags.
      rr.U32();
      rr.U32();
      r.location = rr.Str();
      // Whether two extra strings follow depends on the memory named by the location, as the
      // current profile_ describes it, so an old file is read through the profile set at
      // construction.
      CPhonebookProperty& mem = profile_.GetPhonebookProperty(GetMemoryFromString(r.location));
      if (!mem.m_bOutlook) {
        rr.Str();
        rr.Str();
      }
      r.callerGroup = rr.U16();
      r.isNew = rr.U8();
      rr.U8();
      for (auto& w : r.hash) w = rr.U32();
      r.defaultIndex = static_cast<std::int16_t>(rr.U16());
      std::uint32_t items = rr.U32();
      if (static_cast<std::int32_t>(items) < 0) return false;
      for (std::uint32_t k = 0; k < items && rr.ok(); ++k) {
        SContactItem it;
        it.type = rr.U16();
        it.text = rr.Str();
        if (rr.ok()) r.items.push_back(std::move(it));
      }
      if (!r.items.empty()) {
        // An out-of-range default falls back to the first item: defaultIndex -1 with three items
        // takes item 0's type and text.
        int d = (r.defaultIndex >= 0 && r.defaultIndex < static_cast<int>(r.items.size())) ? r.defaultIndex : 0;
        r.defaultType = r.items[static_cast<std::size_t>(d)].type;
        r.defaultText = r.items[static_cast<std::size_t>(d)].text;
      }
    }
    if (!rr.ok()) return false;
  }

  SpanReader mr(bytes.data() + mapOffset, bytes.size() - mapOffset);
  std::uint32_t m = mr.U32();
  std::map<std::u16string, std::uint32_t> map;
  // Stored positions are 1-based and are turned into ids here, so the map stays correct however
  // entries later move. For example, at = 3 maps the key to entries[2]'s id.
  for (std::uint32_t i = 0; i < m && mr.ok(); ++i) {
    CString key = mr.Str();
    std::uint32_t at = mr.U32();
    // A position outside the index names nobody: such a key finds nothing.
    if (mr.ok() && at >= 1 && at <= entries.size()) map[key.str()] = entries[at - 1]->id;
  }
  if (!mr.ok()) return false;

  version_ = version;
  counter_ = counter;
  nameOrder_ = order;
  hasOutlookChanges_ = false;
  for (auto& e : entries)
    if (e->changedInOutlook) hasOutlookChanges_ = true;
  // The counter must stay ahead of every identifier given out, or a later
  // addition would repeat one.
  for (auto& e : entries) counter_ = std::max(counter_, e->id);
  entries_ = std::move(entries);
  map_ = std::move(map);
  // The position cache, the location search start and the dirty flag belong to the previous
  // contents and are reset.
  posValid_ = false;
  dirty_ = false;
  lastLocationHit_ = 0;
  return true;
}

void FilePhonebook::SetAddressBook(IPOutlookApp* app) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  outlook_ = app;
}

void FilePhonebook::SetNotify(PhonebookNotify notify) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  notify_ = std::move(notify);
}

// Calls the callback on whichever thread posts, including the checker thread and the watcher, and
// in several paths while lock_ is held.
void FilePhonebook::Post(std::uint32_t code, std::intptr_t value) {
  if (notify_) notify_(code, value);
}

int FilePhonebook::GetCount() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return static_cast<int>(entries_.size());
}

std::uint32_t FilePhonebook::Version() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return version_;
}

int FilePhonebook::GetNameOrder() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return static_cast<int>(nameOrder_);
}

CProfileItem FilePhonebook::GetProfile() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return profile_;
}

void FilePhonebook::SetProfile(const CProfileItem& profile) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  profile_ = profile;
}

// Any stored order other than 2 sorts as order 1, so an unset order still gives a usable key.
CString FilePhonebook::SortName(const Entry& e) const {
  return ::GetFullName(nameOrder_ == 2 ? 2 : 1, false, e.first, e.second);
}

// Numbers that agree in their last seven characters after AdjustNumber share one key, and so one
// map slot.
CString FilePhonebook::NumberKey(const CString& number) { return AdjustNumber(number).Right(7); }

// Builds a CContact from an entry. Index gives names, flags, location, hash and caller group;
// DefaultNumber adds only the stored default item; other modes add all items and pick the default
// again.
void FilePhonebook::FillContact(const Entry& e, CContact& c, ReadMode mode) {
  c = CContact(profile_);
  c.m_nId = e.id;
  c.m_nOutlookId = e.outlookId;
  c.m_strFirstName = e.first;
  c.m_strLastName = e.second;
  c.m_bRemovedFromOutlook = e.removed != 0;
  c.m_bChangedInOutlook = e.changedInOutlook != 0;
  const Record& r = e.record;
  c.m_strLocation = r.location;
  c.m_bNew = r.isNew != 0;
  c.m_bChanged = r.changed != 0;
  std::copy(std::begin(r.hash), std::end(r.hash), c.m_hash);
  c.SetCallerGroup(r.callerGroup);
  if (mode == ReadMode::Index) return;
  if (mode == ReadMode::DefaultNumber) {
    // An entry with no items and no default text gets no item at all.
    if (!r.items.empty() || !r.defaultText.IsEmpty()) c.AddItem(r.defaultType, r.defaultText, r.defaultIndex >= 0);
    return;
  }
  bool merged = false;
  // Merging happens only for a linked entry, with an address book set, in a memory the profile
  // marks as kept there.
  if (mode == ReadMode::Merged && e.outlookId != 0 && outlook_ && c.GetMemory().m_bOutlook) {
    merged = SUCCEEDED(c.ReadFromOutlook(outlook_, false));
    if (!merged) {
      // The linked contact is gone: what the file holds is all there is.
      c.m_strFirstName = e.first;
      c.m_strLastName = e.second;
      c.ClearItems();
    }
  }
  for (std::size_t k = 0; k < r.items.size(); ++k) {
    const SContactItem& it = r.items[k];
    // After a successful merge, items flagged as from the address book were just read from it, so
    // the file's copies are skipped to avoid doubling them.
    if (merged && it.outlook) continue;
    c.AddItem(it.type, it.text, false, merged ? false : it.outlook);
  }
  // The default is found by type and text, not by index, because merging can change the order of
  // items.
  if (r.defaultIndex >= 0) {
    for (int i = 0; i < c.GetItemsCount(); ++i) {
      if (c.GetItemTypeAt(i) == r.defaultType && c.GetItemTextAt(i, false) == r.defaultText) {
        c.SetDefaultNumber(i);
        break;
      }
    }
  }
}

bool FilePhonebook::GetContact(int pos, CContact& contact, ReadMode mode) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ValidPos(pos)) return false;
  FillContact(*entries_[static_cast<std::size_t>(pos)], contact, mode);
  return true;
}

// Lower bound by case-insensitive sort name, so a new entry goes ahead of equal names. With "Ann",
// "Bob", "bob", "Cy", inserting "Bob" returns 1.
int FilePhonebook::InsertPositionLocked(const CString& fullName) const {
  int lo = 0, hi = static_cast<int>(entries_.size());
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (SortName(*entries_[static_cast<std::size_t>(mid)]).CompareNoCase(fullName) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Takes checkLock_ while holding lock_. Other code never holds checkLock_ while taking lock_,
// which keeps that order free of deadlock.
std::uint32_t FilePhonebook::AddContact(CContact& contact, bool syncMark, bool writeToOutlook) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  bool wasChecking = false;
  std::uint32_t id = AddLocked(contact, syncMark, writeToOutlook, -1, 0);
  {
    std::lock_guard<std::mutex> g(checkLock_);
    wasChecking = checking_;
  }
  // A linked contact added while no background check runs gets its own finished notice carrying
  // the profile id.
  if (contact.m_nOutlookId != 0 && !wasChecking) Post(kPbCheckFinished, static_cast<std::intptr_t>(profile_.m_nId));
  return id;
}

// Builds an entry from the contact, inserts it at its sorted place, maps its numbers and logs a
// Put. A nonzero forcedId keeps an existing identifier instead of taking the next one.
std::uint32_t FilePhonebook::AddLocked(CContact& contact, bool syncMark, bool writeToOutlook, int forcedPos,
                                       std::uint32_t forcedId) {
  (void)forcedPos;
  contact.SetProfile(profile_);
  // Runs before the entry is built, so whatever WriteToOutlook leaves in the contact is what gets
  // stored.
  if (writeToOutlook && outlook_) contact.WriteToOutlook(outlook_);
  HCRYPTPROV prov = 0;
  std::uint32_t now[4] = {0, 0, 0, 0};
  contact.GetPhonebookItemHash(prov, now);

  auto ep = std::make_unique<Entry>();
  Entry& e = *ep;
  Record& r = e.record;
  if (contact.m_nOutlookId != 0 && outlook_) {
    std::unique_ptr<IContact> oc;
    if (SUCCEEDED(outlook_->GetItemFromOid(contact.m_nOutlookId, oc))) GetOutlookContactHash(prov, *oc, r.outlookHash);
  }
  r.location = contact.m_strLocation;
  r.callerGroup = contact.GetCallerGroup();
  r.isNew = contact.m_bNew ? 1 : 0;
  // changed is set when the hash of the contact's items now differs from the hash the contact
  // carries.
  r.changed = IsSameHash(now, contact.m_hash) ? 0 : 1;
  std::copy(std::begin(contact.m_hash), std::end(contact.m_hash), r.hash);
  r.defaultIndex = contact.GetStoredDefaultNumber();
  int d = contact.GetIndexDefaultNumber();
  // An out-of-range default becomes the first item, or none: d = 5 with three items gives 0, and
  // with no items gives -1.
  if (d < 0 || d >= contact.GetItemsCount()) d = contact.GetItemsCount() > 0 ? 0 : -1;
  if (d >= 0) {
    r.defaultType = contact.GetItemTypeAt(d);
    r.defaultText = contact.GetItemTextAt(d, false);
  } else {
    r.defaultType = PIT_GENERAL;
    r.defaultText.Empty();
  }
  for (int i = 0; i < contact.GetItemsCount(); ++i) {
    SContactItem it;
    it.type = contact.GetItemTypeAt(i);
    it.text = contact.GetItemTextAt(i, false);
    it.outlook = contact.GetItemOutlookAt(i);
    r.items.push_back(std::move(it));
  }
  // ++counter_ keeps new ids above every one the load saw; a forced id leaves the counter as it
  // is.
  e.id = forcedId ? forcedId : ++counter_;
  contact.m_nId = e.id;
  e.outlookId = contact.m_nOutlookId;
  e.first = contact.m_strFirstName;
  e.second = contact.m_strLastName;
  e.memory = static_cast<std::uint16_t>(GetMemoryFromString(contact.m_strLocation));
  e.deleted = 0;
  e.removed = contact.m_bRemovedFromOutlook ? 1 : 0;
  e.changedInOutlook = 0;
  e.checked = true;
  e.syncMark = syncMark;

  int pos = InsertPositionLocked(SortName(e));
  entries_.insert(entries_.begin() + pos, std::move(ep));
  posValid_ = false;
  const Entry& added = *entries_[static_cast<std::size_t>(pos)];
  for (const auto& it : added.record.items) {
    if (!SPI_IsNumber(it.type)) continue;
    CString key = NumberKey(it.text);
    // A key already in the map is taken over by this entry.
    if (!key.IsEmpty()) map_[key.str()] = added.id;
  }
  // Logged after the insert, because the frame carries the entry that now sits at pos.
  LogPut(pos);
  dirty_ = true;
  return added.id;
}

void FilePhonebook::DeleteLocked(int pos) {
  // Logged before the erase, while pos still names this entry; replay deletes at the same
  // position.
  LogDelete(pos);
  const Entry& e = *entries_[static_cast<std::size_t>(pos)];
  // Only the entry's own numbers can name it in the map.
  for (const auto& it : e.record.items) {
    if (!SPI_IsNumber(it.type)) continue;
    auto m = map_.find(NumberKey(it.text).str());
    if (m != map_.end() && m->second == e.id) map_.erase(m);
  }
  entries_.erase(entries_.begin() + pos);
  posValid_ = false;
  // Keeps the remembered hit on the same entry: hit 5, delete 2 gives 4.
  if (lastLocationHit_ > pos) --lastLocationHit_;
  dirty_ = true;
}

// Rebuilds the id-to-position table at most once after each change that moves entries; every
// insert, erase or reorder clears posValid_.
int FilePhonebook::PositionOfId(std::uint32_t id) {
  if (!posValid_) {
    posOf_.clear();
    posOf_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) posOf_.emplace(entries_[i]->id, static_cast<std::uint32_t>(i));
    posValid_ = true;
  }
  auto it = posOf_.find(id);
  return it == posOf_.end() ? -1 : static_cast<int>(it->second);
}

// Frame record: op byte, 32-bit position, entry in journal form.
void FilePhonebook::LogPut(int pos) {
  ByteWriter w(pending_);
  w.U8(kOpPut);
  w.U32(static_cast<std::uint32_t>(pos));
  PutEntry(w, *entries_[static_cast<std::size_t>(pos)]);
}

void FilePhonebook::LogDelete(int pos) {
  ByteWriter w(pending_);
  w.U8(kOpDelete);
  w.U32(static_cast<std::uint32_t>(pos));
}

void FilePhonebook::LogSet(int pos) {
  ByteWriter w(pending_);
  w.U8(kOpSet);
  w.U32(static_cast<std::uint32_t>(pos));
  PutEntry(w, *entries_[static_cast<std::size_t>(pos)]);
}

// Replays one flush's changes: the same steps at the same positions as the
// process that wrote them took, so the result is the same to the byte.
bool FilePhonebook::ApplyFrame(const unsigned char* data, std::size_t size) {
  SpanReader r(data, size);
  while (r.ok() && r.left() > 0) {
    // A header updates version, counter and name order and takes no position.
    const std::uint8_t op = r.U8();
    if (op == kOpHeader) {
      std::uint32_t version = r.U32(), counter = r.U32(), order = r.U32();
      if (!r.ok()) return false;
      version_ = version;
      counter_ = counter;
      nameOrder_ = order;
      continue;
    }
    const std::uint32_t pos = r.U32();
    if (!r.ok()) return false;
    if (op == kOpDelete) {
      if (pos >= entries_.size()) return false;
      DeleteLocked(static_cast<int>(pos));
      continue;
    }
    auto e = std::make_unique<Entry>();
    if ((op != kOpPut && op != kOpSet) || !GetEntry(r, *e)) return false;
    // Sync marks and checked flags are not in the journal, so the in-memory ones stay; a Set
    // leaves the number map untouched.
    if (op == kOpSet) {
      if (pos >= entries_.size()) return false;
      Entry& old = *entries_[pos];
      e->syncMark = old.syncMark;
      e->checked = old.checked;
      old = std::move(*e);
      posValid_ = false;
      continue;
    }
    // pos equal to the size appends at the end.
    if (pos > entries_.size()) return false;
    entries_.insert(entries_.begin() + pos, std::move(e));
    posValid_ = false;
    const Entry& added = *entries_[pos];
    for (const auto& it : added.record.items) {
      if (!SPI_IsNumber(it.type)) continue;
      CString key = NumberKey(it.text);
      if (!key.IsEmpty()) map_[key.str()] = added.id;
    }
  }
  // What the replay logged as it went is already in the journal.
  pending_.clear();
  return r.ok();
}

bool FilePhonebook::DeleteEntry(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ValidPos(pos)) return false;
  DeleteLocked(pos);
  return true;
}

// Delete plus re-add with the same id and sync mark. The name may change, so the returned position
// can differ from pos; the journal gets a Delete followed by a Put.
int FilePhonebook::ReplaceContact(int pos, CContact& contact, bool writeToOutlook) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ValidPos(pos)) return -1;
  const Entry& old = *entries_[static_cast<std::size_t>(pos)];
  std::uint32_t id = old.id;
  bool mark = old.syncMark;
  DeleteLocked(pos);
  AddLocked(contact, mark, writeToOutlook, pos, id);
  return FindById(id);
}

bool FilePhonebook::SetDeleted(int pos, bool deleted) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ValidPos(pos)) return false;
  Entry& e = *entries_[static_cast<std::size_t>(pos)];
  // An entry removed from the address book cannot be undeleted.
  if (!deleted && e.removed) return false;
  e.deleted = deleted ? 1 : 0;
  LogSet(pos);
  dirty_ = true;
  return true;
}

bool FilePhonebook::IsDeleted(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // An out-of-range position reads as deleted.
  return ValidPos(pos) ? entries_[static_cast<std::size_t>(pos)]->deleted != 0 : true;
}

bool FilePhonebook::IsRemovedFromOutlook(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) && entries_[static_cast<std::size_t>(pos)]->removed != 0;
}

bool FilePhonebook::IsChangedInOutlook(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) && entries_[static_cast<std::size_t>(pos)]->changedInOutlook != 0;
}

bool FilePhonebook::HasOutlookChanges() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return hasOutlookChanges_;
}

std::int16_t FilePhonebook::GetMemory(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // An out-of-range position yields memory 1.
  return ValidPos(pos) ? static_cast<std::int16_t>(entries_[static_cast<std::size_t>(pos)]->memory) : 1;
}

std::uint32_t FilePhonebook::GetId(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) ? entries_[static_cast<std::size_t>(pos)]->id : 0;
}

std::uint32_t FilePhonebook::GetOutlookId(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) ? entries_[static_cast<std::size_t>(pos)]->outlookId : 0;
}

bool FilePhonebook::IsNew(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) && entries_[static_cast<std::size_t>(pos)]->record.isNew != 0;
}

bool FilePhonebook::SetNew(int pos, bool isNew) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (!ValidPos(pos)) return false;
  entries_[static_cast<std::size_t>(pos)]->record.isNew = isNew ? 1 : 0;
  LogSet(pos);
  dirty_ = true;
  return true;
}

int FilePhonebook::FindById(std::uint32_t id) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return PositionOfId(id);
}

int FilePhonebook::FindByOutlookId(std::uint32_t oid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  // An outlook id of 0 means unlinked, so it never matches; otherwise the first linked entry wins.
  if (oid == 0) return -1;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i]->outlookId == oid) return static_cast<int>(i);
  return -1;
}

int FilePhonebook::FindByNumber(const CString& number) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  CString key = NumberKey(number);
  if (key.IsEmpty()) return -1;
  auto it = map_.find(key.str());
  // -1 when the key is unknown or its entry is gone.
  return it == map_.end() ? -1 : PositionOfId(it->second);
}

// Uses the nameOrder passed in, not the file's stored order.
CString FilePhonebook::GetNameByNumber(const CString& number, int nameOrder) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  int pos = FindByNumber(number);
  if (pos < 0) return CString();
  const Entry& e = *entries_[static_cast<std::size_t>(pos)];
  return ::GetFullName(nameOrder == 2 ? 2 : 1, false, e.first, e.second);
}

// Searches round from the last hit: with 5 entries and a last hit of 3, it checks 3, 4, 0, 1, 2.
int FilePhonebook::FindByLocation(const CString& location) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  const int n = static_cast<int>(entries_.size());
  if (n == 0) return -1;
  int start = (lastLocationHit_ >= 0 && lastLocationHit_ < n) ? lastLocationHit_ : 0;
  for (int k = 0; k < n; ++k) {
    int i = (start + k) % n;
    const Entry& e = *entries_[static_cast<std::size_t>(i)];
    // Entries already matched in this sync, or still new, are not found by location.
    if (e.syncMark || e.record.isNew) continue;
    if (e.record.location == location) {
      lastLocationHit_ = i;
      return i;
    }
  }
  return -1;
}

int FilePhonebook::FindNewAtLocation(const CString& location) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = *entries_[i];
    if (e.record.isNew && !e.syncMark && e.record.location == location) return static_cast<int>(i);
  }
  return -1;
}

// Sync marks live only in memory: they are neither journalled nor written to the file, so no flush
// is needed.
void FilePhonebook::ClearSyncMarks() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  for (auto& e : entries_) e->syncMark = false;
}

void FilePhonebook::SetSyncMark(int pos, bool mark) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (ValidPos(pos)) entries_[static_cast<std::size_t>(pos)]->syncMark = mark;
}

bool FilePhonebook::GetSyncMark(int pos) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return ValidPos(pos) && entries_[static_cast<std::size_t>(pos)]->syncMark;
}

int FilePhonebook::CountUnmarked() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [](const std::unique_ptr<Entry>& e) { return !e->syncMark; }));
}

// needFold_ makes the next flush write the whole empty image and drop the journal, since no frame
// records a clear.
void FilePhonebook::ClearAll() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  entries_.clear();
  map_.clear();
  posValid_ = false;
  counter_ = 0;
  lastLocationHit_ = 0;
  hasOutlookChanges_ = false;
  pending_.clear();
  needFold_ = true;
  dirty_ = true;
}

// When two entries share a key, the later one in sort order keeps it.
void FilePhonebook::RebuildMapLocked() {
  map_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    for (const auto& it : entries_[i]->record.items) {
      if (!SPI_IsNumber(it.type)) continue;
      CString key = NumberKey(it.text);
      if (!key.IsEmpty()) map_[key.str()] = entries_[i]->id;
    }
  }
}

// Re-sorts every entry under the given order (2, else 1) and writes the whole file. A running
// background check starts again from the top.
void FilePhonebook::ResortLocked(int nameOrder) {
  nameOrder_ = nameOrder == 2 ? 2u : 1u;
  const std::size_t n = entries_.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::vector<CString> names(n);
  for (std::size_t i = 0; i < n; ++i) names[i] = SortName(*entries_[i]);
  // Stable, so equal names keep their present relative order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return names[a].CompareNoCase(names[b]) < 0; });
  std::vector<std::unique_ptr<Entry>> sorted;
  sorted.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    sorted.push_back(std::move(entries_[order[k]]));
  }
  entries_ = std::move(sorted);
  posValid_ = false;
  // Sorting clears every address-book change flag and the summary flag with them.
  for (auto& e : entries_) e->changedInOutlook = 0;
  hasOutlookChanges_ = false;
  lastLocationHit_ = 0;
  // Every position moves: the whole file is written anew.
  pending_.clear();
  needFold_ = true;
  dirty_ = true;
  FlushLocked();
  {
    std::lock_guard<std::mutex> g(checkLock_);
    if (checking_) checkRestartFrom_ = 0;
  }
}

void FilePhonebook::Resort(int nameOrder) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  ResortLocked(nameOrder);
}

bool FilePhonebook::Flush() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  return FlushLocked();
}

// From here on every flush reports success without writing, and Close does not fold.
void FilePhonebook::KeepFileUnchanged() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  readOnly_ = true;
}

// Nothing to do when nothing is pending and no fold is asked for. Otherwise the changes go out as
// one journal frame, or as a full image once the journal would pass its bound.
bool FilePhonebook::FlushLocked() {
  if (readOnly_) return true;
  if (!needFold_ && pending_.empty()) return true;
  // Example: a 1 MiB file with a 900 KiB journal and 200 KiB pending passes the bound and folds. A
  // 10 KiB file folds only beyond 256 KiB of journal.
  const std::uint64_t bound = std::max<std::uint64_t>(kMinFoldBound, checkpointSize_);
  if (needFold_ || journal_.Size() + pending_.size() > bound) return FoldLocked();
  if (!journal_.CheckpointKnown()) {
    // The identity of the image is taken from the bytes kept since Load, just before the first
    // frame goes out; the copy is then freed.
    journal_.SetCheckpoint(IdentityOf(checkpoint_));
    std::string().swap(checkpoint_);
  }
  std::string frame;
  // 13 bytes of header: the op byte and three words.
  frame.reserve(13 + pending_.size());
  ByteWriter w(frame);
  w.U8(kOpHeader);
  w.U32(version_);
  w.U32(counter_);
  w.U32(nameOrder_);
  frame += pending_;
  // Not written: the changes stay pending and go with the next flush.
  if (!journal_.Append(frame)) return false;
  appended_ = true;
  pending_.clear();
  dirty_ = false;
  return true;
}

// Writes the full state as a new image in place of the file and its journal. On failure nothing is
// reset, so pending changes and the fold request stay for the next try.
bool FilePhonebook::FoldLocked() {
  const std::string bytes = Serialize();
  // A dead process renames nothing: the old file and its journal stay the
  // last state.
  if (!WriteCheckpoint(path_, bytes, journal_)) return false;
  checkpointSize_ = bytes.size();
  std::string().swap(checkpoint_);
  pending_.clear();
  needFold_ = false;
  appended_ = false;
  dirty_ = false;
  return true;
}

// Produces the image LoadFromBytes reads: header placeholders, the records, the index with each
// record's offset and length, then the number map with 1-based positions.
std::string FilePhonebook::Serialize() const {
  std::string out;
  ByteWriter w(out);
  // Header last: its offsets are known once the records are out.
  for (int i = 0; i < 5; ++i) w.U32(0);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  spans.reserve(entries_.size());
  std::unordered_map<std::uint32_t, std::uint32_t> posOf;
  posOf.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint32_t start = static_cast<std::uint32_t>(w.Size());
    PutRecord(w, entries_[i]->record);
    spans.emplace_back(start, static_cast<std::uint32_t>(w.Size()) - start);
    posOf.emplace(entries_[i]->id, static_cast<std::uint32_t>(i));
  }
  const std::uint32_t indexOffset = static_cast<std::uint32_t>(w.Size());
  w.U32(static_cast<std::uint32_t>(entries_.size()));
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    PutEntryFields(w, *entries_[i]);
    w.U32(spans[i].first);
    w.U32(spans[i].second);
  }
  const std::uint32_t mapOffset = static_cast<std::uint32_t>(w.Size());
  const std::size_t countAt = w.Size();
  w.U32(0);
  std::uint32_t count = 0;
  // Map keys whose id no longer has an entry are skipped, and the count written first is patched
  // afterwards to match.
  for (const auto& kv : map_) {
    auto at = posOf.find(kv.second);
    if (at == posOf.end()) continue;  // names a contact that is gone
    w.Str(CString(kv.first));
    w.U32(at->second + 1);
    ++count;
  }
  w.Patch32(countAt, count);
  w.Patch32(0, version_);
  w.Patch32(4, indexOffset);
  w.Patch32(8, mapOffset);
  w.Patch32(12, counter_);
  w.Patch32(16, nameOrder_);
  return out;
}

// ------------------------------------------------------ address-book watch

void FilePhonebook::CheckEntryLocked(int pos, bool background) {
  if (!ValidPos(pos)) return;
  Entry& e = *entries_[static_cast<std::size_t>(pos)];
  e.checked = true;
  if (e.outlookId == 0 || !outlook_) return;
  std::unique_ptr<IContact> oc;
  if (SUCCEEDED(outlook_->GetItemFromOid(e.outlookId, oc))) {
    HCRYPTPROV prov = 0;
    std::uint32_t h[4];
    GetOutlookContactHash(prov, *oc, h);
    // Unchanged since the stored hash: nothing to do.
    if (IsSameHash(h, e.record.outlookHash)) return;
    CContact c;
    FillContact(e, c, ReadMode::Merged);
    std::uint32_t id = e.id;
    bool mark = e.syncMark;
    std::uint8_t deleted = e.deleted;
    DeleteLocked(pos);
    // The re-added entry may sort elsewhere, and AddLocked sets checked on it.
    AddLocked(c, mark, false, -1, id);
    int now = FindById(id);
    if (now < 0) return;
    Entry& ne = *entries_[static_cast<std::size_t>(now)];
    // Restores the deleted flag and stores the new hash, so the next check sees it as unchanged.
    ne.deleted = deleted;
    std::copy(std::begin(h), std::end(h), ne.record.outlookHash);
    ne.changedInOutlook = 1;
    LogSet(now);
    hasOutlookChanges_ = true;
    dirty_ = true;
    FlushLocked();
    Post(kPbEntryChanged, now);
    return;
  }
  // Already marked gone: no second removal or notice.
  if (e.removed) return;
  e.deleted = 1;
  e.removed = 1;
  // Only background checks flag the removal as an address-book change.
  if (background) e.changedInOutlook = 1;
  LogSet(pos);
  hasOutlookChanges_ = true;
  dirty_ = true;
  Post(kPbEntryChanged, pos);
}

void FilePhonebook::CheckEntryAgainstOutlook(int pos, bool background) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  CheckEntryLocked(pos, background);
}

void FilePhonebook::CheckOutlookContact(std::uint32_t oid) {
  std::lock_guard<std::recursive_mutex> l(lock_);
  if (oid == 0) return;
  // Looks at entries linked to oid one at a time. Only a removal moves on to the next such entry;
  // an unchanged or re-read one ends the loop.
  for (;;) {
    int found = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i]->outlookId != oid) continue;
      // An entry already marked gone needs no second look.
      if (entries_[i]->removed) continue;
      found = static_cast<int>(i);
      break;
    }
    if (found < 0) break;
    std::uint32_t id = entries_[static_cast<std::size_t>(found)]->id;
    CheckEntryLocked(found, false);
    int now = FindById(id);
    // Unchanged or re-hashed: stop; a removed entry no longer matches.
    if (now >= 0 && !entries_[static_cast<std::size_t>(now)]->removed) break;
  }
  FlushLocked();
}

// Starts the watcher once. The result is true when it is already running and false when no address
// book is set; a failed start clears the flag so a later call can try again.
bool FilePhonebook::WatchAddressBook() {
  IPOutlookApp* app = nullptr;
  {
    std::lock_guard<std::recursive_mutex> l(lock_);
    app = outlook_;
  }
  if (!app || watching_.exchange(true)) return app != nullptr;
  // The callback captures this, so StopWatchingAddressBook must run before the instance is
  // destroyed.
  bool ok = app->StartWatching([this](IPOutlookApp::Change, std::uint32_t oid) { CheckOutlookContact(oid); });
  if (!ok) watching_ = false;
  return ok;
}

void FilePhonebook::StopWatchingAddressBook() {
  if (!watching_.exchange(false)) return;
  // Outside our lock: the watcher thread may be waiting for it.
  if (outlook_) outlook_->StopWatching();
}

// Rechecks every linked entry as a background check. Re-read entries flush as they go; the final
// flush writes the removals.
void FilePhonebook::CheckAllAgainstOutlook() {
  std::lock_guard<std::recursive_mutex> l(lock_);
  std::vector<std::uint32_t> ids;
  for (const auto& e : entries_)
    if (e->outlookId != 0) ids.push_back(e->id);
  // By identifier: a contact re-read from the address book may move.
  for (std::uint32_t id : ids) {
    int pos = FindById(id);
    if (pos >= 0) CheckEntryLocked(pos, true);
  }
  FlushLocked();
}

// checker_ stays joinable after the thread ends until StopBackgroundCheck joins it, so a second
// start needs a stop in between.
void FilePhonebook::StartBackgroundCheck() {
  std::lock_guard<std::mutex> g(checkLock_);
  if (checking_ || checker_.joinable()) return;
  stopCheck_ = false;
  checking_ = true;
  checkRestartFrom_ = -1;
  checker_ = std::thread([this] { CheckThread(); });
}

// Must be called without lock_ held, because the thread takes lock_ on every step and the join
// would wait for it. Posts a finished notice with 0 only when a check was still running.
void FilePhonebook::StopBackgroundCheck() {
  std::thread t;
  bool wasRunning = false;
  {
    std::lock_guard<std::mutex> g(checkLock_);
    stopCheck_ = true;
    wasRunning = checking_;
    t = std::move(checker_);
  }
  checkCv_.notify_all();
  if (t.joinable()) t.join();
  if (wasRunning) Post(kPbCheckFinished, 0);
}

// Walks positions from the top, rechecking entries not yet checked. It reads stop and restart
// requests under checkLock_ at each step and releases lock_ between steps.
void FilePhonebook::CheckThread() {
  Post(kPbCheckStarted, 0);
  int pos = 0;
  bool stopped = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(checkLock_);
      if (stopCheck_) {
        stopped = true;
        break;
      }
      if (checkRestartFrom_ >= 0) {
        pos = checkRestartFrom_;
        checkRestartFrom_ = -1;
      }
    }
    std::lock_guard<std::recursive_mutex> l(lock_);
    const int n = static_cast<int>(entries_.size());
    // Reached at once for an empty phonebook, so n is never 0 in the division below.
    if (pos >= n) {
      FlushLocked();
      break;
    }
    // Example: with 4 entries, positions 0 to 3 report 25, 50, 75, 100.
    Post(kPbCheckProgress, (pos * 100 + 100) / n);
    // A re-added entry is marked checked, so it is skipped when reached again further down.
    if (!entries_[static_cast<std::size_t>(pos)]->checked) {
      std::uint32_t id = entries_[static_cast<std::size_t>(pos)]->id;
      CheckEntryLocked(pos, true);
      // A contact re-read from the address book may sort further down: the
      // entries behind it move up, and the next one is now at `pos`.
      if (ValidPos(pos) && entries_[static_cast<std::size_t>(pos)]->id != id) continue;
    }
    ++pos;
  }
  {
    std::lock_guard<std::mutex> g(checkLock_);
    checking_ = false;
  }
  if (!stopped) Post(kPbCheckFinished, static_cast<std::intptr_t>(profile_.m_nId));
}

// --------------------------------------------------------- old-form file

bool ConvertOldPhonebook(AppCore& core, CProfileItem& profile, IPOutlookApp* outlook,
                         const std::function<void(int percent)>& progress) {
  const std::string oldPath = core.PathOf(OldPhonebookFileName(profile.m_nId));
  CRecordFile old;
  if (!old.OpenForRead(oldPath)) return true;  // nothing to convert
  // Order 0 keeps the file's order, or uses the settings' default for a new file.
  FilePhonebook* db = FilePhonebook::Open(core, profile, 0);
  if (!db) return false;
  db->SetAddressBook(outlook);
  const int count = std::max(0, old.Count());
  for (int i = 0; i < count && !old.AtEnd(); ++i) {
    CContact c(profile);
    // The end-of-file flag is cleared before each read, so a record cut short by the end is
    // detected and not added.
    old.Archive().ClearEndOfFile();
    c.ReadItemFromArchive(outlook, old.Archive(), outlook != nullptr);
    if (old.Archive().HitEndOfFile()) break;
    // A conversion cut short by a crash is run again: what already arrived
    // (same location and name) is not added twice.
    bool present = false;
    for (int p = 0; p < db->GetCount() && !present; ++p) {
      CContact have;
      db->GetContact(p, have, ReadMode::Index);
      present = have.m_strLocation == c.m_strLocation && have.m_strFirstName == c.m_strFirstName &&
                have.m_strLastName == c.m_strLastName;
    }
    // Added with a sync mark and written to the address book when one is set.
    if (!present) db->AddContact(c, true, true);
    // Example: with 4 records, progress is 25, 50, 75, 100.
    if (progress) progress((i * 100 + 100) / std::max(count, 1));
  }
  old.Close();
  bool ok = db->Flush();
  FilePhonebook::Close(db);
  // The old file goes only after a successful flush, so a failed conversion can be run again from
  // it.
  if (ok) std::remove(oldPath.c_str());
  return ok;
}

}  // namespace quillon
