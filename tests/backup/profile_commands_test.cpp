// The profile and SMS folder commands end to end: the real binary against
// the simulated phone, through the shared test support.
#include <gtest/gtest.h>
#include <dirent.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <set>

#include "tests/support/app_support.h"

namespace {

using nlohmann::json;
using qtest::Outcome;
using qtest::QuillonHome;
using qtest::SimulatedPhone;

// Insists on exit code 0, printing stderr if not, then parses stdout; with a null callback and
// exceptions turned off, bad output gives a discarded value, so the test fails on comparisons
// instead of throwing.
json Parse(const Outcome& o) {
  EXPECT_EQ(o.code, 0) << o.err;
  return json::parse(o.out, nullptr, false);
}

// Counts entries in the home's contacts directory whose name contains ".vcf" anywhere, adding the
// comparison's 1 or 0 each time; a missing directory gives 0.
int Cards(const QuillonHome& home) {
  int n = 0;
  if (DIR* d = opendir((home / "contacts").c_str())) {
    while (dirent* e = readdir(d)) n += std::string(e->d_name).find(".vcf") != std::string::npos;
    closedir(d);
  }
  return n;
}

// Each test gets a running simulated phone; Memories reads profile 1, so it is only meaningful
// after a Connect has created that profile.
class ProfileCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(phone_.Start()); }
  json Memories(const QuillonHome& h) { return Parse(h.Run({"--json", "profiles", "memories", "1"})); }
  SimulatedPhone phone_;
};

// What a new profile synchronises with the address book follows the
// default the user chose; every memory unless changed.
TEST_F(ProfileCommandsTest, NewProfilesFollowTheDefaultChoice) {
  // A null choice means no "new-sync" command is run, so the default applies; phone and sim are
  // the expected sync flags of memory 0 and memory 1.
  struct Case {
    const char* choice;
    bool phone, sim;
  };
  for (const Case& c : {Case{nullptr, true, true}, Case{"phone", true, false}, Case{"sim", false, true},
                        Case{"none", false, false}}) {
    SCOPED_TRACE(c.choice ? c.choice : "default");
    QuillonHome home;
    // The choice is stored before Connect, because it governs the profile that Connect creates.
    if (c.choice) ASSERT_EQ(home.Run({"profiles", "new-sync", c.choice}).code, 0);
    ASSERT_EQ(home.Connect(phone_).code, 0);
    json m = Memories(home);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0]["sync_with_addressbook"], c.phone);
    EXPECT_EQ(m[1]["sync_with_addressbook"], c.sim);
    // Either way the phone's number kinds have their fields.
    bool mapped = false;
    // The phone memory counts as mapped if any of its items has a nonzero address-book field, and
    // this must hold even for the "none" choice.
    for (const auto& item : m[0]["items"]) mapped = mapped || item["addressbook_field"] != 0;
    EXPECT_TRUE(mapped);
  }
  QuillonHome home;
  // An unknown choice exits with 2, the code these tests expect for rejected arguments.
  EXPECT_EQ(home.Run({"profiles", "new-sync", "most"}).code, 2);
}

