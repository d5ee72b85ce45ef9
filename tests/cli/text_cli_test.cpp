// Texts the GSM alphabet cannot carry: what goes on the wire (read back
// from the simulated phone's record of sent messages) and what the local
// Sent copy keeps must be the same text, and the user is told.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/cli/pty_run.h"
#include "tests/support/app_support.h"

using nlohmann::json;
using qtest::Outcome;
using quillon::SimulatedPhone;

namespace {
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
}  // namespace

TEST(CliText, CodingFollowsTheTextAndTheSentCopyMatchesTheWire) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  ASSERT_EQ(home.Connect(phone).code, 0);
  struct Case {
    std::vector<std::string> options;
    std::string text, coding, onWire, note;
    std::size_t replaced;
  } cases[] = {
      {{}, "\u041f\u0440\u0438\u0432\u0435\u0442", "ucs2", "\u041f\u0440\u0438\u0432\u0435\u0442", "sent as Unicode", 0},
      // The extension table is 7-bit: no switch for the euro sign or braces.
      {{}, "12,50 \u20ac {ok}", "gsm", "12,50 \u20ac {ok}", "", 0},
      {{"--no-unicode"}, "Gr\u00fc\u00dfe \u041f\u0440\u0438", "gsm", "Gr\u00fc\u00dfe ???", "cannot be sent in 7-bit", 3},
      {{"--unicode"}, "plain", "ucs2", "plain", "", 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"sms", "send", "--to", "+4917012345"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.text);
    Outcome r = home.Run(args);
    ASSERT_EQ(r.code, 0) << c.text << r.err;
    if (!c.note.empty()) EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, "cannot be sent in 7-bit"), c.replaced) << r.err;
    if (c.note.empty()) EXPECT_EQ(r.err.find("Unicode"), std::string::npos) << r.err;

    json state = json::parse(qtest::Slurp(phone.StatePath()));
    ASSERT_FALSE(state["sent"].empty());
    Outcome wire = home.Run({"--json", "pdu", "decode", state["sent"].back()["pdu"].get<std::string>()});
    ASSERT_EQ(wire.code, 0) << wire.err;
    json decoded = json::parse(wire.out);
    EXPECT_EQ(decoded["coding_name"], c.coding) << c.text;
    EXPECT_EQ(decoded["text"], c.onWire);

    json sentFolder = json::parse(home.Run({"--json", "sms", "list", "--folder", "local:Sent"}).out);
    ASSERT_FALSE(sentFolder.empty());
    auto newest = std::max_element(sentFolder.begin(), sentFolder.end(),
                                   [](const json& a, const json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ((*newest)["text"], c.onWire);
  }
}

// Contacts chosen as address-book tools choose them: any part of a name or
// number, in any case; an exact name wins over partial ones, and a choice
// that fits several asks for the identifier.
TEST(CliText, ContactsAreChosenByName) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  ASSERT_EQ(home.Connect(phone).code, 0);
  ASSERT_EQ(home.Run({"--conflict", "phone", "phonebook", "sync"}).code, 0);
  auto names = [](const json& list) {
    std::vector<std::string> out;
    for (const json& c : list) out.push_back(c["name"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Search {
    std::string text;
    std::vector<std::string> found;
  } searches[] = {
      {"ALICE", {"Alice"}},
      {"m\u00fcll", {"Dentist M\u00fcller"}},
      {"+4930", {"Carol Home"}},
      {"d", {"Dave (UK)", "Dentist M\u00fcller"}},
      {"nobody", {}},
  };
  for (const Search& s : searches) {
    Outcome r = home.Run({"phonebook", "list", s.text, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(names(json::parse(r.out)), s.found) << s.text;
  }
  struct Show {
    std::string who;
    int code;
    std::string name;
  } shows[] = {{"bob", 0, "Bob"}, {"Dent", 0, "Dentist M\u00fcller"}, {"D", 2, ""}, {"nobody", 1, ""}};
  for (const Show& s : shows) {
    Outcome r = home.Run({"--json", "phonebook", "show", s.who});
    EXPECT_EQ(r.code, s.code) << s.who << r.err;
    if (s.code == 0) EXPECT_EQ(json::parse(r.out)["name"], s.name);
    if (s.code == 2) EXPECT_NE(r.err.find("give the identifier"), std::string::npos) << r.err;
  }
}

// sms monitor says who wrote, when, in which folder and what; a call that
// rings three times is announced once; Ctrl-C ends it as cancelled.
TEST(CliText, TheMonitorNamesSenderFolderAndCallerOnce) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  ASSERT_EQ(home.Connect(phone).code, 0);
  qtest::Process monitor;
  ASSERT_TRUE(home.Start(monitor, {"sms", "monitor"}));
  ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
  ASSERT_EQ(phone.Control("sms-text +4917012345 Hallo Welt"), "OK");
  EXPECT_TRUE(monitor.WaitForOutput("Stored in phone Inbox: from +4917012345, ")) << monitor.Output();
  EXPECT_TRUE(monitor.WaitForOutput(": Hallo Welt\n")) << monitor.Output();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(phone.Control("ring +4930123456"), "OK");
  ASSERT_TRUE(monitor.WaitForOutput("Caller: +4930123456")) << monitor.Output();
  // Events are handled in order: once this message is filed, every ring
  // before it has been seen.
  ASSERT_EQ(phone.Control("sms-text +4917012345 after the rings"), "OK");
  ASSERT_TRUE(monitor.WaitForOutput("after the rings")) << monitor.Output();
  monitor.Signal(SIGINT);
  Outcome o = monitor.Finish();
  EXPECT_EQ(o.code, 130) << o.err;
  EXPECT_EQ(Count(o.out, "Incoming call"), 1u) << o.out;
  EXPECT_EQ(Count(o.out, "Caller: +4930123456"), 1u) << o.out;
}

// Progress is for people at a terminal: a script's standard error stays
// empty when all goes well, while a terminal sees what is being done.
TEST(CliText, ProgressShowsOnATerminalOnly) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  ASSERT_EQ(home.Connect(phone).code, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sms", "sync"}, {"--conflict", "phone", "phonebook", "sync"}}) {
    Outcome quiet = home.Run(args);
    EXPECT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << args[1];
  }
  qtest::PtyRun shown;
  ASSERT_TRUE(shown.Start(home.Argv({"sms", "sync"})));
  EXPECT_EQ(shown.Finish(), 0) << shown.Screen();
  EXPECT_NE(shown.Screen().find("Getting serial number"), std::string::npos) << shown.Screen();
  EXPECT_NE(shown.Screen().find("Phone memory ..."), std::string::npos) << shown.Screen();
}
