#pragma once
// Kernel-object stand-ins: events with auto or manual reset, timed waits,
// wait-for-any, critical sections and the millisecond tick count.
//
// Event is safe to use from any thread. WaitForAny() registers a waiter on
// each event, so an event signalled by one thread wakes waiters blocked in
// another, whichever wait function they use.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.h"

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;

class VELDRIN_API Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // WAIT_OBJECT_0 when signalled (an auto-reset event is reset by the wait),
  // WAIT_TIMEOUT after timeoutMs milliseconds (INFINITE waits for ever).
  std::uint32_t Wait(std::uint32_t timeoutMs = INFINITE);
  bool IsSet() const;

  // WAIT_OBJECT_0 + index of the first signalled event, or WAIT_TIMEOUT.
  static std::uint32_t WaitForAny(const std::vector<Event*>& events, std::uint32_t timeoutMs = INFINITE);

 private:
  struct Waiter;
  bool TryTakeLocked();
  mutable std::mutex mu_;
  bool manual_;
  bool set_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// A recursive lock, as the platform's critical section is.
class VELDRIN_API CriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Milliseconds since an arbitrary start; wraps like the platform's 32-bit tick.
VELDRIN_API std::uint32_t GetTickCount();
VELDRIN_API void Sleep(std::uint32_t ms);

// Time-outs of the protocol layers are multiplied by this factor. It is 1.0
// in what ships; the test suite sets QUILLON_TEST_SCALE to shrink the waits.
VELDRIN_API double TimeoutScale();
VELDRIN_API std::uint32_t ScaledTimeout(std::uint32_t ms);
