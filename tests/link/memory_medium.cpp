/*
 * Implements the in-memory medium. One mutex guards the incoming queue, the written record, the
 * responder and the open and hung-up flags. One condition variable wakes every waiter after each
 * change. The phone's side calls Feed and HangUp. ReadSome and WriteSome serve the link's reads
 * and writes, and OnInterrupt wakes a read that is blocked.
 */
#include "tests/link/memory_medium.h"

#include <algorithm>
#include <chrono>
#include <memory>

MemoryMedium::MemoryMedium(LinkKind kind) : Medium(kind) {}

MemoryMedium::~MemoryMedium() { Close(); }

HRESULT MemoryMedium::Open() {
  std::lock_guard<std::mutex> g(mu_);
  // A second Open fails with LINK_E_OPEN before openResult_ is consulted.
  if (open_) return LINK_E_OPEN;
  // A failure set through SetOpenResult leaves open_ false, so a later Open tries again.
  if (FAILED(openResult_)) return openResult_;
  open_ = true;
  return openResult_;
}

void MemoryMedium::Close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    open_ = false;
  }
  cv_.notify_all();
}

bool MemoryMedium::IsOpen() const {
  std::lock_guard<std::mutex> g(mu_);
  return open_;
}

void MemoryMedium::SetOpenResult(HRESULT hr) {
  std::lock_guard<std::mutex> g(mu_);
  openResult_ = hr;
}

void MemoryMedium::Feed(std::string_view bytes) {
  {
    std::lock_guard<std::mutex> g(mu_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
  }
  cv_.notify_all();
}

void MemoryMedium::SetResponder(std::function<void(std::string_view)> responder) {
  std::lock_guard<std::mutex> g(mu_);
  responder_ = std::move(responder);
}

void MemoryMedium::HangUp() {
  {
    std::lock_guard<std::mutex> g(mu_);
    hungUp_ = true;
  }
  cv_.notify_all();
}

std::string MemoryMedium::Written() const {
  std::lock_guard<std::mutex> g(mu_);
  return written_;
}

std::vector<std::size_t> MemoryMedium::WrittenPieces() const {
  std::lock_guard<std::mutex> g(mu_);
  return pieces_;
}

bool MemoryMedium::WaitForWritten(std::size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return written_.size() >= n; });
}

void MemoryMedium::OnInterrupt() {
  { std::lock_guard<std::mutex> g(mu_); }
  cv_.notify_all();
}

HRESULT MemoryMedium::ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Checked on every wake: after Close, a waiting read returns LINK_E_NOT_CONNECTED even if
    // bytes are still queued.
    if (!open_) return LINK_E_NOT_CONNECTED;
    if (!incoming_.empty()) {
      std::size_t n = std::min<std::size_t>(count, incoming_.size());
      std::copy_n(incoming_.begin(), n, buffer);
      incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<HRESULT>(n);
    }
    // Reached only once the queue is empty, so bytes fed before HangUp are still read first. The
    // short sleep happens without the lock, so the phone's side is not blocked during it.
    if (hungUp_) {
      l.unlock();
      SleepUnlessInterrupted(10);
      return E_FAIL;
    }
    // Checked after the queue, so a read with data returns that data even when interrupted or past
    // the deadline. A spurious wake-up simply loops.
    if (Interrupted() || std::chrono::steady_clock::now() >= deadline) return LINK_E_TIMEOUT;
    cv_.wait_until(l, deadline);
  }
}

HRESULT MemoryMedium::WriteSome(const std::uint8_t* buffer, std::uint32_t count) {
  std::function<void(std::string_view)> responder;
  std::string piece(reinterpret_cast<const char*>(buffer), count);
  {
    std::lock_guard<std::mutex> g(mu_);
    if (!open_) return LINK_E_NOT_CONNECTED;
    // A hung-up medium records nothing, so Written and the piece sizes show only what reached the
    // phone.
    if (hungUp_) return E_FAIL;
    written_ += piece;
    pieces_.push_back(count);
    responder = responder_;
  }
  cv_.notify_all();
  // Called outside the lock on the copy taken under it, so a responder can call Feed on this
  // medium without deadlocking.
  if (responder) responder(piece);
  return static_cast<HRESULT>(count);
}

std::function<void(std::string_view)> LineResponder(std::function<void(const std::string& command)> onCommand) {
  auto pending = std::make_shared<std::string>();
  return [pending, onCommand = std::move(onCommand)](std::string_view piece) {
    for (char c : piece) {
      // LF is skipped and CR ends a command. For example, the pieces "AT+C" and "GMI\r\n" give one
      // call with "AT+CGMI". The buffer is shared, so copies of the returned function keep adding
      // to the same partial command.
      if (c == '\n') continue;
      if (c != '\r') {
        pending->push_back(c);
        continue;
      }
      std::string command;
      command.swap(*pending);
      onCommand(command);
    }
  };
}
