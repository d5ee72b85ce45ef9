// End to end: the connection factory against the phone simulator, over a
// pty, the infrared rendezvous and the simulated Bluetooth stack. The
// expected answers come from the state file the simulator is started with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sys/un.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "device/connection_factory.h"
#include "device/veldrin.h"
#include "device/at/general_driver.h"

#include "platform/com/runtime.h"
#include "tests/at/at_harness.h"
#include "platform/paths.h"

#ifndef PHONESIM_PATH
#error "the test needs the path of the phone simulator"
#endif

namespace {

using nlohmann::json;

// Serialized to state.json for each test; expectations below read their values back from this
// object rather than repeating them.
const json kState = {
    {"identity",
     {{"manufacturer", "Acme"}, {"model", "Acme 9000"}, {"revision", "1.0"}, {"imei", "356938035643809"},
      {"imsi", "262011234567890"}}},
    {"signal", {{"rssi", 25}, {"ber", 99}}},
    {"battery", {{"status", 0}, {"level", 72}}},
    {"network", {{"mcc", "262"}, {"mnc", "07"}, {"name", "Test Net"}, {"short_name", "TN"}}},
    {"smsc", {{"number", "491770610000"}, {"type", 145}}},
    {"sms",
     {{"SM", {{"capacity", 20}, {"messages", json::array()}}},
      {"ME", {{"capacity", 50}, {"messages", json::array()}}}}},
};

// Runs the simulator until destroyed; ready once it reports serving.
class Simulator {
 public:
  // The child sends its stderr into the pipe and execs the simulator; if exec fails it exits with
  // 127, and the parent then sees EOF in WaitServing. If pipe fails, pid_ and errFd_ stay -1 and
  // WaitServing times out.
  explicit Simulator(std::vector<std::string> args) {
    int err[2];
    if (pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(err[1], 2);
      close(err[0]);
      close(err[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(PHONESIM_PATH));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(PHONESIM_PATH, argv.data());
      _exit(127);
    }
    close(err[1]);
    errFd_ = err[0];
  }
  // SIGTERM then waitpid reaps the child, so no simulator outlives the test that started it.
  ~Simulator() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (errFd_ >= 0) close(errFd_);
  }
  // Waits for the line announcing the server (the simulator prints it once
  // every medium is set up).
  bool WaitServing(int ms = 10000) {
    // Text builds up across reads because "serving" may arrive split over two chunks; the timeout
    // applies to each poll, not to the whole wait.
    std::string text;
    for (;;) {
      pollfd p = {errFd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[256];
      ssize_t n = read(errFd_, buf, sizeof buf);
      // EOF means the simulator exited before serving, so the wait fails at once.
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.find("serving") != std::string::npos) return true;
    }
  }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
};

// Sends one command line to the simulator's control socket; its answer.
std::string Control(const std::string& path, const std::string& line) {
  // Failures return the step name instead of "OK", so ASSERT_EQ against "OK" shows where it broke.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf cuts a path that is too long for sun_path instead of overflowing it.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect";
  }
  std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
  // The answer is read one byte at a time up to the first newline, with each byte given up to five
  // seconds.
  std::string answer;
  char c;
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer;
}

