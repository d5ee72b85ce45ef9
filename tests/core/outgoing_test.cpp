// Outgoing-message assembly: part counts, length bytes, headers and the
// two-pass sizing of the data block.
#include "device/core/outgoing_sms.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/media/IGSMBitmap.h"

namespace {

// Runs both passes; the filled block.
std::vector<std::uint8_t> Assemble(SOutgoingSMS& rec) {
  // The first pass runs with data null and only sizes the record: partCount and dataLength. The
  // block is prefilled with 0xEE so any byte the filling pass does not write stands out. data is
  // reset afterwards so the record does not keep a pointer into the returned block.
  EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  const std::uint16_t parts = rec.partCount;
  const std::uint32_t length = rec.dataLength;
  std::vector<std::uint8_t> block(length, 0xEE);
  rec.data = block.data();
  EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  EXPECT_EQ(rec.partCount, parts);
  EXPECT_EQ(rec.dataLength, length);  // the filling pass leaves it
  rec.data = nullptr;
  return block;
}

// Part numbers are one octet: 255 parts is the most a text may take. A
// longer text (40,000 characters once went out as 262 messages claiming 6
// parts, part 256 numbered 0) is refused whole, by both splitters.
TEST(OutgoingAssembly, TextNeedingMoreThan255PartsIsRefused) {
  struct Case {
    std::uint16_t alphabet;
    int perPart;
  } cases[] = {{kAlphabetGsm, 153}, {kAlphabetUcs2, 67}, {kAlphabet8Bit, 134}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "alphabet " << c.alphabet);
    SOutgoingSMS most;
    most.alphabet = c.alphabet;
    most.text = CString(std::u16string(static_cast<std::size_t>(255 * c.perPart), u'a'));
    auto block = Assemble(most);
    ASSERT_EQ(most.partCount, 255);
    // The last part's header numbers it 255 of 255.
    const std::size_t last = 254 * 141;
    ASSERT_GT(block.size(), last + 6);
    EXPECT_EQ(block[last + 5], 255);
    EXPECT_EQ(block[last + 6], 255);

    SOutgoingSMS over;
    over.alphabet = c.alphabet;
    over.text = CString(std::u16string(static_cast<std::size_t>(255 * c.perPart + 1), u'a'));
    // The too-long text is refused whole: partCount and dataLength stay 0.
    EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&over)), SMS_E_TOO_MANY_PARTS);
    EXPECT_EQ(over.partCount, 0);
    EXPECT_EQ(over.dataLength, 0u);

    _SSMSMessage m;
    // The codec splitter has its own coding constants, so each alphabet is mapped to its
    // SMS_CODING value.
    m.coding = c.alphabet == kAlphabetUcs2 ? SMS_CODING_UCS2 : c.alphabet == kAlphabet8Bit ? SMS_CODING_8BIT
                                                                                            : SMS_CODING_GSM;
    m.text = most.text;
    std::vector<_SSMSMessage> parts;
    EXPECT_EQ(SplitSMSMessage(m, parts), S_OK);
    ASSERT_EQ(parts.size(), 255u);
    EXPECT_EQ(parts.back().partNumber, 255);
    EXPECT_EQ(CountSMSParts(m.text, m.coding), 255);
    m.text = over.text;
    // Counting is not capped and reports 256, while splitting refuses the text and leaves the
    // output empty.
    EXPECT_EQ(CountSMSParts(m.text, m.coding), 256);
    EXPECT_EQ(SplitSMSMessage(m, parts), SMS_E_TOO_MANY_PARTS);
    EXPECT_TRUE(parts.empty());
  }
}

