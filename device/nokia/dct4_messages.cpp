/*
 * Builds the byte requests sent to the phone and parses the data blocks of its replies: phone
 * status, phonebook and caller-group entries, SMS folders and records, operator and startup logos,
 * and ringtone upload. Most requests start 00 01 and write 16-bit fields big-endian through
 * PutBe16. Parsers check the reply length before reading fixed fields and answer nullopt when one
 * would fall outside the span. Phonebook entries and SMS records are lists of blocks, walked by a
 * count byte and each block's own length byte, and the walk stops at the first block that would
 * run past the span. Logos and pictures come back as spans into the caller's reply buffer, so that
 * buffer has to stay alive while they are used.
 */
#include "device/nokia/dct4_messages.h"

#include <algorithm>

#include "device/codec/gsm.h"
#include "device/codec/sms.h"

namespace dct4 {

namespace {

// The caller must know that at + 1 is inside d, because span indexing does not check bounds. Every
// call in this file follows a length test that guarantees this.
std::uint16_t Be16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}
// Only the low 16 bits of value are kept, high byte first. For example, 0x12345 is written as 23
// 45.
void PutBe16(Bytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// UCS-2 big-endian characters from `bytes`, ending early at a zero
// character; a trailing odd byte is not a character.
CString Ucs2(std::span<const std::uint8_t> bytes) {
  CString out;
  // The test i + 1 < size keeps both bytes of each pair inside the span. With 5 bytes, i takes the
  // values 0 and 2, and byte 4 is never read.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = static_cast<char16_t>((bytes[i] << 8) | bytes[i + 1]);
    if (c == 0) break;
    out += c;
  }
  return out;
}

// A text value at `at` inside a block: a length byte in bytes, then the
// characters, never beyond the block.
CString BlockText(std::span<const std::uint8_t> block, std::size_t at) {
  // An offset at or past the end gives an empty string. The length byte counts bytes and is
  // clamped to what follows it. For example, with a 10-byte block, at = 5 and a length byte of 20,
  // n = min(20, 4) = 4, which is two characters.
  if (at >= block.size()) return CString();
  const std::size_t n = std::min<std::size_t>(block[at], block.size() - at - 1);
  return Ucs2(block.subspan(at + 1, n));
}

// Maps a number block's type byte (block byte 5) to item kinds 5-8, and any other type to kind 9.
// NumberTypeFromKind reverses the mapping for 5-8 and writes 0x0A for every other kind.
std::uint16_t NumberKindFromType(std::uint8_t type) {
  switch (type) {
    case 0x02: return 6;
    case 0x03: return 5;
    case 0x04: return 8;
    case 0x06: return 7;
    default: return 9;
  }
}
std::uint8_t NumberTypeFromKind(std::uint16_t kind) {
  switch (kind) {
    case 5: return 0x03;
    case 6: return 0x02;
    case 7: return 0x06;
    case 8: return 0x04;
    default: return 0x0A;
  }
}
// The block identifier of a text item, 0 for a kind these phones do not keep.
std::uint8_t TextBlockId(std::uint16_t kind) {
  // These pairs mirror the ones ParseEntryBlocks reads, so an entry that is read and written back
  // keeps its block ids. The pairs are 10 and 0x08, 11 and 0x0A, 12 and 0x2C, 13 and 0x09.
  switch (kind) {
    case 10: return 0x08;
    case 11: return 0x0A;
    case 12: return 0x2C;
    case 13: return 0x09;
    default: return 0;
  }
}

// Each character becomes two big-endian bytes, followed by a 00 00 terminator, so n characters
// take (n + 1) * 2 bytes. The block lengths written by PutTextBlock and PhonebookWriteRequest
// count this terminator.
void PutUcs2(Bytes& out, const CString& text) {
  for (int i = 0; i < text.GetLength(); ++i) PutBe16(out, text[i]);
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

std::uint8_t MemoryCode(std::int16_t memory) { return memory == 1 ? 0x05 : 0x06; }

// ---------------------------------------------------------- phone status

Bytes SignalRequest() { return {0x00, 0x01, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x00}; }
Bytes BatteryRequest() { return {0x00, 0x01, 0x00, 0x0A, 0x02, 0x00}; }

// The value is capped at 100. A reply without a byte 8 has no reading.
std::optional<int> SignalPercent(std::span<const std::uint8_t> data) {
  if (data.size() < 9) return std::nullopt;
  return std::min<int>(data[8], 100);
}

// A bar count of zero would divide by zero, so it gives nullopt. Division rounds down: 3 of 4 bars
// gives 300 / 4 = 75. A reading above the maximum is capped at 100.
std::optional<int> BatteryPercent(std::span<const std::uint8_t> data) {
  if (data.size() < 10 || data[8] == 0) return std::nullopt;
  return std::min<int>(data[9] * 100 / data[8], 100);
}

// ------------------------------------------------------------ phonebook

Bytes PhonebookReadRequest(std::uint8_t memoryCode, std::uint16_t index) {
  // Four zeros put the index at bytes 14-15, and two zeros close the request, 18 bytes in all.
  Bytes r = {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, memoryCode, 0x00, 0x00, 0x00, 0x00};
  PutBe16(r, index);
  r.insert(r.end(), {0x00, 0x00});
  return r;
}

// The index follows the memory code directly at bytes 10-11, 14 bytes in all.
Bytes PhonebookReadRequest7110(std::uint8_t memoryCode, std::uint16_t index) {
  Bytes r = {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, memoryCode};
  PutBe16(r, index);
  r.insert(r.end(), {0x00, 0x00});
  return r;
}

// The layout matches PhonebookReadRequest7110, except that byte 8 is 0xFE instead of 0x02, the
// memory is kCallerGroupMemory, and the group number stands where the index goes.
Bytes CallerGroupReadRequest7110(std::uint16_t group) {
  Bytes r = {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0xFE, kCallerGroupMemory};
  PutBe16(r, group);
  r.insert(r.end(), {0x00, 0x00});
  return r;
}

// The index goes at bytes 12-13. Four zeros follow, then the memory code at byte 18, 22 bytes in
// all.
Bytes PhonebookDeleteRequest(std::uint8_t memoryCode, std::uint16_t index) {
  Bytes r = {0x00, 0x01, 0x00, 0x0F, 0x55, 0x01, 0x04, 0x55, 0x00, 0x10, 0xFF, 0x02};
  PutBe16(r, index);
  r.insert(r.end(), {0x00, 0x00, 0x00, 0x00, memoryCode, 0x55, 0x55, 0x55});
  return r;
}

// The index goes at bytes 12-13 and the memory code at byte 14.
Bytes PhonebookDeleteRequest7110(std::uint8_t memoryCode, std::uint16_t index) {
  Bytes r = {0x00, 0x01, 0x01, 0x0F, 0x00, 0x01, 0x04, 0x00, 0x00, 0x0C, 0x01, 0xFF};
  PutBe16(r, index);
  r.insert(r.end(), {memoryCode, 0x00, 0x00, 0x00});
  return r;
}

Bytes MemoryStatusRequest(std::uint8_t memoryCode) {
  return {0x00, 0x01, 0x00, 0x03, 0x01, memoryCode, 0x55, 0x55, 0x55, 0x00};
}
Bytes MemoryStatusRequest7110(std::uint8_t memoryCode) { return {0x00, 0x01, 0x00, 0x03, 0x02, memoryCode}; }

std::optional<MemoryStatus> ParseMemoryStatus(std::span<const std::uint8_t> data) {
  if (data.size() < 15) return std::nullopt;
  MemoryStatus s;
  // data[14] is read only after 15 bytes are known to exist. Each layout then has its own minimum
  // length: 22 bytes to reach a 16-bit value at 20-21, and 23 to reach the size at 22.
  if (data[14] == 0x10) {
    if (data.size() < 22) return std::nullopt;
    s.size = Be16(data, 18);
    s.used = Be16(data, 20);
  } else if (data[14] == 0x02) {
    if (data.size() < 23) return std::nullopt;
    s.size = data[22];
    s.used = data[21];
  } else {
    if (data.size() < 22) return std::nullopt;
    s.size = data[17];
    s.used = Be16(data, 20);
  }
  return s;
}

std::optional<MemoryStatus> ParseMemoryStatus7110(std::span<const std::uint8_t> data) {
  // Eighteen bytes cover the 16-bit fields at 14-17. Only the form whose data[10] is not 0x10
  // needs a 19th byte, for its 8-bit size at 18.
  if (data.size() < 18 || (data[10] != 0x10 && data.size() < 19)) return std::nullopt;
  MemoryStatus s;
  s.size = data[10] == 0x10 ? Be16(data, 14) : data[18];
  s.used = Be16(data, 16);
  return s;
}

// Reads the block count at countAt, then walks the blocks from `from`, moving on by each block's
// length byte. Identifiers it does not know are skipped. A count larger than the blocks present
// gives a partial entry rather than nullopt. Only a countAt outside the data gives nullopt. The
// logo span points into data.
std::optional<PhonebookEntry> ParseEntryBlocks(std::span<const std::uint8_t> data, std::size_t countAt,
                                               std::size_t from) {
  if (data.size() <= countAt) return std::nullopt;
  PhonebookEntry e;
  const int count = data[countAt];
  std::size_t pos = from;
  for (int i = 0; i < count; ++i) {
    // A block must hold its own header; one that ends past the reply, or
    // a length too small to move on, ends the list.
    if (pos + 5 > data.size()) break;
    const std::size_t len = data[pos + 3];
    if (len < 5 || pos + len > data.size()) break;
    const auto block = data.subspan(pos, len);
    switch (block[0]) {
      // Text in these blocks has its length byte at 5 and its characters from byte 6.
      case 0x07: e.name = BlockText(block, 5); break;
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x2C: {
        // This mirrors TextBlockId, so writing the entry back uses the same block ids.
        const std::uint16_t kind = block[0] == 0x08 ? 10 : block[0] == 0x09 ? 13 : block[0] == 0x0A ? 11 : 12;
        e.items.push_back({kind, BlockText(block, 5)});
        break;
      }
      case 0x0B:
        // A number block holds its type at 5 and its text length byte at 9. The test len > 9 makes
        // sure that length byte exists.
        if (len > 9) {
          e.items.push_back({NumberKindFromType(block[5]), BlockText(block, 9)});
        }
        break;
      case 0x1E:
        if (len > 5) e.group = block[5];
        break;
      case 0x0C:
        // Phones put the ringtone at byte 5, or at 7 with 5 left zero.
        if (len > 7) e.ringtone = block[5] != 0 ? block[5] : block[7];
        break;
      case 0x1B:
        // Width and height are at bytes 5 and 6, and the bitmap starts at byte 10. Its size is the
        // bit count rounded up to bytes: 72 by 14 gives (1008 + 7) / 8 = 126. The result is cut to
        // what the block holds.
        if (len > 10) {
          e.logoWidth = block[5];
          e.logoHeight = block[6];
          const std::size_t need = (static_cast<std::size_t>(e.logoWidth) * e.logoHeight + 7) / 8;
          e.logo = block.subspan(10, std::min(need, len - 10));
        }
        break;
      default: break;  // blocks these phones add that a contact does not keep
    }
    pos += len;
  }
  return e;
}

namespace {
std::optional<EntryResult> ParseEntryReply(std::span<const std::uint8_t> data, std::uint8_t memoryCode,
                                           std::uint16_t index, std::size_t memoryAt, std::size_t indexAt,
                                           std::size_t countAt) {
  // The empty marker at data[6] is tested before the location echo, so a 7-byte empty reply is
  // already kEmpty. An echo that names another memory or index gives kStale, whatever blocks
  // follow it. The blocks start right after the count byte.
  if (data.size() < 7) return std::nullopt;
  EntryResult r;
  if (data[6] == 0x0F) {
    r.reply = EntryReply::kEmpty;
    return r;
  }
  if (data.size() < indexAt + 2) return std::nullopt;
  if (data[memoryAt] != memoryCode || Be16(data, indexAt) != index) {
    r.reply = EntryReply::kStale;
    return r;
  }
  auto entry = ParseEntryBlocks(data, countAt, countAt + 1);
  if (!entry) return std::nullopt;
  r.reply = EntryReply::kEntry;
  r.entry = std::move(*entry);
  return r;
}
}  // namespace

std::optional<EntryResult> ParsePhonebookEntry(std::span<const std::uint8_t> data, std::uint8_t memoryCode,
                                               std::uint16_t index) {
  // This form has the memory echo at 11, the index at 12-13 and the block count at 21.
  return ParseEntryReply(data, memoryCode, index, 11, 12, 21);
}

std::optional<EntryResult> ParsePhonebookEntry7110(std::span<const std::uint8_t> data, std::uint8_t memoryCode,
                                                   std::uint16_t index) {
  return ParseEntryReply(data, memoryCode, index, 9, 10, 17);
}

namespace {
// One text block: id 00 00, length, number, text length, UCS-2 text 00 00.
bool PutTextBlock(Bytes& out, std::uint8_t id, std::uint8_t number, const CString& text) {
  // The block is six header bytes plus the text and its terminator. For 3 characters that is (3 +
  // 4) * 2 = 14 bytes, with a text length byte of (3 + 1) * 2 = 8. The limit admits at most 121
  // characters, and on refusal nothing is appended to out.
  const std::size_t chars = static_cast<std::size_t>(text.GetLength());
  if ((chars + 6) * 2 > 255) return false;
  out.insert(out.end(), {id, 0x00, 0x00, static_cast<std::uint8_t>((chars + 4) * 2), number,
                         static_cast<std::uint8_t>((chars + 1) * 2)});
  PutUcs2(out, text);
  return true;
}
}  // namespace

std::optional<Bytes> PhonebookWriteRequest(std::uint8_t memoryCode, std::uint16_t index,
                                           const PhonebookEntry& entry) {
  // The head is 12 bytes, with the index at 12-13 and seven zeros at 14-20. The block count byte
  // at 21 is patched once every block is written. `number` numbers the blocks from 1 and ends up
  // equal to their count.
  Bytes r = {0x00, 0x01, 0x01, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x02, memoryCode};
  PutBe16(r, index);
  r.insert(r.end(), 7, 0x00);
  r.push_back(0);  // block count, set below
  std::uint8_t number = 0;
  if (!entry.name.IsEmpty()) {
    if (!PutTextBlock(r, 0x07, ++number, entry.name)) return std::nullopt;
  }
  // A group outside 1-5, including the default 0xFFFF, writes no group block.
  if (entry.group >= 1 && entry.group <= 5) {
    r.insert(r.end(), {0x1E, 0x00, 0x00, 0x08, ++number, static_cast<std::uint8_t>(entry.group), 0x00, 0x00});
  }
  for (const EntryItem& item : entry.items) {
    // Kinds 5-9 become number blocks: ten header bytes, then the text and its terminator, giving a
    // length of (chars + 6) * 2. For example, 5 digits give 22. Kinds 10-13 become text blocks,
    // and any other kind is left out without error.
    if (item.kind >= 5 && item.kind <= 9) {
      const std::size_t chars = static_cast<std::size_t>(item.text.GetLength());
      if ((chars + 6) * 2 > 255) return std::nullopt;
      r.insert(r.end(), {0x0B, 0x00, 0x00, static_cast<std::uint8_t>((chars + 6) * 2), ++number,
                         NumberTypeFromKind(item.kind), 0x00, 0x00, 0x00,
                         static_cast<std::uint8_t>((chars + 1) * 2)});
      PutUcs2(r, item.text);
    } else if (std::uint8_t id = TextBlockId(item.kind)) {
      if (!PutTextBlock(r, id, ++number, item.text)) return std::nullopt;
    }
  }
  // Blocks that were left out are not counted here.
  r[21] = number;
  return r;
}

std::optional<std::uint16_t> WrittenIndex(std::span<const std::uint8_t> data) {
  if (data.size() <= 14) return std::nullopt;
  return Be16(data, 12);
}

std::optional<Bytes> CallerGroupWriteRequest(int group, const CString& name, std::uint8_t ringtone, int width,
                                             int height, std::span<const std::uint8_t> bits) {
  // Group, width and height are checked before anything is built. Three blocks are always written:
  // group, picture-shown flag (1 only when bits is non-empty) and ringtone. The ringtone sits at
  // the block's byte 7, where ParseEntryBlocks reads it when byte 5 is zero. With the optional
  // name and picture, the count runs from 3 to 5.
  if (group < 1 || group > 5 || width < 0 || width > 255 || height < 0 || height > 255) return std::nullopt;
  Bytes r = {0x00, 0x01, 0x01, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x02, kCallerGroupMemory};
  PutBe16(r, static_cast<std::size_t>(group));
  r.insert(r.end(), 7, 0x00);
  r.push_back(0);
  std::uint8_t number = 0;
  r.insert(r.end(), {0x1E, 0x00, 0x00, 0x08, ++number, static_cast<std::uint8_t>(group), 0x00, 0x00});
  r.insert(r.end(), {0x1C, 0x00, 0x00, 0x08, ++number, static_cast<std::uint8_t>(bits.empty() ? 0 : 1), 0x00, 0x00});
  r.insert(r.end(), {0x0C, 0x00, 0x00, 0x08, ++number, 0x00, 0x00, ringtone});
  if (!name.IsEmpty() && !PutTextBlock(r, 0x07, ++number, name)) return std::nullopt;
  if (!bits.empty()) {
    // The picture block is ten header bytes plus the bitmap, so up to 245 bitmap bytes fit. For
    // example, 72 by 14 needs 126 bytes, giving a block length of 136. The bits are written
    // exactly as given.
    if (bits.size() + 10 > 255) return std::nullopt;
    r.insert(r.end(), {0x1B, 0x00, 0x00, static_cast<std::uint8_t>(bits.size() + 10), ++number,
                       static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height), 0x00, 0x00,
                       static_cast<std::uint8_t>(bits.size())});
    r.insert(r.end(), bits.begin(), bits.end());
  }
  r[21] = number;
  return r;
}

// ------------------------------------------------------------------ SMS

Bytes SmsMemoryStatusRequest() { return {0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x01}; }

std::optional<SmsMemoryStatus> ParseSmsMemoryStatus(std::span<const std::uint8_t> data) {
  if (data.size() < 26) return std::nullopt;
  SmsMemoryStatus s;
  s.phoneSize = Be16(data, 10);
  s.phoneUsed = Be16(data, 12);
  s.simSize = Be16(data, 22);
  s.simUsed = Be16(data, 24);
  return s;
}

Bytes SmsFolderNamesRequest() { return {0x00, 0x01, 0x00, 0x12, 0x00, 0x00}; }

// Ids 2-5 give kinds 1, 2, 3 and 6. Ids 0 and 1 give 0, and every id from 6 up gives 11.
std::uint16_t FolderKind(std::uint16_t id) {
  switch (id) {
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 6;
    default: return id < 6 ? 0 : 11;
  }
}

// A folder block that starts too near the end makes the whole list nullopt. A name whose character
// count runs past the end is cut to the bytes that are there. Each block moves on by its own
// length byte, not by the size of its name.
std::optional<std::vector<Folder>> ParseSmsFolderNames(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  std::vector<Folder> folders;
  const int count = data[5];
  std::size_t pos = 6;
  for (int i = 0; i < count; ++i) {
    if (pos + 4 > data.size()) return std::nullopt;
    const std::size_t len = data[pos + 1];
    Folder f;
    f.id = data[pos + 2];
    f.kind = FolderKind(f.id);
    const std::size_t chars = data[pos + 3];
    const std::size_t end = std::min(data.size(), pos + 4 + chars * 2);
    f.name = Ucs2(data.subspan(pos + 4, end - (pos + 4)));
    folders.push_back(f);
    // A block that does not move the reading on ends the list rather
    // than reading the same bytes again.
    if (len == 0) break;
    pos += len;
  }
  return folders;
}

std::uint8_t SmsMemoryByte(std::int16_t memory) { return memory == 1 ? 0x02 : 0x01; }

Bytes SmsFolderStatusRequest(std::uint8_t memoryByte, std::uint8_t folder) {
  return {0x00, 0x01, 0x00, 0x0C, memoryByte, folder, 0x0F, 0x55, 0x55, 0x55};
}

std::optional<std::vector<std::uint16_t>> ParseSmsFolderStatus(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return std::nullopt;
  const std::size_t count = Be16(data, 6);
  // A listing the link accepted cut short holds fewer locations than it
  // announces: those that came are read.
  std::vector<std::uint16_t> out;
  // For example, a count of 3 in a 12-byte reply reads locations 8-9 and 10-11, then stops,
  // because 8 + 2 * 2 + 1 = 13 is not below 12.
  for (std::size_t i = 0; i < count && 8 + i * 2 + 1 < data.size(); ++i) out.push_back(Be16(data, 8 + i * 2));
  return out;
}

// Memory byte at 4, folder at 5, location at 6-7, then 01 00, 10 bytes in all.
Bytes SmsReadRequest(std::int16_t memory, std::uint8_t folder, std::uint16_t location) {
  Bytes r = {0x00, 0x01, 0x00, 0x02, SmsMemoryByte(memory), folder};
  PutBe16(r, location);
  r.insert(r.end(), {0x01, 0x00});
  return r;
}

Bytes SmsDeleteRequest(std::int16_t memory, std::uint8_t folder, std::uint16_t location) {
  // Memory 0 is sent as 0x00 instead of going through SmsMemoryByte, which would give 0x01.
  const std::uint8_t m = memory == 0 ? 0x00 : SmsMemoryByte(memory);
  Bytes r = {0x00, 0x01, 0x00, 0x04, m, folder};
  PutBe16(r, location);
  r.insert(r.end(), {0x0F, 0x55});
  return r;
}

// Walks the PDU's fields in order and keeps spans of the other party's address and the
// service-centre address. It then writes the frame head, the address blocks, an optional validity
// block and the user-data block. Finally it patches the length in f[1].
std::optional<Bytes> SmsFrameFromPdu(std::span<const std::uint8_t> pdu) {
  if (pdu.empty()) return std::nullopt;
  // The service-centre field is its length octet plus that many octets. A first octet of 7 gives
  // sca = 8, which puts the PDU's first octet at pdu[8]. More than 11 octets would not fit the
  // 12-byte address field written below.
  const std::size_t sca = 1u + pdu[0];
  if (sca > 12 || sca >= pdu.size()) return std::nullopt;
  std::size_t pos = sca;
  const std::uint8_t fo = pdu[pos++];
  // The low two bits of the first octet are the message type: 0 for a received (deliver) message,
  // 1 for an outgoing (submit) one. Any other type is refused.
  const int kind = fo & 0x03;
  if (kind > 1) return std::nullopt;
  std::uint8_t mr = 0;
  if (kind == 1) {
    if (pos >= pdu.size()) return std::nullopt;
    mr = pdu[pos++];
  }
  if (pos >= pdu.size()) return std::nullopt;
  // The address length octet counts digits. The field is that count rounded up to octets, plus the
  // length and type octets: 11 digits give 2 + 6 = 8. The check also leaves room for PID and DCS.
  const std::size_t address = 2 + (static_cast<std::size_t>(pdu[pos]) + 1) / 2;
  if (address > 12 || pos + address + 2 > pdu.size()) return std::nullopt;
  const auto party = pdu.subspan(pos, address);
  pos += address;
  const std::uint8_t pid = pdu[pos++], dcs = pdu[pos++];
  std::span<const std::uint8_t> stamp;
  int validity = -1;
  if (kind == 0) {
    if (pos + 7 > pdu.size()) return std::nullopt;
    stamp = pdu.subspan(pos, 7);
    pos += 7;
  } else {
    // Bits 3-4 of the first octet give the validity-period format: none, relative (one octet), or
    // one of the 7-octet forms.
    const int format = (fo >> 3) & 0x03;
    const std::size_t n = format == 0 ? 0 : format == 2 ? 1 : 7;
    if (pos + n > pdu.size()) return std::nullopt;
    // Only the relative form has a place in the frame.
    if (n == 1) validity = pdu[pos];
    pos += n;
  }
  if (pos >= pdu.size()) return std::nullopt;
  const std::uint8_t udl = pdu[pos++];
  const auto ud = pdu.subspan(pos);
  // The user data is everything after the UDL octet, up to 140 octets. The UDL is copied
  // unchanged, and for 7-bit text it counts septets, not octets.
  if (ud.size() > 140) return std::nullopt;
  // The first byte is 0x00 for a received message and 0x02 for an outgoing one. Byte 1 holds the
  // length and is filled in last.
  Bytes f = {static_cast<std::uint8_t>(kind == 0 ? 0x00 : 0x02), 0x00, fo};
  if (kind == 0) {
    f.insert(f.end(), {pid, dcs});
    f.insert(f.end(), stamp.begin(), stamp.end());
    f.insert(f.end(), {0x55, 0x55, 0x55, 0x03});
  } else {
    f.insert(f.end(), {mr, pid, dcs, 0x00, static_cast<std::uint8_t>(validity >= 0 ? 4 : 3)});
  }
  // Each address block is 82 10, the block id and the octet count, then the field padded with
  // zeros to 12 bytes, 16 bytes in all. The checks above keep every field at 12 bytes or less, so
  // the padding count stays non-negative.
  auto number = [&f](std::uint8_t which, std::span<const std::uint8_t> field, std::size_t octets) {
    f.insert(f.end(), {0x82, 0x10, which, static_cast<std::uint8_t>(octets)});
    f.insert(f.end(), field.begin(), field.end());
    f.insert(f.end(), 12 - field.size(), 0x00);
  };
  number(0x01, party, party.size());
  const auto centre = pdu.subspan(0, sca);
  // A centre field with length octet 0 is written with an octet count of 0, though its single byte
  // still sits in the padded field.
  number(0x02, centre, pdu[0] == 0 ? 0 : centre.size());
  if (validity >= 0) f.insert(f.end(), {0x08, 0x04, 0x01, static_cast<std::uint8_t>(validity)});
  // The block is 80, its length, the octet count, the UDL and the data. With at most 140 data
  // octets the length is at most 144.
  f.insert(f.end(), {0x80, static_cast<std::uint8_t>(ud.size() + 4), static_cast<std::uint8_t>(ud.size()), udl});
  f.insert(f.end(), ud.begin(), ud.end());
  // The length counts every byte after the first two and is capped at 255 to fit one byte.
  f[1] = static_cast<std::uint8_t>(std::min<std::size_t>(f.size() - 2, 0xFF));
  return f;
}

Bytes SmsSaveRequest(std::uint8_t memoryByte, std::uint8_t folder, std::uint16_t location, std::uint8_t status,
                     std::span<const std::uint8_t> frame) {
  Bytes r = {0x00, 0x01, 0x00, 0x00, memoryByte, folder};
  PutBe16(r, location);
  r.insert(r.end(), {status, 0x01});
  r.insert(r.end(), frame.begin(), frame.end());
  return r;
}

std::optional<SavedAt> ParseSaveReply(std::span<const std::uint8_t> data) {
  if (data.size() < 9 || data[4] != 0x00) return std::nullopt;
  return SavedAt{data[8], Be16(data, 6)};
}

Bytes SmsSendRequest(std::span<const std::uint8_t> frame) {
  Bytes r = {0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x55, 0x55, 0x01};
  r.insert(r.end(), frame.begin(), frame.end());
  return r;
}

HRESULT DecodeSmsRecord(std::span<const std::uint8_t> data, _SSMSMessage& msg, SmsPicture& picture) {
  // These fields are cleared before any check, so an SMS_E_BAD_PDU return still leaves the times,
  // numbers, centre, part fields and picture reset.
  msg.sentTime = CTime();
  msg.time = CTime();
  msg.numbers.clear();
  msg.serviceCentre = CString();
  msg.partNumber = 1;
  msg.partCount = 1;
  picture = SmsPicture{};
  if (data.size() < 30) return SMS_E_BAD_PDU;
  // Bit 7 of byte 14 marks a picture message and wins over the low values. Otherwise 0 is deliver,
  // 1 is status report, 2 is submit, and any other value is a bad record.
  const bool pictureMessage = (data[14] & 0x80) != 0;
  switch (pictureMessage ? 0xFF : data[14]) {
    case 0xFF: msg.kind = SMS_KIND_PICTURE; break;
    case 0: msg.kind = SMS_KIND_DELIVER; break;
    case 1: msg.kind = SMS_KIND_STATUS_REPORT; break;
    case 2: msg.kind = SMS_KIND_SUBMIT; break;
    default: return SMS_E_BAD_PDU;
  }
  // 1 is read, 3 unread and 5 sent. Every other value counts as unsent.
  switch (data[5]) {
    case 1: msg.status = SMS_STATUS_READ; break;
    case 3: msg.status = SMS_STATUS_UNREAD; break;
    case 5: msg.status = SMS_STATUS_SENT; break;
    default: msg.status = SMS_STATUS_UNSENT; break;
  }
  // A received message's time is at 19 and a picture's at 23. A report has its sent time at 19 and
  // its second time at 26, and reports shorter than 34 bytes are refused.
  if (msg.kind == SMS_KIND_DELIVER) {
    msg.time = GetTime(data.data() + 19);
  } else if (msg.kind == SMS_KIND_PICTURE) {
    msg.time = GetTime(data.data() + 23);
  } else if (msg.kind == SMS_KIND_STATUS_REPORT) {
    if (data.size() < 34) return SMS_E_BAD_PDU;
    msg.sentTime = GetTime(data.data() + 19);
    msg.time = GetTime(data.data() + 26);
    const std::uint8_t st = data[18];
    // Bit 6 means failed and bit 5 pending. Otherwise a low five-bit value of 2 or less means
    // delivered: 0x00 gives delivered, 0x21 pending, 0x41 failed. flags is assigned here, so only
    // the concatenation bits ORed in below join it.
    msg.flags = (st & 0x40) ? SMS_REPORT_FAILED
                : (st & 0x20) ? SMS_REPORT_PENDING
                : (st & 0x1F) <= 2 ? SMS_REPORT_DELIVERED
                                   : 0;
  }
  const std::uint8_t dcs = pictureMessage ? data[22] : data[18];
  // Bits 2-3 of the DCS select the coding. For example, DCS 0x08 gives (0x08 >> 2) & 3 = 2, which
  // is UCS-2.
  static constexpr std::uint8_t kCodings[] = {SMS_CODING_GSM, SMS_CODING_8BIT, SMS_CODING_UCS2, SMS_CODING_NONE};
  // A report's byte 18 is its outcome, not a coding: its text, if any, is
  // read as 7-bit.
  const std::uint8_t coding = msg.kind == SMS_KIND_STATUS_REPORT ? SMS_CODING_GSM : kCodings[(dcs >> 2) & 3];
  msg.coding = coding;
  // Bit 6 of byte 16 says the user data starts with a header.
  const bool header = (data[16] & 0x40) != 0;

  // The block count is at 21 for submit, 29 for deliver, and 33 for picture messages and reports.
  // A record too short to hold it is read as having no blocks.
  std::size_t countAt = 21;
  if (msg.kind == SMS_KIND_PICTURE || msg.kind == SMS_KIND_STATUS_REPORT) countAt = 33;
  else if (msg.kind == SMS_KIND_DELIVER) countAt = 29;
  int blocks = countAt < data.size() ? data[countAt] : 0;
  // No blocks are read for a picture message with sent or unsent status, but its image is still
  // read below.
  if (msg.kind == SMS_KIND_PICTURE && (msg.status == SMS_STATUS_SENT || msg.status == SMS_STATUS_UNSENT)) blocks = 0;
  std::size_t pos = countAt + 1;
  bool sawText = false;
  for (int i = 0; i < blocks; ++i) {
    if (pos + 2 > data.size()) break;
    const std::size_t len = data[pos + 1];
    // Here a block's length is at byte 1, not byte 3 as in phonebook blocks. A length below 2
    // would not move the walk on, so it ends the walk.
    if (len < 2 || pos + len > data.size()) break;
    const auto block = data.subspan(pos, len);
    if (block[0] == 0x80 && len >= 4) {
      sawText = true;
      // Bytes 2 and 3 are the octet count and the UDL, in the order SmsFrameFromPdu writes them.
      // The larger of the two is taken.
      const std::size_t udl = std::max(block[2], block[3]);
      const auto ud = block.subspan(4);
      std::size_t headerOctets = 0;
      if (header && !ud.empty()) {
        // The header's first octet is its length, and headerOctets counts that octet too: 05 00 03
        // 2A 02 01 gives 6, with reference 0x2A, 2 parts, and this being part 1. Element 0 carries
        // an 8-bit reference and element 8 a 16-bit one. An element that runs past the header ends
        // the walk.
        headerOctets = std::min<std::size_t>(ud[0] + 1u, ud.size());
        for (std::size_t e = 1; e + 1 < headerOctets;) {
          const std::uint8_t id = ud[e], elen = ud[e + 1];
          if (e + 2 + elen > headerOctets) break;
          if (id == 0x00 && elen == 3) {
            msg.reference = ud[e + 2];
            msg.partCount = ud[e + 3];
            msg.partNumber = ud[e + 4];
            msg.flags |= SMS_FLAG_CONCATENATED;
          } else if (id == 0x08 && elen == 4) {
            msg.reference = static_cast<std::uint16_t>((ud[e + 2] << 8) | ud[e + 3]);
            msg.partCount = ud[e + 4];
            msg.partNumber = ud[e + 5];
            msg.flags |= SMS_FLAG_CONCATENATED;
          }
          e += 2 + elen;
        }
      }
      if (coding == SMS_CODING_GSM) {
        // Never more septets than the block's octets hold.
        const std::size_t septets = std::min(udl, ud.size() * 8 / 7);
        msg.text = SevenToEight(ud.data(), static_cast<std::uint32_t>(septets),
                                static_cast<std::uint32_t>(headerOctets));
      } else if (coding == SMS_CODING_8BIT) {
        CString text;
        // Each byte after the header becomes the character with that code. The text stops at the
        // UDL, the end of the block or a zero byte.
        for (std::size_t k = headerOctets; k < ud.size() && k < udl && ud[k] != 0; ++k)
          text += static_cast<char16_t>(ud[k]);
        msg.text = text;
      } else if (coding == SMS_CODING_UCS2) {
        // The text runs from headerOctets up to the UDL, clamped to the block. The max keeps end
        // from falling below the header.
        const std::size_t end = std::min(ud.size(), std::max(udl, headerOctets));
        msg.text = Ucs2(ud.subspan(headerOctets, end - headerOctets));
      } else {
        msg.text = CString(kSmsNotDisplayable);
      }
    } else if (block[0] == 0x82 && len >= 5) {
      const auto field = block.subspan(4);
      if (block[2] == 0x01) {
        CString number = GetNumberFromAddress(field.data(), field.size(), 0);
        if (!number.IsEmpty()) msg.numbers.push_back(number);
      } else {
        msg.serviceCentre = GetNumberFromAddress(field.data(), field.size(), 1);
      }
    } else if (block[0] == 0x08 && len >= 10 && block[2] == 0x07) {
      msg.sentTime = GetTime(block.data() + 3);
    }
    pos += len;
  }
  if (!sawText && coding == SMS_CODING_NONE) msg.text = CString(kSmsNotDisplayable);
  if (msg.kind == SMS_KIND_PICTURE) {
    // The image position comes from byte 17. For example, data[17] of 0x20 gives at = 45, width
    // and height at 46 and 47, and the bitmap from 50. The bitmap is the bit count rounded up to
    // bytes, cut to what arrived.
    const std::size_t at = static_cast<std::size_t>(data[17]) + 13;
    if (at + 5 <= data.size()) {
      picture.width = data[at + 1];
      picture.height = data[at + 2];
      const std::size_t need = (static_cast<std::size_t>(picture.width) * picture.height + 7) / 8;
      picture.bits = data.subspan(at + 5, std::min(need, data.size() - at - 5));
    }
  }
  return S_OK;
}

Bytes SmsFolderNamesRequest7110() { return {0x00, 0x01, 0x00, 0x7A, 0x00, 0x00}; }

// Names have no length prefix. Each runs in two-byte steps to a 00 00 pair, and the next id
// follows that pair. A name without a terminator takes the rest of the data, and if more folders
// are announced the list becomes nullopt. Id 0x08 is kind 1, 0x10 is kind 2, and every other id is
// kind 0.
std::optional<std::vector<Folder>> ParseSmsFolderNames7110(std::span<const std::uint8_t> data) {
  if (data.size() < 5) return std::nullopt;
  std::vector<Folder> folders;
  std::size_t pos = 5;
  for (int i = 0; i < data[4]; ++i) {
    if (pos >= data.size()) return std::nullopt;
    Folder f;
    f.id = data[pos++];
    std::size_t end = pos;
    while (end + 1 < data.size() && (data[end] != 0 || data[end + 1] != 0)) end += 2;
    f.name = Ucs2(data.subspan(pos, end - pos));
    f.kind = f.id == 0x08 ? 1 : f.id == 0x10 ? 2 : 0;
    folders.push_back(f);
    pos = end + 2;
  }
  return folders;
}

Bytes SmsFolderStatusRequest7110(std::uint8_t folder) { return {0x00, 0x01, 0x01, 0x6B, folder, 0x0F, 0x01}; }

std::optional<std::vector<std::uint16_t>> ParseSmsFolderStatus7110(std::span<const std::uint8_t> data) {
  if (data.size() < 6) return std::nullopt;
  const std::size_t count = Be16(data, 4);
  std::vector<std::uint16_t> out;
  // This is the same clamped read as ParseSmsFolderStatus, with the count at 4 and the locations
  // from 6.
  for (std::size_t i = 0; i < count && 6 + i * 2 + 1 < data.size(); ++i) out.push_back(Be16(data, 6 + i * 2));
  return out;
}

Bytes SmsReadRequest7110(std::uint8_t folder, std::uint16_t location) {
  Bytes r = {0x00, 0x01, 0x01, 0x07, folder};
  PutBe16(r, location);
  r.insert(r.end(), {0x01, 0x65, 0x01});
  return r;
}

Bytes SmsDeleteRequest7110(std::uint8_t folder, std::uint16_t location) {
  // Folder at 4, location at 5-6, then 01.
  Bytes r = {0x00, 0x01, 0x01, 0x0A, folder};
  PutBe16(r, location);
  r.push_back(0x01);
  return r;
}

// ---------------------------------------------------------------- logos

Bytes OperatorLogoGetRequest() { return {0x00, 0x01, 0x00, 0x23, 0x00, 0x00, 0x55, 0x55, 0x55}; }

std::optional<OperatorLogoReply> ParseOperatorLogo(std::span<const std::uint8_t> data) {
  // The network code is the three bytes at 12-14. Width and height need 22 bytes. The strips are
  // (height + 7) / 8 bytes per column, so 72 by 14 gives 2 * 72 = 144. They are read from byte 26
  // and cut to what arrived.
  if (data.size() < 15) return std::nullopt;
  OperatorLogoReply r;
  std::copy_n(data.begin() + 12, 3, r.code);
  if (data.size() >= 22) {
    r.width = data[20];
    r.height = data[21];
    const std::size_t need = static_cast<std::size_t>((r.height + 7) / 8) * r.width;
    if (data.size() > 26) r.strips = data.subspan(26, std::min(need, data.size() - 26));
  }
  return r;
}

Bytes OperatorLogoSetRequest(std::span<const std::uint8_t> code, int width, int height,
                             std::span<const std::uint8_t> strips) {
  // Exactly three bytes of code are copied, so code must hold at least three. The block length
  // byte is strips + 8, and the strip size is written twice as 16 bits before the strips.
  Bytes r = {0x00, 0x01, 0x00, 0x25, 0x01, 0x55, 0x00, 0x00, 0x55, 0x02, 0x0C, 0x08};
  r.insert(r.end(), code.begin(), code.begin() + 3);
  r.insert(r.end(), {0x02, 0x00, 0x00, 0x1A, static_cast<std::uint8_t>(strips.size() + 8),
                     static_cast<std::uint8_t>(width), static_cast<std::uint8_t>(height)});
  PutBe16(r, strips.size());
  PutBe16(r, strips.size());
  r.insert(r.end(), strips.begin(), strips.end());
  return r;
}

Bytes OperatorLogoClearRequest(std::span<const std::uint8_t> code) {
  // This is the same 12-byte head as the set request except for byte 9, followed by the code and
  // 03 55 55.
  Bytes r = {0x00, 0x01, 0x00, 0x25, 0x01, 0x55, 0x00, 0x00, 0x55, 0x01, 0x0C, 0x08};
  r.insert(r.end(), code.begin(), code.begin() + 3);
  r.insert(r.end(), {0x03, 0x55, 0x55});
  return r;
}

Bytes StartupLogoGetRequest() { return {0x00, 0x01, 0x00, 0x02, 0x0F}; }

Bytes StartupLogoSetRequest(int width, int height, std::span<const std::uint8_t> strips) {
  // Height, width and size are written in the tag order ParseStartupLogo needs, because it refuses
  // a size tag seen before both dimensions.
  Bytes r = {0x00, 0x01, 0x00, 0x04, 0x0F, 0x00, 0x00, 0x00, 0x04, 0xC0, 0x02};
  PutBe16(r, static_cast<std::size_t>(height));
  r.insert(r.end(), {0xC0, 0x03});
  PutBe16(r, static_cast<std::size_t>(width));
  r.insert(r.end(), {0xC0, 0x04});
  PutBe16(r, strips.size());
  r.insert(r.end(), strips.begin(), strips.end());
  return r;
}

std::optional<StartupLogo> ParseStartupLogo(std::span<const std::uint8_t> data) {
  StartupLogo logo;
  bool haveHeight = false, haveWidth = false;
  // Scans byte by byte from 4 for a C0 tag. A known dimension tag skips its three remaining bytes,
  // and any other byte moves on by one. The size tag ends the scan, with the strips cut to the
  // bytes after it. Without a size tag the result is nullopt.
  for (std::size_t i = 4; i + 3 < data.size(); ++i) {
    if (data[i] != 0xC0) continue;
    const std::uint16_t value = Be16(data, i + 2);
    switch (data[i + 1]) {
      case 0x02: logo.height = value; haveHeight = true; i += 3; break;
      case 0x03: logo.width = value; haveWidth = true; i += 3; break;
      case 0x04: {
        if (!haveHeight || !haveWidth) return std::nullopt;
        const std::size_t from = i + 4;
        const std::size_t n = std::min<std::size_t>(value, data.size() - from);
        logo.strips = data.subspan(from, n);
        return logo;
      }
      default: break;
    }
  }
  return std::nullopt;
}

// ------------------------------------------------------------ ringtones

Bytes RingtoneSlotRequest() {
  return {0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x06, 0xE1, 0x00, 0xFF, 0x06, 0xE1};
}

std::optional<std::uint8_t> ParseRingtoneSlot(std::span<const std::uint8_t> data) {
  if (data.size() < 16) return std::nullopt;
  return data[15];
}

Bytes RingtoneUploadRequest(std::uint8_t slot, std::span<const std::uint8_t> coded) {
  // A tone longer than 0xFFFF bytes keeps only the low 16 bits of its length in bytes 31-32.
  Bytes r(33, 0x00);
  r[0] = slot;
  r[1] = 0x01;
  r[3] = 0x0D;
  r[31] = static_cast<std::uint8_t>((coded.size() >> 8) & 0xFF);
  r[32] = static_cast<std::uint8_t>(coded.size() & 0xFF);
  r.insert(r.end(), coded.begin(), coded.end());
  return r;
}

}  // namespace dct4
