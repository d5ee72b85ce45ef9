#pragma once
// Buffered file, typed archive and owned heap block: the byte encoding of
// every database file the application keeps.
//
// Encoding (all integers little-endian, no padding, no tags):
//   unsigned char            1 byte
//   short, unsigned short    2 bytes
//   int, unsigned int, long, unsigned long   4 bytes
//   float / double           IEEE 754, 4 / 8 bytes
//   CTime                    unsigned 32-bit seconds since 1970-01-01 UTC
//   CString of n units       FF FE FF marker, then n as a length field,
//                            then n UTF-16LE code units, no terminator
// A length field is one byte when n < 255; FF + 16-bit n when n < 0xFFFE;
// FF FF FF + 32-bit n otherwise. So "" is FF FE FF 00 and "AB" is
// FF FE FF 02 41 00 42 00. bool has no operator: write it as a byte.
//
// The archive buffers both ways: writes go out a buffer at a time, and
// reads take a buffer at a time from the file, so a record costs no system
// call per field. While bytes are read ahead the file's own position is
// ahead of the archive's; every seek, write, truncation and the destructor
// put it back where the archive is.
//
// Neither class locks: one thread at a time per archive and file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/export.h"
#include "platform/file_replace.h"

// A file by path. Opening takes the platform's open flags below.
class VELDRIN_API CMyFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareDenyNone = 0x0040,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
  };

  CMyFile();
  virtual ~CMyFile();
  CMyFile(const CMyFile&) = delete;
  CMyFile& operator=(const CMyFile&) = delete;

  // Non-zero on success. Only regular files open (a named pipe in a
  // file's place is refused, never waited on).
  int Open(const CString& fileName, unsigned flags);
  int Open(const std::string& utf8Path, unsigned flags);
  // Opens a fresh temporary that will replace `utf8Path` (read, write and
  // seek as usual); CommitReplacement syncs it and moves it over the file
  // (platform/file_replace.h). Close without commit drops it.
  int OpenReplacement(const std::string& utf8Path, unsigned mode = 0600);
  bool CommitReplacement();
  // A file that lives only in this object's memory (serialising a value
  // to compare or copy it); MemoryBytes gives what was written. Such a file
  // is scratch space, not one of Quillon's files: its writes are not write
  // points of the fault hook. The second form starts with a copy of `data`.
  int OpenInMemory();
  int OpenInMemory(const void* data, std::uint32_t size);
  std::vector<unsigned char> MemoryBytes() const;
  void Close();
  bool IsOpen() const { return fd_ >= 0 || mem_ != nullptr; }

  // Loops until `count` bytes are read or the file ends.
  std::uint32_t Read(void* buffer, std::uint32_t count);
  // False when not every byte reached the file.
  bool Write(const void* buffer, std::uint32_t count);
  // origin: 0 begin, 1 current, 2 end. Returns the new position.
  std::uint64_t Seek(std::int64_t offset, int origin);
  void Flush();
  std::uint64_t GetLength() const;
  bool SetLength(std::uint64_t length);
  std::uint64_t SeekToEnd() { return Seek(0, 2); }
  void SeekToBegin() { Seek(0, 0); }
  std::uint64_t GetPosition() const;

  // Crash simulation for tests: after `writes` more write points (writes,
  // truncations, renames, across all files of the process), every further
  // one is silently dropped, as if the process had been killed at that
  // point. A negative value switches the simulation off. This is the
  // StopFromThenOn fault of platform/file_replace.h, which has the others.
  static void SimulateCrashAfterWrites(long writes);
  static bool CrashSimulated();

 private:
  bool AllowWrite() const;
  int fd_ = -1;
  std::uint64_t pos_ = 0;  // the descriptor's position, kept here: asking costs a system call
  bool scratch_ = false;
  std::shared_ptr<qfile::MemoryFile> mem_;  // in-memory file system
  std::uint64_t memPos_ = 0;
  std::unique_ptr<qfile::Replacement> replacement_;
};

class VELDRIN_API CMyArchive {
 public:
  static constexpr std::uint32_t kBufferSize = 0x8000;
  static constexpr std::uint32_t kMarker = 0xFFFFFFFFu;

  explicit CMyArchive(CMyFile* file);
  // Writes out the buffer; neither flushes nor closes the file.
  virtual ~CMyArchive();
  CMyArchive(const CMyArchive&) = delete;
  CMyArchive& operator=(const CMyArchive&) = delete;

  CMyArchive& operator<<(unsigned char v);
  CMyArchive& operator<<(short v);
  CMyArchive& operator<<(unsigned short v);
  CMyArchive& operator<<(int v);
  CMyArchive& operator<<(unsigned int v);
  CMyArchive& operator<<(long v);
  CMyArchive& operator<<(unsigned long v);
  CMyArchive& operator<<(float v);
  CMyArchive& operator<<(double v);
  CMyArchive& operator<<(const CString& v);
  CMyArchive& operator<<(const CTime& v);

