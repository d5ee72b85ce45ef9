/*
 * Exercises FilePhonebook, an on-disk contact store opened from a path and a profile with the
 * static Open and Close. Opening the same file twice returns the same handle and counts its users.
 * Tests add contacts, flush, reopen and read back by sorted position, number, location or
 * address-book id. They also check the byte layout of the header, record area, index and number
 * map, and damage files to see them refused. Flushes go to a journal that Close folds into the
 * file; CMyFile crash simulation, address-book watching and the background check are covered too.
 * The fixture counts internal errors and removes its directory.
 */
#include "app/phonebook/file_phonebook.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "app/core/app_core.h"
#include "app/core/record_file.h"

#include "device/data/archive.h"
#include "device/data/internal_error.h"
#include "platform/addressbook/addressbook.h"
#include "platform/paths.h"

using namespace quillon;

namespace {
using Bytes = std::vector<unsigned char>;

// Little-endian 32-bit read at a byte offset.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

// Phone memory 1 ("B") keeps mobile and home numbers, the SIM (2, "C")
// general numbers; the phone memory is mirrored into the address book.
CProfileItem TestProfile(bool outlook) {
  CProfileItem p;
  // The profile identifier comes back as the value of kPbCheckFinished.
  p.m_nId = 3;
  p.m_nNameOrder = 1;
  CPhonebookProperty phone;
  phone.m_nMemory = 1;
  phone.m_bOutlook = outlook ? 1 : 0;
  phone.AddItem(PIT_MOBILE, 40, 1);
  phone.AddItem(PIT_HOME, 40, 1);
  phone.AddItem(PIT_GENERAL, 40, 1);
  // Mobile maps to address-book field 7 and home to field 12; the tests change field 7 to alter a
  // linked mobile number.
  for (auto& item : phone.m_items) {
    if (item.type == PIT_MOBILE) item.outlookField = 7;
    if (item.type == PIT_HOME) item.outlookField = 12;
  }
  CPhonebookProperty sim;
  sim.m_nMemory = 2;
  // The second memory is the SIM, so "C" locations map to memory 2.
  sim.CreateSIM();
  p.m_memories = {phone, sim};
  return p;
}

// The mobile is added with true and the home number with false; stored contacts later report the
// mobile as default number 0.
CContact Make(const CProfileItem& p, const char* first, const char* last, const char* location,
              const char* mobile, const char* home = nullptr) {
  CContact c(p);
  c.m_strFirstName = CString::FromUtf8(first);
  c.m_strLastName = CString::FromUtf8(last);
  c.m_strLocation = CString::FromUtf8(location);
  c.m_bNew = false;
  if (mobile) c.AddItem(PIT_MOBILE, CString::FromUtf8(mobile), true);
  if (home) c.AddItem(PIT_HOME, CString::FromUtf8(home), false);
  return c;
}

std::string Name(FilePhonebook* db, int pos) {
  CContact c;
  if (!db->GetContact(pos, c, ReadMode::Index)) return "<none>";
  return c.GetFullName(1, false).ToUtf8();
}

class FilePhonebookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    path_ = dir_ + "/Phonebook_3.dat";
    errors_ = 0;
    // Internal errors are counted so that tests can require none; the previous handler is restored
    // in TearDown.
    old_ = SetInternalErrorHandler([this](const CString&) { ++errors_; });
    profile_ = TestProfile(false);
  }
  void TearDown() override {
    // Crash simulation is turned off even when a test stops early.
    CMyFile::SimulateCrashAfterWrites(-1);
    SetInternalErrorHandler(old_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  Bytes Read() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const Bytes& b) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  FilePhonebook* OpenDb(int order = 0) { return FilePhonebook::Open(path_, profile_, order, 1); }

  std::string dir_, path_;
  int errors_ = 0;
  InternalErrorHandler old_;
  CProfileItem profile_;
};

// 28 bytes: five header words, then an index and a number map that hold only their zero counts.
TEST_F(FilePhonebookTest, NewFileIsHeaderAndTwoEmptyTables) {
  FilePhonebook* db = FilePhonebook::Open(path_, profile_, 0, 2);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetCount(), 0);
  FilePhonebook::Close(db);
  Bytes b = Read();
  ASSERT_EQ(b.size(), 28u);
  // The first word is the file's version, as the conversion test below checks with
  // kPhonebookVersion.
  EXPECT_EQ(Le32(b, 0), 131589u);
  // Index at 20 and map at 24, right behind the header. The counter at 12 is 0.
  EXPECT_EQ(Le32(b, 4), 20u);
  EXPECT_EQ(Le32(b, 8), 24u);
  EXPECT_EQ(Le32(b, 12), 0u);
  EXPECT_EQ(Le32(b, 16), 2u);  // the settings' name view
  EXPECT_EQ(Le32(b, 20), 0u);
  EXPECT_EQ(Le32(b, 24), 0u);
}

