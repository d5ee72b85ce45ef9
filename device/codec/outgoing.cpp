#include "device/codec/outgoing.h"

#include <algorithm>

#include "device/codec/gsm.h"
#include "device/codec/sms.h"

namespace {
void PadToSlot(std::vector<std::uint8_t>& block, std::size_t partStart) {
  block.resize(partStart + kTransferUnitSlot, 0);
}
}  // namespace

TransferUnits BuildTextTransferUnits(const CString& input, std::uint16_t alphabet, std::uint16_t reference) {
  TransferUnits t;
  CString text(input);
  int single, perPart;
  if (alphabet == SMS_CODING_UCS2) {
    single = 70;
    perPart = 67;
  } else if (alphabet == SMS_CODING_8BIT) {
    text = UnicodeToSMS(text);
    single = 140;
    perPart = 134;
  } else {
    text = UnicodeToSMS(text);
    single = 160;
    perPart = 153;
  }
  t.text = text;
  const int length = text.GetLength();
  const int parts = length <= single ? 1 : (length + perPart - 1) / perPart;
  const int chunk = parts == 1 ? single : perPart;
  t.partCount = static_cast<std::uint16_t>(parts);
  t.hasHeader = parts > 1;
  for (int p = 0; p < parts; ++p) {
    const std::size_t start = t.block.size();
    const CString piece = text.Mid(p * chunk, chunk);
    const int chars = piece.GetLength();
    int udl = alphabet == SMS_CODING_UCS2 ? 2 * chars : chars;
    if (parts > 1) udl += alphabet == SMS_CODING_UCS2 || alphabet == SMS_CODING_8BIT ? 6 : 7;
    t.block.push_back(static_cast<std::uint8_t>(udl));
    if (parts > 1) {
      const std::uint8_t header[6] = {0x05, 0x00, 0x03, static_cast<std::uint8_t>(reference & 0xFF),
                                      static_cast<std::uint8_t>(parts), static_cast<std::uint8_t>(p + 1)};
      t.block.insert(t.block.end(), header, header + 6);
    }
    if (alphabet == SMS_CODING_UCS2) {
      for (int i = 0; i < chars; ++i) {
        t.block.push_back(static_cast<std::uint8_t>(piece.GetAt(i) >> 8));
        t.block.push_back(static_cast<std::uint8_t>(piece.GetAt(i) & 0xFF));
      }
    } else if (alphabet == SMS_CODING_8BIT) {
      for (int i = 0; i < chars; ++i) t.block.push_back(static_cast<std::uint8_t>(piece.GetAt(i) & 0xFF));
    } else {
      const std::size_t at = t.block.size();
      t.block.resize(at + static_cast<std::size_t>(chars) + 1, 0);
      std::uint32_t n = EightToSeven(piece.c_str(), t.block.data() + at, static_cast<std::uint32_t>(chars),
                                     parts > 1 ? 7 : 0, true);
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
    n = rem == 0 ? kTransferUnitSlot : rem;
  }
  if (offset + n > blockSize) return nullptr;
  if (size) *size = n;
  return block + offset;
}
