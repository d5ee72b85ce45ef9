// Nothing lost, nothing doubled for messages: a synchronisation that
// empties the phone's inbox and a send to three recipients, each stopped
// after every phone request and run again; delivery reports the phone did
// not keep; damaged message files; a setting changed while the monitor
// runs. The real quillon binary against the simulated phone.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>

#include "tests/support/app_support.h"

namespace {

using nlohmann::json;
using qtest::Outcome;

json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

class SmsSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_.UseDirectory(phoneDir_.path());
    ASSERT_TRUE(phone_.Start());
    Outcome c = home_.Connect(phone_);
    ASSERT_EQ(c.code, 0) << c.err;
  }
  Outcome Quillon(std::vector<std::string> args, qtest::RunOptions o = {}) { return home_.Run(std::move(args), o); }
  // Every message of every folder.
  json AllMessages() {
    Outcome o = Quillon({"--json", "sms", "list"});
    EXPECT_EQ(o.code, 0) << o.err;
    return Parse(o.out);
  }
  // text -> how often, in one folder ("local:Inbox") or everywhere.
  static std::map<std::string, int> Texts(const json& all, const std::string& folder = {}) {
    std::map<std::string, int> out;
    for (const auto& m : all) {
      const std::string where = std::string(m["folder"].get<std::uint32_t>() >= 0xF000 ? "local:" : "phone:") +
                                m["folder_name"].get<std::string>();
      if (folder.empty() || where == folder) ++out[m["text"].get<std::string>()];
    }
    return out;
  }
  std::map<std::string, int> LocalTexts(const std::string& folder = {}) { return Texts(AllMessages(), folder); }
  json State() { return Parse(qtest::Slurp(phone_.StatePath())); }
  // Recipient -> how often the phone sent to it.
  std::map<std::string, int> SentTo() {
    std::vector<std::string> args{"--json", "pdu", "decode"};
    json sent = State()["sent"];
    if (sent.empty()) return {};
    for (const auto& s : sent) args.push_back(s["pdu"].get<std::string>());
    Outcome o = Quillon(args);
    EXPECT_EQ(o.code, 0) << o.err;
    json decoded = Parse(o.out);
    if (decoded.is_object()) decoded = json::array({decoded});
    std::map<std::string, int> out;
    for (const auto& m : decoded) ++out[m["numbers"][0].get<std::string>()];
    return out;
  }
  // The phone and the home as they were when `Baseline` ran.
  void Baseline() {
    ASSERT_EQ(qtest::Run({"/bin/cp", "-a", home_.path() + "/.", baseline_.path()}).code, 0);
    phone_.Stop();
    phoneState_ = qtest::Slurp(phone_.StatePath());
    ASSERT_TRUE(phone_.Start());
  }
  void Restore() {
    phone_.Stop();
    ASSERT_TRUE(qtest::WriteFile(phone_.StatePath(), phoneState_));
    ASSERT_TRUE(phone_.Start());
    qtest::RemoveTree(home_.path());
    ASSERT_EQ(qtest::Run({"/bin/cp", "-a", baseline_.path(), home_.path()}).code, 0);
  }

  qtest::TempDir phoneDir_, baseline_;
  qtest::SimulatedPhone phone_;
  qtest::QuillonHome home_;
  std::string phoneState_;
};

// "Erase messages in phone (inbox)": every received message ends up once in
// the local Inbox and nowhere else, and the phone keeps only what it sent
// or stored, wherever the first run was stopped.
TEST_F(SmsSafety, EmptyingThePhoneInboxStoppedAtEveryRequest) {
  ASSERT_EQ(Quillon({"settings", "set", "erase_phone_inbox", "true"}).code, 0);
  Baseline();
  std::map<std::string, int> received, kept;
  {
    Outcome first = Quillon({"--conflict", "skip", "sms", "sync"});  // what a run without stops gives
    ASSERT_EQ(first.code, 0) << first.err;
    received = LocalTexts("local:Inbox");
    ASSERT_GE(received.size(), 2u);
    kept = LocalTexts("phone:Outbox");
  }
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped after request " + std::to_string(n));
    Restore();
    Outcome killed = Quillon({"--conflict", "skip", "sms", "sync"}, qtest::StopAfterRequests(n));
    const bool finished = killed.code != 128 + SIGKILL;
    Outcome again = Quillon({"--conflict", "skip", "sms", "sync"});
    ASSERT_EQ(again.code, 0) << again.err;
    const json now = AllMessages();
    std::map<std::string, int> all = Texts(now);
    for (const auto& [text, count] : received) EXPECT_EQ(all[text], 1) << text;
    EXPECT_EQ(Texts(now, "local:Inbox"), received);
    EXPECT_TRUE(Texts(now, "phone:Inbox").empty());
    EXPECT_EQ(Texts(now, "phone:Outbox"), kept);
    if (finished) {
      EXPECT_EQ(killed.code, 0) << killed.err;
      break;
    }
    ASSERT_LT(n, 200) << "the synchronisation never finished";
  }
}