TEST(OutgoingAssembly, TextPartsAndLengthBytes) {
  // Single-part limits are 160 GSM septets, 70 UCS-2 characters (140 octets) and 140 8-bit bytes.
  // In two parts the second holds the rest plus the 6-byte header. For example, 71 UCS-2
  // characters split as 67 × 2 + 6 = 140 and 4 × 2 + 6 = 14. Full parts take 141 block bytes, and
  // the last only 1 plus its octets.
  struct Case {
    std::uint16_t alphabet;
    int chars;
    std::uint16_t parts;
    std::uint8_t firstLength, lastLength;
    std::size_t blockSize;
  } cases[] = {
      {kAlphabetGsm, 160, 1, 160, 160, 141},
      {kAlphabetGsm, 161, 2, 160, 15, 141 + 1 + 14},  // 153 + 7 and 8 + 7 septets; 15 septets fill 14 octets
      {kAlphabetUcs2, 70, 1, 140, 140, 141},
      {kAlphabetUcs2, 71, 2, 140, 14, 141 + 1 + 14},
      {kAlphabet8Bit, 140, 1, 140, 140, 141},
      {kAlphabet8Bit, 141, 2, 140, 13, 141 + 1 + 13},
  };
  for (const auto& c : cases) {
    SOutgoingSMS rec;
    rec.alphabet = c.alphabet;
    rec.text = CString(std::u16string(static_cast<std::size_t>(c.chars), u'a'));
    auto block = Assemble(rec);
    SCOPED_TRACE(testing::Message() << "alphabet " << c.alphabet << ", " << c.chars << " characters");
    EXPECT_EQ(rec.partCount, c.parts);
    ASSERT_EQ(block.size(), c.blockSize);
    EXPECT_EQ(block[0], c.firstLength);
    EXPECT_EQ(block[(c.parts - 1u) * 141], c.lastLength);
    // hasHeader is set only when the text needs more than one part.
    EXPECT_EQ(rec.hasHeader, c.parts > 1 ? 1 : 0);
    if (c.parts > 1) {
      // 05 00 03 reference count number, in every part.
      for (std::uint16_t p = 1; p <= c.parts; ++p) {
        // ud skips the part's length byte and points at the header.
        const std::uint8_t* ud = block.data() + (p - 1u) * 141 + 1;
        EXPECT_EQ(ud[0], 0x05);
        EXPECT_EQ(ud[1], 0x00);
        EXPECT_EQ(ud[2], 0x03);
        EXPECT_EQ(ud[3], rec.reference & 0xFF);
        EXPECT_EQ(ud[4], c.parts);
        EXPECT_EQ(ud[5], p);
      }
    }
  }
}

TEST(OutgoingAssembly, SizingPassWritesNothing) {
  // A default record is a text message. data stays null, so this call only sizes the record.
  SOutgoingSMS rec;
  rec.text = CString(u"hello");
  EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  EXPECT_EQ(rec.partCount, 1);
  EXPECT_EQ(rec.dataLength, 1u + 5u);  // length byte + 5 septets in 5 octets
  EXPECT_EQ(rec.data, nullptr);
  // Unknown kinds leave the record alone; a null record is no error.
  SOutgoingSMS other;
  other.kind = 9;
  EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&other)), S_OK);
  EXPECT_EQ(other.partCount, 0);
  EXPECT_EQ(other.dataLength, 0u);
  EXPECT_EQ(PrepareOutgoingSMS(nullptr), S_OK);
}

// Returns a bitmap of the given size and type, or null if creation failed, so the caller's
// ASSERT_NE stops the test. The caller owns the reference and releases it through IUnknown.
IGSMBitmap* Bitmap(int width, int height, LogoType type) {
  IGSMBitmap* b = nullptr;
  EXPECT_EQ(CreateGSMBitmap(&b), S_OK);
  if (b) EXPECT_EQ(b->CreateBitmap(width, height, type), S_OK);
  return b;
}

