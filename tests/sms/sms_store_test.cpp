// The SMS store: folder list, message files, the index and its joining
// rules, counters, in-place changes, crash safety and the old format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/core/record_file.h"
#include "app/sms/sms_store.h"
#include "device/data/contact.h"
#include "device/media/IGSMBitmap.h"
#include "platform/md5.h"
#include "platform/paths.h"

using namespace quillon;

namespace {

// Each test gets a fresh private directory, which is removed afterwards. TearDown also resets
// crash simulation with -1, as the crash tests do after each round, so a test that stops inside a
// crash loop does not leave writes armed to stop in the next test.
class SmsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qpaths::MakePrivateTempDirectory(); }
  void TearDown() override {
    CMyFile::SimulateCrashAfterWrites(-1);
    // The directory is single-quoted for the shell, and a failing rm fails the test.
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, std::system(cmd.c_str()));
  }
  // Returns the whole file as raw bytes. A file that cannot be opened gives an empty vector, which
  // the journal test relies on when it asserts that a journal exists.
  std::vector<unsigned char> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string dir_;
};

// Builds one message part with the fields the joining and ordering rules look at. Status defaults
// to unread and kind to a delivered message. The service centre is always the same, so it appears
// in the content hash as the SC: tag that ContentHashSequence expects.
_SSMSMessage Part(const char* text, int no, int count, std::uint16_t ref, const char* number, std::int64_t t,
                  std::int16_t status = SMS_STATUS_UNREAD, std::int16_t kind = SMS_KIND_DELIVER) {
  _SSMSMessage m;
  m.text = CString(text);
  m.partNumber = static_cast<std::uint16_t>(no);
  m.partCount = static_cast<std::uint16_t>(count);
  m.reference = ref;
  m.numbers.push_back(CString(number));
  m.time = CTime(t);
  m.status = status;
  m.kind = kind;
  m.serviceCentre = u"+491710760000";
  return m;
}

// Reads a little-endian 32-bit word at a byte offset. The top byte is widened to uint32 before the
// 24-bit shift so that bit 31 is never shifted into a signed int. Example: bytes 01 F0 00 00 give
// 0xF001.
std::uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

TEST_F(SmsStoreTest, NewFileIsHeaderAndEmptyIndex) {
  // With create set, Open writes a new file even before anything is added. The file for profile 3
  // and folder 0xF000 is named SMSMessages3_f000.dat.
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 3, 0xF000, true);
  ASSERT_NE(f, nullptr);
  CSmsMessageFile::Close(f);
  auto b = Bytes(SmsMessagesPath(dir_, 3, 0xF000));
  const std::vector<unsigned char> want = {0x03, 0x02, 0x02, 0, 20, 0, 0, 0, 0, 0, 0, 0,
                                           0,    0,    0,    0, 0,  0, 0, 0, 0, 0, 0, 0};
  // The 24 bytes are compared whole, so any change to the empty-file header or the empty index
  // fails here.
  EXPECT_EQ(b, want);
  EXPECT_NE(std::string::npos, SmsMessagesPath(dir_, 3, 0xF000).find("SMSMessages3_f000.dat"));
}

TEST_F(SmsStoreTest, RecordAndIndexLayout) {
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 0xF001, true);
  ASSERT_NE(f, nullptr);
  _SSMSMessage m = Part("AB", 1, 1, 7, "+12", 1000);
  m.folder = 0xF001;
  m.index = 0x0102;
  m.memory = 3;
  m.flash = 1;
  m.coding = SMS_CODING_GSM;
  // AddPart returns the id of the entry that took the part, and the first entry of a new file gets
  // id 1.
  ASSERT_EQ(1u, f->AddPart(m, 5));
  CSmsMessageFile::Close(f);
  auto b = Bytes(SmsMessagesPath(dir_, 1, 0xF001));
  ASSERT_GE(b.size(), 24u);
  // The header's word at byte 4 holds the index's offset. The index is checked below to end
  // exactly at the end of the file.
  const std::uint32_t index = Le32(b, 4);
  EXPECT_EQ(1u, Le32(b, 8));   // unread
  EXPECT_EQ(1u, Le32(b, 12));  // not deleted
  EXPECT_EQ(1u, Le32(b, 16));  // record counter
  // Record: folder, location halves, delivery, ref, part no, count, marks, hash.
  EXPECT_EQ(0xF001u, Le32(b, 20));
  // The location 0x0102 is stored low byte first, and memory 3 follows it at byte 26.
  EXPECT_EQ(0x02, b[24]);
  EXPECT_EQ(0x01, b[25]);
  EXPECT_EQ(3, b[26]);
  EXPECT_EQ(7, b[30]);
  EXPECT_EQ(1, b[32]);
  EXPECT_EQ(1, b[34]);
  EXPECT_EQ(0, b[36]);  // new mark
  EXPECT_EQ(1, b[37]);  // flash
  // Byte 38 is the changed flag and bytes 39 to 54 are the hash, so the centre string begins at
  // byte 55.
  EXPECT_EQ(0, b[38]);  // changed: local folder
  // Centre string starts after the 16 hash bytes.
  EXPECT_EQ(0xFF, b[55]);
  EXPECT_EQ(0xFE, b[56]);
  // Index: n, id, time, type, status, deleted, k, offset, length.
  ASSERT_EQ(b.size(), index + 4 + 4 + 4 + 2 + 2 + 1 + 4 + 8u);
  EXPECT_EQ(1u, Le32(b, index));
  EXPECT_EQ(1u, Le32(b, index + 4));
  EXPECT_EQ(1000u, Le32(b, index + 8));
  EXPECT_EQ(1, b[index + 12]);
  // The status occupies index+14 and index+15, and only its high byte is checked here.
  EXPECT_EQ(0x10, b[index + 15]);
  EXPECT_EQ(0, b[index + 16]);
  EXPECT_EQ(1u, Le32(b, index + 17));
  // The only record starts at 20, right after the header. Its length, index - 20, shows that the
  // record fills everything between header and index.
  EXPECT_EQ(20u, Le32(b, index + 21));
  EXPECT_EQ(index - 20, Le32(b, index + 25));
}

