// The phonebook of a phone with an IrMC change log, end to end: the real
// quillon binary against the simulated Ericsson-style phone over the pty,
// the infrared stand-in and the simulated Bluetooth stack. The first
// synchronisation reads the phone; later ones follow the change log both
// ways, and what went over the wire is read from the simulator's record.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "tests/support/app_support.h"

namespace {

using nlohmann::json;
using qtest::Outcome;

constexpr const char* kAddress = "00:80:37:12:34:56";

json State() {
  json entries = json::array();
  const char* names[] = {"Anna Berg", "Bert Cole", "Cora Dahl", "Dirk Ebert"};
  for (int i = 0; i < 4; ++i)
    entries.push_back({{"index", i + 1}, {"number", "+4930100" + std::to_string(i + 1)}, {"name", names[i]}});
  return {{"identity",
           {{"manufacturer", "Ericsson"}, {"model", "T68"}, {"revision", "R2A"}, {"imei", "520127111111111"},
            {"imsi", "262011234567890"}}},
          {"phonebook",
           {{"ME", {{"capacity", 200}, {"number_length", 32}, {"text_length", 20}, {"entries", entries}}},
            {"SM", {{"capacity", 10}, {"entries", json::array()}}}}}};
}

// An OBEX object name as a request carries it: UTF-16 big-endian.
std::string OnWire(const std::string& name) {
  std::string out;
  for (char c : name) out += std::string(1, '\0') + c;
  return out;
}

// Every byte the phone received, in order, from the record's lines
// (`<time> <channel> in "<escaped bytes>"`); a packet may have come in
// several pieces.
std::string ReceivedBytes(const std::string& record) {
  std::string out;
  std::size_t pos = 0;
  while (pos < record.size()) {
    std::size_t end = record.find('\n', pos);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t q = line.find(" in \"");
    if (q == std::string::npos || line.empty() || line[0] == '#') continue;
    for (std::size_t i = q + 5; i + 1 < line.size(); ++i) {
      if (line[i] != '\\') {
        out += line[i];
        continue;
      }
      const char e = line[++i];
      if (e == 'x' && i + 2 < line.size()) {
        out += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
      }
    }
  }
  return out;
}

class IrmcSync : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The infrared and Bluetooth stand-ins meet the simulator in
    // directories of this test; the children inherit them.
    setenv("QUILLON_IRDA_DIR", (phoneDir_ / "irda").c_str(), 1);
    setenv("QUILLON_BT_DIR", (phoneDir_ / "bt").c_str(), 1);
    setenv("QUILLON_BT_BACKEND", "sim", 1);
    phone_.UseDirectory(phoneDir_.path() + "/phone-files");
    ASSERT_TRUE(StartPhone(State().dump()));
    const std::string type = GetParam();
    std::vector<std::string> args = {"--yes", "connect", "--type", type, "--name", "T68"};
    if (type == "obex-serial") args.insert(args.end(), {"--port", phone_.Link()});
    if (type == "obex-bt") args.insert(args.end(), {"--bdaddr", kAddress});
    Outcome c = home_.Run(args);
    ASSERT_EQ(c.code, 0) << c.out << c.err;
    // The simulator writes its whole state, the IrMC phonebook with it,
    // at its next change: this one changes nothing.
    ASSERT_EQ(phone_.Control("dial-outcome answered"), "OK");
  }

  bool StartPhone(const std::string& state) {
    return phone_.Start({"--protocol", "at-ericsson", "--irda", "T68", "--bt", kAddress, "--record", Record()}, state);
  }
  std::string Record() const { return phoneDir_.path() + "/record.txt"; }
  // What the phone received since the record had `from` bytes.
  std::string RecordFrom(std::size_t from) const {
    std::string all = qtest::Slurp(Record());
    return ReceivedBytes(from < all.size() ? all.substr(from) : std::string());
  }
  std::size_t RecordSize() const { return qtest::Slurp(Record()).size(); }

  Outcome Sync(const qtest::RunOptions& options = {}) {
    return home_.Run({"--conflict", "phone", "phonebook", "sync", "--memory", "phone"}, options);
  }
  json Contacts() {
    Outcome o = home_.Run({"--json", "phonebook", "list", "--memory", "phone"});
    EXPECT_EQ(o.code, 0) << o.err;
    return json::parse(o.out, nullptr, false);
  }
  json Profile() {
    Outcome o = home_.Run({"--json", "profiles", "list"});
    EXPECT_EQ(o.code, 0) << o.err;
    json all = json::parse(o.out, nullptr, false);
    return all.is_array() && !all.empty() ? all[0] : json();
  }
  json PhoneBook() { return json::parse(qtest::Slurp(phone_.StatePath()))["obex"]["phonebook"]; }
  static const json* ByName(const json& list, const std::string& name) {
    for (const json& c : list)
      if (c["name"] == name) return &c;
    return nullptr;
  }
  static const json* CardWith(const json& book, const std::string& text) {
    for (const json& e : book["entries"])
      if (e["vcard"].get<std::string>().find(text) != std::string::npos) return &e;
    return nullptr;
  }

  qtest::TempDir phoneDir_;
  quillon::SimulatedPhone phone_;
  qtest::QuillonHome home_;
};

