// Arbitrary bytes as an SMS messages file, as the changes in a journal beside
// a valid one, and as an SMS folder list: open, read every part, add one and
// flush, without crashing or reading outside.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/core/store_journal.h"
#include "app/sms/sms_store.h"
#include "device/data/internal_error.h"
#include "platform/file_replace.h"

using namespace quillon;

namespace {
const std::string& Dir() {
  // The files live in memory: no disk writes, renames or syncs per input.
  static const std::string dir = [] {
    SetInternalErrorHandler([](const CString&) {});
    qfile::UseMemoryFileSystem(true);
    return std::string("/fuzz");
  }();
  return dir;
}

void Put(const std::string& path, const std::uint8_t* data, std::size_t size) {
  qfile::MemoryFileAt(path, true)->bytes.assign(data, data + size);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = Dir();
  Put(SmsMessagesPath(dir, 1, 1), data, size);
  if (CSmsMessageFile* f = CSmsMessageFile::Open(dir, 1, 1, false)) {
    for (int pos = 0; pos < f->GetCount(); ++pos)
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        f->ReadPart(pos, i, false, m);
      }
    _SSMSMessage extra;
    extra.partCount = 2;
    extra.partNumber = 2;
    extra.text = u"x";
    f->AddPart(extra, 0);
    if (f->GetCount() > 0) f->DeletePart(0, 0);
    CSmsMessageFile::Close(f);
  }
  // The same bytes as one journalled flush of an empty file: replayed or
  // refused, never read outside.
  {
    const std::string path = SmsMessagesPath(dir, 1, 2);
    std::string empty;
    for (std::uint32_t v : {kSmsMessagesVersion, 20u, 0u, 0u, 0u, 0u})
      for (int i = 0; i < 4; ++i) empty.push_back(static_cast<char>(v >> (8 * i)));
    qfile::MemoryFileAt(path, true)->bytes.assign(empty.begin(), empty.end());
    const std::string journal =
        MakeJournalBytes(empty, {std::string(reinterpret_cast<const char*>(data), size)});
    Put(JournalPathOf(path), reinterpret_cast<const std::uint8_t*>(journal.data()), journal.size());
    if (CSmsMessageFile* f = CSmsMessageFile::Open(dir, 1, 2, false)) {
      for (int pos = 0; pos < f->GetCount(); ++pos)
        for (int i = 0; i < f->GetPartCount(pos); ++i) {
          _SSMSMessage m;
          f->ReadPart(pos, i, false, m);
        }
      CSmsMessageFile::Close(f);
    }
  }
  Put(SmsFoldersPath(dir, 1), data, size);
  std::vector<SSmsFolder> folders;
  ReadSmsFolders(dir, 1, folders);
  std::vector<_SSMSMessage> old;
  ReadOldSmsMessages(SmsFoldersPath(dir, 1), old);
  return 0;
}
