// Control-socket commands against a phone with one listening session.
#include <gtest/gtest.h>

#include "sim/at_session.h"
#include "sim/control.h"
#include "sim/pdu.h"
#include "sim/state.h"
#include "sim/text.h"

using namespace phonesim;

namespace {

// Each test builds its own Rig, so no phone state or output carries over from one test to the
// next.
struct Rig {
  Phone phone{DefaultPhone()};
  std::string out;
  // Declared after phone and out because members are built in declaration order, and the session
  // keeps the phone and a writer that appends everything it sends to out.
  AtSession session{phone, [this](std::string_view b) { out.append(b); }};
  // Echo is turned off and message and caller-id reports are turned on; out is then cleared so
  // tests compare only what their own steps produce.
  Rig() { session.Feed("ATE0;+CNMI=2,1,0,1;+CLIP=1\r"); out.clear(); }
  // Goes straight to the control handler rather than through the AT session, and returns only the
  // reply text.
  std::string Do(const std::string& line) { return HandleControlLine(phone, line).text; }
};

TEST(Control, RefusesWhatItCannotDo) {
  struct Case {
    const char* line;
    const char* reply;
  } cases[] = {
      {"", "ERROR empty command"},
      {"sms", "ERROR usage: sms <hex PDU>"},
      {"sms XYZ", "ERROR not a hexadecimal PDU"},
      {"sms 0011000B916407281553F80000AA0AE8329BFD4697D9EC37", "ERROR not an SMS-DELIVER PDU"},
      {"report 0011000B916407281553F80000AA0AE8329BFD4697D9EC37", "ERROR not an SMS-STATUS-REPORT PDU"},
      {"report-ref 300 delivered", "ERROR usage: report-ref <reference> delivered|pending|failed|<TP-ST>"},
      {"report-ref 5 lost", "ERROR outcome must be delivered, pending, failed or a TP-ST value"},
      {"report-ref 5 delivered", "ERROR no sent message has reference 5"},
      {"ring 12ab", "ERROR the caller must be a phone number"},
      {"call maybe", "ERROR usage: call answered|busy|no-carrier"},
      {"hangup", "ERROR no call in progress"},
      {"signal 100", "ERROR usage: signal <rssi 0-31|99> [ber]"},
      {"dial-outcome later", "ERROR usage: dial-outcome answered|busy|no-carrier|wait"},
      {"reboot", "ERROR unknown command \"reboot\""},
  };
  // A fresh Rig per case keeps one refusal from changing the state the next case sees; streaming
  // the line names the failing case.
  for (const auto& c : cases) {
    Rig r;
    EXPECT_EQ(r.Do(c.line), c.reply) << c.line;
    // An empty out shows that a refused command sends nothing to the modem side.
    EXPECT_EQ(r.out, "") << c.line;
  }
}

TEST(Control, LongTextArrivesAsParts) {
  Rig r;
  std::string text(200, 'a');
  // Two hundred characters do not fit in one message, so two notifications are expected, for SIM
  // locations 3 and 4.
  EXPECT_EQ(r.Do("sms-text Bank " + text), "OK");
  EXPECT_EQ(r.out, "\r\n+CMTI: \"SM\",3\r\n\r\n+CMTI: \"SM\",4\r\n");
  // Part 3 is decoded from its stored hex to check that the sender given as letters was kept.
  auto p3 = FromHex(r.phone.state().sms.at("SM").messages.at(3).pdu);
  auto info = InspectPdu(*p3);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->address, "Bank");
}

TEST(Control, FullMemoryIsReported) {
  Rig r;
  // With only two locations and the default messages in place there is no room, so the refusal
  // must come without a notification.
  r.phone.state().sms.at("SM").capacity = 2;
  EXPECT_EQ(r.Do("sms-text +491 hi"), "ERROR memory full");
  EXPECT_EQ(r.out, "");
}

TEST(Control, ReadingsAndCalls) {
  Rig r;
  EXPECT_EQ(r.Do("signal 7 3"), "OK");
  EXPECT_EQ(r.Do("battery 15 1"), "OK");
  // The battery reply lists the two values in the opposite order from the command, so battery 15 1
  // reads back as 1,15.
  r.session.Feed("AT+CSQ;+CBC\r");
  EXPECT_EQ(r.out, "\r\n+CSQ: 7,3\r\n\r\n+CBC: 1,15\r\n\r\nOK\r\n");
  r.out.clear();
  EXPECT_EQ(r.Do("ring 0301234"), "OK");
  // +CLIP follows RING only because the Rig turned caller-id reports on.
  EXPECT_EQ(r.out, "\r\nRING\r\n+CLIP: \"0301234\",129\r\n");
  EXPECT_EQ(r.Do("hangup"), "OK");
  // Hanging up a ring that nobody answered logs it as a missed call with the caller's number.
  EXPECT_EQ(r.phone.state().calls.back().direction, "missed");
  EXPECT_EQ(r.phone.state().calls.back().number, "0301234");
  EXPECT_EQ(r.Do("dial-outcome wait"), "OK");
  r.out.clear();
  // With the wait outcome the dial gets no final result, so out stays empty until the call command
  // supplies one.
  r.session.Feed("ATD123;\r");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.Do("call answered"), "OK");
  EXPECT_EQ(r.out, "\r\nOK\r\n");
  r.out.clear();
  EXPECT_EQ(r.Do("hangup"), "OK");
  // Hanging up an answered call reports NO CARRIER to the session.
  EXPECT_EQ(r.out, "\r\nNO CARRIER\r\n");
}

TEST(Control, DropAsksTheServer) {
  Phone phone{DefaultPhone()};
  ControlReply r = HandleControlLine(phone, "drop");
  EXPECT_EQ(r.text, "OK");
  EXPECT_TRUE(r.dropLink);
  // Only drop sets dropLink; other commands leave it false.
  EXPECT_FALSE(HandleControlLine(phone, "signal 5").dropLink);
}

}  // namespace