TEST_F(SmsStoreTest, PartsArrivingOutOfOrderJoinOneEntry) {
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
  ASSERT_NE(f, nullptr);
  _SSMSMessage p2 = Part("two", 2, 3, 44, "+4912345", 500);
  // Parts 2, 3 and 1 share reference 44 and number +4912345, so all three join the entry that part
  // 2 created.
  std::uint32_t a = f->AddPart(p2, 0);
  _SSMSMessage p3 = Part("three", 3, 3, 44, "+4912345", 501), p1 = Part("one", 1, 3, 44, "+4912345", 499);
  EXPECT_EQ(a, f->AddPart(p3, 0));
  EXPECT_EQ(a, f->AddPart(p1, 0));
  // The first pass checks the state in memory, and the second checks it after a close and reopen
  // without create. The join and the part order must survive being stored.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(1, f->GetCount());
    ASSERT_EQ(3, f->GetPartCount(0));
    const char* want[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
      _SSMSMessage m;
      // ReadPart returns parts in part-number order, not arrival order, and each part carries the
      // entry id in appValue.
      ASSERT_TRUE(f->ReadPart(0, i, false, m));
      EXPECT_EQ(i + 1, m.partNumber);
      EXPECT_EQ(CString(want[i]), m.text);
      EXPECT_EQ(a, m.appValue);
    }
    // Three unread parts make one unread message, because the counter counts entries, not parts.
    EXPECT_EQ(1u, f->UnreadCount());
    CSmsMessageFile::Close(f);
    f = CSmsMessageFile::Open(dir_, 1, 1, false);
    ASSERT_NE(f, nullptr);
  }
  CSmsMessageFile::Close(f);
}

TEST_F(SmsStoreTest, JoiningRules) {
  struct Case {
    const char* what;
    _SSMSMessage second;
    bool joins;
  } cases[] = {
      {"same message", Part("b", 2, 2, 9, "+111", 100), true},
      {"other numbers", Part("b", 2, 2, 9, "+222", 100), false},
      {"other reference", Part("b", 2, 2, 10, "+111", 100), false},
      {"same part number", Part("b", 1, 2, 9, "+111", 100), false},
      {"read joins unread", Part("b", 2, 2, 9, "+111", 100, SMS_STATUS_READ), true},
      {"stored does not join received", Part("b", 2, 2, 9, "+111", 100, SMS_STATUS_UNSENT), false},
      {"other type", Part("b", 2, 2, 9, "+111", 100, SMS_STATUS_UNREAD, SMS_KIND_PICTURE), false},
      {"single part", Part("b", 1, 1, 9, "+111", 100), false},
  };
  for (auto& c : cases) {
    // Opening with create set starts an empty file again on every case. That is why each case can
    // expect exactly one or two entries.
    CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
    ASSERT_NE(f, nullptr);
    _SSMSMessage first = Part("a", 1, 2, 9, "+111", 100);
    std::uint32_t id = f->AddPart(first, 0);
    std::uint32_t id2 = f->AddPart(c.second, 0);
    EXPECT_EQ(c.joins, id == id2) << c.what;
    EXPECT_EQ(c.joins ? 1 : 2, f->GetCount()) << c.what;
    CSmsMessageFile::Close(f);
  }
  // A full entry takes no further part, and reports never join.
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
  // Status 0 with the report kind: two parts of one reference still give two entries.
  _SSMSMessage r1 = Part("r", 1, 2, 5, "+1", 10, 0, SMS_KIND_STATUS_REPORT);
  _SSMSMessage r2 = Part("r", 2, 2, 5, "+1", 10, 0, SMS_KIND_STATUS_REPORT);
  EXPECT_NE(f->AddPart(r1, 0), f->AddPart(r2, 0));
  CSmsMessageFile::Close(f);
}

TEST_F(SmsStoreTest, EntriesOrderedByTime) {
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
  // Ids are given in arrival order, 1 to 4, for times 300, 100, 200 and 100. Sorted by time, this
  // gives ids 2, 4, 3 and 1.
  for (std::int64_t t : {300, 100, 200, 100}) {
    _SSMSMessage m = Part("x", 1, 1, 0, "+1", t);
    f->AddPart(m, 0);
  }
  ASSERT_EQ(4, f->GetCount());
  EXPECT_EQ(100, f->GetTime(0).GetTime());
  EXPECT_EQ(2u, f->GetId(0));  // equal times keep arrival order
  EXPECT_EQ(4u, f->GetId(1));
  EXPECT_EQ(200, f->GetTime(2).GetTime());
  EXPECT_EQ(300, f->GetTime(3).GetTime());
  // FindPosition maps an id to its current position: id 1, the latest at 300, is at position 3. An
  // unknown id gives -1.
  EXPECT_EQ(3, f->FindPosition(1));
  EXPECT_EQ(-1, f->FindPosition(99));
  CSmsMessageFile::Close(f);
}