TEST_F(ProfileCommandsTest, MemoriesNamesAndFields) {
  QuillonHome home;
  ASSERT_EQ(home.Connect(phone_).code, 0);
  // add-sim makes a third memory; its JSON output names the new memory number, which must match
  // the third entry of the listing.
  Outcome add = home.Run({"--json", "profiles", "add-sim", "1"});
  ASSERT_EQ(add.code, 0) << add.err;
  json m = Memories(home);
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[2]["name"], "SIM card 2");
  EXPECT_EQ(m[2]["memory"], json::parse(add.out)["memory"]);
  // The new SIM memory takes its sync setting from the existing SIM memory.
  EXPECT_EQ(m[2]["sync_with_addressbook"], m[1]["sync_with_addressbook"]);

  struct Refusal {
    const char* memory;
    int code;
    const char* text;
  };
  // The phone memory is refused with code 1, while a memory number that does not exist gives code
  // 2.
  for (const Refusal& r : {Refusal{"phone", 1, "Cannot delete phone memory"}, Refusal{"7", 2, "no memory 7"}}) {
    Outcome o = home.Run({"profiles", "delete-memory", "1", r.memory});
    EXPECT_EQ(o.code, r.code) << r.memory;
    EXPECT_NE(o.err.find(r.text), std::string::npos) << o.err;
  }
  // dump() turns the JSON memory number into the command-line argument.
  ASSERT_EQ(home.Run({"profiles", "delete-memory", "1", m[2]["memory"].dump()}).code, 0);
  // With a single SIM memory left, deleting by the name "sim" is refused, and the count stays at
  // two.
  Outcome last = home.Run({"profiles", "delete-memory", "1", "sim"});
  EXPECT_EQ(last.code, 1);
  EXPECT_NE(last.err.find("Cannot delete all SIM cards"), std::string::npos) << last.err;
  EXPECT_EQ(Memories(home).size(), 2u);

  ASSERT_EQ(home.Run({"profiles", "set-memory", "1", "phone", "--sync-addressbook", "off", "--ignore-accents", "on"}).code,
            0);
  // The bad on/off value changes nothing; the earlier "off" is still in place when m is read
  // again.
  EXPECT_EQ(home.Run({"profiles", "set-memory", "1", "phone", "--sync-addressbook", "maybe"}).code, 2);
  m = Memories(home);
  EXPECT_EQ(m[0]["sync_with_addressbook"], false);
  EXPECT_EQ(m[0]["ignore_accents"], true);
  EXPECT_EQ(m[1]["sync_with_addressbook"], true);

  ASSERT_EQ(home.Run({"profiles", "name-order", "1", "last-first"}).code, 0);
  EXPECT_EQ(home.Run({"profiles", "name-order", "1", "sideways"}).code, 2);
  // "last-first" is stored as name_order 2.
  EXPECT_EQ(Parse(home.Run({"--json", "profiles", "show", "1"}))["name_order"], 2);

  // A field by number and one by its name; "none" stops a transfer.
  const int type = m[0]["items"][0]["type"];
  // "type=13" maps a phone number kind to address-book field 13; "=none" clears it to 0, while a
  // missing '=' or field 99 exits with 2.
  Outcome f = home.Run({"--json", "profiles", "fields", "1", std::to_string(type) + "=13"});
  ASSERT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(Memories(home)[0]["items"][0]["addressbook_field"], 13);
  ASSERT_EQ(home.Run({"profiles", "fields", "1", std::to_string(type) + "=none"}).code, 0);
  EXPECT_EQ(Memories(home)[0]["items"][0]["addressbook_field"], 0);
  EXPECT_EQ(home.Run({"profiles", "fields", "1", "nothing"}).code, 2);
  EXPECT_EQ(home.Run({"profiles", "fields", "1", std::to_string(type) + "=99"}).code, 2);
}

// Clearing the phonebook keeps what is not in the phone yet and deletes
// address-book cards only when asked; deleting the profile likewise.
TEST_F(ProfileCommandsTest, ClearPhonebookAndDeleteWithOrWithoutCards) {
  QuillonHome home;
  ASSERT_EQ(home.Connect(phone_).code, 0);
  // Syncing with conflicts skipped fills the phonebook and creates at least six cards.
  ASSERT_EQ(home.Run({"--conflict", "skip", "phonebook", "sync"}).code, 0);
  const int cards = Cards(home);
  ASSERT_GE(cards, 6);
  ASSERT_EQ(home.Run({"phonebook", "add", "--memory", "phone", "--name", "Only Here", "--mobile", "+4911"}).code, 0);
  auto contacts = [&] { return Parse(home.Run({"--json", "phonebook", "list", "--memory", "all"})); };
  const std::size_t before = contacts().size();

  // No terminal: each question needs its option, and nothing changes.
  Outcome asked = home.Run({"profiles", "clear-phonebook", "1"});
  // Without a terminal the question cannot be asked, so the command exits with 2, names --yes, and
  // nothing is cleared.
  EXPECT_EQ(asked.code, 2);
  EXPECT_NE(asked.err.find("--yes"), std::string::npos) << asked.err;
  Outcome cleared = home.Run({"--yes", "profiles", "clear-phonebook", "1", "--delete-cards"});
  ASSERT_EQ(cleared.code, 0) << cleared.err;
  // Only the contact that is not yet on the phone survives, and --delete-cards leaves at most one
  // card.
  EXPECT_EQ(contacts().size(), 1u);  // not in the phone yet: kept
  EXPECT_EQ(contacts()[0]["name"], "Only Here");
  EXPECT_LE(Cards(home), 1);

  // Back from the phone; this time the cards stay.
  ASSERT_EQ(home.Run({"--conflict", "skip", "phonebook", "sync"}).code, 0);
  EXPECT_EQ(contacts().size(), before);
  const int again = Cards(home);
  Outcome keep = home.Run({"--yes", "profiles", "clear-phonebook", "1", "--keep-cards"});
  ASSERT_EQ(keep.code, 0) << keep.err;
  EXPECT_EQ(Cards(home), again);
  // After the last sync "Only Here" is on the phone too, so this clear removes it, while
  // --keep-cards leaves the card count unchanged.
  EXPECT_EQ(contacts().size(), 0u);  // "Only Here" reached the phone at the last sync

  ASSERT_EQ(home.Run({"--conflict", "skip", "phonebook", "sync"}).code, 0);
  Outcome noYes = home.Run({"profiles", "delete", "1", "--keep-cards"});
  EXPECT_EQ(noYes.code, 2);
  EXPECT_NE(noYes.err.find("--yes"), std::string::npos) << noYes.err;
  std::set<int> linked;
  // A set holds the distinct nonzero address-book ids, so two contacts linked to one card count
  // once in the expected card loss.
  for (const auto& c : contacts())
    if (c["addressbook_id"] != 0) linked.insert(c["addressbook_id"].get<int>());
  ASSERT_FALSE(linked.empty());
  const int present = Cards(home);
  Outcome del = home.Run({"--yes", "profiles", "delete", "1", "--delete-cards"});
  ASSERT_EQ(del.code, 0) << del.err;
  // --delete-cards removes exactly the linked cards; the profile list empties and the profile's
  // phonebook and folder files are gone.
  EXPECT_EQ(Cards(home), present - static_cast<int>(linked.size()));
  EXPECT_TRUE(Parse(home.Run({"--json", "profiles", "list"})).empty());
  EXPECT_NE(access((home / "Phonebook_1.dat").c_str(), F_OK), 0);
  EXPECT_NE(access((home / "SMSFolders1.dat").c_str(), F_OK), 0);
}