TEST_F(FilePhonebookTest, OneContactIsLaidOutByteForByte) {
  FilePhonebook* db = OpenDb(1);
  ASSERT_NE(db, nullptr);
  CContact c = Make(profile_, "A", "B", "B5", "12");
  EXPECT_EQ(db->AddContact(c, false, false), 1u);
  ASSERT_TRUE(db->Flush());
  FilePhonebook::Close(db);

  Bytes rec;
  // Little-endian writers for the expected bytes. A text is the marker FF FE FF, a one-byte
  // length, then UTF-16LE units.
  auto u8 = [&](unsigned v) { rec.push_back(static_cast<unsigned char>(v)); };
  auto u16 = [&](unsigned v) { u8(v & 0xFF); u8(v >> 8); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
  auto str = [&](const std::u16string& s) {
    u8(0xFF); u8(0xFE); u8(0xFF); u8(static_cast<unsigned>(s.size()));
    for (char16_t ch : s) u16(ch);
  };
  for (int i = 0; i < 4; ++i) u32(0);  // not linked to the address book
  str(u"B5");
  u16(0xFFFF);  // caller group
  u8(0);        // not new
  u8(1);        // the stored hash (zero) differs from the contact's
  for (int i = 0; i < 4; ++i) u32(0);
  u16(0);  // default number index
  u16(PIT_MOBILE);
  str(u"12");
  u32(1);
  u16(PIT_MOBILE);
  str(u"12");
  u8(0);
  const std::uint32_t recLen = static_cast<std::uint32_t>(rec.size());

  Bytes b = Read();
  ASSERT_GE(b.size(), 20u + recLen);
  // The record starts right after the 20-byte header.
  EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 20 + recLen), rec);
  const std::uint32_t index = Le32(b, 4);
  // The index follows the record.
  EXPECT_EQ(index, 20u + recLen);
  // The counter is 1 after one addition.
  EXPECT_EQ(Le32(b, 12), 1u);  // counter

  Bytes idx;
  // Empties rec so the same writers now build the expected index and map; the record bytes move to
  // idx.
  rec.swap(idx);
  u32(1);  // n
  u32(1);  // id
  u32(0);  // address-book id
  str(u"A");
  str(u"B");
  u16(1);  // memory of "B5"
  u8(0);
  u8(0);
  u8(0);
  // The index entry points back at the record: offset 20 and its length.
  u32(20);
  u32(recLen);
  // The number map starts right after the index.
  const std::uint32_t mapAt = index + static_cast<std::uint32_t>(rec.size());
  EXPECT_EQ(Le32(b, 8), mapAt);
  u32(1);
  str(u"12");
  u32(1);
  // Index and map run to the end of the file.
  EXPECT_EQ(Bytes(b.begin() + index, b.end()), rec);
}

