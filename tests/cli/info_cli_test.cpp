// quillon info tells what gammu's identify tells of the same phone, and
// names the network's operator and country.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/app_support.h"

namespace {

using qtest::Outcome;

// "Key    : value" lines.
std::map<std::string, std::string> Fields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    std::size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    out[key] = line.substr(colon + 3);
  }
  return out;
}

TEST(InfoCli, IdentityAgreesWithGammuAndTheOperatorIsNamed) {
  qtest::SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  Outcome r = home.Run({"--json", "info", "--type", "at-serial", "--port", phone.Link()});
  ASSERT_EQ(r.code, 0) << r.err;
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << r.out;
  // The demo phone's network 262 01; its names come from the system's
  // operator list, present wherever quillon is installed.
  ASSERT_TRUE(j["network"].is_object()) << r.out;
  EXPECT_EQ(j["network"]["country"], "262");
  EXPECT_EQ(j["network"]["operator"], "01");
  EXPECT_EQ(j["network"]["country_name"], "Germany");
  ASSERT_TRUE(j["network"]["operator_name"].is_string()) << r.out;
  EXPECT_FALSE(j["network"]["operator_name"].get<std::string>().empty());

  Outcome plain = home.Run({"info", "--type", "at-serial", "--port", phone.Link()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("Germany"), std::string::npos) << plain.out;

  if (qtest::Run({"/bin/sh", "-c", "command -v gammu"}).code != 0) GTEST_SKIP() << "gammu missing";
  qtest::TempDir dir;
  ASSERT_TRUE(qtest::WriteFile(dir / "gammurc", "[gammu]\ndevice = " + phone.Link() + "\nconnection = at\n"));
  Outcome g = qtest::Run({"/bin/sh", "-c", "exec timeout 60 gammu -c \"$0\" identify", dir / "gammurc"});
  ASSERT_EQ(g.code, 0) << g.out << g.err;
  std::map<std::string, std::string> f = Fields(g.out);
  EXPECT_EQ(f["Manufacturer"], j["manufacturer"]) << g.out;
  EXPECT_EQ(f["Firmware"], j["firmware"]) << g.out;
  EXPECT_EQ(f["IMEI"], j["imei"]) << g.out;
  EXPECT_EQ(f["SIM IMSI"], j["imsi"]) << g.out;
  // gammu names models from its own table and shows the phone's answer in
  // brackets when it does not know the model.
  EXPECT_NE(f["Model"].find(j["model"].get<std::string>()), std::string::npos) << g.out;
}

}  // namespace

namespace {

// logo set takes the network by name or code from the same operator list.
TEST(InfoCli, OperatorLogoNetworkComesFromTheOperatorList) {
  qtest::QuillonHome home;
  qtest::SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-3310"}));
  ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"}).code, 0);
  const std::string picture = home / "logo.qkl";
  ASSERT_TRUE(qtest::WriteFile(picture, std::string(126, '\x55')));  // 72 x 14

  Outcome o = home.Run({"logo", "set", "operator", picture, "--operator", "262 07"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  nlohmann::json j = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  EXPECT_EQ(j["logos"]["operator"]["mcc"], "262");
  EXPECT_EQ(j["logos"]["operator"]["mnc"], "07");

  struct Refused {
    std::vector<std::string> extra;
    const char* says;
  } refused[] = {
      {{"--operator", "no such network anywhere"}, "no operator matches"},
      {{"--operator", "germany"}, "operators match"},  // many: the user must choose
      {{"--operator", "262 07", "--mcc", "262", "--mnc", "01"}, "either --operator"},
  };
  for (const Refused& r : refused) {
    std::vector<std::string> args{"logo", "set", "operator", picture};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    Outcome bad = home.Run(args);
    EXPECT_EQ(bad.code, 2) << bad.err;
    EXPECT_EQ(bad.err.rfind("quillon: ", 0), 0u) << bad.err;
    EXPECT_NE(bad.err.find(r.says), std::string::npos) << bad.err;
  }
}

}  // namespace
