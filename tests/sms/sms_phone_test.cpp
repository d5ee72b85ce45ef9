// The SMS store against the phone simulator: synchronisation, receiving,
// sending (the real quillon binary where the command line is the subject).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/core/app_core.h"
#include "app/core/connect.h"
#include "app/core/simulated_phone.h"
#include "app/sms/sms_service.h"
#include "device/codec/pdu.h"
#include "device/media/IGSMBitmap.h"
#include "platform/paths.h"
#include "tests/support/app_support.h"

using namespace quillon;

namespace {

using qtest::Outcome;
using qtest::Slurp;

// Tests the SMS store against the phone simulator at two levels. Most tests run the application
// binary as a child process on a private home and read its --json output and the simulator's state
// file. FamilyTest and SmartSendTest instead call AppCore, ConnectPhone and SmsService in process.
// Each test starts a SimulatedPhone and connects to it, which creates a profile, and then syncs,
// sends or monitors. To change the phone's contents between syncs, a test restarts the simulator
// with an edited state JSON, and the gammu Python module decodes sent PDUs independently.
class SmsPhoneTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = qpaths::MakePrivateTempDirectory(); }
  // The path is quoted for the shell so that spaces in it survive.
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }

  // quillon on this home, with the time-outs it ships with.
  qtest::RunOptions Options(const std::string& stdinText = {}) {
    qtest::RunOptions o;
    o.stdinText = stdinText;
    o.unsetEnv = {"QUILLON_TEST_SCALE"};
    return o;
  }
  std::vector<std::string> Argv(std::vector<std::string> args) {
    // The binary path and --home come first on every run, so all commands in one test share the
    // profile kept in home_.
    args.insert(args.begin(), {qtest::QuillonBinary(), "--home", home_});
    return args;
  }
  Outcome Quillon(std::vector<std::string> args, const std::string& stdinText = {}) {
    return qtest::Run(Argv(std::move(args)), Options(stdinText));
  }
  void Connect(const SimulatedPhone& phone) {
    // --yes answers the confirmations, so connect never waits on stdin. The new profile is named
    // "Sim".
    Outcome c = Quillon({"--yes", "connect", "--type", "at-serial", "--port", phone.Link(), "--name", "Sim"});
    ASSERT_EQ(0, c.code) << c.err;
  }
  nlohmann::json List(const std::string& folder = {}) {
    std::vector<std::string> args = {"--json", "sms", "list"};
    if (!folder.empty()) args.insert(args.end(), {"--folder", folder});
    Outcome o = Quillon(args);
    EXPECT_EQ(0, o.code) << o.err;
    // Bad output gives a discarded value instead of an exception, so a later is_array or size
    // check fails rather than aborting the test.
    return nlohmann::json::parse(o.out, nullptr, false);
  }
  nlohmann::json State(const SimulatedPhone& phone) {
    // Reads the simulator's state file as it is now, which is what the phone currently holds.
    return nlohmann::json::parse(Slurp(phone.StatePath()), nullptr, false);
  }
  std::string home_;
};

int PhoneMessages(const nlohmann::json& state) {
  int n = 0;
  // Counts the messages in both memories, ME and SM.
  for (const char* mem : {"ME", "SM"}) n += static_cast<int>(state["sms"][mem]["messages"].size());
  return n;
}

