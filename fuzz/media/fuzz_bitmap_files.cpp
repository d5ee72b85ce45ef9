// Every picture-file reader over arbitrary bytes; the first byte picks the
// reader. A reader that succeeds must describe a picture whose pixel
// count matches its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/media/bitmap_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t* p = data + 1;
  std::size_t n = size - 1;
  media::MonoPicture pic;
  HRESULT hr;
  switch (data[0] % 7) {
    case 0: hr = media::ReadQkl(p, n, pic); break;
    case 1: hr = media::ReadNol(p, n, pic); break;
    case 2: hr = media::ReadNgg(p, n, pic); break;
    case 3: hr = media::ReadNlm(p, n, pic); break;
    case 4: hr = media::ReadWindowsBitmap(p, n, pic); break;
    case 5: hr = media::ReadJpeg(p, n, pic); break;
    default: hr = media::ReadGif(p, n, pic); break;
  }
  if (SUCCEEDED(hr)) {
    if (pic.width <= 0 || pic.height <= 0) std::abort();
    if (pic.black.size() != static_cast<std::size_t>(pic.width) * pic.height) std::abort();
    // Packing and re-reading the picture keeps every pixel.
    if (pic.width == 72 && pic.height == 14) {
      auto qkl = media::WriteQkl(pic);
      media::MonoPicture back;
      if (media::ReadQkl(qkl.data(), qkl.size(), back) != S_OK || back.black != pic.black) std::abort();
    }
  }
  return 0;
}
