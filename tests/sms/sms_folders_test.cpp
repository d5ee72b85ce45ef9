// The user's own local SMS folders: create, rename, delete, and what may
// not be touched.
#include <gtest/gtest.h>

#include "app/sms/sms_folders.h"
#include "app/sms/sms_store.h"
#include "tests/support/test_support.h"

namespace quillon {
namespace {

// Checks the rules for user-created local SMS folders in a store that CreateSmsStore makes for
// profile 1, which starts with six folders. Folders() reads the list back from disk after each
// step, so every check sees what was saved. Creating a folder also creates its messages file and
// deleting it removes that file. A folder that still holds a message is refused, and so are
// standard, phone and unknown folders, each with its own SmsFolderResult.
class SmsFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(CreateSmsStore(home_.path(), 1, 1, 2)); }
  std::vector<SSmsFolder> Folders() {
    std::vector<SSmsFolder> f;
    EXPECT_TRUE(ReadSmsFolders(home_.path(), 1, f));
    return f;
  }
  qtest::TempDir home_;
};

TEST_F(SmsFoldersTest, OwnFolderIsCreatedRenamedAndDeletedWithItsFile) {
  std::uint32_t a = 0, b = 0;
  // Leading and trailing spaces are trimmed from the name, as the "Family" check below shows.
  ASSERT_EQ(SmsFolderResult::Ok, CreateLocalSmsFolder(home_.path(), 1, u"  Family ", &a));
  ASSERT_EQ(SmsFolderResult::Ok, CreateLocalSmsFolder(home_.path(), 1, u"Work", &b));
  // New folder ids start right after kSentFolder and go up by one.
  EXPECT_EQ(kSentFolder + 1, a);
  EXPECT_EQ(a + 1, b);
  // The six standard folders plus the two just created.
  ASSERT_EQ(8u, Folders().size());
  EXPECT_EQ(u"Family", Folders()[static_cast<std::size_t>(FindSmsFolder(Folders(), a))].name);
  EXPECT_TRUE(qtest::Slurp(SmsMessagesPath(home_.path(), 1, a)).size() > 0);

  EXPECT_EQ(SmsFolderResult::Ok, RenameLocalSmsFolder(home_.path(), 1, a, u"Home"));
  EXPECT_EQ(u"Home", Folders()[static_cast<std::size_t>(FindSmsFolder(Folders(), a))].name);

  // A folder with a message stays until the message is gone.
  CSmsMessageFile* f = CSmsMessageFile::Open(home_.path(), 1, b, false);
  ASSERT_NE(nullptr, f);
  _SSMSMessage m;
  m.text = u"keep me";
  m.folder = b;
  // AddPart returns a non-zero id on success.
  ASSERT_NE(0u, f->AddPart(m, 0));
  CSmsMessageFile::Close(f);
  EXPECT_EQ(SmsFolderResult::NotEmpty, DeleteLocalSmsFolder(home_.path(), 1, b));
  EXPECT_EQ(8u, Folders().size());

  EXPECT_EQ(SmsFolderResult::Ok, DeleteLocalSmsFolder(home_.path(), 1, a));
  EXPECT_EQ(-1, FindSmsFolder(Folders(), a));
  // After deletion the folder's messages file reads as empty.
  EXPECT_TRUE(qtest::Slurp(SmsMessagesPath(home_.path(), 1, a)).empty());
}

TEST_F(SmsFoldersTest, StandardAndPhoneFoldersAndEmptyNamesAreRefused) {
  struct {
    std::uint32_t folder;
    const char16_t* name;
    SmsFolderResult rename;
    SmsFolderResult remove;
  } cases[] = {
      {kPhoneInboxFolder, u"X", SmsFolderResult::NotOwn, SmsFolderResult::NotOwn},
      {kLocalInboxFolder, u"X", SmsFolderResult::NotOwn, SmsFolderResult::NotOwn},
      {kSentFolder, u"X", SmsFolderResult::NotOwn, SmsFolderResult::NotOwn},
      {kSentFolder + 7, u"X", SmsFolderResult::NotFound, SmsFolderResult::NotFound},
      {kSentFolder + 7, u"  ", SmsFolderResult::BadName, SmsFolderResult::NotFound},
  };
  // Renaming an unknown folder to a blank name reports BadName, so the name is checked before the
  // folder is looked up. Delete takes no name and reports NotFound.
  for (const auto& c : cases) {
    EXPECT_EQ(c.rename, RenameLocalSmsFolder(home_.path(), 1, c.folder, c.name)) << c.folder;
    EXPECT_EQ(c.remove, DeleteLocalSmsFolder(home_.path(), 1, c.folder)) << c.folder;
  }
  EXPECT_EQ(SmsFolderResult::BadName, CreateLocalSmsFolder(home_.path(), 1, u" "));
  // Nothing was created or removed: the store still has six folders.
  EXPECT_EQ(6u, Folders().size());
}

}  // namespace
}  // namespace quillon