TEST_P(IrmcSync, ChangeLogCarriesChangesBothWaysAndNothingElse) {
  // First run: the phone is read through IrMC and the counter kept.
  Outcome first = Sync();
  ASSERT_EQ(first.code, 0) << first.err;
  json local = Contacts();
  ASSERT_EQ(local.size(), 4u) << local.dump();
  EXPECT_EQ(Profile()["family"], 2);
  EXPECT_EQ(Profile()["irmc_change_counter"], PhoneBook()["change_counter"]);
  const std::string first_run = RecordFrom(0);
  EXPECT_NE(first_run.find("IRMC-SYNC"), std::string::npos);

  // The phone's owner changes Bert; here Cora is edited, Dirk deleted and
  // a new contact made.
  const json atStart = PhoneBook();
  const json* bert = CardWith(atStart, "Cole");
  ASSERT_NE(bert, nullptr);
  const std::string bertLuid = (*bert)["luid"];
  EXPECT_EQ(phone_.Control("irmc-set " + bertLuid + " N:Cole;Bertram\\nTEL;CELL:+49301009"), "OK");
  const json* cora = ByName(local, "Cora Dahl");
  const json* dirk = ByName(local, "Dirk Ebert");
  ASSERT_TRUE(cora && dirk);
  Outcome e = home_.Run({"phonebook", "edit", std::to_string((*cora)["id"].get<int>()), "--mobile", "+49301555"});
  ASSERT_EQ(e.code, 0) << e.err;
  Outcome d = home_.Run({"--yes", "phonebook", "delete", std::to_string((*dirk)["id"].get<int>())});
  ASSERT_EQ(d.code, 0) << d.err;
  Outcome a = home_.Run({"phonebook", "add", "--memory", "phone", "--name", "Emil Funk", "--mobile", "+49 170 7654321"});
  ASSERT_EQ(a.code, 0) << a.err;

  std::size_t mark = RecordSize();
  Outcome second = Sync();
  ASSERT_EQ(second.code, 0) << second.err;
  const std::string second_run = RecordFrom(mark);
  // Only the log and the entries it names travel, never the whole book.
  EXPECT_EQ(second_run.find(OnWire("pb.vcf")), std::string::npos);
  EXPECT_NE(second_run.find(OnWire("luid/" + bertLuid + ".vcf")), std::string::npos);

  local = Contacts();
  ASSERT_EQ(local.size(), 4u) << local.dump();
  const json* bertHere = ByName(local, "Bertram Cole");
  ASSERT_NE(bertHere, nullptr) << local.dump();
  EXPECT_EQ((*bertHere)["items"][0]["text"], "+49301009");
  EXPECT_EQ(ByName(local, "Dirk Ebert"), nullptr);
  const json* emil = ByName(local, "Emil Funk");
  ASSERT_NE(emil, nullptr);
  EXPECT_EQ((*emil)["new"], false);

  json book = PhoneBook();
  EXPECT_EQ(book["entries"].size(), 4u) << book.dump();
  EXPECT_EQ(CardWith(book, "Ebert"), nullptr);
  EXPECT_NE(CardWith(book, "+49301555"), nullptr) << book.dump();
  const json* emilThere = CardWith(book, "Funk");
  ASSERT_NE(emilThere, nullptr) << book.dump();
  // The new contact's place here is the identifier the phone gave it.
  EXPECT_EQ((*emil)["location"], "B" + (*emilThere)["luid"].get<std::string>());
  EXPECT_EQ(Profile()["irmc_change_counter"], book["change_counter"]);

  // Nothing changed: only the change counter and the log go over the air.
  mark = RecordSize();
  Outcome third = Sync();
  ASSERT_EQ(third.code, 0) << third.err;
  const std::string third_run = RecordFrom(mark);
  EXPECT_NE(third_run.find(OnWire(".log")), std::string::npos);
  EXPECT_EQ(third_run.find(OnWire(".vcf")), std::string::npos);
  EXPECT_EQ(Contacts(), local);
  EXPECT_EQ(PhoneBook()["change_counter"], book["change_counter"]);
}

// The medium makes no difference here: the serial link alone.
class IrmcSyncSerial : public IrmcSync {};

