#include "app/core/record_file.h"

#include <cstdio>

namespace quillon {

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
  tmp_ = path + ".new";
  if (!file_.Open(tmp_, CMyFile::modeCreate | CMyFile::modeReadWrite)) return false;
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
  ar.Seek(4, 0);
  ar << static_cast<int>(count_);
  ar.Seek(static_cast<std::uint32_t>(end), 0);
  ar.Flush();
  archive_.reset();
  file_.Close();
  writing_ = false;
  if (CMyFile::CrashSimulated() || std::rename(tmp_.c_str(), path_.c_str()) != 0) {
    std::remove(tmp_.c_str());
    return false;
  }
  return true;
}

void CRecordFile::Abandon() {
  archive_.reset();
  file_.Close();
  if (writing_) std::remove(tmp_.c_str());
  writing_ = false;
}

}  // namespace quillon
