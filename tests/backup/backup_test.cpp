// Phone backups: round trip through a fresh data directory, a file built
// by hand, damaged and foreign files, and kills at every write.
#include "app/backup/backup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../appcore/byte_builder.h"
#include "backup_fixture.h"
#include "device/data/internal_error.h"
#include "device/data/outlook.h"
#include "platform/paths.h"

using namespace quillon;
using namespace backup_test;

namespace {

class BackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetInternalErrorHandler([](const CString&) {});
    root_ = qpaths::MakePrivateTempDirectory();
    home_ = root_ + "/home";
    qpaths::EnsureDirectory(home_);
  }
  void TearDown() override {
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  // A fresh, empty data directory.
  std::string Fresh(const std::string& name) {
    std::string d = root_ + "/" + name;
    std::system(("rm -rf '" + d + "'").c_str());
    qpaths::EnsureDirectory(d);
    return d;
  }
  BackupResult Export(const std::string& file) {
    IPOutlookApp book(home_ + "/contacts");
    book.Logon();
    return ExportBackup(home_, 1, file, &book);
  }
  BackupResult Import(const std::string& dir, const std::string& file) {
    IPOutlookApp book(dir + "/contacts");
    book.Logon();
    return ImportBackup(dir, file, &book, 1);
  }
  std::string root_, home_;
};

TEST_F(BackupTest, RoundTripThroughAFreshDataDirectory) {
  Built b = BuildProfile(home_);
  std::map<std::string, std::string> stores;
  for (std::uint32_t f : b.folders) stores["SMSMessages1_" + std::to_string(f)] = Read(SmsMessagesPath(home_, 1, f));
  stores["folders"] = Read(SmsFoldersPath(home_, 1));
  const std::string phonebook = Read(home_ + "/Phonebook_1.dat");
  ASSERT_EQ(PhonebookLinks(phonebook).oids.size(), 3u);
  std::vector<std::string> progress;
  const std::string file = root_ + "/phone.qkb";
  {
    IPOutlookApp book(home_ + "/contacts");
    book.Logon();
    BackupResult r = ExportBackup(home_, 1, file, &book, [&](const std::string& step, int pct) {
      EXPECT_GE(pct, 0);
      EXPECT_LE(pct, 100);
      if (progress.empty() || progress.back() != step) progress.push_back(step);
    });
    ASSERT_EQ(r.status, BackupStatus::Ok) << r.detail;
  }
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Exporting SMS: Holidays"), progress.end());
  EXPECT_EQ(progress.back(), "Exporting phonebook");
  std::map<std::string, CString> mobileOf;
  {
    IPOutlookApp book(home_ + "/contacts");
    book.Logon();
    std::unique_ptr<IContact> c;
    ASSERT_EQ(book.GetItemFromOid(b.cards["Linked"], c), S_OK);
    c->GetText(7, &mobileOf["Linked"]);
  }

  BackupHeader header = OpenBackup(file);
  ASSERT_EQ(header.result.status, BackupStatus::Ok);
  EXPECT_EQ(header.version, kBackupVersion);
  EXPECT_EQ(header.profile.m_strSerial, CString(u"350000000000001"));

  std::system(("rm -rf '" + home_ + "'").c_str());
  const std::string fresh = Fresh("fresh");
  BackupResult r = Import(fresh, file);
  ASSERT_EQ(r.status, BackupStatus::Ok) << r.detail;
  EXPECT_EQ(r.profileId, 1u);
  EXPECT_EQ(r.Code(), 1);
  EXPECT_EQ(r.message, kBackupImportedMessage);

  // The stores are the same bytes; the phonebook differs only in the
  // address-book identifiers, which belong to the new address book.
  for (std::uint32_t f : b.folders)
    EXPECT_EQ(Read(SmsMessagesPath(fresh, 1, f)), stores["SMSMessages1_" + std::to_string(f)]) << f;
  EXPECT_EQ(Read(SmsFoldersPath(fresh, 1)), stores["folders"]);
  const std::string imported = Read(fresh + "/Phonebook_1.dat");
  EXPECT_EQ(WithoutLinks(imported), WithoutLinks(phonebook));

  ProfileList list;
  ASSERT_EQ(list.Load(fresh + "/Profiles.dat").error, ProfilesError::None);
  ASSERT_EQ(list.Items().size(), 1u);
  CProfileItem expect = b.profile;
  expect.m_tContactsDb = CTime();  // checked against the new address book
  EXPECT_TRUE(SameProfile(list.Items()[0], expect));

  // Cards: the present one is back with its fields, the missing one and
  // the SIM contact come without a link.
  IPOutlookApp book(fresh + "/contacts");
  ASSERT_EQ(book.Logon(), S_OK);
  EXPECT_EQ(book.EnumerateOids().size(), 1u);
  FilePhonebook* db = FilePhonebook::Open(fresh + "/Phonebook_1.dat", list.Items()[0], 0, 1);
  ASSERT_NE(db, nullptr);
  int linked = 0;
  for (int i = 0; i < db->GetCount(); ++i) {
    CContact c;
    db->GetContact(i, c, ReadMode::Index);
    const std::string last = c.m_strLastName.ToUtf8();
    if (last != "Linked") {
      EXPECT_EQ(db->GetOutlookId(i), 0u) << last;
      continue;
    }
    ++linked;
    std::unique_ptr<IContact> card;
    ASSERT_EQ(book.GetItemFromOid(db->GetOutlookId(i), card), S_OK);
    CString first, mobile;
    card->GetText(28, &first);
    card->GetText(7, &mobile);
    EXPECT_EQ(first, CString(u"Anna"));
    EXPECT_EQ(mobile, mobileOf["Linked"]);
  }
  EXPECT_EQ(linked, 1);
  FilePhonebook::Close(db);

  // The same phone again: refused, nothing changes.
  const std::string listBefore = Read(fresh + "/Profiles.dat");
  const auto filesBefore = Listing(fresh);
  BackupResult again = Import(fresh, file);
  EXPECT_EQ(again.status, BackupStatus::AlreadyPresent);
  EXPECT_EQ(again.message, kBackupAlreadyPresentMessage);
  EXPECT_EQ(again.Code(), -1);
  EXPECT_EQ(Read(fresh + "/Profiles.dat"), listBefore);
  EXPECT_EQ(Listing(fresh), filesBefore);
  EXPECT_EQ(book.EnumerateOids().size(), 1u);
}

