// quillon call … and the monitor's received calls, end to end against the
// simulated phone; what the phone did is asked from its control socket.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/support/app_support.h"

namespace {

using nlohmann::json;
using qtest::Outcome;

std::vector<std::string> Numbers(const json& list) {
  std::vector<std::string> out;
  for (const json& e : list) out.push_back(e["number"]);
  return out;
}

class CallCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(phone_.Start());
    Outcome c = home_.Connect(phone_);
    ASSERT_EQ(c.code, 0) << c.err;
  }
  json Lists(const char* which = nullptr) {
    std::vector<std::string> args = {"--json", "call", "list"};
    if (which) args.push_back(which);
    Outcome o = home_.Run(args);
    EXPECT_EQ(o.code, 0) << o.err;
    return json::parse(o.out, nullptr, false);
  }
  json CallLog() { return json::parse(qtest::Slurp(phone_.StatePath()))["calls"]; }

  quillon::SimulatedPhone phone_;
  qtest::QuillonHome home_;
};

TEST_F(CallCli, DialHangUpAndAnswerReachThePhone) {
  Outcome d = home_.Run({"call", "dial", "+49 170 1234567"});
  ASSERT_EQ(d.code, 0) << d.out << d.err;
  EXPECT_NE(d.out.find("CONNECTION OK"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("CONNECTED"), std::string::npos) << d.out;
  EXPECT_EQ(phone_.Control("call-state"), "OK active outgoing +491701234567");
  EXPECT_EQ(CallLog().back()["direction"], "dialled");

  Outcome h = home_.Run({"call", "hangup"});
  ASSERT_EQ(h.code, 0) << h.err;
  EXPECT_EQ(phone_.Control("call-state"), "OK idle");

  ASSERT_EQ(phone_.Control("ring +49301777"), "OK");
  EXPECT_EQ(phone_.Control("call-state"), "OK incoming incoming +49301777");
  Outcome a = home_.Run({"call", "answer"});
  ASSERT_EQ(a.code, 0) << a.err;
  EXPECT_NE(a.out.find("CONNECTION OK"), std::string::npos) << a.out;
  EXPECT_EQ(phone_.Control("call-state"), "OK active incoming +49301777");
  EXPECT_EQ(CallLog().back()["direction"], "received");
  ASSERT_EQ(home_.Run({"call", "hangup"}).code, 0);
  EXPECT_EQ(phone_.Control("call-state"), "OK idle");

  // The same number dialled again, written another way, is listed once.
  ASSERT_EQ(home_.Run({"call", "dial", "--no-wait", "0301234"}).code, 0);
  ASSERT_EQ(home_.Run({"call", "dial", "--no-wait", "01701234567"}).code, 0);
  EXPECT_EQ(Numbers(Lists("--dialled")["dialled"]), (std::vector<std::string>{"01701234567", "0301234"}));
  EXPECT_FALSE(Lists("--dialled").contains("received"));
}

TEST_F(CallCli, ABusyLineIsShown) {
  ASSERT_EQ(phone_.Control("dial-outcome wait"), "OK");
  qtest::Process dial;
  ASSERT_TRUE(home_.Start(dial, {"call", "dial", "0301234"}));
  ASSERT_TRUE(dial.WaitForOutput("CONNECTION OK")) << dial.ErrorOutput();
  ASSERT_EQ(phone_.Control("call busy"), "OK");
  Outcome o = dial.Finish();
  EXPECT_EQ(o.code, 4) << o.out << o.err;
  EXPECT_NE(o.out.find("LINE BUSY"), std::string::npos) << o.out;
  EXPECT_EQ(phone_.Control("call-state"), "OK idle");
}

TEST_F(CallCli, TheMonitorRecordsReceivedCalls) {
  qtest::Process monitor;
  ASSERT_TRUE(home_.Start(monitor, {"sms", "monitor"}));
  ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
  ASSERT_EQ(phone_.Control("ring +49301888"), "OK");
  ASSERT_TRUE(monitor.WaitForOutput("Caller: +49301888")) << monitor.Output() << monitor.ErrorOutput();
  // A second ring of the same call is not a second entry.
  ASSERT_EQ(phone_.Control("ring +49301888"), "OK");
  ASSERT_EQ(phone_.Control("hangup"), "OK");
  // The caller gave up before anyone answered: a missed call, named once.
  ASSERT_TRUE(monitor.WaitForOutput("Missed call from +49301888\n")) << monitor.Output() << monitor.ErrorOutput();
  ASSERT_EQ(phone_.Control("ring 0301999"), "OK");
  ASSERT_TRUE(monitor.WaitForOutput("Caller: 0301999")) << monitor.Output();
  monitor.Signal(SIGINT);
  Outcome m = monitor.Finish();
  EXPECT_EQ(m.code, 130) << m.err;  // ended by Ctrl-C
  // The second call still rang when the monitor ended: not missed (yet);
  // the first is told once. No sound device here: the monitor went on.
  EXPECT_EQ(m.out.find("Missed call from 0301999"), std::string::npos) << m.out;
  EXPECT_EQ(m.out.find("Missed call"), m.out.rfind("Missed call")) << m.out;
  EXPECT_EQ(Numbers(Lists("--received")["received"]), (std::vector<std::string>{"0301999", "+49301888"}));
}

}  // namespace