// Adds one home shared by every command of a test, on top of the phone the base class starts.
class SmsCommandsTest : public ProfileCommandsTest {
 protected:
  json List(const std::string& folder) {
    return Parse(home_.Run({"--json", "sms", "list", "--folder", folder}));
  }
  json Folders() { return Parse(home_.Run({"--json", "sms", "folders"})); }
  QuillonHome home_;
};

TEST_F(SmsCommandsTest, ClearSmsEmptiesOnlyPhoneFoldersAndSyncBringsThemBack) {
  ASSERT_EQ(home_.Connect(phone_).code, 0);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  ASSERT_EQ(home_.Run({"sms", "send", "--to", "+4912345", "kept locally"}).code, 0);
  const std::size_t inbox = List("phone:Inbox").size();
  ASSERT_GT(inbox, 0u);
  // Without --yes, clear-sms exits with 2 and the inbox keeps its count.
  EXPECT_EQ(home_.Run({"profiles", "clear-sms", "1"}).code, 2);
  EXPECT_EQ(List("phone:Inbox").size(), inbox);
  ASSERT_EQ(home_.Run({"--yes", "profiles", "clear-sms", "1"}).code, 0);
  EXPECT_TRUE(List("phone:Inbox").empty());
  EXPECT_TRUE(List("phone:Outbox").empty());
  // Only phone folders are emptied; the message sent locally stays in "Sent".
  EXPECT_EQ(List("Sent").size(), 1u);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  // The sync reads the phone again, so the inbox is back to its earlier count.
  EXPECT_EQ(List("phone:Inbox").size(), inbox);
}