// A message to three recipients, stopped after every phone request; then
// "send from Outbox" (which, without a terminal, does not send again what
// may have gone out): the phone sent to each recipient once, "Sent" holds
// each once and the Outbox is empty.
TEST_F(SmsSafety, SendToThreeStoppedAtEveryRequest) {
  Baseline();
  const std::map<std::string, int> once{{"+4915100001", 1}, {"+4915100002", 1}, {"+4915100003", 1}};
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped after request " + std::to_string(n));
    Restore();
    Outcome killed =
        Quillon({"sms", "send", "--to", "+4915100001,+4915100002,+4915100003", "three of us"}, qtest::StopAfterRequests(n));
    const bool finished = killed.code != 128 + SIGKILL;
    Outcome again = Quillon({"sms", "send-outbox"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(SentTo(), once);
    const json now = AllMessages();
    EXPECT_TRUE(Texts(now, "local:Outbox").empty());
    std::map<std::string, int> filed;
    for (const auto& m : now)
      if (m["folder_name"] == "Sent") ++filed[m["numbers"][0].get<std::string>()];
    EXPECT_EQ(filed, once);
    if (finished) {
      EXPECT_EQ(killed.code, 0) << killed.err;
      break;
    }
    ASSERT_LT(n, 100) << "the send never finished";
  }
}

// A delivery report the phone passed on without keeping stays here through
// any number of synchronisations.
TEST_F(SmsSafety, DeliveryReportsThePhoneDidNotKeepStayLocal) {
  Outcome s = Quillon({"sms", "send", "--report", "--to", "+4915100009", "report me"});
  ASSERT_EQ(s.code, 0) << s.err;
  int mr = State()["sent"].back()["mr"].get<int>();
  qtest::Process monitor;
  ASSERT_TRUE(home_.Start(monitor, {"sms", "monitor"}));
  ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
  EXPECT_EQ(phone_.Control("report-ref " + std::to_string(mr) + " delivered"), "OK");
  ASSERT_TRUE(monitor.WaitForOutput("Stored in")) << monitor.ErrorOutput();
  monitor.Signal(SIGINT);
  EXPECT_EQ(monitor.Finish().code, 130);  // ended by Ctrl-C
  auto reports = [&] {
    Outcome l = Quillon({"--json", "sms", "list"});
    int n = 0;
    for (const auto& m : Parse(l.out)) n += m["type"] == 2;
    return n;
  };
  ASSERT_EQ(reports(), 1);
  for (int i = 0; i < 2; ++i) {
    Outcome sync = Quillon({"--conflict", "skip", "sms", "sync"});
    ASSERT_EQ(sync.code, 0) << sync.err;
    EXPECT_EQ(reports(), 1) << "after synchronisation " << i + 1;
  }
}

// A damaged messages file is reported as damaged (exit 6) and left alone;
// nothing is sent when "Sent" could not keep a copy.
TEST_F(SmsSafety, DamagedMessageFilesAreReportedAndNothingIsSentWithoutACopy) {
  ASSERT_EQ(Quillon({"--conflict", "skip", "sms", "sync"}).code, 0);
  const std::string sentFile = home_ / "SMSMessages1_f003.dat";
  ASSERT_TRUE(qtest::WriteFile(sentFile, "damaged"));
  Outcome send = Quillon({"sms", "send", "--to", "+4915100007", "no copy, no send"});
  EXPECT_EQ(send.code, 6) << send.err;
  EXPECT_TRUE(State()["sent"].empty());
  Outcome outbox = Quillon({"--json", "sms", "list", "--folder", "local:Outbox"});
  ASSERT_EQ(outbox.code, 0) << outbox.err;
  EXPECT_EQ(Texts(Parse(outbox.out))["no copy, no send"], 1);
  EXPECT_EQ(qtest::Slurp(sentFile), "damaged");

  const std::string inboxFile = home_ / "SMSMessages1_0001.dat";
  ASSERT_TRUE(qtest::WriteFile(inboxFile, "damaged too"));
  Outcome list = Quillon({"sms", "list", "--folder", "phone:Inbox"});
  EXPECT_EQ(list.code, 6);
  EXPECT_NE(list.err.find("damaged"), std::string::npos) << list.err;
  Outcome folders = Quillon({"sms", "folders"});
  EXPECT_EQ(folders.code, 6);
  EXPECT_EQ(folders.out.find("phone Inbox"), std::string::npos) << folders.out;  // never "0 messages"
  Outcome sync = Quillon({"--conflict", "skip", "sms", "sync"});
  EXPECT_EQ(sync.code, 6);
  EXPECT_NE(sync.err.find("damaged"), std::string::npos) << sync.err;
  EXPECT_EQ(qtest::Slurp(inboxFile), "damaged too");
}

// Settings and the profile list changed while the monitor runs survive the
// monitor's end.
TEST_F(SmsSafety, ChangesMadeWhileTheMonitorRunsAreKept) {
  qtest::Process monitor;
  ASSERT_TRUE(home_.Start(monitor, {"sms", "monitor"}));
  ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
  Outcome set = Quillon({"settings", "set", "save_sent", "false"});
  EXPECT_EQ(set.code, 0) << set.err;
  Outcome rename = Quillon({"profiles", "rename", "1", "Renamed while monitoring"});
  EXPECT_EQ(rename.code, 0) << rename.err;
  phone_.Control("sms-text +4917012345 one more while others write");
  ASSERT_TRUE(monitor.WaitForOutput("Stored in")) << monitor.ErrorOutput();
  monitor.Signal(SIGINT);
  EXPECT_EQ(monitor.Finish().code, 130);  // ended by Ctrl-C
  json settings = Parse(Quillon({"--json", "settings", "show"}).out);
  EXPECT_EQ(settings["save_sent"], false);
  json profiles = Parse(Quillon({"--json", "profiles", "list"}).out);
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["name"], "Renamed while monitoring");
  EXPECT_EQ(LocalTexts()["one more while others write"], 1);
}

}  // namespace