class AtPhonesim : public ::testing::Test {
 protected:
  // The infrared and Bluetooth directories live inside the per-test directory, so the simulator's
  // rendezvous files disappear at TearDown.
  void SetUp() override {
    home_ = attest::UseTempHome();
    dir_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_IRDA_DIR", (dir_ + "/irda").c_str(), 1);
    setenv("QUILLON_BT_DIR", (dir_ + "/bt").c_str(), 1);
    setenv("QUILLON_BT_BACKEND", "sim", 1);
    std::ofstream(dir_ + "/state.json") << kState.dump(2);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // Every information query returns what the state file holds.
  void ExpectStateAnswers(IMobileConnection* conn) {
    CString model, imei, centre;
    EXPECT_EQ(conn->GetModelName(reinterpret_cast<std::uint8_t*>(&model)), S_OK);
    EXPECT_EQ(model.ToUtf8(), kState["identity"]["model"].get<std::string>());
    EXPECT_EQ(conn->GetIMEI(reinterpret_cast<std::uint8_t*>(&imei)), S_OK);
    EXPECT_EQ(imei.ToUtf8(), kState["identity"]["imei"].get<std::string>());
    std::int32_t level = -1;
    EXPECT_EQ(conn->GetSignalInfo(&level), S_OK);
    // 25 * 100 / 31 gives 80 with integer division, the same rule the parser test checks.
    EXPECT_EQ(level, kState["signal"]["rssi"].get<int>() * 100 / 31);
    EXPECT_EQ(conn->GetBatteryInfo(&level), S_OK);
    EXPECT_EQ(level, kState["battery"]["level"].get<int>());
    char16_t *country = nullptr, *op = nullptr;
    EXPECT_EQ(conn->GetCurrentNetwork(&country, &op), S_OK);
    EXPECT_EQ(ToUtf8(country ? country : u"?"), kState["network"]["mcc"].get<std::string>());
    EXPECT_EQ(ToUtf8(op ? op : u"?"), kState["network"]["mnc"].get<std::string>());
    SysFreeString(country);
    SysFreeString(op);
    EXPECT_EQ(conn->GetSMSCenterNumber(reinterpret_cast<std::uint8_t*>(&centre)), S_OK);
    // The state holds the centre without a plus and with type 145, so the driver must add the
    // plus.
    EXPECT_EQ(centre.ToUtf8(), "+" + kState["smsc"]["number"].get<std::string>());
    // The connection is started before SimCapacity is read; the static_cast assumes the serial
    // factory returns a GeneralDriver.
    EXPECT_EQ(conn->InitiateConnection(), S_OK);
    auto* driver = static_cast<GeneralDriver*>(static_cast<MobileConnectionBase*>(conn));
    EXPECT_EQ(driver->SimCapacity(), kState["sms"]["SM"]["capacity"].get<int>());
  }

  std::string home_;
  std::string dir_;
};

TEST_F(AtPhonesim, SerialPhone) {
  const std::string link = dir_ + "/phone";
  Simulator sim({"--protocol", "at", "--state", dir_ + "/state.json", "--link", link});
  ASSERT_TRUE(sim.WaitServing());
  // Counted after the simulator is up and before connecting, so the equality at the end checks
  // that releasing the connection closes every descriptor it opened.
  int baseline = attest::CountOpenFds();
  std::u16string port = FromUtf8(link);
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(ConnectPhone(ATSerial, port.c_str(), nullptr, 0, &conn), S_OK);
  ExpectStateAnswers(conn);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(attest::CountOpenFds(), baseline);
}

TEST_F(AtPhonesim, InfraredPhone) {
  Simulator sim({"--protocol", "at", "--state", dir_ + "/state.json", "--link", dir_ + "/phone", "--irda",
                 "Acme9000"});
  ASSERT_TRUE(sim.WaitServing());
  char16_t* name = nullptr;
  // The returned name is freed with SysFreeString, so the call allocates it.
  ASSERT_EQ(FirstInfraredDevice(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Acme9000");
  SysFreeString(name);
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(ConnectPhone(ATInfrared, nullptr, nullptr, 0, &conn), S_OK);
  ExpectStateAnswers(conn);
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(AtPhonesim, NoInfraredPhoneInRange) {
  // A non-null junk pointer proves that the failing call writes null back; no simulator is running
  // here, so no device is found.
  char16_t* name = reinterpret_cast<char16_t*>(8);
  EXPECT_EQ(FirstInfraredDevice(&name), MM_E_NO_DEVICE);
  EXPECT_EQ(name, nullptr);
  IMobileConnection* conn = nullptr;
  EXPECT_EQ(ConnectPhone(ATInfrared, nullptr, nullptr, 0, &conn), MM_E_NO_DEVICE);
  EXPECT_EQ(conn, nullptr);
}

TEST_F(AtPhonesim, BluetoothPhoneByAddress) {
  Simulator sim({"--protocol", "at", "--state", dir_ + "/state.json", "--link", dir_ + "/phone", "--bt",
                 "00:12:34:56:78:9A"});
  ASSERT_TRUE(sim.WaitServing());
  const std::uint8_t addr[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(ConnectPhone(ObexBluetooth, nullptr, addr, 0, &conn), S_OK);
  ExpectStateAnswers(conn);
  std::uint32_t features = 0;
  EXPECT_EQ(conn->GetSupportedFeatures(&features), S_OK);
  // The exact features value reported for this Bluetooth connection.
  EXPECT_EQ(features, 0x100u);
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(AtPhonesim, ModuleRemembersTheBluetoothPhone) {
  Simulator sim({"--protocol", "at", "--state", dir_ + "/state.json", "--link", dir_ + "/phone", "--bt",
                 "00:12:34:56:78:9B"});
  ASSERT_TRUE(sim.WaitServing());
  IMobileModule* module = nullptr;
  ASSERT_EQ(CreateMobileModule(&module), S_OK);
  std::uint8_t addr[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9B};
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(module->Connect(ObexBluetooth, nullptr, addr, 0, &conn), S_OK);
  std::uint8_t last[6] = {};
  EXPECT_EQ(module->GetLastBDAddr(last), S_OK);
  EXPECT_EQ(std::memcmp(last, addr, 6), 0);
  EXPECT_EQ(conn->Release(), 0u);
  // A refused type still clears the address first.
  EXPECT_EQ(module->Connect(static_cast<ConnectionType>(10), nullptr, nullptr, 0, &conn), E_INVALIDARG);
  EXPECT_EQ(module->GetLastBDAddr(last), S_OK);
  EXPECT_EQ(std::memcmp(last, "\0\0\0\0\0\0", 6), 0);
  EXPECT_EQ(module->Release(), 0u);
}

}  // namespace

namespace {

// Events arrive in order: a text message gives one location record, and a ring gives two incoming
// records, the first with hr 0 and no number checked, the second with hr 1 and the caller.
TEST_F(AtPhonesim, EventsFromThePhoneReachTheSink) {
  const std::string control = dir_ + "/control";
  Simulator sim({"--protocol", "at", "--state", dir_ + "/state.json", "--link", dir_ + "/phone", "--control",
                 control});
  ASSERT_TRUE(sim.WaitServing());
  std::u16string port = FromUtf8(dir_ + "/phone");
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(ConnectPhone(ATSerial, port.c_str(), nullptr, 0, &conn), S_OK);
  ASSERT_EQ(conn->InitiateConnection(), S_OK);
  attest::RecordingSink sink;
  ASSERT_EQ(conn->Advise(&sink), S_OK);

  ASSERT_EQ(Control(control, "sms-text +4917099999 Hello there"), "OK");
  ASSERT_TRUE(sink.Wait(1));
  auto r = sink.Records();
  EXPECT_EQ(r[0].what, "location");
  EXPECT_EQ(r[0].location.folder, 1u);
  EXPECT_GE(r[0].location.index, 1);
  EXPECT_TRUE(r[0].location.memory == 1 || r[0].location.memory == 2);

  ASSERT_EQ(Control(control, "ring +4930123456"), "OK");
  ASSERT_TRUE(sink.Wait(3));
  r = sink.Records();
  EXPECT_EQ(r[1].what, "incoming");
  EXPECT_EQ(r[1].hr, 0);
  EXPECT_EQ(r[2].what, "incoming");
  EXPECT_EQ(r[2].hr, 1);
  EXPECT_EQ(r[2].text, u"+4930123456");

  ASSERT_EQ(Control(control, "report 07911326040000F0060E0B911326880736F4111011715503401110117155044000"), "OK");
  // The phone may ring on; wait for the report among whatever comes.
  bool report = false;
  // Waits for one more record at a time until an sms arrives; a five-second Wait with nothing new
  // ends the loop with report still false.
  for (std::size_t n = 4; !report && sink.Wait(n); ++n) {
    r = sink.Records();
    const auto& last = r[n - 1];
    if (last.what == "sms") {
      report = true;
      EXPECT_EQ(last.kind, SMS_KIND_STATUS_REPORT);
      EXPECT_EQ(last.number, u"+31628870634");
    }
  }
  EXPECT_TRUE(report);
  EXPECT_EQ(conn->Release(), 0u);
}

}  // namespace

// --- messages, phonebook and calls against the simulated phone -------------

namespace {

// "How are you?" from +31641600986.
const char kDeliverPdu[] = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";

// Contacts belong to a phone profile, as the application's do.
CProfileItem TestProfile() {
  // Contacts below are built from this profile.
  CProfileItem p;
  p.m_nId = 1;
  p.m_nFamily = 3;
  return p;
}

// Copies kState, replaces its sms section and adds a phonebook, so each test starts from the
// shared identity values.
json StateWith(json sms, json phonebook) {
  json s = kState;
  s["sms"] = std::move(sms);
  s["phonebook"] = std::move(phonebook);
  return s;
}

json EmptyPhonebook() {
  // Capacities of 50 and 100 set the phonebook ranges the tests expect, 1..50 on the SIM and
  // 1..100 in the phone.
  return {{"SM", {{"capacity", 50}, {"number_length", 20}, {"text_length", 20}, {"entries", json::array()}}},
          {"ME", {{"capacity", 100}, {"number_length", 20}, {"text_length", 20}, {"entries", json::array()}}}};
}

json EmptySms() {
  // The SIM holds 10 messages, so a listing that read every slot would send AT+CMGR up to 10.
  return {{"SM", {{"capacity", 10}, {"messages", json::array()}}},
          {"ME", {{"capacity", 20}, {"messages", json::array()}}}};
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Commands the phone received, from the simulator's byte record.
bool Received(const std::string& record, const std::string& command) {
  // The record writes CR as a backslash-r pair, so the C++ escape \\r matches it literally.
  return record.find("link in \"" + command + "\\r\"") != std::string::npos;
}

// Runs a shell command; its exit status and what it printed.
int RunShell(const std::string& command, std::string* output) {
  // stderr joins stdout; the result is -1 when popen fails or the command ended by a signal.
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) output->append(buf, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AtOperations : public AtPhonesim {
 protected:
  // The state is rewritten before the simulator starts, then the test connects, starts the
  // connection and registers the sink in that order, so events from the first command onward reach
  // sink_.
  void Start(const json& state, const std::string& protocol = "at") {
    std::ofstream(dir_ + "/state.json") << state.dump(2);
    sim_ = std::make_unique<Simulator>(std::vector<std::string>{
        "--protocol", protocol, "--state", dir_ + "/state.json", "--link", dir_ + "/phone", "--control",
        dir_ + "/control", "--record", dir_ + "/record"});
    ASSERT_TRUE(sim_->WaitServing());
    std::u16string port = FromUtf8(dir_ + "/phone");
    ASSERT_EQ(ConnectPhone(ATSerial, port.c_str(), nullptr, 0, &conn_), S_OK);
    ASSERT_EQ(conn_->InitiateConnection(), S_OK);
    ASSERT_EQ(conn_->Advise(&sink_), S_OK);
  }
  // The connection is released before the simulator is killed, and the base TearDown then removes
  // the directory.
  void TearDown() override {
    if (conn_) conn_->Release();
    conn_ = nullptr;
    sim_.reset();
    AtPhonesim::TearDown();
  }
  // Reads the file the simulator keeps current, so tests check what the phone actually stored.
  json State() { return json::parse(ReadAll(dir_ + "/state.json")); }
  std::string Record() { return ReadAll(dir_ + "/record"); }
  std::uint8_t* P(void* p) { return static_cast<std::uint8_t*>(p); }

  std::unique_ptr<Simulator> sim_;
  IMobileConnection* conn_ = nullptr;
  attest::RecordingSink sink_;
};

TEST_F(AtOperations, ListingStopsAtTheUsedCountAndReportsArriveMeanwhile) {
  json sms = EmptySms();
  // Slots 1 and 4 are used; status 1 reads back as READ and 0 as UNREAD.
  sms["SM"]["messages"] = {{{"index", 1}, {"status", 1}, {"pdu", kDeliverPdu}},
                           {{"index", 4}, {"status", 0}, {"pdu", kDeliverPdu}}};
  Start(StateWith(sms, EmptyPhonebook()));

  _SSMSMessage msg;
  ASSERT_EQ(conn_->GetFullSMSMessages(kMemorySim, P(&msg)), S_OK);
  EXPECT_EQ(msg.index, 1);
  EXPECT_EQ(msg.memory, kMemorySim);
  EXPECT_EQ(msg.folder, kFolderInbox);
  EXPECT_EQ(msg.status, SMS_STATUS_READ);
  EXPECT_EQ(msg.kind, SMS_KIND_DELIVER);
  EXPECT_EQ(msg.text, CString(u"How are you?"));
  ASSERT_EQ(msg.numbers.size(), 1u);
  EXPECT_EQ(msg.numbers[0], CString(u"+31641600986"));

  // A failed delivery (TP-ST 0x41) reported while the listing runs.
  ASSERT_EQ(Control(dir_ + "/control", "report 07911326040000F0060E0B911326880736F4111011715503401110117155044041"),
            "OK");
  ASSERT_EQ(conn_->GetNextSMS(P(&msg)), S_OK);
  EXPECT_EQ(msg.index, 4);
  EXPECT_EQ(msg.status, SMS_STATUS_UNREAD);
  EXPECT_EQ(conn_->GetNextSMS(P(&msg)), MM_S_NO_MORE);

  bool report = false;
  // Scans records one by one for the report, since location or other events may come first.
  for (std::size_t n = 1; !report && sink_.Wait(n); ++n) {
    auto r = sink_.Records()[n - 1];
    if (r.what != "sms") continue;
    report = true;
    EXPECT_EQ(r.kind, SMS_KIND_STATUS_REPORT);
    // The flags value expected for this report.
    EXPECT_EQ(r.flags, 0x300);
    EXPECT_EQ(r.number, u"+31628870634");
  }
  EXPECT_TRUE(report);

  const std::string record = Record();
  // Two used messages were found by slot 4, so slots 5 to 10 must never be read.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(Received(record, "AT+CMGR=" + std::to_string(i))) << i;
  for (int i = 5; i <= 10; ++i) EXPECT_FALSE(Received(record, "AT+CMGR=" + std::to_string(i))) << i;
}

TEST_F(AtOperations, EmptyMemoryListsNothing) {
  Start(StateWith(EmptySms(), EmptyPhonebook()));
  _SSMSMessage msg;
  // An empty memory ends the listing before any read command is sent.
  EXPECT_EQ(conn_->GetFullSMSMessages(kMemoryPhone, P(&msg)), MM_S_NO_MORE);
  EXPECT_EQ(Record().find("AT+CMGR"), std::string::npos);
}

TEST_F(AtOperations, ReadDeleteAndStore) {
  json sms = EmptySms();
  sms["SM"]["messages"] = {{{"index", 2}, {"status", 0}, {"pdu", kDeliverPdu}}};
  Start(StateWith(sms, EmptyPhonebook()));

  _SSMSMessage msg;
  msg.memory = kMemorySim;
  msg.index = 2;
  // GetSMS takes memory and index from the message as input and fills the rest.
  ASSERT_EQ(conn_->GetSMS(P(&msg)), S_OK);
  EXPECT_EQ(msg.text, CString(u"How are you?"));
  EXPECT_EQ(msg.index, 2);
  msg.index = 3;
  EXPECT_EQ(conn_->GetSMS(P(&msg)), E_FAIL);  // empty location

  SSMSLocation loc{kFolderInbox, 2, kMemorySim};
  EXPECT_EQ(conn_->DeleteSMS(P(&loc)), S_OK);
  EXPECT_TRUE(State()["sms"]["SM"]["messages"].empty());

  _SSMSMessage out;
  out.kind = SMS_KIND_SUBMIT;
  out.status = SMS_STATUS_UNSENT;
  out.memory = kMemoryPhone;
  out.partNumber = out.partCount = 1;
  out.coding = SMS_CODING_GSM;
  out.numbers.push_back(CString(u"+4917099999"));
  out.text = CString(u"Draft written by us");
  ASSERT_EQ(conn_->SaveSMS(P(&out)), S_OK);
  // SaveSMS writes back the index the phone chose.
  EXPECT_GE(out.index, 1);
  auto stored = State()["sms"]["ME"]["messages"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["index"].get<int>(), out.index);
  // Status 2 as the simulator stores an unsent saved message.
  EXPECT_EQ(stored[0]["status"].get<int>(), 2);

  // Its final OK was taken with the answer: no late dial result follows.
  std::int32_t level = 0;
  EXPECT_EQ(conn_->GetSignalInfo(&level), S_OK);
  for (const auto& r : sink_.Records()) EXPECT_NE(r.what, "call");

  out.kind = 9;
  // An unknown kind fails before sending, while an unsafe number is refused as an invalid
  // argument.
  EXPECT_EQ(conn_->SaveSMS(P(&out)), E_FAIL);
  out.kind = SMS_KIND_SUBMIT;
  out.numbers[0] = CString(u"+49\"\r\x1a" u"123");
  EXPECT_EQ(conn_->SaveSMS(P(&out)), E_INVALIDARG);
}

// Sends `text` through the module's assembly and the driver; the PDUs the
// phone recorded as sent, from `first` on.
std::vector<std::string> SendText(IMobileConnection* conn, const CString& text, std::uint16_t alphabet,
                                  const std::string& statePath, std::size_t first) {
  IMobileModule* module = nullptr;
  EXPECT_EQ(CreateMobileModule(&module), S_OK);
  SOutgoingSMS rec;
  rec.kind = kOutgoingText;
  rec.text = text;
  rec.alphabet = alphabet;
  rec.recipient = CString(u"+4917012345678");
  rec.serviceCentre = CString(u"+491770610000");
  // The first call, with no data buffer, only fills dataLength; the second, with a buffer of that
  // size, fills in the PDUs and partCount.
  EXPECT_EQ(module->GetSMSDataToSend(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  std::vector<std::uint8_t> block(rec.dataLength);
  rec.data = block.data();
  EXPECT_EQ(module->GetSMSDataToSend(reinterpret_cast<std::uint8_t*>(&rec)), S_OK);
  module->Release();
  for (std::uint16_t part = 1; part <= rec.partCount; ++part) {
    rec.currentPart = part;
    // Parts are numbered from 1 and sent one per call through currentPart.
    EXPECT_EQ(conn->SendSMS(reinterpret_cast<std::uint8_t*>(&rec), 0xA7), MM_S_SENT) << part;
  }
  std::vector<std::string> pdus;
  // The simulator appends every sent PDU to "sent", so `first` skips those of earlier sends in the
  // same test.
  json sent = json::parse(ReadAll(statePath))["sent"];
  for (std::size_t i = first; i < sent.size(); ++i) pdus.push_back(sent[i]["pdu"].get<std::string>());
  EXPECT_EQ(pdus.size(), rec.partCount);
  return pdus;
}

// python-gammu decodes and links the PDUs and must find `text`.
void ExpectGammuReads(const std::string& dir, const std::vector<std::string>& pdus, const CString& text) {
  {
    std::ofstream p(dir + "/pdus");
    for (const auto& s : pdus) p << s << "\n";
    std::ofstream(dir + "/expected") << text.ToUtf8();
  }
  std::string output;
  int code = RunShell(std::string("/usr/bin/python3 ") + DECODE_SENT_SCRIPT + " " + dir + "/pdus " + dir + "/expected",
                 &output);
  std::printf("python-gammu read:\n%s", output.c_str());
  // Exit status 77 from the script marks python-gammu as absent and skips the test instead of
  // failing it.
  if (code == 77) GTEST_SKIP() << "python-gammu missing";
  EXPECT_EQ(code, 0) << output;
}

TEST_F(AtOperations, LongTextsGoOutAsConcatenatedParts) {
  Start(StateWith(EmptySms(), EmptyPhonebook()));
  std::u16string gsm;
  while (gsm.size() < 300) gsm += u"The quick brown fox jumps over the lazy dog 0123456789. ";
  gsm.resize(300);
  // With the usual 153 GSM characters per concatenated part, 300 characters need two parts.
  auto pdus = SendText(conn_, CString(gsm), kAlphabetGsm, dir_ + "/state.json", 0);
  ASSERT_EQ(pdus.size(), 2u);
  ExpectGammuReads(dir_, pdus, CString(gsm));

  std::u16string ucs;
  while (ucs.size() < 100) ucs += u"Привет, мир! Καλημέρα κόσμε! ";
  ucs.resize(100);
  // With 67 UCS-2 characters per part, 100 need two; `first` is 2 because the GSM text already
  // added two PDUs.
  pdus = SendText(conn_, CString(ucs), kAlphabetUcs2, dir_ + "/state.json", 2);
  ASSERT_EQ(pdus.size(), 2u);
  ExpectGammuReads(dir_, pdus, CString(ucs));
}

TEST_F(AtOperations, RefusedSendLeavesNothingSent) {
  Start(StateWith(EmptySms(), EmptyPhonebook()));
  std::uint8_t block[8] = {3, 0xC8, 0x34, 0x1B};
  SOutgoingSMS rec;
  rec.recipient = CString(u"+49123\r\nAT+CMGD=1");
  rec.data = block;
  rec.dataLength = 4;
  rec.partCount = 1;
  // The recipient with CR and LF is refused before anything reaches the phone.
  EXPECT_EQ(conn_->SendSMS(P(&rec), 0xA7), E_INVALIDARG);
  rec.recipient = CString(u"+49123");
  rec.currentPart = 2;
  // Part 2 of a one-part message is refused as well.
  EXPECT_EQ(conn_->SendSMS(P(&rec), 0xA7), E_INVALIDARG);
  EXPECT_EQ(Record().find("CMGS"), std::string::npos);
}

TEST_F(AtOperations, PhonebookReadingStopsAtTheUsedCount) {
  json pb = EmptyPhonebook();
  pb["SM"]["entries"] = {{{"index", 1}, {"number", "+491701234567"}, {"type", 145}, {"name", "Alice"}},
                         {{"index", 3}, {"number", "0301234"}, {"type", 129}, {"name", "Bob"}}};
  Start(StateWith(EmptySms(), pb));
  std::int32_t lo = 0, hi = 0, count = 0;
  // The range comes from the capacity (1..50) and the count from the two used entries.
  ASSERT_EQ(conn_->GetMinMaxInfoOfPhonebook(kMemorySim, &lo, &hi, &count), S_OK);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 50);
  EXPECT_EQ(count, 2);

  CContact c{TestProfile()};
  ASSERT_EQ(conn_->GetFullPhonebook(kMemorySim, P(&c)), S_OK);
  EXPECT_EQ(c.m_strLocation, GetStringFromLocation(kMemorySim, 1));
  EXPECT_EQ(c.GetFullName(), CString(u"Alice"));
  ASSERT_EQ(c.GetItemsCount(), 1);
  EXPECT_EQ(c.GetItemTypeAt(0), PIT_GENERAL);
  EXPECT_EQ(c.GetItemTextAt(0, false), CString(u"+491701234567"));
  ASSERT_EQ(conn_->GetNextContact(P(&c)), S_OK);
  EXPECT_EQ(c.m_strLocation, GetStringFromLocation(kMemorySim, 3));
  EXPECT_EQ(c.GetItemTextAt(0, false), CString(u"0301234"));
  EXPECT_EQ(conn_->GetNextContact(P(&c)), MM_S_NO_MORE);
  const std::string record = Record();
  // One command read the whole memory; the used count ended the reading.
  EXPECT_TRUE(Received(record, "AT+CPBR=1,50"));
  std::size_t reads = 0;
  // Counts each AT+CPBR read in the record; the range query has no equals sign, so it is not
  // counted.
  for (std::size_t at = record.find("link in \"AT+CPBR="); at != std::string::npos;
       at = record.find("link in \"AT+CPBR=", at + 1))
    ++reads;
  EXPECT_EQ(reads, 1u);
}

TEST_F(AtOperations, PhoneWithoutCountsIsSizedFromTheIndexRange) {
  Start(StateWith(EmptySms(), EmptyPhonebook()), "at-ericsson");
  std::int32_t lo = 0, hi = 0, count = 0;
  // The variant phone reports no counts, so the count is the whole range, 100 - 1 + 1 = 100, and
  // the call returns 2 instead of S_OK.
  EXPECT_EQ(conn_->GetMinMaxInfoOfPhonebook(kMemoryPhone, &lo, &hi, &count), 2);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 100);
  EXPECT_EQ(count, 100);
}

TEST_F(AtOperations, WrittenEntriesAndMessagesReadBackByGammu) {
  Start(StateWith(EmptySms(), EmptyPhonebook()));
  CContact carol{TestProfile()};
  carol.m_strLocation = GetStringFromLocation(kMemorySim, 5);
  carol.SetName(CString(u"Carol \"CJ\" Smith"));
  carol.AddItem(PIT_GENERAL, CString(u"+4930999"), true);
  ASSERT_EQ(conn_->SavePhonebookEntry(P(&carol)), S_OK);
  CContact dave{TestProfile()};
  dave.m_strLocation = GetStringFromLocation(kMemorySim, 6);
  dave.SetName(CString(u"Dave"));
  dave.AddItem(PIT_GENERAL, CString(u"0301234"), true);
  ASSERT_EQ(conn_->SavePhonebookEntry(P(&dave)), S_OK);
  // A number that would close the quotes and add a command is refused unsent.
  CContact evil{TestProfile()};
  evil.m_strLocation = GetStringFromLocation(kMemorySim, 7);
  evil.SetName(CString(u"Eve"));
  evil.AddItem(PIT_GENERAL, CString(u"123\",129,\"x\";+CPBW=5"), true);
  EXPECT_EQ(conn_->SavePhonebookEntry(P(&evil)), E_INVALIDARG);

  // The name's double quotes became apostrophes, and the plus number was stored as type 145 with
  // the other as 129.
  auto entries = State()["phonebook"]["SM"]["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["index"], 5);
  EXPECT_EQ(entries[0]["number"], "+4930999");
  EXPECT_EQ(entries[0]["type"], 145);
  EXPECT_EQ(entries[0]["name"], "Carol 'CJ' Smith");
  EXPECT_EQ(entries[1]["type"], 129);

  EXPECT_EQ(conn_->DeletePhonebookEntry(GetStringFromLocation(kMemorySim, 6).c_str()), S_OK);
  EXPECT_EQ(State()["phonebook"]["SM"]["entries"].size(), 1u);

  _SSMSMessage in;
  in.kind = SMS_KIND_DELIVER;
  in.status = SMS_STATUS_READ;
  in.memory = kMemorySim;
  in.partNumber = in.partCount = 1;
  in.coding = SMS_CODING_GSM;
  in.serviceCentre = CString(u"+491770610000");
  in.numbers.push_back(CString(u"+4917099999"));
  in.text = CString(u"Kept on the SIM by us");
  in.time = CTime(2026, 12, 12, 21, 30, 0);
  ASSERT_EQ(conn_->SaveSMS(P(&in)), S_OK);
  // The connection is closed first so gammu can open the same device on its own.
  conn_->Release();
  conn_ = nullptr;

  std::string probe;
  // Gammu is optional; without it, the checks above still run and only the read-back is skipped.
  if (RunShell("command -v gammu", &probe) != 0) GTEST_SKIP() << "gammu missing";
  std::ofstream(dir_ + "/gammurc") << "[gammu]\ndevice = " << dir_ << "/phone\nconnection = at\n";
  std::string sms, memory;
  // timeout stops a gammu run that hangs after 120 seconds, so it cannot stall the suite.
  EXPECT_EQ(RunShell("timeout 120 gammu -c " + dir_ + "/gammurc getallsms", &sms), 0) << sms;
  EXPECT_EQ(RunShell("timeout 120 gammu -c " + dir_ + "/gammurc getallmemory SM", &memory), 0) << memory;
  std::printf("gammu getallsms:\n%s\ngammu getallmemory SM:\n%s\n", sms.c_str(), memory.c_str());
  EXPECT_NE(sms.find("Kept on the SIM by us"), std::string::npos);
  EXPECT_NE(sms.find("+4917099999"), std::string::npos);
  EXPECT_NE(memory.find("Carol 'CJ' Smith"), std::string::npos);
  EXPECT_NE(memory.find("+4930999"), std::string::npos);
}

TEST_F(AtOperations, CallsDialHangUpAndAnswer) {
  Start(StateWith(EmptySms(), EmptyPhonebook()));
  // A semicolon in the number is refused, and the record shows the dial command never went out.
  EXPECT_EQ(conn_->MakeCall(u"+4930123;ATH"), E_INVALIDARG);
  EXPECT_FALSE(Received(Record(), "ATD+4930123;ATH;"));
  ASSERT_EQ(Control(dir_ + "/control", "dial-outcome busy"), "OK");
  // The busy outcome is set beforehand; MakeCall returns S_OK at once and the outcome arrives
  // later as a call event with CALL_E_BUSY.
  EXPECT_EQ(conn_->MakeCall(u"+4930123"), S_OK);
  ASSERT_TRUE(sink_.Wait(1));
  EXPECT_EQ(sink_.Records()[0].what, "call");
  EXPECT_EQ(sink_.Records()[0].hr, CALL_E_BUSY);
  EXPECT_EQ(conn_->HangUp(), S_OK);
  // Nothing rings: the phone's NO CARRIER is a call event, not an answer.
  EXPECT_TRUE(FAILED(conn_->PickIncomingCall()));
  ASSERT_EQ(Control(dir_ + "/control", "ring +4930555"), "OK");
  bool ringing = false;
  // Other records may come first, so each one is checked until an incoming call shows up.
  for (std::size_t n = 1; !ringing && sink_.Wait(n); ++n) ringing = sink_.Records()[n - 1].what == "incoming";
  EXPECT_TRUE(ringing);
  EXPECT_EQ(conn_->PickIncomingCall(), S_OK);
}

}  // namespace
