// The dialer's rules with a fake clock and a fake phone: call lists, the
// delete key's repeat, dialling, answering, the ring timeout and calls that
// arrive while the dialer is busy.
#include "app/core/dialer.h"
#include "device/codec/sms.h"
#include "platform/status.h"

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace quillon {
namespace {

std::string U8(const CString& s) { return s.ToUtf8(); }

std::vector<std::string> Numbers(const std::vector<SCallEntry>& list) {
  std::vector<std::string> out;
  for (const SCallEntry& e : list) out.push_back(U8(e.number));
  return out;
}

// An empty number is refused and leaves the list unchanged. The 60 later numbers fill the list to
// its limit, so only i = 10 to 59 remain, newest first, and the two earlier entries are gone.
TEST(CallList, NewestFirstOneEntryPerNumberAtMostFifty) {
  std::vector<SCallEntry> list;
  EXPECT_FALSE(AddToCallList(list, CString(), CTime(1)));
  EXPECT_TRUE(list.empty());
  AddToCallList(list, CString(u"+49 170 1234567"), CTime(1));
  AddToCallList(list, CString(u"0301234"), CTime(2));
  // The same number written another way replaces the older entry.
  AddToCallList(list, CString(u"01701234567"), CTime(3));
  EXPECT_EQ(Numbers(list), (std::vector<std::string>{"01701234567", "0301234"}));
  EXPECT_EQ(list[0].added.GetTime(), 3);
  EXPECT_EQ(list[0].second.GetTime(), 0);

  for (int i = 0; i < 60; ++i) AddToCallList(list, CString::Formatted("+4930%07d", i), CTime(10 + i));
  ASSERT_EQ(list.size(), kCallListLimit);
  EXPECT_EQ(U8(list.front().number), "+49300000059");
  EXPECT_EQ(U8(list.back().number), "+49300000010");
}

// The result shows the key codes: 0 to 9 are digits, 17 is '+', 10 is '*', 11 is '#', 14 is 'p'
// and 15 is 'w'. Codes 12 and 13 (dial and hang up in later tests), 16, 18 and negative codes
// insert nothing and return false.
TEST(NumberEditor, KeysInsertAtTheCursor) {
  NumberEditor e;
  for (int key : {1, 2, 17, 10, 11, 14, 15, 0}) EXPECT_TRUE(e.InsertKey(key));
  EXPECT_EQ(U8(e.Number()), "12+*#pw0");
  e.SetCursor(2);
  e.InsertKey(9);
  EXPECT_EQ(U8(e.Number()), "129+*#pw0");
  EXPECT_EQ(e.Cursor(), 3);
  for (int key : {12, 13, 16, 18, -1}) EXPECT_FALSE(e.InsertKey(key)) << key;
  EXPECT_EQ(U8(e.Number()), "129+*#pw0");
}

// The key let go this many milliseconds after the press (-1: held until
// the number is gone), and the number left.
struct DeleteCase {
  const char* name;
  int releaseAfter;
  std::string left;
};

class DeleteKey : public ::testing::TestWithParam<DeleteCase> {};

// The expected numbers show one character removed (the '7' before the cursor) whether the key is
// let go before the first tick or after it. Three ticks remove three characters. Holding the key
// clears the whole number within at most four ticks, after which none is scheduled.
TEST_P(DeleteKey, RepeatsFasterThenClears) {
  const DeleteCase& c = GetParam();
  NumberEditor e;
  e.SetNumber(CString(u"0123456789"));
  e.SetCursor(8);  // before the "89"
  const std::uint64_t start = 1000;
  e.PressDelete(start);
  // Ticks at 150, then 135, 120 and 105 ms apart.
  std::vector<std::uint64_t> ticks;
  std::uint64_t now = start;
  while (auto next = e.NextTick()) {
    // A tick due after the release time is not taken; the release is applied in its place.
    if (c.releaseAfter >= 0 && *next > start + static_cast<std::uint64_t>(c.releaseAfter)) break;
    now = *next;
    // One millisecond short of a tick it must still be pending, so ticks fire exactly on time and
    // never early.
    e.Advance(now - 1);
    EXPECT_EQ(e.NextTick(), next) << "a tick came early";
    e.Advance(now);
    ticks.push_back(now - start);
  }
  if (c.releaseAfter >= 0) e.ReleaseDelete(start + static_cast<std::uint64_t>(c.releaseAfter));
  EXPECT_EQ(U8(e.Number()), c.left);
  EXPECT_FALSE(e.NextTick());
  // These are the stated gaps summed: 150, 150 + 135 = 285, 285 + 120 = 405, 405 + 105 = 510.
  const std::vector<std::uint64_t> schedule = {150, 285, 405, 510};
  ASSERT_LE(ticks.size(), schedule.size());
  for (std::size_t i = 0; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], schedule[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteKey,
    ::testing::Values(DeleteCase{"ReleasedAtOnce", 40, "012345689"}, DeleteCase{"OneTick", 200, "012345689"},
                      DeleteCase{"ThreeTicks", 450, "0123489"}, DeleteCase{"HeldLong", -1, ""}),
    [](const ::testing::TestParamInfo<DeleteCase>& i) { return std::string(i.param.name); });

class FakePhone : public DialerPhone {
 public:
  HRESULT MakeCall(const CString& number) override {
    calls.push_back("dial " + U8(number));
    return dialResult;
  }
  HRESULT HangUp() override {
    calls.push_back("hangup");
    return S_OK;
  }
  HRESULT PickIncomingCall() override {
    calls.push_back("answer");
    return answerResult;
  }
  std::vector<std::string> calls;
  HRESULT dialResult = S_OK;
  HRESULT answerResult = S_OK;
};

class DialerTest : public ::testing::Test {
 protected:
  // The fake clock returns now_. Only numbers that IsSameNumber matches to +491701234567 get the
  // name "Anna", and the test below shows 01701234567 is one of them. The two counters record list
  // saves and raise requests.
  DialerTest() {
    DialerCallbacks cb;
    cb.now = [this] { return now_; };
    cb.nameOf = [](const CString& n) { return IsSameNumber(n, CString(u"+491701234567"), true) ? CString(u"Anna") : CString(); };
    cb.listsChanged = [this] { ++saved_; };
    cb.raise = [this] { ++raised_; };
    dialer_ = std::make_unique<Dialer>(profile_, phone_, cb);
  }
  // Setting the clock before calling Advance lets timed state changes run at the new time.
  void At(std::uint64_t t) {
    now_ = t;
    dialer_->Advance();
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const CString& l : dialer_->Display(12)) out.push_back(U8(l));
    return out;
  }

  std::uint64_t now_ = 5000;
  int saved_ = 0, raised_ = 0;
  CProfileItem profile_;
  FakePhone phone_;
  std::unique_ptr<Dialer> dialer_;
};

TEST_F(DialerTest, DialHangsUpFirstNamesTheCallerAndRemembersTheNumber) {
  EXPECT_EQ(Lines(), std::vector<std::string>{"Quillon"});
  for (int key : {0, 1, 7, 0, 1, 2, 3, 4, 5, 6, 7}) dialer_->Key(key);
  EXPECT_EQ(dialer_->Key(12), S_OK);
  EXPECT_EQ(phone_.calls, (std::vector<std::string>{"hangup", "dial 01701234567"}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Anna", "CONNECTION OK"}));
  EXPECT_EQ(Numbers(profile_.m_dialledNumbers), std::vector<std::string>{"01701234567"});
  EXPECT_EQ(saved_, 1);
  // Keys are ignored while the status is held; then the keypad returns.
  dialer_->Key(5);
  // Holding lasts exactly kStatusHoldMs from the dial, and the key 5 pressed during it leaves no
  // trace in the number shown afterwards.
  At(5000 + kStatusHoldMs - 1);
  EXPECT_EQ(dialer_->State(), DialerState::Holding);
  At(5000 + kStatusHoldMs);
  EXPECT_EQ(dialer_->State(), DialerState::Idle);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"01701234567"}));

  // A failed dial shows the number and holds longer.
  phone_.dialResult = E_FAIL;
  // A failed dial is still listed, newest first, and holds until kFailureHoldMs, which is longer
  // than kStatusHoldMs.
  const std::uint64_t failedAt = now_;
  EXPECT_EQ(dialer_->Dial(CString(u"0301234")), E_FAIL);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0301234", "CONNECTION ERROR"}));
  EXPECT_EQ(Numbers(profile_.m_dialledNumbers), (std::vector<std::string>{"0301234", "01701234567"}));
  At(failedAt + kStatusHoldMs);
  EXPECT_EQ(dialer_->State(), DialerState::Holding);
  At(failedAt + kFailureHoldMs);
  EXPECT_EQ(dialer_->State(), DialerState::Idle);
}

TEST_F(DialerTest, OutcomeOfTheCallIsShown) {
  dialer_->Dial(CString(u"+491701234567"));
  At(now_ + kStatusHoldMs);
  const struct {
    HRESULT status;
    const char* text;
  } cases[] = {{CALL_E_BUSY, "LINE BUSY"}, {CALL_E_NO_CARRIER, "CALL REJECTED"}, {S_OK, "CONNECTED"}};
  // Each outcome replaces the second line under the caller's name, and the dialer returns to Idle
  // after kFailureHoldMs.
  for (const auto& c : cases) {
    dialer_->OnCallOutcome(c.status);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Anna", c.text}));
    At(now_ + kFailureHoldMs);
    EXPECT_EQ(dialer_->State(), DialerState::Idle);
  }
}

TEST_F(DialerTest, IncomingCallRingsUntilTheTimeoutAndIsListed) {
  // The second ring at 11000 restarts the timeout from 11000, not 5000. The single list entry
  // keeps the second ring's spelling because the same number replaces its older entry, and the
  // timeout asks nothing of the phone.
  EXPECT_TRUE(dialer_->OnIncomingCall(CString(u"+491701234567")));
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Incoming call", "Anna"}));
  // A further ring refreshes the display and the timeout, lists nothing new.
  At(5000 + 6000);
  EXPECT_TRUE(dialer_->OnIncomingCall(CString(u"0170 1234567")));
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(Numbers(profile_.m_receivedCalls), std::vector<std::string>{"0170 1234567"});
  At(11000 + kRingTimeoutMs - 1);
  EXPECT_EQ(dialer_->State(), DialerState::Ringing);
  At(11000 + kRingTimeoutMs);
  EXPECT_EQ(dialer_->State(), DialerState::Idle);
  EXPECT_TRUE(phone_.calls.empty());

  // A ring without a number is not listed.
  EXPECT_TRUE(dialer_->OnIncomingCall(CString()));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Incoming call", "No number"}));
  EXPECT_EQ(profile_.m_receivedCalls.size(), 1u);
}

TEST_F(DialerTest, AnsweringAndHangingUpARingingCall) {
  // While ringing, key 12 answers and key 13 hangs up; once answered, the status lasts its usual
  // hold instead of the ring timeout.
  dialer_->OnIncomingCall(CString(u"0301234"));
  EXPECT_EQ(dialer_->Key(12), S_OK);
  EXPECT_EQ(phone_.calls, std::vector<std::string>{"answer"});
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Call asnwered", "CONNECTION OK"}));
  // The ring timeout no longer runs: the status ends after its hold.
  At(now_ + kStatusHoldMs);
  EXPECT_EQ(dialer_->State(), DialerState::Idle);

  phone_.answerResult = E_FAIL;
  dialer_->OnIncomingCall(CString(u"0301234"));
  EXPECT_EQ(dialer_->Call(), E_FAIL);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Ended", "CONNECTION ERROR"}));
  At(now_ + kStatusHoldMs);

  phone_.calls.clear();
  dialer_->OnIncomingCall(CString(u"0301234"));
  dialer_->Key(13);
  EXPECT_EQ(phone_.calls, std::vector<std::string>{"hangup"});
  EXPECT_EQ(Lines()[0], "Ended");
  At(now_ + kStatusHoldMs);
  EXPECT_EQ(dialer_->State(), DialerState::Idle);
}

TEST_F(DialerTest, ACallArrivingWhileBusyIsDropped) {
  // A call that arrives while Holding returns false, and the display, the received list and the
  // raise counter stay unchanged.
  dialer_->Dial(CString(u"0301234"));
  ASSERT_EQ(dialer_->State(), DialerState::Holding);
  EXPECT_FALSE(dialer_->OnIncomingCall(CString(u"0409999")));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"0301234", "CONNECTION OK"}));
  EXPECT_TRUE(profile_.m_receivedCalls.empty());
  EXPECT_EQ(raised_, 0);
}

TEST_F(DialerTest, ALongNumberKeepsItsEndOnTheSecondLine) {
  // The display is 12 columns wide: 19 digits split into 12 and 7, while 28 digits show only their
  // last 24, from index 4, as two lines of 12.
  dialer_->Editor().SetNumber(CString(u"0049301234567890123"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"004930123456", "7890123"}));
  dialer_->Editor().SetNumber(CString(u"0123456789012345678901234567"));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"456789012345", "678901234567"}));
}

}  // namespace
}  // namespace quillon