TEST_F(SmsPhoneTest, SyncMirrorsBothMemoriesAndRepeatsWithoutDuplicates) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  // A new profile has the six folders, all empty.
  Outcome folders = Quillon({"--json", "sms", "folders"});
  ASSERT_EQ(0, folders.code) << folders.err;
  auto fj = nlohmann::json::parse(folders.out);
  // A new profile has six folders.
  ASSERT_EQ(6u, fj.size());
  for (const char* name : {"Inbox", "Outbox", "Sent", "Draft"}) {
    bool found = false;
    for (auto& f : fj) found = found || f["name"] == name;
    EXPECT_TRUE(found) << name;
  }
  const int inPhone = PhoneMessages(State(phone));
  ASSERT_GT(inPhone, 0);
  // Two rounds of sync. The second must neither duplicate nor lose messages, and it sees the read
  // state left by the first.
  for (int round = 0; round < 2; ++round) {
    Outcome sync = Quillon({"sms", "sync"});
    ASSERT_EQ(0, sync.code) << sync.err << sync.out;
    auto phoneFolders = List("phone:Inbox");
    auto outbox = List("phone:Outbox");
    ASSERT_TRUE(phoneFolders.is_array());
    // In every round, the phone Inbox and Outbox together hold as many messages as the phone does.
    EXPECT_EQ(inPhone, static_cast<int>(phoneFolders.size() + outbox.size())) << "round " << round;
    // Every stored message is one the phone holds at that place.
    auto state = State(phone);
    for (auto* list : {&phoneFolders, &outbox})
      for (auto& m : *list) {
        // A listed memory of 1 maps to ME; any other value maps to SM.
        const char* mem = m["memory"] == 1 ? "ME" : "SM";
        bool there = false;
        for (auto& p : state["sms"][mem]["messages"]) there = there || p["index"] == m["location"];
        EXPECT_TRUE(there) << m.dump();
      }
    // The unread SIM message arrives unread; reading it made it read in the
    // phone, and the next round takes that state over.
    int unread = 0;
    bool draft = false;
    for (auto& m : phoneFolders) unread += m["status"] == 0x1000 ? 1 : 0;
    for (auto& m : outbox) draft = draft || m["status"] == 0x4000;
    EXPECT_EQ(round == 0 ? 1 : 0, unread) << "round " << round;
    EXPECT_TRUE(draft) << outbox.dump() << phoneFolders.dump();
  }
}

TEST_F(SmsPhoneTest, DeletedLocallyIsDeletedInThePhoneAtTheNextSync) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  ASSERT_EQ(0, Quillon({"sms", "sync"}).code);
  auto inbox = List("phone:Inbox");
  ASSERT_FALSE(inbox.empty());
  const int before = PhoneMessages(State(phone));
  std::string id = std::to_string(inbox[0]["id"].get<int>());
  Outcome del = Quillon({"--yes", "sms", "delete", id, "--folder", "phone:Inbox"});
  ASSERT_EQ(0, del.code) << del.err;
  ASSERT_EQ(0, Quillon({"sms", "sync"}).code);
  // The next sync carries the local delete to the phone: one message fewer there and one fewer
  // listed.
  EXPECT_EQ(before - 1, PhoneMessages(State(phone)));
  EXPECT_EQ(inbox.size() - 1, List("phone:Inbox").size());
}