// Without an address book the cards cannot be made: the profile comes in
// with its contacts unlinked, and the outcome says it is not complete.
TEST_F(BackupTest, CardsThatCannotBeMadeGiveAPartialImport) {
  BuildProfile(home_);
  const std::string file = root_ + "/phone.qkb";
  ASSERT_EQ(Export(file).status, BackupStatus::Ok);
  const std::string fresh = Fresh("partial");
  BackupResult r = ImportBackup(fresh, file, nullptr, 1);
  ASSERT_EQ(r.status, BackupStatus::Partial);
  EXPECT_EQ(r.message, kBackupPartialMessage);
  EXPECT_EQ(static_cast<std::uint32_t>(r.Code()), 0x80000001u);
  ProfileList list;
  ASSERT_EQ(list.Load(fresh + "/Profiles.dat").error, ProfilesError::None);
  EXPECT_EQ(list.Items().size(), 1u);
  for (std::uint32_t oid : PhonebookLinks(Read(fresh + "/Phonebook_1.dat")).oids) EXPECT_EQ(oid, 0u);
}

TEST_F(BackupTest, ProfileWithoutLinksHasAZeroLinkedByteForEveryContact) {
  BuildProfile(home_);
  // Without an address book no card can be opened: every entry is written
  // as linked-but-missing or unlinked, and the file ends with those bytes.
  const std::string file = root_ + "/nolinks.qkb";
  // Drop the links from the stored phonebook by rewriting its identifiers.
  std::string pb = Read(home_ + "/Phonebook_1.dat");
  ASSERT_TRUE(qfile::ReplaceFile(home_ + "/Phonebook_1.dat", WithoutLinks(pb)));
  ASSERT_EQ(ExportBackup(home_, 1, file, nullptr).status, BackupStatus::Ok);
  const std::string bytes = Read(file);
  // int 3, then three zero bytes close the file.
  ASSERT_GE(bytes.size(), 7u);
  EXPECT_EQ(bytes.substr(bytes.size() - 7), std::string("\x03\x00\x00\x00\x00\x00\x00", 7));
}

