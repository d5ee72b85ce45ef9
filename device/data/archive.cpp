/*
 * Provides a file that works on a POSIX descriptor, on a shared in-memory file (when qfile's
 * memory file system is on, or for scratch buffers) or on a qfile replacement opened through
 * OpenReplacement and finished by CommitReplacement. CMyArchive buffers binary I/O over such a
 * file with one buffer, used either for pending writes (fill_) or as a read-ahead window
 * (readStart_, readPos_, readEnd_): each write first drops the read-ahead and each read first
 * flushes pending writes. Numbers are stored little-endian, and strings as a marker, a
 * variable-length count and UTF-16 units. CAutoBuffer owns a malloc'd block, and small path and
 * log helpers follow.
 */
#include "device/data/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/file_replace.h"
#include "platform/textconv.h"

// ---------------------------------------------------------------- CMyFile

namespace {
// Writes the low `bytes` bytes of v least significant first, e.g. v=0x1234 with bytes=2 gives 34
// 12; GetLe reverses it.
void PutLe(unsigned char* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint64_t GetLe(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}
}  // namespace

// A negative count turns the fault off; any other count arms qfile's StopFromThenOn fault with
// writes + 1.
void CMyFile::SimulateCrashAfterWrites(long writes) {
  if (writes < 0)
    qfile::SetWriteFault(0, qfile::WriteFault::None);
  else
    qfile::SetWriteFault(writes + 1, qfile::WriteFault::StopFromThenOn);
}

bool CMyFile::CrashSimulated() { return qfile::WritesStopped(); }

// Scratch in-memory files bypass qfile's global write gate; every other file asks it.
bool CMyFile::AllowWrite() const { return scratch_ || qfile::AllowWrite(); }

CMyFile::CMyFile() = default;

CMyFile::~CMyFile() { Close(); }

int CMyFile::Open(const CString& fileName, unsigned flags) { return Open(fileName.ToUtf8(), flags); }

// Returns 1 on success and 0 on failure, after closing whatever was open. With qfile's memory file
// system no descriptor is used: the named memory file is looked up or created, and it is emptied
// on create unless modeNoTruncate is set.
int CMyFile::Open(const std::string& path, unsigned flags) {
  Close();
  pos_ = 0;
  if (qfile::MemoryFileSystem()) {
    const bool create = (flags & modeCreate) != 0;
    mem_ = qfile::MemoryFileAt(path, create);
    if (!mem_) return 0;
    if (create && !(flags & modeNoTruncate)) mem_->bytes.clear();
    memPos_ = 0;
    return 1;
  }
  // Read-write wins over write-only; with neither flag the file opens read-only.
  int oflags = O_CLOEXEC | O_NOCTTY;
  if (flags & modeReadWrite)
    oflags |= O_RDWR;
  else if (flags & modeWrite)
    oflags |= O_WRONLY;
  else
    oflags |= O_RDONLY;
  if (flags & modeCreate) {
    oflags |= O_CREAT;
    if (!(flags & modeNoTruncate)) oflags |= O_TRUNC;
  }
  // Database files hold personal data: private to the user. A named pipe
  // or device in their place must not block or be written: opened without
  // waiting, and refused unless it is a regular file.
  do {
    fd_ = ::open(path.c_str(), oflags | O_NONBLOCK, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) return 0;
  // Blocking mode is restored only once the descriptor proves to be a regular file, so later reads
  // and writes wait normally.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  return 1;
}

// The replacement owns the descriptor or memory file it hands out; fd_ and mem_ only borrow them
// until CommitReplacement or Close.
int CMyFile::OpenReplacement(const std::string& path, unsigned mode) {
  Close();
  pos_ = 0;
  replacement_ = std::make_unique<qfile::Replacement>();
  if (!replacement_->Begin(path, mode)) {
    replacement_.reset();
    return 0;
  }
  if (qfile::MemoryFileSystem()) {
    mem_ = replacement_->Memory();
    memPos_ = 0;
  } else {
    fd_ = replacement_->Fd();
  }
  return 1;
}

int CMyFile::OpenInMemory() {
  Close();
  mem_ = std::make_shared<qfile::MemoryFile>();
  memPos_ = 0;
  scratch_ = true;
  return 1;
}

int CMyFile::OpenInMemory(const void* data, std::uint32_t size) {
  OpenInMemory();
  const auto* p = static_cast<const unsigned char*>(data);
  mem_->bytes.assign(p, p + size);
  return 1;
}

std::vector<unsigned char> CMyFile::MemoryBytes() const {
  return mem_ ? mem_->bytes : std::vector<unsigned char>();
}

// fd_ and mem_ are let go before Commit so nothing here touches the descriptor the replacement
// closes; the replacement is released whether or not the commit succeeded.
bool CMyFile::CommitReplacement() {
  if (!replacement_) return false;
  // The replacement owns the descriptor and closes it itself.
  fd_ = -1;
  mem_.reset();
  bool ok = replacement_->Commit();
  replacement_.reset();
  return ok;
}

// A replacement still open is abandoned, not committed, and its descriptor is not closed here
// because the replacement owns it.
void CMyFile::Close() {
  if (replacement_) {
    fd_ = -1;
    mem_.reset();
    replacement_->Abandon();
    replacement_.reset();
    return;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  mem_.reset();
  scratch_ = false;
}

// In memory, a position at or past the end reads nothing. On disk the loop retries EINTR and stops
// at end of file or an error, returning the bytes it got. pos_ tracks the descriptor offset so
// GetPosition needs no system call.
std::uint32_t CMyFile::Read(void* buffer, std::uint32_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  if (mem_) {
    const std::uint64_t size = mem_->bytes.size();
    std::uint32_t n = memPos_ >= size ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(count, size - memPos_));
    if (n) std::memcpy(p, mem_->bytes.data() + memPos_, n);
    memPos_ += n;
    return n;
  }
  if (fd_ < 0) return 0;
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  pos_ += done;
  return done;
}

// Returns false when nothing is open or the write gate refuses; an empty write succeeds before the
// gate is asked.
bool CMyFile::Write(const void* buffer, std::uint32_t count) {
  if (fd_ < 0 && !mem_) return false;
  if (count == 0) return true;
  if (!AllowWrite()) return false;
  const auto* p = static_cast<const unsigned char*>(buffer);
  if (mem_) {
    // Writing past the end grows the vector with zero bytes: memPos_=10 on a 4-byte file and a
    // 2-byte write leave 12 bytes, with bytes 4..9 zero.
    if (memPos_ + count > mem_->bytes.size()) mem_->bytes.resize(memPos_ + count);
    std::memcpy(mem_->bytes.data() + memPos_, p, count);
    memPos_ += count;
    return true;
  }
  std::uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    // A partial write still advances pos_ by what went out, keeping it equal to the descriptor
    // offset.
    if (n <= 0) {
      pos_ += done;
      return false;
    }
    done += static_cast<std::uint32_t>(n);
  }
  pos_ += done;
  return true;
}

// origin 0, 1 and 2 mean start, current and end. In memory a target below zero leaves the position
// unchanged, while any target at or above zero is taken, even past the end.
std::uint64_t CMyFile::Seek(std::int64_t offset, int origin) {
  if (mem_) {
    std::int64_t base = origin == 1 ? std::int64_t(memPos_) : origin == 2 ? std::int64_t(mem_->bytes.size()) : 0;
    std::int64_t to = base + offset;
    if (to >= 0) memPos_ = static_cast<std::uint64_t>(to);
    return memPos_;
  }
  if (fd_ < 0) return 0;
  int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
  // An absolute seek to the position already held skips lseek; a failed lseek reports the
  // unchanged position.
  if (origin == 0 && offset >= 0 && static_cast<std::uint64_t>(offset) == pos_) return pos_;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (r < 0) return pos_;
  pos_ = static_cast<std::uint64_t>(r);
  return pos_;
}

void CMyFile::Flush() {
  if (fd_ >= 0) ::fdatasync(fd_);
}

std::uint64_t CMyFile::GetLength() const {
  if (mem_) return mem_->bytes.size();
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Growing a memory file pads it with zeros; shrinking it does not move memPos_.
bool CMyFile::SetLength(std::uint64_t length) {
  if (fd_ < 0 && !mem_) return false;
  if (!AllowWrite()) return false;
  if (mem_) {
    mem_->bytes.resize(length);
    return true;
  }
  return ::ftruncate(fd_, static_cast<off_t>(length)) == 0;
}

std::uint64_t CMyFile::GetPosition() const {
  if (mem_) return memPos_;
  return fd_ < 0 ? 0 : pos_;
}

// ------------------------------------------------------------- CMyArchive

CMyArchive::CMyArchive(CMyFile* file) : file_(file) {}

CMyArchive::~CMyArchive() {
  WriteBuffer();
  DropReadAhead();
  delete[] buffer_;
}

// Allocated on first use, so an archive that only seeks or queries holds no buffer.
unsigned char* CMyArchive::Buffer() {
  if (!buffer_) buffer_ = new unsigned char[kBufferSize];
  return buffer_;
}

// After a read-ahead the file offset sits at the window's end. Seeking to readStart_ + readPos_
// brings it back to the archive's logical position: a window read from 100 holding 50 bytes, 10
// consumed, moves the file from 150 back to 110.
void CMyArchive::DropReadAhead() {
  if (readEnd_ > readPos_) file_->Seek(static_cast<std::int64_t>(readStart_ + readPos_), 0);
  readPos_ = readEnd_ = 0;
}

// A failed write still discards the buffered bytes and only sets writeFailed_.
void CMyArchive::WriteBuffer() {
  if (fill_ > 0) {
    if (!file_->Write(buffer_, fill_)) writeFailed_ = true;
    fill_ = 0;
  }
}

void CMyArchive::CheckBuffer(std::uint32_t count) {
  if (std::uint64_t(fill_) + count > kBufferSize) WriteBuffer();
}

// Read-ahead is dropped first so the bytes land at the logical position, not after the window.
void CMyArchive::Write(const void* data, std::uint32_t count) {
  DropReadAhead();
  CheckBuffer(count);
  if (count > kBufferSize) {
    // Larger than the whole buffer: straight to the file, after what is
    // already buffered.
    if (!file_->Write(data, count)) writeFailed_ = true;
    return;
  }
  std::memcpy(Buffer() + fill_, data, count);
  fill_ += count;
}

// Pending writes go out first so the read sees them. The window is drained before any refill. When
// it is empty and at least a whole buffer is still wanted, the rest is read directly into the
// caller's memory. A short result sets hitEnd_.
std::uint32_t CMyArchive::Read(void* data, std::uint32_t count) {
  WriteBuffer();
  auto* out = static_cast<unsigned char*>(data);
  std::uint32_t done = 0;
  while (done < count) {
    if (readPos_ == readEnd_) {
      const std::uint32_t want = count - done;
      if (want >= kBufferSize) {
        // Large reads go straight to the caller's memory.
        readPos_ = readEnd_ = 0;
        done += file_->Read(out + done, want);
        break;
      }
      readStart_ = file_->GetPosition();
      readPos_ = 0;
      readEnd_ = file_->Read(Buffer(), kBufferSize);
      if (readEnd_ == 0) break;
    }
    const std::uint32_t take = std::min(count - done, readEnd_ - readPos_);
    std::memcpy(out + done, buffer_ + readPos_, take);
    readPos_ += take;
    done += take;
  }
  if (done < count) hitEnd_ = true;
  return done;
}

template <class T>
CMyArchive& CMyArchive::Put(T v) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));  // x86 and ARM Linux are little-endian
  Write(bytes, sizeof(T));
  return *this;
}