// Three-way: a message changed in the phone replaces the stored one; when
// it was also deleted here, the --conflict answer decides.
TEST_F(SmsPhoneTest, PhoneChangesWinAndConflictsFollowTheAnswer) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  ASSERT_EQ(0, Quillon({"sms", "sync"}).code);
  auto state = State(phone);
  auto& me = state["sms"]["ME"]["messages"];
  auto& sm = state["sms"]["SM"]["messages"];
  ASSERT_FALSE(me.empty());
  ASSERT_FALSE(sm.empty());
  // The index and original PDU are kept so the ME message can be found and restored later.
  const int index = me[0]["index"];
  const std::string original = me[0]["pdu"];
  auto textAt = [&](const nlohmann::json& list) -> std::string {
    for (auto& m : list)
      if (m["memory"] == 1 && m["location"] == index) return m["text"];
    return "<none>";
  };
  const std::string before = textAt(List("phone:Inbox"));
  // The phone's message at that place changes.
  me[0]["pdu"] = sm[0]["pdu"];
  me[0]["status"] = 1;
  phone.Stop();
  // The restarted simulator takes its contents from the edited JSON.
  ASSERT_TRUE(phone.Start({}, state.dump()));
  ASSERT_EQ(0, Quillon({"sms", "sync"}).code);
  const std::string changed = textAt(List("phone:Inbox"));
  EXPECT_NE(before, changed);
  EXPECT_NE("<none>", changed);
  // Deleted here and changed there again: the phone's side wins when told.
  std::string id;
  for (auto& m : List("phone:Inbox"))
    if (m["memory"] == 1 && m["location"] == index) id = std::to_string(m["id"].get<int>());
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(0, Quillon({"--yes", "sms", "delete", id, "--folder", "phone:Inbox"}).code);
  state = State(phone);
  // The phone's copy changes again, back to the original PDU, while it is deleted locally: a
  // conflict.
  state["sms"]["ME"]["messages"][0]["pdu"] = original;
  phone.Stop();
  ASSERT_TRUE(phone.Start({}, state.dump()));
  // --conflict phone makes the phone's version win. The entry comes back with its original text
  // and no deleted mark.
  Outcome sync = Quillon({"--conflict", "phone", "sms", "sync"});
  ASSERT_EQ(0, sync.code) << sync.err;
  EXPECT_EQ(before, textAt(List("phone:Inbox")));
  for (auto& m : List("phone:Inbox")) EXPECT_FALSE(m["deleted"]) << m.dump();
  // state was read before the restart, so this shows the sync deleted nothing in the phone.
  EXPECT_EQ(PhoneMessages(state), PhoneMessages(State(phone)));
}

TEST_F(SmsPhoneTest, LongTextGoesOutAsThreeConcatenatedParts) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  std::string text;
  // The text is plain GSM 7-bit characters. At 153 characters per concatenated part, 400
  // characters need three parts.
  for (int i = 0; text.size() < 400; ++i) text += "Part of a long message number " + std::to_string(i) + ". ";
  text.resize(400);
  // "-" makes the command read the text from stdin. The trailing newline is not part of the
  // message, as the comparisons below show.
  Outcome send = Quillon({"sms", "send", "--to", "+4915112345678", "-"}, text + "\n");
  ASSERT_EQ(0, send.code) << send.err << send.out;
  EXPECT_NE(std::string::npos, send.out.find("3 parts to 1 recipient")) << send.out;
  EXPECT_NE(std::string::npos, send.out.find("+4915112345678 - 3 of 3")) << send.out;
  auto sent = State(phone)["sent"];
  ASSERT_EQ(3u, sent.size());
  // The oracle reassembles the PDUs into the text.
  std::string script = home_ + "/join.py";
  // The script decodes each PDU together with its service centre, links the parts, asserts they
  // form one message, and writes out the joined text.
  std::ofstream(script) << "import sys, gammu\n"
                           "msgs = []\n"
                           "for h in sys.argv[1:]:\n"
                           "    msgs.append([gammu.DecodePDU(bytes.fromhex(h), SMSC=True)])\n"
                           "linked = gammu.LinkSMS(msgs)\n"
                           "assert len(linked) == 1, linked\n"
                           "d = gammu.DecodeSMS(linked[0])\n"
                           "sys.stdout.write(''.join(e['Buffer'] for e in d['Entries'] if e['Buffer']) if d else "
                           "''.join(m['Text'] for m in linked[0]))\n";
  std::string cmd = "/usr/bin/python3 " + script;
  for (auto& s : sent) cmd += " " + s["pdu"].get<std::string>();
  cmd += " > " + home_ + "/joined.txt";
  // Needs python3 with the gammu module installed; a non-zero exit fails the test here.
  ASSERT_EQ(0, std::system(cmd.c_str()));
  EXPECT_EQ(text, Slurp(home_ + "/joined.txt"));
  // Filed: one entry of three parts in Sent, nothing left in the Outbox.
  auto filed = List("Sent");
  ASSERT_EQ(1u, filed.size());
  EXPECT_EQ(3, filed[0]["parts"]);
  EXPECT_EQ(text, filed[0]["text"]);
  EXPECT_TRUE(List("local:Outbox").empty());
}