// A backup built value by value from the documented layout, not by our
// writer: one folder with an empty messages file and a phonebook of one
// linked contact whose card carries a mobile number and a birthday.
std::vector<unsigned char> HandMadeBackup(std::uint32_t version, const char* magic = "QKBFILE") {
  ByteBuilder b;
  b.U32(version);
  std::u16string m;
  for (const char* p = magic; *p; ++p) m.push_back(static_cast<char16_t>(*p));
  b.Str(m);
  // Profile record.
  b.U32(9).Str(u"Hand made").U32(3).U32(3).Str(u"490000000000009").Str(u"Model").Str(u"+4917");
  b.U32(0).U32(0).U16(0).U16(0).U32(0).U8(0).U16(1).U32(0);
  b.U32(1).Str(u"Friends");  // caller groups
  b.U32(0);                  // change counter
  for (int i = 0; i < 6; ++i) b.U8(0);
  b.U8(1).U32(2).U8(0).Str(u"/dev/ttyUSB0");
  b.U32(0).U32(0);  // call lists
  b.U32(1);         // memories
  b.U16(1).Str(u"Phone memory").U16(1).U16(100).U8(1).U8(0);
  b.U32(1).U8(PIT_MOBILE).U16(40).U8(1).U32(7);
  // Folders.
  b.U32(1);
  b.U32(0xF000).U16(0xF000).Str(u"Inbox").Str(u"Inbox").U8(0).U8(0).U16(1);
  ByteBuilder msgs;
  msgs.U32(0x20203).U32(20).U32(0).U32(0).U32(0).U32(0);
  b.U32(static_cast<std::uint32_t>(msgs.b.size()));
  b.b.insert(b.b.end(), msgs.b.begin(), msgs.b.end());
  // Phonebook: header, one record, index, number map.
  ByteBuilder rec;
  rec.U32(0).U32(0).U32(0).U32(0).Str(u"B1").U16(0xFFFF).U8(0).U8(0).U32(1).U32(2).U32(3).U32(4);
  rec.U16(0xFFFF).U16(PIT_MOBILE).Str(u"0171 5550009").U32(1).U16(PIT_MOBILE).Str(u"0171 5550009").U8(1);
  ByteBuilder idx;
  idx.U32(1).U32(1).U32(77).Str(u"Hanna").Str(u"Hand").U16(1).U8(0).U8(0).U8(0).U32(20);
  idx.U32(static_cast<std::uint32_t>(rec.b.size()));
  const std::uint32_t indexAt = 20 + static_cast<std::uint32_t>(rec.b.size());
  const std::uint32_t mapAt = indexAt + static_cast<std::uint32_t>(idx.b.size());
  ByteBuilder pb;
  pb.U32(131589).U32(indexAt).U32(mapAt).U32(1).U32(1);
  pb.b.insert(pb.b.end(), rec.b.begin(), rec.b.end());
  pb.b.insert(pb.b.end(), idx.b.begin(), idx.b.end());
  pb.U32(1).Str(u"5550009").U32(1);
  b.U32(static_cast<std::uint32_t>(pb.b.size()));
  b.b.insert(b.b.end(), pb.b.begin(), pb.b.end());
  // Address-book parts.
  b.U32(1).U8(1).U8(0);
  for (std::uint32_t f = 3; f <= 47; ++f) {
    if (f == 7) b.Str(u"0171 5550009");
    else if (f == 28) b.Str(u"Hanna");
    else if (f == 30) b.Str(u"Hand");
    else b.Str(u"");
  }
  auto dbl = [&](double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    b.U32(static_cast<std::uint32_t>(bits)).U32(static_cast<std::uint32_t>(bits >> 32));
  };
  dbl(kNoOleDate);
  dbl(OleDateFromYmd(2003, 1, 20));
  return b.b;
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& b) {
  ASSERT_TRUE(qfile::ReplaceFile(path, std::string(b.begin(), b.end())));
}

