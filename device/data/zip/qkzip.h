#pragma once
// CQkZip: the ZIP-format container that holds collections of logo documents.
//
// On disk (all values little-endian, as the PKWARE application note has it):
//   local header      30 bytes + name + extra field, then the entry's data
//     0  50 4B 03 04   4 version needed   6 flags   8 method (0 stored, 8 deflated)
//    10  DOS time     12 DOS date        14 CRC-32 18 compressed size
//    22  uncompressed size               26 name length  28 extra length
//   central header    46 bytes + name + extra field + comment
//     0  50 4B 01 02   4 version made by  6 version needed  8 flags 10 method
//    12  DOS time     14 DOS date        16 CRC-32 20 compressed 24 uncompressed
//    28  name length  30 extra length    32 comment length  34 disk start
//    36  internal attributes             38 external attributes  42 local offset
//   end record        22 bytes + comment
//     0  50 4B 05 06   4 disk number  6 disk with directory  8 entries here
//    10  entries in all  12 directory size  16 directory offset  20 comment length
// Names and comments are in the ANSI code page with "/" between folders.
// Extra fields of existing entries are not kept when the directory is
// rewritten; multi-disk fields are carried through unchanged.
//
// One thread per object. The archive file is locked against other writers
// while it is open.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

struct VELDRIN_API SFileHeader {
  std::uint8_t signature[4] = {0x50, 0x4B, 0x01, 0x02};
  std::uint16_t versionMadeBy = 20;
  std::uint16_t versionNeeded = 20;
  std::uint16_t flags = 0;
  std::uint16_t method = 8;
  std::uint16_t modTime = 0;
  std::uint16_t modDate = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint16_t diskStart = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localHeaderOffset = 0;
  CString name;
  CString comment;
};

// Random access to the bytes of an archive: a file, or memory when the
// directory reader is fed bytes directly.
class ZipByteSource {
 public:
  virtual ~ZipByteSource() = default;
  virtual std::uint64_t Length() = 0;
  // True only when all `count` bytes were read.
  virtual bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
};

class VELDRIN_API CQkZip {
 public:
  static const std::uint8_t m_gszSignature[4];       // end of central directory
  static const std::uint8_t m_gszLocalSignature[4];  // local header
  static const std::uint8_t m_gszFileSignature[4];   // central-directory header

  CQkZip();
  virtual ~CQkZip();
  CQkZip(const CQkZip&) = delete;
  CQkZip& operator=(const CQkZip&) = delete;

  // Every operation returns 1 on success, 0 on failure.
  int Open(const CString& path);
  void Close();
  int GetNoEntries() const { return static_cast<int>(entries_.size()); }
  int GetFileInfo(SFileHeader& header, int index) const;
  // Backslashes count as "/", case is ignored; -1 when absent.
  int FindFile(const CString& name) const;
  CString GetArchivePath() const { return path_; }
  const CString& GetComment() const { return comment_; }

  // Fails (and leaves no destination file) on a CRC-32 or size mismatch.
  int ExtractFile(int index, const CString& destination);
  // Replaces an entry of the same name.
  int AddNewFile(const CString& source, const CString& name);
  int DeleteFileW(int index);

  // Writes an empty archive (end record only) at `path`, replacing any file.
  static int CreateArchive(const CString& path);

  // The directory reader over bytes in memory: what Open reads from a file.
  static int ParseDirectory(const std::uint8_t* data, std::size_t size, std::vector<SFileHeader>& entries,
                            CString& comment);

 protected:
  struct EndRecord {
    std::uint16_t diskNumber = 0;
    std::uint16_t diskWithDirectory = 0;
    std::uint16_t entriesOnDisk = 0;
    std::uint16_t entriesTotal = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
    std::uint16_t commentLength = 0;
  };

  int LocateCentralDir();
  int ReadCentralDir();
  int ReadHeaders();
  int ReadHeader(std::uint64_t& offset, SFileHeader& header);
  int ReadLocalHeader(const SFileHeader& entry, std::uint64_t& dataOffset);
  static int CheckCrcAndSizes(const SFileHeader& local, const SFileHeader& entry);
  int ReadFile(std::uint64_t offset, void* buffer, std::size_t count);
  int WriteFile(std::uint64_t offset, const void* buffer, std::size_t count);
  int WriteHeaders();
  int WriteHeader(std::uint64_t& offset, const SFileHeader& header);
  int WriteLocalHeader(std::uint64_t offset, const SFileHeader& header);
  int WriteCentralEnd(std::uint64_t offset);
  int RemoveCentralDir();
  int RemovePackedFile(int index, std::uint32_t& removed);
  static std::uint32_t GetHeaderSize(const SFileHeader& header);
  static void SetFileHeaderTime(SFileHeader& header, std::int64_t unixTime);

 private:
  int ReadDirectory();
  int Truncate(std::uint64_t length);
  int RewriteDirectory();

  int fd_ = -1;
  bool writable_ = false;
  CString path_;
  ZipByteSource* source_ = nullptr;
  std::unique_ptr<ZipByteSource> fileSource_;
  EndRecord end_;
  CString comment_;
  std::uint64_t endPosition_ = 0;
  std::vector<SFileHeader> entries_;
};
