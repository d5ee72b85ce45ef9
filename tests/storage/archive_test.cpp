/*
 * Exercises CMyArchive, a buffered little-endian serializer over CMyFile, along with CAutoBuffer
 * and a few path and log helpers. Each fixture test writes through an archive inside a scope, so
 * the destructor flushes it. The test then reads the raw bytes with plain streams and reads the
 * values back through a fresh archive. The tests fix the byte layout of integers, floats, times
 * and length-prefixed UTF-16 strings. They also cover when buffered data reaches the file,
 * end-of-file handling, in-place removal of byte ranges, and the crash simulation that CMyFile
 * keeps as class-wide state.
 */
#include "device/data/archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/paths.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Gives each test its own private temporary directory and one data file path inside it. The
// helpers below touch that file directly, not through the archive, so expectations are checked
// against what actually reached disk.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    path_ = dir_ + "/test.dat";
  }
  void TearDown() override {
    // The crash simulation is class-wide state. Resetting it with -1 here stops a test that fails
    // midway from leaving later tests unable to write.
    CMyFile::SimulateCrashAfterWrites(-1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  Bytes FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const Bytes& b) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  // Open reports success as nonzero. modeCreate starts an empty file, which is why repeated
  // OpenNew calls in a loop see only the latest bytes, while OpenExisting keeps the current
  // contents.
  bool OpenNew(CMyFile& f) const { return f.Open(path_, CMyFile::modeCreate | CMyFile::modeReadWrite) != 0; }
  bool OpenExisting(CMyFile& f) const { return f.Open(path_, CMyFile::modeReadWrite) != 0; }

  std::string dir_, path_;
};
}  // namespace

TEST_F(ArchiveTest, IntegerAndFloatEncodings) {
  {
    CMyFile f;
    ASSERT_TRUE(OpenNew(f));
    CMyArchive ar(&f);
    // The archive lives only in this block, and its destructor flushes the buffered bytes. That is
    // why FileBytes is read only after the block closes.
    ar << static_cast<unsigned char>(0xAB) << static_cast<short>(-2) << static_cast<unsigned short>(0x1234)
       << static_cast<int>(-1) << static_cast<unsigned int>(0x01020304) << static_cast<long>(0x7FFFFFFF)
       << static_cast<unsigned long>(0xCAFEBABE) << 1.0f << 2.0;
  }
  // Every value is little-endian, and long and unsigned long take four bytes. For example, -2 as
  // short is FE FF, 0x7FFFFFFF as long is FF FF FF 7F, 1.0f is 00 00 80 3F, and 2.0 is six zero
  // bytes then 00 40.
  Bytes expected = {0xAB, 0xFE, 0xFF, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01,
                    0xFF, 0xFF, 0xFF, 0x7F, 0xBE, 0xBA, 0xFE, 0xCA, 0x00, 0x00, 0x80, 0x3F,
                    0, 0, 0, 0, 0, 0, 0x00, 0x40};
  EXPECT_EQ(FileBytes(), expected);

  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  CMyArchive ar(&f);
  unsigned char b = 0;
  short s = 0;
  unsigned short us = 0;
  int i = 0;
  unsigned int ui = 0;
  long l = 0;
  unsigned long ul = 0;
  float fl = 0;
  double d = 0;
  ar >> b >> s >> us >> i >> ui >> l >> ul >> fl >> d;
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(s, -2);
  EXPECT_EQ(us, 0x1234);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(ui, 0x01020304u);
  EXPECT_EQ(l, 0x7FFFFFFF);
  EXPECT_EQ(ul, 0xCAFEBABEul);
  EXPECT_EQ(fl, 1.0f);
  EXPECT_EQ(d, 2.0);
}

TEST_F(ArchiveTest, CTimeIsUnsigned32BitSeconds) {
  {
    CMyFile f;
    ASSERT_TRUE(OpenNew(f));
    CMyArchive ar(&f);
    ar << CTime(1041379200);  // 2003-01-01 00:00:00 UTC
  }
  // 1041379200 is 0x3E122F80, so the four bytes are stored lowest first.
  EXPECT_EQ(FileBytes(), (Bytes{0x80, 0x2F, 0x12, 0x3E}));
  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  CMyArchive ar(&f);
  CTime t;
  ar >> t;
  EXPECT_EQ(t.GetTime(), 1041379200);
}

