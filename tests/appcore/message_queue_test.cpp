#include "app/core/message_queue.h"

#include "app/core/phone_client.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillon;

namespace {
// A request the tests answer by hand, in place of the connection thread.
class Probe : public PhoneRequest {
 public:
  explicit Probe(std::uint32_t code, bool* freed) : PhoneRequest(code), freed_(freed) {}
  ~Probe() override { *freed_ = true; }
  HRESULT Perform(PhoneContext&) override { return S_OK; }

 private:
  bool* freed_;
};

// Answers every request that reaches its queue with status 3 and value 42,
// the oldest first, until it has answered `n`.
void Answer(std::uint32_t* id, Event* ready, int n, Event* go = nullptr) {
  *id = MessageQueue::CurrentThreadId();
  ready->Set();
  if (go) go->Wait();
  for (int i = 0; i < n; ++i) {
    Message m;
    if (!MessageQueue::Current().Get(m, 5000)) return;
    RequestOf(m)->value = 42;
    MessageQueue::PostThreadMessage(static_cast<std::uint32_t>(m.wParam), Message{m.code, 3, m.lParam});
  }
}
}  // namespace

TEST(MessageQueue, RequestAndReplyAcrossThreads) {
  std::uint32_t worker = 0;
  Event ready(true);
  std::thread t(Answer, &worker, &ready, 1, nullptr);
  ready.Wait();
  bool freed = false;
  std::intptr_t value = 0;
  HRESULT hr = PhoneClient(worker, nullptr).Send(new Probe(50028, &freed), &value);
  t.join();
  EXPECT_EQ(hr, 3);
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(freed);
}

// A wait that ended early leaves the request to the answering thread; its
// late reply is recognised by the next wait for that code, dropped (and
// the request freed) instead of being taken for the newer request's answer.
TEST(MessageQueue, LateReplyIsNeverTakenForANewerRequest) {
  std::uint32_t worker = 0;
  Event ready(true), go(true), cancelled(true);
  std::thread t(Answer, &worker, &ready, 2, &go);
  ready.Wait();
  cancelled.Set();
  bool firstFreed = false, secondFreed = false;
  EXPECT_EQ(PhoneClient(worker, &cancelled).Send(new Probe(50027, &firstFreed)), APP_E_CANCELLED);
  EXPECT_FALSE(firstFreed);  // the answering thread still holds it
  go.Set();
  std::intptr_t value = 0;
  auto* second = new Probe(50027, &secondFreed);
  EXPECT_EQ(PhoneClient(worker, nullptr).Send(second, &value), 3);
  t.join();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(firstFreed);
  EXPECT_TRUE(secondFreed);
  EXPECT_TRUE(MessageQueue::Current().Empty());
}

TEST(MessageQueue, WaitKeepsSmsEventsAsideAndDispatchesOthers) {
  MessageQueue& q = MessageQueue::Current();
  q.Post({kMsgSmsLocation, 0, 1});
  q.Post({40001, 0, 77});
  q.Post({kMsgSmsReceived, 0, 2});
  q.Post({50020, static_cast<std::uintptr_t>(E_FAIL), 0});
  std::vector<std::uint32_t> dispatched;
  Reply r = WaitForReply(50020, nullptr, [&](const Message& m) { dispatched.push_back(m.code); });
  EXPECT_EQ(r.status, E_FAIL);
  EXPECT_EQ(dispatched, std::vector<std::uint32_t>{40001});
  // The SMS events are back in the queue, in their order.
  Message m;
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.code, kMsgSmsLocation);
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.code, kMsgSmsReceived);
  EXPECT_TRUE(q.Empty());
}

TEST(MessageQueue, StrictWaitKeepsEverythingAside) {
  MessageQueue& q = MessageQueue::Current();
  q.Post({40002, 0, 0});
  q.Post({50017, 0, 5});
  int dispatched = 0;
  Reply r = WaitForReply(50017, nullptr, [&](const Message&) { ++dispatched; }, true);
  EXPECT_EQ(r.value, 5);
  EXPECT_EQ(dispatched, 0);
  Message m;
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.code, 40002u);
}

TEST(MessageQueue, CancelAndTimeoutGiveCancelled) {
  Event cancel(true);
  std::thread t([&] { cancel.Set(); });
  Reply r = WaitForReply(50058, &cancel, nullptr);
  t.join();
  EXPECT_EQ(r.status, APP_E_CANCELLED);
  Reply timedOut = WaitForReply(50058, nullptr, nullptr, false, 20);
  EXPECT_EQ(timedOut.status, APP_E_CANCELLED);
  EXPECT_EQ(PhoneClient(0xFFFFFFF0u, nullptr).DriverFamily(), E_FAIL);  // nobody to post to
}

TEST(MessageQueue, PauseDropsStylusAndKeepsSmsEvents) {
  MessageQueue& q = MessageQueue::Current();
  q.Post({513, 0, 0});
  q.Post({kMsgSmsReceived, 0, 9});
  q.Post({40004, 0, 0});
  std::vector<std::uint32_t> dispatched;
  EXPECT_TRUE(PumpPause(30, nullptr, [&](const Message& m) { dispatched.push_back(m.code); }));
  EXPECT_EQ(dispatched, std::vector<std::uint32_t>{40004});
  Message m;
  ASSERT_TRUE(q.Get(m, 0));
  EXPECT_EQ(m.code, kMsgSmsReceived);
  EXPECT_TRUE(q.Empty());
}
