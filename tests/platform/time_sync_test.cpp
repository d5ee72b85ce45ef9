/*
 * Checks the time class's local field round trip and range checks, the event object's auto- and
 * manual-reset behaviour, with results reported as WAIT_OBJECT_0 plus an index or WAIT_TIMEOUT,
 * and the scaling applied to test timeouts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ctime.h"
#include "platform/sync.h"

TEST(CTime, LocalFieldsRoundTrip) {
  CTime t(2003, 1, 20, 11, 21, 43);
  ASSERT_FALSE(t.IsNull());
  EXPECT_EQ(t.GetYear(), 2003);
  EXPECT_EQ(t.GetMonth(), 1);
  EXPECT_EQ(t.GetDay(), 20);
  EXPECT_EQ(t.GetHour(), 11);
  EXPECT_EQ(t.GetMinute(), 21);
  EXPECT_EQ(t.GetSecond(), 43);
  EXPECT_EQ(t.FormatIso(), CString(u"2003-01-20T11:21:43"));
}

TEST(CTime, OutOfRangeFieldsGiveNullTime) {
  EXPECT_TRUE(CTime(2003, 13, 1, 0, 0, 0).IsNull());
  EXPECT_TRUE(CTime(2003, 1, 0, 0, 0, 0).IsNull());
  EXPECT_TRUE(CTime(2003, 1, 1, 24, 0, 0).IsNull());
  EXPECT_TRUE(CTime(1969, 1, 1, 0, 0, 0).IsNull());
}

TEST(Event, AutoResetReleasesOneWaitAndResets) {
  // The first argument chooses manual reset, the second the starting state.
  Event e(false, false);
  EXPECT_EQ(e.Wait(1), WAIT_TIMEOUT);
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);  // consumed by the first wait
}

TEST(Event, ManualResetStaysSignalled) {
  Event e(true, false);
  e.Set();
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(e.Wait(0), WAIT_OBJECT_0);
  e.Reset();
  EXPECT_EQ(e.Wait(0), WAIT_TIMEOUT);
}

TEST(Event, WaitForAnyWakesOnSignalFromAnotherThread) {
  Event stop(true), data(false);
  std::thread t([&] { data.Set(); });
  std::uint32_t r = Event::WaitForAny({&stop, &data}, 5000);
  t.join();
  // The index added to WAIT_OBJECT_0 is the event's position in the list, 1 for data.
  EXPECT_EQ(r, WAIT_OBJECT_0 + 1);
  EXPECT_FALSE(data.IsSet());  // auto-reset consumed by the wait
  EXPECT_EQ(Event::WaitForAny({&stop, &data}, 1), WAIT_TIMEOUT);
  stop.Set();
  EXPECT_EQ(Event::WaitForAny({&stop, &data}, 0), WAIT_OBJECT_0);
}

TEST(Event, OnlyOneWaiterTakesAnAutoResetSignal) {
  Event e(false);
  std::atomic<int> woke{0};
  std::thread a([&] {
    if (e.Wait(300) == WAIT_OBJECT_0) ++woke;
  });
  std::thread b([&] {
    if (Event::WaitForAny({&e}, 300) == WAIT_OBJECT_0) ++woke;
  });
  e.Set();
  a.join();
  b.join();
  // Both waiters compete for one auto-reset signal, so exactly one wakes and the other times out
  // after 300 ms.
  EXPECT_EQ(woke.load(), 1);
}

TEST(Timeouts, TestScaleShrinksButNeverToZero) {
  // The test runner sets QUILLON_TEST_SCALE=0.05.
  EXPECT_LE(ScaledTimeout(1000), 1000u);
  // At a scale of 0.05 a 1 ms timeout would round to 0, so scaled values stay at least 1, while 0
  // and INFINITE pass through unchanged.
  EXPECT_GE(ScaledTimeout(1), 1u);
  EXPECT_EQ(ScaledTimeout(INFINITE), INFINITE);
  EXPECT_EQ(ScaledTimeout(0), 0u);
}
