/*
 * Builds smart-message payloads for operator logos, caller logos, picture messages and ringtones,
 * then lays them out as SMS user-data blocks with LayoutSmartMessage and checks them byte by byte.
 * Each block starts with a length byte and a header. A payload of up to 133 bytes fits one part
 * behind a 7-byte header. Longer payloads are split into parts of 128 bytes behind a 12-byte
 * header that carries the reference and the part numbers.
 */
#include <gtest/gtest.h>

#include "device/media/IGSMBitmap.h"
#include "device/media/smart_message.h"

using namespace media;

namespace {
// Makes a bitmap of the given size and type with only the top-left pixel set, so the packed bits
// begin with 0x80, as the expected heads show.
CComPtr<IGSMBitmap> Logo(int w, int h, LogoType type) {
  IGSMBitmap* raw = nullptr;
  EXPECT_EQ(CreateGSMBitmap(&raw), S_OK);
  CComPtr<IGSMBitmap> b;
  b.Attach(raw);
  EXPECT_EQ(b->CreateBitmap(w, h, type), S_OK);
  b->SetPixel(0, 0, 1);
  return b;
}

// Returns the filled blocks and reports the part count through parts. The buffer is prefilled with
// 0xEE so any byte the fill pass skips shows up in the comparisons. The second pass must agree
// with the first on both size and parts.
std::vector<std::uint8_t> Block(const std::vector<std::uint8_t>& payload, std::uint16_t port, std::uint8_t ref,
                                std::uint16_t* parts) {
  // Two passes, as the SMS assembly makes them: size, then fill.
  std::uint32_t size = LayoutSmartMessage(payload, port, ref, nullptr, parts);
  std::vector<std::uint8_t> block(size, 0xEE);
  std::uint16_t again = 0;
  EXPECT_EQ(LayoutSmartMessage(payload, port, ref, block.data(), &again), size);
  EXPECT_EQ(again, *parts);
  return block;
}
}  // namespace

TEST(SmartMessage, OperatorLogoOf133BytesIsOnePart) {
  auto logo = Logo(72, 14, OperatorLogo);
  std::vector<std::uint8_t> payload;
  ASSERT_TRUE(BuildOperatorLogoPayload(u"262", u"01", logo, payload));
  // 133 = 7 head bytes + 126 bitmap bytes, since 72 x 14 = 1008 pixels at one bit each.
  ASSERT_EQ(payload.size(), 133u);
  // The first three bytes equal what dct3::NetworkCode gives for 262 and 01 in the Nokia tests;
  // the eighth byte is the first bitmap byte.
  std::vector<std::uint8_t> head = {0x62, 0xF2, 0x10, 0x00, 72, 14, 0x01, 0x80};
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 8), head);
  std::uint16_t parts = 0;
  auto block = Block(payload, kPortOperatorLogo, 0x42, &parts);
  EXPECT_EQ(parts, 1);
  // One part: 1 length byte + 7 header bytes + 133 payload bytes = 141, and the length byte holds
  // 140, the count of bytes after it.
  ASSERT_EQ(block.size(), 141u);
  EXPECT_EQ(block[0], 140);
  std::vector<std::uint8_t> udh = {0x06, 0x05, 0x04, 0x15, 0x82, 0x00, 0x00};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 1, block.begin() + 8), udh);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 8, block.end()), payload);
}

TEST(SmartMessage, PayloadOf134BytesTakesTwoParts) {
  std::vector<std::uint8_t> payload(134);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  std::uint16_t parts = 0;
  auto block = Block(payload, kPortCallerLogo, 0x42, &parts);
  EXPECT_EQ(parts, 2);
  // Part one is the length byte, 12 header bytes and payload bytes 0 to 127 (141 bytes in all).
  // Part two is a length byte of 18 (12 + 6), then its header and payload bytes 128 to 133.
  ASSERT_EQ(block.size(), 141u + 1 + 12 + 6);
  EXPECT_EQ(block[0], 140);
  std::vector<std::uint8_t> first = {0x0B, 0x05, 0x04, 0x15, 0x83, 0x00, 0x00, 0x00, 0x03, 0x42, 2, 1};
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 1, block.begin() + 13), first);
  EXPECT_EQ(block[13], 0);
  EXPECT_EQ(block[140], 127);
  EXPECT_EQ(block[141], 18);
  EXPECT_EQ(block[141 + 12], 2);  // part number
  EXPECT_EQ(block[141 + 13], 128);
  EXPECT_EQ(block.back(), 133);
}

