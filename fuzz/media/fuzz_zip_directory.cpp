// The ZIP directory reader over arbitrary bytes: it either lists entries
// that lie inside the input or fails, and never reads outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/data/zip/qkzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<SFileHeader> entries;
  CString comment;
  int ok = CQkZip::ParseDirectory(data, size, entries, comment);
  if (!ok && !entries.empty()) std::abort();  // a failed read lists nothing
  for (const SFileHeader& h : entries)
    if (h.extraLength != 0) std::abort();
  return 0;
}
