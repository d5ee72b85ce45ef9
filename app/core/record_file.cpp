/*
 * Implements the record file's life cycle. A reader opens the file and takes version and count
 * from the header. A writer opens a replacement file, writes the version with count 0, and appends
 * records through Archive() and RecordWritten(); Close then patches the count and commits. The
 * destructor drops an unfinished write.
 */
#include "app/core/record_file.h"

#include <cstdio>

namespace quillon {

// A writer destroyed without Close goes through Abandon, so its temporary is dropped and the old
// file stays.
CRecordFile::~CRecordFile() {
  if (writing_)
    Abandon();
  else
    archive_.reset();
}

bool CRecordFile::OpenForRead(const std::string& path) {
  if (!file_.Open(path, CMyFile::modeRead)) return false;
  archive_ = std::make_unique<CMyArchive>(&file_);
  unsigned long version = 0;
  int count = 0;
  *archive_ >> version >> count;
  if (archive_->HitEndOfFile()) {
    archive_.reset();
    file_.Close();
    return false;
  }
  version_ = static_cast<std::uint32_t>(version);
  count_ = count;
  writing_ = false;
  return true;
}

bool CRecordFile::OpenForWrite(const std::string& path, std::uint32_t version) {
  path_ = path;
  if (!file_.OpenReplacement(path)) return false;
  archive_ = std::make_unique<CMyArchive>(&file_);
  version_ = version;
  count_ = 0;
  *archive_ << static_cast<unsigned long>(version) << 0;
  writing_ = true;
  return true;
}

bool CRecordFile::Close() {
  if (!writing_) {
    archive_.reset();
    file_.Close();
    return true;
  }
  CMyArchive& ar = *archive_;
  ar.Flush();
  const std::uint64_t end = ar.GetPosition();
  // Flushing first makes the position the true end; the real count then overwrites the 0
  // placeholder at offset 4, and the archive seeks back to the end.
  ar.Seek(4, 0);
  ar << static_cast<int>(count_);
  ar.Seek(static_cast<std::uint32_t>(end), 0);
  ar.Flush();
  const bool ok = !ar.WriteFailed();
  archive_.reset();
  writing_ = false;
  if (!ok) {
    file_.Close();  // drops the temporary
    return false;
  }
  return file_.CommitReplacement();
}

void CRecordFile::Abandon() {
  archive_.reset();
  file_.Close();
  writing_ = false;
}

}  // namespace quillon
