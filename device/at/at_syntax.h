#pragma once
// The AT line reader as a pure state machine: fed the phone's bytes one at
// a time (and told of every read time-out), it says when a response line
// or the SMS prompt is complete. No I/O, no threads: the link's reader
// thread feeds it, tests and the fuzzer feed it directly.
//
// Rules:
// - A line ends at LF once it holds at least two bytes; the byte before the
//   LF (the phone's CR) is dropped with it. Lines shorter than three bytes
//   in all (a bare CR LF) are ignored.
// - A line that is just '>' is the SMS prompt and is reported at once,
//   without waiting for an end of line.
// - A status-report header ("+CDS..." in any case) is not reported itself;
//   the line after it is reported with "+cds:" in front, so the report's
//   PDU reaches the driver as one line.
// - After kPartialLineTimeouts read time-outs in a row the partial line is
//   dropped; any byte restarts the count.
// - A line that outgrows the line buffer is dropped whole (its remainder up
//   to the next LF too), never cut into pieces that could pass for replies.
#include <cstdint>
#include <string>
#include <string_view>

#include "device/at/at_timeouts.h"

class AtLineSyntax {
 public:
  enum class Result {
    kNone,    // nothing complete yet
    kPrompt,  // the SMS prompt '>'
    kLine,    // a complete line, in Text()
  };

  explicit AtLineSyntax(std::uint32_t capacity = at_timeouts::kLineBufferBytes) : capacity_(capacity) {}

  Result Feed(std::uint8_t byte);
  // A read of the medium timed out; true when this dropped a partial line.
  bool OnReadTimeout();
  // The line of the last kLine (without CR LF) or the prompt; valid until
  // the next Feed.
  std::string_view Text() const { return out_; }
  // Bytes of the line being assembled.
  std::size_t Pending() const { return line_.size(); }
  bool AwaitingReportPdu() const { return reportPending_; }
  void Reset();

 private:
  std::uint32_t capacity_;
  std::string line_;
  std::string out_;
  int timeouts_ = 0;
  bool reportPending_ = false;
  bool overflowed_ = false;
};

// Lower-cases ASCII letters only (phones answer in ASCII).
std::string AsciiLower(std::string_view s);
