// The quillon command line end to end: the real binary against the phone
// simulator on a pseudo-terminal, each test in its own data directory.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/paths.h"
#include "tests/support/app_support.h"

using quillon::SimulatedPhone;

namespace {
using qtest::Outcome;
using qtest::Slurp;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { home_ = dir_.path(); }

  // Runs quillon with --home and the given arguments; stdin is not a
  // terminal, as in a script, and the command runs with the time-outs it
  // ships with.
  Outcome Quillon(std::vector<std::string> args) {
    qtest::RunOptions o;
    o.unsetEnv = {"QUILLON_TEST_SCALE"};
    return dir_.Run(std::move(args), o);
  }
  std::vector<std::string> ConnectArgs(const SimulatedPhone& phone) {
    return {"connect", "--type", "at-serial", "--port", phone.Link()};
  }
  qtest::QuillonHome dir_;
  std::string home_;
};
}  // namespace

TEST_F(CliTest, ConnectCreatesThenRecognisesTheProfile) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  auto args = ConnectArgs(phone);
  args.insert(args.end(), {"--name", "Test phone"});
  Outcome first = Quillon(args);
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_NE(first.out.find("Created profile 1 \"Test phone\""), std::string::npos) << first.out;
  EXPECT_NE(first.err.find("Getting caller groups: ok"), std::string::npos) << first.err;

  Outcome second = Quillon(ConnectArgs(phone));  // no --name needed: the phone is known
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("Recognised profile 1"), std::string::npos) << second.out;

  Outcome list = Quillon({"--json", "profiles", "list"});
  ASSERT_EQ(list.code, 0) << list.err;
  auto j = nlohmann::json::parse(list.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["id"], 1);
  EXPECT_EQ(j[0]["name"], "Test phone");
  EXPECT_EQ(j[0]["serial"], "490154203237518");
  EXPECT_EQ(j[0]["family"], 3);
  EXPECT_EQ(j[0]["connection_type"], "at-serial");
  EXPECT_EQ(j[0]["port"], phone.Link());
  EXPECT_EQ(j[0]["memories"].size(), 2u);
  EXPECT_EQ(j[0]["memories"][1]["name"], "SIM card");

  // The connection is remembered in the settings.
  Outcome settings = Quillon({"--json", "settings", "show"});
  auto s = nlohmann::json::parse(settings.out);
  EXPECT_EQ(s["connection_type"], 2);
  EXPECT_EQ(s["port"], phone.Link());
  EXPECT_EQ(s["last_profile"], 1);
}

TEST_F(CliTest, AnUnknownPhoneWithoutATerminalNeedsAName) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Outcome r = Quillon(ConnectArgs(phone));
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("--name"), std::string::npos) << r.err;
  EXPECT_EQ(Quillon({"--json", "profiles", "list"}).out.find("serial"), std::string::npos);
}

TEST_F(CliTest, WrongPhoneForAProfileChangesNothing) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  auto args = ConnectArgs(phone);
  args.insert(args.end(), {"--name", "Mine"});
  ASSERT_EQ(Quillon(args).code, 0);
  phone.Stop();
  std::string profiles = Slurp(home_ + "/Profiles.dat");

  // Another phone: same simulator, other serial number.
  SimulatedPhone other;
  ASSERT_TRUE(other.Start({}, R"({"identity": {"imei": "356938035643809"}})"));
  std::vector<std::string> a = {"--profile", "1", "connect", "--type", "at-serial", "--port", other.Link()};
  Outcome r = Quillon(a);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("You have been trying to connect wrong phone."), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(home_ + "/Profiles.dat"), profiles);
}

TEST_F(CliTest, InfoShowsWhatThePhoneHolds) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  Outcome r = Quillon({"--json", "info", "--type", "at-serial", "--port", phone.Link()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["model"], "QS-100 Demo");
  EXPECT_EQ(j["serial"], "490154203237518");
  EXPECT_EQ(j["service_centre"], "+491710760000");
  EXPECT_EQ(j["driver_family"], 3);
  ASSERT_TRUE(j["sms_memories"].is_object());
  EXPECT_EQ(j["sms_memories"]["sim"]["used"], 2);
}

