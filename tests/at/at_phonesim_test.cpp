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

#include "device/at/connection_factory.h"
#include "device/at/general_driver.h"

#include "platform/com/runtime.h"
#include "tests/at/at_harness.h"

#ifndef PHONESIM_PATH
#error "the test needs the path of the phone simulator"
#endif

namespace {

using nlohmann::json;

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
    std::string text;
    for (;;) {
      pollfd p = {errFd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[256];
      ssize_t n = read(errFd_, buf, sizeof buf);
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
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "connect";
  }
  std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
  std::string answer;
  char c;
  pollfd p = {fd, POLLIN, 0};
  while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) == 1 && c != '\n') answer += c;
  close(fd);
  return answer;
}

class AtPhonesim : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = attest::UseTempHome();
    char tmpl[] = "/tmp/quillon-sim-XXXXXX";
    dir_ = mkdtemp(tmpl);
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
    EXPECT_EQ(centre.ToUtf8(), "+" + kState["smsc"]["number"].get<std::string>());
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
  ASSERT_EQ(FirstInfraredDevice(&name), S_OK);
  EXPECT_EQ(std::u16string(name), u"Acme9000");
  SysFreeString(name);
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(ConnectPhone(ATInfrared, nullptr, nullptr, 0, &conn), S_OK);
  ExpectStateAnswers(conn);
  EXPECT_EQ(conn->Release(), 0u);
}

TEST_F(AtPhonesim, NoInfraredPhoneInRange) {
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