TEST_F(FilePhonebookTest, ContactsSurviveReopenInNameOrder) {
  FilePhonebook* db = OpenDb(1);
  ASSERT_NE(db, nullptr);
  CContact a = Make(profile_, "Mia", "Zorn", "B1", "+49 171 1111111", "030 2222222");
  CContact b = Make(profile_, "Anna", "Weber", "B2", "0172 3333333");
  CContact c = Make(profile_, "karl", "Ast", "C1", nullptr);
  c.AddItem(PIT_GENERAL, u"0173 4444444", false);
  db->AddContact(a, false, false);
  db->AddContact(b, false, false);
  db->AddContact(c, true, false);
  ASSERT_TRUE(db->Flush());
  FilePhonebook::Close(db);

  db = OpenDb();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->GetCount(), 3);
  // With name order 1, "first last" is compared: Anna, karl, Mia, ignoring case.
  EXPECT_EQ(Name(db, 0), "Anna Weber");
  EXPECT_EQ(Name(db, 1), "karl Ast");  // case does not count
  EXPECT_EQ(Name(db, 2), "Mia Zorn");
  CContact got;
  ASSERT_TRUE(db->GetContact(2, got, ReadMode::Stored));
  ASSERT_EQ(got.GetItemsCount(), 2);
  EXPECT_EQ(got.GetItemTextAt(0, false), CString(u"+49 171 1111111"));
  EXPECT_EQ(got.GetItemTextAt(1, false), CString(u"030 2222222"));
  EXPECT_EQ(got.GetIndexDefaultNumber(), 0);
  EXPECT_EQ(got.m_strLocation, CString(u"B1"));
  CContact def;
  ASSERT_TRUE(db->GetContact(2, def, ReadMode::DefaultNumber));
  ASSERT_EQ(def.GetItemsCount(), 1);
  EXPECT_EQ(def.GetItemTextAt(0, false), CString(u"+49 171 1111111"));
  // C1 lies in memory 2, the SIM.
  EXPECT_EQ(db->GetMemory(1), 2);
  // karl was added with the mark set, and the mark did not survive reopening.
  EXPECT_EQ(db->GetSyncMark(1), false);  // never stored
  // The home number also finds its contact. Lookups match trailing digits, so spacing, slashes,
  // dashes and a country prefix do not matter.
  EXPECT_EQ(db->FindByNumber(u"2222222"), 2);
  EXPECT_EQ(db->FindByNumber(u"+49 173 444-4444"), 1);
  EXPECT_EQ(db->GetNameByNumber(u"0171/1111111", 2), CString(u"Zorn Mia"));
  EXPECT_EQ(db->FindByNumber(u"999"), -1);
  // Input without digits matches nothing.
  EXPECT_EQ(db->FindByNumber(u"abc"), -1);
  // Out of range: defaults.
  EXPECT_FALSE(db->GetContact(3, got, ReadMode::Index));
  // Out-of-range positions give these defaults: deleted, memory 1, id 0.
  EXPECT_TRUE(db->IsDeleted(7));
  EXPECT_EQ(db->GetMemory(-1), 1);
  EXPECT_EQ(db->GetId(9), 0u);
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, FirstSortingAdditionShiftsTheNumberMap) {
  FilePhonebook* db = OpenDb(1);
  CContact m = Make(profile_, "Mia", "Zorn", "B1", "0171 1111111");
  CContact n = Make(profile_, "Nils", "Ohm", "B2", "0171 2222222");
  db->AddContact(m, false, false);
  db->AddContact(n, false, false);
  // Aaron sorts first and moves both earlier contacts down one place; the number map must follow.
  CContact a = Make(profile_, "Aaron", "Abel", "B3", "0171 3333333");
  db->AddContact(a, false, false);
  EXPECT_EQ(Name(db, db->FindByNumber(u"1111111")), "Mia Zorn");
  EXPECT_EQ(Name(db, db->FindByNumber(u"2222222")), "Nils Ohm");
  EXPECT_EQ(Name(db, db->FindByNumber(u"3333333")), "Aaron Abel");
  ASSERT_TRUE(db->Flush());
  FilePhonebook::Close(db);
  db = OpenDb();
  EXPECT_EQ(Name(db, db->FindByNumber(u"1111111")), "Mia Zorn");
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, SharedLastDigitsNameTheLaterContact) {
  FilePhonebook* db = OpenDb(1);
  CContact x = Make(profile_, "Xaver", "X", "B1", "+49 171 1234567");
  CContact y = Make(profile_, "Berta", "Y", "B2", "0044 99 1234567");
  db->AddContact(x, false, false);
  db->AddContact(y, false, false);
  // Both numbers end in 1234567, and the contact added later takes the key.
  EXPECT_EQ(Name(db, db->FindByNumber(u"1234567")), "Berta Y");
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, DeletingInTheMiddleKeepsTheRestReadable) {
  FilePhonebook* db = OpenDb(1);
  for (auto [f, num] : {std::pair{"A", "1000001"}, {"B", "1000002"}, {"C", "1000003"}, {"D", "1000004"}}) {
    CContact c = Make(profile_, f, "x", "B1", num);
    db->AddContact(c, false, false);
  }
  ASSERT_TRUE(db->Flush());
  ASSERT_TRUE(db->DeleteEntry(1));
  // The deleted number leaves the map, while later entries still resolve.
  EXPECT_EQ(db->FindByNumber(u"1000002"), -1);
  EXPECT_EQ(Name(db, db->FindByNumber(u"1000004")), "D x");
  ASSERT_TRUE(db->Flush());
  FilePhonebook::Close(db);
  db = OpenDb();
  // Only the three remaining contacts come back after reopening.
  ASSERT_EQ(db->GetCount(), 3);
  const char* want[] = {"A x", "C x", "D x"};
  for (int i = 0; i < 3; ++i) {
    CContact c;
    ASSERT_TRUE(db->GetContact(i, c, ReadMode::Stored));
    EXPECT_EQ(c.GetFullName(1, false).ToUtf8(), want[i]);
    ASSERT_EQ(c.GetItemsCount(), 1);
  }
  EXPECT_EQ(Name(db, db->FindByNumber(u"1000003")), "C x");
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, ReplaceKeepsIdentifierAndMarkAndResorts) {
  FilePhonebook* db = OpenDb(1);
  CContact a = Make(profile_, "Anna", "A", "B1", "1111111");
  CContact b = Make(profile_, "Bert", "B", "B2", "2222222");
  db->AddContact(a, true, false);
  db->AddContact(b, false, false);
  CContact z = Make(profile_, "Zora", "A", "B1", "5555555");
  // "Zora A" now sorts after "Bert B", so position 0 moves to 1, keeping its identifier 1 and its
  // mark.
  int pos = db->ReplaceContact(0, z, false);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(db->GetId(1), 1u);
  EXPECT_TRUE(db->GetSyncMark(1));
  // The old number leaves the map and the new one points at the new position.
  EXPECT_EQ(db->FindByNumber(u"1111111"), -1);
  EXPECT_EQ(db->FindByNumber(u"5555555"), 1);
  EXPECT_EQ(db->FindByNumber(u"2222222"), 0);
  // New identifiers keep counting past the replaced one.
  CContact c = Make(profile_, "C", "C", "B3", nullptr);
  // Identifiers 1 and 2 are taken, so the next one is 3.
  EXPECT_EQ(db->AddContact(c, false, false), 3u);
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, LocationSearchSkipsMarkedAndNewAndWraps) {
  FilePhonebook* db = OpenDb(1);
  CContact a = Make(profile_, "A", "", "B1", nullptr);
  CContact b = Make(profile_, "B", "", "B2", nullptr);
  CContact c = Make(profile_, "C", "", "B1", nullptr);
  CContact d = Make(profile_, "D", "", "B4", nullptr);
  d.m_bNew = true;
  db->AddContact(a, false, false);
  db->AddContact(b, false, false);
  db->AddContact(c, false, false);
  db->AddContact(d, false, false);
  EXPECT_EQ(db->FindByLocation(u"B2"), 1);
  // The search starts after the previous hit at 1 and finds C at 2.
  EXPECT_EQ(db->FindByLocation(u"B1"), 2);  // starts at the previous hit
  db->SetSyncMark(2, true);
  // C is marked, so the search wraps past the end back to A.
  EXPECT_EQ(db->FindByLocation(u"B1"), 0);  // wrapped
  EXPECT_EQ(db->FindByLocation(u"B4"), -1);  // new: no valid location
  // The one marked entry is not counted.
  EXPECT_EQ(db->CountUnmarked(), 3);
  db->ClearSyncMarks();
  EXPECT_EQ(db->CountUnmarked(), 4);
  ASSERT_TRUE(db->SetNew(3, false));
  // Once no longer new, D's location can be found.
  EXPECT_EQ(db->FindByLocation(u"B4"), 3);
  FilePhonebook::Close(db);
}