// On a short read v keeps its earlier value.
template <class T>
CMyArchive& CMyArchive::Get(T& v) {
  unsigned char bytes[sizeof(T)];
  if (Read(bytes, sizeof(T)) == sizeof(T)) std::memcpy(&v, bytes, sizeof(T));
  return *this;
}

static_assert(sizeof(float) == 4 && sizeof(double) == 8);

CMyArchive& CMyArchive::operator<<(unsigned char v) { return Put(v); }
CMyArchive& CMyArchive::operator<<(short v) { return Put(static_cast<std::int16_t>(v)); }
CMyArchive& CMyArchive::operator<<(unsigned short v) { return Put(static_cast<std::uint16_t>(v)); }
CMyArchive& CMyArchive::operator<<(int v) { return Put(static_cast<std::int32_t>(v)); }
CMyArchive& CMyArchive::operator<<(unsigned int v) { return Put(static_cast<std::uint32_t>(v)); }
// long is 4 bytes in the file whatever its width in memory.
CMyArchive& CMyArchive::operator<<(long v) { return Put(static_cast<std::int32_t>(v)); }
CMyArchive& CMyArchive::operator<<(unsigned long v) { return Put(static_cast<std::uint32_t>(v)); }
CMyArchive& CMyArchive::operator<<(float v) { return Put(v); }
CMyArchive& CMyArchive::operator<<(double v) { return Put(v); }
CMyArchive& CMyArchive::operator<<(const CTime& v) { return Put(static_cast<std::uint32_t>(v.GetTime())); }

