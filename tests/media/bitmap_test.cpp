/*
 * These tests cover the IGSMBitmap object and the media codec functions. Each picture is held in
 * two forms: a packed phone layout, read through GetBufferOfGSMBitmap, and a byte-per-pixel
 * displayable form, read through GetBufferOfWinBitmap. SetPixel, the Initialize calls and
 * ChangeBitmapType keep the two in step. LoadFromFile and SaveToFile choose the format by
 * extension and work on plain files or on entries inside a zip container. Paint and ExpectPattern
 * write and check one fixed pattern, so every round trip through a layout, a file or an external
 * converter can be checked pixel by pixel. The last test reaches the same operations through
 * late-bound Invoke calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "device/data/zip/qkzip.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/bitmap_codec.h"
#include "tests/media/media_test_util.h"

using mediatest::ReadBytes;
using mediatest::TempDir;
using mediatest::WriteBytes;

namespace {
// Attach takes the raw pointer without AddRef, so the CComPtr owns the single reference that
// CreateGSMBitmap handed out.
CComPtr<IGSMBitmap> NewBitmap() {
  CComPtr<IGSMBitmap> b;
  IGSMBitmap* raw = nullptr;
  EXPECT_EQ(CreateGSMBitmap(&raw), S_OK);
  b.Attach(raw);
  return b;
}

// Turns a UTF-8 path into the UTF-16 form that the bitmap API takes.
std::u16string U(const std::string& s) { return FromUtf8(s); }

// A recognisable picture: a diagonal, a frame corner and pixel (0, 1).
bool Pattern(int x, int y) { return x == y || (x == 0 && y == 1) || (y == 0 && x < 5) || (x + y) % 7 == 3; }

// Only pattern pixels are set to 1, so this relies on a freshly created bitmap being all zero. An
// ASSERT failure stops the painting at the first refused pixel.
void Paint(IGSMBitmap* b) {
  for (int y = 0; y < b->GetSizeY(); ++y)
    for (int x = 0; x < b->GetSizeX(); ++x)
      if (Pattern(x, y)) {
        ASSERT_EQ(b->SetPixel(x, y, 1), S_OK);
      }
}

// Every pixel must read 1 exactly where Pattern holds and 0 elsewhere. The first mismatch stops
// the check and reports its x and y.
void ExpectPattern(IGSMBitmap* b) {
  for (int y = 0; y < b->GetSizeY(); ++y)
    for (int x = 0; x < b->GetSizeX(); ++x) ASSERT_EQ(b->GetPixel(x, y), Pattern(x, y) ? 1 : 0) << x << "," << y;
}

// Builds a single-channel JPEG in memory at quality 95. jpeg_mem_dest lets libjpeg allocate mem,
// and the bytes are copied out before mem is freed. grey is taken as non-const because JSAMPROW
// points to mutable samples.
std::vector<std::uint8_t> EncodeGreyJpeg(std::vector<std::uint8_t>& grey, int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // Rows are w bytes long, so scanline n starts n * w bytes in.
    JSAMPROW row = grey.data() + c.next_scanline * w;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  std::free(mem);
  return out;
}

struct BitmapFixture : ::testing::Test {
  TempDir tmp;
};
}  // namespace

// The startup layout packs eight rows per byte, one byte per column: 84 x 48 gives 84 * 6 = 504,
// and 65 rows round up to 9 strips. The other types pack bits row by row and round up to whole
// bytes: 78 * 21 = 1638 bits, which is 205 bytes, and 72 * 14 = 1008 bits, which is 126 bytes.
// NoneLogo and a zero width give 0.
TEST(BitmapLayout, PackedSizes) {
  struct Case {
    LogoType type;
    int w, h;
    std::uint32_t size;
  } cases[] = {
      {StartupLogo, 84, 48, 504}, {StartupLogo, 96, 65, 96 * 9}, {OperatorLogo, 78, 21, 205},
      {OperatorLogo, 72, 14, 126}, {CallerLogo, 72, 14, 126},   {PictureImage, 72, 28, 252},
      {NoneLogo, 72, 14, 0},       {OperatorLogo, 0, 14, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(media::PackedSize(c.type, c.w, c.h), c.size) << c.type << " " << c.w;
}

TEST(BitmapLayout, PixelZeroOneInBothLayouts) {
  for (LogoType type : {StartupLogo, OperatorLogo}) {
    auto b = NewBitmap();
    ASSERT_EQ(b->CreateBitmap(72, 14, type), S_OK);
    ASSERT_EQ(b->SetPixel(0, 1, 1), S_OK);
    std::uint8_t* gsm = nullptr;
    b->GetBufferOfGSMBitmap(&gsm);
    ASSERT_NE(gsm, nullptr);
    // Startup: the first strip byte, bit 1. Row-major: bit 72 is the top bit of byte 9.
    int at = type == StartupLogo ? 0 : 9;
    EXPECT_EQ(gsm[at], type == StartupLogo ? 0x02 : 0x80) << type;
    // Only the one byte may change; every other byte of the packed buffer must still be zero.
    for (int i = 0; i < b->GetSizeOfGSMBitmap(); ++i)
      if (i != at) {
        EXPECT_EQ(gsm[i], 0) << i;
      }
    // Pixel (1, 0) is where the two layouts differ within byte 0.
    ASSERT_EQ(b->SetPixel(0, 1, 0), S_OK);
    ASSERT_EQ(b->SetPixel(1, 0, 1), S_OK);
    // Clearing (0, 1) must empty the startup strip byte again. In row-major, (1, 0) is bit 1 of
    // the stream, which is 0x40 in byte 0.
    EXPECT_EQ(gsm[0], type == StartupLogo ? 0x00 : 0x40);
    // In the startup layout, (1, 0) is the second column's strip byte, row bit 0, which is 0x01.
    EXPECT_EQ(gsm[type == StartupLogo ? 1 : 0], type == StartupLogo ? 0x01 : 0x40);
  }
}

// 1638 bits fill 204 whole bytes plus 6 bits of the last one, so the bottom-right pixel falls
// inside byte 204.
TEST(BitmapLayout, LastByteOf78x21HoldsHalfAByte) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(78, 21, OperatorLogo), S_OK);
  EXPECT_EQ(b->GetSizeOfGSMBitmap(), 205);
  ASSERT_EQ(b->SetPixel(77, 20, 1), S_OK);  // bit 1637: byte 204, bit 7 - 5
  std::uint8_t* gsm = nullptr;
  b->GetBufferOfGSMBitmap(&gsm);
  EXPECT_EQ(gsm[204], 0x04);
}

TEST(BitmapObject, SetAndGetPixelsKeepBothFormsInStep) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(84, 48, StartupLogo), S_OK);
  // A freshly created bitmap counts as unchanged, and any SetPixel marks it changed.
  EXPECT_EQ(b->IsChanged(), 0);
  EXPECT_EQ(b->GetLogoType(), StartupLogo);
  EXPECT_EQ(b->GetSizeOfGSMBitmap(), 504);
  // The displayable form holds one byte per pixel, and 84 is already a multiple of four, so no
  // padding is added.
  EXPECT_EQ(b->GetSizeOfWinBitmap(), 84 * 48);
  Paint(b);
  EXPECT_EQ(b->IsChanged(), 1);
  ExpectPattern(b);
  // The displayable form is bottom-up: pixel (0, 1) of 48 rows is row 46.
  std::uint8_t* win = nullptr;
  ASSERT_EQ(b->GetBufferOfWinBitmap(&win), S_OK);
  // In the displayable form a set pixel is 0 and a clear one is 1. (5, 1) is outside the pattern,
  // so it reads 1.
  EXPECT_EQ(win[46 * 84 + 0], 0);
  EXPECT_EQ(win[46 * 84 + 5], 1);
  ASSERT_EQ(b->SetPixel(0, 1, 0), S_OK);
  EXPECT_EQ(b->GetPixel(0, 1), 0);
  // Clearing the pixel updates the displayable form straight away.
  EXPECT_EQ(win[46 * 84 + 0], 1);
}

TEST(BitmapObject, OutsideCoordinatesAreRefused) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 14, OperatorLogo), S_OK);
  for (auto [x, y] : {std::pair{72, 0}, {0, 14}, {-1, 0}, {0, -1}}) {
    EXPECT_EQ(b->GetPixel(x, y), BMP_E_OUTSIDE);
    EXPECT_EQ(b->SetPixel(x, y, 1), BMP_E_OUTSIDE);
  }
  // Refused writes leave the changed flag untouched.
  EXPECT_EQ(b->IsChanged(), 0);
}

TEST(BitmapObject, RowsArePaddedToFourBytes) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(78, 21, OperatorLogo), S_OK);
  // 78 bytes per row round up to 80, so 21 rows take 1680 bytes.
  EXPECT_EQ(b->GetSizeOfWinBitmap(), 80 * 21);
}

TEST(BitmapObject, ChangeTypeRepacksTheSamePicture) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 14, OperatorLogo), S_OK);
  Paint(b);
  ASSERT_EQ(b->ChangeBitmapType(StartupLogo), S_OK);
  EXPECT_EQ(b->GetLogoType(), StartupLogo);
  // The same 72 x 14 picture in startup strips takes 72 * 2 = 144 bytes.
  EXPECT_EQ(b->GetSizeOfGSMBitmap(), 144);
  ExpectPattern(b);
  // After the refused change, the packed size reads 0 and the pattern pixel (0, 1) reads 0.
  EXPECT_EQ(b->ChangeBitmapType(NoneLogo), BMP_E_UNSUPPORTED);
  EXPECT_EQ(b->GetSizeOfGSMBitmap(), 0);
  EXPECT_EQ(b->GetPixel(0, 1), 0);
}

TEST(BitmapObject, DriverFilledBufferReachesTheDisplayableForm) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 14, CallerLogo), S_OK);
  std::uint8_t* gsm = nullptr;
  b->GetBufferOfGSMBitmap(&gsm);
  gsm[0] = 0x80;  // pixel (0, 0)
  gsm[9] = 0x01;  // bit 79: pixel (7, 1)
  // InitializeGSMBitmap2 rebuilds the displayable form from the hand-set packed bytes. Row 13
  // holds y = 0 and row 12 holds y = 1, with set pixels as 0.
  ASSERT_EQ(b->InitializeGSMBitmap2(), S_OK);
  std::uint8_t* win = nullptr;
  b->GetBufferOfWinBitmap(&win);
  EXPECT_EQ(win[13 * 72 + 0], 0);
  EXPECT_EQ(win[12 * 72 + 7], 0);
  EXPECT_EQ(win[12 * 72 + 8], 1);
  // GetPixel is checked after InitializeGSMBitmap and must see the bit the driver wrote.
  ASSERT_EQ(b->InitializeGSMBitmap(), S_OK);
  EXPECT_EQ(b->GetPixel(7, 1), 1);
  EXPECT_EQ(b->GetPixel(6, 1), 0);
}

TEST(BitmapObject, DrawCopiesGreyLevelsWithClipping) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(8, 4, OperatorLogo), S_OK);
  b->SetPixel(1, 1, 1);
  b->SetPixel(7, 3, 1);
  // Prefilling with 0x55 makes any byte that Draw never touched stand out.
  std::vector<std::uint8_t> screen(6 * 3, 0x55);
  BitmapSurface dc{6, 3, 6, screen.data()};
  // Source (1,1) lands on (0,0); the source runs past both edges.
  ASSERT_EQ(b->Draw(&dc, 0, 0, SRCCOPY, 10, 10, 1, 1), S_OK);
  // Drawn pixels come out as 0x00 when set and 0xFF when clear. The 10 x 10 request is clipped to
  // both the 6 x 3 surface and the 8 x 4 source.
  EXPECT_EQ(screen[0], 0x00);
  EXPECT_EQ(screen[1], 0xFF);
  // This screen byte is (5, 2), fed from source (6, 3), which is clear.
  EXPECT_EQ(screen[2 * 6 + 5], 0xFF);  // (6,3) is white
  // NOTSRCCOPY inverts, so the set pixel at source (1, 1) now lands as 0xFF.
  ASSERT_EQ(b->Draw(&dc, 0, 0, NOTSRCCOPY, 1, 1, 1, 1), S_OK);
  EXPECT_EQ(screen[0], 0xFF);
  // An unknown raster operation and a null surface both fail. A bitmap that was never created has
  // no displayable form to draw from.
  EXPECT_EQ(b->Draw(&dc, 0, 0, 0x12345678, 1, 1, 0, 0), E_FAIL);
  EXPECT_EQ(b->Draw(nullptr, 0, 0, SRCCOPY, 1, 1, 0, 0), E_FAIL);
  auto empty = NewBitmap();
  EXPECT_EQ(empty->Draw(&dc, 0, 0, SRCCOPY, 1, 1, 0, 0), BMP_E_NO_WIN_BITMAP);
  // The context over the picture addresses it top row first.
  BitmapSurface* own = nullptr;
  ASSERT_EQ(b->GetDCOfWinBitmap(&own), S_OK);
  // Its own surface holds the same 0-for-set bytes as the displayable form, but with the top row
  // first.
  EXPECT_EQ(own->pixels[1 * own->stride + 1], 0);
  EXPECT_EQ(own->pixels[3 * own->stride + 7], 0);
  EXPECT_EQ(own->pixels[0], 1);
}

// A .qkl file has no header, so its length alone picks the size. For example, 720 bytes is 96 * 60
// / 8, and 780 is 96 * 65 / 8 rounded up.
TEST_F(BitmapFixture, QklSizesDecideThePicture) {
  struct {
    std::size_t bytes;
    int w, h;
  } ok[] = {{126, 72, 14}, {205, 78, 21}, {252, 72, 28}, {504, 84, 48}, {720, 96, 60}, {780, 96, 65}};
  std::string path = tmp.Path("logo.qkl");
  for (const auto& c : ok) {
    WriteBytes(path, std::vector<std::uint8_t>(c.bytes, 0x00));
    auto b = NewBitmap();
    ASSERT_EQ(b->LoadFromFile(U(path).c_str(), nullptr, OperatorLogo), S_OK) << c.bytes;
    EXPECT_EQ(b->GetSizeX(), c.w);
    EXPECT_EQ(b->GetSizeY(), c.h);
  }
  // Any other length, including an empty file, fails and leaves the width at 0.
  for (std::size_t bad : {0, 125, 127, 1000, 1200}) {
    WriteBytes(path, std::vector<std::uint8_t>(bad, 0xFF));
    auto b = NewBitmap();
    EXPECT_EQ(b->LoadFromFile(U(path).c_str(), nullptr, OperatorLogo), E_FAIL) << bad;
    EXPECT_EQ(b->GetSizeX(), 0);
  }
}

TEST_F(BitmapFixture, LoadFailuresLeaveTheObjectEmpty) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 14, OperatorLogo), S_OK);
  // Each failed load empties the object that was created just before it.
  EXPECT_EQ(b->LoadFromFile(U(tmp.Path("none.qkl")).c_str(), nullptr, OperatorLogo), BMP_E_FILE);
  EXPECT_EQ(b->GetSizeX(), 0);
  EXPECT_EQ(b->GetSizeOfWinBitmap(), 0);
  // A name without an extension, a .nol file whose header does not start "NOL", and an unknown
  // extension are all refused as unsupported.
  EXPECT_EQ(b->LoadFromFile(U(tmp.Path("nodot")).c_str(), nullptr, OperatorLogo), BMP_E_UNSUPPORTED);
  WriteBytes(tmp.Path("x.nol"), {'N', 'O', 'X', 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0, 0, 0, 0, '1', '1', '1', '1'});
  EXPECT_EQ(b->LoadFromFile(U(tmp.Path("x.nol")).c_str(), nullptr, OperatorLogo), BMP_E_UNSUPPORTED);
  WriteBytes(tmp.Path("x.txt"), {'h', 'e', 'l', 'l', 'o'});
  EXPECT_EQ(b->LoadFromFile(U(tmp.Path("x.txt")).c_str(), nullptr, OperatorLogo), BMP_E_UNSUPPORTED);
}

TEST_F(BitmapFixture, StartupLogoSavedAsQklLoadsAsOperatorLogo) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(84, 48, StartupLogo), S_OK);
  Paint(b);
  std::string path = tmp.Path("start.QKL");
  // Saving clears the changed flag. An upper-case extension still selects the .qkl format.
  ASSERT_EQ(b->SaveToFile(U(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(b->IsChanged(), 0);
  auto bytes = ReadBytes(path);
  // The file holds the row-major packing even though the bitmap uses startup strips.
  ASSERT_EQ(bytes.size(), 504u);
  EXPECT_EQ(bytes[0], 0xF8);  // (0..4, 0) set, row-major
  auto c = NewBitmap();
  // 504 bytes pick 84 x 48, and the type passed to the load, not the saved one, decides the
  // layout.
  ASSERT_EQ(c->LoadFromFile(U(path).c_str(), nullptr, OperatorLogo), S_OK);
  EXPECT_EQ(c->GetLogoType(), OperatorLogo);
  ExpectPattern(c);
  const char16_t *file = nullptr, *zip = nullptr;
  c->GetFileName(&file, &zip);
  EXPECT_EQ(std::u16string(file), U(path));
  // For a plain file, the recorded container name is empty.
  EXPECT_EQ(std::u16string(zip), u"");
}

TEST_F(BitmapFixture, WindowsBitmapOf72x14Is1070BytesAndReadsBack) {
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 14, OperatorLogo), S_OK);
  Paint(b);
  std::string path = tmp.Path("op.bmp");
  ASSERT_EQ(b->SaveToFile(U(path).c_str(), nullptr), S_OK);
  auto bytes = ReadBytes(path);
  // 14-byte file header + 40-byte info header + two 4-byte palette entries = 62, plus 72 * 14
  // one-byte pixels with no row padding = 1070.
  ASSERT_EQ(bytes.size(), 1070u);
  EXPECT_EQ(bytes[0], 'B');
  EXPECT_EQ(bytes[2] | (bytes[3] << 8), 1070);
  EXPECT_EQ(bytes[10], 62);
  EXPECT_EQ(bytes[28], 8);   // bits per pixel
  EXPECT_EQ(bytes[46], 2);   // colours used
  // Byte 58 starts the second palette entry, since the palette begins at 54.
  EXPECT_EQ(bytes[58], 0xDC);  // second palette entry, light grey
  auto c = NewBitmap();
  ASSERT_EQ(c->LoadFromFile(U(path).c_str(), nullptr, CallerLogo), S_OK);
  ExpectPattern(c);
  // The .nlm format is refused for saving, and a bitmap that was never created cannot be saved.
  EXPECT_EQ(b->SaveToFile(U(tmp.Path("op.nlm")).c_str(), nullptr), BMP_E_UNSUPPORTED);
  auto empty = NewBitmap();
  EXPECT_EQ(empty->SaveToFile(U(tmp.Path("e.bmp")).c_str(), nullptr), E_FAIL);
}

TEST_F(BitmapFixture, SavingIntoAContainerAndLoadingBack) {
  std::string zipPath = tmp.Path("logos.zip");
  // CQkZip reports success as 1.
  ASSERT_EQ(CQkZip::CreateArchive(zipPath.c_str()), 1);
  auto b = NewBitmap();
  ASSERT_EQ(b->CreateBitmap(72, 28, PictureImage), S_OK);
  Paint(b);
  // The second argument names the container, and the first names the entry inside it.
  ASSERT_EQ(b->SaveToFile(u"pics/one.bmp", U(zipPath).c_str()), S_OK);
  ASSERT_EQ(b->SaveToFile(u"pics/one.qkl", U(zipPath).c_str()), S_OK);
  CQkZip zip;
  ASSERT_EQ(zip.Open(zipPath.c_str()), 1);
  EXPECT_EQ(zip.GetNoEntries(), 2);
  zip.Close();
  // "PICS\\ONE.BMP" finds the entry stored as "pics/one.bmp", so the lookup ignores case and takes
  // a backslash as the separator.
  for (const char16_t* name : {u"PICS\\ONE.BMP", u"pics/one.qkl"}) {
    auto c = NewBitmap();
    ASSERT_EQ(c->LoadFromFile(name, U(zipPath).c_str(), PictureImage), S_OK);
    EXPECT_EQ(c->GetSizeX(), 72);
    ExpectPattern(c);
  }
  auto c = NewBitmap();
  // A missing entry gives E_INVALIDARG. Saving into an archive that does not exist gives E_FAIL.
  EXPECT_EQ(c->LoadFromFile(u"missing.qkl", U(zipPath).c_str(), OperatorLogo), E_INVALIDARG);
  EXPECT_EQ(b->SaveToFile(u"x.bmp", U(tmp.Path("nozip.zip")).c_str()), E_FAIL);
}

TEST_F(BitmapFixture, NokiaFilesLoad) {
  // 3 x 2 pictures with pixels (0,0), (2,0) and (1,1) black.
  std::vector<std::uint8_t> nol(20, 0), ngg(16, 0), nlm(10, 0);
  // In .nol files the header is 20 bytes, with the width at byte 10 and the height at byte 12.
  nol[0] = 'N', nol[1] = 'O', nol[2] = 'L', nol[10] = 3, nol[12] = 2;
  // In .ngg files the header is 16 bytes, with the width at byte 6 and the height at byte 8.
  ngg[0] = 'N', ngg[1] = 'G', ngg[2] = 'G', ngg[6] = 3, ngg[8] = 2;
  // In .nlm files the header is 10 bytes, with the width at byte 7 and the height at byte 8.
  nlm[0] = 'N', nlm[1] = 'L', nlm[2] = 'M', nlm[7] = 3, nlm[8] = 2;
  // The character formats spend one character per pixel, row by row. The sixth pixel is 'x', and
  // it reads as clear.
  for (auto* v : {&nol, &ngg}) v->insert(v->end(), {'1', '0', '1', '0', '1', 'x'});
  // .nlm packs bits with the most significant first and starts each row on a new byte: 0xA0 gives
  // row 0 as 1 0 1, and 0x40 gives row 1 as 0 1 0.
  nlm.insert(nlm.end(), {0xA0, 0x40});
  for (auto [name, bytes] : {std::pair{"a.nol", nol}, {"a.ngg", ngg}, {"a.nlm", nlm}}) {
    std::string path = tmp.Path(name);
    WriteBytes(path, bytes);
    auto b = NewBitmap();
    ASSERT_EQ(b->LoadFromFile(U(path).c_str(), nullptr, OperatorLogo), S_OK) << name;
    EXPECT_EQ(b->GetSizeX(), 3);
    EXPECT_EQ(b->GetSizeY(), 2);
    int got = 0;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) got = got * 2 + b->GetPixel(x, y);
    EXPECT_EQ(got, 0b101010) << name;
    // One pixel byte fewer than announced.
    bytes.pop_back();
    // The character formats lose two bytes so that only four of the six pixel characters remain;
    // dropping one would remove only the 'x'.
    if (std::string(name) != "a.nlm") bytes.pop_back();
    WriteBytes(path, bytes);
    EXPECT_EQ(b->LoadFromFile(U(path).c_str(), nullptr, OperatorLogo), E_FAIL) << name;
  }
}

// 91 x 91 = 8281 pixels are refused even though every pixel character is present.
TEST(BitmapCodec, CharacterPicturesLargerThanTheWorkingBufferAreRefused) {
  std::vector<std::uint8_t> nol(20 + 91 * 91, '1');
  nol[0] = 'N', nol[1] = 'O', nol[2] = 'L', nol[10] = 91, nol[12] = 91;
  media::MonoPicture p;
  EXPECT_EQ(media::ReadNol(nol.data(), nol.size(), p), E_FAIL);
  nol[10] = 90;  // 8190 pixels fit
  EXPECT_EQ(media::ReadNol(nol.data(), nol.size(), p), S_OK);
}

TEST(BitmapCodec, WindowsBitmapDepthsAndOrientation) {
  // 2 x 2, 24 bits: top-left black, top-right white, bottom row grey 100 / 200.
  auto make = [](bool topDown) {
    // The width sits at offset 18, and the pixel data starts at offset 54.
    std::vector<std::uint8_t> v = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0};
    // A negative height marks the rows as stored top row first.
    std::int32_t h = topDown ? -2 : 2;
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
    // One plane and 24 bits per pixel.
    v.insert(v.end(), {1, 0, 24, 0});
    v.resize(54, 0);
    std::vector<std::uint8_t> top = {0, 0, 0, 255, 255, 255, 0, 0};
    // Each row holds 6 bytes of BGR and is padded to 8.
    std::vector<std::uint8_t> bottom = {100, 100, 100, 200, 200, 200, 0, 0};
    auto& first = topDown ? top : bottom;
    auto& second = topDown ? bottom : top;
    v.insert(v.end(), first.begin(), first.end());
    v.insert(v.end(), second.begin(), second.end());
    return v;
  };
  for (bool topDown : {false, true}) {
    auto v = make(topDown);
    media::MonoPicture p;
    ASSERT_EQ(media::ReadWindowsBitmap(v.data(), v.size(), p), S_OK);
    // Grey 100 counts as black and grey 200 as white, so the picture reduces to {1, 0, 1, 0} in
    // either row order.
    EXPECT_EQ(p.black, (std::vector<std::uint8_t>{1, 0, 1, 0})) << topDown;
    v.pop_back();
    // One byte short of the last row is enough to fail.
    EXPECT_EQ(media::ReadWindowsBitmap(v.data(), v.size(), p), E_FAIL);
  }
}

TEST_F(BitmapFixture, JpegAndGifPicturesAreReducedToBlackAndWhite) {
  // Written by libjpeg's own encoder: 16 x 8, left half black, right half white.
  std::vector<std::uint8_t> grey;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) grey.push_back(x < 8 ? 10 : 240);
  std::string jpg = tmp.Path("pic.jpg");
  WriteBytes(jpg, EncodeGreyJpeg(grey, 16, 8));
  auto b = NewBitmap();
  ASSERT_EQ(b->LoadFromFile(U(jpg).c_str(), nullptr, OperatorLogo), S_OK);
  EXPECT_EQ(b->GetSizeX(), 16);
  // Grey level 10 reads as set and 240 as clear.
  EXPECT_EQ(b->GetPixel(1, 1), 1);
  EXPECT_EQ(b->GetPixel(14, 6), 0);

  // GIF 2 x 1: black and white, written by hand (LZW minimum code size 2).
  std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x80, 0, 0,
                                   0, 0, 0, 255, 255, 255,                       // palette
                                   ',', 0, 0, 0, 0, 2, 0, 1, 0, 0,              // image descriptor
                                   2, 2, 0x44, 0x0A, 0, ';'};
  std::string gifPath = tmp.Path("pic.gif");
  WriteBytes(gifPath, gif);
  ASSERT_EQ(b->LoadFromFile(U(gifPath).c_str(), nullptr, OperatorLogo), S_OK);
  EXPECT_EQ(b->GetSizeX(), 2);
  EXPECT_EQ(b->GetPixel(0, 0), 1);
  EXPECT_EQ(b->GetPixel(1, 0), 0);
  // Drops the last four bytes, which cuts into the image data.
  gif.resize(gif.size() - 4);
  WriteBytes(gifPath, gif);
  EXPECT_EQ(b->LoadFromFile(U(gifPath).c_str(), nullptr, OperatorLogo), E_FAIL);
  // A picture kept in its own form has no phone layout.
  ASSERT_EQ(b->LoadFromFile(U(jpg).c_str(), nullptr, NoneLogo), S_OK);
  EXPECT_EQ(b->GetSizeOfGSMBitmap(), 0);
  EXPECT_EQ(b->GetSizeX(), 16);
}

// gammu converts a one-bit Windows bitmap into the three Nokia logo files;
// each must load with exactly the pixels of the original.
TEST_F(BitmapFixture, NokiaFilesWrittenByGammuLoadWithTheSamePixels) {
  // 72 one-bit pixels take 9 bytes per row, padded to 12.
  const int w = 72, h = 14, stride = 12;
  std::vector<std::uint8_t> bmp = {'B', 'M'};
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](std::uint16_t v) {
    bmp.push_back(static_cast<std::uint8_t>(v));
    bmp.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // File size, reserved, pixel offset 62, info size 40, width, a positive (bottom-up) height, 1
  // plane and 1 bit per pixel.
  put32(62 + stride * h), put32(0), put32(62), put32(40), put32(w), put32(h), put16(1), put16(1);
  // No compression, the image size, zero resolution, then 2 colours used and 2 important.
  put32(0), put32(stride * h), put32(0), put32(0), put32(2), put32(2);
  // Palette entry 0 is black and entry 1 is white.
  bmp.insert(bmp.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
  for (int y = h - 1; y >= 0; --y) {
    std::vector<std::uint8_t> row(stride, 0);
    for (int x = 0; x < w; ++x)
      if (!Pattern(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    bmp.insert(bmp.end(), row.begin(), row.end());
  }
  std::string src = tmp.Path("one.bmp");
  WriteBytes(src, bmp);
  for (const char* ext : {"nol", "ngg", "nlm"}) {
    std::string out = tmp.Path(std::string("gammu.") + ext);
    std::string log;
    // Runs gammu through the shell with the paths single-quoted. Stderr is folded into the log so
    // that a failure shows gammu's output.
    ASSERT_EQ(mediatest::Run("gammu copybitmap '" + src + "' '" + out + "' 2>&1", &log), 0) << log;
    auto b = NewBitmap();
    ASSERT_EQ(b->LoadFromFile(U(out).c_str(), nullptr, OperatorLogo), S_OK) << ext;
    ASSERT_EQ(b->GetSizeX(), w) << ext;
    ASSERT_EQ(b->GetSizeY(), h) << ext;
    ExpectPattern(b);
  }
}

TEST(BitmapObject, LateBoundCallsReachTheSameOperations) {
  auto b = NewBitmap();
  const char16_t* names[] = {u"createbitmap", u"SetPixel", u"GetPixel", u"Draw", u"Nothing"};
  DISPID ids[5] = {};
  // Name lookup ignores case. One unknown name makes the whole call return DISP_E_UNKNOWNNAME, but
  // the known ids are still filled and the unknown one gets -1.
  EXPECT_EQ(b->GetIDsOfNames(IID_NULL, names, 5, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 9);
  EXPECT_EQ(ids[3], 10);
  EXPECT_EQ(ids[4], -1);
  auto call = [&](DISPID id, std::vector<std::int32_t> args, VARIANT* result) {
    std::vector<VARIANT> v(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      // The arguments are stored in reverse, as DISPPARAMS expects: {72, 14, type} becomes rgvarg
      // = {type, 14, 72}.
      v[args.size() - 1 - i].vt = VT_I4;  // last argument first
      v[args.size() - 1 - i].lVal = args[i];
    }
    DISPPARAMS p;
    p.rgvarg = v.data();
    p.cArgs = static_cast<unsigned>(v.size());
    return b->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &p, result, nullptr, nullptr);
  };
  VARIANT r;
  ASSERT_EQ(call(4, {72, 14, OperatorLogo}, &r), S_OK);
  // Invoke itself returns S_OK. The method's own HRESULT comes back in the result's lVal, which is
  // how BMP_E_OUTSIDE shows up below.
  EXPECT_EQ(r.lVal, S_OK);
  ASSERT_EQ(call(2, {0, 1, 1}, &r), S_OK);
  ASSERT_EQ(call(9, {0, 1}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 1);
  ASSERT_EQ(call(9, {72, 0}, &r), S_OK);
  EXPECT_EQ(r.lVal, BMP_E_OUTSIDE);
  ASSERT_EQ(call(6, {}, &r), S_OK);
  // Id 6 takes no arguments and returns 126, the packed size of the 72 x 14 operator logo.
  EXPECT_EQ(r.lVal, 126);
  // A wrong argument count is refused before the method runs.
  EXPECT_EQ(call(9, {0}, &r), DISP_E_BADPARAMCOUNT);
  // Draw's id resolves by name but cannot be invoked, and id 20 names nothing at all.
  EXPECT_EQ(call(10, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(call(20, {}, &r), DISP_E_MEMBERNOTFOUND);
}
