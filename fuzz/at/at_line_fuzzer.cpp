// Feeds arbitrary phone output to the AT line reader and every line it
// yields to the answer parsers. The first byte chooses a small or the real
// line buffer and whether 0xFE stands for a read time-out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "device/at/at_parse.h"
#include "device/at/at_syntax.h"
#include "platform/textconv.h"

namespace {
void ParseAll(const CString& line) {
  CString f = at::Folded(line);
  (void)at::IsFinalOk(f);
  (void)at::IsFinalError(f);
  (void)at::ParseSignalLevel(line);
  (void)at::ParseBatteryLevel(line);
  (void)at::ParseServiceCentre(line);
  (void)at::ParseCurrentNetwork(line);
  if (auto lists = at::ParseCnmiRanges(line)) (void)at::ChooseCnmi(*lists);
  (void)at::ParseStorageCounts(line);
  (void)at::ParsePhonebookStatus(line);
  (void)at::ParsePhonebookRange(line);
  (void)at::ParsePhonebookEntry(line);
  (void)at::ParseMessageHeader(line);
  (void)at::ParseNewMessageIndication(f, 20);
  (void)at::ParseNewMessageIndication(f, -1);
  (void)at::ParseCallerId(line);
  (void)at::IsSafeNumber(line);
  (void)at::SanitizeQuotedText(line);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const std::uint32_t capacity = (mode & 1) ? 32 : at_timeouts::kLineBufferBytes;
  const bool timeouts = mode & 2;
  AtLineSyntax syntax(capacity);
  for (std::size_t i = 1; i < size; ++i) {
    if (timeouts && data[i] == 0xFE) {
      syntax.OnReadTimeout();
      continue;
    }
    auto r = syntax.Feed(data[i]);
    if (syntax.Pending() > capacity) std::abort();
    if (r == AtLineSyntax::Result::kPrompt && syntax.Text() != ">") std::abort();
    if (r == AtLineSyntax::Result::kLine) {
      // "+cds:" may be put in front of a line of full length.
      if (syntax.Text().size() > capacity + 5) std::abort();
      ParseAll(CString(textconv::FromAnsi(syntax.Text())));
    }
  }
  return 0;
}
