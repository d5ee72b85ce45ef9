// The one file-replacement routine: whole files or nothing, a unique
// temporary per writer, the fault hook, named pipes refused, in-memory mode.
#include "platform/file_replace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/test_support.h"

namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::string listing = qtest::Run({"/bin/ls", "-A", dir}).out;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t nl = listing.find('\n', start);
    out.push_back(listing.substr(start, nl - start));
    start = nl == std::string::npos ? listing.size() : nl + 1;
  }
  return out;
}

class FileReplace : public ::testing::Test {
 protected:
  void TearDown() override { qfile::SetWriteFault(0, qfile::WriteFault::None); }
  qtest::TempDir dir_;
};

TEST_F(FileReplace, ReplacesWholeAndPrivately) {
  const std::string path = dir_ / "a.dat";
  ASSERT_TRUE(qfile::ReplaceFile(path, "first"));
  ASSERT_TRUE(qfile::ReplaceFile(path, "second, longer"));
  std::string text;
  ASSERT_TRUE(qfile::ReadFile(path, text));
  EXPECT_EQ(text, "second, longer");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"a.dat"});  // no temporary left
}

// Each row: which write fails and how; the file must hold the old or the
// new contents, never a mixture, and a failed write must say so.
TEST_F(FileReplace, FaultAtEveryWritePoint) {
  const std::string path = dir_ / "b.dat";
  const std::string oldText = "old contents", newText(100000, 'n');
  ASSERT_TRUE(qfile::ReplaceFile(path, oldText));
  qfile::SetWriteFault(0, qfile::WriteFault::None);
  ASSERT_TRUE(qfile::ReplaceFile(path, oldText));
  const long points = qfile::WritesCounted();
  ASSERT_GE(points, 2);  // at least the data and the rename
  for (qfile::WriteFault kind :
       {qfile::WriteFault::FailOnce, qfile::WriteFault::FailFromThenOn, qfile::WriteFault::StopFromThenOn}) {
    for (long n = 1; n <= points; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " kind " + std::to_string(static_cast<int>(kind)));
      qfile::SetWriteFault(n, kind);
      EXPECT_FALSE(qfile::ReplaceFile(path, newText));
      EXPECT_TRUE(qfile::FaultHit());
      std::string text;
      ASSERT_TRUE(qfile::ReadFile(path, text));
      EXPECT_EQ(text, oldText);
      if (kind == qfile::WriteFault::FailOnce) {
        // Only that one write failed: the next try goes through.
        EXPECT_TRUE(qfile::ReplaceFile(path, oldText));
      } else {
        EXPECT_FALSE(qfile::ReplaceFile(path, oldText));
      }
      qfile::SetWriteFault(0, qfile::WriteFault::None);
      // A stopped process may leave its temporary behind; the next writer
      // that holds the directory clears it away.
      qfile::RemoveStaleTemporaries(dir_.path());
      EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"b.dat"});
    }
  }
}

// Files replaced inside a batch (whose syncs are left to its end) are
// still each old or new and never a mixture, the fault hook reaches them,
// and the batch ends durable; an inner batch leaves its files to the outer.
TEST_F(FileReplace, BatchedReplacementsKeepEveryGuarantee) {
  const std::string a = dir_ / "a.vcf", b = dir_ / "b.vcf", c = dir_ / "c.vcf";
  for (const std::string& p : {a, b, c}) ASSERT_TRUE(qfile::ReplaceFile(p, "old"));
  {
    qfile::SyncBatch outer;
    ASSERT_TRUE(qfile::ReplaceFile(a, "new a"));
    {
      qfile::SyncBatch inner;
      ASSERT_TRUE(qfile::ReplaceFile(b, "new b"));
      EXPECT_TRUE(inner.Finish());
    }
    qfile::SetWriteFault(1, qfile::WriteFault::StopFromThenOn);
    EXPECT_FALSE(qfile::ReplaceFile(c, std::string(50000, 'c')));
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    EXPECT_TRUE(outer.Finish());
    EXPECT_TRUE(outer.Finish());  // once finished, a batch has nothing left to do
  }
  std::string text;
  ASSERT_TRUE(qfile::ReadFile(a, text));
  EXPECT_EQ(text, "new a");
  ASSERT_TRUE(qfile::ReadFile(b, text));
  EXPECT_EQ(text, "new b");
  ASSERT_TRUE(qfile::ReadFile(c, text));
  EXPECT_EQ(text, "old");
  qfile::RemoveStaleTemporaries(dir_.path());
  EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"a.vcf", "b.vcf", "c.vcf"}));
  // After the batch, replacements sync on their own again.
  ASSERT_TRUE(qfile::ReplaceFile(a, "later"));
  ASSERT_TRUE(qfile::ReadFile(a, text));
  EXPECT_EQ(text, "later");
}

TEST_F(FileReplace, ConcurrentWritersNeverShareATemporary) {
  const std::string path = dir_ / "c.dat";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(qfile::ReplaceFile(path, std::string(1000 + w, char('a' + w))));
    });
  for (auto& t : writers) t.join();
  std::string text;
  ASSERT_TRUE(qfile::ReadFile(path, text));
  ASSERT_GE(text.size(), 1000u);
  EXPECT_EQ(text, std::string(text.size(), text[0]));  // one writer's whole file
}

TEST_F(FileReplace, NamedPipeIsRefusedWithoutBlocking) {
  const std::string fifo = dir_ / "pipe.vcf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text;
  EXPECT_FALSE(qfile::ReadFile(fifo, text));
}

TEST_F(FileReplace, StaleTemporariesAreRecognisedByName) {
  EXPECT_TRUE(qfile::IsTemporaryName("Phonebook_1.dat.tmpAb12Z9"));
  EXPECT_FALSE(qfile::IsTemporaryName("Phonebook_1.dat"));
  EXPECT_FALSE(qfile::IsTemporaryName("x.tmp"));
  EXPECT_FALSE(qfile::IsTemporaryName("card.vcf"));
  EXPECT_FALSE(qfile::IsTemporaryName("x.tmpAB-DEF"));
  ASSERT_TRUE(qtest::WriteFile(dir_ / "card.vcf.tmpQWERTY", "half"));
  ASSERT_TRUE(qtest::WriteFile(dir_ / "card.vcf", "whole"));
  EXPECT_EQ(qfile::RemoveStaleTemporaries(dir_.path()), 1);
  EXPECT_EQ(Names(dir_.path()), std::vector<std::string>{"card.vcf"});
}

TEST_F(FileReplace, MemoryFilesStayOffTheDisk) {
  qfile::UseMemoryFileSystem(true);
  const std::string path = dir_ / "m.dat";
  EXPECT_TRUE(qfile::ReplaceFile(path, "in memory"));
  std::string text;
  EXPECT_TRUE(qfile::ReadFile(path, text));
  EXPECT_EQ(text, "in memory");
  EXPECT_TRUE(qfile::Exists(path));
  qfile::UseMemoryFileSystem(false);
  EXPECT_FALSE(qfile::Exists(path));
}

}  // namespace
