/*
 * Gives each thread a queue created on first use and registered under a process-unique number, so
 * other threads can post to it by that number; modal waits are built on top. Post appends under
 * the queue's lock and sets the ready event. Get pops the oldest message, or waits on that event
 * plus an optional cancel event, working out the time left on each round. WaitForReply,
 * WaitForReplyTo and PumpPause loop over Get on the calling thread's queue. They dispatch or set
 * aside whatever is not awaited, and re-post the set-aside messages before they return.
 */
#include "app/core/message_queue.h"

#include "app/core/requests.h"

#include <atomic>
#include <map>
#include <vector>

namespace quillon {
namespace {
// Guards the registry. PostThreadMessage holds it through the whole Post, so a queue's destructor,
// which takes it to unregister, waits until a post to that queue has finished.
std::mutex g_registryMu;
std::map<std::uint32_t, MessageQueue*>& Registry() {
  // Allocated once and never destroyed, so queues torn down with their thread_local late in
  // process exit still find the map.
  static auto* r = new std::map<std::uint32_t, MessageQueue*>;
  return *r;
}
// Starts at 1 and only increments, so the first 2^32-1 queues never get the number 0.
std::atomic<std::uint32_t> g_nextId{1};
}  // namespace

MessageQueue::MessageQueue() : id_(g_nextId++) {
  std::lock_guard<std::mutex> g(g_registryMu);
  Registry()[id_] = this;
}

MessageQueue::~MessageQueue() {
  {
    std::lock_guard<std::mutex> g(g_registryMu);
    Registry().erase(id_);
  }
  // What nobody will read any more may own heap data (event copies, late
  // replies holding their request).
  for (const Message& m : messages_) DisposeMessage(m);
}

MessageQueue& MessageQueue::Current() {
  // One queue per thread: constructed on that thread's first call and destroyed when the thread
  // ends, which also unregisters it.
  thread_local MessageQueue queue;
  return queue;
}

std::uint32_t MessageQueue::CurrentThreadId() { return Current().ThreadId(); }

bool MessageQueue::PostThreadMessage(std::uint32_t threadId, const Message& m) {
  std::lock_guard<std::mutex> g(g_registryMu);
  auto it = Registry().find(threadId);
  if (it == Registry().end()) return false;
  it->second->Post(m);
  return true;
}

void MessageQueue::Post(const Message& m) {
  std::lock_guard<std::mutex> g(mu_);
  messages_.push_back(m);
  ready_.Set();
}

bool MessageQueue::Empty() const {
  std::lock_guard<std::mutex> g(mu_);
  return messages_.empty();
}

bool MessageQueue::Get(Message& m, std::uint32_t timeoutMs, Event* cancel) {
  const std::uint32_t start = GetTickCount();
  for (;;) {
    if (cancel && cancel->IsSet()) return false;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!messages_.empty()) {
        m = messages_.front();
        messages_.pop_front();
        // Reset only when the last message leaves, so while messages remain, the next Get takes
        // one without waiting.
        if (messages_.empty()) ready_.Reset();
        return true;
      }
      // Reset under the lock before waiting. A Post that slips in after the lock is released sets
      // the event again, so the wait below cannot miss it.
      ready_.Reset();
    }
    std::uint32_t wait = INFINITE;
    if (timeoutMs != INFINITE) {
      // Unsigned subtraction gives the right elapsed time even when the tick counter wraps between
      // the two readings.
      std::uint32_t spent = GetTickCount() - start;
      if (spent >= timeoutMs) return false;
      wait = timeoutMs - spent;
    }
    std::vector<Event*> events{&ready_};
    if (cancel) events.push_back(cancel);
    std::uint32_t r = Event::WaitForAny(events, wait);
    if (r == WAIT_TIMEOUT) return false;
    // Index 1 is the cancel event, present only when `cancel` is non-null; a ready_ signal loops
    // back to take the message.
    if (r == WAIT_OBJECT_0 + 1) return false;
  }
}