  // A value at the end of the file is left as it was.
  CMyArchive& operator>>(unsigned char& v);
  CMyArchive& operator>>(short& v);
  CMyArchive& operator>>(unsigned short& v);
  CMyArchive& operator>>(int& v);
  CMyArchive& operator>>(unsigned int& v);
  CMyArchive& operator>>(long& v);
  CMyArchive& operator>>(unsigned long& v);
  CMyArchive& operator>>(float& v);
  CMyArchive& operator>>(double& v);
  CMyArchive& operator>>(CString& v);
  CMyArchive& operator>>(CTime& v);

  void Write(const void* data, std::uint32_t count);
  std::uint32_t Read(void* data, std::uint32_t count);

  std::uint64_t Seek(std::uint32_t offset, int origin);
  void SeekToBegin();
  std::uint64_t SeekToEnd();
  std::uint64_t GetPosition() const;
  std::uint64_t GetLength();
  void SetLength(std::uint32_t length);
  void Flush();

  void SeekByte() { Skip(1); }
  void SeekShort() { Skip(2); }
  void SeekWord() { Skip(2); }
  void SeekInt() { Skip(4); }
  void SeekUint() { Skip(4); }
  void SeekLong() { Skip(4); }
  void SeekDword() { Skip(4); }
  void SeekFloat() { Skip(4); }
  void SeekCTime() { Skip(4); }
  void SeekDouble() { Skip(8); }
  void SeekCString();

  // Cuts `count` bytes at `offset` out of the file; 0xFFFFFFFF or a range
  // past the end cuts the file at `offset`.
  void RemovePart(std::uint32_t offset, std::uint32_t count);

  // Reads a length field: the value, or kMarker for the string marker.
  std::uint32_t ReadLength();


  // Sticky: some read since construction (or the last ClearEndOfFile) asked
  // for more bytes than the file still held. Readers of database files use
  // it to tell a truncated file from a complete one.
  bool HitEndOfFile() const { return hitEnd_; }
  void ClearEndOfFile() { hitEnd_ = false; }
  // Sticky: some bytes written since construction did not reach the file.
  // Writers check it (after Flush) before they commit a replacement.
  bool WriteFailed() const { return writeFailed_; }

 protected:
  void CheckBuffer(std::uint32_t count);
  void WriteBuffer();

 private:
  void Skip(std::uint32_t bytes);
  void DropReadAhead();
  unsigned char* Buffer();
  void WriteLength(std::uint32_t n);
  template <class T>
  CMyArchive& Put(T v);
  template <class T>
  CMyArchive& Get(T& v);

  CMyFile* file_;
  unsigned char* buffer_ = nullptr;  // allocated on first use
  std::uint32_t fill_ = 0;           // bytes written ahead, not yet in the file
  std::uint32_t readPos_ = 0, readEnd_ = 0;  // bytes read ahead: buffer_[readPos_, readEnd_)
  std::uint64_t readStart_ = 0;      // file offset of buffer_[0] while reading ahead
  bool hitEnd_ = false;
  bool writeFailed_ = false;
};

// An owned heap block; copies are deep.
class VELDRIN_API CAutoBuffer {
 public:
  CAutoBuffer() = default;
  CAutoBuffer(std::uint32_t size, bool zero);
  CAutoBuffer(const CAutoBuffer& o);
  CAutoBuffer& operator=(const CAutoBuffer& o);
  virtual ~CAutoBuffer();

  // Same size: keeps the block (cleared when `zero`). Otherwise a new block,
  // not cleared whatever `zero` says; size 0 leaves none.
  char* Allocate(std::uint32_t size, bool zero);
  void Release();
  bool IsAllocated() const { return block_ != nullptr; }
  std::uint32_t GetSize() const { return size_; }

  operator char*() const { return static_cast<char*>(block_); }                    // NOLINT
  operator unsigned char*() const { return static_cast<unsigned char*>(block_); }  // NOLINT
  operator signed char*() const { return static_cast<signed char*>(block_); }      // NOLINT
  operator void*() const { return block_; }                                        // NOLINT
  operator unsigned short*() const { return static_cast<unsigned short*>(block_); }  // NOLINT
  operator short*() const { return static_cast<short*>(block_); }                  // NOLINT

 private:
  void* block_ = nullptr;
  std::uint32_t size_ = 0;
};

// The part after the last path separator ('/' or '\'), or the whole path.
VELDRIN_API CString GetFilenameFromPath(const CString& path);
// The folder of the running program, without a trailing separator.
VELDRIN_API CString GetActualProgrammPath();
// Writes the line in the ANSI code page, without terminator or line end;
// long lines go out in pieces.
VELDRIN_API void WriteLogString(CMyFile* file, const CString& line);
