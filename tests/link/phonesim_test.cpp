// The three media against the phone simulator, which serves the phone side
// of the pty and of both rendezvous directories: each link sends "AT" and
// must read the phone's "OK".
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device/link/bluetooth_medium.h"
#include "device/link/irda_medium.h"
#include "device/link/serial_medium.h"
#include "platform/bluetooth/bluetooth.h"
#include "platform/irda/irda.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

// The spawned simulator inherits this environment, including QUILLON_IRDA_DIR and QUILLON_BT_DIR,
// so SetUp must set them before Start runs.
extern char** environ;

namespace {

// Each test spawns one simulator with Start and then waits for its rendezvous to appear before
// opening a link. TearDown sends SIGTERM to the child and reaps it.
class PhonesimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both rendezvous directories sit under the temporary home, so every test starts with empty
    // ones.
    irdaDir_ = qpaths::Join(home_.path(), "irda");
    btDir_ = qpaths::Join(home_.path(), "bt");
    setenv("QUILLON_IRDA_DIR", irdaDir_.c_str(), 1);
    setenv("QUILLON_BT_DIR", btDir_.c_str(), 1);
    // This is called in both SetUp and TearDown, so the state it clears is reset around every
    // test.
    ClearLastBluetoothAddress();
  }
  void TearDown() override {
    // pid_ stays -1 unless Start ran.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      // Waiting for the child makes sure it has exited before home_, a member, is destroyed after
      // TearDown.
      waitpid(pid_, &status, 0);
    }
    unsetenv("QUILLON_IRDA_DIR");
    unsetenv("QUILLON_BT_DIR");
    ClearLastBluetoothAddress();
  }

  void Start(const std::vector<std::string>& args) {
    // For example, Start({"--link", path}) runs the simulator with "--protocol at --link path".
    std::vector<std::string> all = {QUILLON_PHONESIM_PATH, "--protocol", "at"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers, which data() gives. The strings in `all` outlive
    // the call.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A failed ASSERT here returns only from Start, so the test goes on and its WaitFor then fails
    // at the end of its bound.
    ASSERT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  }

  // Waits (bounded) until `ready` holds, e.g. the simulator's socket exists.
  static bool WaitFor(const std::function<bool()>& ready) {
    // 500 tries of 10 ms bound the wait at about five seconds.
    for (int i = 0; i < 500; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends AT and collects what comes back until "OK" is among it.
  static std::string Exchange(Medium& link) {
    const std::string at = "AT\r";
    // Exactly three bytes go out: 'A', 'T' and the carriage return.
    if (link.Write(reinterpret_cast<const std::uint8_t*>(at.data()), 3) != S_OK) return "<write failed>";
    std::string got;
    // Each Read waits up to 1000 ms, and 200 reads bound the loop. A non-positive result, such as
    // a timeout, appends nothing and the loop tries again.
    for (int i = 0; i < 200 && got.find("OK\r\n") == std::string::npos; ++i) {
      std::uint8_t buf[64];
      HRESULT hr = link.Read(buf, sizeof buf, 1000);
      if (hr > 0) got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(hr));
    }
    return got;
  }

  linktest::TempHome home_;
  std::string irdaDir_;
  std::string btDir_;
  pid_t pid_ = -1;
};

TEST_F(PhonesimTest, SerialLinkTalksToThePhoneOnItsPty) {
  std::string path = qpaths::Join(home_.path(), "phone-tty");
  Start({"--link", path});
  ASSERT_TRUE(WaitFor([&] {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }));
  // The link is opened only once the simulator has created the path, so Open does not race it.
  SerialMedium link(path, SerialSettings::AtLink());
  ASSERT_EQ(link.Open(), S_OK);
  EXPECT_NE(Exchange(link).find("OK\r\n"), std::string::npos);
}

TEST_F(PhonesimTest, InfraredLinkFindsThePhoneAndTalksToIt) {
  Start({"--irda", "Sim Phone"});
  // This holds only once discovery lists exactly the one simulated device.
  ASSERT_TRUE(WaitFor([] {
    std::vector<std::string> names;
    return qirda::ListDevices(&names) == 0 && names == std::vector<std::string>{"Sim Phone"};
  }));
  IrdaMedium link(qirda::kServiceIrComm, true);
  ASSERT_EQ(link.Open(), S_OK);
  EXPECT_EQ(link.DeviceName(), "Sim Phone");
  EXPECT_NE(Exchange(link).find("OK\r\n"), std::string::npos);
}

TEST_F(PhonesimTest, BluetoothLinkOpensThePhonesSerialPort) {
  Start({"--bt", "00:11:22:AA:BB:CC"});
  // device.json under the address's directory shows that the simulated phone has registered.
  ASSERT_TRUE(WaitFor([&] {
    struct stat st {};
    return stat(qpaths::Join(btDir_, "00:11:22:AA:BB:CC/device.json").c_str(), &st) == 0;
  }));
  // These are the same six bytes as the address string given to the simulator, in the same order.
  const std::uint8_t address[6] = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  // The simulated stack looks in the same btDir_ that the simulator writes to.
  BluetoothMedium link(address, qbt::kServiceClassSerialPort, qbt::CreateSimulatedStack(btDir_));
  ASSERT_EQ(link.Open(), S_OK);
  EXPECT_NE(Exchange(link).find("OK\r\n"), std::string::npos);
}

}  // namespace
