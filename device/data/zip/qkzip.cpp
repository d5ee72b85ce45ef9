/*
 * Reads and edits ZIP archives in place. Open locks the file, finds the end record by scanning
 * backwards and loads every central directory header into entries_, which then serves lookups,
 * extraction and edits. All reads go through a ZipByteSource: a file descriptor after Open, or a
 * memory buffer for ParseDirectory. Writes go straight to the locked descriptor. Each edit keeps
 * the same order: cut the file at the directory offset, move or append entry data, then rewrite
 * the whole directory and end record from entries_ and fsync. Stored and deflated entries are
 * extracted with CRC and size checks, new entries are always deflated, and every size and offset
 * is 32-bit.
 */
#include "device/data/zip/qkzip.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/textconv.h"

// Four-byte record signatures. The first marks the end record that LocateCentralDir searches for
// and WriteCentralEnd writes. The second marks the local header checked before each entry's data.
// The third marks each central directory header written by WriteHeader.
const std::uint8_t CQkZip::m_gszSignature[4] = {0x50, 0x4B, 0x05, 0x06};
const std::uint8_t CQkZip::m_gszLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};
const std::uint8_t CQkZip::m_gszFileSignature[4] = {0x50, 0x4B, 0x01, 0x02};

namespace {
// Size of each read window and copy buffer, followed by the fixed sizes of the end record, local
// header and central header that the byte offsets below index into.
constexpr std::size_t kBlock = 8192;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
// The largest comment plus the end record itself.
constexpr std::uint64_t kSearchSpan = 65535 + kEndSize;

// Little-endian readers and writers, the byte order of every ZIP field; Le16 of the bytes 0x34,
// 0x12 gives 0x1234.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Names are nearly always ASCII, which needs no code-page converter.
CString FromArchiveText(const std::string& bytes) {
  // Bytes below 0x80 widen one-to-one into UTF-16 units; a single higher byte sends the whole
  // string through the ANSI converter.
  for (unsigned char c : bytes)
    if (c >= 0x80) return CString(textconv::FromAnsi(bytes));
  return CString(std::u16string(bytes.begin(), bytes.end()));
}
// The reverse of FromArchiveText: pure ASCII text narrows unit by unit, and any unit above 0x7F
// sends the whole string through the ANSI converter.
std::string ToArchiveText(const CString& text) {
  for (char16_t c : text.str())
    if (c >= 0x80) return textconv::ToAnsi(text.str());
  return std::string(text.str().begin(), text.str().end());
}

// Serves reads from a caller's buffer for ParseDirectory; it stores only the pointer, so the
// buffer must outlive it.
class MemorySource : public ZipByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t Length() override { return size_; }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    // Checks offset first so size_ - offset cannot wrap; with size 10, offset 8 and count 3, the
    // test 3 > 2 fails the read.
    if (offset > size_ || count > size_ - offset) return false;
    if (count) std::memcpy(buffer, data_ + offset, count);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Reads the archive descriptor with pread, which leaves the file position alone; the descriptor
// stays owned by CQkZip.
class FileSource : public ZipByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  std::uint64_t Length() override {
    struct stat st {};
    // A failed fstat reports length 0, which LocateCentralDir rejects as too short to hold an end
    // record.
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count) {
      // Short reads resume where they stopped; end of file (0) or any error other than EINTR fails
      // the whole read.
      ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// A file descriptor that closes itself.
struct Fd {
  // ExtractFile sets this to -1 after closing explicitly, so the destructor does not close the
  // descriptor a second time.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Sequential write loop for the output files opened by ExtractFile and CreateArchive; it retries
// partial writes and EINTR.
bool WriteAll(int fd, const void* buffer, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Stored names and lookup names are both normalised this way, so FindFile finds "a/b" when asked
// for "a\b".
void NormaliseName(CString& name) { name.Replace(u'\\', u'/'); }
}  // namespace

CQkZip::CQkZip() = default;

CQkZip::~CQkZip() { Close(); }

// Returns the object to its unopened state; a failed Open relies on this to leave no descriptor,
// lock or entries behind.
void CQkZip::Close() {
  if (fd_ >= 0) {
    ::close(fd_);  // releases the lock as well
    fd_ = -1;
  }
  fileSource_.reset();
  source_ = nullptr;
  writable_ = false;
  entries_.clear();
  comment_.Empty();
  end_ = EndRecord();
  endPosition_ = 0;
  path_.Empty();
}

int CQkZip::Open(const CString& path) {
  // Out of memory is a failure like any other; nothing is thrown to callers.
  try {
    Close();
    std::string p = path.ToUtf8();
    int fd;
    do {
      // Read-write first; writable_ is true only when this open succeeds.
      fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    bool writable = fd >= 0;
    // An archive on read-only media still lists and extracts.
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // The lock is non-blocking, so an archive held by another process fails Open instead of
    // waiting; writers take it exclusive, readers shared.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
      ::close(fd);
      return 0;
    }
    fd_ = fd;
    writable_ = writable;
    path_ = path;
    // The source must exist before ReadDirectory, which reads only through source_.
    fileSource_ = std::make_unique<FileSource>(fd_);
    source_ = fileSource_.get();
    if (!ReadDirectory()) {
      Close();
      return 0;
    }
    return 1;
  } catch (...) {
    Close();
    return 0;
  }
}

// Reads a directory from a memory image without any file. On failure entries comes back empty
// because ReadDirectory clears it, while comment may already hold the end record's comment.
int CQkZip::ParseDirectory(const std::uint8_t* data, std::size_t size, std::vector<SFileHeader>& entries,
                           CString& comment) {
  try {
    CQkZip zip;
    MemorySource src(data, size);
    zip.source_ = &src;
    int ok = zip.ReadDirectory();
    entries = zip.entries_;
    comment = zip.comment_;
    // src is destroyed before zip (reverse declaration order), so the pointer is cleared first.
    zip.source_ = nullptr;
    return ok;
  } catch (...) {
    return 0;
  }
}

// The order matters: LocateCentralDir sets endPosition_, which ReadCentralDir reads from.
int CQkZip::ReadDirectory() {
  entries_.clear();
  if (!LocateCentralDir() || !ReadCentralDir()) {
    entries_.clear();
    return 0;
  }
  return 1;
}

// All reads, from a file or from memory, go through source_; without a source every read fails.
int CQkZip::ReadFile(std::uint64_t offset, void* buffer, std::size_t count) {
  return source_ && source_->ReadAt(offset, buffer, count) ? 1 : 0;
}

int CQkZip::WriteFile(std::uint64_t offset, const void* buffer, std::size_t count) {
  // Refuses on a read-only open, as Truncate does, so such an archive can be listed and extracted
  // but never changed.
  if (fd_ < 0 || !writable_) return 0;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  while (count) {
    ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return 1;
}

int CQkZip::Truncate(std::uint64_t length) {
  if (fd_ < 0 || !writable_) return 0;
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 1 : 0;
}

// Searches backwards in windows of 8192 bytes that overlap by 3, so a
// signature cut by a window edge is still seen; the last occurrence wins.
int CQkZip::LocateCentralDir() {
  std::uint64_t length = source_->Length();
  if (length < kEndSize) return 0;
  std::uint64_t span = std::min(length, kSearchSpan);
  std::uint64_t lowest = length - span;
  std::uint8_t window[kBlock + 3];
  std::uint64_t windowEnd = length;
  // With length 100000, lowest is 34443. The first window covers 91808..100000, the next reads
  // 83616..91811, three bytes into the previous one, and so on down to a last window that starts
  // at lowest.
  while (windowEnd > lowest) {
    std::uint64_t start = windowEnd > lowest + kBlock ? windowEnd - kBlock : lowest;
    // The three extra bytes are why window holds kBlock + 3; at the very end of the file none are
    // available.
    std::uint64_t readEnd = std::min(length, windowEnd + 3);
    std::size_t n = static_cast<std::size_t>(readEnd - start);
    if (!ReadFile(start, window, n)) return 0;
    // Scans from the last start that fits four bytes (n - 4) down to 0; a window shorter than four
    // bytes is not scanned.
    for (std::size_t i = n >= 4 ? n - 4 + 1 : 0; i-- > 0;) {
      if (std::memcmp(window + i, m_gszSignature, 4) == 0) {
        endPosition_ = start + i;
        return 1;
      }
    }
    windowEnd = start;
  }
  return 0;
}

int CQkZip::ReadCentralDir() {
  std::uint8_t rec[kEndSize];
  if (!ReadFile(endPosition_, rec, kEndSize)) return 0;
  // Offsets 4 to 20 follow the ZIP end record layout.
  end_.diskNumber = Le16(rec + 4);
  end_.diskWithDirectory = Le16(rec + 6);
  end_.entriesOnDisk = Le16(rec + 8);
  end_.entriesTotal = Le16(rec + 10);
  end_.directorySize = Le32(rec + 12);
  end_.directoryOffset = Le32(rec + 16);
  end_.commentLength = Le16(rec + 20);
  // The directory must end at or before the end record; an offset or size reaching past it marks
  // the record as damaged.
  if (std::uint64_t(end_.directoryOffset) + end_.directorySize > endPosition_) return 0;
  std::string comment(end_.commentLength, '\0');
  if (end_.commentLength && !ReadFile(endPosition_ + kEndSize, comment.data(), comment.size())) return 0;
  comment_ = FromArchiveText(comment);
  // A zero count is valid only with a zero-sized directory, as in the record CreateArchive writes.
  if (end_.entriesTotal == 0) return end_.directorySize == 0 ? 1 : 0;
  if (end_.directorySize == 0) return 0;
  return ReadHeaders();
}

int CQkZip::ReadHeaders() {
  std::uint64_t offset = end_.directoryOffset;
  // limit is where the directory ends. Together with the reserve below, a record claiming 65535
  // entries in a 92-byte directory reserves only 2 slots.
  std::uint64_t limit = std::uint64_t(end_.directoryOffset) + end_.directorySize;
  // Every header takes at least 46 bytes of the directory.
  entries_.reserve(std::min<std::size_t>(end_.entriesTotal, end_.directorySize / kCentralSize));
  // Headers are read back to back, with offset moving past each header's name, extra field and
  // comment; running past the declared directory size fails the whole read.
  for (unsigned i = 0; i < end_.entriesTotal; ++i) {
    SFileHeader h;
    if (!ReadHeader(offset, h) || offset > limit) return 0;
    entries_.push_back(std::move(h));
  }
  return 1;
}

int CQkZip::ReadHeader(std::uint64_t& offset, SFileHeader& h) {
  std::uint8_t b[kCentralSize];
  if (!ReadFile(offset, b, kCentralSize)) return 0;
  if (b[0] != 0x50 || b[1] != 0x4B) return 0;
  std::memcpy(h.signature, b, 4);
  h.versionMadeBy = Le16(b + 4);
  h.versionNeeded = Le16(b + 6);
  h.flags = Le16(b + 8);
  h.method = Le16(b + 10);
  h.modTime = Le16(b + 12);
  h.modDate = Le16(b + 14);
  h.crc32 = Le32(b + 16);
  h.compressedSize = Le32(b + 20);
  h.uncompressedSize = Le32(b + 24);
  h.nameLength = Le16(b + 28);
  // The extra length is used only to skip the extra field's bytes.
  std::uint16_t extra = Le16(b + 30);
  h.commentLength = Le16(b + 32);
  h.diskStart = Le16(b + 34);
  h.internalAttributes = Le16(b + 36);
  h.externalAttributes = Le32(b + 38);
  h.localHeaderOffset = Le32(b + 42);
  offset += kCentralSize;
  // Names and comments the file cannot hold are damage; do not allocate for them.
  if (offset + h.nameLength + extra + h.commentLength > source_->Length()) return 0;
  std::string name(h.nameLength, '\0');
  if (h.nameLength && !ReadFile(offset, name.data(), name.size())) return 0;
  offset += h.nameLength + extra;
  std::string comment(h.commentLength, '\0');
  if (h.commentLength && !ReadFile(offset, comment.data(), comment.size())) return 0;
  offset += h.commentLength;
  // Conversion and normalising happen only after both reads succeed.
  h.name = FromArchiveText(name);
  NormaliseName(h.name);
  h.comment = FromArchiveText(comment);
  // The extra field is not kept, so its length no longer counts.
  h.extraLength = 0;
  return 1;
}

int CQkZip::GetFileInfo(SFileHeader& header, int index) const {
  if (index < 0 || index >= GetNoEntries()) return 0;
  header = entries_[static_cast<std::size_t>(index)];
  return 1;
}

// Linear, case-insensitive match after normalising slashes; returns the first matching index, or
// -1.
int CQkZip::FindFile(const CString& name) const {
  CString wanted = name;
  NormaliseName(wanted);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name.CompareNoCase(wanted) == 0) return static_cast<int>(i);
  return -1;
}

int CQkZip::CheckCrcAndSizes(const SFileHeader& local, const SFileHeader& entry) {
  return local.crc32 == entry.crc32 && local.compressedSize == entry.compressedSize &&
                 local.uncompressedSize == entry.uncompressedSize
             ? 1
             : 0;
}

// Compares the local header with its directory entry and computes where the entry's data begins.
// The local extra length is read from the local header itself, not taken from the directory.
int CQkZip::ReadLocalHeader(const SFileHeader& entry, std::uint64_t& dataOffset) {
  std::uint8_t b[kLocalSize];
  if (!ReadFile(entry.localHeaderOffset, b, kLocalSize)) return 0;
  if (std::memcmp(b, m_gszLocalSignature, 4) != 0) return 0;
  SFileHeader local;
  // Offsets follow the 30-byte local header layout.
  local.flags = Le16(b + 6);
  local.method = Le16(b + 8);
  local.crc32 = Le32(b + 14);
  local.compressedSize = Le32(b + 18);
  local.uncompressedSize = Le32(b + 22);
  local.nameLength = Le16(b + 26);
  std::uint16_t extra = Le16(b + 28);
  if (local.method != entry.method || local.nameLength != entry.nameLength) return 0;
  // With a data descriptor the local header carries zeros; the directory
  // has the real values.
  if (!(local.flags & 0x08) && !CheckCrcAndSizes(local, entry)) return 0;
  // With a local header at 1000, an 8-byte name and 4 bytes of local extra, data starts at 1000 +
  // 30 + 8 + 4 = 1042.
  dataOffset = std::uint64_t(entry.localHeaderOffset) + kLocalSize + local.nameLength + extra;
  return 1;
}

int CQkZip::ExtractFile(int index, const CString& destination) {
  try {
    if (index < 0 || index >= GetNoEntries() || !source_) return 0;
    const SFileHeader& e = entries_[static_cast<std::size_t>(index)];
    // Refuses entries with the MS-DOS directory attribute bit, and any method other than stored
    // (0) or deflate (8).
    if ((e.externalAttributes & 0x10) || (e.method != 0 && e.method != 8)) return 0;
    std::uint64_t dataOffset = 0;
    if (!ReadLocalHeader(e, dataOffset)) return 0;
    // Checked before the output is created, so a truncated archive leaves no empty file behind.
    if (dataOffset + e.compressedSize > source_->Length()) return 0;

    std::string dest = destination.ToUtf8();
    Fd out;
    // The output is created owner-only and truncated, so earlier content at the destination is
    // gone even when extraction then fails and unlinks it.
    out.fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out.fd < 0) return 0;

    bool ok = true;
    // zlib's initial CRC. The CRC covers the bytes written out, whether stored or inflated, and is
    // compared with the directory's value at the end.
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    std::uint64_t written = 0;
    std::uint8_t in[kBlock];
    std::uint8_t buf[kBlock];
    std::uint64_t left = e.compressedSize;
    std::uint64_t pos = dataOffset;
    // Stored data is copied in 8192-byte blocks, exactly compressedSize bytes in all.
    if (e.method == 0) {
      while (ok && left) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        ok = ReadFile(pos, in, n) && WriteAll(out.fd, in, n);
        crc = static_cast<std::uint32_t>(::crc32(crc, in, static_cast<uInt>(n)));
        pos += n;
        left -= n;
        written += n;
      }
    } else {
      z_stream zs{};
      // Negative window bits select raw deflate data without a zlib header, which is how ZIP
      // stores it.
      if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) ok = false;
      int zr = Z_OK;
      // Input is refilled only after zlib has consumed all of it. Each pass inflates into a fresh
      // 8192-byte buffer until the stream reports its end.
      while (ok && zr != Z_STREAM_END) {
        if (zs.avail_in == 0) {
          if (!left) {
            ok = false;  // the stream needs more than the entry holds
            break;
          }
          std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
          if (!ReadFile(pos, in, n)) {
            ok = false;
            break;
          }
          pos += n;
          left -= n;
          zs.next_in = in;
          zs.avail_in = static_cast<uInt>(n);
        }
        zs.next_out = buf;
        zs.avail_out = kBlock;
        zr = inflate(&zs, Z_NO_FLUSH);
        if (zr != Z_OK && zr != Z_STREAM_END) {
          ok = false;
          break;
        }
        std::size_t produced = kBlock - zs.avail_out;
        if (produced) {
          crc = static_cast<std::uint32_t>(::crc32(crc, buf, static_cast<uInt>(produced)));
          written += produced;
          if (!WriteAll(out.fd, buf, produced)) ok = false;
        }
        // Stops as soon as output passes the declared size, rather than writing an unbounded
        // stream to disk.
        if (written > e.uncompressedSize) ok = false;
      }
      inflateEnd(&zs);
    }
    // A damaged entry must not pass for a good copy.
    if (ok && (crc != e.crc32 || written != e.uncompressedSize)) ok = false;
    // fsync and close errors count as failures too, because a file that could not be flushed is
    // not a good copy.
    if (ok && ::fsync(out.fd) != 0) ok = false;
    if (::close(out.fd) != 0) ok = false;
    out.fd = -1;
    // Any failure removes the partial output.
    if (!ok) {
      ::unlink(dest.c_str());
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

// Bytes a header takes: the fixed 46 plus the stored name, extra and comment lengths; extraLength
// is 0 for every header read by ReadHeader.
std::uint32_t CQkZip::GetHeaderSize(const SFileHeader& h) {
  return static_cast<std::uint32_t>(kCentralSize + h.nameLength + h.extraLength + h.commentLength);
}

void CQkZip::SetFileHeaderTime(SFileHeader& h, std::int64_t unixTime) {
  std::time_t t = static_cast<std::time_t>(unixTime);
  std::tm tm{};
  // Times that localtime_r cannot convert, or that fall before the format's range, get its
  // smallest value.
  if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
    // MS-DOS dates start in 1980.
    h.modDate = (0 << 9) | (1 << 5) | 1;
    h.modTime = 0;
    return;
  }
  // Years count from 1980 in bits 9 and up, the month sits in bits 5-8 and the day in bits 0-4.
  h.modDate = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // 13:45:30 packs to (13 << 11) | (45 << 5) | 15 = 28079; seconds keep only 2-second resolution.
  h.modTime = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Cuts the file at the directory offset, dropping the directory and end record from disk; entries_
// still holds the headers, so RewriteDirectory can write them again.
int CQkZip::RemoveCentralDir() { return Truncate(end_.directoryOffset); }

// Called after the data is written, because CRC and sizes are known only once compression
// finishes; the local extra field is always empty.
int CQkZip::WriteLocalHeader(std::uint64_t offset, const SFileHeader& h) {
  std::string name = ToArchiveText(h.name);
  std::uint8_t b[kLocalSize];
  std::memcpy(b, m_gszLocalSignature, 4);
  Put16(b + 4, h.versionNeeded);
  Put16(b + 6, h.flags);
  Put16(b + 8, h.method);
  Put16(b + 10, h.modTime);
  Put16(b + 12, h.modDate);
  Put32(b + 14, h.crc32);
  Put32(b + 18, h.compressedSize);
  Put32(b + 22, h.uncompressedSize);
  Put16(b + 26, static_cast<std::uint16_t>(name.size()));
  Put16(b + 28, 0);
  return WriteFile(offset, b, kLocalSize) && WriteFile(offset + kLocalSize, name.data(), name.size());
}

// Lengths come from the converted name and comment, not from the stored lengths, and the extra
// field is written empty; offset moves past everything written.
int CQkZip::WriteHeader(std::uint64_t& offset, const SFileHeader& h) {
  std::string name = ToArchiveText(h.name);
  std::string comment = ToArchiveText(h.comment);
  std::uint8_t b[kCentralSize];
  std::memcpy(b, m_gszFileSignature, 4);
  Put16(b + 4, h.versionMadeBy);
  Put16(b + 6, h.versionNeeded);
  Put16(b + 8, h.flags);
  Put16(b + 10, h.method);
  Put16(b + 12, h.modTime);
  Put16(b + 14, h.modDate);
  Put32(b + 16, h.crc32);
  Put32(b + 20, h.compressedSize);
  Put32(b + 24, h.uncompressedSize);
  Put16(b + 28, static_cast<std::uint16_t>(name.size()));
  Put16(b + 30, 0);
  Put16(b + 32, static_cast<std::uint16_t>(comment.size()));
  Put16(b + 34, h.diskStart);
  Put16(b + 36, h.internalAttributes);
  Put32(b + 38, h.externalAttributes);
  Put32(b + 42, h.localHeaderOffset);
  if (!WriteFile(offset, b, kCentralSize) || !WriteFile(offset + kCentralSize, name.data(), name.size()) ||
      !WriteFile(offset + kCentralSize + name.size(), comment.data(), comment.size()))
    return 0;
  offset += kCentralSize + name.size() + comment.size();
  return 1;
}

// Writes the directory at its recorded offset and updates size and counts.
int CQkZip::WriteHeaders() {
  // end_.directoryOffset must already point just past the last entry's data.
  std::uint64_t offset = end_.directoryOffset;
  for (const SFileHeader& h : entries_)
    if (!WriteHeader(offset, h)) return 0;
  end_.directorySize = static_cast<std::uint32_t>(offset - end_.directoryOffset);
  // The counts are 16-bit; AddNewFile stops at 0xFFFF entries, so the cast keeps the full count.
  end_.entriesOnDisk = end_.entriesTotal = static_cast<std::uint16_t>(entries_.size());
  // endPosition_ becomes the end of the directory, which is where WriteCentralEnd places the end
  // record.
  endPosition_ = offset;
  return 1;
}

int CQkZip::WriteCentralEnd(std::uint64_t offset) {
  std::string comment = ToArchiveText(comment_);
  // The end record's comment length is a 16-bit field, so longer comments are clipped.
  if (comment.size() > 0xFFFF) comment.resize(0xFFFF);
  std::uint8_t b[kEndSize];
  std::memcpy(b, m_gszSignature, 4);
  Put16(b + 4, end_.diskNumber);
  Put16(b + 6, end_.diskWithDirectory);
  Put16(b + 8, end_.entriesOnDisk);
  Put16(b + 10, end_.entriesTotal);
  Put32(b + 12, end_.directorySize);
  Put32(b + 16, end_.directoryOffset);
  Put16(b + 20, static_cast<std::uint16_t>(comment.size()));
  end_.commentLength = static_cast<std::uint16_t>(comment.size());
  if (!WriteFile(offset, b, kEndSize) || !WriteFile(offset + kEndSize, comment.data(), comment.size())) return 0;
  // Truncating right after the comment drops any bytes left over from an earlier, longer directory
  // or comment.
  return Truncate(offset + kEndSize + comment.size());
}

// Every edit ends here: directory, then end record, then fsync of the archive.
int CQkZip::RewriteDirectory() {
  if (!WriteHeaders() || !WriteCentralEnd(endPosition_)) return 0;
  return ::fsync(fd_) == 0 ? 1 : 0;
}

int CQkZip::AddNewFile(const CString& source, const CString& nameIn) {
  try {
    if (source.IsEmpty() || fd_ < 0 || !writable_) return 0;
    // The entry count must stay within the end record's 16-bit fields.
    if (entries_.size() >= 0xFFFF) return 0;
    // Open the source before anything in the archive changes, so a missing
    // source never costs the entry it was meant to replace.
    Fd in;
    in.fd = ::open(source.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) return 0;
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;

    CString name = nameIn;
    NormaliseName(name);
    // An existing entry with the same name is deleted first, which shifts later data and the
    // directory down; that is why dataEnd is read only afterwards.
    int existing = name.IsEmpty() ? -1 : FindFile(name);
    if (existing >= 0 && !DeleteFileW(existing)) return 0;
    // Unnamed entries are named after the current count; with 3 entries the name is "file3".
    if (name.IsEmpty()) name = CString::Formatted("file%i", GetNoEntries());
    std::string ansiName = ToArchiveText(name);
    // The name length field is 16 bits.
    if (ansiName.size() > 0xFFFF) return 0;

    SFileHeader h;
    h.name = name;
    h.nameLength = static_cast<std::uint16_t>(ansiName.size());
    h.versionMadeBy = 20;
    h.versionNeeded = 20;
    h.flags = 0;
    h.method = 8;
    SetFileHeaderTime(h, st.st_mtime);
    // MS-DOS attributes: archive, plus read-only when the owner cannot write.
    h.externalAttributes = 0x20 | ((st.st_mode & S_IWUSR) ? 0 : 0x01);

    // New data starts where the directory began. The 30-byte local header and name are left open
    // in front and filled by WriteLocalHeader; with the directory at 5000 and a 9-byte name, data
    // starts at 5039.
    const std::uint32_t dataEnd = end_.directoryOffset;
    if (!RemoveCentralDir()) return 0;
    h.localHeaderOffset = dataEnd;
    std::uint64_t pos = std::uint64_t(dataEnd) + kLocalSize + ansiName.size();

    bool ok = true;
    z_stream zs{};
    // Raw deflate (negative window bits), matching method 8 above and what ExtractFile inflates.
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) ok = false;
    std::uint8_t inBuf[kBlock];
    std::uint8_t outBuf[kBlock];
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
    std::uint64_t total = 0;
    std::uint64_t packed = 0;
    bool eof = false;
    // A new block is read only after deflate has consumed the last one. After end of file,
    // Z_FINISH is repeated with empty input until deflate returns Z_STREAM_END, flushing whatever
    // it still holds.
    while (ok) {
      if (zs.avail_in == 0 && !eof) {
        ssize_t n;
        do {
          n = ::read(in.fd, inBuf, sizeof inBuf);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          ok = false;
          break;
        }
        if (n == 0) eof = true;
        crc = static_cast<std::uint32_t>(::crc32(crc, inBuf, static_cast<uInt>(n)));
        total += static_cast<std::uint64_t>(n);
        zs.next_in = inBuf;
        zs.avail_in = static_cast<uInt>(n);
      }
      zs.next_out = outBuf;
      zs.avail_out = sizeof outBuf;
      int zr = deflate(&zs, eof ? Z_FINISH : Z_NO_FLUSH);
      if (zr == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      std::size_t produced = sizeof outBuf - zs.avail_out;
      if (produced && !WriteFile(pos, outBuf, produced)) ok = false;
      pos += produced;
      packed += produced;
      if (zr == Z_STREAM_END) break;
    }
    deflateEnd(&zs);
    // Sizes and offsets must fit the format's 32-bit fields.
    if (total > 0xFFFFFFFFull || pos > 0xFFFFFFFFull) ok = false;  // no ZIP64 here
    h.crc32 = crc;
    h.compressedSize = static_cast<std::uint32_t>(packed);
    h.uncompressedSize = static_cast<std::uint32_t>(total);
    if (ok) ok = WriteLocalHeader(dataEnd, h);
    if (!ok) {
      // Put the archive back as it was before the append.
      end_.directoryOffset = dataEnd;
      Truncate(dataEnd);
      RewriteDirectory();
      return 0;
    }
    entries_.push_back(h);
    // The directory now begins right after the compressed data.
    end_.directoryOffset = static_cast<std::uint32_t>(pos);
    return RewriteDirectory();
  } catch (...) {
    return 0;
  }
}

int CQkZip::RemovePackedFile(int index, std::uint32_t& removed) {
  const std::uint32_t start = entries_[static_cast<std::size_t>(index)].localHeaderOffset;
  // The entry's data runs to the next local header in the file, or to the
  // directory when it is the last one.
  std::uint32_t next = end_.directoryOffset;
  // With start 100, other local headers at 50, 400 and 900 and the directory at 1200, next is 400
  // and removed is 300.
  for (const SFileHeader& h : entries_)
    if (h.localHeaderOffset > start && h.localHeaderOffset < next) next = h.localHeaderOffset;
  removed = next - start;
  std::uint8_t buf[kBlock];
  std::uint64_t from = next;
  std::uint64_t to = start;
  // Continuing the example, bytes 400..1200 move to 100..900 and the file is cut at 900. Each
  // block is read before it is written, and the destination always lies below the source, so the
  // overlapping ranges copy correctly.
  while (from < end_.directoryOffset) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, end_.directoryOffset - from));
    if (!ReadFile(from, buf, n) || !WriteFile(to, buf, n)) return 0;
    from += n;
    to += n;
  }
  return Truncate(to);
}

