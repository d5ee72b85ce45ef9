#pragma once
// Building blocks for the installer tests: a private home with its own
// registry, a handheld directory, package containers and a recording
// application manager.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "setup/desktop/containers.h"

namespace setuptest {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A bare library image whose version resource carries the given product
// version (the fixed file information block at a 4-byte aligned place).
inline Bytes StackLibrary(std::uint32_t ms, std::uint32_t ls, std::size_t size = 3000) {
  Bytes b = Pattern(size, 0x11);
  for (auto& x : b)
    if (x == 0xBD) x = 0;  // no stray signature in the filler
  const std::size_t at = 1024;
  auto put = [&](std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + off + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 0xFEEF04BD);
  put(4, 0x00010000);
  put(8, ms);
  put(12, ls);
  put(16, ms);
  put(20, ls);
  return b;
}

// Containers whose entries are distinct byte patterns; Data1 entry i is
// named "lib<i>.dll". Sizes cross the 4096-byte read more than once.
struct Release {
  std::vector<setuptest::Bytes> data1, data2;
  Release() {
    for (int i = 0; i < 7; ++i) data1.push_back(Pattern(5000 + 1000 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
    for (int i = 0; i < 9; ++i) data2.push_back(Pattern(9000 + 100 * static_cast<std::size_t>(i), static_cast<std::uint8_t>(0x40 + i)));
  }
  static std::string Name(int i) { return "lib" + std::to_string(i) + ".dll"; }
  Bytes Data1() const {
    std::vector<qsetup::ContainerItem> items;
    for (int i = 0; i < 7; ++i) items.push_back({Name(i), data1[static_cast<std::size_t>(i)]});
    return *qsetup::BuildContainer(qsetup::kData1, items);
  }
  Bytes Data2() const {
    std::vector<qsetup::ContainerItem> items;
    for (const auto& d : data2) items.push_back({"", d});
    return *qsetup::BuildContainer(qsetup::kData2, items);
  }
};

// An application manager that writes its arguments and the handheld it
// was told about into `record`, and exits with `status`.
inline void WriteRecordingManager(const fs::path& script, const fs::path& record, int status = 0) {
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string()
                        << "'\nprintf 'device=%s\\n' \"$QUILLON_DEVICE\" >> '" << record.string() << "'\nexit "
                        << status << "\n";
  fs::permissions(script, fs::perms::owner_all);
}

}  // namespace setuptest
