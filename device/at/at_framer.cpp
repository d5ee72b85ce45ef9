/*
 * Turns incoming link bytes into AT frame units, one byte at a time through the line syntax. Each
 * completed line or '>' prompt is emitted with the time the waiting request has to take it.
 * Response lines also get the longer late wait when they read as a final OK, and prompts are
 * marked not to be offered. A read time-out only records whether a partial line was dropped.
 */
#include "device/at/at_framer.h"

#include "device/at/at_timeouts.h"

namespace {
// The final "OK" (any case, surrounding blanks allowed), the answer a
// long-wait command may be slow to collect.
bool IsFinalOkLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) ++i;
  return line.size() >= i + 2 && (line[i] == 'o' || line[i] == 'O') && (line[i + 1] == 'k' || line[i + 1] == 'K');
}
}  // namespace

void AtFramer::Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) {
  for (std::uint8_t byte : bytes) {
    AtLineSyntax::Result r = syntax_.Feed(byte);
    if (r == AtLineSyntax::Result::kNone) continue;
    std::string_view text = syntax_.Text();
    FrameUnit unit;
    unit.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (r == AtLineSyntax::Result::kPrompt) {
      unit.offer = false;
      unit.takeMs = at_timeouts::kPromptTakeMs;
    } else {
      unit.takeMs = at_timeouts::kResponseTakeMs;
      if (IsFinalOkLine(text)) unit.lateTakeMs = at_timeouts::kLongWaitOkTakeMs;
    }
    emit(unit);
  }
}

void AtFramer::OnReadTimeout(const FrameEmit&) { droppedPartial_ = syntax_.OnReadTimeout(); }