TEST_F(SmsPhoneTest, ReportAndValidityHoldForOneMessage) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  Outcome send = Quillon({"sms", "send", "--to", "+4915112345678", "--report", "--validity", "1 hour", "short"});
  ASSERT_EQ(0, send.code) << send.err;
  auto sent = State(phone)["sent"];
  ASSERT_EQ(1u, sent.size());
  const std::string pdu = sent[0]["pdu"];
  // The first byte gives the service-centre length in octets. The submit's first octet follows
  // after 2 hex characters plus 2 for each centre octet.
  const int smscLength = std::stoi(pdu.substr(0, 2), nullptr, 16);
  const int first = std::stoi(pdu.substr(2 + 2 * smscLength, 2), nullptr, 16);
  EXPECT_EQ(0x20, first & 0x20) << pdu;  // status report requested
  EXPECT_EQ(0x10, first & 0x18) << pdu;  // relative validity
  EXPECT_NE(std::string::npos, pdu.find("00000B")) << pdu;  // PID 0, DCS 0, then 11 = one hour
  Outcome settings = Quillon({"--json", "settings", "show"});
  ASSERT_EQ(0, settings.code);
  auto j = nlohmann::json::parse(settings.out);
  // The per-message options leave the saved defaults unchanged, and only the recipient is
  // remembered.
  EXPECT_EQ(false, j["request_delivery_reports"]);
  EXPECT_EQ(255, j["sms_validity"]);
  EXPECT_EQ("+4915112345678", j["recent_recipients"][0]);
}

TEST_F(SmsPhoneTest, FailedSecondRecipientLeavesTheRestInTheOutbox) {
  SimulatedPhone phone;
  // With this fault the second send fails, as the outcome below shows.
  ASSERT_TRUE(phone.Start({"--fault", "fail-cmgs=2"}));
  Connect(phone);
  Outcome send = Quillon({"sms", "send", "--to", "+491111111,+492222222,+493333333", "hello three"});
  // A partial send makes the command exit with a non-zero code.
  EXPECT_NE(0, send.code);
  auto sent = List("Sent");
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(std::vector<std::string>{"+491111111"}, sent[0]["numbers"].get<std::vector<std::string>>());
  auto outbox = List("local:Outbox");
  ASSERT_EQ(1u, outbox.size());
  // The unsent recipients stay together in a single Outbox entry with the text.
  EXPECT_EQ((std::vector<std::string>{"+492222222", "+493333333"}), outbox[0]["numbers"].get<std::vector<std::string>>());
  EXPECT_EQ("hello three", outbox[0]["text"]);
  // The phone recorded only the one message that went out.
  EXPECT_EQ(1u, State(phone)["sent"].size());
}

// Runs `sms monitor`, injects a message, and waits until it is filed.
class MonitorTest : public SmsPhoneTest {
 protected:
  void InjectWhileMonitoring(SimulatedPhone& phone, const std::string& text) {
    qtest::Process monitor;
    // Waiting for the banner means the monitor is listening before the message is injected.
    ASSERT_TRUE(monitor.Start(Argv({"sms", "monitor"}), Options()));
    ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
    phone.Control("sms-text +4917012345 " + text);
    EXPECT_TRUE(monitor.WaitForOutput("Stored in")) << monitor.ErrorOutput();
    monitor.Signal(SIGINT);
    Outcome o = monitor.Finish();
    EXPECT_EQ(130, o.code) << o.err;  // ended by Ctrl-C
  }
};

TEST_F(MonitorTest, IncomingMessageIsFiledInThePhoneInbox) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  InjectWhileMonitoring(phone, "arrived while monitoring");
  bool found = false;
  for (auto& m : List("phone:Inbox")) found = found || m["text"] == "arrived while monitoring";
  EXPECT_TRUE(found);
}

