#pragma once
// Transfer units of an outgoing message: the per-part TP user data (length
// octet, header, characters) laid out one part after another, 141 octets a
// part except the last, so a sender finds part n at (n - 1) * 141.
#include <cstdint>
#include <vector>

#include "platform/cstring.h"
#include "platform/export.h"

constexpr std::size_t kTransferUnitSlot = 141;

struct TransferUnits {
  std::vector<std::uint8_t> block;  // all parts
  std::uint16_t partCount = 0;
  bool hasHeader = false;
  CString text;  // the text as it goes on the air (reduced for GSM and 8-bit)
};

// Text message in alphabet 0/1 (GSM), 2 (8-bit) or 4 (UCS-2); only the low
// octet of `reference` goes on the air. A text that needs more than 255
// parts gives no parts (partCount 0, empty block).
VELDRIN_API TransferUnits BuildTextTransferUnits(const CString& text, std::uint16_t alphabet, std::uint16_t reference);

// The user data of part `part` (1-based) inside `block`: pointer to its
// length octet and the octets it spans, length octet included. Null when
// the part is not in the block.
VELDRIN_API const std::uint8_t* TransferUnitPart(const std::uint8_t* block, std::size_t blockSize,
                                                 std::uint16_t part, std::uint16_t partCount, std::size_t* size);
