/*
 * Tests for loading, saving and looking up the profile list file. One test writes a version-517
 * image built with ByteBuilder, loads it, checks the values filled in for what that layout lacks,
 * saves it in the current layout and reloads it. Other tests check that the current layout
 * round-trips byte for byte, that damaged or newer files are refused with both list and file
 * untouched, and that a save interrupted by a simulated crash leaves the old file. The fixture
 * gives each test a private temporary directory and counts internal errors through a swapped-in
 * handler.
 */
#include "app/core/profiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "app/core/record_file.h"
#include "device/data/internal_error.h"
#include "platform/paths.h"
#include "tests/appcore/byte_builder.h"

using namespace quillon;

namespace {
using Bytes = std::vector<unsigned char>;

using B = ByteBuilder;

class ProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    path_ = dir_ + "/Profiles.dat";
    errors_ = 0;
    // The lambda captures this, so TearDown must restore the previous handler before the fixture
    // is destroyed; otherwise a later internal error would reach a fixture that no longer exists.
    old_ = SetInternalErrorHandler([this](const CString&) { ++errors_; });
  }
  void TearDown() override {
    SetInternalErrorHandler(old_);
    // The crash tests pass -1 to switch simulation off; doing it here as well keeps a test that
    // failed inside its crash loop from crashing the saves of later tests.
    CMyFile::SimulateCrashAfterWrites(-1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // The file is truncated so that a shorter image fully replaces a longer one written by an
  // earlier case.
  void Write(const Bytes& b) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Reads the whole file, so tests can compare it byte for byte with what they wrote.
  Bytes Read() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_, path_;
  int errors_ = 0;
  InternalErrorHandler old_;
};

// A profile as a version-517 program wrote it.
Bytes Version517() {
  B f;
  // Version 517, then a record count of one.
  f.U32(517).U32(1);
  f.U32(3).Str(u"Work phone").U32(3)                  // id, name, family (no SMS family)
      .Str(u"350123456789012").Str(u"T68").Str(u"+447700900001")
      .U32(1041379200).U32(0)                          // phonebook and SMS sync times
      .U16(0x0007)                                     // one flags word
      .U32(1).Str(u"Family")                           // caller groups
      .U32(99)                                         // change counter (reset before 564)
      .U32(1).Str(u"0123").U32(1041379300).U32(0)      // received calls
      .U32(0)                                          // dialled
      .U32(1)                                          // one memory
      .U16(1).Str(u"Phone memory").U16(500).U16(20).U8(1).U8(0)
      .U32(2).U8(3).U16(40).U8(1).U8(5).U16(20).U8(2);
  return f.b;
}
}  // namespace