TEST_P(IrmcSyncSerial, ALostLogMeansOneFullReadWithoutDoubles) {
  ASSERT_EQ(Sync().code, 0);
  json before = Contacts();
  ASSERT_EQ(before.size(), 4u);
  ASSERT_EQ(phone_.Control("irmc-add N:Gast;Gina\\nTEL;CELL:+49301777").substr(0, 2), "OK");
  ASSERT_EQ(phone_.Control("irmc-forget-log"), "OK");

  std::size_t mark = RecordSize();
  Outcome again = Sync();
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_NE(RecordFrom(mark).find(OnWire("pb.vcf")), std::string::npos);
  json after = Contacts();
  ASSERT_EQ(after.size(), 5u) << after.dump();
  EXPECT_NE(ByName(after, "Gina Gast"), nullptr);
  for (const json& c : before) EXPECT_NE(ByName(after, c["name"]), nullptr) << c.dump();
  EXPECT_EQ(Profile()["irmc_change_counter"], PhoneBook()["change_counter"]);
}

INSTANTIATE_TEST_SUITE_P(Media, IrmcSync, ::testing::Values("obex-serial", "obex-ir", "obex-bt"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           return n.substr(5);
                         });

// A change-log run with changes on both sides, stopped after its 1st, 2nd,
// ... phone request and then run again: every contact ends up once in the
// phone and once here, with both sides' changes, and the profile's counter
// is the phone's. On the infrared stand-in: a stopped program's OBEX
// session ends with its socket, as it does on a phone.
class IrmcSyncStopped : public IrmcSync {};

TEST_P(IrmcSyncStopped, StoppedAtEveryRequestAndRunAgain) {
  ASSERT_EQ(Sync().code, 0);
  json local = Contacts();
  const json* bert = ByName(local, "Bert Cole");
  const json* cora = ByName(local, "Cora Dahl");
  ASSERT_TRUE(bert && cora);
  const std::string bertLuid = (*bert)["location"].get<std::string>().substr(1);
  ASSERT_EQ(phone_.Control("irmc-set " + bertLuid + " N:Cole;Bertram\\nTEL;CELL:+49301009"), "OK");
  ASSERT_EQ(home_.Run({"phonebook", "edit", std::to_string((*cora)["id"].get<int>()), "--mobile", "+49301555"}).code, 0);
  ASSERT_EQ(home_.Run({"phonebook", "add", "--memory", "phone", "--name", "Emil Funk", "--mobile", "+49170765"}).code, 0);
  // Every round starts from this home and this phone.
  qtest::TempDir baseline;
  ASSERT_EQ(qtest::Run({"/bin/cp", "-a", home_.path() + "/.", baseline.path()}).code, 0);
  phone_.Stop();
  const std::string phoneState = qtest::Slurp(phone_.StatePath());

  for (int n = 1;; ++n) {
    SCOPED_TRACE("stopped after request " + std::to_string(n));
    ASSERT_TRUE(qtest::WriteFile(phone_.StatePath(), phoneState));
    ASSERT_TRUE(StartPhone(std::string()));
    qtest::RemoveTree(home_.path());
    ASSERT_EQ(qtest::Run({"/bin/cp", "-a", baseline.path(), home_.path()}).code, 0);

    Outcome stopped = Sync(qtest::StopAfterRequests(n));
    const bool finished = stopped.code != 128 + SIGKILL;
    // Connecting opens the IrMC session once to prove it; the
    // synchronisation opens it again. Stopped before that, nothing was
    // touched and there is nothing to check.
    const std::string sent = RecordFrom(0);
    std::size_t sessions = 0;
    for (std::size_t at = sent.find(OnWire("info.log")); at != std::string::npos;
         at = sent.find(OnWire("info.log"), at + 1))
      ++sessions;
    if (!finished && sessions < 2) {
      phone_.Stop();
      continue;
    }
    Outcome again = Sync();
    ASSERT_EQ(again.code, 0) << again.err;

    json book = PhoneBook();
    EXPECT_EQ(book["entries"].size(), 5u) << book.dump();
    for (const char* text : {"Berg", "Bertram", "+49301555", "Ebert", "Funk"})
      EXPECT_NE(CardWith(book, text), nullptr) << text;
    json here = Contacts();
    EXPECT_EQ(here.size(), 5u) << here.dump();
    for (const char* name : {"Anna Berg", "Bertram Cole", "Cora Dahl", "Dirk Ebert", "Emil Funk"}) {
      const json* c = ByName(here, name);
      ASSERT_NE(c, nullptr) << name;
      EXPECT_FALSE((*c)["new"].get<bool>()) << name;
    }
    EXPECT_EQ(Profile()["irmc_change_counter"], book["change_counter"]);
    phone_.Stop();
    if (finished) {
      EXPECT_EQ(stopped.code, 0) << stopped.err;
      EXPECT_GT(n, 5);  // the hook did stop the earlier rounds
      break;
    }
    ASSERT_LT(n, 100) << "the synchronisation never finished";
  }
}

INSTANTIATE_TEST_SUITE_P(Media, IrmcSyncStopped, ::testing::Values("obex-ir"),
                         [](const ::testing::TestParamInfo<const char*>&) { return std::string("ir"); });

INSTANTIATE_TEST_SUITE_P(Media, IrmcSyncSerial, ::testing::Values("obex-serial"),
                         [](const ::testing::TestParamInfo<const char*>&) { return std::string("serial"); });

}  // namespace
