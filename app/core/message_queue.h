#pragma once
// Per-thread message queues: how the front ends, the connection thread and
// the synchronisation workers talk. Nothing here knows a toolkit; the
// command line and the GUI pump the same queues.
//
// Every thread that wants to receive gets its queue by calling
// MessageQueue::Current(); other threads post to it by thread identifier.
// A queue lives until its thread ends (it is owned by a thread_local).
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/status.h"
#include "platform/sync.h"

namespace quillon {

struct Message {
  std::uint32_t code = 0;
  std::uintptr_t wParam = 0;  // requester id, or status in a reply
  std::intptr_t lParam = 0;   // argument, or result value
};

// Codes that the modal wait keeps aside and re-posts afterwards: a received
// SMS and an SMS location must not be handled in the middle of a request.
constexpr std::uint32_t kMsgSmsReceived = 50057;
constexpr std::uint32_t kMsgSmsLocation = 50077;

class MessageQueue {
 public:
  MessageQueue();
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // The calling thread's queue, created on first use.
  static MessageQueue& Current();
  // Identifier of the calling thread (never 0); creates its queue.
  static std::uint32_t CurrentThreadId();
  // False when no thread with that identifier has a queue (any more).
  static bool PostThreadMessage(std::uint32_t threadId, const Message& m);

  std::uint32_t ThreadId() const { return id_; }
  void Post(const Message& m);
  // Takes the oldest message. Waits up to timeoutMs; false on time-out or
  // when `cancel` is signalled first.
  bool Get(Message& m, std::uint32_t timeoutMs = INFINITE, Event* cancel = nullptr);
  bool Empty() const;

 private:
  std::uint32_t id_;
  mutable std::mutex mu_;
  std::deque<Message> messages_;
  Event ready_{true};
};

using Dispatcher = std::function<void(const Message&)>;

struct Reply {
  HRESULT status = S_OK;
  std::intptr_t value = 0;
};

// The requester's modal wait: pumps the calling thread's queue until the
// message `code` arrives and returns its (status, value). Other messages go
// to `dispatch`, except received-SMS and SMS-location events, which are kept
// aside and re-posted when the wait ends; with `strict` every other message
// is kept aside too. A signalled `cancel` or the time-out gives
// APP_E_CANCELLED.
Reply WaitForReply(std::uint32_t code, Event* cancel, const Dispatcher& dispatch, bool strict = false,
                   std::uint32_t timeoutMs = INFINITE);

// The same for the reply to one request: a message with `code` whose
// lParam is `token`. Replies with that code and another token are late
// answers to requests whose wait ended early; they are disposed of.
// `matched` tells whether the wait ended with the reply.
Reply WaitForReplyTo(std::uint32_t code, std::intptr_t token, Event* cancel, const Dispatcher& dispatch, bool strict,
                     std::uint32_t timeoutMs, bool* matched);

// Waits `ms` while pumping like WaitForReply; stylus messages (512-521) are
// dropped. Returns false when cancelled.
bool PumpPause(std::uint32_t ms, Event* cancel, const Dispatcher& dispatch);


}  // namespace quillon