// The 517 layout has no room for the SMS family, port, connection type and other fields, so
// loading fills them: the SMS family is copied from the family (3), the port becomes COM1:, and
// the stored change counter 99 is reset to 0. Each memory item's outlookField is derived from its
// type byte (3 gives 11, 5 gives 7).
TEST_F(ProfilesTest, Version517FillsWhatItLacks) {
  Write(Version517());
  ProfileList list;
  ProfilesLoad r = list.Load(path_);
  ASSERT_EQ(r.error, ProfilesError::None) << r.message;
  EXPECT_EQ(r.version, 517u);
  ASSERT_EQ(list.Items().size(), 1u);
  const CProfileItem& p = list.Items()[0];
  EXPECT_EQ(p.m_nId, 3u);
  EXPECT_EQ(p.m_strName, CString(u"Work phone"));
  EXPECT_EQ(p.m_nFamily, 3u);
  EXPECT_EQ(p.m_nSmsFamily, 3u);  // copied from the family
  EXPECT_EQ(p.m_nSmsFlags, 0x0003);
  EXPECT_EQ(p.m_nPhonebookFlags, 0x0001);
  EXPECT_EQ(p.m_nNameOrder, 1);
  EXPECT_EQ(p.m_nValue, 0u);
  EXPECT_EQ(p.m_bSmsRebuild, 1);
  EXPECT_EQ(p.m_nChangeCounter, 0u);
  EXPECT_EQ(p.m_bIrMC, 1);
  EXPECT_EQ(p.m_nConnectionType, 0u);
  EXPECT_EQ(p.m_strPort, CString(u"COM1:"));
  EXPECT_TRUE(p.m_tContactsDb.IsNull());
  EXPECT_EQ(p.m_tPhonebookSync.GetTime(), 1041379200);
  ASSERT_EQ(p.m_receivedCalls.size(), 1u);
  EXPECT_EQ(p.m_receivedCalls[0].number, CString(u"0123"));
  ASSERT_EQ(p.m_memories.size(), 1u);
  const CPhonebookProperty& m = p.m_memories[0];
  EXPECT_EQ(m.m_strName, CString(u"Phone memory"));
  EXPECT_EQ(m.m_nMaxNumbers, 500);
  ASSERT_EQ(m.m_items.size(), 2u);
  EXPECT_EQ(m.m_items[0].outlookField, 11u);  // derived from item type 3
  EXPECT_EQ(m.m_items[1].outlookField, 7u);   // and 5
  EXPECT_EQ(m.m_items[1].count, 2);
  EXPECT_EQ(errors_, 0);

  // Written back in the current layout, it reads back equal.
  ASSERT_TRUE(list.Save(path_));
  // Saving writes kProfilesVersion, so the reload shows the file was rewritten in the current
  // layout rather than kept as 517.
  ProfileList again;
  ASSERT_EQ(again.Load(path_).version, kProfilesVersion);
  const CProfileItem& q = again.Items()[0];
  EXPECT_EQ(q.m_strSerial, p.m_strSerial);
  EXPECT_EQ(q.m_nSmsFlags, p.m_nSmsFlags);
  EXPECT_EQ(q.m_memories[0].m_items[1].outlookField, 7u);
  EXPECT_EQ(q.m_strPort, CString(u"COM1:"));
}

// Sets fields the 517 image lacks (Bluetooth address, port, name order, dialled calls, a SIM
// memory) so the full current layout is exercised.
TEST_F(ProfilesTest, CurrentLayoutRoundTripsByteForByte) {
  ProfileList list;
  CProfileItem p;
  p.m_nId = 2;
  p.m_strName = u"Demo";
  p.m_nFamily = 3;
  p.m_nSmsFamily = 2;
  p.m_strSerial = u"490154203237518";
  p.m_strModel = u"Quillon Demo";
  p.m_callerGroups = {u"Family", u"VIP"};
  p.m_nChangeCounter = 12;
  p.m_btAddress = {1, 2, 3, 4, 5, 6};
  p.m_bIrMC = 0;
  p.m_nConnectionType = 9;
  p.m_strPort = u"/dev/rfcomm0";
  p.m_nNameOrder = 2;
  p.m_dialledNumbers.push_back({u"+4412", CTime(1700000000), CTime()});
  CPhonebookProperty sim;
  sim.m_nMemory = 2;
  sim.m_strName = u"SIM card";
  sim.m_items.push_back({1, 48, 1, 11});
  p.m_memories.push_back(sim);
  list.Items().push_back(p);
  ASSERT_TRUE(list.Save(path_));
  Bytes first = Read();
  ProfileList back;
  ASSERT_EQ(back.Load(path_).error, ProfilesError::None);
  EXPECT_EQ(back.Items()[0].m_nChangeCounter, 12u);
  EXPECT_EQ(back.Items()[0].m_btAddress[5], 6);
  ASSERT_TRUE(back.Save(path_));
  // The second save starts from the loaded copy, so equal bytes show that reading and writing lose
  // nothing; the header bytes 0x34 0x02 read as little-endian 0x0234, which is 564.
  EXPECT_EQ(Read(), first);
  // Header: version 564, one record.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0x34, 0x02, 0, 0, 1, 0, 0, 0}));
}