TEST_F(BackupTest, AFileBuiltByHandImports) {
  const std::string file = root_ + "/hand.qkb";
  WriteBytes(file, HandMadeBackup(564));
  BuildProfile(home_);  // an existing profile: the new one takes the next identifier
  const std::string before = Read(SmsFoldersPath(home_, 1)) + Read(home_ + "/Phonebook_1.dat");
  BackupResult r = Import(home_, file);
  ASSERT_EQ(r.status, BackupStatus::Ok) << r.detail;
  EXPECT_EQ(r.profileId, 2u);
  EXPECT_EQ(Read(SmsFoldersPath(home_, 1)) + Read(home_ + "/Phonebook_1.dat"), before);

  ProfileList list;
  list.Load(home_ + "/Profiles.dat");
  ASSERT_EQ(list.Items().size(), 2u);
  const CProfileItem& p = list.Items()[1];
  EXPECT_EQ(p.m_nId, 2u);
  EXPECT_EQ(p.m_strName, CString(u"Hand made"));
  EXPECT_EQ(p.m_strPort, CString(u"/dev/ttyUSB0"));
  ASSERT_EQ(p.m_callerGroups.size(), 1u);

  std::vector<SSmsFolder> folders;
  ASSERT_TRUE(ReadSmsFolders(home_, 2, folders));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].id, 0xF000u);
  CSmsMessageFile* mf = CSmsMessageFile::Open(home_, 2, 0xF000, false);
  ASSERT_NE(mf, nullptr);
  EXPECT_EQ(mf->GetCount(), 0);
  CSmsMessageFile::Close(mf);

  FilePhonebook* db = FilePhonebook::Open(home_ + "/Phonebook_2.dat", p, 0, 1);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->GetCount(), 1);
  EXPECT_EQ(db->FindByNumber(CString(u"0171 5550009")), 0);
  const std::uint32_t oid = db->GetOutlookId(0);
  FilePhonebook::Close(db);
  EXPECT_NE(oid, 0u);
  EXPECT_NE(oid, 77u);
  IPOutlookApp book(home_ + "/contacts");
  book.Logon();
  std::unique_ptr<IContact> card;
  ASSERT_EQ(book.GetItemFromOid(oid, card), S_OK);
  CString mobile;
  double birthday = 0;
  card->GetText(7, &mobile);
  card->GetDate(2, &birthday);
  EXPECT_EQ(mobile, CString(u"0171 5550009"));
  EXPECT_EQ(birthday, OleDateFromYmd(2003, 1, 20));
}

// Unusable files: each gives its message and the data directory, the
// address book included, stays exactly as it was.
TEST_F(BackupTest, UnusableFilesLeaveNothingBehind) {
  BuildProfile(home_);
  const std::string good = root_ + "/good.qkb";
  ASSERT_EQ(Export(good).status, BackupStatus::Ok);
  const std::string whole = Read(good);
  std::vector<unsigned char> hand = HandMadeBackup(564);
  struct Case {
    const char* name;
    std::string bytes;
    BackupStatus status;
    const char* message;
  };
  std::vector<Case> cases = {
      {"newer version", [] { auto b = HandMadeBackup(565); return std::string(b.begin(), b.end()); }(),
       BackupStatus::Newer, kBackupNewerMessage},
      {"version 545", [] { auto b = HandMadeBackup(545); return std::string(b.begin(), b.end()); }(),
       BackupStatus::Unsupported545, kBackup545Message},
      {"other magic", [] { auto b = HandMadeBackup(564, "QKLFILE"); return std::string(b.begin(), b.end()); }(),
       BackupStatus::Unusable, kBackupUnrecognisedMessage},
      {"empty", "", BackupStatus::Unusable, kBackupUnrecognisedMessage},
      {"a byte too many", std::string(hand.begin(), hand.end()) + "x", BackupStatus::Unusable,
       kBackupUnrecognisedMessage},
  };
  // Cut anywhere: in the header, the profile, a messages file, the
  // phonebook, the address-book parts, one byte short.
  for (std::size_t cut : {std::size_t(6), std::size_t(40), whole.size() / 3, whole.size() / 2,
                          whole.size() - 200, whole.size() - 1})
    cases.push_back({"truncated", whole.substr(0, cut), BackupStatus::Unusable, kBackupUnrecognisedMessage});
  // The hand-made file's phonebook claims more address-book parts than it has entries.
  {
    std::string b(hand.begin(), hand.end());
    // The int m before the parts: 2 flag bytes, 45 strings (42 empty ones and
    // three of 12, 5 and 4 units), two doubles.
    std::size_t at = b.size() - (4 + 2 + 45 * 4 + 2 * (12 + 5 + 4) + 16);
    ASSERT_EQ(b[at], 1);
    b[at] = 2;
    cases.push_back({"parts and entries differ", b, BackupStatus::Unusable, kBackupUnrecognisedMessage});
  }

  const std::string fresh = Fresh("target");
  BuildProfile(fresh, 1, "350000000000777");
  // The lock file is the one thing an import may leave: it is the lock.
  auto listing = [](const std::string& dir) {
    auto names = Listing(dir);
    names.erase(std::remove(names.begin(), names.end(), "Quillon.lock"), names.end());
    return names;
  };
  const auto files = listing(fresh);
  const auto cards = Listing(fresh + "/contacts");
  const std::string profiles = Read(fresh + "/Profiles.dat");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    const std::string file = root_ + "/bad.qkb";
    ASSERT_TRUE(qfile::ReplaceFile(file, c.bytes));
    BackupResult r = Import(fresh, file);
    EXPECT_EQ(r.status, c.status) << r.detail;
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.Code(), -1);
    EXPECT_EQ(listing(fresh), files);
    EXPECT_EQ(Listing(fresh + "/contacts"), cards);
    EXPECT_EQ(Read(fresh + "/Profiles.dat"), profiles);
  }
}

