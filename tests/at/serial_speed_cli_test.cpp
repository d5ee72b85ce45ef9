// The serial speed as a connection setting of the phone's profile: chosen
// on the command line, refused when no serial line takes it, kept with the
// profile and used by every later command. The real quillon binary against
// the simulated phone; the link log says which speed the port was set to.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/app_support.h"

namespace {

using qtest::Outcome;

class SerialSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    phone_.UseDirectory(phoneDir_.path());
    ASSERT_TRUE(phone_.Start());
  }
  std::string LinkLog() { return qtest::Slurp(home_ / "log/QDL_GeneralSerial.log"); }

  qtest::TempDir phoneDir_;
  qtest::SimulatedPhone phone_;
  qtest::QuillonHome home_;
};

TEST_F(SerialSpeed, SpeedsNoLineTakesAreRefusedBeforeConnecting) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--type", "at-serial", "--speed", "12345"}, "12345 is not a speed a serial line takes"},
      {{"--type", "at-serial", "--speed", "fast"}, "--speed"},
      {{"--type", "nokia-cable", "--speed", "115200"}, "at-serial and obex-serial"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--yes", "connect", "--port", phone_.Link(), "--name", "Sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome o = home_.Run(args);
    EXPECT_EQ(o.code, 2) << c.says;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
  }
  // Nothing was connected, so no profile was made.
  Outcome list = home_.Run({"--json", "profiles", "list"});
  EXPECT_EQ(list.out.find("\"Sim\""), std::string::npos) << list.out;
}

TEST_F(SerialSpeed, ChosenSpeedIsKeptWithTheProfile) {
  Outcome c = home_.Run({"--yes", "connect", "--type", "at-serial", "--port", phone_.Link(), "--name", "Sim",
                         "--speed", "115200"});
  ASSERT_EQ(c.code, 0) << c.err;
  EXPECT_NE(c.out.find("serial speed   115200 baud"), std::string::npos) << c.out;
  EXPECT_NE(LinkLog().find("port set to 115200 baud"), std::string::npos);
  // Later commands, with the profile named and with the last one, connect
  // at the profile's speed.
  for (std::vector<std::string> args : {std::vector<std::string>{"--profile", "Sim", "info"},
                                        std::vector<std::string>{"info"}}) {
    Outcome o = home_.Run(args);
    ASSERT_EQ(o.code, 0) << o.err;
    const std::string log = LinkLog();
    EXPECT_NE(log.find("port set to 115200 baud"), std::string::npos) << log.substr(0, 400);
  }
  // Connecting again without a speed keeps the profile's; naming the
  // default one puts it back.
  ASSERT_EQ(home_.Run({"--profile", "Sim", "connect", "--speed", "19200"}).code, 0);
  Outcome o = home_.Run({"--json", "--profile", "Sim", "connect"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("\"serial_speed\": 19200"), std::string::npos) << o.out;
  EXPECT_NE(LinkLog().find("port set to 19200 baud"), std::string::npos);
}

}  // namespace