TEST_F(ArchiveTest, StringLengthEncodingsAtEveryBoundary) {
  // Each case fixes the marker FF FE FF and the length header that follows it. Below 255 the
  // length is one byte; up to 65533 it is FF plus a 16-bit length; from 65534 on it is FF FF FF
  // plus a 32-bit length. For example, 70000 is 0x11170, stored as 70 11 01 00.
  struct Case {
    std::size_t units;
    Bytes prefix;  // marker + length field
  } cases[] = {
      {0, {0xFF, 0xFE, 0xFF, 0x00}},
      {2, {0xFF, 0xFE, 0xFF, 0x02}},
      {254, {0xFF, 0xFE, 0xFF, 0xFE}},
      {255, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00}},
      {65533, {0xFF, 0xFE, 0xFF, 0xFF, 0xFD, 0xFF}},
      {65534, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    std::u16string text(c.units, u'\0');
    // Letters A to Z, with 0x100 added on every third unit. The first unit therefore has a nonzero
    // high byte, so the byte-order check below can tell its two halves apart.
    for (std::size_t i = 0; i < c.units; ++i) text[i] = static_cast<char16_t>(0x41 + i % 26 + (i % 3 == 0 ? 0x100 : 0));
    {
      CMyFile f;
      ASSERT_TRUE(OpenNew(f));
      CMyArchive ar(&f);
      // The trailing 0x5A byte shows the reader consumes exactly the header and the code units, no
      // more.
      ar << CString(text) << static_cast<unsigned char>(0x5A);
    }
    Bytes bytes = FileBytes();
    // The size is the header plus two bytes per code unit plus the one trailing byte.
    ASSERT_EQ(bytes.size(), c.prefix.size() + 2 * c.units + 1) << c.units;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.units;
    if (c.units > 0) {
      // First code unit, little-endian, right after the prefix.
      EXPECT_EQ(bytes[c.prefix.size()], text[0] & 0xFF);
      EXPECT_EQ(bytes[c.prefix.size() + 1], text[0] >> 8);
    }
    CMyFile f;
    ASSERT_TRUE(OpenExisting(f));
    CMyArchive ar(&f);
    CString back;
    unsigned char tail = 0;
    ar >> back >> tail;
    EXPECT_EQ(back.str(), text) << c.units;
    EXPECT_EQ(tail, 0x5A);
  }
}

TEST_F(ArchiveTest, SeekCStringSkipsExactlyTheString) {
  {
    CMyFile f;
    ASSERT_TRUE(OpenNew(f));
    CMyArchive ar(&f);
    ar << CString() << CString(u"AB") << CString(std::u16string(300, u'z')) << 7;
  }
  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  CMyArchive ar(&f);
  ar.SeekCString();
  // The empty string takes the three marker bytes plus a zero length byte.
  EXPECT_EQ(ar.GetPosition(), 4u);
  ar.SeekCString();
  // "AB" adds another four header bytes plus two code units of two bytes each, ending at 12.
  EXPECT_EQ(ar.GetPosition(), 12u);
  ar.SeekCString();
  // 300 units need FF plus a 16-bit length, a six-byte header, followed by 600 bytes of text.
  EXPECT_EQ(ar.GetPosition(), 12u + 6 + 600);
  int v = 0;
  ar >> v;
  EXPECT_EQ(v, 7);
}

// The archive counts its position as bytes enter its buffer. CMyFile sees nothing until a byte
// arrives that no longer fits.
TEST_F(ArchiveTest, BufferFillsBeforeTheFileSeesAnything) {
  CMyFile f;
  ASSERT_TRUE(OpenNew(f));
  {
    CMyArchive ar(&f);
    for (int i = 0; i < 10; ++i) ar << static_cast<unsigned char>(i);
    EXPECT_EQ(ar.GetPosition(), 10u);  // counted without writing out
    EXPECT_EQ(f.GetLength(), 0u);
    for (std::uint32_t i = 10; i < CMyArchive::kBufferSize; ++i) ar << static_cast<unsigned char>(i);
    EXPECT_EQ(f.GetLength(), 0u);  // exactly full, still nothing written
    // This byte overflows the full buffer, so the whole kBufferSize block is written before the
    // byte is stored.
    ar << static_cast<unsigned char>(1);
    EXPECT_EQ(f.GetLength(), CMyArchive::kBufferSize);  // the full block went out first
  }
  EXPECT_EQ(f.GetLength(), CMyArchive::kBufferSize + 1);  // the destructor wrote the rest
}

