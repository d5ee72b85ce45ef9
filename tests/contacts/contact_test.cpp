/*
 * Checks CContact and its profile types through unit tests: the item-type table, sorted item
 * insertion, tracking of the default number, per-memory item limits, name splitting and joining,
 * the phonebook hash, and the older binary record layout. Contacts are built from MakeProfile, so
 * memory 1 is the phone memory and memory 2 the SIM. InternalErrorCounter catches internal-error
 * reports, so tests can count them rather than show them. The OldRecordForm tests write a record
 * to a private temporary file, read its raw bytes, and then read it back as a contact.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "device/data/archive.h"
#include "device/data/contact.h"
#include "platform/addressbook/addressbook.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "tests/contacts/test_support.h"

namespace {

// Lists the item types in index order, so a test can compare the whole sorted layout in one check.
std::vector<std::uint16_t> Types(const CContact& c) {
  std::vector<std::uint16_t> t;
  for (int i = 0; i < c.GetItemsCount(); ++i) t.push_back(c.GetItemTypeAt(i));
  return t;
}

// Each row gives a type with its sort order, names, number flag and date flag. Types 0, 2, 21 and
// 0xFFFF have no table entry, so they must give order 0, "Unknown", "-" and neither flag.
TEST(ItemTypes, TableAndUnknownTypes) {
  struct Row {
    std::uint16_t type;
    std::uint16_t order;
    const char* longName;
    const char* shortName;
    int number, date;
  } rows[] = {
      {3, 1, "Job title", "j", 0, 0}, {5, 3, "Mobile", "m", 1, 0}, {14, 7, "Fax 2", "f", 1, 0},
      {9, 8, "General", "g", 1, 0},   {15, 10, "Email 2", "e", 0, 0}, {13, 13, "Address", "p", 0, 0},
      {19, 17, "State", "a", 0, 0},   {20, 18, "B-day", "b", 0, 1},  {0, 0, "Unknown", "-", 0, 0},
      {2, 0, "Unknown", "-", 0, 0},   {21, 0, "Unknown", "-", 0, 0}, {0xFFFF, 0, "Unknown", "-", 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    EXPECT_EQ(SPI_GetOrder(r.type), r.order);
    EXPECT_EQ(U8(SPI_GetLongName(r.type)), r.longName);
    EXPECT_EQ(U8(SPI_GetShortName(r.type)), r.shortName);
    EXPECT_EQ(SPI_IsNumber(r.type), r.number);
    EXPECT_EQ(SPI_IsDate(r.type), r.date);
  }
}

// Clear has to reset each field that was set beforehand. Location goes back to "B", caller group
// to 0xFFFF, and the stored default to -1. The profile keeps its id of 7 from MakeProfile.
TEST(Contact, ClearGivesDocumentedDefaults) {
  CContact c(MakeProfile());
  c.m_nId = 4;
  c.m_strLocation = u"C3";
  c.AddItem(PIT_MOBILE, u"1", true);
  c.SetCallerGroup(2);
  c.m_bNew = false;
  c.Clear();
  EXPECT_EQ(c.m_nId, 0u);
  EXPECT_EQ(U8(c.m_strLocation), "B");
  EXPECT_TRUE(c.m_bNew);
  EXPECT_EQ(c.GetCallerGroup(), 0xFFFF);
  EXPECT_EQ(c.GetStoredDefaultNumber(), -1);
  EXPECT_EQ(c.GetItemsCount(), 0);
  EXPECT_EQ(c.GetProfile().m_nId, 7u);  // the profile is not touched
}

// Mobile has order 3 and General order 8, so Home must fall between them. A second Mobile goes
// after the first one, at index 1, so equal types keep their insertion order. Type 99 has order 0
// and lands at index 0.
TEST(Contact, ItemsKeepTypeOrder) {
  CContact c(MakeProfile());
  c.AddItem(PIT_HOME, u"1", false);
  c.AddItem(PIT_MOBILE, u"2", false);
  c.AddItem(PIT_GENERAL, u"3", false);
  EXPECT_EQ(Types(c), (std::vector<std::uint16_t>{PIT_MOBILE, PIT_HOME, PIT_GENERAL}));
  int second = c.AddItem(PIT_MOBILE, u"4", false);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(U8(c.GetItemTextAt(0, false)), "2");
  EXPECT_EQ(U8(c.GetItemTextAt(1, false)), "4");
  // Unknown types sort before every listed type.
  EXPECT_EQ(c.AddItem(99, u"x", false), 0);
}

TEST(Contact, AddItemTrimsAndSetItemTextDoesNot) {
  CContact c(MakeProfile());
  int i = c.AddItem(PIT_NOTE, u"  note \t", false);
  EXPECT_EQ(U8(c.GetItemTextAt(i, false)), "note");
  c.SetItemTextAt(i, u" raw ");
  EXPECT_EQ(U8(c.GetItemTextAt(i, false)), " raw ");
  c.ChangeItemTextAt(i, u" trimmed ");
  EXPECT_EQ(U8(c.GetItemTextAt(i, false)), "trimmed");
}

// Trace: Home and Office (the default) sit at 0 and 1. Adding Mobile gives Mobile, Home, Office,
// so the default becomes 2. Adding Email at the end leaves it at 2. Deleting index 0 leaves Home,
// Office, Email, with the default at 1. Deleting Office sets the stored default to -1, while the
// reported index falls back to the first number item, Home at 0.
TEST(Contact, DefaultNumberFollowsItsItem) {
  CContact c(MakeProfile());
  c.AddItem(PIT_HOME, u"111", false);
  c.AddItem(PIT_OFFICE, u"222", true);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 1);
  // An item sorted before the default moves it up.
  c.AddItem(PIT_MOBILE, u"333", false);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 2);
  EXPECT_EQ(U8(c.GetItemTextAt(c.GetIndexDefaultNumber(), false)), "222");
  // An item sorted after it leaves it alone.
  c.AddItem(PIT_EMAIL, u"a@b", false);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 2);
  // Deleting an earlier item moves it down.
  c.DeleteItemAt(0);
  EXPECT_EQ(U8(c.GetItemTextAt(c.GetIndexDefaultNumber(), false)), "222");
  EXPECT_TRUE(c.IsDefault(1));
  // Deleting the default falls back to the first number item.
  c.DeleteItemAt(1);
  EXPECT_EQ(c.GetStoredDefaultNumber(), -1);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 0);
  EXPECT_EQ(U8(c.GetItemTextAt(0, false)), "111");
}

// SetDefaultNumber turns down a non-number item and an index out of range, and returns false
// without moving the current default. A contact with no number items reports -1.
TEST(Contact, DefaultOnlyOnNumbers) {
  CContact c(MakeProfile());
  int mail = c.AddItem(PIT_EMAIL, u"a@b", false);
  int mobile = c.AddItem(PIT_MOBILE, u"1", false);
  int office = c.AddItem(PIT_OFFICE, u"2", false);
  ASSERT_TRUE(c.SetDefaultNumber(office));
  EXPECT_FALSE(c.SetDefaultNumber(c.FindType(PIT_EMAIL)));
  EXPECT_EQ(c.GetIndexDefaultNumber(), office);
  EXPECT_FALSE(c.SetDefaultNumber(17));
  EXPECT_EQ(c.GetIndexDefaultNumber(), office);
  (void)mail;
  (void)mobile;
  CContact none(MakeProfile());
  none.AddItem(PIT_EMAIL, u"x@y", false);
  EXPECT_EQ(none.GetIndexDefaultNumber(), -1);
}

// Home (the default) at index 1 becomes General, which sorts last, so it moves to index 2 and the
// default moves with it.
TEST(Contact, ChangeItemTypeKeepsDefault) {
  CContact c(MakeProfile());
  c.AddItem(PIT_MOBILE, u"1", false);
  c.AddItem(PIT_HOME, u"2", true);
  c.AddItem(PIT_OFFICE, u"3", false);
  // The default itself changes type and stays the default.
  int at = c.ChangeItemTypeAt(1, PIT_GENERAL);
  EXPECT_EQ(at, 2);
  EXPECT_EQ(c.GetIndexDefaultNumber(), 2);
  EXPECT_EQ(U8(c.GetItemTextAt(2, false)), "2");
  // Another item moves across it; the default still names "2".
  at = c.ChangeItemTypeAt(0, PIT_FAX);
  EXPECT_EQ(U8(c.GetItemTextAt(c.GetIndexDefaultNumber(), false)), "2");
  EXPECT_EQ(c.GetItemTypeAt(at), PIT_FAX);
}

// Per the existing comment, location "C5" puts the contact in memory 2. That is the SIM built by
// CreateSIM: one number, no other items, General only. Mobile is stored as General, and every
// later number or text item is refused with -1.
TEST(Contact, SimMemoryLimits) {
  CContact c(MakeProfile());
  c.m_strLocation = u"C5";  // memory 2: the SIM
  int i = c.AddControlledItem(PIT_MOBILE, u"+123", true);
  ASSERT_EQ(i, 0);
  EXPECT_EQ(c.GetItemTypeAt(0), PIT_GENERAL);
  EXPECT_EQ(c.AddControlledItem(PIT_GENERAL, u"+456", false), -1);
  EXPECT_EQ(c.AddControlledItem(PIT_HOME, u"+789", false), -1);
  EXPECT_EQ(c.AddControlledItem(PIT_EMAIL, u"a@b", false), -1);
  EXPECT_EQ(c.GetItemsCount(), 1);
}

// The phone memory is cut to three numbers. Fax allows one item, so the second fax is stored as
// General. Mobile makes the third number, and Home would be a fourth. Email allows one item, so
// the second is refused.
TEST(Contact, PhoneMemoryLimits) {
  CProfileItem p = MakeProfile();
  p.m_memories[0].m_nMaxNumbers = 3;
  CContact c(p);
  EXPECT_EQ(c.AddControlledItem(PIT_FAX, u"1", false), 0);
  // Fax allows one: the second goes to General.
  int second = c.AddControlledItem(PIT_FAX, u"2", false);
  ASSERT_GE(second, 0);
  EXPECT_EQ(c.GetItemTypeAt(second), PIT_GENERAL);
  EXPECT_GE(c.AddControlledItem(PIT_MOBILE, u"3", false), 0);
  // The memory's number limit is reached.
  EXPECT_EQ(c.AddControlledItem(PIT_HOME, u"4", false), -1);
  // Text items count separately.
  EXPECT_GE(c.AddControlledItem(PIT_EMAIL, u"a@b", false), 0);
  EXPECT_EQ(c.AddControlledItem(PIT_EMAIL, u"c@d", false), -1);
}

// The location names a memory that this profile does not describe, so no item type has any room.
TEST(Contact, MemoryThatTheProfileLacksAllowsNothing) {
  CContact c(MakeProfile());
  c.m_strLocation = u"J1";
  EXPECT_EQ(c.AddControlledItem(PIT_MOBILE, u"1", false), -1);
  EXPECT_EQ(c.GetItemsCount(), 0);
}

// With order 1 the first word is the first name and the rest is the last name. With order 2 the
// first word is the last name and the rest is the first name. Outer spaces and the run of spaces
// between words are dropped, and an empty input clears the old first name.
TEST(Contact, SetNameByNameOrder) {
  struct Case {
    std::uint16_t order;
    const char16_t* full;
    const char* first;
    const char* last;
  } cases[] = {
      {1, u"Anna Maria Berg", "Anna", "Maria Berg"},
      {2, u"Anna Maria Berg", "Maria Berg", "Anna"},
      {1, u"  Single  ", "Single", ""},
      {2, u"Single", "", "Single"},
      {1, u"", "", ""},
      {1, u" John   Smith ", "John", "Smith"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(U8(k.full));
    CContact c(MakeProfile(k.order));
    c.m_strFirstName = u"old";
    c.SetName(k.full);
    EXPECT_EQ(U8(c.m_strFirstName), k.first);
    EXPECT_EQ(U8(c.m_strLastName), k.last);
  }
}

// Order 2 with the flag set gives "Last, First". Order 1 gives "First Last". Order 5 is unknown:
// it falls back to "First Last" and reports exactly one internal error.
TEST(Contact, FullNameForms) {
  EXPECT_EQ(U8(GetFullName(1, false, u"John", u"Smith")), "John Smith");
  EXPECT_EQ(U8(GetFullName(2, true, u"John", u"Smith")), "Smith, John");
  EXPECT_EQ(U8(GetFullName(1, true, u"", u"Smith")), "Smith");
  EXPECT_EQ(U8(GetFullName(2, false, u"John", u"")), "John");
  // One part alone never carries a dangling comma.
  EXPECT_EQ(U8(GetFullName(2, true, u"", u"Smith")), "Smith");
  InternalErrorCounter errors;
  EXPECT_EQ(U8(GetFullName(5, false, u"John", u"Smith")), "John Smith");
  EXPECT_EQ(errors.count(), 1);
}

// A default-built contact has no profile. SetName reports this once and still splits the name with
// the first word as the first name.
TEST(Contact, MissingProfileIsReportedAndWorkGoesOn) {
  InternalErrorCounter errors;
  CContact c;
  c.SetName(u"John Smith");
  EXPECT_EQ(errors.count(), 1);
  EXPECT_NE(errors.last().find("Internal error of Quillon occured.\nFile: Contact\nLine: "), std::string::npos);
  EXPECT_NE(errors.last().find("It is highly recommended to restart the application"), std::string::npos);
  EXPECT_EQ(U8(c.m_strFirstName), "John");
}

TEST(Contact, InternalErrorText) {
  EXPECT_EQ(U8(FormatInternalError("Contact", 412)),
            "Internal error of Quillon occured.\nFile: Contact\nLine: 412\n\nPlease mail us the bug report.\n\n"
            "It is highly recommended to restart the application");
}

// Seven calls use bad indexes: three reads, two text writes, one delete and one type change. Each
// reports one error and changes nothing, so the count is 7. IsDefault(4) only returns false and
// reports nothing.
TEST(Contact, BadIndexesStayInside) {
  InternalErrorCounter errors;
  CContact c(MakeProfile());
  c.AddItem(PIT_MOBILE, u"1", true);
  EXPECT_EQ(U8(c.GetItemTextAt(1, false)), "");
  EXPECT_EQ(U8(c.GetItemTextAt(-1, true)), "");
  EXPECT_EQ(c.GetItemTypeAt(5), 0);
  c.SetItemTextAt(3, u"x");
  c.ChangeItemTextAt(-2, u"x");
  c.DeleteItemAt(1);
  EXPECT_EQ(c.ChangeItemTypeAt(9, PIT_HOME), -1);
  EXPECT_FALSE(c.IsDefault(4));
  EXPECT_EQ(c.GetItemsCount(), 1);
  EXPECT_EQ(U8(c.GetItemTextAt(0, false)), "1");
  EXPECT_EQ(errors.count(), 7);
}

// The birthday text is YYYYMMDD and is read back as an OLE day count. The adjusted number keeps
// '+' and digits and drops spaces, parentheses and hyphens.
TEST(Contact, ItemDateAndAdjustedNumber) {
  CContact c(MakeProfile());
  int b = c.AddItem(PIT_BDAY, u"20030120", false);
  EXPECT_DOUBLE_EQ(c.GetItemDateAt(b), 37641.0);  // 20 January 2003
  int m = c.AddItem(PIT_MOBILE, u"+49 (171) 123-45", false);
  EXPECT_EQ(U8(c.GetItemTextAt(m, true)), "+4917112345");
  EXPECT_EQ(U8(c.GetItemTextAt(m, false)), "+49 (171) 123-45");
  EXPECT_EQ(U8(c.GetCharFromTypeAt(m)), "m");
}

// The copy must own its items and its profile. Setting b's limit to 0 leaves a with 0xFFFF, the
// limit that PhoneMemory never sets.
TEST(Contact, CopiesAreDeep) {
  CContact a(MakeProfile());
  a.AddItem(PIT_MOBILE, u"1", false);
  CContact b(a);
  b.ChangeItemTextAt(0, u"2");
  b.GetProfile().m_memories[0].m_nMaxNumbers = 0;
  EXPECT_EQ(U8(a.GetItemTextAt(0, false)), "1");
  EXPECT_EQ(a.GetProfile().m_memories[0].m_nMaxNumbers, 0xFFFF);
}

// AddItem returns the index in the type-sorted list. A second Mobile merges into the existing
// entry, keeping the smaller length (30 then 20 gives 20) and adding the counts (1+2 gives 3). A
// type that is absent comes back zeroed. CreateSIM replaces all items with one General of length
// 48, and Clear empties the items but keeps m_nMemory.
TEST(PhonebookProperty, AddItemMergesAndSorts) {
  CPhonebookProperty m;
  EXPECT_EQ(m.AddItem(PIT_EMAIL, 60, 1), 0);
  EXPECT_EQ(m.AddItem(PIT_MOBILE, 30, 1), 0);
  EXPECT_EQ(m.AddItem(PIT_JOBTITLE, 20, 1), 0);
  EXPECT_EQ(m.AddItem(PIT_MOBILE, 20, 2), 1);
  ASSERT_EQ(m.m_items.size(), 3u);
  EXPECT_EQ(m.m_items[0].type, PIT_JOBTITLE);
  EXPECT_EQ(m.m_items[2].type, PIT_EMAIL);
  SPhonebookItem mobile = m.GetPhonebookItem(PIT_MOBILE);
  EXPECT_EQ(mobile.maxLength, 20);
  EXPECT_EQ(mobile.count, 3);
  SPhonebookItem none = m.GetPhonebookItem(PIT_FAX);
  EXPECT_EQ(none.type, 0);
  EXPECT_EQ(none.count, 0);
  m.m_nMemory = 3;
  m.CreateSIM();
  EXPECT_EQ(m.m_nMaxNumbers, 1);
  EXPECT_EQ(m.m_nMaxOthers, 0);
  ASSERT_EQ(m.m_items.size(), 1u);
  EXPECT_EQ(m.m_items[0].type, PIT_GENERAL);
  EXPECT_EQ(m.m_items[0].maxLength, 48);
  m.Clear();
  EXPECT_EQ(m.m_nMemory, 3);
  EXPECT_TRUE(m.m_items.empty());
}

// Clear resets the id and the memories and sets m_bIrMC back to 1. It keeps the family, the port
// and the name order.
TEST(ProfileItem, ClearKeepsConnectionChoices) {
  CProfileItem p = MakeProfile(2);
  p.m_nFamily = 3;
  p.m_strPort = u"/dev/ttyUSB0";
  p.m_bIrMC = 0;
  p.Clear();
  EXPECT_EQ(p.m_nId, 0u);
  EXPECT_TRUE(p.m_memories.empty());
  EXPECT_EQ(p.m_bIrMC, 1);
  EXPECT_EQ(p.m_nFamily, 3u);
  EXPECT_EQ(U8(p.m_strPort), "/dev/ttyUSB0");
  EXPECT_EQ(p.m_nNameOrder, 2);
}

// The hash built independently from its definition.
void AddDigest(std::uint32_t acc[4], const std::u16string& text) {
  // Writes each UTF-16 unit low byte first, giving the little-endian byte form that is hashed.
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  auto d = Md5::Of(bytes.data(), bytes.size());
  // Adds the four 32-bit words of each MD5 digest into the running total, which wraps modulo 2^32,
  // so the order of parts does not matter.
  for (int w = 0; w < 4; ++w) {
    std::uint32_t v;
    std::memcpy(&v, d.data() + 4 * w, 4);  // little-endian machine
    acc[w] += v;
  }
}

// Expected parts: the name twice in "Last First" form, the caller group, "DN:0" (counted because
// of kDefaultNumberFlag), then each item's long name with its adjusted text.
TEST(Hash, SequenceWithDoubledName) {
  CContact c(MakeProfile(2, false, false, CProfileItem::kDefaultNumberFlag));
  c.m_strFirstName = u"John";
  c.m_strLastName = u"Smith";
  c.SetCallerGroup(3);
  c.AddItem(PIT_MOBILE, u"+49 171 1", false);
  c.AddItem(PIT_EMAIL, u"j@x", false);
  std::uint32_t expected[4] = {0, 0, 0, 0};
  AddDigest(expected, u"N:Smith John");
  AddDigest(expected, u"N:Smith John");
  AddDigest(expected, u"CG:3");
  AddDigest(expected, u"DN:0");
  AddDigest(expected, u"Mobile+491711");
  AddDigest(expected, u"Emailj@x");
  HCRYPTPROV prov = 0;
  // got starts non-zero, so the test passes only if GetPhonebookItemHash writes fresh words
  // instead of adding to them.
  std::uint32_t got[4] = {1, 2, 3, 4};
  ASSERT_EQ(c.GetPhonebookItemHash(prov, got), S_OK);
  EXPECT_TRUE(IsSameHash(got, expected));
}

TEST(Hash, AccentsFlagDecidesEquality) {
  // With the accents flag set, "René" and "Rene" hash alike and IsSameContact reports false for
  // the accented contact. Without the flag, the hashes differ and both contacts report true.
  for (bool accents : {true, false}) {
    SCOPED_TRACE(accents);
    CContact a(MakeProfile(1, false, accents));
    CContact b(MakeProfile(1, false, accents));
    a.m_strFirstName = u"Ren\u00e9";
    b.m_strFirstName = u"Rene";
    a.AddItem(PIT_NOTE, u"caf\u00e9", false);
    b.AddItem(PIT_NOTE, u"cafe", false);
    HCRYPTPROV prov = 0;
    std::uint32_t ha[4], hb[4];
    a.GetPhonebookItemHash(prov, ha);
    b.GetPhonebookItemHash(prov, hb);
    EXPECT_EQ(IsSameHash(ha, hb), accents);
    // Only the accented contact changes under accent removal.
    EXPECT_EQ(a.IsSameContact(prov), !accents);
    EXPECT_TRUE(b.IsSameContact(prov));
  }
}

TEST(Hash, DefaultNumberCountsOnlyWithTheFlag) {
  // b differs from a only in its default number, Home at index 1. The hashes must differ only when
  // kDefaultNumberFlag is set.
  for (std::uint16_t flags : {std::uint16_t(0), CProfileItem::kDefaultNumberFlag}) {
    SCOPED_TRACE(flags);
    CContact a(MakeProfile(1, false, false, flags));
    a.AddItem(PIT_MOBILE, u"1", false);
    a.AddItem(PIT_HOME, u"2", false);
    CContact b(a);
    b.SetDefaultNumber(1);
    HCRYPTPROV prov = 0;
    std::uint32_t ha[4], hb[4];
    a.GetPhonebookItemHash(prov, ha);
    b.GetPhonebookItemHash(prov, hb);
    EXPECT_EQ(IsSameHash(ha, hb), flags == 0);
  }
}

TEST(Hash, AdjustContactRemovesAccents) {
  CContact c(MakeProfile());
  c.m_strFirstName = u"J\u00fcrgen";
  c.m_strLastName = u"M\u00fcller";
  c.AddItem(PIT_NOTE, u"\u00e0 bient\u00f4t", false);
  c.AdjustContactFromWToA();
  EXPECT_EQ(U8(c.m_strFirstName), "Jurgen");
  EXPECT_EQ(U8(c.m_strLastName), "Muller");
  EXPECT_EQ(U8(c.GetItemTextAt(0, false)), "a bientot");
}

class OldRecordForm : public ::testing::Test {
 protected:
  // Each test gets its own temporary directory. TearDown removes the file and then the directory,
  // which is empty by then.
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    path_ = qpaths::Join(dir_, "old.dat");
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_, path_;
};

// Only the item added with a false last argument, General, is written. Names are not written
// because this profile is built with MakeProfile's second argument set to true.
TEST_F(OldRecordForm, StoresOnlyLocalItems) {
  CContact c(MakeProfile(1, /*outlook=*/true));
  c.m_nId = 12;
  c.m_nOutlookId = 0xABCD;
  c.m_strLocation = u"B4";
  c.m_strFirstName = u"Not";
  c.m_strLastName = u"Stored";
  c.AddItem(PIT_MOBILE, u"1", false, true);
  c.AddItem(PIT_EMAIL, u"x@y", false, true);
  c.AddItem(PIT_GENERAL, u"local", true, false);
  c.m_hash[2] = 0x01020304;
  {
    CMyFile f;
    ASSERT_TRUE(f.Open(path_, CMyFile::modeCreate | CMyFile::modeReadWrite));
    CMyArchive ar(&f);
    c.WriteItemToArchive(ar);
  }
  CMyFile f;
  ASSERT_TRUE(f.Open(path_, CMyFile::modeRead));
  // id, outlook id, "B4" (3+1+4), no names, group, new, removed, hash,
  // default, then n.
  std::uint32_t nAt = 4 + 4 + 8 + 2 + 1 + 1 + 16 + 2;
  std::vector<unsigned char> bytes(f.GetLength());
  f.Read(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  ASSERT_GE(bytes.size(), nAt + 4);
  std::int32_t n;
  std::memcpy(&n, bytes.data() + nAt, 4);
  EXPECT_EQ(n, 1);
  std::int16_t def;
  std::memcpy(&def, bytes.data() + nAt - 2, 2);
  // Sorted, the items are Mobile, General, Email, so the default is index 1 among all items. It is
  // written as 1 even though only one item is stored.
  EXPECT_EQ(def, 1);  // General sorts before Email
  // type 9 then "local"
  EXPECT_EQ(bytes[nAt + 4], 9);
  // After the count: 2 bytes for the type, then 4 + 10 bytes for the text "local", for 58 bytes in
  // all.
  EXPECT_EQ(bytes.size(), nAt + 4 + 2 + 4 + 10);
  f.SeekToBegin();
  CMyArchive ar(&f);
  CContact back(MakeProfile(1, true));
  // Reading back restores the stored default index unchanged, even though only one item exists.
  back.ReadItemFromArchive(nullptr, ar, false);
  EXPECT_EQ(back.m_nId, 12u);
  EXPECT_EQ(back.m_nOutlookId, 0xABCDu);
  EXPECT_EQ(U8(back.m_strLocation), "B4");
  EXPECT_EQ(back.m_hash[2], 0x01020304u);
  ASSERT_EQ(back.GetItemsCount(), 1);
  EXPECT_EQ(U8(back.GetItemTextAt(0, false)), "local");
  EXPECT_EQ(back.GetStoredDefaultNumber(), 1);  // as stored
}