TEST_F(CliTest, APhoneThatVanishesMidInfoEndsWithStatusThree) {
  SimulatedPhone phone;
  // The phone goes away in the middle of the conversation: its link drops
  // once a few hundred bytes have passed.
  ASSERT_TRUE(phone.Start({"--fault", "drop-after=300"}));
  Outcome r = Quillon({"info", "--type", "at-serial", "--port", phone.Link()});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("quillon: "), std::string::npos) << r.err;
}

TEST_F(CliTest, ConnectionErrorsAndUsage) {
  Outcome noPort = Quillon({"connect", "--type", "at-serial", "--port", home_ + "/nothing-here"});
  EXPECT_EQ(noPort.code, 3) << noPort.err;
  EXPECT_NE(noPort.err.find("nothing-here does not exist"), std::string::npos) << noPort.err;
  Outcome noConfig = Quillon({"info"});
  EXPECT_EQ(noConfig.code, 2);
  EXPECT_NE(noConfig.err.find("--type"), std::string::npos);
  EXPECT_EQ(Quillon({"connect", "--type", "carrier-pigeon", "--port", "x"}).code, 2);
  EXPECT_EQ(Quillon({"no-such-command"}).code, 2);
  EXPECT_EQ(Quillon({"--help"}).code, 0);
}