TEST_F(SmsStoreTest, CountersFollowStatusDeletionAndRemoval) {
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
  // a (time 10, unread) sits at position 0 and b (time 20, read) at position 1. The setters below
  // take positions, not ids, so SetStatus(1, ...) changes b.
  _SSMSMessage a = Part("a", 1, 1, 0, "+1", 10), b = Part("b", 1, 1, 0, "+1", 20, SMS_STATUS_READ);
  f->AddPart(a, 0);
  f->AddPart(b, 0);
  EXPECT_EQ(1u, f->UnreadCount());
  EXPECT_EQ(2u, f->NotDeletedCount());
  ASSERT_TRUE(f->SetStatus(1, SMS_STATUS_UNREAD));
  EXPECT_EQ(2u, f->UnreadCount());
  // Deleting b removes it from both counters, since it was made unread just before.
  ASSERT_TRUE(f->SetDeleted(1, true));
  EXPECT_EQ(1u, f->UnreadCount());
  EXPECT_EQ(1u, f->NotDeletedCount());
  ASSERT_TRUE(f->SetStatus(1, SMS_STATUS_READ));  // deleted: counters stay
  EXPECT_EQ(1u, f->UnreadCount());
  // Undeleting b brings back only the not-deleted count, because b was marked read while deleted.
  ASSERT_TRUE(f->SetDeleted(1, false));
  EXPECT_EQ(2u, f->NotDeletedCount());
  // Deleting the only part of the unread message lowers both counters.
  ASSERT_TRUE(f->DeletePart(0, 0));
  EXPECT_EQ(1, f->GetCount());
  EXPECT_EQ(0u, f->UnreadCount());
  EXPECT_EQ(1u, f->NotDeletedCount());
  // Out-of-range positions fail for DeletePart. The queries below return 1 for them.
  EXPECT_FALSE(f->DeletePart(5, 0));
  EXPECT_EQ(1, f->IsDeleted(5));
  EXPECT_EQ(1, f->GetPartCount(5));
  _SSMSMessage m;
  // b, now at position 0, has a single part, so part index 1 cannot be read.
  EXPECT_FALSE(f->ReadPart(0, 1, false, m));
  CSmsMessageFile::Close(f);
  // The header carries the counters and the file is compacted.
  auto bytes = Bytes(SmsMessagesPath(dir_, 1, 1));
  EXPECT_EQ(0u, Le32(bytes, 8));
  EXPECT_EQ(1u, Le32(bytes, 12));
  // The record counter stays at 2 after a removal: it counts records written, not records kept.
  EXPECT_EQ(2u, Le32(bytes, 16));
  f = CSmsMessageFile::Open(dir_, 1, 1, false);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(f->ReadPart(0, 0, false, m));
  EXPECT_EQ(CString(u"b"), m.text);
  CSmsMessageFile::Close(f);
}

TEST_F(SmsStoreTest, ChangedFlagOnlyInPhoneFolders) {
  // The same steps run for phone folder 1 and local folder 0xF000. stale is at position 0 (time
  // 10) and fresh at position 1 (time 20).
  for (std::uint32_t folder : {1u, 0xF000u}) {
    CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, folder, true);
    _SSMSMessage stale = Part("a", 1, 1, 0, "+1", 10);
    stale.hash[0] = 12345;  // not the content hash
    _SSMSMessage fresh = Part("b", 1, 1, 0, "+1", 20);
    SmsContentHash(fresh, fresh.hash);
    f->AddPart(stale, 0);
    f->AddPart(fresh, 0);
    _SSMSMessage m;
    ASSERT_TRUE(f->ReadPart(0, 0, false, m));
    // In a phone folder, a stored hash that differs from the content hash reads as changed. In a
    // local folder, changed always reads 0.
    EXPECT_EQ(IsLocalFolder(folder) ? 0 : 1, m.changed) << folder;
    ASSERT_TRUE(f->ReadPart(1, 0, false, m));
    EXPECT_EQ(0, m.changed) << folder;
    // Setting the hash clears the flag in place.
    std::uint32_t h[4] = {1, 2, 3, 4};
    // The flag clears even though h is not the content hash. SetHash stores both the hash and the
    // cleared flag, rather than the flag being worked out again on read.
    ASSERT_TRUE(f->SetHash(0, 0, h));
    ASSERT_TRUE(f->ReadPart(0, 0, false, m));
    EXPECT_EQ(0, m.changed);
    EXPECT_EQ(3u, m.hash[2]);
    CSmsMessageFile::Close(f);
  }
}

