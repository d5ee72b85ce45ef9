// Folders of one's own and the phone's named folders: what the store does
// when the user adds, renames and deletes them, and how a phone folder
// deleted here waits for the phone before it goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/core/app_core.h"
#include "app/sms/sms_service.h"
#include "tests/support/test_support.h"

using namespace quillon;

namespace {

class SmsFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Startup().ok);
    profile_.m_nId = 3;
    std::vector<SSmsFolder> folders = DefaultSmsFolders(1, 2);
    SSmsFolder work;
    work.id = 3;
    work.phoneNumber = 12;
    work.name = work.phoneName = u"Work";
    folders.insert(folders.begin() + 2, work);
    ASSERT_TRUE(WriteSmsFolders(dir_.path(), profile_.m_nId, folders));
    for (const SSmsFolder& f : folders)
      CSmsMessageFile::Close(CSmsMessageFile::Open(dir_.path(), profile_.m_nId, f.id, true));
  }
  void TearDown() override { app_.Exit(); }
  std::vector<SSmsFolder> Folders() {
    std::vector<SSmsFolder> f;
    EXPECT_TRUE(ReadSmsFolders(dir_.path(), profile_.m_nId, f));
    return f;
  }
  bool HasFile(std::uint32_t folder) {
    return access(SmsMessagesPath(dir_.path(), profile_.m_nId, folder).c_str(), F_OK) == 0;
  }
  CSMSFolderArray PhoneList(bool withWork) {
    CSMSFolderArray phone(withWork ? 3 : 2);
    phone[0].id = 1;
    phone[0].name = u"Inbox";
    phone[0].kind = 1;
    phone[1].id = 2;
    phone[1].name = u"Outbox";
    phone[1].kind = 2;
    if (withWork) {
      phone[2].id = 12;
      phone[2].name = u"Work";
    }
    return phone;
  }
  qtest::TempDir dir_;
  AppCore app_{dir_.path()};
  CProfileItem profile_;
};

TEST_F(SmsFoldersTest, PhoneFoldersAreFixedOnPhonesWithoutNames) {
  SmsService svc(app_, profile_);
  EXPECT_EQ(svc.DeleteFolder(3), FolderEdit::FixedPhoneFolders);
  EXPECT_EQ(svc.RenameFolder(1, u"Mine"), FolderEdit::FixedPhoneFolders);
  EXPECT_EQ(svc.DeleteFolder(kSentFolder), FolderEdit::Fixed);
  EXPECT_EQ(svc.RenameFolder(kDraftFolder, u"Drafts"), FolderEdit::Fixed);
  EXPECT_EQ(Folders().size(), 7u);
}

TEST_F(SmsFoldersTest, LocalFoldersAreAddedRenamedAndDeletedWithTheirFiles) {
  SmsService svc(app_, profile_);
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(svc.AddFolder(u"  Holidays ", &a), FolderEdit::Ok);
  ASSERT_EQ(svc.AddFolder(u"Family", &b), FolderEdit::Ok);
  EXPECT_EQ(a, 0xF004u);
  EXPECT_EQ(b, 0xF005u);
  EXPECT_EQ(svc.AddFolder(u"holidays"), FolderEdit::NameTaken);
  EXPECT_EQ(svc.AddFolder(u"   "), FolderEdit::EmptyName);
  EXPECT_EQ(svc.RenameFolder(b, u"Sent"), FolderEdit::NameTaken);
  ASSERT_EQ(svc.RenameFolder(b, u"Kin"), FolderEdit::Ok);
  auto f = Folders();
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(f[7].name, CString(u"Holidays"));
  EXPECT_EQ(f[8].name, CString(u"Kin"));
  EXPECT_EQ(f[8].phoneName, CString(u"Kin"));
  ASSERT_TRUE(HasFile(a));
  ASSERT_EQ(svc.DeleteFolder(a), FolderEdit::Ok);
  EXPECT_FALSE(HasFile(a));
  EXPECT_EQ(FindSmsFolder(Folders(), a), -1);
  // The next one does not reuse a number below the largest in use.
  std::uint32_t c = 0;
  ASSERT_EQ(svc.AddFolder(u"Later", &c), FolderEdit::Ok);
  EXPECT_EQ(c, 0xF006u);
}

// A named phone folder deleted here stays, out of sight, until the phone
// has deleted it (no phone is connected here, so it cannot); once the
// phone no longer lists it, it goes with its messages file.
TEST_F(SmsFoldersTest, NamedPhoneFolderDeletedHereWaitsForThePhone) {
  profile_.m_nSmsFlags = 2;
  SmsService svc(app_, profile_);
  ASSERT_EQ(svc.RenameFolder(3, u"Jobs"), FolderEdit::Ok);
  auto f = Folders();
  EXPECT_EQ(f[2].name, CString(u"Jobs"));
  EXPECT_EQ(f[2].phoneName, CString(u"Work"));  // the phone is told at the next sync

  ASSERT_EQ(svc.DeleteFolder(3), FolderEdit::Ok);
  f = Folders();
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[2].flag1 & kFolderDeletedHere, kFolderDeletedHere);
  EXPECT_TRUE(HasFile(3));
  EXPECT_EQ(svc.DeleteFolder(3), FolderEdit::NoSuchFolder);
  EXPECT_EQ(svc.CopyMessages(1, {1}, 3, false).status, CopyResult::NotHere);

  ASSERT_EQ(svc.SyncFolderList(PhoneList(true)), S_OK);  // the phone could not be told
  f = Folders();
  ASSERT_EQ(f.size(), 7u);  // neither gone nor added again
  EXPECT_EQ(f[2].flag1 & kFolderDeletedHere, kFolderDeletedHere);
  EXPECT_TRUE(HasFile(3));

  ASSERT_EQ(svc.SyncFolderList(PhoneList(false)), S_OK);
  f = Folders();
  EXPECT_EQ(f.size(), 6u);
  EXPECT_EQ(FindSmsFolder(f, 3), -1);
  EXPECT_FALSE(HasFile(3));
}

}  // namespace