CMyArchive& CMyArchive::operator>>(unsigned char& v) { return Get(v); }
CMyArchive& CMyArchive::operator>>(short& v) { return Get(v); }
CMyArchive& CMyArchive::operator>>(unsigned short& v) { return Get(v); }
CMyArchive& CMyArchive::operator>>(int& v) { return Get(v); }
CMyArchive& CMyArchive::operator>>(unsigned int& v) { return Get(v); }
// The 4 stored bytes are read as a signed 32-bit value, so negatives sign-extend into a wider
// long; the unsigned variant below zero-extends.
CMyArchive& CMyArchive::operator>>(long& v) {
  std::int32_t x;
  unsigned char bytes[4];
  if (Read(bytes, 4) == 4) {
    std::memcpy(&x, bytes, 4);
    v = x;
  }
  return *this;
}
CMyArchive& CMyArchive::operator>>(unsigned long& v) {
  unsigned char bytes[4];
  if (Read(bytes, 4) == 4) v = static_cast<unsigned long>(GetLe(bytes, 4));
  return *this;
}
CMyArchive& CMyArchive::operator>>(float& v) { return Get(v); }
CMyArchive& CMyArchive::operator>>(double& v) { return Get(v); }
// Times are stored as 4 bytes of GetTime and zero-extended on reading.
CMyArchive& CMyArchive::operator>>(CTime& v) {
  unsigned char bytes[4];
  if (Read(bytes, 4) == 4) v = CTime(static_cast<std::int64_t>(GetLe(bytes, 4)));
  return *this;
}