TEST_F(SmsStoreTest, InPlaceSettersSurviveReopen) {
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 2, 1, true);
  _SSMSMessage m = Part("hello", 1, 1, 0, "+1", 10);
  m.newLocation = 1;
  f->AddPart(m, 0);
  CSmsMessageFile::Close(f);
  f = CSmsMessageFile::Open(dir_, 2, 1, false);
  ASSERT_TRUE(f->SetNewMark(0, 0, 0));
  // Arguments are position, part index, folder, index and memory. Part index 1 does not exist in a
  // one-part entry, so the second call fails.
  ASSERT_TRUE(f->SetLocation(0, 0, 0x10, 77, 2));
  EXPECT_FALSE(f->SetLocation(0, 1, 0x10, 77, 2));
  CSmsMessageFile::Close(f);
  f = CSmsMessageFile::Open(dir_, 2, 1, false);
  _SSMSMessage r;
  ASSERT_TRUE(f->ReadPart(0, 0, false, r));
  // Every field set in place survives the reopen, and the text written by AddPart is left
  // untouched.
  EXPECT_EQ(0, r.newLocation);
  EXPECT_EQ(0x10u, r.folder);
  EXPECT_EQ(77, r.index);
  EXPECT_EQ(2, r.memory);
  EXPECT_EQ(CString(u"hello"), r.text);
  CSmsMessageFile::Close(f);
}

// Flushes go to the journal beside the file; the file changes only when
// the journal is folded in. What a reader replays from file and journal,
// what the writer folds at close and what a writer killed before the fold
// leaves behind are the same messages file, byte for byte.
TEST_F(SmsStoreTest, JournalReplaysToTheFileTheWriterFolds) {
  // The journal always lives at the messages path with ".journal" appended.
  const std::string path = SmsMessagesPath(dir_, 4, 1), journal = path + ".journal";
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 4, 1, true);
  _SSMSMessage first = Part("first", 1, 1, 0, "+1", 10);
  f->AddPart(first, 0);
  CSmsMessageFile::Close(f);
  // The file as closed, holding only "first". No flush after this point may change these bytes.
  const std::vector<unsigned char> checkpoint = Bytes(path);

  f = CSmsMessageFile::Open(dir_, 4, 1, false);
  struct Step {
    const char* text;
    int no, count;
    std::int64_t t;
  };
  // A concatenated message arriving 3, 1, 2 around single messages.
  for (const Step& st : {Step{"c3", 3, 3, 40}, Step{"solo", 1, 1, 30}, Step{"c1", 1, 3, 40}, Step{"late", 1, 1, 50},
                         Step{"c2", 2, 3, 40}}) {
    // Single messages from another sender: they must not take a part.
    _SSMSMessage m = Part(st.text, st.no, st.count, 7, st.count > 1 ? "+2" : "+3", st.t);
    // By time, the entries become first (10), solo (30), the three-part entry from +2 (40) and
    // late (50). These positions are what the setters below use.
    ASSERT_NE(0u, f->AddPart(m, 0));
    ASSERT_TRUE(f->Flush());
  }
  const std::uint32_t h[4] = {1, 2, 3, 4};
  ASSERT_TRUE(f->SetHash(1, 0, h));
  // Position 2 is the concatenated entry, and part index 1 is c2 in part-number order. Part index
  // 2, in the next line, is c3.
  ASSERT_TRUE(f->SetLocation(2, 1, 0x22, 9, 2));
  ASSERT_TRUE(f->SetNewMark(2, 2, 1));
  ASSERT_TRUE(f->SetStatus(1, 0x2000));
  // SetDeleted only marks late, so it stays among the texts that check expects. DeletePart removes
  // first, which moves the others down one position.
  ASSERT_TRUE(f->SetDeleted(3, true));
  ASSERT_TRUE(f->DeletePart(0, -1));  // "first"
  ASSERT_TRUE(f->Flush());

  EXPECT_EQ(Bytes(path), checkpoint) << "a flush rewrote the file";
  std::string replayed;
  // ReadCurrentBytes gives the file as file plus journal would fold to, without closing the
  // writer. It must equal what Close actually writes.
  ASSERT_TRUE(CSmsMessageFile::ReadCurrentBytes(dir_, 4, 1, replayed));
  const std::vector<unsigned char> leftJournal = Bytes(journal);
  ASSERT_FALSE(leftJournal.empty());
  // Counts are taken before Close, so that every later reopen can be compared with the writer's
  // own view.
  const int count = f->GetCount();
  const std::uint32_t unread = f->UnreadCount(), notDeleted = f->NotDeletedCount();
  CSmsMessageFile::Close(f);

  const std::vector<unsigned char> folded = Bytes(path);
  EXPECT_EQ(std::string(folded.begin(), folded.end()), replayed);
  EXPECT_FALSE(std::ifstream(journal).good()) << "the journal outlived the fold";

  auto put = [](const std::string& to, const std::vector<unsigned char>& b) {
    std::ofstream(to, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                static_cast<std::streamsize>(b.size()));
  };
  // Reopens without create and checks counters, part order and the values set in place. c2 keeps
  // its new location, solo its hash and c3 its new mark.
  auto check = [&](const char* what) {
    f = CSmsMessageFile::Open(dir_, 4, 1, false);
    ASSERT_NE(f, nullptr) << what;
    EXPECT_EQ(count, f->GetCount()) << what;
    EXPECT_EQ(unread, f->UnreadCount()) << what;
    EXPECT_EQ(notDeleted, f->NotDeletedCount()) << what;
    std::vector<std::string> texts;
    for (int pos = 0; pos < f->GetCount(); ++pos)
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        ASSERT_TRUE(f->ReadPart(pos, i, false, m)) << what;
        texts.push_back(m.text.ToUtf8());
        if (m.text == CString(u"c2")) {
          EXPECT_EQ(0x22u, m.folder) << what;
          EXPECT_EQ(9, m.index) << what;
        }
        if (m.text == CString(u"solo")) {
          EXPECT_EQ(0, std::memcmp(m.hash, h, 16)) << what;
        }
        if (m.text == CString(u"c3")) {
          EXPECT_EQ(1, m.newLocation) << what;
        }
      }
    EXPECT_EQ((std::vector<std::string>{"solo", "c1", "c2", "c3", "late"}), texts) << what;
    CSmsMessageFile::Close(f);
  };
  // Killed before the fold: file and journal as they were.
  put(path, checkpoint);
  put(journal, leftJournal);
  check("replayed");
  std::string again;
  ASSERT_TRUE(CSmsMessageFile::ReadCurrentBytes(dir_, 4, 1, again));
  EXPECT_EQ(again, replayed) << "a reader's close folded another's journal";
  // Killed after the fold's rename: the journal names the old file.
  put(path, folded);
  check("stale journal");
  EXPECT_EQ(Bytes(path), folded);
}

