#include "app/core/message_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillon;

TEST(MessageQueue, RequestAndReplyAcrossThreads) {
  std::uint32_t worker = 0;
  Event ready(true);
  std::thread t([&] {
    worker = MessageQueue::CurrentThreadId();
    ready.Set();
    Message m;
    ASSERT_TRUE(MessageQueue::Current().Get(m, 5000));
    // Reply to the requester with status and a value derived from the argument.
    MessageQueue::PostThreadMessage(static_cast<std::uint32_t>(m.wParam), Message{m.code, 3, m.lParam * 2});
  });
  ready.Wait();
  Reply r = SendRequest(worker, 50028, 21, nullptr, nullptr, false, 5000);
  t.join();
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.value, 42);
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
  EXPECT_EQ(SendRequest(0xFFFFFFF0u, 50058, 0, nullptr, nullptr).status, E_FAIL);  // nobody to post to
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
