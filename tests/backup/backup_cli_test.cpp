// quillon backup export|import end to end: the real binary, without a
// terminal, on data directories made by the stores.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "app/backup/backup.h"
#include "backup_fixture.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

using namespace backup_test;

namespace {

using qtest::Outcome;

// Each test gets a fresh private root holding a home with one built profile and an empty out
// directory.
class BackupCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qpaths::MakePrivateTempDirectory();
    home_ = root_ + "/home";
    qpaths::EnsureDirectory(home_);
    qpaths::EnsureDirectory(root_ + "/out");
    BuildProfile(home_);
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // Puts the binary and --home in front of the arguments, so each run works on the given data
  // directory.
  Outcome Quillon(const std::string& home, std::vector<std::string> args) {
    args.insert(args.begin(), {QUILLON_BINARY, "--home", home});
    return qtest::Run(args);
  }
  std::string root_, home_;
};

TEST_F(BackupCliTest, ExportIntoADirectoryThenImportElsewhere) {
  // Exports profile 1 into a directory, so the program picks the file name itself.
  Outcome ex = Quillon(home_, {"backup", "export", "1", root_ + "/out"});
  ASSERT_EQ(ex.code, 0) << ex.err;
  auto names = Listing(root_ + "/out");
  ASSERT_EQ(names.size(), 1u);
  // "Test phone YYYY-MM-DD.qkb"
  EXPECT_EQ(names[0].rfind("Test phone 20", 0), 0u) << names[0];
  // A length check: the name after the prefix must be as long as a YYYY-MM-DD date followed by
  // ".qkb".
  EXPECT_EQ(names[0].size(), std::string("Test phone 2026-01-01.qkb").size()) << names[0];
  const std::string file = root_ + "/out/" + names[0];
  // The first export's bytes are kept, so the overwrite below can be checked against them.
  const std::string written = Read(file);

  // Without a terminal and without --yes an existing file is left alone.
  Outcome again = Quillon(home_, {"backup", "export", file});
  EXPECT_EQ(again.code, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("--yes"), std::string::npos) << again.err;
  // The file's content is changed first, so a match after the --yes export proves that the export
  // rewrote it.
  ASSERT_TRUE(qfile::ReplaceFile(file, "older"));
  Outcome yes = Quillon(home_, {"--yes", "backup", "export", file});
  EXPECT_EQ(yes.code, 0) << yes.err;
  EXPECT_EQ(Read(file), written);

  const std::string other = root_ + "/other";
  qpaths::EnsureDirectory(other);
  // Imports into an empty home. The folder file must come across byte for byte, and the profile's
  // serial must show up in the profile list.
  Outcome im = Quillon(other, {"backup", "import", file});
  ASSERT_EQ(im.code, 0) << im.err;
  EXPECT_NE(im.out.find("Phone backup was successfully imported"), std::string::npos) << im.out;
  EXPECT_EQ(Read(other + "/SMSFolders1.dat"), Read(home_ + "/SMSFolders1.dat"));
  Outcome list = Quillon(other, {"--json", "profiles", "list"});
  EXPECT_NE(list.out.find("350000000000001"), std::string::npos) << list.out;

  // The same backup again is refused with exit code 1, because its phone is already present.
  Outcome twice = Quillon(other, {"backup", "import", file});
  EXPECT_EQ(twice.code, 1);
  EXPECT_NE(twice.err.find("Cannot import phone which is already in Quillon"), std::string::npos) << twice.err;
}

TEST_F(BackupCliTest, ImportRefusesFilesItCannotUse) {
  const std::string file = root_ + "/newer.qkb";
  // Version 565 and the magic: a newer program's backup.
  ASSERT_TRUE(qfile::ReplaceFile(file, std::string("\x35\x02\x00\x00", 4)));
  const std::string other = root_ + "/other";
  qpaths::EnsureDirectory(other);
  Outcome o = Quillon(other, {"backup", "import", file});
  // Exit code 6 covers both a backup from a newer program and a file that does not exist.
  EXPECT_EQ(o.code, 6);
  EXPECT_NE(o.err.find("newer version of Quillon"), std::string::npos) << o.err;
  Outcome missing = Quillon(other, {"backup", "import", root_ + "/nothing.qkb"});
  EXPECT_EQ(missing.code, 6);
  Outcome profiles = Quillon(other, {"--json", "profiles", "list"});
  EXPECT_EQ(profiles.code, 0) << profiles.err;
  // No serial in the listing means neither failed import added a profile.
  EXPECT_EQ(profiles.out.find("serial"), std::string::npos) << profiles.out;
}

TEST_F(BackupCliTest, ExportOfAnUnknownProfileIsAUsageError) {
  Outcome o = Quillon(home_, {"backup", "export", "9", root_ + "/out/x.qkb"});
  // An unknown profile id is exit code 2, and nothing is written to the out directory.
  EXPECT_EQ(o.code, 2);
  EXPECT_TRUE(Listing(root_ + "/out").empty());
}

}  // namespace