TEST(OutgoingAssembly, OperatorLogoInOnePart) {
  // 72 x 14 pixels: 126 bitmap bytes, a 133-byte payload.
  IGSMBitmap* bitmap = Bitmap(72, 14, OperatorLogo);
  ASSERT_NE(bitmap, nullptr);
  SOutgoingSMS rec;
  rec.kind = kOutgoingOperatorLogo;
  rec.bitmap = bitmap;
  rec.mcc = CString(u"262");
  rec.mnc = CString(u"07");
  auto block = Assemble(rec);
  EXPECT_EQ(rec.partCount, 1);
  EXPECT_EQ(rec.hasHeader, 1);
  ASSERT_EQ(block.size(), 141u);
  // The length byte is 140: header length 6 plus 6 header bytes plus the 133-byte payload. The
  // payload starts with bytes derived from the network codes set above, then the width 72 and the
  // height 14.
  const std::uint8_t head[] = {140, 0x06, 0x05, 0x04, 0x15, 0x82, 0x00, 0x00, 0x62, 0xF2, 0x70, 0x00, 72, 14, 0x01};
  for (std::size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(block[i], head[i]) << i;
  reinterpret_cast<IUnknown*>(bitmap)->Release();
}

TEST(OutgoingAssembly, LargeCallerLogoInSeveralParts) {
  // 72 x 28 pixels: 252 bitmap bytes, a 257-byte payload: 128 + 128 + 1.
  IGSMBitmap* bitmap = Bitmap(72, 28, CallerLogo);
  ASSERT_NE(bitmap, nullptr);
  SOutgoingSMS rec;
  rec.kind = kOutgoingCallerLogo;
  rec.bitmap = bitmap;
  auto block = Assemble(rec);
  ASSERT_EQ(rec.partCount, 3);
  // Each part carries 140 − 12 = 128 payload bytes after a 12-byte header (length 0x0B plus 11
  // bytes, ending in reference, count and number). The 257 bytes fill two full 141-byte parts, and
  // the last takes 1 + 12 + 1 = 14 bytes.
  ASSERT_EQ(block.size(), 141u * 2 + 1 + 12 + 1);
  for (std::uint16_t p = 1; p <= 3; ++p) {
    const std::uint8_t* part = block.data() + (p - 1u) * 141;
    EXPECT_EQ(part[0], p < 3 ? 140 : 13);
    const std::uint8_t head[] = {0x0B, 0x05, 0x04, 0x15, 0x83, 0x00, 0x00, 0x00, 0x03,
                                 static_cast<std::uint8_t>(rec.reference & 0xFF), 3, static_cast<std::uint8_t>(p)};
    for (std::size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(part[1 + i], head[i]) << "part " << p << " byte " << i;
  }
  // Offset 13 is 1 length byte plus 12 header bytes into part 1.
  EXPECT_EQ(block[13], 0x30);  // the payload begins after the header
  reinterpret_cast<IUnknown*>(bitmap)->Release();
}

TEST(OutgoingAssembly, PictureMessageCarriesTextThenImage) {
  // 72 x 28 pixels: 252 bitmap bytes; text item 5 bytes, image item 259.
  IGSMBitmap* bitmap = Bitmap(72, 28, PictureImage);
  ASSERT_NE(bitmap, nullptr);
  SOutgoingSMS rec;
  rec.kind = kOutgoingPicture;
  rec.bitmap = bitmap;
  rec.text = CString(u"Hi");
  auto block = Assemble(rec);
  ASSERT_EQ(rec.partCount, 3);  // 265 payload bytes: 128 + 128 + 9
  // The last part holds 265 − 256 = 9 payload bytes plus the 12-byte header.
  EXPECT_EQ(block[(3 - 1) * 141], 9 + 12);
  const std::uint8_t head[] = {0x0B, 0x05, 0x04, 0x15, 0x8A, 0x00, 0x00, 0x00, 0x03};
  for (std::size_t i = 0; i < sizeof head; ++i) EXPECT_EQ(block[1 + i], head[i]) << i;
  // The lengths are two-byte big-endian: 0x0002 covers the two text bytes, and 0x0100 = 256 covers
  // the image item's data, 4 bytes plus the 252 bitmap bytes. The total is 1 + 5 + 259 = 265.
  const std::uint8_t payload[] = {0x30, 0x00, 0x00, 0x02, 'H', 'i', 0x02, 0x01, 0x00, 0x00, 72, 28, 0x01};
  for (std::size_t i = 0; i < sizeof payload; ++i) EXPECT_EQ(block[13 + i], payload[i]) << i;
  reinterpret_cast<IUnknown*>(bitmap)->Release();
}

TEST(OutgoingAssembly, LogoWithoutBitmapHasNoParts) {
  SOutgoingSMS rec;
  rec.kind = kOutgoingCallerLogo;
  EXPECT_EQ(PrepareOutgoingSMS(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  // A logo record without a bitmap is no error, but it produces no parts and no data.
  EXPECT_EQ(rec.partCount, 0);
  EXPECT_EQ(rec.dataLength, 0u);
}

}  // namespace
