/*
 * Tests for the settings file. An old version-512 image loads with defaults for the fields it
 * lacks, a full version-564 image round-trips byte for byte, and bad files are refused with both
 * the caller's Settings and the file left unchanged. A save interrupted by a simulated crash keeps
 * the previous file readable. Separate tests cover the recent-recipients list and the SMS validity
 * choices. The fixture gives each test a private temporary directory and switches crash simulation
 * off afterwards.
 */
#include "app/core/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "device/data/archive.h"
#include "platform/paths.h"
#include "tests/appcore/byte_builder.h"

using namespace quillon;

namespace {
using Bytes = std::vector<unsigned char>;


class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    path_ = dir_ + "/Quillon.dat";
  }
  void TearDown() override {
    CMyFile::SimulateCrashAfterWrites(-1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Truncating matters because a later case may write fewer bytes than the one before it.
  void Write(const Bytes& b) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  Bytes Read() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_, path_;
};
}  // namespace

// Before 528 the port is one byte, so the stored 3 comes back as the string "COM3:". Fields after
// the last profile get defaults; smsValidity is preset to 11 to show the loader overwrites it with
// 255 rather than keeping the caller's value.
TEST_F(SettingsTest, Version512FillsDefaultsForWhatItLacks) {
  ByteBuilder f;
  f.U32(512).Str(u"\\logo.qkl").Str(u"keep me").U32(2).U32(1).U8(3)  // port as a byte before 528
      .U8(1).U8(0).U8(1).U8(0)                                        // four flags
      .U32(7);                                                        // last profile; nothing after
  Write(f.b);
  Settings s;
  s.smsValidity = 11;  // must be replaced by the default
  SettingsLoad r = LoadSettings(path_, s);
  ASSERT_EQ(r.error, SettingsError::None) << r.message;
  EXPECT_EQ(s.version, 512u);
  EXPECT_EQ(s.logoPath, CString(u"\\logo.qkl"));
  EXPECT_EQ(s.reservedText, CString(u"keep me"));
  EXPECT_EQ(s.connectionType, 2);
  EXPECT_EQ(s.port, CString(u"COM3:"));
  EXPECT_TRUE(s.requestDeliveryReports);
  EXPECT_TRUE(s.deleteContactsFromAddressBook);
  EXPECT_EQ(s.lastProfile, 7u);
  EXPECT_EQ(s.uiState12, 3u);
  EXPECT_EQ(s.uiState13, 0u);
  EXPECT_EQ(s.logoPicturePath, CString(u"\\xx.bmp"));
  EXPECT_EQ(s.uiState17, 1u);
  EXPECT_TRUE(s.ringtonePath.IsEmpty());
  EXPECT_EQ(s.ringtoneFileType1, 255u);
  EXPECT_EQ(s.ringtoneFileType2, 1u);
  EXPECT_FALSE(s.erasePhoneInbox);
  EXPECT_EQ(s.nameView, 1);
  EXPECT_TRUE(s.recentRecipients.empty());
  EXPECT_EQ(s.lastView, 1u);
  EXPECT_EQ(s.smsValidity, 255);

  // Written back, it is the full current layout, and reads back the same.
  ASSERT_TRUE(SaveSettings(path_, s));
  Settings again;
  ASSERT_EQ(LoadSettings(path_, again).error, SettingsError::None);
  EXPECT_EQ(again.version, kSettingsVersion);
  EXPECT_EQ(again.port, CString(u"COM3:"));
  EXPECT_EQ(again.reservedText, CString(u"keep me"));
  EXPECT_EQ(again.logoPicturePath, CString(u"\\xx.bmp"));
}

// The trailing comments number the fields 1 to 31 from the version; field k is kSettingNames[k -
// 1]. 0xFFFFFFFF in field 22 reads back as the signed value -1, and the final U16 is smsValidity,
// 167.
TEST_F(SettingsTest, CurrentLayoutRoundTripsByteForByte) {
  ByteBuilder f;
  f.U32(564).Str(u"a").Str(u"b").U32(2).U32(0).Str(u"/dev/ttyUSB0").U8(1).U8(1).U8(0).U8(1).U32(4)  // 1-11
      .U32(9).U32(8).Str(u"pic.bmp").U32(2).U32(3)                                               // 12-16
      .U32(6).Str(u"tune.mid").U32(5).U32(4)                                                     // 17-20
      .U32(48001).U32(0xFFFFFFFF).U8(1).U32(2).U8(1)                                            // 21-25
      .U32(2).Str(u"+441234").Str(u"0207")                                                       // 26
      .Str(u"backup.qkb").U32(3).Str(u"s.wav").Str(u"").U16(167);                                // 27-31
  Write(f.b);
  Settings s;
  ASSERT_EQ(LoadSettings(path_, s).error, SettingsError::None);
  EXPECT_EQ(s.phonebookConflictAnswer, 48001);
  EXPECT_EQ(s.uiState22, -1);
  EXPECT_EQ(s.nameView, 2);
  ASSERT_EQ(s.recentRecipients.size(), 2u);
  EXPECT_EQ(s.recentRecipients[1], CString(u"0207"));
  EXPECT_EQ(s.smsValidity, 167);
  ASSERT_TRUE(SaveSettings(path_, s));
  EXPECT_EQ(Read(), f.b);
}