// Length prefix of 1, 3 or 7 bytes: one byte below 0xFF; an 0xFF escape and 2 bytes below 0xFFFE;
// otherwise three 0xFF and 4 bytes. For example, 300 becomes FF 2C 01.
void CMyArchive::WriteLength(std::uint32_t n) {
  unsigned char b[7];
  if (n < 0xFF) {
    b[0] = static_cast<unsigned char>(n);
    Write(b, 1);
  } else if (n < 0xFFFE) {
    b[0] = 0xFF;
    PutLe(b + 1, n, 2);
    Write(b, 3);
  } else {
    b[0] = 0xFF;
    b[1] = 0xFF;
    b[2] = 0xFF;
    PutLe(b + 3, n, 4);
    Write(b, 7);
  }
}

// Layout: the marker FF FE FF, the length in UTF-16 units, then each unit little-endian, so "ab"
// is FF FE FF 02 61 00 62 00.
CMyArchive& CMyArchive::operator<<(const CString& v) {
  static const unsigned char kMarkerBytes[3] = {0xFF, 0xFE, 0xFF};
  Write(kMarkerBytes, 3);
  const std::uint32_t n = static_cast<std::uint32_t>(v.GetLength());
  WriteLength(n);
  if (n == 0) return *this;
  std::vector<unsigned char> bytes(std::size_t(n) * 2);
  for (std::uint32_t i = 0; i < n; ++i) PutLe(&bytes[2 * i], v.str()[i], 2);
  Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return *this;
}