TEST_F(SmsCommandsTest, FoldersOfOnesOwnCopyAndMove) {
  ASSERT_EQ(home_.Connect(phone_).code, 0);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  const json inbox = List("phone:Inbox");
  ASSERT_FALSE(inbox.empty());
  const std::string id = std::to_string(inbox[0]["id"].get<int>());

  ASSERT_EQ(home_.Run({"sms", "folders", "add", "Work"}).code, 0);
  // Folder names clash regardless of case: "work" is refused after "Work".
  EXPECT_EQ(home_.Run({"sms", "folders", "add", "work"}).code, 2);
  ASSERT_EQ(home_.Run({"sms", "folders", "rename", "Work", "Jobs"}).code, 0);
  json folders = Folders();
  ASSERT_EQ(folders.size(), 7u);
  EXPECT_EQ(folders[6]["name"], "Jobs");
  EXPECT_EQ(folders[6]["id"], 0xF004);

  struct Refused {
    std::vector<std::string> args;
    int code;
    const char* text;
  };
  // Each case gives arguments, expected exit code and a piece of stderr; "Inbox" without a prefix
  // matches more than one folder.
  const std::vector<Refused> refused = {
      {{"sms", "copy", id, "--from", "phone:Inbox", "--to", "phone:Inbox"}, 2, "You cannot copy SMS messages to itself"},
      {{"sms", "copy", id, "--from", "phone:Inbox", "--to", "phone:Outbox"}, 2,
       "You cannot copy SMS messages to this folder"},
      {{"sms", "copy", id, "--from", "phone:Inbox", "--to", "Inbox"}, 2, "more than one folder"},
      {{"--yes", "sms", "folders", "delete", "Sent"}, 1, "cannot be renamed or deleted"},
      {{"sms", "folders", "rename", "phone:Inbox", "Mine"}, 1, "fixed"},
      {{"sms", "folders", "delete", "Jobs"}, 2, "--yes"},
  };
  for (const Refused& r : refused) {
    Outcome o = home_.Run(r.args);
    EXPECT_EQ(o.code, r.code) << r.args[2] << " " << r.args.back();
    EXPECT_NE(o.err.find(r.text), std::string::npos) << o.err;
  }

  // A copy leaves the original; a move out of a phone folder marks the
  // original deleted, so the phone loses it at the next sync.
  ASSERT_EQ(home_.Run({"sms", "copy", id, "--from", "phone:Inbox", "--to", "Jobs"}).code, 0);
  EXPECT_EQ(List("phone:Inbox").size(), inbox.size());
  json jobs = List("Jobs");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["text"], inbox[0]["text"]);
  ASSERT_EQ(home_.Run({"sms", "move", id, "--from", "phone:Inbox", "--to", "local:Inbox"}).code, 0);
  json marked = List("phone:Inbox");
  ASSERT_EQ(marked.size(), inbox.size());
  // Only the moved message is marked deleted; the inbox count stays the same until the sync
  // removes it.
  for (const auto& m : marked) EXPECT_EQ(m["deleted"], m["id"] == inbox[0]["id"]) << m["id"];
  EXPECT_EQ(List("local:Inbox").size(), 1u);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  EXPECT_EQ(List("phone:Inbox").size(), inbox.size() - 1);
  // Out of a local folder a move removes the original.
  const std::string jobId = std::to_string(jobs[0]["id"].get<int>());
  // Moving out of a local folder removes the original at once, with no sync needed.
  ASSERT_EQ(home_.Run({"sms", "move", jobId, "--from", "Jobs", "--to", "Draft"}).code, 0);
  EXPECT_TRUE(List("Jobs").empty());
  EXPECT_EQ(List("Draft").size(), 1u);

  ASSERT_EQ(home_.Run({"--yes", "sms", "folders", "delete", "Jobs"}).code, 0);
  EXPECT_EQ(Folders().size(), 6u);
  // Deleting the folder also deletes its messages file, named from its id in lowercase hex.
  EXPECT_NE(access((home_ / "SMSMessages1_f004.dat").c_str(), F_OK), 0);

  // A copy into a phone folder reaches the phone at the next sync: read
  // afresh from the phone, its inbox holds it again.
  const std::string draftId = std::to_string(List("Draft")[0]["id"].get<int>());
  // After the sync sends the copy to the phone, clear-sms followed by a sync rebuilds the inbox
  // from the phone alone, where the text must occur exactly once.
  ASSERT_EQ(home_.Run({"sms", "copy", draftId, "--from", "Draft", "--to", "phone:Inbox"}).code, 0);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  ASSERT_EQ(home_.Run({"--yes", "profiles", "clear-sms", "1"}).code, 0);
  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  json again = List("phone:Inbox");
  ASSERT_EQ(again.size(), inbox.size());
  EXPECT_EQ(std::count_if(again.begin(), again.end(), [&](const json& m) { return m["text"] == inbox[0]["text"]; }), 1);
}

// "Send from Outbox" sends what a failed send left there; with "Save sent
// messages" off nothing is filed in "Sent".
TEST_F(SmsCommandsTest, SendFromOutboxAndSaveSentSetting) {
  // The phone is restarted with a fault option so that the first send fails and the message is
  // left in the local outbox.
  phone_.Stop();
  ASSERT_TRUE(phone_.Start({"--fault", "fail-cmgs=1"}));
  ASSERT_EQ(home_.Connect(phone_).code, 0);
  EXPECT_NE(home_.Run({"sms", "send", "--to", "+4911111", "first try fails"}).code, 0);
  ASSERT_EQ(List("local:Outbox").size(), 1u);
  // --outbox does not combine with --to and exits with 2.
  EXPECT_EQ(home_.Run({"sms", "send", "--outbox", "--to", "+49"}).code, 2);
  Outcome out = home_.Run({"sms", "send", "--outbox"});
  ASSERT_EQ(out.code, 0) << out.err;
  EXPECT_TRUE(List("local:Outbox").empty());
  ASSERT_EQ(List("Sent").size(), 1u);

  // With save_sent off, "Sent" stays at the one earlier message and the outbox stays empty.
  ASSERT_EQ(home_.Run({"settings", "set", "save_sent", "false"}).code, 0);
  ASSERT_EQ(home_.Run({"sms", "send", "--to", "+4922222", "not kept"}).code, 0);
  EXPECT_EQ(List("Sent").size(), 1u);
  EXPECT_TRUE(List("local:Outbox").empty());
  // The phone's state file lists what it received: the outbox message and "not kept", two in all.
  json state = json::parse(qtest::Slurp(phone_.StatePath()), nullptr, false);
  EXPECT_EQ(state["sent"].size(), 2u);
}

}  // namespace