// NextFreeId returns one more than the highest id (1 when empty, 4 for ids 1 and 3), not the first
// gap. Find and FindBySerial return an index or -1, and a serial must match exactly ("33" does not
// find "333").
TEST_F(ProfilesTest, IdentifiersAndLookups) {
  ProfileList list;
  EXPECT_EQ(list.NextFreeId(), 1u);
  CProfileItem a, b;
  a.m_nId = 1;
  a.m_strSerial = u"111";
  b.m_nId = 3;
  b.m_strSerial = u"333";
  list.Items() = {a, b};
  EXPECT_EQ(list.NextFreeId(), 4u);  // never reuses 2 while 3 exists
  EXPECT_EQ(list.Find(3), 1);
  EXPECT_EQ(list.Find(2), -1);
  EXPECT_EQ(list.FindBySerial(u"333"), 1);
  EXPECT_EQ(list.FindBySerial(u"33"), -1);
  EXPECT_EQ(list.Get(1).m_strSerial, CString(u"111"));
  EXPECT_EQ(errors_, 0);
  list.Get(7);  // unknown: reported, and the caller still gets a profile
  EXPECT_EQ(errors_, 1);
}

// A name order of 7 makes Save fail, report one internal error and leave no file at the path.
TEST_F(ProfilesTest, BadNameOrderIsRefusedOnWrite) {
  ProfileList list;
  CProfileItem p;
  p.m_nId = 1;
  p.m_nNameOrder = 7;
  list.Items().push_back(p);
  EXPECT_FALSE(list.Save(path_));
  EXPECT_EQ(errors_, 1);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);
}

// Each bad image must be refused with a message naming the path, an empty list and the file left
// unchanged: version 565 is Newer than 564, a record count of 0x7FFFFFFF with no records behind it
// is Truncated, and a version with no count is Unreadable.
TEST_F(ProfilesTest, DamagedAndNewerFilesAreRefused) {
  Bytes truncated = Version517();
  truncated.resize(truncated.size() - 5);
  struct Case {
    Bytes bytes;
    ProfilesError expected;
  } cases[] = {
      {B().U32(565).U32(0).b, ProfilesError::Newer},
      {truncated, ProfilesError::Truncated},
      {B().U32(564).U32(0x7FFFFFFF).b, ProfilesError::Truncated},
      {B().U32(564).b, ProfilesError::Unreadable},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    ProfileList list;
    ProfilesLoad r = list.Load(path_);
    EXPECT_EQ(r.error, c.expected);
    EXPECT_NE(r.message.find(path_), std::string::npos) << r.message;
    EXPECT_TRUE(list.Items().empty());
    EXPECT_EQ(Read(), c.bytes);
  }
  ProfileList none;
  EXPECT_EQ(none.Load(dir_ + "/absent.dat").error, ProfilesError::Missing);
}

// For n from 0 to 5 the save crashes after n writes; every failed save must leave the 517 image
// exactly as it was, and the loop stops at the first save that completes.
TEST_F(ProfilesTest, CrashWhileSavingKeepsTheOldList) {
  Write(Version517());
  ProfileList list;
  ASSERT_EQ(list.Load(path_).error, ProfilesError::None);
  list.Items()[0].m_strName = u"Renamed";
  for (long n = 0; n < 6; ++n) {
    CMyFile::SimulateCrashAfterWrites(n);
    bool saved = list.Save(path_);
    CMyFile::SimulateCrashAfterWrites(-1);
    if (saved) break;
    EXPECT_EQ(Read(), Version517()) << "crash after write " << n;
  }
}

// For profile 5 the SMS family numbers appear as four lowercase hex digits (0xF002 gives f002);
// the phonebook and each message file are followed by their journal, and the order matters because
// the whole vector is compared.
TEST(ProfileFilesTest, NamesOfEveryForm) {
  auto files = ProfileFiles("/d", 5, {0x0001, 0xF002});
  std::vector<std::string> expected = {"/d/Phonebook_5.dat",
                                       "/d/Phonebook_5.dat.journal",
                                       "/d/SMSFolders5.dat",
                                       "/d/SMSMessages5_0001.dat",
                                       "/d/SMSMessages5_0001.dat.journal",
                                       "/d/SMSMessages5_f002.dat",
                                       "/d/SMSMessages5_f002.dat.journal",
                                       "/d/SMSMessages5.dat",
                                       "/d/Phonebook5.dat"};
  EXPECT_EQ(files, expected);
}
