// One answer line per input to the parsers of the memory, phonebook and
// message answers (+CPBR entries and ranges, +CPBS, +CMGR headers, +CPMS,
// +CNMI). The first byte picks the prefix put in front, so every parser
// sees lines that pass its prefix check.
#include <cstddef>
#include <cstdint>

#include "device/at/at_parse.h"

namespace {
const char* const kPrefixes[] = {"+CPBR: ", "+CPBS: ", "+CMGR: ", "+CPMS: ", "+CNMI: ", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* prefix = kPrefixes[data[0] % (sizeof kPrefixes / sizeof kPrefixes[0])];
  CString line(prefix);
  // The reader hands lines over one byte per character.
  for (std::size_t i = 1; i < size; ++i) line += static_cast<char16_t>(data[i]);

  if (auto e = at::ParsePhonebookEntry(line)) {
    // Only digits and at most one leading plus survive.
    for (int i = 0; i < e->number.GetLength(); ++i) {
      char16_t c = e->number[i];
      if (!((c >= u'0' && c <= u'9') || (c == u'+' && i == 0))) __builtin_trap();
    }
  }
  if (auto r = at::ParsePhonebookRange(line)) {
    if (r->min < 0) __builtin_trap();
  }
  (void)at::ParsePhonebookStatus(line);
  (void)at::ParseMessageHeader(line);
  (void)at::ParseStorageCounts(line);
  if (auto lists = at::ParseCnmiRanges(line)) (void)at::ChooseCnmi(*lists);
  return 0;
}