// A first byte below 0xFF is the length itself. After an 0xFF escape, two bytes of 0xFFFE give
// kMarker (this is how FF FE FF reads), 0xFFFF announces four more bytes, and anything else is the
// length. A short read gives 0.
std::uint32_t CMyArchive::ReadLength() {
  unsigned char b[4];
  if (Read(b, 1) != 1) return 0;
  if (b[0] < 0xFF) return b[0];
  if (Read(b, 2) != 2) return 0;
  std::uint32_t w = static_cast<std::uint32_t>(GetLe(b, 2));
  if (w == 0xFFFE) return kMarker;
  if (w != 0xFFFF) return w;
  if (Read(b, 4) != 4) return 0;
  return static_cast<std::uint32_t>(GetLe(b, 4));
}

// The first ReadLength consumes the marker and its value is dropped; a length of 0 or kMarker
// leaves v empty.
CMyArchive& CMyArchive::operator>>(CString& v) {
  ReadLength();  // the marker
  std::uint32_t n = ReadLength();
  v.Empty();
  if (n == 0 || n == kMarker) return *this;
  // Never trust a length from the file further than the file reaches: the
  // text grows only by what was really read, so a damaged length cannot
  // turn into a huge allocation.
  std::u16string& s = v.str();
  unsigned char bytes[2 * 2048];
  std::uint32_t left = n;
  while (left > 0) {
    const std::uint32_t want = std::min<std::uint32_t>(left, 2048);
    const std::uint32_t got = Read(bytes, want * 2) / 2;
    for (std::uint32_t i = 0; i < got; ++i) s.push_back(static_cast<char16_t>(GetLe(&bytes[2 * i], 2)));
    if (got < want) break;  // Read noted the end
    left -= want;
  }
  return *this;
}

// A skip that fits in the remaining read-ahead only moves readPos_; otherwise the file seeks
// forward from the logical position.
void CMyArchive::Skip(std::uint32_t bytes) {
  WriteBuffer();
  if (readEnd_ - readPos_ >= bytes) {
    readPos_ += bytes;
    return;
  }
  DropReadAhead();
  file_->Seek(bytes, 1);
}

// Passes over a stored string without decoding it: both length fields are read, then twice the
// unit count is skipped.
void CMyArchive::SeekCString() {
  ReadLength();
  std::uint32_t n = ReadLength();
  if (n != kMarker && n != 0) Skip(n * 2);
}

// An absolute target inside the read window, its end included, only moves readPos_; at the end the
// next read refills. For origins 1 and 2 the offset is taken as signed 32-bit, so 0xFFFFFFF0 moves
// back 16 bytes.
std::uint64_t CMyArchive::Seek(std::uint32_t offset, int origin) {
  WriteBuffer();
  // Within what was read ahead: no system call.
  if (origin == 0 && readEnd_ > 0 && offset >= readStart_ && offset <= readStart_ + readEnd_) {
    readPos_ = static_cast<std::uint32_t>(offset - readStart_);
    return offset;
  }
  DropReadAhead();
  // From the beginning the offset is unsigned; relative seeks may go back.
  std::int64_t off = origin == 0 ? std::int64_t(offset) : std::int64_t(static_cast<std::int32_t>(offset));
  return file_->Seek(off, origin);
}

void CMyArchive::SeekToBegin() {
  WriteBuffer();
  DropReadAhead();
  file_->SeekToBegin();
}

std::uint64_t CMyArchive::SeekToEnd() {
  WriteBuffer();
  DropReadAhead();
  return file_->SeekToEnd();
}

// While read-ahead remains, the logical position lies inside the window; otherwise it is the
// file's position plus the bytes still buffered for writing.
std::uint64_t CMyArchive::GetPosition() const {
  if (readEnd_ > readPos_) return readStart_ + readPos_;
  return file_->GetPosition() + fill_;
}

std::uint64_t CMyArchive::GetLength() {
  WriteBuffer();
  return file_->GetLength();
}

void CMyArchive::SetLength(std::uint32_t length) {
  WriteBuffer();
  DropReadAhead();
  if (!file_->SetLength(length)) writeFailed_ = true;
}