TEST_F(MonitorTest, EmptyingThePhoneInboxFilesLocallyAndDeletesInThePhone) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Connect(phone);
  ASSERT_EQ(0, Quillon({"settings", "set", "erase_phone_inbox", "true"}).code);
  const int before = PhoneMessages(State(phone));
  InjectWhileMonitoring(phone, "move me");
  bool local = false, phoneSide = false;
  for (auto& m : List("local:Inbox")) local = local || m["text"] == "move me";
  for (auto& m : List("phone:Inbox")) phoneSide = phoneSide || m["text"] == "move me";
  EXPECT_TRUE(local);
  EXPECT_FALSE(phoneSide);
  EXPECT_EQ(before, PhoneMessages(State(phone)));  // stored by the phone, then deleted
}

// The connection-type rule, in process: the simulator is an AT phone.
class FamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    // A function-local static, so the store hooks are registered once per process however many
    // FamilyTest tests run.
    static bool registered = (RegisterProfileStore(SmsStoreHooks()), true);
    (void)registered;
  }
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }
  std::string home_;
};

TEST_F(FamilyTest, AtAndObexShareTheStoreWhileNokiaAsksToRebuild) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  AppCore app(home_);
  ASSERT_TRUE(app.Startup().ok);
  ConnectTarget t;
  t.type = ATSerial;
  t.port = CString::FromUtf8(phone.Link());
  ConnectUi ui;
  ui.confirm = [](const std::string&) { return true; };
  ui.askProfileName = [](const CString&) { return std::optional<CString>(CString(u"T")); };
  ConnectOutcome c = ConnectPhone(app, t, ui);
  ASSERT_TRUE(SUCCEEDED(c.status));
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(c.profileIndex)];
  // A profile connected over an AT serial link records SMS family 3.
  ASSERT_EQ(3u, p.m_nSmsFamily);

  int asked = 0;
  SmsCallbacks cb;
  // Counts the questions and answers no to each, so a sync that would need a rebuild is refused.
  cb.ask = [&](const std::string& q) {
    ++asked;
    EXPECT_EQ(kSmsFamilyQuestion, q);
    return false;
  };
  SmsService svc(app, p, cb);
  ASSERT_EQ(S_OK, svc.Synchronise(-1));
  CSmsMessageFile* inbox = CSmsMessageFile::Open(home_, p.m_nId, kPhoneInboxFolder, false);
  ASSERT_NE(inbox, nullptr);
  const int stored = inbox->GetCount();
  CSmsMessageFile::Close(inbox);
  ASSERT_GT(stored, 0);

  p.m_nSmsFamily = 2;  // last synchronised over OBEX
  // Family 2 is treated as compatible with this connection: no question is asked and the sync
  // returns S_OK.
  EXPECT_EQ(S_OK, svc.Synchronise(-1));
  EXPECT_EQ(0, asked);
  p.m_nSmsFamily = 1;  // last synchronised with a Nokia connection
  // S_FALSE reports the refused rebuild.
  EXPECT_EQ(S_FALSE, svc.Synchronise(-1));
  EXPECT_EQ(1, asked);
  EXPECT_EQ(1u, p.m_nSmsFamily);  // refused: nothing changes
  inbox = CSmsMessageFile::Open(home_, p.m_nId, kPhoneInboxFolder, false);
  ASSERT_NE(inbox, nullptr);
  // The store is as it was before: the same number of entries.
  EXPECT_EQ(stored, inbox->GetCount());
  CSmsMessageFile::Close(inbox);
  app.Phone().Disconnect();
  app.Exit();
}

}  // namespace