TEST_F(ArchiveTest, WriteLargerThanTheBufferKeepsOrder) {
  std::vector<unsigned char> big(CMyArchive::kBufferSize * 2 + 17);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
  {
    CMyFile f;
    ASSERT_TRUE(OpenNew(f));
    CMyArchive ar(&f);
    ar << static_cast<unsigned char>(0xEE);
    // A block larger than the buffer, written after one buffered byte, must still land after that
    // byte. The check below expects it right after 0xEE.
    ar.Write(big.data(), static_cast<std::uint32_t>(big.size()));
    ar << static_cast<unsigned char>(0xDD);
    // A string of more than 16384 units is such a write too.
    ar << CString(std::u16string(20000, u'q'));
  }
  Bytes bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 1 + big.size() + 1 + 6 + 40000);  // marker + FF + 16-bit length
  EXPECT_EQ(bytes[0], 0xEE);
  EXPECT_TRUE(std::equal(big.begin(), big.end(), bytes.begin() + 1));
  EXPECT_EQ(bytes[1 + big.size()], 0xDD);
}

// Seeking back and reading must return the bytes still held in the write buffer, in the order they
// were written.
TEST_F(ArchiveTest, ReadsAfterWritesSeeTheBufferedBytes) {
  CMyFile f;
  ASSERT_TRUE(OpenNew(f));
  CMyArchive ar(&f);
  ar << 0x11223344 << CString(u"hi");
  ar.SeekToBegin();
  int v = 0;
  CString s;
  ar >> v >> s;
  EXPECT_EQ(v, 0x11223344);
  EXPECT_EQ(s, CString(u"hi"));
}

TEST_F(ArchiveTest, ReadAtEndLeavesTheValueAndTheArchiveUsable) {
  WriteFile({0x01, 0x02});
  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  CMyArchive ar(&f);
  int v = 0x5EED;
  ar >> v;  // only two bytes exist
  // A failed read leaves the target untouched and sets the end-of-file flag, which stays set until
  // ClearEndOfFile.
  EXPECT_EQ(v, 0x5EED);
  EXPECT_TRUE(ar.HitEndOfFile());
  ar.ClearEndOfFile();
  ar.SeekToBegin();
  short s = 0;
  ar >> s;
  // The bytes 01 02, read little-endian, give 0x0201.
  EXPECT_EQ(s, 0x0201);
  EXPECT_FALSE(ar.HitEndOfFile());
  // The position is now 2 with no bytes left, so the int read fails again and v keeps 0x5EED.
  ar >> v;
  EXPECT_EQ(v, 0x5EED);
}

TEST_F(ArchiveTest, DamagedStringLengthNeverAllocatesBeyondTheFile) {
  // Marker, then a 32-bit length of four billion, then just 3 code units.
  WriteFile({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xF0, 'a', 0, 'b', 0, 'c', 0});
  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  CMyArchive ar(&f);
  CString s;
  ar >> s;
  // Despite the stated length, the reader returns only the three units the file holds. It leaves
  // the position at the file end and raises the end-of-file flag.
  EXPECT_EQ(s, CString(u"abc"));
  EXPECT_EQ(ar.GetPosition(), ar.GetLength());
  EXPECT_TRUE(ar.HitEndOfFile());
}

TEST_F(ArchiveTest, RemovePart) {
  Bytes original(50000);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<unsigned char>(i % 251);
  struct Case {
    std::uint32_t offset, count;
    std::size_t expectedLength;
  } cases[] = {
      {49995, 5, 49995},                // the last 5 bytes
      {100, 0, 50000},                  // nothing
      {40000, 20000, 40000},            // runs past the end: cut at the offset
      {10, 0xFFFFFFFFu, 10},            // everything from the offset
      {1000, 30000, 20000},             // a middle range longer than the 16 KiB move block
  };
  for (const auto& c : cases) {
    WriteFile(original);
    CMyFile f;
    ASSERT_TRUE(OpenExisting(f));
    {
      CMyArchive ar(&f);
      ar.RemovePart(c.offset, c.count);
    }
    // The archive is destroyed before Close, so its pending work reaches the file before the file
    // is read back.
    f.Close();
    Bytes now = FileBytes();
    ASSERT_EQ(now.size(), c.expectedLength) << c.offset << "+" << c.count;
    Bytes expected(original.begin(), original.begin() + std::min<std::size_t>(c.offset, original.size()));
    // The tail after the removed range is kept only when the range fits inside the file. A count
    // of 0xFFFFFFFF, or a range running past the end, cuts the file at the offset: 40000 plus
    // 20000 leaves 40000 bytes.
    if (c.count != 0xFFFFFFFFu && std::size_t(c.offset) + c.count <= original.size())
      expected.insert(expected.end(), original.begin() + c.offset + c.count, original.end());
    EXPECT_EQ(now, expected) << c.offset << "+" << c.count;
  }
}