// A flush cut short leaves a torn frame at the journal's end: it is not
// replayed, and the next flush writes over it, for every place of the cut.
TEST_F(SmsStoreTest, TornJournalFrameIsIgnoredAndOverwritten) {
  const std::string path = SmsMessagesPath(dir_, 5, 1), journal = path + ".journal";
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 5, 1, true);
  CSmsMessageFile::Close(f);
  // The bytes of a file with no messages, used to reset the file before each cut.
  const std::vector<unsigned char> empty = Bytes(path);
  f = CSmsMessageFile::Open(dir_, 5, 1, false);
  _SSMSMessage a = Part("kept", 1, 1, 0, "+1", 10), b = Part("torn", 1, 1, 0, "+1", 20);
  f->AddPart(a, 0);
  ASSERT_TRUE(f->Flush());
  // The journal's size after one flush marks where the second frame begins.
  const std::size_t oneFrame = Bytes(journal).size();
  f->AddPart(b, 0);
  ASSERT_TRUE(f->Flush());
  const std::vector<unsigned char> twoFrames = Bytes(journal);
  CSmsMessageFile::Close(f);
  auto put = [](const std::string& to, const std::vector<unsigned char>& bytes, std::size_t n) {
    std::ofstream(to, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
  };
  // Reads the first part of each entry from a fresh open. A failed open is recorded and gives an
  // empty list.
  auto texts = [&] {
    std::vector<std::string> out;
    CSmsMessageFile* g = CSmsMessageFile::Open(dir_, 5, 1, false);
    EXPECT_NE(g, nullptr);
    if (!g) return out;
    for (int pos = 0; pos < g->GetCount(); ++pos) {
      _SSMSMessage m;
      EXPECT_TRUE(g->ReadPart(pos, 0, false, m));
      out.push_back(m.text.ToUtf8());
    }
    CSmsMessageFile::Close(g);
    return out;
  };
  // Every cut from exactly one frame up to one byte short of two, so every possible tear of the
  // second frame is tried.
  for (std::size_t cut = oneFrame; cut < twoFrames.size(); ++cut) {
    put(path, empty, empty.size());
    put(journal, twoFrames, cut);
    f = CSmsMessageFile::Open(dir_, 5, 1, false);
    ASSERT_NE(f, nullptr) << cut;
    // Only "kept" may be replayed, because the torn "torn" frame is dropped.
    ASSERT_EQ(1, f->GetCount()) << "cut at " << cut;
    _SSMSMessage c = Part("after", 1, 1, 0, "+1", 30);
    f->AddPart(c, 0);
    ASSERT_TRUE(f->Flush());
    // A kill now: the journal holds the first frame and the new one.
    const std::vector<unsigned char> left = Bytes(journal);
    CSmsMessageFile::Close(f);
    put(path, empty, empty.size());
    put(journal, left, left.size());
    // The "after" frame must replay after "kept". The torn bytes left between the frames must not
    // block it or survive as a message.
    EXPECT_EQ((std::vector<std::string>{"kept", "after"}), texts()) << "cut at " << cut;
  }
}

