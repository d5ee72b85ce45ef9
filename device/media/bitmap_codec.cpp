/*
 * Turns byte buffers into black-and-white pictures and pictures back into bytes. Each reader
 * checks its signature and every length against the buffer before touching pixel data, then calls
 * Start to size the output, so a short or damaged buffer ends in an error code with no read past
 * its end. The packed-bit helpers are shared by the .qkl reader and writer and by the object that
 * keeps a picture in phone layout. Header fields are little-endian, read and written by the small
 * helpers below.
 */
#include "device/media/bitmap_codec.h"

#include <cstring>

namespace media {
namespace {
// Little-endian reads: bytes {0x34, 0x12} give 0x1234. The caller has already checked that the
// bytes are inside the buffer.
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
// Appends little-endian, low byte first, so Put16(v, 8) adds 0x08 then 0x00.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The weights add up to 256, so the sum is 256 times the luminance. Mid grey (128, 128, 128) gives
// 32768, which is not below 128 * 256, so it turns white; (127, 127, 127) turns black.
bool IsBlack(unsigned r, unsigned g, unsigned b) {
  // Nearest of black and white by luminance.
  return (77 * r + 150 * g + 29 * b) < 128 * 256;
}

// Resets the output to w by h, all white, before any pixel is written.
void Start(MonoPicture& out, std::int32_t w, std::int32_t h) {
  out.width = w;
  out.height = h;
  out.black.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
}

// Compares only the first three bytes, the length of each signature used here.
bool Signature(const std::uint8_t* data, std::size_t size, const char* sig) {
  return size >= 3 && std::memcmp(data, sig, 3) == 0;
}

// .nol and .ngg share the character pixel block.
HRESULT ReadCharacterPixels(const std::uint8_t* data, std::size_t size, std::size_t headerSize, std::int32_t w,
                            std::int32_t h, MonoPicture& out) {
  // The width and height come from single header bytes, so each is at most 255. The product cap is
  // checked before the length check.
  if (w == 0 || h == 0 || w * h > kMaxCharacterPixels) return E_FAIL;
  std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // The pixel block is one character per pixel, so its length is w * h. A 72x14 picture needs 1008
  // characters after the header.
  if (size < headerSize + count) return E_FAIL;
  Start(out, w, h);
  // Any character other than '1' counts as white.
  for (std::size_t i = 0; i < count; ++i) out.black[i] = data[headerSize + i] == '1';
  return S_OK;
}
}  // namespace

// Widths and heights are widened to 64 bits so the products cannot overflow before rounding.
// StartupLogo rounds each column up to whole bytes: 84x48 gives 6 * 84 = 504. The other types
// round the whole bit count once: 72x14 gives (1008 + 7) / 8 = 126.
std::uint32_t PackedSize(LogoType type, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  std::uint64_t w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
  switch (type) {
    case StartupLogo:
      return static_cast<std::uint32_t>((h + 7) / 8 * w);
    case OperatorLogo:
    case CallerLogo:
    case PictureImage:
      return static_cast<std::uint32_t>((w * h + 7) / 8);
    default:
      return 0;
  }
}

// StartupLogo, x = 5, y = 10: byte 1 * width + 5, bit 2 from the least significant. Operator
// layout, width 72, x = 10, y = 1: i = 82, byte 10, bit 7 - 2 = 5. No bounds are checked here.
bool GetPackedPixel(const std::uint8_t* packed, LogoType type, std::int32_t width, std::int32_t x, std::int32_t y) {
  if (type == StartupLogo) return (packed[(y / 8) * width + x] >> (y % 8)) & 1;
  std::size_t i = static_cast<std::size_t>(y) * width + x;
  return (packed[i / 8] >> (7 - i % 8)) & 1;
}

// Uses the same addressing as GetPackedPixel and changes only the one bit, so the neighbouring
// pixels that share the byte are kept.
void SetPackedPixel(std::uint8_t* packed, LogoType type, std::int32_t width, std::int32_t x, std::int32_t y,
                    bool black) {
  std::uint8_t* byte;
  std::uint8_t mask;
  if (type == StartupLogo) {
    byte = &packed[(y / 8) * width + x];
    mask = static_cast<std::uint8_t>(1u << (y % 8));
  } else {
    std::size_t i = static_cast<std::size_t>(y) * width + x;
    byte = &packed[i / 8];
    mask = static_cast<std::uint8_t>(0x80u >> (i % 8));
  }
  // Black sets the bit and white clears it.
  if (black)
    *byte |= mask;
  else
    *byte &= static_cast<std::uint8_t>(~mask);
}

// A .qkl file has no header, so its exact length is the only size information. A file of any
// length not in this table is rejected. 205 bytes holds 78x21, which is 1638 bits rounded up.
HRESULT ReadQkl(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  static const struct {
    std::size_t bytes;
    std::int32_t w, h;
  } kSizes[] = {{126, 72, 14}, {205, 78, 21}, {252, 72, 28}, {504, 84, 48}, {720, 96, 60}, {780, 96, 65}};
  for (const auto& s : kSizes) {
    // Each listed length is unique, so at most one entry can match.
    if (s.bytes != size) continue;
    Start(out, s.w, s.h);
    for (std::int32_t y = 0; y < s.h; ++y)
      for (std::int32_t x = 0; x < s.w; ++x)
        out.black[static_cast<std::size_t>(y) * s.w + x] = GetPackedPixel(data, OperatorLogo, s.w, x, y);
    return S_OK;
  }
  return E_FAIL;
}

HRESULT ReadNol(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  // BMP_E_UNSUPPORTED for a file that is not .nol at all, as opposed to E_FAIL for one that is too
  // short.
  if (!Signature(data, size, "NOL")) return BMP_E_UNSUPPORTED;
  if (size < 20) return E_FAIL;
  // The width and height are the single bytes at 10 and 12, and the pixels start after the 20-byte
  // header.
  return ReadCharacterPixels(data, size, 20, data[10], data[12], out);
}

HRESULT ReadNgg(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  if (!Signature(data, size, "NGG")) return BMP_E_UNSUPPORTED;
  if (size < 16) return E_FAIL;
  // Same layout as .nol with a 16-byte header, and the size bytes at 6 and 8.
  return ReadCharacterPixels(data, size, 16, data[6], data[8], out);
}

HRESULT ReadNlm(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  if (!Signature(data, size, "NLM")) return BMP_E_UNSUPPORTED;
  if (size < 10) return E_FAIL;
  std::int32_t w = data[7], h = data[8];
  if (w == 0 || h == 0) return E_FAIL;
  // Rows are padded to whole bytes, unlike the operator layout. A width of 72 gives 9 bytes per
  // row, and a width of 73 gives 10.
  std::size_t rowBytes = (static_cast<std::size_t>(w) + 7) / 8;
  // The whole pixel block must lie inside the buffer before any row is read.
  if (size < 10 + rowBytes * static_cast<std::size_t>(h)) return E_FAIL;
  Start(out, w, h);
  for (std::int32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = data + 10 + rowBytes * static_cast<std::size_t>(y);
    for (std::int32_t x = 0; x < w; ++x)
      out.black[static_cast<std::size_t>(y) * w + x] = (row[x / 8] & (0x80 >> (x % 8))) != 0;
  }
  return S_OK;
}

HRESULT ReadWindowsBitmap(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  // Called directly, this also rejects other formats with BMP_E_UNSUPPORTED, not only through
  // ReadPicture.
  if (size < 2 || data[0] != 'B' || data[1] != 'M') return BMP_E_UNSUPPORTED;
  // The 14-byte file header plus the smallest, 12-byte info header is the least that lets the
  // fields below be read.
  if (size < 14 + 12) return E_FAIL;
  std::uint32_t pixelOffset = Le32(data + 10);
  std::uint32_t infoSize = Le32(data + 14);
  std::int64_t w, h;
  unsigned bits, compression = 0, colours = 0;
  std::size_t paletteEntry;
  // The core header holds 16-bit sizes. Its height is read as signed so that a negative value
  // means a top-down image, just as in the larger header.
  if (infoSize == 12) {  // the old core header
    w = Le16(data + 18);
    h = static_cast<std::int16_t>(Le16(data + 20));
    bits = Le16(data + 24);
    paletteEntry = 3;
  } else if (infoSize >= 40 && infoSize <= 1024) {
    if (size < 14 + 40) return E_FAIL;
    w = static_cast<std::int32_t>(Le32(data + 18));
    h = static_cast<std::int32_t>(Le32(data + 22));
    bits = Le16(data + 28);
    compression = Le32(data + 30);
    colours = Le32(data + 46);
    paletteEntry = 4;
  } else {
    return E_FAIL;
  }
  // A negative height marks rows stored top first. After this the height is made positive and the
  // flag picks the row order.
  bool topDown = h < 0;
  if (topDown) h = -h;
  // Rejects empty pictures and any side over kMaxPictureSide before memory is sized from them.
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return E_FAIL;
  if (compression != 0) return BMP_E_UNSUPPORTED;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return BMP_E_UNSUPPORTED;

  // Palette, for the indexed depths.
  std::uint8_t palette[256][3] = {};
  if (bits <= 8) {
    std::size_t max = std::size_t(1) << bits;
    // A colour count of 0, or one larger than the depth allows, means the full 2^bits palette. For
    // example, 1 bit gives 2 entries.
    std::size_t n = colours == 0 || colours > max ? max : colours;
    std::size_t at = 14 + infoSize;
    for (std::size_t i = 0; i < n; ++i, at += paletteEntry) {
      // Each palette entry must fit in the buffer. Entries are 3 bytes in the core format and 4 in
      // the larger one, and only the first 3 are used.
      if (at + 3 > size) return E_FAIL;
      palette[i][0] = data[at + 2];  // stored blue, green, red
      palette[i][1] = data[at + 1];
      palette[i][2] = data[at];
    }
  }
  // Rows are padded to 4 bytes. A 10-pixel row is 4 bytes at 1 bit ((10 + 31) / 32 * 4) and 32
  // bytes at 24 bits.
  std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
  // Checks pixelOffset first so that size - pixelOffset cannot wrap around. Then all h rows must
  // fit after the offset.
  if (pixelOffset > size || stride * static_cast<std::size_t>(h) > size - pixelOffset) return E_FAIL;
  Start(out, static_cast<std::int32_t>(w), static_cast<std::int32_t>(h));
  for (std::int64_t y = 0; y < h; ++y) {
    // Bottom-up files store the top picture row last, so picture row y is stored row h - 1 - y.
    const std::uint8_t* row = data + pixelOffset + stride * static_cast<std::size_t>(topDown ? y : h - 1 - y);
    for (std::int64_t x = 0; x < w; ++x) {
      unsigned r, g, b;
      if (bits <= 8) {
        std::size_t bit = static_cast<std::size_t>(x) * bits;
        // Indexed pixels are packed from the most significant bit. At 4 bits, x = 3 gives bit 12:
        // byte 1, shift 8 - 4 - 4 = 0, mask 15.
        unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        r = palette[index][0];
        g = palette[index][1];
        b = palette[index][2];
      } else if (bits == 16) {
        unsigned v = Le16(row + x * 2);
        // Reads 5 bits per channel, red highest, and scales them to 0..255, so 31 becomes 255.
        r = ((v >> 10) & 31) * 255 / 31;
        g = ((v >> 5) & 31) * 255 / 31;
        b = (v & 31) * 255 / 31;
      } else {
        // 24- and 32-bit pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
        // ignored.
        const std::uint8_t* p = row + x * (bits / 8);
        b = p[0];
        g = p[1];
        r = p[2];
      }
      out.black[static_cast<std::size_t>(y * w + x)] = IsBlack(r, g, b);
    }
  }
  return S_OK;
}

HRESULT ReadPicture(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  // Picks a reader from the leading bytes, whatever the file's extension: "BM" for a Windows
  // bitmap, FF D8 FF for JPEG, "GIF8" for GIF.
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return ReadWindowsBitmap(data, size, out);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ReadJpeg(data, size, out);
  if (size >= 4 && std::memcmp(data, "GIF8", 4) == 0) return ReadGif(data, size, out);
  return BMP_E_UNSUPPORTED;
}

std::vector<std::uint8_t> WriteQkl(const MonoPicture& p) {
  // The buffer starts at zero (all white), so only black pixels need setting.
  std::vector<std::uint8_t> v(PackedSize(OperatorLogo, p.width, p.height), 0);
  for (std::int32_t y = 0; y < p.height; ++y)
    for (std::int32_t x = 0; x < p.width; ++x)
      if (p.Get(x, y)) SetPackedPixel(v.data(), OperatorLogo, p.width, x, y, true);
  return v;
}

// The image rows are copied unchanged, and the positive height in the header marks them as
// bottom-up.
std::vector<std::uint8_t> WriteWindowsBitmap(std::int32_t width, std::int32_t height, std::int32_t stride,
                                             const std::uint8_t* rows) {
  // Each row keeps the caller's stride. For example, a stride of 80 and 21 rows give 1680 image
  // bytes.
  const std::uint32_t imageSize = static_cast<std::uint32_t>(stride) * static_cast<std::uint32_t>(height);
  std::vector<std::uint8_t> v;
  v.reserve(62 + imageSize);
  v.push_back('B');
  v.push_back('M');
  // The total size is the 62 header bytes plus the image. The 62 bytes are the 14-byte file
  // header, the 40-byte info header and a two-entry palette of 8 bytes. In the example above this
  // gives 1742.
  Put32(v, imageSize + 62);
  Put32(v, 0);
  // Pixel data starts right after the palette, at byte 62.
  Put32(v, 62);
  Put32(v, 40);
  Put32(v, static_cast<std::uint32_t>(width));
  Put32(v, static_cast<std::uint32_t>(height));
  // One plane at 8 bits per pixel, so each byte of `rows` is one palette index.
  Put16(v, 1);
  Put16(v, 8);
  Put32(v, 0);  // no compression
  Put32(v, imageSize);
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, 2);  // colours used
  Put32(v, 2);  // colours important
  // Two four-byte palette entries. The pixel bytes 0 and 1 select them.
  const std::uint8_t palette[8] = {0x00, 0x00, 0x00, 0x00, 0xDC, 0xDC, 0xDC, 0x00};
  v.insert(v.end(), palette, palette + 8);
  v.insert(v.end(), rows, rows + imageSize);
  return v;
}

}  // namespace media
