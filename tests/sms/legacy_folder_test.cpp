// Messages files of one folder from older programs: read (and rewritten
// in the current form) instead of refused, in both shapes they come in,
// with the old file kept whole when the conversion is stopped.
#include "app/sms/legacy_folder.h"

#include <gtest/gtest.h>

#include "../appcore/byte_builder.h"
#include "app/sms/sms_store.h"
#include "platform/file_replace.h"
#include "tests/support/test_support.h"

using namespace quillon;

namespace {

// One part in the old record layout (flash flag present: version >= 533).
std::vector<unsigned char> OldRecord(std::uint32_t id, std::uint16_t type, std::uint16_t status, std::uint16_t ref,
                                     std::uint16_t no, std::uint16_t count, const std::u16string& text,
                                     std::uint32_t time) {
  // Builds old-format SMS folder files byte by byte, in two shapes: an indexed file whose index
  // follows the records, and a plain record file. The tests check that CSmsMessageFile::Open reads
  // both shapes, rewrites them in the current form, and leaves the old file unchanged when it is
  // truncated or when an injected write fault stops the conversion. kParts holds three parts: two
  // stored out of order that join into one message, and one marked deleted. OldRecord builds one
  // record, IndexedFile and RecordFile lay the same records out in each shape, and Read reopens
  // the folder through the store to collect texts and deleted marks.
  ByteBuilder b;
  b.U32(id).U32(0xF000).U16(0).U16(0).U16(type).U16(status).U16(0).U16(ref).U16(no).U16(count);
  b.Str(u"+491710760000").U32(1).Str(u"+4930123456").Str(text).U32(time).U32(time).U8(0).U32(0);
  b.U8(0).U8(0).U32(0).U32(0).U32(0).U32(0).U8(0);
  return b.b;
}

struct Part {
  std::uint32_t entry;
  std::uint16_t ref, no, count;
  std::u16string text;
  std::uint32_t time;
  std::uint8_t deleted;
};
// The two parts of entry 1 share reference 7 and are listed in reverse order, so reading must
// order them by part number to get "hello world".
const std::vector<Part> kParts = {
    {1, 7, 2, 2, u" world", 1000, 0},
    {1, 7, 1, 2, u"hello", 1000, 0},
    {2, 0, 1, 1, u"gone", 2000, 1},
};

// Header, records, then the index of today pointing at them.
std::string IndexedFile(std::uint32_t version) {
  ByteBuilder records;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
  for (const Part& p : kParts) {
    auto r = OldRecord(p.entry, 1, 0x2000, p.ref, p.no, p.count, p.text, p.time);
    // Offsets are counted from the start of the file, and 20 is the header size: five 32-bit
    // fields.
    at.push_back({20 + static_cast<std::uint32_t>(records.b.size()), static_cast<std::uint32_t>(r.size())});
    records.b.insert(records.b.end(), r.begin(), r.end());
  }
  ByteBuilder f;
  // The second header field is where the index starts: the 20 header bytes plus all the records.
  f.U32(version).U32(20 + static_cast<std::uint32_t>(records.b.size())).U32(0).U32(1).U32(2);
  f.b.insert(f.b.end(), records.b.begin(), records.b.end());
  // Two index entries follow. Entry 1 lists its parts in number order (at[1] before at[0]) because
  // kParts stores them reversed, and entry 2 carries the deleted mark 1.
  f.U32(2);
  f.U32(1).U32(1000).U16(1).U16(0x2000).U8(0).U32(2).U32(at[1].first).U32(at[1].second).U32(at[0].first).U32(
      at[0].second);
  f.U32(2).U32(2000).U16(1).U16(0x2000).U8(1).U32(1).U32(at[2].first).U32(at[2].second);
  return std::string(f.b.begin(), f.b.end());
}

// The oldest form: a record file (version, count, records).
std::string RecordFile(std::uint32_t version) {
  ByteBuilder f;
  f.U32(version).U32(static_cast<std::uint32_t>(kParts.size()));
  for (const Part& p : kParts) {
    auto r = OldRecord(p.entry, 1, 0x2000, p.ref, p.no, p.count, p.text, p.time);
    r[r.size() - 18] = p.deleted;  // field 18, which this form keeps in the record
    f.b.insert(f.b.end(), r.begin(), r.end());
  }
  return std::string(f.b.begin(), f.b.end());
}

class LegacyFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { qfile::SetWriteFault(0, qfile::WriteFault::None); }
  // Uses profile 1 and folder 0xF000, the same arguments Read passes to Open.
  std::string Path() const { return SmsMessagesPath(dir_.path(), 1, 0xF000); }
  // Opens through the store and gives (text of each entry, deleted mark).
  std::vector<std::pair<std::u16string, int>> Read() {
    std::vector<std::pair<std::u16string, int>> out;
    // Open can convert a legacy file as it opens it, so the first Read in a test also performs the
    // conversion.
    CSmsMessageFile* f = CSmsMessageFile::Open(dir_.path(), 1, 0xF000, false);
    if (!f) return out;
    for (int pos = 0; pos < f->GetCount(); ++pos) {
      std::u16string text;
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        EXPECT_TRUE(f->ReadPart(pos, i, false, m));
        text += m.text.str();
      }
      out.push_back({text, f->IsDeleted(pos)});
    }
    CSmsMessageFile::Close(f);
    return out;
  }
  qtest::TempDir dir_;
};

