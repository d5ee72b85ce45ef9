// What only the serial medium does, on a pseudo-terminal (the test holds
// the master side and plays the phone): its read attempts, its settings.
// The cases every medium shares are in medium_table_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "device/link/link_timeouts.h"
#include "device/link/serial_medium.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds on the steady clock.
long ElapsedMs(Clock::time_point since) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// openpty supplies both ends. The test writes to master_ as the phone, and the medium opens the
// slave by its name, slaveName_. slave_ stays open for the test's own tcgetattr checks.
class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128] = {};
    // openpty writes the slave's path into name, which then becomes slaveName_.
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slaveName_ = name;
    // The phone side stays raw so bytes pass unchanged.
    termios t{};
    tcgetattr(master_, &t);
    cfmakeraw(&t);
    tcsetattr(master_, TCSANOW, &t);
  }
  void TearDown() override {
    // The -1 guards cover a SetUp that failed before openpty filled the descriptors.
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  linktest::TempHome home_;
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

// A budget one millisecond short of an attempt buys no attempt at all. The read times out even
// though 'Z' is waiting, and the next read still gets that byte.
TEST_F(SerialLinkTest, ReadBelowOneAttemptTimesOutWithoutTakingAByte) {
  SerialMedium link(slaveName_);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  // The byte is already waiting before either Read is made.
  linktest::WriteAll(master_, "Z");
  std::uint8_t b = 0;
  EXPECT_EQ(link.Read(&b, 1, link_timeouts::kSerialAttemptMs - 1), LINK_E_TIMEOUT);
  EXPECT_EQ(link.Read(&b, 1, 2000), 1);
  EXPECT_EQ(b, 'Z');
}

TEST_F(SerialLinkTest, ReadWaitsItsAttemptsThenTimesOut) {
  SerialMedium link(slaveName_);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  std::uint8_t b = 0;
  auto start = Clock::now();
  // 100 ms buys 6 whole attempts of 15 ms: 90 ms of waiting.
  EXPECT_EQ(link.Read(&b, 1, 100), LINK_E_TIMEOUT);
  // 89 rather than 90 leaves one millisecond for the truncation in ElapsedMs.
  EXPECT_GE(ElapsedMs(start), 89);
}

// Both failures leave the medium closed, one for a path that does not exist and one for a regular
// file.
TEST_F(SerialLinkTest, OpenFailsForMissingDeviceAndForANonTerminal) {
  SerialMedium missing(home_.path() + "/no-such-port");
  EXPECT_EQ(missing.Open(), LINK_E_OPEN);
  EXPECT_FALSE(missing.IsOpen());
  std::string file = home_.path() + "/plain-file";
  // The file exists and can be opened, but it is not a terminal.
  ASSERT_TRUE(qpaths::WriteFileAtomically(file, "x"));
  SerialMedium plain(file);
  EXPECT_EQ(plain.Open(), LINK_E_OPEN);
  EXPECT_FALSE(plain.IsOpen());
}

// 12345 is refused with E_FAIL. The port stays usable: a known rate set afterwards still succeeds.
TEST_F(SerialLinkTest, ConfigureRefusesAnUnknownBaudRate) {
  SerialMedium link(slaveName_);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  SerialSettings s = SerialSettings::AtLink();
  s.baudRate = 12345;
  EXPECT_EQ(link.Configure(s), E_FAIL);
  EXPECT_EQ(link.SetBaudRate(115200), S_OK);
}

// The AT settings come to 19200 baud, 8 data bits, no parity, one stop bit, RTS/CTS flow control,
// no XON/XOFF, and non-canonical input without echo.
TEST_F(SerialLinkTest, AtSettingsMapOntoTermios) {
  SerialMedium link(slaveName_);
  ASSERT_EQ(link.OpenPort(slaveName_), S_OK);
  ASSERT_EQ(link.Configure(SerialSettings::AtLink()), S_OK);
  termios t{};
  // The attributes are read through the test's own slave descriptor. Terminal attributes belong to
  // the device, so they show what the medium set through its descriptor.
  ASSERT_EQ(tcgetattr(slave_, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
  EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

}  // namespace
