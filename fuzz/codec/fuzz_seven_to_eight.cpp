// Unpacks arbitrary user data with every septet count the octets can hold
// and an arbitrary header length; ASan catches any read past the data.
#include <cstdint>
#include <cstring>
#include <vector>

#include "device/codec/gsm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t header = data[0];
  // The octets the decoder may read, copied to a heap block of exactly that
  // size so the sanitizer sees any overrun.
  std::vector<std::uint8_t> ud(data + 1, data + size);
  const std::uint32_t maxSeptets = static_cast<std::uint32_t>(ud.size() * 8 / 7);
  CString text = SevenToEight(ud.data(), maxSeptets, header);
  // The text never exceeds the septets after the header.
  if (static_cast<std::uint32_t>(text.GetLength()) > maxSeptets) __builtin_trap();
  // Packing what came out and unpacking it again gives the same text: every
  // character read is one of the main table or of the extension table.
  const std::uint32_t chars = static_cast<std::uint32_t>(text.GetLength());
  const std::uint32_t septets = GsmSeptetCount(text.c_str(), chars);
  if (septets > maxSeptets) __builtin_trap();  // escapes and their codes are not more than were read
  std::vector<std::uint8_t> again((std::size_t(septets) * 7 + 7) / 8 + 1, 0);
  std::uint32_t n = EightToSeven(text.c_str(), again.data(), chars, 0, true);
  if (n > again.size() || n != EightToSeven(text.c_str(), nullptr, chars, 0, false)) __builtin_trap();
  CString back = SevenToEight(again.data(), septets, 0);
  if (back != text) __builtin_trap();
  return 0;
}