TEST_F(SmsStoreTest, SharedObjectsAreCounted) {
  const int before = CSmsMessageFile::OpenCount();
  // A second Open of the same directory, profile and folder returns the same object. The open
  // count is compared with before rather than with a fixed number.
  CSmsMessageFile* a = CSmsMessageFile::Open(dir_, 1, 1, true);
  CSmsMessageFile* b = CSmsMessageFile::Open(dir_, 1, 1, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(before + 1, CSmsMessageFile::OpenCount());
  // Close drops one user. The object stays counted until its last user closes it.
  CSmsMessageFile::Close(a);
  EXPECT_EQ(before + 1, CSmsMessageFile::OpenCount());
  CSmsMessageFile::Close(b);
  EXPECT_EQ(before, CSmsMessageFile::OpenCount());
}

TEST_F(SmsStoreTest, PictureRoundTrip) {
  IGSMBitmap* raw = nullptr;
  ASSERT_EQ(S_OK, CreateGSMBitmap(&raw));
  CComPtr<IGSMBitmap> bmp;
  bmp.Attach(raw);
  // A 72 by 28 picture with two pixels set, one of them in the far corner (70, 27), so the round
  // trip must keep the full size.
  ASSERT_TRUE(SUCCEEDED(bmp->CreateBitmap(72, 28, PictureImage)));
  bmp->SetPixel(3, 4, 1);
  bmp->SetPixel(70, 27, 1);
  _SSMSMessage m = Part("pic", 1, 1, 0, "+1", 10, SMS_STATUS_UNREAD, SMS_KIND_PICTURE);
  m.picture = bmp;
  std::uint32_t with[4], without[4];
  SmsContentHash(m, with);
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, true);
  f->AddPart(m, 0);
  CSmsMessageFile::Close(f);
  f = CSmsMessageFile::Open(dir_, 1, 1, false);
  _SSMSMessage r;
  ASSERT_TRUE(f->ReadPart(0, 0, false, r));
  ASSERT_TRUE(r.picture);
  EXPECT_EQ(72, r.picture->GetSizeX());
  EXPECT_EQ(28, r.picture->GetSizeY());
  EXPECT_EQ(1, r.picture->GetPixel(3, 4));
  EXPECT_EQ(0, r.picture->GetPixel(4, 4));
  std::uint32_t back[4];
  SmsContentHash(r, back);
  // The hash of the read-back part equals the hash taken before storing, so the picture is stored
  // without loss.
  EXPECT_TRUE(IsSameHash(with, back));
  r.picture.Reset();
  SmsContentHash(r, without);
  // Dropping the picture changes the hash, so the picture takes part in it.
  EXPECT_FALSE(IsSameHash(with, without));
  // The third argument set reads the part without its picture, while the text is still returned.
  ASSERT_TRUE(f->ReadPart(0, 0, true, r));
  EXPECT_FALSE(r.picture);
  EXPECT_EQ(CString(u"pic"), r.text);
  CSmsMessageFile::Close(f);
}

// The tagged texts, each MD5'd and added word by word.
TEST_F(SmsStoreTest, ContentHashSequence) {
  // Reference 17, part 2 of 3, sent at 900 and received at 1000. The text " hi " enters as "MT:
  // hi", so its trailing space is not hashed.
  _SSMSMessage m = Part(" hi ", 2, 3, 17, "+49", 1000);
  m.sentTime = CTime(900);
  std::uint32_t want[4] = {0, 0, 0, 0};
  for (const char* t : {"TY:1", "RN:17", "CN:2", "TN:3", "SC:+491710760000", "MT: hi", "MN:+49", "ST:900", "RT:1000"}) {
    std::u16string s = CString(t).str();
    // Each tag is hashed as UTF-16, two bytes per code unit. Its digest is cut into four
    // little-endian words, and these are added to the sum with uint32 wraparound, so the order of
    // the tags does not change the result.
    auto d = Md5::Of(s.data(), s.size() * 2);
    for (int w = 0; w < 4; ++w)
      want[w] += d[4 * w] | d[4 * w + 1] << 8 | d[4 * w + 2] << 16 | std::uint32_t(d[4 * w + 3]) << 24;
  }
  std::uint32_t got[4];
  SmsContentHash(m, got);
  EXPECT_TRUE(IsSameHash(want, got));
  m.partCount = 1;  // no reference any more
  SmsContentHash(m, got);
  EXPECT_FALSE(IsSameHash(want, got));
}

TEST_F(SmsStoreTest, FoldersFileRoundTripThroughProfileZero) {
  // DefaultSmsFolders(3, 4) gives six folders, the first two with phone numbers 3 and 4. A seventh
  // local folder, Work, is added.
  std::vector<SSmsFolder> folders = DefaultSmsFolders(3, 4);
  folders[2].kind = 0;  // the local inbox is an inbox whatever the file says
  folders.push_back(folders.back());
  folders.back().id = 0xF004;
  folders.back().name = u"Work";
  folders.back().flag1 = 1;
  ASSERT_TRUE(WriteSmsFolders(dir_, 7, folders));
  // Writing the list for profile 7 creates no folder file for profile 0.
  EXPECT_NE(0, access(SmsFoldersPath(dir_, 0).c_str(), F_OK));
  std::vector<SSmsFolder> back;
  ASSERT_TRUE(ReadSmsFolders(dir_, 7, back));
  ASSERT_EQ(7u, back.size());
  EXPECT_EQ(1u, back[0].id);
  EXPECT_EQ(3, back[0].phoneNumber);
  EXPECT_EQ(1, back[0].kind);
  EXPECT_EQ(4, back[1].phoneNumber);
  EXPECT_EQ(2, back[1].kind);
  // The kind set to 0 above reads back as 1.
  EXPECT_EQ(1, back[2].kind);
  EXPECT_EQ(CString(u"Work"), back[6].name);
  EXPECT_EQ(1, back[6].flag1);
  auto b = Bytes(SmsFoldersPath(dir_, 7));
  // The file's first word is checked as a fixed value, and its second word is the folder count, 7.
  EXPECT_EQ(564u, Le32(b, 0));
  EXPECT_EQ(7u, Le32(b, 4));
  // A truncated list is refused.
  b.resize(b.size() - 3);
  std::ofstream(SmsFoldersPath(dir_, 7), std::ios::binary).write(reinterpret_cast<char*>(b.data()), b.size());
  EXPECT_FALSE(ReadSmsFolders(dir_, 7, back));
}

