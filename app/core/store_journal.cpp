/*
 * Reads and writes the change journal beside a database file. ReadStoreSnapshot reads the file and
 * its journal together. It accepts the journal only when the header's size, CRC-32 and Adler-32
 * match the file, and collects frames up to the first one that is cut short or fails its CRC.
 * StoreJournal::Adopt continues from that end. Append creates the header on first use, trims a
 * partial tail, then writes and flushes one frame at end_. WriteCheckpoint replaces the file,
 * removes the journal and points the object at the new checkpoint through SetCheckpoint.
 */
#include "app/core/store_journal.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "device/data/archive.h"
#include "platform/file_replace.h"

namespace quillon {
namespace {

constexpr unsigned char kMagic[4] = {'Q', 'J', 'N', 'L'};
constexpr std::uint32_t kLayout = 1;

// Little-endian: bytes 05 01 00 00 give 261; the caller keeps at+4 within the string.
std::uint32_t Le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

void PutLe32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// The input goes in chunks of at most 1<<30 bytes; a CRC carried across chunks equals the CRC of
// the whole.
std::uint32_t Crc(const char* p, std::size_t n) {
  uLong c = crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt at a time.
  while (n > 0) {
    uInt k = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    c = crc32(c, reinterpret_cast<const Bytef*>(p), k);
    p += k;
    n -= k;
  }
  return static_cast<std::uint32_t>(c);
}

std::uint32_t Adler(const char* p, std::size_t n) {
  uLong a = adler32(0L, Z_NULL, 0);
  while (n > 0) {
    uInt k = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    a = adler32(a, reinterpret_cast<const Bytef*>(p), k);
    p += k;
    n -= k;
  }
  return static_cast<std::uint32_t>(a);
}

// A replacement gives a new inode, and writing in place changes the size or the nanosecond mtime,
// so either shows up here.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

StoreIdentity IdentityOf(const std::string& bytes) {
  StoreIdentity id;
  id.size = static_cast<std::uint32_t>(bytes.size());
  id.crc = Crc(bytes.data(), bytes.size());
  id.adler = Adler(bytes.data(), bytes.size());
  return id;
}

std::string JournalPathOf(const std::string& storePath) { return storePath + ".journal"; }

bool ReadStoreSnapshot(const std::string& path, StoreSnapshot& s) {
  const std::string jpath = JournalPathOf(path);
  // A fold elsewhere replaces the file and then removes the journal: a
  // file read before the fold and a journal looked for after it would
  // lose the journal's changes. The file's identity on disk tells.
  for (int attempt = 0;; ++attempt) {
    struct stat before {}, after {};
    // Without a real file system there is nothing to stat, and the loop ends after one pass.
    const bool onDisk = !qfile::MemoryFileSystem() && ::stat(path.c_str(), &before) == 0;
    if (!qfile::ReadFile(path, s.main)) return false;
    s.frames.clear();
    s.journalValid = 0;
    s.identityKnown = false;
    if (qfile::ReadFile(jpath, s.journal) && s.journal.size() >= StoreJournal::kHeaderSize &&
        std::memcmp(s.journal.data(), kMagic, 4) == 0 && Le32(s.journal, 4) == kLayout) {
      StoreIdentity named;
      named.size = Le32(s.journal, 8);
      named.crc = Le32(s.journal, 12);
      named.adler = Le32(s.journal, 16);
      s.identity = IdentityOf(s.main);
      s.identityKnown = true;
      // A stale journal falls through with frames empty and journalValid 0, so the next Append
      // writes a fresh header over it.
      if (named == s.identity) {
        std::size_t at = StoreJournal::kHeaderSize;
        // at never passes the size, so the subtraction cannot wrap; a header alone leaves
        // journalValid at 20 (a journal with no frames).
        while (s.journal.size() - at >= StoreJournal::kFrameHeaderSize) {
          const std::uint32_t len = Le32(s.journal, at), crc = Le32(s.journal, at + 4);
          const std::size_t payload = at + StoreJournal::kFrameHeaderSize;
          // Comparing len with the bytes left avoids computing payload+len.
          if (len > s.journal.size() - payload || Crc(s.journal.data() + payload, len) != crc) break;
          // A frame with len 5 starting at 20 stores payload (28, 5); the next frame starts at 33.
          s.frames.emplace_back(payload, len);
          at = payload + len;
        }
        s.journalValid = at;
        return true;
      }
    } else {
      s.journal.clear();
    }
    // Up to nine reads: stop when the file's stat did not change during the read, otherwise read
    // again.
    if (!onDisk || attempt >= 8) return true;
    if (::stat(path.c_str(), &after) == 0 && SameFile(before, after)) return true;
  }
}

StoreJournal::StoreJournal(std::string storePath) : path_(JournalPathOf(storePath)) {}

StoreJournal::~StoreJournal() = default;

void StoreJournal::Adopt(const StoreSnapshot& s) {
  file_.reset();
  end_ = s.journalValid;
  // Bytes behind the last whole frame are cut before the next frame is written.
  trimNeeded_ = s.journalValid > 0 && s.journal.size() > s.journalValid;
  baseKnown_ = s.identityKnown;
  if (s.identityKnown) base_ = s.identity;
}

void StoreJournal::SetCheckpoint(const StoreIdentity& identity) {
  file_.reset();
  end_ = 0;
  trimNeeded_ = false;
  baseKnown_ = true;
  base_ = identity;
}

namespace {
// 4 magic bytes plus four u32 give kHeaderSize, 20.
std::string Header(const StoreIdentity& base) {
  std::string header(reinterpret_cast<const char*>(kMagic), 4);
  PutLe32(header, kLayout);
  PutLe32(header, base.size);
  PutLe32(header, base.crc);
  PutLe32(header, base.adler);
  return header;
}

std::string Frame(const std::string& payload) {
  std::string frame;
  frame.reserve(StoreJournal::kFrameHeaderSize + payload.size());
  PutLe32(frame, static_cast<std::uint32_t>(payload.size()));
  PutLe32(frame, Crc(payload.data(), payload.size()));
  frame += payload;
  return frame;
}
}  // namespace

std::string MakeJournalBytes(const std::string& checkpoint, const std::vector<std::string>& payloads) {
  std::string out = Header(IdentityOf(checkpoint));
  for (const std::string& p : payloads) out += Frame(p);
  return out;
}

bool StoreJournal::Create() {
  const std::string header = Header(base_);
  // In one step: a journal is either absent or has its whole header, and
  // a stale one in its place is gone with it.
  file_.reset();
  if (!qfile::ReplaceFile(path_, header)) return false;
  end_ = kHeaderSize;
  trimNeeded_ = false;
  return true;
}

bool StoreJournal::Append(const std::string& payload) {
  // A header needs a checkpoint identity, so without one nothing can be written.
  if (end_ == 0) {
    if (!baseKnown_ || !Create()) return false;
  }
  if (!file_) {
    file_ = std::make_unique<CMyFile>();
    // modeNoTruncate keeps the frames already in the journal.
    if (!file_->Open(path_, CMyFile::modeReadWrite | CMyFile::modeNoTruncate)) {
      file_.reset();
      return false;
    }
  }
  if (trimNeeded_) {
    // On failure the flag stays set and the next call trims again.
    if (!file_->SetLength(end_)) return false;
    trimNeeded_ = false;
  }
  const std::string frame = Frame(payload);
  file_->Seek(static_cast<std::int64_t>(end_), 0);
  if (!file_->Write(frame.data(), static_cast<std::uint32_t>(frame.size()))) {
    // The partial frame is cut on the next Append, which writes at the same end_.
    trimNeeded_ = true;
    return false;
  }
  file_->Flush();
  // end_ advances only after a successful write.
  end_ += frame.size();
  return true;
}

bool StoreJournal::Remove() {
  file_.reset();
  if (!qfile::Remove(path_)) return false;
  end_ = 0;
  trimNeeded_ = false;
  return true;
}

bool WriteCheckpoint(const std::string& path, const std::string& bytes, StoreJournal& journal) {
  const StoreIdentity id = IdentityOf(bytes);
  bool same = false;
  // The file is read back only when the identities match; identical bytes are not rewritten.
  if (journal.CheckpointKnown() && journal.Checkpoint() == id) {
    std::string current;
    same = qfile::ReadFile(path, current) && current == bytes;
  }
  if (!same && !qfile::ReplaceFile(path, bytes)) return false;
  // The journal names the old checkpoint: harmless once the file is new,
  // but when the file already held these bytes it would replay onto them.
  if ((journal.Exists() || qfile::Exists(journal.Path())) && !journal.Remove() && same) return false;
  // end_ is now 0, so the next Append starts with a new header.
  journal.SetCheckpoint(id);
  return true;
}

}  // namespace quillon
