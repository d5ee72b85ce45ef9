#pragma once
// The monochrome phone bitmap component object: one picture held both as a
// displayable 8-bit image and in the packed layout the phones use.
#include <cstdint>

#include "platform/com.h"
#include "platform/export.h"

enum LogoType : std::int32_t {
  NoneLogo = 0,
  StartupLogo = 1,
  OperatorLogo = 2,
  CallerLogo = 3,
  PictureImage = 4,
};

// {89D33580-EA0D-4167-BCEE-D214E9EA068E}
inline constexpr IID IID_IGSMBitmap = {0x89D33580, 0xEA0D, 0x4167, {0xBC, 0xEE, 0xD2, 0x14, 0xE9, 0xEA, 0x06, 0x8E}};

// An in-memory stand-in for a device context: an 8-bit image, one byte per
// pixel. Row y starts at pixels + y * stride; a negative stride walks a
// bottom-up image from its top row.
//
// GetDCOfWinBitmap hands out a surface over the object's own picture, whose
// bytes are palette indices (0 black, 1 white). Draw() writes grey levels
// (0x00 black, 0xFF white) into the caller's surface, combined with what is
// there by the raster operation.
struct BitmapSurface {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;   // bytes from one row to the next
  std::uint8_t* pixels = nullptr;  // the top row
};

// Raster operations Draw() knows.
constexpr std::uint32_t SRCCOPY = 0x00CC0020;
constexpr std::uint32_t SRCPAINT = 0x00EE0086;
constexpr std::uint32_t SRCAND = 0x008800C6;
constexpr std::uint32_t SRCINVERT = 0x00660046;
constexpr std::uint32_t NOTSRCCOPY = 0x00330008;
constexpr std::uint32_t BLACKNESS = 0x00000042;
constexpr std::uint32_t WHITENESS = 0x00FF0062;

struct IGSMBitmap : IDispatch {
  virtual HRESULT LoadFromFile(const char16_t* fileName, const char16_t* zipName, LogoType type) = 0;
  virtual HRESULT SetPixel(std::int32_t x, std::int32_t y, std::int32_t set) = 0;
  virtual HRESULT GetDCOfWinBitmap(BitmapSurface** dc) = 0;
  virtual HRESULT CreateBitmap(std::int32_t width, std::int32_t height, LogoType type) = 0;
  virtual HRESULT GetLogoType() = 0;
  virtual HRESULT GetSizeOfGSMBitmap() = 0;
  virtual HRESULT GetSizeX() = 0;
  virtual HRESULT GetSizeY() = 0;
  virtual HRESULT GetPixel(std::int32_t x, std::int32_t y) = 0;
  virtual HRESULT Draw(BitmapSurface* dc, std::int32_t x, std::int32_t y, std::uint32_t rop, std::int32_t width,
                       std::int32_t height, std::int32_t srcX, std::int32_t srcY) = 0;
  virtual HRESULT GetSizeOfWinBitmap() = 0;
  virtual HRESULT GetBufferOfWinBitmap(std::uint8_t** buffer) = 0;
  virtual HRESULT GetBufferOfGSMBitmap(std::uint8_t** buffer) = 0;
  virtual HRESULT SaveToFile(const char16_t* fileName, const char16_t* zipName) = 0;
  virtual HRESULT IsChanged() = 0;
  virtual HRESULT GetFileName(const char16_t** fileName, const char16_t** zipName) = 0;
  virtual HRESULT InitializeGSMBitmap2() = 0;
  virtual HRESULT InitializeGSMBitmap() = 0;
  virtual HRESULT ChangeBitmapType(LogoType type) = 0;
};

// Creates an empty bitmap object (no picture, NoneLogo) holding one
// reference for the caller. E_POINTER for a null out pointer.
extern "C" VELDRIN_API HRESULT CreateGSMBitmap(IGSMBitmap** bitmap);

// The device module counts its live objects; the component surface tells the
// bitmap objects whom to notify. Until then nobody is.
extern "C" VELDRIN_API void SetGSMBitmapObjectCounter(void (*created)(), void (*destroyed)());