TEST_F(SmsStoreTest, NewStoreHasSixFoldersAndEmptyFiles) {
  // A new store for profile 4 gets six folders. Each has a message file of exactly the 24 bytes of
  // an empty one.
  ASSERT_TRUE(CreateSmsStore(dir_, 4, 1, 2));
  std::vector<SSmsFolder> folders;
  ASSERT_TRUE(ReadSmsFolders(dir_, 4, folders));
  ASSERT_EQ(6u, folders.size());
  for (const SSmsFolder& f : folders) {
    CSmsMessageFile* file = CSmsMessageFile::Open(dir_, 4, f.id, false);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(0, file->GetCount());
    CSmsMessageFile::Close(file);
    EXPECT_EQ(24u, Bytes(SmsMessagesPath(dir_, 4, f.id)).size());
  }
  // DeleteSmsStore removes both the folder list and the message files, as checked for local folder
  // 0xF003.
  DeleteSmsStore(dir_, 4);
  EXPECT_NE(0, access(SmsFoldersPath(dir_, 4).c_str(), F_OK));
  EXPECT_NE(0, access(SmsMessagesPath(dir_, 4, 0xF003).c_str(), F_OK));
}

TEST_F(SmsStoreTest, DamagedFilesAreRefused) {
  ASSERT_TRUE(CreateSmsStore(dir_, 1, 1, 2));
  CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, false);
  _SSMSMessage m = Part("x", 1, 1, 0, "+1", 10);
  f->AddPart(m, 0);
  CSmsMessageFile::Close(f);
  auto good = Bytes(SmsMessagesPath(dir_, 1, 1));
  auto write = [&](const std::vector<unsigned char>& b) {
    std::ofstream(SmsMessagesPath(dir_, 1, 1), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  };
  std::vector<unsigned char> newer = good;
  // A newer format version is refused rather than read.
  newer[2] = 3;  // version 0x30203
  write(newer);
  EXPECT_EQ(nullptr, CSmsMessageFile::Open(dir_, 1, 1, false));
  std::vector<unsigned char> badIndex = good;
  // Byte 4 is the low byte of the index offset. Changing it points the offset away from the real
  // index, and Open must return null.
  badIndex[4] = 0xF0;
  write(badIndex);
  EXPECT_EQ(nullptr, CSmsMessageFile::Open(dir_, 1, 1, false));
  // A file missing its last two bytes is refused too.
  std::vector<unsigned char> shortened(good.begin(), good.end() - 2);
  write(shortened);
  EXPECT_EQ(nullptr, CSmsMessageFile::Open(dir_, 1, 1, false));
}

// A kill after every possible number of writes: the file reopens, holds
// every part of the last completed flush and only whole parts.
TEST_F(SmsStoreTest, KillAfterAnyWriteKeepsFlushedParts) {
  bool crashed = true;
  // Each round arms a crash after n writes and runs the whole scenario. The loop stops at the
  // first round that completes with no crash, or after 500 rounds.
  for (long n = 0; crashed && n < 500; ++n) {
    // CreateSmsStore recreates folder 1's file, which the previous round deleted at its end.
    ASSERT_TRUE(CreateSmsStore(dir_, 1, 1, 2));
    CMyFile::SimulateCrashAfterWrites(n);
    CSmsMessageFile* f = CSmsMessageFile::Open(dir_, 1, 1, false);
    ASSERT_NE(f, nullptr);
    // The texts in the file as of the last flush that completed, and as
    // they are in memory now.
    std::multiset<std::string> durable, now;
    auto add = [&](const char* text, int no, int count, std::int64_t t) {
      _SSMSMessage m = Part(text, no, count, 3, "+44", t);
      f->AddPart(m, 0);
      now.insert(text);
    };
    auto flush = [&] {
      // A flush counts as durable only if it succeeds before the simulated crash point. Once the
      // crash has been simulated, a reported success is not enough.
      if (f->Flush() && !CMyFile::CrashSimulated()) durable = now;
    };
    add("first", 1, 1, 10);
    flush();
    add("p2", 2, 2, 20);
    add("p1", 1, 2, 20);
    flush();
    std::uint32_t h[4] = {9, 9, 9, 9};
    // Position 1 is the two-part entry at time 20, and part index 0 is p1 in part-number order.
    f->SetHash(1, 0, h);
    f->DeletePart(0, 0);  // "first", the oldest
    now.erase(now.find("first"));
    flush();
    add("last", 1, 1, 30);
    CSmsMessageFile::Close(f);
    // Whether the round crashed is read only after Close, because Close writes too.
    crashed = CMyFile::CrashSimulated();
    if (!crashed) durable = now;
    CMyFile::SimulateCrashAfterWrites(-1);

    f = CSmsMessageFile::Open(dir_, 1, 1, false);
    ASSERT_NE(f, nullptr) << "after " << n << " writes";
    std::multiset<std::string> found;
    for (int pos = 0; pos < f->GetCount(); ++pos)
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        ASSERT_TRUE(f->ReadPart(pos, i, false, m)) << n;
        EXPECT_EQ(CString(u"+44"), m.numbers.at(0));
        found.insert(m.text.ToUtf8());
      }
    // Closing flushes first: a kill after that flush and before the rest
    // of the close keeps "last" too. Nothing else is acceptable.
    EXPECT_TRUE(found == durable || found == now) << "after " << n << " writes";
    // Every entry left after a reopen is not deleted, so no interrupted removal leaves an entry
    // behind marked deleted.
    EXPECT_EQ(static_cast<std::uint32_t>(f->GetCount()), f->NotDeletedCount()) << n;
    CSmsMessageFile::Close(f);
    // Removing folder 1's file gives the next round a fresh start.
    CSmsMessageFile::Delete(dir_, 1, 1);
  }
  EXPECT_FALSE(crashed) << "the scenario never ran to its end";
}