TEST_F(FilePhonebookTest, SharedOpenCountsUsersAndResortsOnRequest) {
  FilePhonebook* one = OpenDb(1);
  CContact a = Make(profile_, "Anna", "Zed", "B1", "1111111");
  CContact b = Make(profile_, "Zack", "Abt", "B2", "2222222");
  one->AddContact(a, false, false);
  one->AddContact(b, false, false);
  FilePhonebook* two = OpenDb(2);
  EXPECT_EQ(one, two);
  EXPECT_EQ(two->GetNameOrder(), 2);
  // Order 2 compares last name first, so "Abt Zack" comes before "Zed Anna".
  EXPECT_EQ(Name(two, 0), "Zack Abt");  // "Abt Zack" sorts first
  EXPECT_EQ(Name(two, two->FindByNumber(u"1111111")), "Anna Zed");
  FilePhonebook::Close(two);
  // Closing the second user leaves the handle open for the first.
  EXPECT_EQ(one->GetCount(), 2);  // still open for the first user
  FilePhonebook::Close(one);
  Bytes b2 = Read();
  EXPECT_EQ(Le32(b2, 16), 2u);
}

TEST_F(FilePhonebookTest, OlderFileGetsItsNumberMapRebuilt) {
  FilePhonebook* db = OpenDb(1);
  CContact a = Make(profile_, "A", "", "B1", "0171 7654321");
  db->AddContact(a, false, false);
  FilePhonebook::Close(db);
  // Mark the file as written by the previous version and empty its map.
  Bytes b = Read();
  const std::uint32_t mapAt = Le32(b, 8);
  // Cuts the file right after the map count, and the next loop zeroes that count.
  b.resize(mapAt + 4);
  for (int i = 0; i < 4; ++i) b[mapAt + i] = 0;
  b[0] = 0x04;  // 0x20204
  Write(b);
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  // The open upgrades the version and rebuilds the map from the entries; Close writes the new
  // version.
  EXPECT_EQ(db->Version(), kPhonebookVersion);
  EXPECT_EQ(db->FindByNumber(u"7654321"), 0);
  FilePhonebook::Close(db);
  EXPECT_EQ(Le32(Read(), 0), kPhonebookVersion);
}

TEST_F(FilePhonebookTest, DamagedFilesAreRefused) {
  FilePhonebook* db = OpenDb(1);
  CContact a = Make(profile_, "A", "", "B1", "0171 7654321");
  db->AddContact(a, false, false);
  FilePhonebook::Close(db);
  const Bytes good = Read();
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"shorter than a header", [](Bytes& b) { b.resize(12); }},
      {"index offset past the end", [](Bytes& b) { b[4] = 0xF0; b[5] = 0xFF; }},
      {"map offset with no room for its count", [&](Bytes& b) { b[8] = static_cast<unsigned char>(b.size() - 2); }},
      {"index count larger than the index", [](Bytes& b) { b[Le32(b, 4) + 3] = 0x7F; }},
      {"cut inside the map", [](Bytes& b) { b.resize(b.size() - 3); }},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    c.damage(b);
    Write(b);
    errors_ = 0;
    EXPECT_EQ(OpenDb(), nullptr) << c.what;
    // Refused as damaged and reported by the caller under the file's
    // name, not as an internal error of the program.
    EXPECT_EQ(errors_, 0) << c.what;
  }
}

