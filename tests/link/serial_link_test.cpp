// The serial medium on a pseudo-terminal: the test holds the master side and
// plays the phone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "device/link/link_timeouts.h"
#include "device/link/serial_link.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slaveName_ = name;
    // The phone side stays raw so bytes pass unchanged.
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  void TearDown() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // The test keeps its slave descriptor until the link has opened the
  // device, so that the pty does not hang up in between.
  void DropTestSlave() {
    close(slave_);
    slave_ = -1;
  }

  linktest::TempHome home_;
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

TEST_F(SerialLinkTest, BytesPassBothWays) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  DropTestSlave();

  const std::string cmd = "ATE0\r";
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(cmd.data()), static_cast<std::uint32_t>(cmd.size())), S_OK);
  EXPECT_EQ(linktest::ReadFor(master_, cmd.size(), 2000), cmd);

  linktest::WriteAll(master_, "\r\nOK\r\n");
  std::string got;
  for (int i = 0; i < 6; ++i) {
    std::uint8_t b[8];
    HRESULT hr = link.Read(b, sizeof b, 2000);
    ASSERT_EQ(hr, 1) << "reads hand out one byte at a time";
    got.push_back(static_cast<char>(b[0]));
  }
  EXPECT_EQ(got, "\r\nOK\r\n");
}

TEST_F(SerialLinkTest, SeventyBytesGoOutAsPiecesOf32_32And6) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  std::string data;
  for (int i = 0; i < 70; ++i) data.push_back(static_cast<char>('0' + i % 40));
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(data.data()), 70), S_OK);
  EXPECT_EQ(linktest::ReadFor(master_, 70, 2000), data);
  EXPECT_EQ(linktest::WrittenPieces(link.LogPath()), (std::vector<int>{32, 32, 6}));
}

TEST_F(SerialLinkTest, ReadBelowOneAttemptTimesOutWithoutTakingAByte) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  linktest::WriteAll(master_, "Z");
  std::uint8_t b = 0;
  EXPECT_EQ(link.Read(&b, 1, link_timeouts::kSerialAttemptMs - 1), LINK_E_TIMEOUT);
  EXPECT_EQ(link.Read(&b, 1, 2000), 1);
  EXPECT_EQ(b, 'Z');
}

TEST_F(SerialLinkTest, ReadWaitsItsAttemptsThenTimesOut) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  std::uint8_t b = 0;
  auto start = Clock::now();
  // 100 ms buys 6 whole attempts of 15 ms: 90 ms of waiting.
  EXPECT_EQ(link.Read(&b, 1, 100), LINK_E_TIMEOUT);
  EXPECT_GE(ElapsedMs(start), 89);
}

TEST_F(SerialLinkTest, HangUpIsAReadFailure) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  DropTestSlave();
  close(master_);  // the cable is pulled
  master_ = -1;
  std::uint8_t b = 0;
  EXPECT_EQ(link.Read(&b, 1, 1000), E_FAIL);
  EXPECT_NE(linktest::ReadFile(link.LogPath()).find("read failed"), std::string::npos);
}

TEST_F(SerialLinkTest, ZeroByteReadReturnsZero) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  std::uint8_t b = 0;
  EXPECT_EQ(link.Read(&b, 0, 1000), 0);
}

TEST_F(SerialLinkTest, OpenFailsForMissingDeviceAndForANonTerminal) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  EXPECT_EQ(link.OpenPort(home_.path() + "/no-such-port"), LINK_E_OPEN);
  std::string file = home_.path() + "/plain-file";
  ASSERT_TRUE(qpaths::WriteFileAtomically(file, "x"));
  EXPECT_EQ(link.OpenPort(file), LINK_E_OPEN);
  EXPECT_FALSE(link.IsPortOpen());
}

TEST_F(SerialLinkTest, ClosedPortRefusesIo) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  std::uint8_t b = 'A';
  EXPECT_EQ(link.Write(&b, 1), LINK_E_NOT_CONNECTED);
  EXPECT_EQ(link.Read(&b, 1, 100), LINK_E_NOT_CONNECTED);
  EXPECT_EQ(link.Configure(SerialSettings::AtLink()), LINK_E_NOT_CONNECTED);
}

TEST_F(SerialLinkTest, ConfigureRefusesAnUnknownBaudRate) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  SerialSettings s = SerialSettings::AtLink();
  s.baudRate = 12345;
  EXPECT_EQ(link.Configure(s), E_FAIL);
  EXPECT_EQ(link.SetBaudRate(115200), S_OK);
}

TEST_F(SerialLinkTest, AtSettingsMapOntoTermios) {
  SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  termios t{};
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

// A reader thread reads until Close; Close joins it and gives back the
// port's descriptor, destruction the rest.
TEST_F(SerialLinkTest, CloseJoinsTheReaderAndLeavesNoDescriptorOpen) {
  const int before = linktest::CountOpenFds();
  std::mutex mu;
  std::string received;
  {
    SerialLink link("QDL_GeneralSerial.log", LogMode::kCreate);
    const int constructed = linktest::CountOpenFds();
    ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
    ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
    ASSERT_EQ(link.StartReader([&] {
                while (!link.StopRequested()) {
                  std::uint8_t b;
                  if (link.Read(&b, 1, 1000) == 1) {
                    std::lock_guard<std::mutex> g(mu);
                    received.push_back(static_cast<char>(b));
                  }
                }
              }),
              S_OK);
    link.SetConnected(true);
    linktest::WriteAll(master_, "RING\r\n");
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> g(mu);
        if (received.size() >= 6) break;
      }
      usleep(10000);
    }
    EXPECT_EQ(link.Close(), S_OK);
    EXPECT_FALSE(link.ReaderRunning());
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.IsPortOpen());
    EXPECT_EQ(linktest::CountOpenFds(), constructed);
    EXPECT_EQ(link.Close(), S_OK);  // twice is harmless
  }
  EXPECT_EQ(received, "RING\r\n");
  EXPECT_EQ(linktest::CountOpenFds(), before);
}

}  // namespace
