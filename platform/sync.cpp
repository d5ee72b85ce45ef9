/*
 * Implements Event as a flag guarded by a mutex, with a condition variable for single waits and a
 * list of shared Waiter objects for WaitForAny. Set raises the flag under the event lock, then
 * wakes Wait callers through cv_ and each registered Waiter. WaitForAny registers one Waiter on
 * every event, polls the events in order, and sleeps on that Waiter between polls, so a Set on any
 * event ends the sleep. The file also provides the tick count, Sleep, and timeout scaling through
 * QUILLON_TEST_SCALE.
 */
#include "platform/sync.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

// woken stays true until WaitForAny clears it, so a Set that arrives between a poll and the sleep
// is not lost.
struct Event::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  void Wake() {
    std::lock_guard<std::mutex> g(mu);
    woken = true;
    cv.notify_all();
  }
};

Event::Event(bool manualReset, bool initiallySet) : manual_(manualReset), set_(initiallySet) {}
Event::~Event() = default;

void Event::Set() {
  std::vector<std::shared_ptr<Waiter>> wake;
  {
    std::lock_guard<std::mutex> g(mu_);
    set_ = true;
    // The list is copied under mu_ and the waiters are woken after the lock is released, so Set
    // never holds mu_ while taking a Waiter lock.
    wake = waiters_;
  }
  cv_.notify_all();
  for (auto& w : wake) w->Wake();
}

void Event::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> g(mu_);
  return set_;
}

bool Event::TryTakeLocked() {
  if (!set_) return false;
  // An auto-reset event is consumed by whoever takes it; a manual-reset event stays set for every
  // waiter.
  if (!manual_) set_ = false;
  return true;
}

std::uint32_t Event::Wait(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> l(mu_);
  auto ready = [this] { return set_; };
  if (timeoutMs == INFINITE) {
    cv_.wait(l, ready);
  } else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_TIMEOUT;
  }
  TryTakeLocked();
  return WAIT_OBJECT_0;
}

std::uint32_t Event::WaitForAny(const std::vector<Event*>& events, std::uint32_t timeoutMs) {
  auto waiter = std::make_shared<Waiter>();
  for (Event* e : events) {
    std::lock_guard<std::mutex> g(e->mu_);
    e->waiters_.push_back(waiter);
  }
  // The deadline is computed once, so repeated wakeups do not extend the total timeout; with
  // INFINITE it is never used.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::uint32_t result = WAIT_TIMEOUT;
  for (;;) {
    // The lowest index wins when several events are set, and only that one is taken, so the others
    // keep their auto-reset signal.
    for (std::size_t i = 0; i < events.size() && result == WAIT_TIMEOUT; ++i) {
      std::lock_guard<std::mutex> g(events[i]->mu_);
      if (events[i]->TryTakeLocked()) result = WAIT_OBJECT_0 + static_cast<std::uint32_t>(i);
    }
    if (result != WAIT_TIMEOUT) break;
    std::unique_lock<std::mutex> l(waiter->mu);
    if (!waiter->woken) {
      if (timeoutMs == INFINITE) {
        waiter->cv.wait(l, [&] { return waiter->woken; });
      } else if (!waiter->cv.wait_until(l, deadline, [&] { return waiter->woken; })) {
        break;
      }
    }
    // Clearing the flag before the next poll means any Set after this point wakes the loop again.
    waiter->woken = false;
  }
  for (Event* e : events) {
    std::lock_guard<std::mutex> g(e->mu_);
    e->waiters_.erase(std::remove(e->waiters_.begin(), e->waiters_.end(), waiter), e->waiters_.end());
  }
  return result;
}

std::uint32_t GetTickCount() {
  using namespace std::chrono;
  // Truncating to 32 bits makes the value wrap every 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

double TimeoutScale() {
  static const double scale = [] {
    const char* s = std::getenv("QUILLON_TEST_SCALE");
    if (!s || !*s) return 1.0;
    double v = std::strtod(s, nullptr);
    // Values outside (0, 1], or text that strtod cannot parse (it returns 0), leave the scale at
    // 1.0, so the factor can only shorten waits; the static computes it once.
    return v > 0 && v <= 1.0 ? v : 1.0;
  }();
  return scale;
}

std::uint32_t ScaledTimeout(std::uint32_t ms) {
  if (ms == INFINITE) return ms;
  double v = ms * TimeoutScale();
  // With a scale of 0.001 and ms 500, v is 0.5 and is raised to 1, so a nonzero timeout never
  // becomes 0; ms 0 stays 0.
  return v < 1.0 && ms > 0 ? 1u : static_cast<std::uint32_t>(v);
}
