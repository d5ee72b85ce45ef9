#pragma once
// Phone bitmaps as the Nokia drivers move them: a new bitmap of a logo
// kind filled from the phone's bytes, and a bitmap's bytes in the layout
// another kind needs for the length of one request.
#include <cstdint>
#include <span>
#include <vector>

#include "device/media/IGSMBitmap.h"

namespace nokia_bitmaps {

// A phone bitmap of the given kind holding `bits` in the phone's layout.
HRESULT Make(int width, int height, LogoType type, std::span<const std::uint8_t> bits, CComPtr<IGSMBitmap>& out);

// The bitmap's bytes in the layout of `type`: the bitmap is changed to
// `type` while this lives and back afterwards.
class LayoutFor {
 public:
  LayoutFor(IGSMBitmap* b, LogoType type);
  ~LayoutFor();
  LayoutFor(const LayoutFor&) = delete;
  LayoutFor& operator=(const LayoutFor&) = delete;
  std::vector<std::uint8_t> bytes;

 private:
  IGSMBitmap* bitmap_;
  LogoType before_;
};

}  // namespace nokia_bitmaps
