#pragma once
// Pure readers and writers of the picture files and packed layouts that
// phone bitmaps use. Nothing here touches a file: callers pass bytes in and
// get bytes or pixels back, so every reader can be fed anything.
//
// Packed phone layouts (bit 1 = black pixel):
//   StartupLogo                 ceil(h/8) * w bytes; pixel (x, y) is bit y%8
//                               (from the least significant) of byte (y/8)*w + x,
//                               so every byte is a vertical strip of 8 pixels
//   Operator/Caller/Picture     ceil(w*h/8) bytes; i = y*w + x, byte i/8,
//                               bit 7 - i%8; rows are not padded
//   NoneLogo                    no packed form
//
// Files read (all offsets in bytes):
//   .qkl  the operator layout with no header; the length gives the size:
//         126 72x14, 205 78x21, 252 72x28, 504 84x48, 720 96x60, 780 96x65
//   .nol  "NOL" at 0, width at 10, height at 12, pixels from 20 as w*h
//         characters, rows top first, '1' black
//   .ngg  "NGG" at 0, width at 6, height at 8, pixels from 16 as in .nol
//   .nlm  "NLM" at 0, width at 7, height at 8, from 10 h rows of ceil(w/8)
//         bytes, bit 0x80 >> x%8 of byte x/8 black
//   pictures: Windows bitmaps (1, 4, 8, 16, 24, 32 bits, uncompressed),
//         JPEG and GIF, reduced to the nearer of black and white
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/media/IGSMBitmap.h"
#include "platform/export.h"

namespace media {

// A picture with one byte per pixel, rows from the top; 1 = black.
struct MonoPicture {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> black;
  bool Get(std::int32_t x, std::int32_t y) const { return black[static_cast<std::size_t>(y) * width + x] != 0; }
};

// Largest side a decoded picture may have.
constexpr std::int32_t kMaxPictureSide = 10000;
// Largest pixel block of a .nol or .ngg file.
constexpr std::int32_t kMaxCharacterPixels = 8192;

// Byte size of the packed form; 0 for NoneLogo, an unknown type or an empty picture.
VELDRIN_API std::uint32_t PackedSize(LogoType type, std::int32_t width, std::int32_t height);
// Bit access to the packed form. The caller keeps x, y inside the picture
// and the buffer at PackedSize().
VELDRIN_API bool GetPackedPixel(const std::uint8_t* packed, LogoType type, std::int32_t width, std::int32_t x,
                                std::int32_t y);
VELDRIN_API void SetPackedPixel(std::uint8_t* packed, LogoType type, std::int32_t width, std::int32_t x,
                                std::int32_t y, bool black);

// Readers: S_OK and the picture, or BMP_E_UNSUPPORTED for a wrong
// signature or unknown format, E_FAIL for a short or damaged file.
VELDRIN_API HRESULT ReadQkl(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadNol(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadNgg(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadNlm(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadWindowsBitmap(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadJpeg(const std::uint8_t* data, std::size_t size, MonoPicture& out);
VELDRIN_API HRESULT ReadGif(const std::uint8_t* data, std::size_t size, MonoPicture& out);
// Chooses the picture reader by the file's first bytes.
VELDRIN_API HRESULT ReadPicture(const std::uint8_t* data, std::size_t size, MonoPicture& out);

// The picture in operator layout: the .qkl file.
VELDRIN_API std::vector<std::uint8_t> WriteQkl(const MonoPicture& picture);
// An 8-bit, two-colour Windows bitmap of `height` rows of `stride` bytes,
// stored bottom-up as `rows` holds them (0 black, 1 white).
VELDRIN_API std::vector<std::uint8_t> WriteWindowsBitmap(std::int32_t width, std::int32_t height,
                                                         std::int32_t stride, const std::uint8_t* rows);

}  // namespace media