int CQkZip::DeleteFileW(int index) {
  try {
    // Needs a writable archive, and the entry's local header must lie before the directory.
    if (index < 0 || index >= GetNoEntries() || fd_ < 0 || !writable_) return 0;
    const std::uint32_t start = entries_[static_cast<std::size_t>(index)].localHeaderOffset;
    if (start > end_.directoryOffset) return 0;
    if (!RemoveCentralDir()) return 0;
    std::uint32_t removed = 0;
    if (!RemovePackedFile(index, removed)) {
      // Put a directory back so the archive still opens.
      RewriteDirectory();
      return 0;
    }
    entries_.erase(entries_.begin() + index);
    // Continuing the example, headers at 400 and 900 become 100 and 600, and the directory offset
    // becomes 900.
    for (SFileHeader& h : entries_)
      if (h.localHeaderOffset > start) h.localHeaderOffset -= removed;
    end_.directoryOffset -= removed;
    return RewriteDirectory();
  } catch (...) {
    return 0;
  }
}

// Writes a 22-byte end record with every count, size and offset zero, which Open then reads as an
// archive with no entries; this call does not open the archive.
int CQkZip::CreateArchive(const CString& path) {
  std::uint8_t b[kEndSize] = {};
  std::memcpy(b, m_gszSignature, 4);
  Fd f;
  f.fd = ::open(path.ToUtf8().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (f.fd < 0) return 0;
  return WriteAll(f.fd, b, sizeof b) && ::fsync(f.fd) == 0 ? 1 : 0;
}
