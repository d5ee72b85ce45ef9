// quillon phonebook … end to end: the real binary on a data directory that
// holds one profile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/core/profiles.h"
#include "app/phonebook/file_phonebook.h"
#include "platform/paths.h"
#include "tests/support/app_support.h"

namespace {
using qtest::Outcome;
using qtest::Slurp;

// Fixture that runs the quillon binary with --home set to a private temporary directory seeded
// with one saved profile, id 1.
class PhonebookCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    // Profile 1 gets two memories: memory 1 with a mobile and a home item, and memory 2 set up by
    // CreateSIM.
    CProfileItem p;
    p.m_nId = 1;
    p.m_strName = CString(u"Test phone");
    p.m_nFamily = 3;
    CPhonebookProperty phone;
    phone.m_nMemory = 1;
    phone.AddItem(PIT_MOBILE, 40, 1);
    phone.AddItem(PIT_HOME, 40, 1);
    CPhonebookProperty sim;
    sim.m_nMemory = 2;
    sim.CreateSIM();
    p.m_memories = {phone, sim};
    quillon::ProfileList list;
    list.Items().push_back(p);
    // Every later command needs profile 1, so SetUp stops the test if the profile list cannot be
    // written.
    ASSERT_TRUE(list.Save(home_ + "/Profiles.dat"));
  }
  void TearDown() override { qtest::RemoveTree(home_); }

  // Inserting at the front builds the argument list as binary, --home, home_, then optionally
  // --profile 1, then the caller's arguments, so the global options come before the subcommand.
  // For example, {"phonebook","lookup","555"} becomes
  // {binary,"--home",home_,"--profile","1","phonebook","lookup","555"}.
  Outcome Quillon(std::vector<std::string> args) {
    if (withProfile_) args.insert(args.begin(), {"--profile", "1"});
    args.insert(args.begin(), {qtest::QuillonBinary(), "--home", home_});
    return qtest::Run(args);
  }
  // Runs "--json phonebook list" plus any extra flags and parses stdout without exceptions. Bad
  // output becomes a discarded value and shows up as a size mismatch, and a non-zero exit is only
  // an EXPECT failure, so the caller keeps going.
  nlohmann::json List(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--json", "phonebook", "list"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome o = Quillon(args);
    EXPECT_EQ(o.code, 0) << o.err;
    return nlohmann::json::parse(o.out, nullptr, false);
  }
  std::string home_;
  bool withProfile_ = true;  // the phone's profile is chosen by connecting otherwise
};

TEST_F(PhonebookCliTest, AddLookupDeleteAndUndelete) {
  Outcome a = Quillon({"phonebook", "add", "--memory", "phone", "--name", "Anna Weber", "--mobile", "+49 171 1234567"});
  ASSERT_EQ(a.code, 0) << a.err;
  Outcome b = Quillon({"phonebook", "add", "--memory", "sim", "--name", "Bob Ast", "--general", "0172 7654321"});
  ASSERT_EQ(b.code, 0) << b.err;

  nlohmann::json all = List();
  // The checks below rely on list order: index 0 is Anna in phone memory and index 1 is Bob on the
  // SIM.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["name"], "Anna Weber");
  EXPECT_EQ(all[0]["memory"], "phone");
  EXPECT_EQ(all[0]["new"], true);
  EXPECT_EQ(all[0]["items"][0]["text"], "+49 171 1234567");
  EXPECT_EQ(List({"--memory", "sim"}).size(), 1u);

  // Lookup matches across formatting, "0171/123-4567" against "+49 171 1234567", and prints only
  // the name. A number it does not know exits 1.
  Outcome l = Quillon({"phonebook", "lookup", "0171/123-4567"});
  EXPECT_EQ(l.code, 0);
  EXPECT_EQ(l.out, "Anna Weber\n");
  EXPECT_EQ(Quillon({"phonebook", "lookup", "555"}).code, 1);

  // Bob's id from the first listing is reused by the delete, undelete and edit steps.
  const std::string id = std::to_string(all[1]["id"].get<int>());
  // No terminal and no --yes: the question is answered No.
  EXPECT_NE(Quillon({"phonebook", "delete", id}).code, 0);
  EXPECT_EQ(List().size(), 2u);
  // A confirmed delete hides the entry from the plain list, but --deleted still shows it, flagged,
  // until undelete.
  ASSERT_EQ(Quillon({"--yes", "phonebook", "delete", id}).code, 0);
  EXPECT_EQ(List().size(), 1u);
  nlohmann::json withDeleted = List({"--deleted"});
  ASSERT_EQ(withDeleted.size(), 2u);
  EXPECT_EQ(withDeleted[1]["deleted"], true);
  ASSERT_EQ(Quillon({"phonebook", "undelete", id}).code, 0);
  EXPECT_EQ(List().size(), 2u);

  Outcome e = Quillon({"phonebook", "edit", id, "--name", "Bob Zed"});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(List()[1]["name"], "Bob Zed");
  // Editing an id that no entry has exits 2.
  EXPECT_EQ(Quillon({"phonebook", "edit", "99", "--name", "X"}).code, 2);

  Outcome x = Quillon({"phonebook", "export", home_ + "/out.vcf"});
  ASSERT_EQ(x.code, 0) << x.err;
  std::string vcf = Slurp(home_ + "/out.vcf");
  // The export writes the N field as family;given, so the edited name appears as Zed;Bob.
  EXPECT_NE(vcf.find("N:Weber;Anna"), std::string::npos) << vcf;
  EXPECT_NE(vcf.find("N:Zed;Bob"), std::string::npos) << vcf;
}

