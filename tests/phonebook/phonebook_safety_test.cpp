// Nothing lost, nothing doubled: the phonebook synchronisation stopped at
// every phone request and run again, a phone that cannot hold every
// letter, an address-book card removed while its contact changed on the
// phone, files Quillon must not touch, and several processes at once. The
// real quillon binary against the simulated phone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "tests/support/app_support.h"

namespace {

using nlohmann::json;
using qtest::Outcome;

json Parse(const std::string& text) { return json::parse(text, nullptr, false); }

// name -> how often, over the phone's two memories.
std::map<std::string, int> PhoneNames(const std::string& statePath) {
  std::map<std::string, int> out;
  json state = Parse(qtest::Slurp(statePath));
  for (const char* mem : {"ME", "SM"})
    for (const auto& e : state["phonebook"][mem]["entries"]) ++out[e["name"].get<std::string>()];
  return out;
}

class PhonebookSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_.UseDirectory(phoneDir_.path());
    ASSERT_TRUE(phone_.Start());
    Outcome c = home_.Connect(phone_);
    ASSERT_EQ(c.code, 0) << c.err;
  }

  Outcome Quillon(std::vector<std::string> args, const qtest::RunOptions& o = {}) { return home_.Run(args, o); }
  Outcome Sync(const std::string& answer = "skip", const qtest::RunOptions& o = {}) {
    return Quillon({"--conflict", answer, "phonebook", "sync"}, o);
  }
  json List() {
    Outcome o = Quillon({"--json", "phonebook", "list", "--deleted"});
    EXPECT_EQ(o.code, 0) << o.err;
    return Parse(o.out);
  }
  std::map<std::string, int> LocalNames() {
    std::map<std::string, int> out;
    for (const auto& e : List()) ++out[e["name"].get<std::string>()];
    return out;
  }
  // Cards in the address book that hold `text`.
  int CardsWith(const std::string& text) {
    int n = 0;
    std::string dir = home_ / "contacts";
    std::string listing = qtest::Run({"/bin/ls", "-A", dir}).out;
    std::size_t start = 0;
    while (start < listing.size()) {
      std::size_t nl = listing.find('\n', start);
      std::string name = listing.substr(start, nl - start);
      start = nl == std::string::npos ? listing.size() : nl + 1;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vcf") == 0 &&
          qtest::Slurp(dir + "/" + name).find(text) != std::string::npos)
        ++n;
    }
    return n;
  }
  // The phone with its state edited: stopped, changed, started again.
  void EditPhone(const std::function<void(json&)>& edit) {
    phone_.Stop();
    json state = Parse(qtest::Slurp(phone_.StatePath()));
    edit(state);
    ASSERT_TRUE(qtest::WriteFile(phone_.StatePath(), state.dump(2)));
    ASSERT_TRUE(phone_.Start());
  }

  qtest::TempDir phoneDir_;
  qtest::SimulatedPhone phone_;
  qtest::QuillonHome home_;
};

// A first synchronisation with two contacts new here, stopped after its
// 1st, 2nd, ... phone request and then run again: every contact ends up
// once in the phone, once here and once in the address book.
TEST_F(PhonebookSafety, StoppedAtEveryRequestAndRunAgain) {
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "phone", "--name", "Nina New", "--mobile", "+4917100001"}).code, 0);
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "sim", "--name", "Otto New", "--general", "+4917100002"}).code, 0);
  // The baseline every round starts from: this home and this phone.
  qtest::TempDir baseline;
  ASSERT_EQ(qtest::Run({"/bin/cp", "-a", home_.path() + "/.", baseline.path()}).code, 0);
  phone_.Stop();
  const std::string phoneState = qtest::Slurp(phone_.StatePath());
  ASSERT_TRUE(phone_.Start());

  const std::map<std::string, int> expected = [&] {
    std::map<std::string, int> all = PhoneNames(phone_.StatePath());
    all["Nina New"] = 1;
    all["Otto New"] = 1;
    return all;
  }();
  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped after request " + std::to_string(n));
    phone_.Stop();
    ASSERT_TRUE(qtest::WriteFile(phone_.StatePath(), phoneState));
    ASSERT_TRUE(phone_.Start());
    qtest::RemoveTree(home_.path());
    ASSERT_EQ(qtest::Run({"/bin/cp", "-a", baseline.path(), home_.path()}).code, 0);

    Outcome killed = Sync("skip", qtest::StopAfterRequests(n));
    const bool finished = killed.code != 128 + SIGKILL;
    Outcome again = Sync("skip");
    ASSERT_EQ(again.code, 0) << again.err;

    EXPECT_EQ(PhoneNames(phone_.StatePath()), expected);
    std::map<std::string, int> local = LocalNames();
    EXPECT_EQ(local, expected);
    for (const auto& e : List()) {
      EXPECT_FALSE(e["new"].get<bool>()) << e.dump();
      EXPECT_FALSE(e["deleted"].get<bool>()) << e.dump();
      ASSERT_FALSE(e["items"].empty()) << e.dump();
      EXPECT_EQ(CardsWith(":" + e["items"][0]["text"].get<std::string>() + "\r\n"), 1) << e.dump();
    }
    if (finished) {
      EXPECT_EQ(killed.code, 0) << killed.err;
      EXPECT_GT(n, 10);  // the hook did stop the earlier rounds
      break;
    }
    ASSERT_LT(n, 200) << "the synchronisation never finished";
  }
}