TEST_F(BackupTest, ExportFailsOnAnUnreadableMessagesFileAndKeepsTheOldBackup) {
  BuildProfile(home_);
  const std::string file = root_ + "/keep.qkb";
  ASSERT_TRUE(qfile::ReplaceFile(file, "old backup"));
  qfile::Remove(SmsMessagesPath(home_, 1, 0xF004));
  BackupResult r = Export(file);
  EXPECT_EQ(r.status, BackupStatus::CannotRead);
  EXPECT_EQ(r.message, kExportFailedMessage);
  EXPECT_EQ(Read(file), "old backup");
  EXPECT_EQ(ExportBackup(home_, 7, file, nullptr).status, BackupStatus::NoProfile);
}

// A kill at every write of an export leaves the old backup or the new one
// under the name, never a mixture.
TEST_F(BackupTest, KillAtEveryWriteOfAnExportLeavesTheOldOrTheNewFile) {
  BuildProfile(home_);
  const std::string file = root_ + "/out/phone.qkb";
  qpaths::EnsureDirectory(root_ + "/out");
  ASSERT_TRUE(qfile::ReplaceFile(file, "the previous backup"));
  const std::string reference = root_ + "/reference.qkb";
  ASSERT_EQ(Export(reference).status, BackupStatus::Ok);
  const std::string fresh = Read(reference);
  int kills = 0;
  for (long n = 1;; ++n) {
    ASSERT_TRUE(qfile::ReplaceFile(file, "the previous backup"));
    qfile::SetWriteFault(n, qfile::WriteFault::StopFromThenOn);
    Export(file);
    const bool hit = qfile::FaultHit();
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    const std::string now = Read(file);
    EXPECT_TRUE(now == "the previous backup" || now == fresh) << "kill at write " << n;
    qfile::RemoveStaleTemporaries(root_ + "/out");
    if (!hit) break;
    ++kills;
  }
  EXPECT_GE(kills, 2);  // at least before the data and before the rename
  // A write that fails: the export says so and the old file stays, or it
  // did not need that write and the new file is whole.
  for (long n = 1;; ++n) {
    ASSERT_TRUE(qfile::ReplaceFile(file, "the previous backup"));
    qfile::SetWriteFault(n, qfile::WriteFault::FailOnce);
    BackupResult r = Export(file);
    const bool hit = qfile::FaultHit();
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    if (r.status == BackupStatus::Ok)
      EXPECT_EQ(Read(file), fresh) << "failure at write " << n;
    else
      EXPECT_EQ(Read(file), "the previous backup") << "failure at write " << n;
    if (!hit) break;
  }
}

// A kill at any write of an import: either no profile (and a second
// import then goes through whole), or the whole profile.
TEST_F(BackupTest, KillDuringImportLeavesNoHalfProfile) {
  Built b = BuildProfile(home_);
  const std::string file = root_ + "/phone.qkb";
  ASSERT_EQ(Export(file).status, BackupStatus::Ok);
  const std::string ref = Fresh("reference");
  ASSERT_EQ(Import(ref, file).status, BackupStatus::Ok);
  auto stores = [&](const std::string& dir) {
    std::string s = Read(SmsFoldersPath(dir, 1)) + WithoutLinks(Read(dir + "/Phonebook_1.dat"));
    for (std::uint32_t f : b.folders) s += Read(SmsMessagesPath(dir, 1, f));
    return s;
  };
  const std::string expected = stores(ref);
  int kills = 0;
  for (long n = 1;; ++n) {
    SCOPED_TRACE("kill at write " + std::to_string(n));
    const std::string dir = Fresh("kill");
    qfile::SetWriteFault(n, qfile::WriteFault::StopFromThenOn);
    Import(dir, file);
    const bool hit = qfile::FaultHit();
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    ProfileList list;
    ProfilesLoad l = list.Load(dir + "/Profiles.dat");
    const bool present = l.error == ProfilesError::None && list.Find(1) >= 0;
    if (present) {
      EXPECT_EQ(stores(dir), expected);
    } else {
      BackupResult again = Import(dir, file);
      ASSERT_EQ(again.status, BackupStatus::Ok) << again.detail;
      EXPECT_EQ(again.profileId, 1u);
      EXPECT_EQ(stores(dir), expected);
    }
    if (!hit) break;
    ++kills;
  }
  EXPECT_GT(kills, 3);
}

