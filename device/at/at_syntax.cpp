/*
 * Assembles phone bytes into AT lines for AtLineSyntax: Feed grows line_ until LF, turns a lone
 * '>' into the prompt and pairs a status-report header with its next line, leaving results in
 * out_; OnReadTimeout and Reset clear the same state Feed builds.
 */
#include "device/at/at_syntax.h"

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void AtLineSyntax::Reset() {
  line_.clear();
  out_.clear();
  timeouts_ = 0;
  reportPending_ = false;
  overflowed_ = false;
}

bool AtLineSyntax::OnReadTimeout() {
  // With seven allowed, the seventh time-out in a row clears the partial line and restarts the
  // count; the six before it return false.
  if (++timeouts_ < at_timeouts::kPartialLineTimeouts) return false;
  timeouts_ = 0;
  bool dropped = !line_.empty() || overflowed_;
  line_.clear();
  overflowed_ = false;
  return dropped;
}

AtLineSyntax::Result AtLineSyntax::Feed(std::uint8_t byte) {
  timeouts_ = 0;
  if (overflowed_) {
    // Skip the rest of a line too long to keep.
    if (byte == 0x0A) overflowed_ = false;
    return Result::kNone;
  }
  // Checked before appending, so line_ never grows past capacity_; an LF arriving at the limit
  // ends the line with nothing more to skip.
  if (line_.size() >= capacity_) {
    line_.clear();
    overflowed_ = byte != 0x0A;
    return Result::kNone;
  }
  line_.push_back(static_cast<char>(byte));
  if (line_.size() == 1 && byte == '>') {
    line_.clear();
    out_ = ">";
    return Result::kPrompt;
  }
  if (line_.size() < 2 || byte != 0x0A) return Result::kNone;
  // End of line: drop the LF and the byte before it.
  std::string text = line_.substr(0, line_.size() - 2);
  std::size_t total = line_.size();
  line_.clear();
  if (total < 3) return Result::kNone;
  if (reportPending_) {
    reportPending_ = false;
    out_ = "+cds:" + text;
    return Result::kLine;
  }
  if (AsciiLower(text.substr(0, 4)) == "+cds") {
    reportPending_ = true;
    return Result::kNone;
  }
  out_ = std::move(text);
  return Result::kLine;
}