// For every case the message must name the path, the port preset to "untouched" must survive (a
// failed load changes nothing in Settings), and the file must keep its bytes. Empty and foreign
// files both count as NotOurs; the last case ends inside a string.
TEST_F(SettingsTest, BadFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    Bytes bytes;
    SettingsError expected;
  } cases[] = {
      {"newer", ByteBuilder().U32(565).Str(u"x").b, SettingsError::Newer},
      {"not ours", Bytes{'P', 'K', 3, 4, 0, 0}, SettingsError::NotOurs},
      {"empty", Bytes{}, SettingsError::NotOurs},
      {"truncated", ByteBuilder().U32(564).Str(u"a").Str(u"b").U32(2).b, SettingsError::Truncated},
      {"truncated in a string",
       ByteBuilder().U32(564).U8(0xFF).U8(0xFE).U8(0xFF).U8(20).U16('a').b, SettingsError::Truncated},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    Settings s;
    s.port = u"untouched";
    SettingsLoad r = LoadSettings(path_, s);
    EXPECT_EQ(r.error, c.expected) << c.what;
    EXPECT_NE(r.message.find(path_), std::string::npos) << c.what << ": " << r.message;
    EXPECT_EQ(s.port, CString(u"untouched")) << c.what;
    EXPECT_EQ(Read(), c.bytes) << c.what;
  }
  Settings s;
  EXPECT_EQ(LoadSettings(dir_ + "/none.dat", s).error, SettingsError::Missing);
}

// Crashes after 0 to 3 writes; each failed save must leave the earlier bytes, and those must still
// load with the old port. The loop stops at the first save that completes.
TEST_F(SettingsTest, CrashWhileSavingKeepsTheOldFile) {
  Settings s;
  s.port = u"/dev/ttyACM0";
  ASSERT_TRUE(SaveSettings(path_, s));
  Bytes before = Read();
  for (long n = 0; n < 4; ++n) {
    s.port = u"/dev/ttyUSB9";
    CMyFile::SimulateCrashAfterWrites(n);
    bool saved = SaveSettings(path_, s);
    CMyFile::SimulateCrashAfterWrites(-1);
    if (saved) break;  // enough writes were allowed to finish
    EXPECT_EQ(Read(), before) << "crash after write " << n;
    Settings back;
    ASSERT_EQ(LoadSettings(path_, back).error, SettingsError::None);
    EXPECT_EQ(back.port, CString(u"/dev/ttyACM0"));
  }
}

// Newest first, at most five: the sixth number drops the oldest, leaving 2222222 last. "+44 333
// 3333" replaces the earlier 3333333 instead of adding a sixth entry, and the empty CString is
// skipped.
TEST(RecentRecipients, MoveToFrontAndKeepFive) {
  Settings s;
  s.AddRecentRecipients({u"1111111", u"2222222", u"3333333", u"4444444", u"5555555"});
  EXPECT_EQ(s.recentRecipients.front(), CString(u"5555555"));
  s.AddRecentRecipients({u"6666666"});  // the sixth pushes the oldest out
  ASSERT_EQ(s.recentRecipients.size(), 5u);
  EXPECT_EQ(s.recentRecipients.front(), CString(u"6666666"));
  EXPECT_EQ(s.recentRecipients.back(), CString(u"2222222"));
  s.AddRecentRecipients({u"+44 333 3333", CString()});  // same number, other form; empties ignored
  ASSERT_EQ(s.recentRecipients.size(), 5u);
  EXPECT_EQ(s.recentRecipients.front(), CString(u"+44 333 3333"));
  EXPECT_EQ(std::count(s.recentRecipients.begin(), s.recentRecipients.end(), CString(u"3333333")), 0);
}

// ValidityChoiceIndex maps a stored value to a list position: 11 gives 0 and 173 gives 4, and any
// value not in the list, such as 12, selects the last choice, "Maximum".
TEST(Validity, ChoicesAndUnknownValues) {
  EXPECT_EQ(ValidityChoiceIndex(11), 0);
  EXPECT_EQ(ValidityChoiceIndex(173), 4);
  EXPECT_EQ(ValidityChoiceIndex(12), 5);  // unknown selects "Maximum"
  EXPECT_STREQ(kValidityChoices[ValidityChoiceIndex(12)].label, "Maximum");
  EXPECT_STREQ(kSettingNames[30], "sms_validity");
  EXPECT_STREQ(kSettingNames[0], "version");
}
