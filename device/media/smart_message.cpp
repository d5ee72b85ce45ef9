/*
 * Builds the byte payloads of Nokia smart messages (operator logo, caller logo, picture message,
 * ringtone) and splits a payload into port-addressed SMS parts. The bitmap builders get packed
 * bytes through PackedBitmap, prefix their item header, and return false with an empty payload on
 * refusal or exception. LayoutSmartMessage takes a finished payload: first with a null block to
 * learn the length, then with a block that size. No state is kept between calls.
 */
#include "device/media/smart_message.h"

#include <algorithm>

#include "device/codec/gsm.h"
#include "platform/textconv.h"

namespace media {
namespace {
// Any character that is not a decimal digit gives 0x0F, the semi-octet filler.
std::uint8_t Digit(const CString& s, int i) {
  char16_t c = s.GetAt(i);
  return c >= u'0' && c <= u'9' ? static_cast<std::uint8_t>(c - u'0') : 0x0F;
}

// Width, height and packed bytes of a bitmap that has a packed form.
bool PackedBitmap(IGSMBitmap* bitmap, std::uint8_t& w, std::uint8_t& h, std::vector<std::uint8_t>& bytes) {
  if (!bitmap) return false;
  // Sizes come back as HRESULT values, so error codes, being non-positive, are refused with zero
  // sizes; 255 is the most a header byte holds.
  HRESULT width = bitmap->GetSizeX(), height = bitmap->GetSizeY(), size = bitmap->GetSizeOfGSMBitmap();
  std::uint8_t* buffer = nullptr;
  if (width <= 0 || height <= 0 || width > 255 || height > 255 || size <= 0) return false;
  if (FAILED(bitmap->GetBufferOfGSMBitmap(&buffer)) || !buffer) return false;
  w = static_cast<std::uint8_t>(width);
  h = static_cast<std::uint8_t>(height);
  bytes.assign(buffer, buffer + size);
  return true;
}

void Put16(std::vector<std::uint8_t>& v, std::size_t x) {
  v.push_back(static_cast<std::uint8_t>(x >> 8));
  v.push_back(static_cast<std::uint8_t>(x));
}
}  // namespace

bool BuildOperatorLogoPayload(const CString& mcc, const CString& mnc, IGSMBitmap* bitmap,
                              std::vector<std::uint8_t>& payload) {
  // Out of memory is a failure like any other; nothing is thrown to callers.
  try {
    payload.clear();
    std::uint8_t w, h;
    std::vector<std::uint8_t> bits;
    if (!PackedBitmap(bitmap, w, h, bits)) return false;
    // Example: MCC "262" and MNC "01" give 62 F2 10, then 00, width, height, 01.
    payload = {static_cast<std::uint8_t>((Digit(mcc, 1) << 4) | Digit(mcc, 0)),
               static_cast<std::uint8_t>(0xF0 | Digit(mcc, 2)),
               static_cast<std::uint8_t>((Digit(mnc, 1) << 4) | Digit(mnc, 0)),
               0x00,
               w,
               h,
               0x01};
    payload.insert(payload.end(), bits.begin(), bits.end());
    return true;
  } catch (...) {
    payload.clear();
    return false;
  }
}

bool BuildCallerLogoPayload(IGSMBitmap* bitmap, std::vector<std::uint8_t>& payload) {
  try {
    payload.clear();
    std::uint8_t w, h;
    std::vector<std::uint8_t> bits;
    if (!PackedBitmap(bitmap, w, h, bits)) return false;
    payload = {0x30, 0x00, w, h, 0x01};
    payload.insert(payload.end(), bits.begin(), bits.end());
    return true;
  } catch (...) {
    payload.clear();
    return false;
  }
}

bool BuildPictureMessagePayload(const CString& text, bool ucs2, IGSMBitmap* bitmap,
                                std::vector<std::uint8_t>& payload) {
  try {
    payload.clear();
    std::uint8_t w, h;
    std::vector<std::uint8_t> bits;
    if (!PackedBitmap(bitmap, w, h, bits)) return false;
    std::vector<std::uint8_t> textBytes;
    if (ucs2) {
      // Each UTF-16 unit becomes two big-endian bytes, so the length field counts twice the unit
      // count.
      for (char16_t c : text.str()) Put16(textBytes, c);
    } else {
      CString copy = text;
      std::string ansi = textconv::ToAnsi(UnicodeToAnsi(copy).str());
      textBytes.assign(ansi.begin(), ansi.end());
    }
    // Both length fields are 16 bits; checking before any push leaves the payload empty on
    // refusal.
    if (textBytes.size() > 0xFFFF || bits.size() + 4 > 0xFFFF) return false;
    payload.push_back(0x30);
    payload.push_back(ucs2 ? 0x01 : 0x00);
    Put16(payload, textBytes.size());
    payload.insert(payload.end(), textBytes.begin(), textBytes.end());
    payload.push_back(0x02);
    Put16(payload, bits.size() + 4);
    payload.insert(payload.end(), {0x00, w, h, 0x01});
    payload.insert(payload.end(), bits.begin(), bits.end());
    return true;
  } catch (...) {
    payload.clear();
    return false;
  }
}

bool BuildRingtonePayload(const CRingtone& ringtone, std::vector<std::uint8_t>& payload) {
  try {
    CFillerBytes bits;
    // The result is ignored; overflow is read from the writer. On overflow the cut bytes stay in
    // the payload and false is returned.
    PrepareNokiaRingtone(&ringtone, bits);
    payload.assign(bits.GetBuffer(), bits.GetBuffer() + bits.GetLength());
    return !bits.Overflowed();
  } catch (...) {
    payload.clear();
    return false;
  }
}

std::uint32_t LayoutSmartMessage(const std::vector<std::uint8_t>& payload, std::uint16_t port,
                                 std::uint8_t reference, std::uint8_t* out, std::uint16_t* partCount) {
  const std::size_t size = payload.size();
  // A single part carries up to 133 bytes behind a 7-byte header; otherwise each carries 128
  // behind 12, so a full part is 1 + 12 + 128 = 141 bytes, the stride.
  const bool single = size < 134;
  const std::size_t chunk = single ? 133 : 128;
  const std::size_t header = single ? 7 : 12;
  std::size_t parts = single ? 1 : (size + 127) / 128;
  // A part count travels in one byte.
  if (parts > 255) parts = 0;
  if (partCount) *partCount = static_cast<std::uint16_t>(parts);
  if (parts == 0) return 0;
  // Example: 300 bytes make 3 parts, the last holding 44, total 2*141 + 1 + 12 + 44 = 339. An
  // empty payload still gives one 8-byte part.
  const std::size_t last = size - (parts - 1) * chunk;
  const std::uint32_t total = static_cast<std::uint32_t>((parts - 1) * kSmartPartStride + 1 + header + last);
  if (!out) return total;
  std::fill(out, out + total, 0);
  for (std::size_t part = 0; part < parts; ++part) {
    std::uint8_t* p = out + part * kSmartPartStride;
    std::size_t bytes = part + 1 < parts ? chunk : last;
    *p++ = static_cast<std::uint8_t>(bytes + header);
    if (single) {
      const std::uint8_t h[] = {0x06, 0x05, 0x04, static_cast<std::uint8_t>(port >> 8),
                                static_cast<std::uint8_t>(port), 0x00, 0x00};
      p = std::copy(std::begin(h), std::end(h), p);
    } else {
      // After the port element comes the concatenation element with the caller's reference, the
      // part count and this part's 1-based number.
      const std::uint8_t h[] = {0x0B, 0x05, 0x04, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                0x00, 0x00, 0x00, 0x03, reference, static_cast<std::uint8_t>(parts),
                                static_cast<std::uint8_t>(part + 1)};
      p = std::copy(std::begin(h), std::end(h), p);
    }
    std::copy(payload.begin() + static_cast<std::ptrdiff_t>(part * chunk),
              payload.begin() + static_cast<std::ptrdiff_t>(part * chunk + bytes), p);
  }
  return total;
}

}  // namespace media