TEST_F(FilePhonebookTest, DeletedMarkCannotBeClearedOnceGoneFromTheAddressBook) {
  const std::string abDir = dir_ + "/contacts";
  IPOutlookApp app(abDir);
  ASSERT_EQ(app.Logon(), S_OK);
  profile_ = TestProfile(true);
  FilePhonebook* db = OpenDb(1);
  db->SetAddressBook(&app);
  CContact a = Make(profile_, "Olga", "Link", "B1", "0171 5550001");
  // Added with the mark set and linked to the address book, which gives the entry an id.
  db->AddContact(a, true, true);
  std::uint32_t oid = db->GetOutlookId(0);
  ASSERT_NE(oid, 0u);

  // Merged read: the address-book side wins for the mapped fields.
  std::unique_ptr<IContact> oc;
  ASSERT_EQ(app.GetItemFromOid(oid, oc), S_OK);
  oc->PutText(7, u"0171 5559999");
  ASSERT_EQ(oc->Save(), S_OK);
  // The check compares the card with the stored entry and marks the entry changed in the address
  // book.
  db->CheckOutlookContact(oid);
  EXPECT_TRUE(db->IsChangedInOutlook(0));
  CContact merged;
  // In a merged read the card's mobile replaces the stored one, and the number map already points
  // at the new number.
  ASSERT_TRUE(db->GetContact(0, merged, ReadMode::Merged));
  ASSERT_EQ(merged.GetItemsCount(), 1);
  EXPECT_EQ(merged.GetItemTextAt(0, false), CString(u"0171 5559999"));
  EXPECT_EQ(db->FindByNumber(u"5559999"), 0);

  ASSERT_EQ(app.DeleteItem(oid), S_OK);
  db->CheckOutlookContact(oid);
  EXPECT_TRUE(db->IsDeleted(0));
  EXPECT_TRUE(db->IsRemovedFromOutlook(0));
  // Once the card is gone, clearing the deleted mark is refused.
  EXPECT_FALSE(db->SetDeleted(0, false));
  EXPECT_TRUE(db->IsDeleted(0));
  FilePhonebook::Close(db);
  db = OpenDb();
  // The removal from the address book is kept in the file.
  EXPECT_TRUE(db->IsRemovedFromOutlook(0));
  FilePhonebook::Close(db);
}

