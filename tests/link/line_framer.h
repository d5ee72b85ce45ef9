#pragma once
// A minimal framer for the link tests: every run of bytes ending in LF is
// a unit (LF dropped, CR kept). Reads wait `readMs`.
#include <atomic>
#include <functional>
#include <string>

#include "device/link/framer.h"

class LineFramer : public Framer {
 public:
  explicit LineFramer(std::uint32_t readMs = 1000) : readMs_(readMs) {}
  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override {
    for (std::uint8_t b : bytes) {
      if (b != '\n') {
        line_.push_back(static_cast<char>(b));
        continue;
      }
      out_.swap(line_);
      line_.clear();
      FrameUnit unit;
      unit.bytes = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out_.data()), out_.size());
      unit.takeMs = takeMs;
      emit(unit);
    }
  }
  void OnReadTimeout(const FrameEmit&) override {
    ++timeouts;
    if (onTimeout) onTimeout();
  }
  void Reset() override { line_.clear(); }
  std::uint32_t ReadTimeoutMs() const override { return readMs_; }
  const char* Name() const override { return "test lines"; }

  std::uint32_t takeMs = 2000;
  std::atomic<int> timeouts{0};
  // Called on the reader thread after each time-out.
  std::function<void()> onTimeout;

 private:
  std::uint32_t readMs_;
  std::string line_;
  std::string out_;
};