// A name the phone cannot hold goes there as its phone image; the next
// synchronisation does not take that image for a change, whichever answer
// the user gives to conflicts.
TEST_F(PhonebookSafety, ThePhonesLossyCopyNeverReplacesTheRicherOne) {
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "phone", "--name", "Zo\u00eb \u65e5\u672c", "--mobile",
                     "+4917100003"})
                .code,
            0);
  ASSERT_EQ(Sync("pc").code, 0);
  std::map<std::string, int> onPhone = PhoneNames(phone_.StatePath());
  EXPECT_EQ(onPhone.count("Zoe ??"), 1u) << json(onPhone).dump();
  for (const char* answer : {"phone", "pc", "skip"}) {
    Outcome s = Sync(answer);
    ASSERT_EQ(s.code, 0) << s.err;
    EXPECT_EQ(LocalNames().count("Zo\u00eb \u65e5\u672c"), 1u) << answer;
    EXPECT_EQ(CardsWith("Zo\u00eb"), 1) << answer;
  }
}

// The card of a contact was removed, then the contact changed on the phone
// and the user let the phone win: the contact stays, gets a new card, and
// the synchronisation after does not delete it from the phone.
TEST_F(PhonebookSafety, PhoneWinningOverARemovedCardKeepsTheContact) {
  ASSERT_EQ(Sync("skip").code, 0);
  std::string number = "+491701234567";  // Alice, on the SIM
  ASSERT_EQ(CardsWith(":" + number + "\r\n"), 1);
  std::string card;
  {
    std::string dir = home_ / "contacts";
    std::string listing = qtest::Run({"/bin/sh", "-c", "grep -l -- '" + number + "' '" + dir + "'/*.vcf"}).out;
    card = listing.substr(0, listing.find('\n'));
  }
  ASSERT_EQ(unlink(card.c_str()), 0);
  EditPhone([&](json& s) {
    for (auto& e : s["phonebook"]["SM"]["entries"])
      if (e["number"] == number) e["number"] = "+491709999999";
  });
  ASSERT_EQ(Sync("phone").code, 0);
  EXPECT_EQ(CardsWith(":+491709999999\r\n"), 1);
  ASSERT_EQ(Sync("phone").code, 0);
  EXPECT_EQ(PhoneNames(phone_.StatePath())["Alice"], 1);
  EXPECT_EQ(LocalNames()["Alice"], 1);
}

// A phonebook from a newer Quillon is refused (exit 6) and left as it is.
TEST_F(PhonebookSafety, NewerPhonebookIsRefusedAndLeftAlone) {
  const std::string file = home_ / "Phonebook_1.dat";
  std::string newer = qtest::Slurp(file);
  ASSERT_GE(newer.size(), 4u);
  newer[0] = newer[1] = newer[2] = newer[3] = '\xff';
  ASSERT_TRUE(qtest::WriteFile(file, newer));
  for (std::vector<std::string> args : {std::vector<std::string>{"phonebook", "list"},
                                        {"phonebook", "add", "--memory", "phone", "--name", "X", "--mobile", "1"},
                                        {"--conflict", "skip", "phonebook", "sync"}}) {
    Outcome o = Quillon(args);
    EXPECT_EQ(o.code, 6) << args[1] << ": " << o.err;
    EXPECT_NE(o.err.find("newer"), std::string::npos) << o.err;
    EXPECT_EQ(qtest::Slurp(file), newer);
  }
}