// Flushes go to the journal beside the file; the file itself changes only
// when the journal is folded in. What a reader replays from file and
// journal, what the writer folds at close and what a writer killed before
// the fold leaves behind are the same phonebook, byte for byte.
TEST_F(FilePhonebookTest, JournalReplaysToTheFileTheWriterFolds) {
  FilePhonebook* db = OpenDb(1);
  CContact seed = Make(profile_, "Mia", "M", "B1", "0171 1000001");
  db->AddContact(seed, false, false);
  FilePhonebook::Close(db);
  // After Close folded everything, this is the file all later flushes must leave untouched.
  const Bytes checkpoint = Read();
  const std::string journal = path_ + ".journal";

  db = OpenDb();
  const char* names[] = {"Zoe", "Adam", "Karl", "Berta", "Olga", "Emil"};
  for (int i = 0; i < 6; ++i) {
    std::string num = "0172 20000" + std::to_string(i);
    CContact c = Make(profile_, names[i], "", ("B" + std::to_string(i + 2)).c_str(), num.c_str());
    // Alternate contacts get the mark, and each one is flushed to the journal.
    db->AddContact(c, i % 2 == 0, false);
    ASSERT_TRUE(db->Flush());
  }
  // A later contact with a number ending like the seed's takes its key.
  CContact twin = Make(profile_, "Anton", "", "B9", "0049 171 1000001");
  db->AddContact(twin, false, false);
  // i = 3 gave Berta the number ending 2200003.
  ASSERT_TRUE(db->DeleteEntry(db->FindByNumber(u"2200003")));  // Berta
  CContact karl;
  ASSERT_TRUE(db->GetContact(db->FindByNumber(u"2200002"), karl, ReadMode::Stored));
  karl.m_strFirstName = u"Aaron";
  // Renaming Karl to Aaron changes his place in the sort order.
  ASSERT_GE(db->ReplaceContact(db->FindByNumber(u"2200002"), karl, false), 0);
  ASSERT_TRUE(db->SetDeleted(db->FindByNumber(u"2200004"), true));
  ASSERT_TRUE(db->SetNew(0, false));
  ASSERT_TRUE(db->Flush());

  EXPECT_EQ(Read(), checkpoint) << "a flush rewrote the file";
  ASSERT_TRUE(std::ifstream(journal).good());
  std::string replayed;
  // The file with the journal replayed over it.
  ASSERT_TRUE(FilePhonebook::ReadCurrentBytes(path_, replayed));
  // The state a killed writer leaves: file and journal as they are now.
  const std::string leftFile(checkpoint.begin(), checkpoint.end());
  std::string leftJournal;
  {
    std::ifstream in(journal, std::ios::binary);
    leftJournal.assign(std::istreambuf_iterator<char>(in), {});
  }
  const int count = db->GetCount();
  const int twinAt = db->FindByNumber(u"1000001");
  FilePhonebook::Close(db);

  // Close folded the journal: the file now equals the replayed bytes.
  const Bytes folded = Read();
  EXPECT_EQ(std::string(folded.begin(), folded.end()), replayed);
  EXPECT_FALSE(std::ifstream(journal).good()) << "the journal outlived the fold";

  // Restores the pre-fold file and journal, as a writer killed before folding would leave them.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << leftFile;
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << leftJournal;
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetCount(), count);
  EXPECT_EQ(db->FindByNumber(u"1000001"), twinAt);
  EXPECT_EQ(Name(db, twinAt), "Anton");
  EXPECT_EQ(db->FindByNumber(u"2200003"), -1);
  EXPECT_TRUE(db->IsDeleted(db->FindByNumber(u"2200004")));
  EXPECT_EQ(Name(db, db->FindByNumber(u"2200002")), "Aaron");
  // Nothing new was written by this opener: its close folds nothing, and the
  // next writer still finds the journal.
  FilePhonebook::Close(db);
  std::string again;
  ASSERT_TRUE(FilePhonebook::ReadCurrentBytes(path_, again));
  EXPECT_EQ(again, replayed);

  // A journal that names another file (the fold replaced the file and died
  // before removing it) is ignored, never replayed twice.
  std::ofstream(path_, std::ios::binary | std::ios::trunc) << replayed;
  std::ofstream(journal, std::ios::binary | std::ios::trunc) << leftJournal;
  db = OpenDb();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->GetCount(), count);
  FilePhonebook::Close(db);
  // The ignored journal is gone again, and the file is what the first fold wrote.
  EXPECT_EQ(Read(), folded);
}

// A writer killed after its n-th write, for every n: the file reopens with
// every contact whose flush completed, and nothing half written.
TEST_F(FilePhonebookTest, KillAtAnyWriteLeavesEveryFlushedContact) {
  constexpr int kContacts = 5;
  bool finished = false;
  // Crashes after the n-th write for n = 0, 1, 2 and so on, until a run ends without reaching the
  // crash, up to 500 runs.
  for (long n = 0; !finished && n < 500; ++n) {
    // Removes the file and its journal, so every run starts from nothing.
    std::system(("rm -f '" + path_ + "'*").c_str());
    FilePhonebook* seed = OpenDb(1);
    CContact first = Make(profile_, "Seed", "S", "B9", "0100 0000000");
    seed->AddContact(first, false, false);
    ASSERT_TRUE(seed->Flush());
    FilePhonebook::Close(seed);

    // Set after seeding, so the seed's file is always whole.
    CMyFile::SimulateCrashAfterWrites(n);
    FilePhonebook* db = OpenDb();
    ASSERT_NE(db, nullptr);
    int flushed = 0;
    for (int k = 0; k < kContacts; ++k) {
      std::string name = "P" + std::to_string(k);
      std::string num = "0170 100000" + std::to_string(k);
      CContact c = Make(profile_, name.c_str(), "", "B1", num.c_str());
      db->AddContact(c, true, false);
      // The seed's deletion rides on the third flush.
      if (k == 2) db->DeleteEntry(db->FindByNumber(u"0100 0000000"));
      // Counts only flushes that reported success, in order.
      if (db->Flush()) flushed = k + 1;
    }
    FilePhonebook::Close(db);
    finished = !CMyFile::CrashSimulated();
    CMyFile::SimulateCrashAfterWrites(-1);

    db = OpenDb();
    ASSERT_NE(db, nullptr) << "after write " << n;
    // The seed is gone only if the third flush, the one carrying its deletion, completed.
    const int seedLeft = flushed >= 3 ? 0 : 1;
    EXPECT_EQ(db->GetCount(), flushed + seedLeft) << "after write " << n;
    for (int k = 0; k < flushed; ++k) {
      std::string num = "100000" + std::to_string(k);
      int pos = db->FindByNumber(CString::FromUtf8(num));
      ASSERT_GE(pos, 0) << "contact " << k << " lost after write " << n;
      CContact c;
      ASSERT_TRUE(db->GetContact(pos, c, ReadMode::Stored));
      EXPECT_EQ(c.GetFullName(1, false).ToUtf8(), "P" + std::to_string(k));
    }
    FilePhonebook::Close(db);
  }
  EXPECT_TRUE(finished) << "the writer never ran to its end";
}

}  // namespace

