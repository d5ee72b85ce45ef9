#pragma once
// Payloads of Nokia smart messages (operator logo, caller logo, ringtone,
// picture message) and their split into port-addressed SMS parts. Pure
// functions: the outgoing-SMS assembly calls them and owns the record.
//
// Payloads:
//   operator logo  MCC as 2 semi-octet bytes (d1<<4|d0, F0|d2), MNC as one
//                  (d1<<4|d0), 00, width, height, 01, packed bitmap
//   caller logo    30 00 width height 01, packed bitmap
//   ringtone       the Smart Messaging ringing-tone command
//   picture        30; text item 00 (ANSI) or 01 (UCS-2 big-endian), 16-bit
//                  big-endian byte length, text; image item 02, 16-bit
//                  (bitmap size + 4), 00 width height 01, packed bitmap
// Parts: payloads under 134 bytes go in one part with the header
// 06 05 04 port-hi port-lo 00 00; longer ones in parts of 128 bytes with
// 0B 05 04 port-hi port-lo 00 00 00 03 reference count number. Each part is
// a user-data-length byte (payload bytes + header bytes) and the user data;
// every part but the last takes 141 bytes of the block.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/media/IGSMBitmap.h"
#include "device/media/ringtone.h"
#include "platform/cstring.h"
#include "platform/export.h"

namespace media {

constexpr std::uint16_t kPortRingtone = 0x1581;
constexpr std::uint16_t kPortOperatorLogo = 0x1582;
constexpr std::uint16_t kPortCallerLogo = 0x1583;
constexpr std::uint16_t kPortPicture = 0x158A;
constexpr std::size_t kSmartPartStride = 141;

// Each returns false (and an empty payload) when the bitmap is missing, has
// no packed form, or is wider or taller than a byte can say.
VELDRIN_API bool BuildOperatorLogoPayload(const CString& mcc, const CString& mnc, IGSMBitmap* bitmap,
                                          std::vector<std::uint8_t>& payload);
VELDRIN_API bool BuildCallerLogoPayload(IGSMBitmap* bitmap, std::vector<std::uint8_t>& payload);
// `ucs2` selects the UCS-2 text item, else the text goes out in the ANSI code page.
VELDRIN_API bool BuildPictureMessagePayload(const CString& text, bool ucs2, IGSMBitmap* bitmap,
                                            std::vector<std::uint8_t>& payload);
VELDRIN_API bool BuildRingtonePayload(const CRingtone& ringtone, std::vector<std::uint8_t>& payload);

// Lays the payload out as parts. With `out` null only sizes: returns the
// block length and sets `partCount`. With `out` it also writes the block,
// which must hold the returned length.
VELDRIN_API std::uint32_t LayoutSmartMessage(const std::vector<std::uint8_t>& payload, std::uint16_t port,
                                             std::uint8_t reference, std::uint8_t* out, std::uint16_t* partCount);

}  // namespace media
