#pragma once
// The record file every application database is kept in: a typed archive
// that begins with
//   offset 0  ulong  format version (written as 564)
//   offset 4  int    number of records that follow
// followed by the records. A writer creates the file anew with count 0,
// appends records and patches the count at offset 4 when it closes.
//
// Writing goes through the file-replacement routine (a unique temporary
// that replaces the old file only when complete and synced): a crash
// mid-write leaves the old file intact.
#include <cstdint>
#include <memory>
#include <string>

#include "device/data/archive.h"

namespace quillon {

constexpr std::uint32_t kDatabaseVersion = 564;

class CRecordFile {
 public:
  CRecordFile() = default;
  ~CRecordFile();
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;

  // Reads the header. False when the file cannot be opened or is shorter
  // than its header.
  bool OpenForRead(const std::string& path);
  // Starts a new file with version and count 0.
  bool OpenForWrite(const std::string& path, std::uint32_t version = kDatabaseVersion);
  // Write mode: patches the count, flushes and moves the new file over the
  // old one. False when any of that failed (the old file is then intact).
  bool Close();
  // Write mode: drops what was written; the old file stays.
  void Abandon();

  std::uint32_t Version() const { return version_; }
  std::int32_t Count() const { return count_; }
  // One more record has been written.
  void RecordWritten() { ++count_; }
  CMyArchive& Archive() { return *archive_; }
  bool AtEnd() { return archive_->GetPosition() >= archive_->GetLength(); }

 private:
  CMyFile file_;
  std::unique_ptr<CMyArchive> archive_;
  std::string path_;
  bool writing_ = false;
  std::uint32_t version_ = 0;
  std::int32_t count_ = 0;
};

}  // namespace quillon