namespace {

TEST_F(FilePhonebookTest, OldFormFileIsConvertedOnceAndRemoved) {
  quillon::AppCore core(dir_);
  // The old file is written record by record in the former format, with CRecordFile.
  const std::string oldPath = dir_ + "/" + OldPhonebookFileName(3);
  {
    CRecordFile rf;
    ASSERT_TRUE(rf.OpenForWrite(oldPath));
    for (auto [f, num] : {std::pair{"Old", "0171 1000001"}, {"Older", "0171 1000002"}}) {
      CContact c = Make(profile_, f, "Form", "B7", num);
      c.WriteItemToArchive(rf.Archive());
      rf.RecordWritten();
    }
    ASSERT_TRUE(rf.Close());
  }
  std::vector<int> steps;
  ASSERT_TRUE(ConvertOldPhonebook(core, profile_, nullptr, [&](int p) { steps.push_back(p); }));
  // Two records give the progress steps 50 and 100.
  EXPECT_EQ(steps, (std::vector<int>{50, 100}));
  // The old file is removed after conversion.
  EXPECT_NE(access(oldPath.c_str(), F_OK), 0);
  FilePhonebook* db = OpenDb();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(db->GetCount(), 2);
  EXPECT_EQ(Name(db, db->FindByNumber(u"1000002")), "Older Form");
  CContact c;
  ASSERT_TRUE(db->GetContact(0, c, ReadMode::Stored));
  EXPECT_EQ(c.m_strLocation, CString(u"B7"));
  EXPECT_FALSE(c.m_bNew);
  FilePhonebook::Close(db);
  // Nothing left to convert: a second run changes nothing.
  ASSERT_TRUE(ConvertOldPhonebook(core, profile_, nullptr, nullptr));
  db = OpenDb();
  EXPECT_EQ(db->GetCount(), 2);
  FilePhonebook::Close(db);
}

}  // namespace

namespace {

// Every cut and every single-byte change of a real file is either refused
// or gives a database whose every entry and number can be read.
TEST_F(FilePhonebookTest, CutOrChangedBytesAreRefusedOrReadable) {
  FilePhonebook* db = OpenDb(1);
  CContact a = Make(profile_, "Anna", "A", "B1", "0171 1111111", "030 2222222");
  CContact b = Make(profile_, "Bert", "B", "C2", "0172 3333333");
  db->AddContact(a, false, false);
  db->AddContact(b, false, false);
  ASSERT_TRUE(db->Flush());
  std::string current;
  ASSERT_TRUE(FilePhonebook::ReadCurrentBytes(path_, current));
  const Bytes good(current.begin(), current.end());
  auto exercise = [&](const Bytes& bytes, int& loaded) {
    // Bytes that are refused are skipped; loaded bytes must read without failing.
    if (!db->LoadFromBytes(bytes)) return;
    ++loaded;
    for (int i = 0; i < db->GetCount(); ++i) {
      CContact c;
      ASSERT_TRUE(db->GetContact(i, c, ReadMode::Stored));
      // The default number index is -1 or a valid item index.
      ASSERT_GE(c.GetIndexDefaultNumber(), -1);
      ASSERT_LT(c.GetIndexDefaultNumber(), c.GetItemsCount());
    }
    int hit = db->FindByNumber(u"1111111");
    ASSERT_GE(hit, -1);
    ASSERT_LT(hit, db->GetCount());
  };
  int loaded = 0;
  // Every prefix shorter than the file is tried.
  for (std::size_t n = 0; n < good.size(); ++n) exercise(Bytes(good.begin(), good.begin() + n), loaded);
  EXPECT_EQ(loaded, 0);  // a cut file is never taken for a whole one
  loaded = 0;
  for (std::size_t at = 0; at < good.size(); ++at)
    for (unsigned v : {0x00u, 0x01u, 0x7Fu, 0xFEu, 0xFFu}) {
      Bytes bad = good;
      bad[at] = static_cast<unsigned char>(v);
      exercise(bad, loaded);
    }
  EXPECT_GT(loaded, 0);  // changed texts and flags still read
  // Loading the good bytes again restores both contacts.
  ASSERT_TRUE(db->LoadFromBytes(good));
  EXPECT_EQ(db->GetCount(), 2);
  FilePhonebook::Close(db);
}

}  // namespace

#include <condition_variable>
#include <mutex>