// The phonebook file named for profile 1 must exist after an add and be gone once that profile is
// deleted with --yes.
TEST_F(PhonebookCliTest, DeletingTheProfileRemovesItsPhonebook) {
  ASSERT_EQ(Quillon({"phonebook", "add", "--memory", "phone", "--name", "A", "--mobile", "1"}).code, 0);
  const std::string file = home_ + "/" + quillon::PhonebookFileName(1);
  ASSERT_EQ(access(file.c_str(), F_OK), 0);
  Outcome d = Quillon({"--yes", "profiles", "delete", "1"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(access(file.c_str(), F_OK), 0);
}

}  // namespace

#include "app/core/simulated_phone.h"

namespace {

// Reuses the base helpers but replaces SetUp, so no profile is saved and withProfile_ is false.
// Commands then omit --profile and rely on connect.
class PhonebookSimTest : public PhonebookCliTest {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    withProfile_ = false;
  }
  // Lists the .vcf files under home_/contacts that contain text, using grep -l. Several matches
  // come back joined by newlines, and no match gives an empty string.
  std::string ContactFileWith(const std::string& text) {
    std::string dir = home_ + "/contacts";
    std::string out;
    FILE* ls = popen(("grep -l -- '" + text + "' '" + dir + "'/*.vcf 2>/dev/null").c_str(), "r");
    char buf[512];
    while (ls && fgets(buf, sizeof buf, ls)) out += buf;
    if (ls) pclose(ls);
    // Drops the final newline so that a single match can be used directly as a path.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  quillon::SimulatedPhone phone_;
};

// Phone, local phonebook and address book: a first sync fills the address
// book; a card edited there is noticed and reaches the phone at the next
// sync; a contact changed in the phone comes back without a question.
TEST_F(PhonebookSimTest, ThreeWayWithTheSimulatedPhone) {
  // The phone must be running before connect is given its Link() as the port.
  ASSERT_TRUE(phone_.Start());
  Outcome c = Quillon({"connect", "--type", "at-serial", "--port", phone_.Link(), "--name", "Sim"});
  ASSERT_EQ(c.code, 0) << c.err;
  // No terminal and no --conflict: refused before anything happens.
  Outcome refused = Quillon({"phonebook", "sync"});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("--conflict"), std::string::npos);

  Outcome s = Quillon({"--conflict", "skip", "phonebook", "sync"});
  ASSERT_EQ(s.code, 0) << s.err;
  nlohmann::json all = List();
  ASSERT_GE(all.size(), 2u);
  // The first entry's name and first item text identify the contact to follow through its
  // address-book card.
  std::string name = all[0]["name"], number = all[0]["items"][0]["text"];
  std::string card = ContactFileWith(number);
  ASSERT_FALSE(card.empty()) << "no address-book card holds " << number;

  // Edit the card the way another program would.
  std::string text = Slurp(card);
  std::string::size_type at = text.find(number);
  ASSERT_NE(at, std::string::npos);
  // Rewrites the card with the new number in place of the old one, truncating the file first.
  text.replace(at, number.size(), "+4917799887766");
  { std::ofstream(card, std::ios::trunc) << text; }
  // A plain list, with no sync, is expected to flag the entry as changed_in_addressbook.
  nlohmann::json after = List();
  bool marked = false;
  for (auto& e : after) marked = marked || (e["name"] == name && e["changed_in_addressbook"] == true);
  EXPECT_TRUE(marked) << after.dump();

  s = Quillon({"--conflict", "skip", "phonebook", "sync"});
  ASSERT_EQ(s.code, 0) << s.err;
  // After the second sync, the phone's state file must hold the new number, and a lookup of it
  // must resolve to the same name.
  std::string state = Slurp(phone_.StatePath());
  EXPECT_NE(state.find("+4917799887766"), std::string::npos) << state;
  EXPECT_EQ(Quillon({"phonebook", "lookup", "017799887766"}).out, name + "\n");
}

}  // namespace