TEST_F(CliTest, SettingsSetAndBadFiles) {
  ASSERT_EQ(Quillon({"settings", "set", "sms_validity", "1 week"}).code, 0);
  ASSERT_EQ(Quillon({"settings", "set", "request_delivery_reports", "true"}).code, 0);
  Outcome show = Quillon({"--json", "settings", "show"});
  auto j = nlohmann::json::parse(show.out);
  EXPECT_EQ(j["sms_validity"], 173);
  EXPECT_EQ(j["request_delivery_reports"], true);
  EXPECT_EQ(j.size(), 31u);
  EXPECT_EQ(Quillon({"settings", "set", "name_view", "7"}).code, 2);
  EXPECT_EQ(Quillon({"settings", "set", "no_such", "1"}).code, 2);

  // A profile list from a newer program is refused and left alone.
  std::string newer("\x35\x02\x00\x00\x00\x00\x00\x00", 8);
  std::ofstream(home_ + "/Profiles.dat", std::ios::binary) << newer;
  Outcome r = Quillon({"profiles", "list"});
  EXPECT_EQ(r.code, 6);
  EXPECT_NE(r.err.find("newer version of Quillon"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(home_ + "/Profiles.dat"), newer);
}

TEST_F(CliTest, PduDecodeAndEncode) {
  Outcome d = Quillon({"--json", "pdu", "decode", "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"});
  ASSERT_EQ(d.code, 0) << d.err;
  auto j = nlohmann::json::parse(d.out);
  EXPECT_EQ(j["text"], "How are you?");
  EXPECT_EQ(j["numbers"][0], "+31641600986");
  EXPECT_EQ(j["kind"], 1);
  EXPECT_EQ(Quillon({"pdu", "decode", "0791"}).code, 1);

  std::string text(400, 'x');
  Outcome e = Quillon({"pdu", "encode", "--to", "+447700900123", "--smsc", "+447700900001", text});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n'), 3);  // three concatenated parts
  // Numbers are reduced to what a number may hold: nothing else reaches
  // the PDU, and a number with nothing left is refused.
  Outcome quoted = Quillon({"pdu", "encode", "--to", "12\"3\r4", "x"});
  ASSERT_EQ(quoted.code, 0);
  Outcome back = Quillon({"--json", "pdu", "decode", quoted.out.substr(0, quoted.out.find('\n'))});
  EXPECT_EQ(nlohmann::json::parse(back.out)["numbers"][0], "1234");
  EXPECT_EQ(Quillon({"pdu", "encode", "--to", "call me", "x"}).code, 2);
}

TEST_F(CliTest, DemoRunsAndStopsItsPhone) {
  Outcome r = Quillon({"demo"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Created profile 1 \"Demo phone\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Data of this demo: " + home_), std::string::npos) << r.out;
  // The contact list lines up on screen although one name takes fewer cells
  // than bytes: the numbers start in the same column.
  const auto column = [&](const std::string& name, const std::string& number) -> long {
    const std::size_t line = r.out.rfind('\n', r.out.find(name)) + 1;
    const std::size_t at = r.out.find(number, line);
    if (at == std::string::npos) return -1;
    long cells = 0;
    for (std::size_t i = line; i < at; ++i) cells += (static_cast<unsigned char>(r.out[i]) & 0xC0) != 0x80;
    return cells;
  };
  EXPECT_EQ(column("Dentist M\xC3\xBCller", "0891234567"), column("Carol Home", "+4930987654")) << r.out;
  // No simulator is left behind: its link is gone.
  EXPECT_NE(access((home_ + "/demo-phone/phone").c_str(), F_OK), 0);
  Outcome again = Quillon({"demo"});
  EXPECT_NE(again.out.find("Recognised profile 1"), std::string::npos) << again.out;
}

TEST_F(CliTest, LogoAndRingtoneConversion) {
  // A 72 x 14 one-bit Windows bitmap, all white but the first pixel.
  std::string bmp(62 + 12 * 14, '\xff');
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, static_cast<std::uint32_t>(bmp.size()));
  put32(6, 0);
  put32(10, 62);
  put32(14, 40);
  put32(18, 72);
  put32(22, 14);
  put32(26, 1 | (1 << 16));  // planes 1, one bit per pixel
  put32(30, 0);
  put32(34, 12 * 14);
  put32(38, 0);
  put32(42, 0);
  put32(46, 2);
  put32(50, 0);
  put32(54, 0);           // black
  put32(58, 0x00FFFFFF);  // white
  bmp[62 + 12 * 13] = '\x7f';  // rows are stored bottom-up: the top row's first pixel is black
  std::ofstream(home_ + "/in.bmp", std::ios::binary) << bmp;
  Outcome toQkl = Quillon({"logo", "convert", home_ + "/in.bmp", home_ + "/out.qkl"});
  ASSERT_EQ(toQkl.code, 0) << toQkl.err;
  std::string qkl = Slurp(home_ + "/out.qkl");
  ASSERT_EQ(qkl.size(), 126u);  // 72 x 14 bits
  EXPECT_EQ(static_cast<unsigned char>(qkl[0]), 0x80);
  EXPECT_EQ(Quillon({"logo", "convert", home_ + "/out.qkl", home_ + "/back.bmp"}).code, 0);
  EXPECT_EQ(Slurp(home_ + "/back.bmp").size(), 1070u);
  EXPECT_EQ(Quillon({"logo", "convert", home_ + "/in.bmp", home_ + "/x.nol"}).code, 2);
  EXPECT_EQ(Quillon({"logo", "convert", home_ + "/missing.bmp", home_ + "/x.bmp"}).code, 6);

  std::ofstream(home_ + "/t.rtx") << "Test:d=4,o=5,b=125:8g5,8p,4c6,4c#.6,16a6,2b4\n";
  Outcome ott = Quillon({"ringtone", "convert", home_ + "/t.rtx", home_ + "/t.ott"});
  ASSERT_EQ(ott.code, 0) << ott.err;
  EXPECT_NE(ott.out.find("6 notes, tempo 125"), std::string::npos) << ott.out;
  std::string bytes = Slurp(home_ + "/t.ott");
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x02\x4a\x3a", 3));  // ringing-tone programming, sound, basic song
  ASSERT_EQ(Quillon({"ringtone", "convert", home_ + "/t.rtx", home_ + "/t.qkr"}).code, 0);
  Outcome back = Quillon({"ringtone", "convert", home_ + "/t.qkr", home_ + "/t2.ott"});
  ASSERT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(Slurp(home_ + "/t2.ott"), bytes);

  // The .ott it writes reads back as the same ringtone: title, tempo and
  // every note, down to the same .qkr.
  Outcome read = Quillon({"--json", "ringtone", "convert", home_ + "/t.ott", home_ + "/t3.qkr"});
  ASSERT_EQ(read.code, 0) << read.err;
  auto j = nlohmann::json::parse(read.out, nullptr, false);
  EXPECT_EQ(j["name"], "Test");
  EXPECT_EQ(j["notes"], 6);
  EXPECT_EQ(j["tempo"], 125);
  EXPECT_EQ(Slurp(home_ + "/t3.qkr"), Slurp(home_ + "/t.qkr"));
  // Cut short, or not a ringtone at all: refused as a damaged file.
  for (const std::string& bad : {bytes.substr(0, bytes.size() / 2), std::string("\x02\x4b\x3a\x00", 4), std::string()}) {
    std::ofstream(home_ + "/bad.ott", std::ios::binary | std::ios::trunc) << bad;
    EXPECT_EQ(Quillon({"ringtone", "convert", home_ + "/bad.ott", home_ + "/bad.qkr"}).code, 6) << bad.size();
  }
}

