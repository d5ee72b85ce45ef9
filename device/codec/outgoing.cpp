/*
 * Builds the block that carries a text message to the phone, and finds one part in it again.
 * BuildTextTransferUnits reduces the text to what the chosen coding carries and cuts it with
 * SmsTextParts. It writes each part as a length octet, a concatenation header when there are
 * several parts, and the packed user data. TransferUnitPart relies on every part but the last
 * starting at a multiple of kTransferUnitSlot.
 */
#include "device/codec/outgoing.h"

#include <algorithm>

#include "device/codec/gsm.h"
#include "device/codec/sms.h"

namespace {
// The zero fill makes the next part start exactly one slot after this one, as TransferUnitPart
// assumes.
void PadToSlot(std::vector<std::uint8_t>& block, std::size_t partStart) {
  block.resize(partStart + kTransferUnitSlot, 0);
}
}  // namespace

TransferUnits BuildTextTransferUnits(const CString& input, std::uint16_t alphabet, std::uint16_t reference) {
  TransferUnits t;
  CString text(input);
  std::uint8_t coding;
  if (alphabet == SMS_CODING_UCS2) {
    coding = SMS_CODING_UCS2;
  } else if (alphabet == SMS_CODING_8BIT) {
    // Only the low byte of each character is stored below, so the text goes through the ANSI and
    // GSM filter first.
    text = UnicodeToSMS(text);
    coding = SMS_CODING_8BIT;
  } else {
    // What the alphabet lacks is replaced here, so that the text reported
    // back is the text that goes on the air.
    text = ReduceToGsmAlphabet(text).text;
    coding = SMS_CODING_GSM;
  }
  t.text = text;
  const std::vector<std::pair<int, int>> cuts = SmsTextParts(text, coding);
  const int parts = static_cast<int>(cuts.size());
  // One octet numbers the parts: more would wrap and mislead the phone.
  if (parts > kMaxSmsParts) return t;
  t.partCount = static_cast<std::uint16_t>(parts);
  t.hasHeader = parts > 1;
  for (int p = 0; p < parts; ++p) {
    const std::size_t start = t.block.size();
    const auto& cut = cuts[static_cast<std::size_t>(p)];
    const char16_t* piece = text.c_str() + cut.first;
    const std::uint32_t chars = static_cast<std::uint32_t>(cut.second - cut.first);
    std::uint32_t udl;
    if (coding == SMS_CODING_UCS2)
      udl = 2 * chars;
    else if (coding == SMS_CODING_8BIT)
      udl = chars;
    else
      udl = GsmSeptetCount(piece, chars);
    // For 7-bit, the 6 header octets are 48 bits plus one fill bit, so they take 7 septets. Text
    // therefore starts at septet 7, the offset given to EightToSeven.
    if (parts > 1) udl += coding == SMS_CODING_GSM ? 7 : 6;
    t.block.push_back(static_cast<std::uint8_t>(udl));
    if (parts > 1) {
      const std::uint8_t header[6] = {0x05, 0x00, 0x03, static_cast<std::uint8_t>(reference & 0xFF),
                                      static_cast<std::uint8_t>(parts), static_cast<std::uint8_t>(p + 1)};
      t.block.insert(t.block.end(), header, header + 6);
    }
    if (coding == SMS_CODING_UCS2) {
      for (std::uint32_t i = 0; i < chars; ++i) {
        t.block.push_back(static_cast<std::uint8_t>(piece[i] >> 8));
        t.block.push_back(static_cast<std::uint8_t>(piece[i] & 0xFF));
      }
    } else if (coding == SMS_CODING_8BIT) {
      for (std::uint32_t i = 0; i < chars; ++i) t.block.push_back(static_cast<std::uint8_t>(piece[i] & 0xFF));
    } else {
      const std::size_t at = t.block.size();
      // Each character takes at most two septets, so this buffer is large enough. The zeros supply
      // the fill bit EightToSeven requires, and the resize that follows trims the buffer to the
      // octets it used.
      t.block.resize(at + 2 * std::size_t(chars) + 1, 0);
      const std::uint32_t n = EightToSeven(piece, t.block.data() + at, chars, parts > 1 ? 7 : 0, true);
      t.block.resize(at + n);
    }
    if (p + 1 < parts) PadToSlot(t.block, start);
  }
  return t;
}

const std::uint8_t* TransferUnitPart(const std::uint8_t* block, std::size_t blockSize, std::uint16_t part,
                                     std::uint16_t partCount, std::size_t* size) {
  if (part < 1 || part > partCount) return nullptr;
  const std::size_t offset = std::size_t(part - 1) * kTransferUnitSlot;
  if (offset >= blockSize) return nullptr;
  std::size_t n;
  if (part < partCount) {
    n = kTransferUnitSlot;
  } else {
    // The last part: the remainder, a full slot when it divides evenly.
    const std::size_t rem = blockSize % kTransferUnitSlot;
    // For example, a two-part block of one slot plus 40 bytes gives the last part 40 bytes.
    n = rem == 0 ? kTransferUnitSlot : rem;
  }
  if (offset + n > blockSize) return nullptr;
  if (size) *size = n;
  return block + offset;
}