namespace {

// Filing received messages while the phone's inbox is to be emptied, with
// no phone attached: the rule decides where each one goes and whether the
// phone is asked to delete it.
TEST_F(FamilyTest, EmptyingTheInboxKeepsPendingReportsInThePhoneFolder) {
  AppCore app(home_);
  ASSERT_TRUE(app.Startup().ok);
  app.GetSettings().erasePhoneInbox = true;
  CProfileItem p;
  p.m_nId = 9;
  // There is no connection; the profile exists only as an id with its store created.
  ASSERT_TRUE(CreateSmsStore(home_, p.m_nId, 1, 2));
  int deleteFailures = 0;
  SmsCallbacks cb;
  cb.warn = [&](const std::string&) { ++deleteFailures; };
  SmsService svc(app, p, cb);
  struct Case {
    const char* what;
    std::int16_t kind;
    std::uint16_t flags;
    std::uint8_t newMark;
    std::uint32_t folder;
    bool deletes;
  } cases[] = {
      {"text", SMS_KIND_DELIVER, 0, 0, kLocalInboxFolder, true},
      {"text never stored in the phone", SMS_KIND_DELIVER, 0, 1, kLocalInboxFolder, false},
      {"pending report", SMS_KIND_STATUS_REPORT, kDeliveryPending, 0, kPhoneInboxFolder, false},
      {"delivered report", SMS_KIND_STATUS_REPORT, kDeliveryDelivered, 0, kLocalInboxFolder, true},
      {"failed report", SMS_KIND_STATUS_REPORT, kDeliveryFailed, 0, kLocalInboxFolder, true},
  };
  for (const Case& c : cases) {
    _SSMSMessage m;
    m.kind = c.kind;
    m.flags = c.flags;
    // A newLocation of 1 marks a message that never had a place in the phone, so there is nothing
    // to delete there.
    m.newLocation = c.newMark;
    m.index = 4;
    m.text = CString(c.what);
    m.numbers.push_back(u"+4912345");
    const int before = deleteFailures;
    EXPECT_EQ(c.folder, svc.StoreReceived(m)) << c.what;
    // Not connected: every delete the rule asks for fails and is reported.
    EXPECT_EQ(c.deletes ? before + 1 : before, deleteFailures) << c.what;
    CSmsMessageFile* f = CSmsMessageFile::Open(home_, p.m_nId, c.folder, false);
    ASSERT_NE(f, nullptr);
    _SSMSMessage back;
    // The last entry in the folder is the one just stored.
    ASSERT_TRUE(f->ReadPart(f->GetCount() - 1, 0, false, back));
    EXPECT_EQ(CString(c.what), back.text);
    // Each filed message is unread, whatever folder it lands in.
    EXPECT_EQ(SMS_STATUS_UNREAD, back.status);
    EXPECT_EQ(c.folder, back.folder);
    CSmsMessageFile::Close(f);
  }
  app.Exit();
}

}  // namespace

