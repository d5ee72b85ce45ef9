/*
 * Exercises CQkZip against archives it writes itself, archives patched byte by byte, and archives
 * made or checked by the external zip and unzip tools. The fixture gives each test a temporary
 * directory and an archive path. MakeThree creates an archive with three entries and leaves the
 * CQkZip open. Tests then keep editing it, close and reopen it, or close it and patch its headers
 * before opening again. Offsets in the patched bytes follow the ZIP format: DirectoryOffset reads
 * the end record, that record points at the central directory, and each central entry points at
 * its local header.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "device/data/zip/qkzip.h"
#include "tests/media/media_test_util.h"

using mediatest::Exists;
using mediatest::NoiseBytes;
using mediatest::ReadBytes;
using mediatest::TempDir;
using mediatest::WriteBytes;
using mediatest::WriteText;

namespace {
// Builds a bare end-of-central-directory record with the signature, zero entry counts, zero
// directory size and offset, and the comment length in bytes 20 and 21. That many 'c' bytes
// follow, and the result on its own is an empty archive.
std::vector<std::uint8_t> EndRecord(std::uint16_t commentLength) {
  std::vector<std::uint8_t> v = {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 static_cast<std::uint8_t>(commentLength),
                                 static_cast<std::uint8_t>(commentLength >> 8)};
  v.resize(22 + commentLength, 'c');
  return v;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& v, std::size_t at) {
  // The top byte is widened before its 24-bit shift so a set high bit does not land in the sign
  // bit of an int.
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (std::uint32_t(v[at + 3]) << 24);
}

// Where the central directory starts, read from the end record.
std::size_t DirectoryOffset(const std::vector<std::uint8_t>& v) {
  // Scans backward from size - 22, the last place a 22-byte record can start, so the record
  // nearest the end wins. Bytes 16 to 19 of that record hold the directory offset; 0 comes back
  // when no signature is found.
  for (std::size_t i = v.size() - 22 + 1; i-- > 0;)
    if (v[i] == 0x50 && v[i + 1] == 0x4B && v[i + 2] == 5 && v[i + 3] == 6) return Le32(v, i + 16);
  return 0;
}

struct ZipFixture : ::testing::Test {
  TempDir tmp;
  std::string archive = tmp.Path("logos.zip");

  std::string MakeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string p = tmp.Path(name);
    WriteBytes(p, bytes);
    return p;
  }
  // Archive with entries A, B, C holding distinct content.
  void MakeThree(CQkZip& zip) {
    // An ASSERT inside this void helper only returns from the helper, so the calling test goes on
    // after a failure.
    ASSERT_EQ(CQkZip::CreateArchive(archive.c_str()), 1);
    ASSERT_EQ(zip.Open(archive.c_str()), 1);
    ASSERT_EQ(zip.AddNewFile(MakeFile("a", NoiseBytes(3000, 1)).c_str(), u"A.qkl"), 1);
    ASSERT_EQ(zip.AddNewFile(MakeFile("b", std::vector<std::uint8_t>(5000, 'b')).c_str(), u"B.qkl"), 1);
    ASSERT_EQ(zip.AddNewFile(MakeFile("c", NoiseBytes(700, 3)).c_str(), u"dir/C.qkl"), 1);
  }
  std::vector<std::uint8_t> Extract(CQkZip& zip, int index) {
    std::string out = tmp.Path("out");
    EXPECT_EQ(zip.ExtractFile(index, out.c_str()), 1);
    return ReadBytes(out);
  }
};
}  // namespace

TEST_F(ZipFixture, EmptyArchiveOpensWithNoEntries) {
  WriteBytes(archive, EndRecord(0));
  CQkZip zip;
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  EXPECT_EQ(zip.GetNoEntries(), 0);
  EXPECT_EQ(zip.GetArchivePath(), CString(archive.c_str()));
}

TEST_F(ZipFixture, EndRecordFollowedByLongestCommentOpens) {
  // Entries in front prove the directory behind a 64 KiB comment is the one used.
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  auto bytes = ReadBytes(archive);
  // MakeThree's archive has no comment, so its end record is the last 22 bytes and its final two
  // bytes are the comment length. Setting them to 0xFFFF and appending 65535 bytes gives the
  // longest comment the field allows.
  bytes[bytes.size() - 2] = 0xFF;
  bytes[bytes.size() - 1] = 0xFF;
  bytes.resize(bytes.size() + 65535, 'x');
  WriteBytes(archive, bytes);
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  EXPECT_EQ(zip.GetNoEntries(), 3);
  EXPECT_EQ(zip.GetComment().GetLength(), 65535);
  EXPECT_EQ(Extract(zip, 1), std::vector<std::uint8_t>(5000, 'b'));
}

TEST_F(ZipFixture, CommentOfEveryLengthAcrossTheWindowEdgesOpens) {
  for (std::uint16_t len : {0, 1, 3, 8170, 8171, 8172, 8189, 8190, 8191, 16383, 65535}) {
    // Each pass overwrites the file with a comment-only archive. Open must find the record behind
    // any of these comment lengths and report that exact length.
    WriteBytes(archive, EndRecord(len));
    CQkZip zip;
    EXPECT_EQ(zip.Open(archive.c_str()), 1) << len;
    EXPECT_EQ(zip.GetComment().GetLength(), len);
  }
}

TEST_F(ZipFixture, BadArchivesFailToOpen) {
  CQkZip zip;
  EXPECT_EQ(zip.Open(tmp.Path("missing.zip").c_str()), 0);
  WriteText(archive, "PK\x03\x04 not a zip");
  EXPECT_EQ(zip.Open(archive.c_str()), 0);
  // Directory claims to end past the end record.
  auto end = EndRecord(0);
  // Bytes 10 and 11 hold the total entry count and bytes 12 to 15 the directory size. 46 is the
  // fixed size of one central header, more than the 22 bytes of the whole file.
  end[10] = 1;
  end[12] = 46;
  WriteBytes(archive, end);
  EXPECT_EQ(zip.Open(archive.c_str()), 0);
  // Entries announced but a zero directory size.
  end = EndRecord(0);
  end[10] = 1;
  WriteBytes(archive, end);
  EXPECT_EQ(zip.Open(archive.c_str()), 0);
  // A failed Open leaves no entries from before.
  EXPECT_EQ(zip.GetNoEntries(), 0);
}

TEST_F(ZipFixture, AddedEntriesSurviveReopenAndExtract) {
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  ASSERT_EQ(zip.GetNoEntries(), 3);
  SFileHeader h;
  ASSERT_EQ(zip.GetFileInfo(h, 2), 1);
  EXPECT_EQ(h.name, CString(u"dir/C.qkl"));
  // Method 8 is deflate.
  EXPECT_EQ(h.method, 8);
  EXPECT_EQ(h.uncompressedSize, 700u);
  // Index 3 is past the last entry, so the call fails.
  EXPECT_EQ(zip.GetFileInfo(h, 3), 0);
  EXPECT_EQ(Extract(zip, 0), NoiseBytes(3000, 1));
  EXPECT_EQ(Extract(zip, 1), std::vector<std::uint8_t>(5000, 'b'));
  EXPECT_EQ(Extract(zip, 2), NoiseBytes(700, 3));
}

TEST_F(ZipFixture, EmptyNameBecomesNumberedName) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.AddNewFile(MakeFile("d", {1, 2, 3}).c_str(), u""), 1);
  // With three entries already present, the empty name becomes file3, at index 3.
  EXPECT_EQ(zip.FindFile(u"file3"), 3);
}

TEST_F(ZipFixture, AddingExistingNameReplacesEntry) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.AddNewFile(MakeFile("big", NoiseBytes(40000, 9)).c_str(), u"big.qkl"), 1);
  auto before = ReadBytes(archive).size();
  ASSERT_GT(before, 40000u);
  // Name matching ignores case, so this replaces big.qkl rather than adding a fifth entry.
  ASSERT_EQ(zip.AddNewFile(MakeFile("small", {7, 7, 7}).c_str(), u"BIG.QKL"), 1);
  EXPECT_EQ(zip.GetNoEntries(), 4);
  // The file is read while the archive is still open, so the replacement is already on disk.
  // Shrinking by more than 39000 bytes shows the 40000-byte entry's data was removed, not just
  // left unreferenced.
  EXPECT_LT(ReadBytes(archive).size(), before - 39000);  // the old data is gone
  zip.Close();
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  int i = zip.FindFile(u"big.qkl");
  ASSERT_GE(i, 0);
  EXPECT_EQ(Extract(zip, i), (std::vector<std::uint8_t>{7, 7, 7}));
  EXPECT_EQ(Extract(zip, zip.FindFile(u"A.qkl")), NoiseBytes(3000, 1));
}

TEST_F(ZipFixture, MissingSourceLeavesReplacedEntryInPlace) {
  CQkZip zip;
  MakeThree(zip);
  EXPECT_EQ(zip.AddNewFile(tmp.Path("nothing").c_str(), u"A.qkl"), 0);
  // Neither a missing source file nor an empty path changes the archive.
  EXPECT_EQ(zip.AddNewFile(u"", u"A.qkl"), 0);
  EXPECT_EQ(zip.GetNoEntries(), 3);
  EXPECT_EQ(Extract(zip, zip.FindFile(u"A.qkl")), NoiseBytes(3000, 1));
}

TEST_F(ZipFixture, DeletingFirstOfThreeMovesTheOthersDown) {
  CQkZip zip;
  MakeThree(zip);
  SFileHeader b0, c0, a0;
  zip.GetFileInfo(a0, 0);
  zip.GetFileInfo(b0, 1);
  zip.GetFileInfo(c0, 2);
  ASSERT_EQ(zip.DeleteFileW(0), 1);
  zip.Close();
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  ASSERT_EQ(zip.GetNoEntries(), 2);
  SFileHeader b1, c1;
  zip.GetFileInfo(b1, 0);
  zip.GetFileInfo(c1, 1);
  EXPECT_EQ(b1.name, CString(u"B.qkl"));
  EXPECT_EQ(b1.localHeaderOffset, 0u);
  // A sat at offset 0, so B's old offset equals A's whole span, and C's local header moves down by
  // exactly that amount.
  EXPECT_EQ(c1.localHeaderOffset, c0.localHeaderOffset - b0.localHeaderOffset);
  EXPECT_EQ(Extract(zip, 0), std::vector<std::uint8_t>(5000, 'b'));
  EXPECT_EQ(Extract(zip, 1), NoiseBytes(700, 3));
}

TEST_F(ZipFixture, DeletingLastAndMiddleEntries) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.DeleteFileW(2), 1);
  ASSERT_EQ(zip.DeleteFileW(1), 1);
  // After deleting 2 and then 1, only index 0 is left, so deleting 1 again fails.
  EXPECT_EQ(zip.DeleteFileW(1), 0);
  zip.Close();
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  ASSERT_EQ(zip.GetNoEntries(), 1);
  EXPECT_EQ(Extract(zip, 0), NoiseBytes(3000, 1));
  ASSERT_EQ(zip.DeleteFileW(0), 1);
  // Removing the last entry leaves just a 22-byte end record with no comment.
  EXPECT_EQ(ReadBytes(archive).size(), 22u);
}

TEST_F(ZipFixture, FindIgnoresCaseAndBackslashes) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.AddNewFile(MakeFile("x", {1}).c_str(), u"LOGOS/OPERATOR.QKL"), 1);
  EXPECT_EQ(zip.FindFile(u"logos\\operator.qkl"), 3);
  EXPECT_EQ(zip.FindFile(u"DIR\\c.QKL"), 2);
  // Without the extension nothing matches, so whole names are compared and -1 means not found.
  EXPECT_EQ(zip.FindFile(u"logos/operator"), -1);
}

TEST_F(ZipFixture, DirectoryEntryAndUnknownMethodAreRefused) {
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  auto bytes = ReadBytes(archive);
  std::size_t dir = DirectoryOffset(bytes);
  // First central header: external attributes at 38 get the directory bit.
  bytes[dir + 38] |= 0x10;
  // Second entry: method 12 in both headers.
  std::size_t second = dir + 46 + 5;
  ASSERT_EQ(bytes[second], 0x50);
  // Offset 10 of a central header is the method and offset 42 the local header's position; offset
  // 8 of the local header is its own method.
  bytes[second + 10] = 12;
  bytes[Le32(bytes, second + 42) + 8] = 12;
  WriteBytes(archive, bytes);
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  std::string out = tmp.Path("refused");
  EXPECT_EQ(zip.ExtractFile(0, out.c_str()), 0);
  EXPECT_EQ(zip.ExtractFile(1, out.c_str()), 0);
  // Index 7 does not exist.
  EXPECT_EQ(zip.ExtractFile(7, out.c_str()), 0);
  // None of the three failed extractions leaves a file behind.
  EXPECT_FALSE(Exists(out));
  // The damaged entries do not stop the untouched one from extracting.
  EXPECT_EQ(Extract(zip, 2), NoiseBytes(700, 3));
}

TEST_F(ZipFixture, CrcMismatchFailsExtractionAndLeavesNoFile) {
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  auto bytes = ReadBytes(archive);
  std::size_t dir = DirectoryOffset(bytes);
  // Same wrong CRC in the local and the central header, so only the data check can notice.
  bytes[dir + 16] ^= 0x01;
  // The central header keeps the CRC at offset 16 and the local header at offset 14.
  bytes[Le32(bytes, dir + 42) + 14] ^= 0x01;
  WriteBytes(archive, bytes);
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  std::string out = tmp.Path("damaged");
  EXPECT_EQ(zip.ExtractFile(0, out.c_str()), 0);
  EXPECT_FALSE(Exists(out));
}

TEST_F(ZipFixture, LocalHeaderDisagreeingWithDirectoryIsRefused) {
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  auto bytes = ReadBytes(archive);
  std::size_t dir = DirectoryOffset(bytes);
  bytes[Le32(bytes, dir + 42) + 18] ^= 0x01;  // compressed size in the local header
  WriteBytes(archive, bytes);
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  // Open still succeeds; the mismatch only fails the extraction.
  EXPECT_EQ(zip.ExtractFile(0, tmp.Path("o").c_str()), 0);
}

TEST_F(ZipFixture, ParseDirectoryMatchesOpen) {
  CQkZip zip;
  MakeThree(zip);
  zip.Close();
  auto bytes = ReadBytes(archive);
  std::vector<SFileHeader> entries;
  CString comment;
  // ParseDirectory works on an in-memory copy of the file without opening it.
  ASSERT_EQ(CQkZip::ParseDirectory(bytes.data(), bytes.size(), entries, comment), 1);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].name, CString(u"B.qkl"));
  // Every truncation of the directory fails cleanly.
  std::size_t dir = DirectoryOffset(bytes);
  // cut stays below bytes.size(), so every prefix tried lacks at least the last byte of the end
  // record.
  for (std::size_t cut = dir; cut < bytes.size(); ++cut)
    EXPECT_EQ(CQkZip::ParseDirectory(bytes.data(), cut, entries, comment), 0) << cut;
}

TEST_F(ZipFixture, OurArchivesPassUnzipTest) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.DeleteFileW(0), 1);
  ASSERT_EQ(zip.AddNewFile(MakeFile("e", {}).c_str(), u"empty.qkl"), 1);
  zip.Close();
  std::string out;
  // Needs the unzip tool on the shell's path; 2>&1 captures its errors in out for the failure
  // message. The archive has been through a delete and now holds a zero-byte entry.
  int rc = mediatest::Run("unzip -t '" + archive + "' 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;
  EXPECT_NE(out.find("dir/C.qkl"), std::string::npos) << out;
}

TEST_F(ZipFixture, ArchivesWrittenByZipAreRead) {
  std::string sub = tmp.Path("in");
  ASSERT_EQ(mediatest::Run("mkdir -p '" + sub + "/Sub'"), 0);
  WriteBytes(sub + "/Sub/Packed.qkl", std::vector<std::uint8_t>(4000, 'p'));
  WriteBytes(sub + "/stored.bin", NoiseBytes(1000, 4));
  std::string out;
  // zip -z reads the archive comment from standard input up to a line holding only a dot, fed here
  // through a here-document; -r adds Sub and everything under it.
  ASSERT_EQ(mediatest::Run("cd '" + sub + "' && zip -q -z -r '" + archive +
                               "' Sub stored.bin <<'EOF' 2>&1\nsome archive comment\n.\nEOF",
                           &out),
            0)
      << out;
  CQkZip zip;
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  EXPECT_EQ(zip.GetNoEntries(), 3);  // the folder has an entry of its own
  // The folder's own entry ends in a slash and is found by a lower-case name. Extracting it fails.
  int dirEntry = zip.FindFile(u"sub/");
  ASSERT_GE(dirEntry, 0);
  EXPECT_EQ(zip.ExtractFile(dirEntry, tmp.Path("d").c_str()), 0);
  EXPECT_EQ(Extract(zip, zip.FindFile(u"sub\\packed.qkl")), std::vector<std::uint8_t>(4000, 'p'));
  EXPECT_EQ(Extract(zip, zip.FindFile(u"STORED.BIN")), NoiseBytes(1000, 4));
  // Rewriting the directory keeps the entries zip wrote readable for unzip.
  ASSERT_EQ(zip.AddNewFile(MakeFile("n", {1, 2}).c_str(), u"new.qkl"), 1);
  zip.Close();
  out.clear();
  EXPECT_EQ(mediatest::Run("unzip -t '" + archive + "' 2>&1", &out), 0) << out;
}

TEST_F(ZipFixture, NamesAreStoredInTheAnsiCodePage) {
  CQkZip zip;
  MakeThree(zip);
  ASSERT_EQ(zip.AddNewFile(MakeFile("n", {9}).c_str(), u"caf\u00e9.qkl"), 1);
  zip.Close();
  auto bytes = ReadBytes(archive);
  // é is stored as the single byte 0xE9, not as two UTF-8 bytes.
  const std::uint8_t ansi[] = {'c', 'a', 'f', 0xE9, '.', 'q', 'k', 'l'};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), std::begin(ansi), std::end(ansi)), bytes.end());
  ASSERT_EQ(zip.Open(archive.c_str()), 1);
  // Finding it as CAFÉ.QKL shows that case folding covers that letter too.
  int i = zip.FindFile(u"CAF\u00c9.QKL");
  ASSERT_EQ(i, 3);
  EXPECT_EQ(Extract(zip, i), std::vector<std::uint8_t>{9});
}

TEST_F(ZipFixture, AnOpenArchiveKeepsOtherWritersOut) {
  CQkZip first, second;
  MakeThree(first);
  // While first holds the archive open, a second Open fails; once first closes, it succeeds.
  EXPECT_EQ(second.Open(archive.c_str()), 0);
  first.Close();
  EXPECT_EQ(second.Open(archive.c_str()), 1);
  EXPECT_EQ(second.GetNoEntries(), 3);
}