TEST(SmartMessage, CallerLogoAndPictureMessage) {
  auto logo = Logo(72, 14, CallerLogo);
  std::vector<std::uint8_t> payload;
  ASSERT_TRUE(BuildCallerLogoPayload(logo, payload));
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 6),
            (std::vector<std::uint8_t>{0x30, 0x00, 72, 14, 0x01, 0x80}));
  // 5 head bytes + 126 bitmap bytes for 72 x 14.
  EXPECT_EQ(payload.size(), 5u + 126);

  auto picture = Logo(72, 28, PictureImage);
  ASSERT_TRUE(BuildPictureMessagePayload(u"Hé", false, picture, payload));
  std::vector<std::uint8_t> head = {0x30, 0x00, 0x00, 0x02, 'H', 0xE9, 0x02, 0x01, 0x00, 0x00, 72, 28, 0x01, 0x80};
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 14), head);
  // A 13-byte head with the text as the two single bytes 'H' and 0xE9, then 252 bitmap bytes for
  // 72 x 28.
  EXPECT_EQ(payload.size(), 13u + 252);
  // With the unicode flag the second byte becomes 0x01 and each character takes two bytes, so the
  // text length reads 4 and the payload grows to 267.
  ASSERT_TRUE(BuildPictureMessagePayload(u"Hé", true, picture, payload));
  head = {0x30, 0x01, 0x00, 0x04, 0x00, 'H', 0x00, 0xE9, 0x02};
  EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.begin() + 9), head);
  std::uint16_t parts = 0;
  auto block = Block(payload, kPortPicture, 7, &parts);
  EXPECT_EQ(parts, 3);  // 267 bytes: 128 + 128 + 11
  EXPECT_EQ(block[4], 0x15);
  EXPECT_EQ(block[5], 0x8A);
  // The first two parts take 141 bytes each, so index 2 * 141 is the third part's length byte: 11
  // payload bytes plus its 12-byte header.
  EXPECT_EQ(block[2 * 141], 11 + 12);
}

TEST(SmartMessage, RefusedBitmaps) {
  std::vector<std::uint8_t> payload = {1};
  EXPECT_FALSE(BuildCallerLogoPayload(nullptr, payload));
  // A failed build leaves the output empty even though it held a byte before.
  EXPECT_TRUE(payload.empty());
  IGSMBitmap* raw = nullptr;
  ASSERT_EQ(CreateGSMBitmap(&raw), S_OK);
  CComPtr<IGSMBitmap> none;
  none.Attach(raw);
  ASSERT_EQ(none->CreateBitmap(72, 14, NoneLogo), S_OK);
  // A NoneLogo bitmap is refused as an operator logo; the 300-pixel-wide one below is refused as a
  // caller logo.
  EXPECT_FALSE(BuildOperatorLogoPayload(u"262", u"01", none, payload));
  auto wide = Logo(300, 8, OperatorLogo);
  EXPECT_FALSE(BuildCallerLogoPayload(wide, payload));
}

TEST(SmartMessage, RingtonePayloadIsTheEncoderOutput) {
  CRingtone r;
  ASSERT_TRUE(r.ReadFromRTTL(u"Tune:d=4,o=5,b=125:8g,8p,c6"));
  std::vector<std::uint8_t> payload;
  ASSERT_TRUE(BuildRingtonePayload(r, payload));
  CFillerBytes bits;
  PrepareNokiaRingtone(&r, bits);
  // The ringtone payload is exactly PrepareNokiaRingtone's bytes, with nothing added.
  EXPECT_EQ(payload, std::vector<std::uint8_t>(bits.GetBuffer(), bits.GetBuffer() + bits.GetLength()));
  EXPECT_EQ(payload[0], 0x02);
  EXPECT_EQ(payload[1], 0x4A);
  std::uint16_t parts = 0;
  auto block = Block(payload, kPortRingtone, 1, &parts);
  EXPECT_EQ(parts, 1);
  // The payload fits one part, so the length byte is the payload plus the 7 header bytes.
  EXPECT_EQ(block[0], payload.size() + 7);
  EXPECT_EQ(block[4], 0x15);
  EXPECT_EQ(block[5], 0x81);
}