TEST_F(CliTest, RingtonePlayRendersTimedSoundIntoAWaveFile) {
  // One second of middle C from the very first tick, at 120 beats a minute.
  const unsigned char mid[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 13,
                               0, 0x90, 60, 100, 0x81, 0x40, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
  std::ofstream(home_ + "/c.mid", std::ios::binary).write(reinterpret_cast<const char*>(mid), sizeof mid);
  Outcome r = Quillon({"ringtone", "play", home_ + "/c.mid", "--wav", home_ + "/c.wav"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string wav = Slurp(home_ + "/c.wav");
  ASSERT_GT(wav.size(), 44u);
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at]) | static_cast<unsigned char>(wav[at + 1]) << 8 |
                                      static_cast<unsigned char>(wav[at + 2]) << 16 |
                                      static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24);
  };
  const double seconds = static_cast<double>(u32(40)) / u32(28);  // data bytes / bytes per second
  EXPECT_NEAR(seconds, 1.0, 0.15);
  int peak = 0;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2)
    peak = std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(
                              static_cast<unsigned char>(wav[i]) | static_cast<unsigned char>(wav[i + 1]) << 8))));
  EXPECT_GT(peak, 500);
  EXPECT_EQ(Quillon({"ringtone", "play", home_ + "/c.wav", "--wav", home_ + "/x.wav"}).code, 6);  // not MIDI
}

// A long text says what it costs before anything is sent, and one that
// cannot be joined into a single concatenated message is refused outright
// (no Outbox copy, no phone contacted).
TEST_F(CliTest, LongTextsSayWhatTheyCostAndTooLongOnesAreRefused) {
  struct Case {
    std::size_t length;
    int parts;
    bool refused;
  } cases[] = {{153 * 10, 10, false}, {153 * 11, 11, false}, {153 * 255, 255, false}, {153 * 255 + 1, 256, true}};
  for (const Case& c : cases) {
    Outcome out = Quillon({"sms", "send", "--to", "+15550100", std::string(c.length, 'a')});
    const std::string note = "This text costs " + std::to_string(c.parts) + " messages";
    if (c.refused) {
      EXPECT_EQ(out.code, 2) << out.err;
      EXPECT_NE(out.err.find("it needs 256 messages, at most 255"), std::string::npos) << out.err;
    } else {
      // No phone is configured here, so the command stops after the note.
      EXPECT_NE(out.code, 0);
      EXPECT_EQ(out.err.find(note) != std::string::npos, c.parts > 10) << c.parts << ": " << out.err;
    }
  }
  // Two recipients double the cost.
  Outcome two = Quillon({"sms", "send", "--to", "+15550100,+15550101", std::string(153 * 6, 'a')});
  EXPECT_NE(two.err.find("This text costs 12 messages (6 per recipient, 2 recipients)"), std::string::npos)
      << two.err;
}
