/*
 * Test double for PhoneLink: Feed appends bytes to a queue under mu_ and wakes Read through cv_.
 * Write records each buffer into written_ in pieces of at most 32 bytes, then hands the whole
 * buffer to the responder. Read and write counters are compared with the numbers set by FailReadAt
 * and FailWriteAt, and Drop makes every later read and write fail. Close clears the connected flag
 * and stops the reader thread.
 */
#include "tests/link/fake_link.h"

#include <algorithm>
#include <chrono>

FakeLink::FakeLink(LinkKind kind, const char* logFileName) : PhoneLink(kind, logFileName, LogMode::kCreate) {}

// The reader is stopped before the members are destroyed.
FakeLink::~FakeLink() { Close(); }

void FakeLink::Feed(const std::string& bytes) {
  {
    std::lock_guard<std::mutex> g(mu_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
  }
  cv_.notify_all();
}

void FakeLink::SetResponder(std::function<void(const std::string&)> responder) {
  std::lock_guard<std::mutex> g(mu_);
  responder_ = std::move(responder);
}

void FakeLink::FailWriteAt(int n) {
  std::lock_guard<std::mutex> g(mu_);
  failWriteAt_ = n;
}

void FakeLink::FailReadAt(int n) {
  std::lock_guard<std::mutex> g(mu_);
  failReadAt_ = n;
}

void FakeLink::Drop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    dropped_ = true;
  }
  cv_.notify_all();
}

std::string FakeLink::Written() const {
  std::lock_guard<std::mutex> g(mu_);
  return written_;
}

std::vector<std::size_t> FakeLink::WrittenPieces() const {
  std::lock_guard<std::mutex> g(mu_);
  return pieces_;
}

int FakeLink::Writes() const {
  std::lock_guard<std::mutex> g(mu_);
  return writes_;
}

HRESULT FakeLink::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  // A zero count returns 0 at once and is not counted as a read.
  if (count == 0) return 0;
  std::unique_lock<std::mutex> l(mu_);
  // Counted before the checks, so FailReadAt(1) fails the first read; a failed read takes nothing
  // from the queue.
  ++reads_;
  if (dropped_ || reads_ == failReadAt_) return E_FAIL;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (dropped_) return E_FAIL;
    if (!incoming_.empty()) {
      std::size_t n = std::min<std::size_t>(count, incoming_.size());
      std::copy_n(incoming_.begin(), n, buffer);
      incoming_.erase(incoming_.begin(), incoming_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<HRESULT>(n);
    }
    if (StopRequested() || std::chrono::steady_clock::now() >= deadline) return LINK_E_TIMEOUT;
    // Bounded so that a stop request is seen without a feed.
    cv_.wait_until(l, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10)));
  }
}

HRESULT FakeLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
  SetLongWait(false);
  std::function<void(const std::string&)> responder;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++writes_;
    // The failing write is still counted, but it records nothing and skips the responder.
    if (dropped_ || writes_ == failWriteAt_) return E_FAIL;
    for (std::uint32_t done = 0; done < count;) {
      std::uint32_t piece = std::min<std::uint32_t>(32, count - done);
      written_.append(reinterpret_cast<const char*>(buffer + done), piece);
      pieces_.push_back(piece);
      done += piece;
    }
    // The responder is copied under the lock and called after the lock is released, since a
    // responder that calls Feed would otherwise block on mu_.
    responder = responder_;
  }
  if (responder) responder(std::string(reinterpret_cast<const char*>(buffer), count));
  return S_OK;
}

HRESULT FakeLink::Close() {
  SetConnected(false);
  StopReader();
  return S_OK;
}