TEST_F(ArchiveTest, SimulatedCrashDropsEveryLaterWrite) {
  CMyFile f;
  ASSERT_TRUE(OpenNew(f));
  // Allows exactly one more write. The first succeeds; the next write and SetLength both fail and
  // set the crash flag.
  CMyFile::SimulateCrashAfterWrites(1);
  EXPECT_TRUE(f.Write("ab", 2));
  EXPECT_FALSE(CMyFile::CrashSimulated());
  EXPECT_FALSE(f.Write("cd", 2));
  EXPECT_FALSE(f.SetLength(0));
  EXPECT_TRUE(CMyFile::CrashSimulated());
  CMyFile::SimulateCrashAfterWrites(-1);
  // Only the bytes written before the simulated crash reach the file.
  EXPECT_EQ(FileBytes(), (Bytes{'a', 'b'}));
}

// Reads come from a buffer filled a block at a time. Whatever the archive
// does between reads (seeks inside and outside the block, skips, writes,
// reads larger than the buffer, handing the file back), every byte comes
// from where the archive says it is, and the file ends up there too.
TEST_F(ArchiveTest, ReadAheadNeverMovesWhatTheCallerSees) {
  const std::uint32_t size = CMyArchive::kBufferSize * 3 + 77;
  Bytes content(size);
  // i*131 repeats every 256 bytes, but xoring in i>>8 makes bytes 256 apart differ, so reading
  // from a wrong block gives wrong data.
  for (std::uint32_t i = 0; i < size; ++i) content[i] = static_cast<unsigned char>((i * 131u) ^ (i >> 8));
  WriteFile(content);
  CMyFile f;
  ASSERT_TRUE(OpenExisting(f));
  auto at = [&](std::uint32_t pos, std::uint32_t n) { return Bytes(content.begin() + pos, content.begin() + pos + n); };
  {
    CMyArchive ar(&f);
    Bytes got(5);
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    EXPECT_EQ(at(0, 5), got);
    EXPECT_EQ(5u, ar.GetPosition());
    // Seek origin 0 counts from the start and origin 1 from the current position.
    ar.Seek(1000, 0);  // inside what was read ahead
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    EXPECT_EQ(at(1000, 5), got);
    ar.SeekDword();  // skip inside the block
    // SeekDword skips four bytes: 1005 after the read, plus 4, gives 1009.
    EXPECT_EQ(1009u, ar.GetPosition());
    // The offset is unsigned, so -9 wraps around, and moving back from 1009 lands on 1000.
    ar.Seek(static_cast<std::uint32_t>(-9), 1);  // relative, backwards
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    EXPECT_EQ(at(1000, 5), got);
    ar.Seek(CMyArchive::kBufferSize * 2 + 3, 0);  // outside it
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    EXPECT_EQ(at(CMyArchive::kBufferSize * 2 + 3, 5), got);
    Bytes big(CMyArchive::kBufferSize + 10);  // larger than the buffer, across its end
    ar.Seek(7, 0);
    ASSERT_EQ(big.size(), ar.Read(big.data(), static_cast<std::uint32_t>(big.size())));
    EXPECT_EQ(at(7, static_cast<std::uint32_t>(big.size())), big);
    // A write after reads lands where the reads stopped.
    ar.Seek(20, 0);
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    const unsigned char mark[3] = {0xEE, 0xEE, 0xEE};
    // The reads stopped at 25, so the three mark bytes overwrite positions 25 to 27. The content
    // vector is patched to match, and the next read starts at 28.
    ar.Write(mark, 3);
    ar.Flush();
    std::copy(mark, mark + 3, content.begin() + 25);
    ASSERT_EQ(5u, ar.Read(got.data(), 5));
    EXPECT_EQ(at(28, 5), got);
    ar.Seek(40, 0);
    ASSERT_EQ(2u, ar.Read(got.data(), 2));
  }
  // The archive is gone: the file is where the archive was, not ahead.
  EXPECT_EQ(42u, f.GetPosition());
  Bytes rest(3);
  ASSERT_EQ(3u, f.Read(rest.data(), 3));
  EXPECT_EQ(at(42, 3), rest);
  f.Close();
  // The final comparison shows that the write reached the file and nothing else changed.
  EXPECT_EQ(content, FileBytes());
}