// With MakeProfile's second argument false, names are stored too. The default Home item comes back
// at index 0, and the unset caller group comes back as 0xFFFF.
TEST_F(OldRecordForm, NamesTravelWhenNotSynchronised) {
  CContact c(MakeProfile(1, false));
  c.m_strFirstName = u"Ann";
  c.m_strLastName = u"Lee";
  c.AddItem(PIT_HOME, u"5", true);
  {
    CMyFile f;
    ASSERT_TRUE(f.Open(path_, CMyFile::modeCreate | CMyFile::modeReadWrite));
    CMyArchive ar(&f);
    c.WriteItemToArchive(ar);
  }
  CMyFile f;
  ASSERT_TRUE(f.Open(path_, CMyFile::modeRead));
  CMyArchive ar(&f);
  CContact back(MakeProfile(1, false));
  back.ReadItemFromArchive(nullptr, ar, false);
  EXPECT_EQ(U8(back.m_strFirstName), "Ann");
  EXPECT_EQ(U8(back.m_strLastName), "Lee");
  EXPECT_EQ(back.GetIndexDefaultNumber(), 0);
  EXPECT_EQ(back.GetCallerGroup(), 0xFFFF);
}

TEST_F(OldRecordForm, AbsurdItemCountStopsAtTheEnd) {
  {
    CMyFile f;
    ASSERT_TRUE(f.Open(path_, CMyFile::modeCreate | CMyFile::modeReadWrite));
    CMyArchive ar(&f);
    // A hand-built record in the field order traced above, whose item count of 0x7FFFFFFF is
    // followed by just one item (type 5, Mobile).
    ar << 1u << 0u << CString(u"B1") << CString(u"A") << CString(u"B") << static_cast<unsigned short>(1)
       << static_cast<unsigned char>(0) << static_cast<unsigned char>(0);
    for (int i = 0; i < 4; ++i) ar << 0u;
    ar << static_cast<short>(-1) << 0x7FFFFFFF << static_cast<unsigned short>(5) << CString(u"1");
  }
  CMyFile f;
  ASSERT_TRUE(f.Open(path_, CMyFile::modeRead));
  CMyArchive ar(&f);
  CContact back(MakeProfile());
  // The reader must stop when the data runs out and keep the one complete item, not loop or
  // allocate for the whole count.
  back.ReadItemFromArchive(nullptr, ar, false);
  EXPECT_EQ(back.GetItemsCount(), 1);
}

}  // namespace
