#pragma once
// MemoryMedium: the in-memory pair for protocol tests that need no pty,
// socket or stack. The link holds the medium; the test holds the phone's
// end through the same object: what it feeds comes out of Read, what the
// link writes is recorded piece by piece and can be answered at once by a
// responder (a scripted phone). Every medium's faults apply (SetFaults:
// fail the Nth read or write, drop the line after N bytes); HangUp is the
// phone going away.
//
// Threads: the phone-side functions may be called from any thread; Read
// runs on the link's reader thread, Write on the sender's. The responder
// runs on the writing thread, outside the medium's lock, once per piece.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device/link/medium.h"

class MemoryMedium : public Medium {
 public:
  explicit MemoryMedium(LinkKind kind = LinkKind::kBase);
  ~MemoryMedium() override;

  // Open answers `openResult` (S_OK unless told otherwise).
  HRESULT Open() override;
  void Close() override;
  bool IsOpen() const override;
  void SetOpenResult(HRESULT hr);

  // --- the phone's end
  // Makes `bytes` readable.
  void Feed(std::string_view bytes);
  // Called with every piece the link writes (at most 32 bytes); typically
  // feeds the answer. See LineResponder for whole commands.
  void SetResponder(std::function<void(std::string_view piece)> responder);
  // The phone goes away: once what was fed is read, reads fail with E_FAIL;
  // writes fail at once.
  void HangUp();
  // Everything written so far, and the sizes of the pieces.
  std::string Written() const;
  std::vector<std::size_t> WrittenPieces() const;
  // Waits until at least `n` bytes have been written (true) or the time is
  // up (false).
  bool WaitForWritten(std::size_t n, int timeoutMs) const;

 protected:
  HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) override;
  void OnInterrupt() override;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<std::uint8_t> incoming_;
  std::string written_;
  std::vector<std::size_t> pieces_;
  std::function<void(std::string_view)> responder_;
  HRESULT openResult_ = S_OK;
  bool open_ = false;
  bool hungUp_ = false;
};

// A responder that collects written bytes into commands ending in CR and
// calls `onCommand` with each (without the CR): the AT phone's view.
std::function<void(std::string_view)> LineResponder(std::function<void(const std::string& command)> onCommand);