// Allocate(size, clear) reuses the block when the size is unchanged and zeroes it only when clear
// is true. A size of 0 releases the block.
TEST(AutoBuffer, AllocateRules) {
  CAutoBuffer b;
  EXPECT_FALSE(b.IsAllocated());
  char* p = b.Allocate(16, true);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(b.GetSize(), 16u);
  std::memset(p, 0x7E, 16);
  // Same size keeps the block and clears it when asked.
  EXPECT_EQ(b.Allocate(16, true), p);
  EXPECT_EQ(static_cast<unsigned char*>(b)[15], 0);
  std::memset(p, 0x7E, 16);
  EXPECT_EQ(b.Allocate(16, false), p);
  EXPECT_EQ(static_cast<unsigned char*>(b)[15], 0x7E);
  b.Allocate(0, false);
  EXPECT_FALSE(b.IsAllocated());
  EXPECT_EQ(b.GetSize(), 0u);
}

// Copy construction and assignment each get their own block holding the same bytes, so later
// changes to the source don't show through.
TEST(AutoBuffer, CopiesAreDeep) {
  CAutoBuffer a(4, true);
  static_cast<unsigned char*>(a)[0] = 9;
  CAutoBuffer b(a);
  CAutoBuffer c;
  c = a;
  static_cast<unsigned char*>(a)[0] = 1;
  EXPECT_EQ(static_cast<unsigned char*>(b)[0], 9);
  EXPECT_EQ(static_cast<unsigned char*>(c)[0], 9);
  EXPECT_NE(static_cast<void*>(b), static_cast<void*>(a));
  c = c;  // self-assignment keeps the block
  EXPECT_EQ(static_cast<unsigned char*>(c)[0], 9);
  // Copying an unallocated buffer yields another unallocated one.
  CAutoBuffer empty, copy(empty);
  EXPECT_FALSE(copy.IsAllocated());
}

// Both backslash and forward slash count as separators, and a name with neither comes back whole.
TEST(FileNames, FilenameFromPath) {
  EXPECT_EQ(GetFilenameFromPath(CString(u"Profiles.dat")), CString(u"Profiles.dat"));
  EXPECT_EQ(GetFilenameFromPath(CString(u"\\My Documents\\logo.qkl")), CString(u"logo.qkl"));
  EXPECT_EQ(GetFilenameFromPath(CString(u"/music/tunes/tune.mid")), CString(u"tune.mid"));
  EXPECT_FALSE(GetActualProgrammPath().IsEmpty());
  // The program path is returned without a trailing slash.
  EXPECT_NE(GetActualProgrammPath().Right(1), CString(u"/"));
}

// Characters are narrowed to one byte each. U+00E9 stays 0xE9, U+20AC becomes 0x80, and U+0416,
// which has no byte in that code page, becomes '?'.
TEST_F(ArchiveTest, WriteLogStringWritesAnsiBytesInPieces) {
  CMyFile f;
  ASSERT_TRUE(OpenNew(f));
  WriteLogString(&f, CString());
  // An empty string writes nothing.
  EXPECT_EQ(f.GetLength(), 0u);
  WriteLogString(&f, CString(u"\u00E9\u20AC\u0416"));
  std::u16string longLine(5000, u'L');
  // The 5000-character line still arrives complete, with all its bytes following the three written
  // above.
  WriteLogString(&f, CString(longLine));
  f.Close();
  Bytes bytes = FileBytes();
  ASSERT_EQ(bytes.size(), 3u + 5000u);
  EXPECT_EQ(bytes[0], 0xE9);
  EXPECT_EQ(bytes[1], 0x80);
  EXPECT_EQ(bytes[2], '?');
  EXPECT_EQ(bytes.back(), 'L');
}
