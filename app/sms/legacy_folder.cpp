/*
 * Detects and converts one SMS folder's messages file written in a layout older than the current
 * one. IsLegacySmsFolderFile only reads the leading version; ReadLegacySmsFolderFile either hands
 * the oldest record files to ReadOldSmsMessages or walks the indexed shape (header, index at a
 * stored offset, records found by offset and length). UpgradeLegacySmsFolderFile feeds the parts
 * it read into a new file built under profile 0's name and copies that file's bytes over the old
 * path. Every offset and count taken from disk is checked against the file length before it is
 * used, and any check that fails makes the call return false.
 */
#include "app/sms/legacy_folder.h"

#include "app/sms/sms_store.h"
#include "device/data/archive.h"
#include "platform/file_replace.h"

namespace quillon {

namespace {
// Versions below this are the oldest record files, parsed by ReadOldSmsMessages; from here up to
// kSmsMessagesVersion the header and index shape is used.
constexpr std::uint32_t kFirstIndexedVersion = 0x20000;  // below: record files
// Size of the header: neither the index nor any record may start inside it.
constexpr std::uint32_t kHeaderBytes = 20;
}  // namespace

bool IsLegacySmsFolderFile(const std::string& path) {
  if (!qfile::Exists(path)) return false;
  CMyFile file;
  if (!file.Open(path, CMyFile::modeRead) || file.GetLength() < 8) return false;
  CMyArchive ar(&file);
  unsigned long version = 0;
  ar >> version;
  // True only when a version could be read and it is below the current layout, so a file already
  // converted is never converted again.
  return !ar.HitEndOfFile() && version < kSmsMessagesVersion;
}

bool ReadLegacySmsFolderFile(const std::string& path, std::vector<_SSMSMessage>& parts) {
  parts.clear();
  CMyFile file;
  if (!file.Open(path, CMyFile::modeRead)) return false;
  const std::uint64_t length = file.GetLength();
  CMyArchive ar(&file);
  unsigned long version = 0;
  ar >> version;
  if (ar.HitEndOfFile() || version >= kSmsMessagesVersion) return false;
  if (version < kFirstIndexedVersion) {
    // Closed before the path is passed on, so ReadOldSmsMessages opens the file itself.
    file.Close();
    return ReadOldSmsMessages(path, parts);
  }
  unsigned long indexOffset = 0, unread = 0, notDeleted = 0, counter = 0;
  ar >> indexOffset >> unread >> notDeleted >> counter;
  // The index must start past the header and leave room for its count, e.g. in a 100-byte file an
  // indexOffset of 97 fails because 97 + 4 > 100.
  if (ar.HitEndOfFile() || indexOffset < kHeaderBytes || indexOffset + 4 > length) return false;
  ar.Seek(static_cast<std::uint32_t>(indexOffset), 0);
  unsigned long n = 0;
  ar >> n;
  // A count larger than the file's length can only come from damage, so it is refused before the
  // loop runs.
  if (ar.HitEndOfFile() || n > length) return false;
  // Each part's extent plus its entry's deleted mark, gathered for every entry first, because
  // reading records means seeking away from the index.
  struct Ref {
    std::uint32_t offset, length;
    std::uint8_t deleted;
  };
  std::vector<Ref> refs;
  for (unsigned long i = 0; i < n; ++i) {
    unsigned int id = 0;
    CTime time;
    unsigned short type = 0, status = 0;
    unsigned char deleted = 0;
    unsigned long k = 0;
    ar >> id >> time >> type >> status >> deleted >> k;
    if (ar.HitEndOfFile() || k > length / 8) return false;
    for (unsigned long j = 0; j < k; ++j) {
      unsigned long off = 0, len = 0;
      ar >> off >> len;
      // Each part must lie wholly between the header and the index; `off > indexOffset` is tested
      // first so `indexOffset - off` cannot wrap, e.g. with the index at 500 a part at 480 may be
      // at most 20 bytes long.
      if (ar.HitEndOfFile() || off < kHeaderBytes || off > indexOffset || len > indexOffset - off) return false;
      refs.push_back({static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(len), deleted});
    }
  }
  for (const Ref& r : refs) {
    ar.Seek(r.offset, 0);
    _SSMSMessage m;
    if (!ReadOldSmsRecord(ar, static_cast<std::uint32_t>(version), m, r.offset + r.length)) return false;
    // A record that ran past its stated length means the file is damaged.
    if (ar.GetPosition() > r.offset + r.length) return false;
    m.secondLocation = r.deleted;
    parts.push_back(m);
  }
  return true;
}

bool UpgradeLegacySmsFolderFile(const std::string& dir, std::uint32_t profile, std::uint32_t folder) {
  std::vector<_SSMSMessage> parts;
  const std::string path = SmsMessagesPath(dir, profile, folder);
  if (!ReadLegacySmsFolderFile(path, parts)) return false;
  // Built complete under profile 0's name (no profile has it), then put
  // over the old file in one replacement.
  const std::string scratch = SmsMessagesPath(dir, 0, folder);
  // Created under profile 0's name, which no profile uses, so the old file stays untouched until
  // the final replacement.
  CSmsMessageFile* f = CSmsMessageFile::Open(dir, 0, folder, true);
  if (!f) return false;
  bool ok = true;
  for (_SSMSMessage& m : parts) {
    // A part with no folder takes the folder being converted.
    m.folder = m.folder ? m.folder : folder;
    ok = ok && f->AddPart(m, 1) != 0;
  }
  ok = ok && f->Flush();
  CSmsMessageFile::Close(f);
  std::string bytes;
  // The finished scratch file's bytes replace the old file; the scratch file is removed afterwards
  // whatever the outcome.
  ok = ok && qfile::ReadFile(scratch, bytes) && qfile::ReplaceFile(path, bytes);
  qfile::Remove(scratch);
  return ok;
}

}  // namespace quillon