TEST_F(LegacyFolderTest, BothOldShapesAreReadAndRewritten) {
  const std::vector<std::pair<std::u16string, int>> expected = {{u"hello world", 0}, {u"gone", 1}};
  for (const auto& [name, bytes] : {std::pair<const char*, std::string>{"indexed 0x20201", IndexedFile(0x20201)},
                                    {"indexed 0x20202", IndexedFile(0x20202)},
                                    {"record file 545", RecordFile(545)}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(qfile::ReplaceFile(Path(), bytes));
    EXPECT_TRUE(IsLegacySmsFolderFile(Path()));
    // The first Read converts the file. The second checks that the converted file gives the same
    // result.
    EXPECT_EQ(Read(), expected);
    EXPECT_FALSE(IsLegacySmsFolderFile(Path()));  // now in the current form
    EXPECT_EQ(Read(), expected);
    // No file is left behind at the profile-0 path for this folder.
    EXPECT_FALSE(qfile::Exists(SmsMessagesPath(dir_.path(), 0, 0xF000)));
  }
}

TEST_F(LegacyFolderTest, DamagedOrStoppedConversionKeepsTheOldFile) {
  const std::string old = IndexedFile(0x20201);
  // The cuts fall just past the 20-byte header, halfway through, and three bytes short of the end.
  // Each must make Open return null and leave the bytes as they were.
  for (std::size_t cut : {std::size_t(24), old.size() / 2, old.size() - 3}) {
    ASSERT_TRUE(qfile::ReplaceFile(Path(), old.substr(0, cut)));
    EXPECT_EQ(CSmsMessageFile::Open(dir_.path(), 1, 0xF000, false), nullptr) << cut;
    std::string now;
    ASSERT_TRUE(qfile::ReadFile(Path(), now));
    EXPECT_EQ(now, old.substr(0, cut));
  }
  int stops = 0;
  // Fault n stops every write from the nth onward. n goes up until a conversion finishes without
  // reaching the fault, so each write of the conversion is tried as the stopping point once.
  for (long n = 1;; ++n) {
    ASSERT_TRUE(qfile::ReplaceFile(Path(), old));
    qfile::SetWriteFault(n, qfile::WriteFault::StopFromThenOn);
    CSmsMessageFile::Close(CSmsMessageFile::Open(dir_.path(), 1, 0xF000, false));
    const bool hit = qfile::FaultHit();
    // The fault is cleared before the file is read back or replaced, so those calls are not
    // affected.
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    std::string now;
    ASSERT_TRUE(qfile::ReadFile(Path(), now));
    if (!hit) break;
    ++stops;
    // The old file, or the whole conversion.
    if (now != old) EXPECT_EQ(Read().size(), 2u) << "stop at write " << n;
    // Clears anything left at the profile-0 path so the next round starts from the same state.
    qfile::Remove(SmsMessagesPath(dir_.path(), 0, 0xF000));
  }
  // A conversion makes at least two writes, so at least two stopping points were exercised.
  EXPECT_GE(stops, 2);
}

}  // namespace