// Version 548 and older carry records: folders with their message parts
// and contacts in their old archive form.
TEST_F(BackupTest, OldRecordFormImportsRecordByRecord) {
  ByteBuilder b;
  b.U32(548).Str(u"QKBFILE");
  b.U32(4).Str(u"Old phone").U32(3).U32(3).Str(u"440000000000004").Str(u"Model").Str(u"+44");
  b.U32(0).U32(0).U16(0).U16(0).U32(0).U16(1).U32(0);  // 548: contacts time, no rebuild flag
  b.U32(0).U32(0);
  for (int i = 0; i < 6; ++i) b.U8(0);
  b.U8(1).U32(2).U8(0).Str(u"COM1:");
  b.U32(0).U32(0);
  b.U32(1);
  b.U16(1).Str(u"Phone memory").U16(1).U16(100).U8(0).U8(0);
  b.U32(1).U8(PIT_MOBILE).U16(40).U8(1).U32(7);
  // One folder with two parts of one message, old record layout.
  b.U32(1);
  b.U32(1).U16(1).Str(u"Inbox").Str(u"Inbox").U8(0).U8(0).U16(1);
  b.U32(2);
  for (int part : {2, 1}) {
    b.U32(static_cast<std::uint32_t>(part)).U32(1).U16(static_cast<unsigned>(part)).U16(1);  // id, folder, location
    b.U16(1).U16(0x1000).U16(0).U16(9).U16(static_cast<unsigned>(part)).U16(2);  // type, status, report, ref, no, count
    b.Str(u"+4410").U32(1).Str(u"+441234").Str(part == 1 ? u"Hello " : u"there");
    b.U32(5000).U32(5000 + static_cast<std::uint32_t>(part)).U8(0).U32(0);  // times, coding, no picture
    b.U8(0).U8(0).U32(0).U32(0).U32(0).U32(0).U8(0);  // new mark, field 18, hash, flash
  }
  // One contact, not linked.
  b.U32(1);
  b.U32(1).U32(0).Str(u"B3").Str(u"Olga").Str(u"Old").U16(0xFFFF).U8(0).U8(0);
  b.U32(0).U32(0).U32(0).U32(0).U16(0xFFFF);
  b.U32(1).U16(PIT_MOBILE).Str(u"0044 1234");
  b.U8(0);
  const std::string file = root_ + "/old.qkb";
  WriteBytes(file, b.b);
  BackupResult r = Import(home_, file);
  ASSERT_EQ(r.status, BackupStatus::Ok) << r.detail;
  ASSERT_EQ(r.profileId, 1u);
  CSmsMessageFile* mf = CSmsMessageFile::Open(home_, 1, 1, false);
  ASSERT_NE(mf, nullptr);
  ASSERT_EQ(mf->GetCount(), 1);
  ASSERT_EQ(mf->GetPartCount(0), 2);
  _SSMSMessage first;
  ASSERT_TRUE(mf->ReadPart(0, 0, false, first));
  EXPECT_EQ(first.text, CString(u"Hello "));
  CSmsMessageFile::Close(mf);
  ProfileList list;
  list.Load(home_ + "/Profiles.dat");
  ASSERT_EQ(list.Items().size(), 1u);
  FilePhonebook* db = FilePhonebook::Open(home_ + "/Phonebook_1.dat", list.Items()[0], 0, 1);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->GetCount(), 1);
  EXPECT_EQ(db->FindByNumber(CString(u"0044 1234")), 0);
  FilePhonebook::Close(db);
}

TEST_F(BackupTest, ProposedNameIsProfileNameAndDate) {
  CProfileItem p;
  p.m_strName = CString(u"My/phone");
  CTime t(1041379200 + 12 * 3600);  // 2003-01-01 noon
  EXPECT_EQ(ProposedBackupName(p, t), "My_phone 2003-01-01");
}

}  // namespace
