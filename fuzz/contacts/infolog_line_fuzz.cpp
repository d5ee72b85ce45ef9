// One IrMC info.log capability line: kinds, lengths and values line up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/data/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(data), size);
  CVObjectParser parser(line, 1);
  for (int i = 0; i < parser.GetCount(); ++i) {
    std::uint16_t kind = parser.GetKind(i);
    if (kind == 0 || kind == 96 || (kind & 0x80)) std::abort();  // no location, no preference here
    if (!parser.GetValue(i).IsEmpty()) std::abort();
  }
  CVObjectParser content(line, 0);
  for (int i = 0; i < content.GetCount(); ++i)
    if (content.GetValue(i).IsEmpty()) std::abort();  // empty fields are skipped
  return 0;
}
