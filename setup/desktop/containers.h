#pragma once
// The two package containers the desktop installer copies from. They are
// not cabinet archives: a fixed header of little-endian 32-bit integers,
// then the entries' bytes wherever the header says.
//
//   Data1.cab (support libraries), 7 entries:
//     offset  size  meaning
//          0    28  entry offsets, 7 x u32 (from the start of the file)
//         28    28  entry sizes,   7 x u32
//         56   140  entry names,   7 x 20 bytes, 8-bit text padded with NULs
//        196     -  entry data
//   Data2.cab (device module builds), 9 entries:
//          0    36  entry offsets, 9 x u32
//         36    36  entry sizes,   9 x u32
//         72     -  entry data
//
// An entry may be empty (size 0, a build not shipped). Names become file
// names in the handheld's system folder, so a name that is not a plain
// file name (a path separator, "." or "..", nothing at all) makes the
// container count as corrupted.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qsetup {

struct ContainerFormat {
  int entries;
  bool named;
  std::size_t HeaderSize() const { return static_cast<std::size_t>(entries) * (8 + (named ? 20 : 0)); }
};
inline constexpr ContainerFormat kData1{7, true};
inline constexpr ContainerFormat kData2{9, false};
inline constexpr std::size_t kEntryNameBytes = 20;

struct ContainerEntry {
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
  std::string name;  // Data1 only
};

// Reads the header; nullopt when it is short or names an entry badly.
// Whether the entries' bytes are all there is checked when they are read.
std::optional<std::vector<ContainerEntry>> ParseContainerHeader(std::span<const std::uint8_t> header,
                                                                const ContainerFormat& format);

// True for a name that stays inside the folder it is written to.
bool IsPlainFileName(const std::string& name);

struct ContainerItem {
  std::string name;                // Data1 only; at most 19 bytes
  std::vector<std::uint8_t> data;  // may be empty
};

// Lays out a container: header, then every entry's bytes in order. Fails
// (nullopt) for too many items or a name that does not fit or is not plain.
std::optional<std::vector<std::uint8_t>> BuildContainer(const ContainerFormat& format,
                                                        const std::vector<ContainerItem>& items);

}  // namespace qsetup
