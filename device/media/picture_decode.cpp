// JPEG and GIF pictures, decoded from memory and reduced to black and white.
// Both libraries report errors through our own handlers, which return to
// the caller; neither is ever allowed to end the process.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>

#include "device/media/bitmap_codec.h"

namespace media {
namespace {

// The jpeg_error_mgr comes first, so the library's err pointer can be cast back to JpegError to
// reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Replaces the library's exit on fatal errors: control jumps back into DecodeJpeg, which destroys
// the decompressor and returns false.
void JpegFail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}
// Warnings and messages are dropped; only fatal errors reach JpegFail.
void JpegQuiet(j_common_ptr, int) {}
void JpegNoOutput(j_common_ptr) {}

// Plain C data only between setjmp and longjmp; the caller owns the row.
bool DecodeJpeg(const std::uint8_t* data, std::size_t size, MonoPicture* out, std::uint8_t** rowOut) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = JpegFail;
  err.mgr.emit_message = JpegQuiet;
  err.mgr.output_message = JpegNoOutput;
  // Control lands here with a non-zero value after any fatal error; the row buffer, if allocated,
  // is freed by ReadJpeg through rowOut.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Caps the library's working memory at 256 MiB.
  cinfo.mem->max_memory_to_use = 256L * 1024 * 1024;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Checked on the header, before any pixel memory is allocated.
  if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > kMaxPictureSide ||
      cinfo.image_height > kMaxPictureSide) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Asking for greyscale gives one component a pixel, whatever colour space the file uses.
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  out->width = static_cast<std::int32_t>(cinfo.output_width);
  out->height = static_cast<std::int32_t>(cinfo.output_height);
  out->black.assign(static_cast<std::size_t>(out->width) * out->height, 0);
  *rowOut = static_cast<std::uint8_t*>(std::malloc(cinfo.output_width * cinfo.output_components));
  // A failed allocation takes the same path as a library error.
  if (!*rowOut) std::longjmp(err.jump, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = *rowOut;
    std::size_t y = cinfo.output_scanline;
    // A short read ends the loop; rows not reached stay white (0).
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    // A grey level below 128 is black: 127 gives 1, 128 gives 0.
    for (std::size_t x = 0; x < cinfo.output_width; ++x)
      out->black[y * out->width + x] = (*rowOut)[x * cinfo.output_components] < 128;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// Read position for DGifOpen's callback; pos never passes size.
struct GifInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// Copies at most what is left, so near the end of the data it returns fewer bytes than asked for.
int GifRead(GifFileType* gif, GifByteType* buffer, int count) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  if (count < 0) return 0;
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), in->size - in->pos);
  std::memcpy(buffer, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

// Closes the decoder on every return path out of ReadGif.
struct GifCloser {
  GifFileType* gif = nullptr;
  ~GifCloser() {
    if (gif) DGifCloseFile(gif, nullptr);
  }
};
}  // namespace

HRESULT ReadJpeg(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  // Only data starting with the JPEG start-of-image marker FF D8 is tried; anything else is
  // reported as unsupported rather than as a failure.
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) return BMP_E_UNSUPPORTED;
  MonoPicture picture;
  std::uint8_t* row = nullptr;
  bool ok = DecodeJpeg(data, size, &picture, &row);
  // Freed on both outcomes; out changes only on success.
  std::free(row);
  if (!ok) return E_FAIL;
  out = std::move(picture);
  return S_OK;
}

// The first image of the file on a white canvas of the logical screen;
// the transparent colour shows white.
HRESULT ReadGif(const std::uint8_t* data, std::size_t size, MonoPicture& out) {
  // Both GIF87a and GIF89a start with "GIF8".
  if (size < 6 || std::memcmp(data, "GIF8", 4) != 0) return BMP_E_UNSUPPORTED;
  GifInput in{data, size, 0};
  int error = 0;
  GifCloser closer;
  closer.gif = DGifOpen(&in, GifRead, &error);
  GifFileType* gif = closer.gif;
  if (!gif) return E_FAIL;
  // Set by a graphic control extension seen before the image; -1 matches no colour index.
  int transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return E_FAIL;
    if (type == TERMINATE_RECORD_TYPE) return E_FAIL;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return E_FAIL;
      // ext[0] is the block length, and a graphic control block needs four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks are read and dropped; ext becomes null after the last one.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return E_FAIL;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return E_FAIL;
    const GifImageDesc& d = gif->Image;
    // The image's own colour table wins over the global one; with neither, decoding fails.
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map || d.Width <= 0 || d.Height <= 0 || d.Width > kMaxPictureSide || d.Height > kMaxPictureSide)
      return E_FAIL;
    // The canvas is the logical screen, unless its size is out of range, in which case the image's
    // own size is used.
    std::int32_t w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) {
      w = d.Width;
      h = d.Height;
    }
    MonoPicture picture;
    picture.width = w;
    picture.height = h;
    picture.black.assign(static_cast<std::size_t>(w) * h, 0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    // Interlaced images arrive in four passes.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    // Interlaced rows arrive as 0, 8, 16…, then 4, 12…, then 2, 6, 10…, then 1, 3, 5…, and each is
    // placed at its real row.
    int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      int start = d.Interlace ? kStart[pass] : 0, step = d.Interlace ? kStep[pass] : 1;
      for (int row = start; row < d.Height; row += step) {
        if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) return E_FAIL;
        // Image rows and columns are offset by the descriptor's position; pixels that fall outside
        // the canvas are read but dropped.
        int y = d.Top + row;
        if (y < 0 || y >= h) continue;
        for (int col = 0; col < d.Width; ++col) {
          int x = d.Left + col;
          if (x < 0 || x >= w) continue;
          int index = line[static_cast<std::size_t>(col)];
          // Transparent pixels and indices past the table leave the canvas white.
          if (index == transparent || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          // The weights 77, 150 and 29 add up to 256, so the sum is luminance times 256. Pure red
          // gives 77 × 255 = 19635, below 32768, so it is black.
          picture.black[static_cast<std::size_t>(y) * w + x] =
              (77u * c.Red + 150u * c.Green + 29u * c.Blue) < 128u * 256u;
        }
      }
    }
    // Only the first image is decoded; the rest of the file is not read.
    out = std::move(picture);
    return S_OK;
  }
}

}  // namespace media
