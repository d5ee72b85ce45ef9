// Quoted-printable decoding never grows its input, and our encoding of any
// bytes decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/data/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string decoded = QPDecode(bytes);
  if (decoded.size() > bytes.size()) std::abort();
  if (QPDecode(QPEncode(bytes)) != bytes) std::abort();
  return 0;
}