namespace {
bool KeptAside(std::uint32_t code) { return code == kMsgSmsReceived || code == kMsgSmsLocation; }

// Appends at the back, so set-aside messages land behind anything still queued, in the order they
// were set aside.
void Repost(MessageQueue& q, const std::vector<Message>& aside) {
  for (const Message& m : aside) q.Post(m);
}
}  // namespace

Reply WaitForReply(std::uint32_t code, Event* cancel, const Dispatcher& dispatch, bool strict, std::uint32_t timeoutMs) {
  MessageQueue& q = MessageQueue::Current();
  std::vector<Message> aside;
  const std::uint32_t start = GetTickCount();
  // Stays APP_E_CANCELLED unless the awaited code arrives, so both a time-out and a cancel return
  // it.
  Reply reply{APP_E_CANCELLED, 0};
  for (;;) {
    std::uint32_t wait = INFINITE;
    if (timeoutMs != INFINITE) {
      std::uint32_t spent = GetTickCount() - start;
      if (spent >= timeoutMs) break;
      wait = timeoutMs - spent;
    }
    Message m;
    // Get receives only the time left, so a steady stream of other messages cannot stretch the
    // total wait past timeoutMs.
    if (!q.Get(m, wait, cancel)) break;
    if (m.code == code) {
      // The status travels in the unsigned wParam; reading it back through a signed 64-bit value
      // keeps a failure HRESULT negative.
      reply = Reply{static_cast<HRESULT>(static_cast<std::int64_t>(m.wParam)), m.lParam};
      break;
    }
    if (KeptAside(m.code) || strict || !dispatch)
      aside.push_back(m);
    else
      dispatch(m);
  }
  Repost(q, aside);
  return reply;
}

bool PumpPause(std::uint32_t ms, Event* cancel, const Dispatcher& dispatch) {
  MessageQueue& q = MessageQueue::Current();
  std::vector<Message> aside;
  const std::uint32_t start = GetTickCount();
  bool cancelled = false;
  for (;;) {
    std::uint32_t spent = GetTickCount() - start;
    if (spent >= ms) break;
    Message m;
    // False here means either time-out or cancel. Only a set `cancel` ends the pause early; a
    // time-out loops round to the elapsed-time check, which then breaks.
    if (!q.Get(m, ms - spent, cancel)) {
      cancelled = cancel && cancel->IsSet();
      if (cancelled) break;
      continue;
    }
    if (m.code >= 512 && m.code <= 521) continue;  // stylus input during a pause is dropped
    if (KeptAside(m.code) || !dispatch)
      aside.push_back(m);
    else
      dispatch(m);
  }
  Repost(q, aside);
  return !cancelled;
}

Reply WaitForReplyTo(std::uint32_t code, std::intptr_t token, Event* cancel, const Dispatcher& dispatch, bool strict,
                     std::uint32_t timeoutMs, bool* matched) {
  MessageQueue& q = MessageQueue::Current();
  std::vector<Message> aside;
  const std::uint32_t start = GetTickCount();
  Reply reply{APP_E_CANCELLED, 0};
  if (matched) *matched = false;
  for (;;) {
    std::uint32_t wait = INFINITE;
    if (timeoutMs != INFINITE) {
      std::uint32_t spent = GetTickCount() - start;
      if (spent >= timeoutMs) break;
      wait = timeoutMs - spent;
    }
    Message m;
    if (!q.Get(m, wait, cancel)) break;
    if (m.code == code) {
      // Same code but another token: this reply belongs to an earlier request whose wait has
      // already ended.
      if (m.lParam == token) {
        reply = Reply{static_cast<HRESULT>(static_cast<std::int64_t>(m.wParam)), m.lParam};
        if (matched) *matched = true;
        break;
      }
      DisposeMessage(m);  // a late answer to a request nobody waits for
      continue;
    }
    if (KeptAside(m.code) || strict || !dispatch)
      aside.push_back(m);
    else
      dispatch(m);
  }
  Repost(q, aside);
  return reply;
}

}  // namespace quillon