namespace {

TEST_F(FamilyTest, FolderListFollowsThePhonesNamedFolders) {
  AppCore app(home_);
  ASSERT_TRUE(app.Startup().ok);
  CProfileItem p;
  p.m_nId = 4;
  // An extra phone folder "Old" (id 5, phone number 9) is inserted at position 2. The phone will
  // not report it.
  std::vector<SSmsFolder> folders = DefaultSmsFolders(1, 2);
  SSmsFolder old = folders[1];
  old.id = 5;
  old.phoneNumber = 9;
  old.name = old.phoneName = u"Old";
  folders.insert(folders.begin() + 2, old);
  folders[0].name = u"Mine";  // renamed here; the phone cannot be told (no connection)
  ASSERT_TRUE(WriteSmsFolders(home_, p.m_nId, folders));
  // Creates every folder's messages file, so dropping "Old" must also remove its file.
  for (const SSmsFolder& f : folders) CSmsMessageFile::Close(CSmsMessageFile::Open(home_, p.m_nId, f.id, true));

  // The phone reports three folders: Inbox, the second one renamed, and a new "Work" numbered 12
  // whose kind is left at its default.
  CSMSFolderArray phone(3);
  phone[0].id = 1;
  phone[0].name = u"Inbox";
  phone[0].kind = 1;
  phone[1].id = 2;
  phone[1].name = u"Sent items";  // renamed in the phone
  phone[1].kind = 2;
  phone[2].id = 12;
  phone[2].name = u"Work";
  SmsService svc(app, p);
  ASSERT_EQ(S_OK, svc.SyncFolderList(phone));

  std::vector<SSmsFolder> back;
  ASSERT_TRUE(ReadSmsFolders(home_, p.m_nId, back));
  // The six defaults plus "Work", with "Old" gone.
  ASSERT_EQ(7u, back.size());
  EXPECT_EQ(CString(u"Mine"), back[0].name);
  EXPECT_EQ(CString(u"Inbox"), back[0].phoneName);  // still to be sent to the phone
  EXPECT_EQ(CString(u"Sent items"), back[1].name);
  EXPECT_EQ(CString(u"Sent items"), back[1].phoneName);
  EXPECT_EQ(3u, back[2].id);  // one above the largest phone folder
  EXPECT_EQ(12, back[2].phoneNumber);
  EXPECT_EQ(CString(u"Work"), back[2].name);
  // Local folders come after the phone folders.
  EXPECT_TRUE(IsLocalFolder(back[3].id));
  EXPECT_EQ(-1, FindSmsFolder(back, 5));
  EXPECT_NE(0, access(SmsMessagesPath(home_, p.m_nId, 5).c_str(), F_OK));
  CSmsMessageFile* work = CSmsMessageFile::Open(home_, p.m_nId, 3, false);
  ASSERT_NE(work, nullptr);
  EXPECT_EQ(0, work->GetCount());
  CSmsMessageFile::Close(work);
  app.Exit();
}

}  // namespace

namespace {

// A smart message (an operator logo) sent through the service, part by
// part as 8-bit data with a user-data header, over an AT phone and over a
// Nokia 3310 on its own protocol: the phone must answer each part and keep
// what went out with the header and the binary coding intact.
struct SmartCase {
  const char* protocol;  // empty: the simulator's AT phone
  ConnectionType type;
};

class SmartSendTest : public ::testing::TestWithParam<SmartCase> {
 protected:
  void SetUp() override { home_ = qpaths::MakePrivateTempDirectory(); }
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }
  static nlohmann::json Sent(const SimulatedPhone& phone) {
    auto j = nlohmann::json::parse(Slurp(phone.StatePath()), nullptr, false);
    // An empty array when the state file is unreadable or has no sent list, so the count before
    // sending works on a fresh phone.
    return j.is_object() && j.contains("sent") ? j["sent"] : nlohmann::json::array();
  }
  std::string home_;
};