TEST_F(SmsStoreTest, KillWhileWritingFoldersKeepsTheOldList) {
  std::vector<SSmsFolder> old = DefaultSmsFolders(1, 2);
  ASSERT_TRUE(WriteSmsFolders(dir_, 5, old));
  std::vector<SSmsFolder> more = old;
  more.push_back(old[3]);
  more.back().id = 0xF010;
  // A longer list is written with a crash after n writes. The old list, or the new one, must still
  // read back whole.
  for (long n = 0; n < 20; ++n) {
    CMyFile::SimulateCrashAfterWrites(n);
    bool ok = WriteSmsFolders(dir_, 5, more);
    bool crashed = CMyFile::CrashSimulated();
    CMyFile::SimulateCrashAfterWrites(-1);
    std::vector<SSmsFolder> back;
    ASSERT_TRUE(ReadSmsFolders(dir_, 5, back)) << n;
    EXPECT_TRUE(back.size() == old.size() || back.size() == more.size());
    if (ok && !crashed) {
      EXPECT_EQ(more.size(), back.size());
      break;
    }
    // After an interrupted round, the old list is written again so that every round starts from
    // the same file.
    ASSERT_TRUE(WriteSmsFolders(dir_, 5, old));
  }
}

// A profile-wide file of the old record form, as start-up converts it.
TEST_F(SmsStoreTest, ReorganisesOldProfileFile) {
  // The folder list exists first, so the conversion can file messages into its folders.
  ASSERT_TRUE(WriteSmsFolders(dir_, 2, DefaultSmsFolders(1, 2)));
  {
    CRecordFile rf;
    // The old profile-wide file is written record by record through CRecordFile.
    ASSERT_TRUE(rf.OpenForWrite(OldSmsMessagesPath(dir_, 2), 540));
    CMyArchive& ar = rf.Archive();
    struct Old {
      unsigned folder;
      const char16_t* text;
      unsigned short no, count;
      std::uint32_t t;
    } olds[] = {{1, u"in phone", 1, 1, 50}, {0xF003, u"sent b", 2, 2, 60}, {0xF003, u"sent a", 1, 2, 60}};
    for (const Old& o : olds) {
      ar << 99u << o.folder << static_cast<unsigned short>(4) << static_cast<unsigned short>(1)
         << static_cast<unsigned short>(3) << static_cast<unsigned short>(0x3000) << static_cast<unsigned short>(0)
         << static_cast<unsigned short>(8) << o.no << o.count;
      ar << CString(u"+1") << 1 << CString(u"+555") << CString(o.text) << CTime(o.t) << CTime(o.t)
         << static_cast<unsigned char>(1) << static_cast<unsigned long>(0);
      ar << static_cast<unsigned char>(0) << static_cast<unsigned char>(0);
      for (int i = 0; i < 4; ++i) ar << 0u;
      ar << static_cast<unsigned char>(1);  // flash, from 533 on
      // RecordWritten closes each record before the next one is written.
      rf.RecordWritten();
    }
    ASSERT_TRUE(rf.Close());
  }
  // ReorganiseSmsStore splits the old file by folder into the per-folder message files.
  ASSERT_TRUE(ReorganiseSmsStore(dir_, 2));
  CSmsMessageFile* sent = CSmsMessageFile::Open(dir_, 2, 0xF003, false);
  ASSERT_NE(sent, nullptr);
  // The two parts for 0xF003 share a reference and number, so they join into one entry. Part 1,
  // "sent a", comes first even though it was written second.
  ASSERT_EQ(1, sent->GetCount());
  ASSERT_EQ(2, sent->GetPartCount(0));
  _SSMSMessage m;
  ASSERT_TRUE(sent->ReadPart(0, 0, false, m));
  EXPECT_EQ(CString(u"sent a"), m.text);
  EXPECT_EQ(1, m.flash);
  // Status 0x3000 and the flash byte come through from the old record unchanged.
  EXPECT_EQ(0x3000, m.status);
  CSmsMessageFile::Close(sent);
  CSmsMessageFile* inbox = CSmsMessageFile::Open(dir_, 2, 1, false);
  ASSERT_NE(inbox, nullptr);
  EXPECT_EQ(1, inbox->GetCount());
  CSmsMessageFile::Close(inbox);
}

}  // namespace