// Files of other programs: a named pipe in the address book blocks
// nothing, a card another program made is read but not rewritten, and an
// export is private.
TEST_F(PhonebookSafety, OtherProgramsFilesAreLeftAsTheyAre) {
  ASSERT_EQ(Sync("skip").code, 0);
  const std::string dir = home_ / "contacts";
  ASSERT_EQ(mkfifo((dir + "/pipe.vcf").c_str(), 0600), 0);
  const std::string foreign =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fremd Karte\r\nN:Karte;Fremd;;;\r\nTEL;TYPE=CELL:+4917122233\r\nEND:VCARD\r\n";
  ASSERT_TRUE(qtest::WriteFile(dir + "/foreign.vcf", foreign));
  Outcome l = Quillon({"phonebook", "list"});
  EXPECT_EQ(l.code, 0) << l.err;
  EXPECT_EQ(qtest::Slurp(dir + "/foreign.vcf"), foreign);
  EXPECT_EQ(Sync("skip").code, 0);
  EXPECT_EQ(qtest::Slurp(dir + "/foreign.vcf"), foreign);

  umask(022);
  Outcome x = Quillon({"phonebook", "export", home_ / "out.vcf"});
  ASSERT_EQ(x.code, 0) << x.err;
  struct stat st {};
  ASSERT_EQ(stat((home_ / "out.vcf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Ctrl-C while the synchronisation talks to the phone (its link log shows
// the phonebook being read): the command ends as cancelled, without a
// crash, and the next run leaves every contact once.
TEST_F(PhonebookSafety, CtrlCDuringSyncEndsCleanlyAndDoublesNothing) {
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "phone", "--name", "Paula Pending", "--mobile", "+4917100004"}).code,
            0);
  for (const char* when : {"CPBR", "CPBW"}) {
    SCOPED_TRACE(when);
    qtest::Process sync;
    ASSERT_TRUE(home_.Start(sync, {"--verbose", "--conflict", "skip", "phonebook", "sync"}));
    bool seen = sync.WaitForError(when);
    sync.Signal(SIGINT);
    Outcome o = sync.Finish();
    EXPECT_TRUE(o.code == 130 || (o.code == 0 && !seen)) << o.code << " " << o.err.substr(0, 2000);
  }
  ASSERT_EQ(Sync("skip").code, 0);
  std::map<std::string, int> expected = PhoneNames(phone_.StatePath());
  EXPECT_EQ(expected["Paula Pending"], 1);
  EXPECT_EQ(LocalNames(), expected);
}

// Two loops adding contacts, and a synchronisation running meanwhile:
// every "Added contact N" is kept, and no identifier is handed out twice.
TEST_F(PhonebookSafety, ConcurrentAddsAndASyncLoseNothing) {
  qtest::Process sync;
  ASSERT_TRUE(home_.Start(sync, {"--conflict", "skip", "phonebook", "sync"}));
  std::vector<std::string> said[2];
  std::vector<std::thread> loops;
  for (int l = 0; l < 2; ++l)
    loops.emplace_back([&, l] {
      for (int i = 0; i < 10; ++i) {
        std::string name = "Loop" + std::to_string(l) + " " + std::to_string(i);
        Outcome o = home_.Run({"--json", "phonebook", "add", "--memory", "phone", "--name", name, "--mobile",
                               "+49170" + std::to_string(l * 100 + i)});
        if (o.code == 0) said[l].push_back(o.out);
        else EXPECT_NE(o.err.find("another Quillon process"), std::string::npos) << o.err;
      }
    });
  for (auto& t : loops) t.join();
  Outcome s = sync.Finish();
  EXPECT_EQ(s.code, 0) << s.err;
  std::set<std::uint32_t> ids;
  int added = 0;
  for (const auto& list : said)
    for (const std::string& out : list) {
      json j = Parse(out);
      ASSERT_TRUE(j.contains("id")) << out;
      EXPECT_TRUE(ids.insert(j["id"].get<std::uint32_t>()).second) << "identifier given twice: " << out;
      ++added;
    }
  EXPECT_GT(added, 0);
  std::set<std::uint32_t> present;
  for (const auto& e : List()) present.insert(e["id"].get<std::uint32_t>());
  for (std::uint32_t id : ids) EXPECT_TRUE(present.count(id)) << "contact " << id << " was lost";
}

}  // namespace

namespace {

class PhonebookFit : public PhonebookSafety {};

// A number no phone can dial is refused when it is typed, in one line;
// a name longer than the SIM holds is found by the phone at the next
// synchronisation, told by name and left here, while the others go; the
// next run tells it again and writes nothing twice.
TEST_F(PhonebookFit, ContactsThatCannotFitAreToldAndTheRestGoes) {
  Outcome bad = Quillon({"phonebook", "add", "--memory", "sim", "--name", "Flowers", "--general", "0800 FLOWERS"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err.rfind("quillon: ", 0), 0u) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_NE(bad.err.find("'F'"), std::string::npos) << bad.err;
  EXPECT_EQ(List().size(), 0u);  // nothing stored

  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "sim", "--name", "Maximilian Oberhuber", "--general", "+4917100003"}).code, 0);
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "sim", "--name", "Ute", "--general", "+4917100004"}).code, 0);
  std::map<std::string, int> before = PhoneNames(phone_.StatePath());
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    Outcome s = Quillon({"--json", "--conflict", "skip", "phonebook", "sync"});
    EXPECT_EQ(s.code, 4) << s.err;
    EXPECT_NE(s.err.find("Maximilian Oberhuber"), std::string::npos) << s.err;
    json doc = Parse(s.out);
    ASSERT_TRUE(doc.is_object()) << s.out;
    ASSERT_EQ(doc["not_written"].size(), 1u) << s.out;
    EXPECT_EQ(doc["not_written"][0]["name"], "Maximilian Oberhuber");
    std::map<std::string, int> phone = PhoneNames(phone_.StatePath());
    EXPECT_EQ(phone["Ute"], 1);
    EXPECT_EQ(phone.count("Maximilian Oberhuber"), 0u);
    EXPECT_EQ(phone.size(), before.size() + 1);
    std::map<std::string, int> local = LocalNames();
    EXPECT_EQ(local["Maximilian Oberhuber"], 1);
    EXPECT_EQ(local["Ute"], 1);
  }
}

}  // namespace