namespace {

// Another program edits and then removes the linked card: the watch marks
// the entry changed, then deleted and gone, and says which entry.
TEST_F(FilePhonebookTest, AddressBookNotificationsMarkTheLinkedEntry) {
  IPOutlookApp app(dir_ + "/contacts");
  ASSERT_EQ(app.Logon(), S_OK);
  profile_ = TestProfile(true);
  FilePhonebook* db = OpenDb(1);
  db->SetAddressBook(&app);
  CContact a = Make(profile_, "Wanda", "Watch", "B1", "0171 5550002");
  db->AddContact(a, true, true);
  std::uint32_t oid = db->GetOutlookId(0);
  ASSERT_NE(oid, 0u);
  std::mutex m;
  std::condition_variable cv;
  int changes = 0;
  // The value is the entry's position; the linked contact sits at 0.
  db->SetNotify([&](std::uint32_t code, std::intptr_t value) {
    if (code != kPbEntryChanged) return;
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(value, 0);
    ++changes;
    cv.notify_all();
  });
  ASSERT_TRUE(db->WatchAddressBook());
  // Waits up to 10 seconds for the nth change notification.
  auto waitFor = [&](int n) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return changes >= n; });
  };

  IPOutlookApp other(dir_ + "/contacts");
  ASSERT_EQ(other.Logon(), S_OK);
  std::unique_ptr<IContact> oc;
  ASSERT_EQ(other.GetItemFromOid(oid, oc), S_OK);
  oc->PutText(7, u"0171 5550003");
  ASSERT_EQ(oc->Save(), S_OK);
  // The edit from the other instance marks the entry changed and updates its number in the map,
  // without deleting it.
  ASSERT_TRUE(waitFor(1));
  EXPECT_TRUE(db->IsChangedInOutlook(0));
  EXPECT_EQ(db->FindByNumber(u"5550003"), 0);
  EXPECT_FALSE(db->IsDeleted(0));

  // Deleting the card sends the second notification and marks the entry deleted and removed.
  ASSERT_EQ(other.DeleteItem(oid), S_OK);
  ASSERT_TRUE(waitFor(2));
  EXPECT_TRUE(db->IsDeleted(0));
  EXPECT_TRUE(db->IsRemovedFromOutlook(0));
  FilePhonebook::Close(db);
}

}  // namespace

namespace {

TEST_F(FilePhonebookTest, BackgroundCheckFindsCardsEditedWhileClosed) {
  profile_ = TestProfile(true);
  std::uint32_t oidA = 0;
  {
    IPOutlookApp app(dir_ + "/contacts");
    ASSERT_EQ(app.Logon(), S_OK);
    FilePhonebook* db = OpenDb(1);
    db->SetAddressBook(&app);
    CContact a = Make(profile_, "Alma", "A", "B1", "0171 5550010");
    CContact b = Make(profile_, "Bea", "B", "B2", "0171 5550020");
    db->AddContact(a, true, true);
    db->AddContact(b, true, true);
    oidA = db->GetOutlookId(0);
    FilePhonebook::Close(db);
    std::unique_ptr<IContact> oc;
    ASSERT_EQ(app.GetItemFromOid(oidA, oc), S_OK);
    // This card is edited while the phonebook is closed.
    oc->PutText(7, u"0171 5550011");
    ASSERT_EQ(oc->Save(), S_OK);
  }
  IPOutlookApp app(dir_ + "/contacts");
  ASSERT_EQ(app.Logon(), S_OK);
  FilePhonebook* db = OpenDb();
  db->SetAddressBook(&app);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<std::uint32_t, std::intptr_t>> seen;
  db->SetNotify([&](std::uint32_t code, std::intptr_t value) {
    std::lock_guard<std::mutex> g(m);
    seen.emplace_back(code, value);
    cv.notify_all();
  });
  // The check runs in the background and reports start, progress and finish through the notify
  // callback.
  db->StartBackgroundCheck();
  {
    std::unique_lock<std::mutex> g(m);
    ASSERT_TRUE(cv.wait_for(g, std::chrono::seconds(10), [&] {
      return !seen.empty() && seen.back().first == kPbCheckFinished;
    }));
    EXPECT_EQ(seen.front().first, kPbCheckStarted);
    EXPECT_EQ(seen.back().second, 3);  // the profile identifier
    std::vector<std::intptr_t> progress;
    for (auto& s : seen)
      if (s.first == kPbCheckProgress) progress.push_back(s.second);
    // Two linked entries give the progress steps 50 and 100.
    EXPECT_EQ(progress, (std::vector<std::intptr_t>{50, 100}));
  }
  // Stops the check before its results are read.
  db->StopBackgroundCheck();
  EXPECT_TRUE(db->IsChangedInOutlook(db->FindByOutlookId(oidA)));
  EXPECT_FALSE(db->IsChangedInOutlook(db->FindByNumber(u"5550020")));
  // The edited card's new number now leads to its entry.
  EXPECT_EQ(db->FindByNumber(u"5550011"), db->FindByOutlookId(oidA));
  FilePhonebook::Close(db);
}

}  // namespace
