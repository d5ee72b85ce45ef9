// Feeds arbitrary phone output to the AT framer in the pieces the first
// byte chooses, with read time-outs where 0xFE stands; every unit must be a
// whole line within the line buffer or the one-byte prompt, and each unit's
// text goes to the answer parsers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/at/at_framer.h"
#include "device/at/at_parse.h"
#include "device/at/at_timeouts.h"
#include "platform/textconv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 8;
  ++data;
  --size;
  AtFramer framer;
  const FrameEmit check = [](const FrameUnit& u) {
    if (u.kind != FrameUnit::Kind::kMessage) std::abort();
    if (u.bytes.size() > at_timeouts::kLineBufferBytes + 5) std::abort();
    for (std::uint8_t b : u.bytes)
      if (b == '\n') std::abort();  // a unit never spans a line end
    if (!u.offer && !(u.bytes.size() == 1 && u.bytes[0] == '>')) std::abort();
    CString line(textconv::FromAnsi(std::string_view(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size())));
    (void)at::ParseModelAnswer(line);
    (void)at::ParseSerialNumberAnswer(line);
    (void)at::ParsePhonebookEntry(line);
    (void)at::NormalizeNumber(line);
  };
  std::size_t i = 0;
  while (i < size) {
    if (data[i] == 0xFE) {
      framer.OnReadTimeout(check);
      ++i;
      continue;
    }
    std::size_t n = 1;
    while (n < piece && i + n < size && data[i + n] != 0xFE) ++n;
    framer.Feed(std::span<const std::uint8_t>(data + i, n), check);
    i += n;
  }
  return 0;
}