void CMyArchive::Flush() {
  WriteBuffer();
  file_->Flush();
}

// Moves the tail after offset + count down by count in 16 KiB blocks, then truncates. With length
// 100, offset 10 and count 20, bytes 30..99 move to 10..79 and the length becomes 80. A count of
// 0xFFFFFFFF or a range past the end just cuts the file at offset.
void CMyArchive::RemovePart(std::uint32_t offset, std::uint32_t count) {
  if (count == 0) return;
  WriteBuffer();
  DropReadAhead();
  const std::uint64_t length = file_->GetLength();
  if (count == 0xFFFFFFFFu || std::uint64_t(offset) + count > length) {
    file_->SetLength(offset);
    return;
  }
  std::vector<unsigned char> block(0x4000);
  std::uint64_t k = 0;
  for (;;) {
    file_->Seek(static_cast<std::int64_t>(std::uint64_t(offset) + count + k), 0);
    std::uint32_t n = file_->Read(block.data(), static_cast<std::uint32_t>(block.size()));
    if (n == 0) break;
    file_->Seek(static_cast<std::int64_t>(std::uint64_t(offset) + k), 0);
    if (!file_->Write(block.data(), n)) writeFailed_ = true;
    k += n;
  }
  file_->Flush();
  if (!file_->SetLength(length - count)) writeFailed_ = true;
}

// ------------------------------------------------------------ CAutoBuffer

CAutoBuffer::CAutoBuffer(std::uint32_t size, bool zero) { Allocate(size, zero); }

CAutoBuffer::CAutoBuffer(const CAutoBuffer& o) { *this = o; }

// An empty source leaves this buffer empty too.
CAutoBuffer& CAutoBuffer::operator=(const CAutoBuffer& o) {
  if (this == &o) return *this;
  Release();
  if (o.block_ && o.size_) {
    Allocate(o.size_, false);
    std::memcpy(block_, o.block_, o.size_);
  }
  return *this;
}

CAutoBuffer::~CAutoBuffer() { Release(); }

// Asking for the current size keeps the block, cleared when zero is set. Any other size frees it
// and mallocs anew. A zero size or a failed malloc leaves no block and size 0.
char* CAutoBuffer::Allocate(std::uint32_t size, bool zero) {
  if (size == size_) {
    if (zero && block_) std::memset(block_, 0, size_);
    return static_cast<char*>(block_);
  }
  Release();
  if (size) {
    block_ = std::malloc(size);
    if (block_) size_ = size;
  }
  return static_cast<char*>(block_);
}

void CAutoBuffer::Release() {
  std::free(block_);
  block_ = nullptr;
  size_ = 0;
}

// ---------------------------------------------------------- file names

CString GetFilenameFromPath(const CString& path) {
  // Either separator counts, and the later one wins: "a/b\c.txt" gives "c.txt". With no separator
  // the whole path comes back.
  int a = path.ReverseFind(u'\\');
  int b = path.ReverseFind(u'/');
  int cut = std::max(a, b);
  return cut < 0 ? path : path.Mid(cut + 1);
}

CString GetActualProgrammPath() {
  char buf[1025];
  // readlink does not NUL-terminate, so exactly n bytes are converted, at most 1024.
  ssize_t n = ::readlink("/proc/self/exe", buf, 1024);
  if (n <= 0) return CString();
  CString full = CString::FromUtf8(std::string_view(buf, static_cast<std::size_t>(n)));
  int cut = full.ReverseFind(u'/');
  // The executable's directory without its trailing slash: "/usr/bin/app" gives "/usr/bin".
  return cut < 0 ? CString() : full.Left(cut);
}

void WriteLogString(CMyFile* file, const CString& line) {
  if (!file || line.IsEmpty()) return;
  // The line is converted to the ANSI code page and written as it is, with no line end added.
  std::string bytes = textconv::ToAnsi(line.str());
  // A log line may be any length; it goes out in bounded pieces.
  constexpr std::size_t kPiece = 2048;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece)
    file->Write(bytes.data() + at, static_cast<std::uint32_t>(std::min(kPiece, bytes.size() - at)));
}
