// quillon files put against the simulated Ericsson-style phone: the file
// travels over OBEX and lands in the phone's inbox.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/core/simulated_phone.h"
#include "platform/paths.h"
#include "tests/support/test_support.h"

using quillon::SimulatedPhone;

namespace {

using qtest::Outcome;
using qtest::Slurp;

// Each test gets its own private temporary data directory, made in SetUp and removed in TearDown,
// so profiles and settings from one test never reach another.
class FilesCli : public ::testing::Test {
 protected:
  void SetUp() override { home_ = qpaths::MakePrivateTempDirectory(); }
  void TearDown() override { std::system(("rm -rf '" + home_ + "'").c_str()); }

  Outcome Quillon(std::vector<std::string> args) {
    // The binary and --home go before the caller's arguments, so every command reads and writes
    // only this test's directory.
    args.insert(args.begin(), {QUILLON_BINARY, "--home", home_});
    return qtest::Run(args);
  }
  std::string home_;
};

TEST_F(FilesCli, PutSendsTheFileToThePhone) {
  SimulatedPhone phone;
  // With the Ericsson-style protocol the simulated phone accepts files over OBEX; the plain
  // at-serial phone in the next test does not.
  ASSERT_TRUE(phone.Start({"--protocol", "at-ericsson"}));
  Outcome c = Quillon({"connect", "--type", "obex-serial", "--port", phone.Link(), "--name", "T68"});
  ASSERT_EQ(c.code, 0) << c.err;
  // The space in the name checks that the whole name reaches the phone, as the state check below
  // shows.
  const std::string file = home_ + "/holiday note.txt";
  std::ofstream(file) << std::string(700, 'n');
  Outcome r = Quillon({"files", "put", file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(700 bytes)"), std::string::npos) << r.out;
  // The simulator records what it received in its state file, read here as JSON.
  auto state = nlohmann::json::parse(Slurp(phone.StatePath()));
  ASSERT_EQ(state["obex"]["files"].size(), 1u);
  EXPECT_EQ(state["obex"]["files"][0]["name"], "holiday note.txt");
  EXPECT_EQ(state["obex"]["files"][0]["size"], 700);

  Outcome missing = Quillon({"files", "put", home_ + "/nothing.txt"});
  // An unreadable file ends with status 1, while put with no file at all is a usage error, status
  // 2.
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_EQ(Quillon({"files", "put"}).code, 2);
}

TEST_F(FilesCli, APhoneWithoutObexRefuses) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Outcome c = Quillon({"connect", "--type", "at-serial", "--port", phone.Link(), "--name", "Plain"});
  ASSERT_EQ(c.code, 0) << c.err;
  const std::string file = home_ + "/a.txt";
  std::ofstream(file) << "a";
  Outcome r = Quillon({"files", "put", file});
  // A phone that cannot take files ends the command with status 4.
  EXPECT_EQ(r.code, 4) << r.err;
  EXPECT_NE(r.err.find("cannot send"), std::string::npos) << r.err;
}

}  // namespace