TEST_P(SmartSendTest, AnOperatorLogoGoesOutAsBinaryPartsWithAPortHeader) {
  SimulatedPhone phone;
  std::vector<std::string> args;
  // An empty protocol leaves the simulator's default AT phone.
  if (*GetParam().protocol) args = {"--protocol", GetParam().protocol};
  ASSERT_TRUE(phone.Start(args));
  AppCore app(home_);
  ASSERT_TRUE(app.Startup().ok);
  ConnectTarget t;
  t.type = GetParam().type;
  t.port = CString::FromUtf8(phone.Link());
  ConnectUi ui;
  ui.confirm = [](const std::string&) { return true; };
  ui.askProfileName = [](const CString&) { return std::optional<CString>(CString(u"S")); };
  ConnectOutcome c = ConnectPhone(app, t, ui);
  ASSERT_TRUE(SUCCEEDED(c.status)) << std::hex << c.status;
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(c.profileIndex)];

  CComPtr<IGSMBitmap> logo;
  ASSERT_EQ(S_OK, CreateGSMBitmap(&logo));
  ASSERT_EQ(S_OK, logo->CreateBitmap(72, 14, OperatorLogo));
  // Sets pixel (x, x mod 14), a zigzag down the 14 rows. Row 0 gets a set pixel at every x
  // divisible by 14.
  for (int x = 0; x < 72; ++x) logo->SetPixel(x, x % 14, 1);
  SOutgoingSMS out;
  out.kind = kOutgoingOperatorLogo;
  out.mcc = u"262";
  out.mnc = u"01";
  out.bitmap = logo;
  const std::size_t before = Sent(phone).size();
  SmsService svc(app, p);
  ASSERT_EQ(S_OK, svc.SendSmart(out, u"+491701234567"));

  auto sent = Sent(phone);
  ASSERT_GT(sent.size(), before) << sent.dump();
  for (std::size_t i = before; i < sent.size(); ++i) {
    const std::string hex = sent[i]["pdu"].get<std::string>();
    auto pdu = HexToBytes(hex);
    ASSERT_TRUE(pdu) << hex;
    const auto* b = reinterpret_cast<const std::uint8_t*>(pdu->data());
    const std::size_t n = pdu->size();
    // b[0] is the service-centre length in octets, and the first octet follows it.
    std::size_t at = 1u + b[0];  // past the service centre
    ASSERT_LT(at + 3, n) << hex;
    const std::uint8_t fo = b[at];
    EXPECT_EQ(0x40, fo & 0x40) << "no header flag: " << hex;
    at += 2;                       // first octet, reference
    // The recipient takes a length octet, a type octet, then digits packed two per octet. For
    // example, 13 digits take (13+1)/2 = 7 octets.
    at += 2u + (b[at] + 1u) / 2u;  // recipient
    ASSERT_LT(at + 1, n) << hex;
    // Bits 2-3 of the coding octet equal 01 for 8-bit data.
    EXPECT_EQ(0x04, b[at + 1] & 0x0C) << "not 8-bit: " << hex;
    at += 2;  // protocol, coding
    // The validity field is one octet in relative form (0x10), seven in the other forms, and
    // absent when both bits are clear.
    if (fo & 0x18) at += (fo & 0x18) == 0x10 ? 1u : 7u;
    const std::size_t ud = at + 1;  // past the length
    ASSERT_LT(ud + 4, n) << hex;
    // ud is the header-length octet. ud+1 is the element id, ud+2 the element length, and ud+3 and
    // ud+4 the destination port.
    EXPECT_EQ(0x05, b[ud + 1]) << "no port element: " << hex;
    EXPECT_EQ(0x15, b[ud + 3]) << hex;  // the operator-logo port
    EXPECT_EQ(0x82, b[ud + 4]) << hex;
  }
  // The independent decoder reads the 8-bit operator logo, its network code
  // and the logo's first row (the zigzag sets every fourteenth pixel).
  std::string script = home_ + "/logo.py";
  std::ofstream(script) << "import sys, gammu\n"
                           "m = gammu.DecodePDU(bytes.fromhex(sys.argv[1]), SMSC=True)\n"
                           "d = gammu.DecodeSMS([m])\n"
                           "b = d['Entries'][0]['Bitmap'][0]\n"
                           "sys.stdout.write(m['Coding'] + ' ' + d['Entries'][0]['ID'] + ' ' + b['NetworkCode'] + ' ' +"
                           " b['XPM'][3].decode())\n";
  // Only the first part sent in this test is decoded.
  const std::string cmd = "/usr/bin/python3 " + script + " " + sent[before]["pdu"].get<std::string>() + " > " +
                          home_ + "/logo.txt";
  ASSERT_EQ(0, std::system(cmd.c_str()));
  std::string row(72, ' ');
  row[0] = row[14] = row[28] = row[42] = row[56] = row[70] = '#';
  EXPECT_EQ("8bit NokiaOperatorLogo 262 01 " + row, Slurp(home_ + "/logo.txt"));
  app.Phone().Disconnect();
  app.Exit();
}

INSTANTIATE_TEST_SUITE_P(Phones, SmartSendTest,
                         ::testing::Values(SmartCase{"", ATSerial}, SmartCase{"nokia-3310", NokiaCable}),
                         [](const auto& info) { return std::string(*info.param.protocol ? "Nokia3310" : "At"); });

}  // namespace
