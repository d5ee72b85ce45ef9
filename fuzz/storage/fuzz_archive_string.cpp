// Reads strings, length fields and skips from an arbitrary file: every
// outcome must stay inside the file and allocate no more than it holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "device/data/archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int fd = memfd_create("archive", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  CMyFile file;
  if (!file.Open("/proc/self/fd/" + std::to_string(fd), CMyFile::modeRead)) return 0;
  CMyArchive ar(&file);
  const std::uint64_t length = ar.GetLength();
  for (int round = 0; round < 8 && ar.GetPosition() < length; ++round) {
    CString s;
    ar >> s;
    // Two bytes per code unit must have come from the file.
    if (static_cast<std::uint64_t>(s.GetLength()) * 2 > length) __builtin_trap();
    std::uint32_t n = ar.ReadLength();
    (void)n;
    ar.SeekCString();
    unsigned short w = 0;
    ar >> w;
  }
  return 0;
}
