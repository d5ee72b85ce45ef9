/*
 * Reads and writes a container whose header holds a table of little-endian 32-bit offsets, then a
 * table of sizes and, for named formats, a fixed-width NUL-padded name for each entry, followed by
 * the entry data. ParseContainerHeader decodes the table for format.entries slots, and
 * BuildContainer writes the header and then appends each item's data in order. Both require
 * IsPlainFileName for any entry that carries data, so a name cannot reach outside its folder.
 */
#include "setup/desktop/containers.h"

#include <cstring>

namespace qsetup {
namespace {

// Little-endian: the bytes 01 00 00 00 read as 1. The caller must keep at+3 inside b.
std::uint32_t ReadU32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  // Rejects both '/' and '\\' so no path level can be expressed; "." and ".." would name a
  // directory.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string::npos;
}

std::optional<std::vector<ContainerEntry>> ParseContainerHeader(std::span<const std::uint8_t> header,
                                                                const ContainerFormat& format) {
  // Every read below indexes into the header, so input shorter than HeaderSize is rejected as a
  // whole.
  if (header.size() < format.HeaderSize()) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(format.entries);
  std::vector<ContainerEntry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    entries[i].offset = ReadU32(header, 4 * i);
    // With 3 entries, offsets sit at bytes 0, 4 and 8, sizes at 12, 16 and 20, and names start at
    // 24.
    entries[i].size = ReadU32(header, 4 * (n + i));
    if (format.named) {
      const auto* p = reinterpret_cast<const char*>(header.data() + 8 * n + kEntryNameBytes * i);
      // strnlen stops at the slot width, so a name that fills its slot with no NUL is still
      // bounded.
      entries[i].name.assign(p, strnlen(p, kEntryNameBytes));
      // An unused slot may be nameless; one that carries data must be a
      // file name that stays in the system folder.
      if (entries[i].size != 0 && !IsPlainFileName(entries[i].name)) return std::nullopt;
    }
  }
  // Offsets and sizes are not checked against any file length here.
  return entries;
}

std::optional<std::vector<std::uint8_t>> BuildContainer(const ContainerFormat& format,
                                                        const std::vector<ContainerItem>& items) {
  const std::size_t n = static_cast<std::size_t>(format.entries);
  // Unfilled slots stay zero: offset 0, size 0 and an empty name.
  if (items.size() > n) return std::nullopt;
  std::vector<std::uint8_t> out(format.HeaderSize(), 0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (format.named) {
      // The name must leave at least one zero byte in its slot so a reader's strnlen finds where
      // it ends.
      if (item.name.size() >= kEntryNameBytes) return std::nullopt;
      if (!item.data.empty() && !IsPlainFileName(item.name)) return std::nullopt;
      std::memcpy(out.data() + 8 * n + kEntryNameBytes * i, item.name.data(), item.name.size());
    }
    // Offsets are 32-bit, so the whole container must fit in 0xFFFFFFFF bytes.
    if (out.size() + item.data.size() > 0xFFFFFFFFu) return std::nullopt;
    // Each item starts where the output currently ends: with a 56-byte header and items of 10 and
    // 5 bytes, the offsets are 56 and 66.
    PutU32(out, 4 * i, static_cast<std::uint32_t>(out.size()));
    PutU32(out, 4 * (n + i), static_cast<std::uint32_t>(item.data.size()));
    out.insert(out.end(), item.data.begin(), item.data.end());
  }
  return out;
}

}  // namespace qsetup
