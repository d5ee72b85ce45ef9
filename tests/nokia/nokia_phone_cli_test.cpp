// quillon over the simulated Nokia phones of every family, end to end: the
// same phone state served as an AT phone and as each of these phones gives
// the same local phonebook and messages, and what quillon writes (contacts,
// messages, logos, ringtones) lands in the phone's memory.
#include <gtest/gtest.h>

#include <csignal>
#include <algorithm>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "device/nokia/nokia_driver.h"
#include "platform/com/runtime.h"
#include "platform/sync.h"
#include "tests/support/app_support.h"

namespace {

using qtest::Outcome;
using qtest::QuillonHome;
using qtest::SimulatedPhone;

// Every contact of the local phonebook as "memory|name|item|item...", sorted.
std::vector<std::string> LocalPhonebook(const QuillonHome& home) {
  // A non-zero exit is recorded as a failure, but the output is still parsed. The caller then gets
  // an empty or partial list and the test does not crash.
  Outcome o = home.Run({"--json", "phonebook", "list"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::string> out;
  // Parsing with exceptions off turns bad output into a discarded value. That value fails the
  // is_array check and yields an empty vector, so the caller's comparison fails visibly instead of
  // throwing.
  auto j = nlohmann::json::parse(o.out, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& c : j) {
    std::string line = c["memory"].get<std::string>() + "|" + c["name"].get<std::string>();
    // Items are appended in the order the listing gives them. Two contacts therefore match only if
    // their items come in the same order; only whole contact lines are sorted.
    for (const auto& item : c["items"]) line += "|" + item["text"].get<std::string>();
    out.push_back(line);
  }
  // Sorting removes any dependence on the order the local store returns contacts in, which may
  // differ between phones.
  std::sort(out.begin(), out.end());
  return out;
}

// Connects `phone` (already started) as `type` and synchronises both memories.
bool ConnectAndSync(const QuillonHome& home, const SimulatedPhone& phone, const std::string& type) {
  // Every home starts unconfigured, so connect must run before any phonebook command; the port is
  // the simulated phone's link path.
  Outcome c = home.Run({"connect", "--type", type, "--port", phone.Link(), "--name", "Sim"});
  EXPECT_EQ(c.code, 0) << c.out << c.err;
  if (c.code != 0) return false;
  // Reached only when connecting succeeded. The boolean result lets callers wrap both steps in one
  // ASSERT_TRUE.
  Outcome s = home.Run({"--conflict", "skip", "phonebook", "sync"});
  EXPECT_EQ(s.code, 0) << s.out << s.err;
  return s.code == 0;
}

// The six families the phonebook test checks against the AT reference, each served over the cable
// connection type.
const char* const kFamilies[] = {"nokia-5110", "nokia-3310", "nokia-8210", "nokia-6310", "nokia-6610", "nokia-7110"};

// Each family gets its own home and its own phone, started with no state argument. So every phone
// starts from the same default demo state as the AT reference phone.
TEST(NokiaPhonebookSync, SameStateGivesTheSameLocalPhonebookAsAnAtPhone) {
  QuillonHome atHome;
  SimulatedPhone at;
  ASSERT_TRUE(at.Start());
  // The AT phone, running on the simulator's default state, gives the reference listing that every
  // family below must reproduce.
  ASSERT_TRUE(ConnectAndSync(atHome, at, "at-serial"));
  const std::vector<std::string> reference = LocalPhonebook(atHome);
  // Both memories of the demo phone, a name outside ASCII among them.
  ASSERT_GE(reference.size(), 6u);
  // The name's bytes are kept escaped so the source stays ASCII. Finding them shows that non-ASCII
  // names survive the sync instead of being replaced.
  ASSERT_TRUE(std::any_of(reference.begin(), reference.end(),
                          [](const std::string& s) { return s.find("M\xC3\xBCller") != std::string::npos; }));

  for (const char* family : kFamilies) {
    QuillonHome home;
    SimulatedPhone phone;
    ASSERT_TRUE(phone.Start({"--protocol", family})) << family;
    ASSERT_TRUE(ConnectAndSync(home, phone, "nokia-cable")) << family;
    // The family name is streamed into the failure message, so a mismatch names the family that
    // diverged.
    EXPECT_EQ(LocalPhonebook(home), reference) << family;
  }
}

TEST(NokiaPhonebookSync, ContactsWrittenAndDeletedReachThePhone) {
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-3310"}));
  ASSERT_TRUE(ConnectAndSync(home, phone, "nokia-cable"));

  // A number as people type it, a name the GSM alphabet lacks.
  Outcome a = home.Run({"phonebook", "add", "--memory", "sim", "--name", "\xD0\x9E\xD0\xBB\xD1\x8F Nokia", "--general",
                        "+49 (170) 555-0100"});
  // Only the local store holds the contact at this point; the phone receives it at the sync below.
  ASSERT_EQ(a.code, 0) << a.err;
  Outcome s = home.Run({"--conflict", "skip", "phonebook", "sync"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;
  // The phone's memory is read straight from the simulator's state file, not through quillon. The
  // check therefore does not depend on quillon reading back its own write.
  auto state = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  ASSERT_TRUE(state.is_object());
  int found = 0;
  // The contact was added with --memory sim, and the state keeps that memory under the key "SM".
  for (const auto& e : state["phonebook"]["SM"]["entries"])
    if (e["name"] == "\xD0\x9E\xD0\xBB\xD1\x8F Nokia") {
      ++found;
      // The spaces, parentheses and hyphen typed at add time are gone in the phone: "+49 (170)
      // 555-0100" is stored as "+491705550100".
      EXPECT_EQ(e["number"], "+491705550100");
    }
  // Exactly one match is required. Zero means the write never arrived, and two means the sync
  // wrote the contact twice; on failure the whole SIM memory is dumped.
  EXPECT_EQ(found, 1) << state["phonebook"]["SM"].dump();

  // Deleting it locally deletes it in the phone.
  auto list = nlohmann::json::parse(home.Run({"--json", "phonebook", "list"}).out, nullptr, false);
  std::string id;
  for (const auto& c : list)
    if (c["name"] == "\xD0\x9E\xD0\xBB\xD1\x8F Nokia") id = std::to_string(c["id"].get<int>());
  // An empty id means the contact never appeared in the local listing.
  ASSERT_FALSE(id.empty());
  // --yes answers the confirmation prompt so the command does not wait for input.
  ASSERT_EQ(home.Run({"--yes", "phonebook", "delete", id}).code, 0);
  s = home.Run({"--conflict", "skip", "phonebook", "sync"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;
  state = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  // After the second sync no SIM entry may carry the name; a missing entries list passes this loop
  // trivially.
  for (const auto& e : state["phonebook"]["SM"]["entries"]) EXPECT_NE(e["name"], "\xD0\x9E\xD0\xBB\xD1\x8F Nokia");
}

// Every message of the local SMS store as "folder|type|status|numbers|time|text", sorted.
std::vector<std::string> LocalMessages(const QuillonHome& home) {
  Outcome o = home.Run({"--json", "sms", "list"});
  EXPECT_EQ(o.code, 0) << o.err;
  std::vector<std::string> out;
  auto j = nlohmann::json::parse(o.out, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& m : j) {
    // Type and status are numeric in the JSON and are written as decimal text, so equal lines mean
    // equal codes, not just equal labels.
    std::string line = m["folder_name"].get<std::string>() + "|" + std::to_string(m["type"].get<int>()) + "|" +
                       std::to_string(m["status"].get<int>()) + "|";
    // Each number is followed by a comma: a message to "+491" gives "+491,", and a message with no
    // numbers leaves the field empty.
    for (const auto& n : m["numbers"]) line += n.get<std::string>() + ",";
    line += "|" + m["time"].get<std::string>() + "|" + m["text"].get<std::string>();
    out.push_back(line);
  }
  // Sorted for the same reason as the phonebook listing: the two stores may list messages in
  // different orders.
  std::sort(out.begin(), out.end());
  return out;
}

// The demo phone's state with its messages on the SIM only: these phones
// keep no messages in their own memory.
std::string SimOnlyMessages() {
  // A default demo phone is started only to obtain its state file, then stopped.
  SimulatedPhone demo;
  // An empty string signals failure; every caller asserts the result is non-empty.
  if (!demo.Start()) return {};
  auto state = nlohmann::json::parse(qtest::Slurp(demo.StatePath()), nullptr, false);
  demo.Stop();
  if (!state.is_object()) return {};
  // Only the phone-memory message list is emptied; the SIM messages and the rest of the state are
  // kept.
  state["sms"]["ME"]["messages"] = nlohmann::json::array();
  return state.dump();
}

TEST(NokiaSmsSync, SameStateGivesTheSameLocalMessagesAsAnAtPhone) {
  const std::string state = SimOnlyMessages();
  ASSERT_FALSE(state.empty());
  QuillonHome atHome;
  SimulatedPhone at;
  // The AT phone starts from the SIM-only state, so the reference holds just the messages the
  // Nokia families can also serve.
  ASSERT_TRUE(at.Start({}, state));
  Outcome c = atHome.Run({"connect", "--type", "at-serial", "--port", at.Link(), "--name", "Sim"});
  ASSERT_EQ(c.code, 0) << c.err;
  Outcome s = atHome.Run({"sms", "sync"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;
  const std::vector<std::string> reference = LocalMessages(atHome);
  // At least two messages are required, so the comparison cannot pass against an empty reference.
  ASSERT_GE(reference.size(), 2u);

  // The same state in a phone of each family (the identity names the phone).
  const std::pair<const char*, const char*> phones[] = {
      {"nokia-5110", "NSE-1"}, {"nokia-3310", "NHM-5"}, {"nokia-8210", "NSM-3"},
      {"nokia-6310", "NPE-4"}, {"nokia-6610", "NHL-4U"}, {"nokia-7110", "NSE-5"}};
  for (const auto& [family, code] : phones) {
    // The state is reparsed for each family, so one family's identity edits never carry into the
    // next.
    auto nokiaState = nlohmann::json::parse(state);
    nokiaState["identity"]["manufacturer"] = "Nokia";
    // The model field takes the product code from the table above, which is what names the phone
    // the simulator presents.
    nokiaState["identity"]["model"] = code;
    nokiaState["identity"]["revision"] = "V 05.00";
    QuillonHome home;
    SimulatedPhone phone;
    // The protocol flag and the state both name the family, so the product code and the framing
    // agree.
    ASSERT_TRUE(phone.Start({"--protocol", family}, nokiaState.dump())) << family;
    c = home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"});
    ASSERT_EQ(c.code, 0) << family << c.err;
    s = home.Run({"sms", "sync"});
    ASSERT_EQ(s.code, 0) << family << s.out << s.err;
    // Each family must reproduce the AT phone's messages field by field, including folder, status
    // and time.
    EXPECT_EQ(LocalMessages(home), reference) << family;
  }
}

// The 8210 keeps picture messages in slots of its own memory, outside the
// SIM, and an empty slot answers like one the phone lacks: a picture behind
// an empty slot still reaches the local store with its sender and text, and
// deleting it locally empties its slot in the phone at the next
// synchronisation.
TEST(NokiaSmsSync, PictureMessageOfAn8210ComesAndGoes) {
  // Starting from the SIM-only state keeps the SIM messages present, to be checked alongside the
  // picture.
  const std::string base = SimOnlyMessages();
  ASSERT_FALSE(base.empty());
  auto state = nlohmann::json::parse(base);
  state["identity"]["manufacturer"] = "Nokia";
  state["identity"]["model"] = "NSM-3";
  state["identity"]["revision"] = "V 05.00";
  // 72 x 28 pixels at one bit each is 2016 bits, or 252 bytes, written as 504 hexadecimal digits,
  // all zero to start.
  std::string bits(72 * 28 / 8 * 2, '0');
  // The first four digits are overwritten with a non-zero pattern so the picture is not blank.
  bits.replace(0, 4, "FF81");
  // The picture sits at location 2, so reading it means stepping past the empty slot before it.
  state["picture_messages"] = nlohmann::json::array(
      {{{"location", 2}, {"sender", "+4917055501"}, {"text", "Look at this"}, {"width", 72}, {"height", 28},
        {"bits", bits}}});
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-8210"}, state.dump()));
  Outcome c = home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"});
  ASSERT_EQ(c.code, 0) << c.err;
  Outcome s = home.Run({"sms", "sync"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;

  Outcome l = home.Run({"--json", "sms", "list"});
  ASSERT_EQ(l.code, 0) << l.err;
  auto list = nlohmann::json::parse(l.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << l.out;
  const nlohmann::json* picture = nullptr;
  int others = 0;
  for (const auto& m : list) {
    // The picture is recognised by its text; every other message counts as one the SIM supplied.
    if (m["text"] == "Look at this") picture = &m;
    else ++others;
  }
  ASSERT_NE(picture, nullptr) << l.out;
  ASSERT_FALSE((*picture)["numbers"].empty());
  // The sender kept in the picture slot becomes the local message's first number.
  EXPECT_EQ((*picture)["numbers"][0], "+4917055501");
  EXPECT_GE(others, 2) << "the SIM's messages come along";

  // This id is read as a long long, whereas the phonebook test reads its id as an int.
  const std::string id = std::to_string((*picture)["id"].get<long long>());
  // The folder name comes from the listing itself, so the delete targets the folder the picture
  // was stored in.
  Outcome d = home.Run({"--yes", "sms", "delete", id, "--folder", (*picture)["folder_name"].get<std::string>()});
  ASSERT_EQ(d.code, 0) << d.out << d.err;
  // The next synchronisation carries the local deletion to the phone, emptying the slot.
  s = home.Run({"--yes", "sms", "sync"});
  ASSERT_EQ(s.code, 0) << s.out << s.err;
  // The phone is stopped before its state file is read.
  phone.Stop();
  auto after = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  ASSERT_TRUE(after.is_object());
  // A missing picture_messages key reads as an empty array and passes. Any entry still carrying
  // the text reports its location.
  for (const auto& pm : after.value("picture_messages", nlohmann::json::array()))
    EXPECT_NE(pm.value("text", ""), "Look at this") << "still in the phone at " << pm.value("location", 0);
}

TEST(NokiaSms, SendAndMonitorOverTheCable) {
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-3310"}));
  Outcome c = home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"});
  ASSERT_EQ(c.code, 0) << c.err;

  // 300 characters: two concatenated parts, each reaching the network once.
  const std::string text(300, 'x');
  Outcome sent = home.Run({"--yes", "sms", "send", "--to", "+491111111", text});
  ASSERT_EQ(sent.code, 0) << sent.out << sent.err;
  auto state = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  ASSERT_TRUE(state.is_object());
  // The simulator records one entry per part that reached the network. A size of two therefore
  // rules out both a resend and a lost part.
  EXPECT_EQ(state["sent"].size(), 2u) << state["sent"].dump();

  qtest::Process monitor;
  // The monitor runs as a separate process, so the test can inject a message while it listens.
  ASSERT_TRUE(home.Start(monitor, {"sms", "monitor"}));
  // Waiting for the banner makes sure the monitor is listening before the message is injected, so
  // the message cannot be missed.
  ASSERT_TRUE(monitor.WaitForOutput("Monitoring")) << monitor.ErrorOutput();
  // The control command gives the sender first, then the text the phone receives.
  phone.Control("sms-text +4917012345 arrived at the Nokia");
  // "Stored in" shows that the monitor saved the message locally, not merely that it saw it.
  EXPECT_TRUE(monitor.WaitForOutput("Stored in")) << monitor.ErrorOutput();
  monitor.Signal(SIGINT);
  // Finish collects the exit status and any remaining output after the interrupt.
  Outcome o = monitor.Finish();
  EXPECT_EQ(130, o.code) << o.err;  // ended by Ctrl-C
  bool found = false;
  // The text is the last field of a local message line. Matching the suffix therefore checks the
  // text whatever the sender or folder.
  for (const std::string& m : LocalMessages(home)) found = found || m.ends_with("|arrived at the Nokia");
  EXPECT_TRUE(found);
}

// The hexadecimal text the simulator keeps bytes in.
std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    // The high nibble comes first: byte 0xA7 gives 'A' (10) then '7', and byte 0x80 gives "80".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(NokiaLogos, LogosCallerGroupsAndRingtonesReachThePhone) {
  // A 3310 whose startup screen has a welcome text.
  std::string state;
  {
    // This first phone only supplies the 3310's default state; leaving the block stops it.
    SimulatedPhone first;
    ASSERT_TRUE(first.Start({"--protocol", "nokia-3310"}));
    auto j = nlohmann::json::parse(qtest::Slurp(first.StatePath()), nullptr, false);
    ASSERT_TRUE(j.is_object());
    // Setting a welcome text beforehand lets the test check that writing the startup picture keeps
    // it.
    j["logos"]["startup"]["welcome"] = "Hello Quillon";
    state = j.dump();
  }
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-3310"}, state));
  ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"}).code, 0);
  // Rereads the state file on each call, so every check sees what the phone holds after the last
  // command.
  auto phoneState = [&] { return nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false); };

  // A 72 x 14 picture in the row-major layout of a logo document: the top
  // left pixel, the second row's first byte, the bottom right pixel.
  std::string bits(126, '\0');
  // A row of 72 pixels takes 9 bytes, so byte 9 starts row 1. Byte 125 is the last of the 126
  // bytes (72 * 14 / 8), and its low bit is the bottom right pixel.
  bits[0] = '\x80';
  bits[9] = '\xFF';
  bits[125] = '\x01';
  // home / name yields a path inside the temporary home.
  const std::string picture = home / "logo.qkl";
  ASSERT_TRUE(qtest::WriteFile(picture, bits));

  Outcome o = home.Run({"logo", "set", "operator", picture, "--mcc", "244", "--mnc", "05"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  auto j = phoneState();
  EXPECT_EQ(j["logos"]["operator"]["mcc"], "244");
  EXPECT_EQ(j["logos"]["operator"]["mnc"], "05");
  // The operator logo keeps the document's row-major byte order, so its text equals the file's
  // bytes passed through Hex.
  EXPECT_EQ(j["logos"]["operator"]["bits"], Hex(bits)) << "row by row, as these phones take it";
  o = home.Run({"logo", "get", "operator", home / "back.qkl"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("Network 244 05"), std::string::npos) << o.out;
  // Reading the logo back must write the same 126 bytes, completing a round trip.
  EXPECT_EQ(qtest::Slurp(home / "back.qkl"), bits);
  // A two-digit country code is refused with exit status 2 rather than written to the phone.
  EXPECT_EQ(home.Run({"logo", "set", "operator", picture, "--mcc", "24", "--mnc", "05"}).code, 2);

  // The startup picture goes in vertical strips and keeps the welcome text.
  o = home.Run({"logo", "set", "startup", picture});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  j = phoneState();
  EXPECT_EQ(j["logos"]["startup"]["welcome"], "Hello Quillon");
  EXPECT_EQ(j["logos"]["startup"]["width"], 72);
  EXPECT_EQ(j["logos"]["startup"]["height"], 14);
  const std::string strips = j["logos"]["startup"]["strips"];
  // 14 rows need two 8-pixel strips, each holding one byte per column: 2 x 72 bytes, or 288
  // hexadecimal digits.
  ASSERT_EQ(strips.size(), 2u * 72 * 2);
  // Column 0 of the first strip holds row 0 in bit 0 and row 1 in bit 1. Byte 0's top left pixel
  // and byte 9's full second row set both bits, giving 0x03.
  EXPECT_EQ(strips.substr(0, 2), "03") << "pixels (0,0) and (0,1) in the first strip";
  o = home.Run({"logo", "get", "startup", home / "startup.qkl"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  // Reading the strips back must restore exactly the row-major bytes that were written.
  EXPECT_EQ(qtest::Slurp(home / "startup.qkl"), bits);

  ASSERT_EQ(home.Run({"logo", "restore"}).code, 0);
  // After restore the operator logo has empty bits.
  EXPECT_EQ(phoneState()["logos"]["operator"]["bits"], "");

  o = home.Run({"logo", "set", "caller", picture, "--group", "2", "--name", "Mates"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  j = phoneState();
  // Group 2 is at index 1 of the state's caller group array.
  EXPECT_EQ(j["caller_groups"][1]["name"], "Mates");
  // Caller logos are stored row-major, like the operator logo.
  EXPECT_EQ(j["caller_groups"][1]["logo"], Hex(bits));
  o = home.Run({"logo", "get", "caller", "--group", "2", home / "group.qkl"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  // The group's name appears in quotes in the command's output.
  EXPECT_NE(o.out.find("\"Mates\""), std::string::npos) << o.out;

  const std::string tune = home / "tune.rtx";
  // A ring tone in text notation: a name, the defaults, then the notes.
  ASSERT_TRUE(qtest::WriteFile(tune, "Quillon:d=4,o=5,b=125:8c6,8e6,8g6,c7"));
  o = home.Run({"ringtone", "upload", tune});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  // Only non-emptiness is checked; the stored encoding is not compared.
  EXPECT_FALSE(phoneState()["logos"]["ringtone"].get<std::string>().empty());
}

TEST(NokiaSms, SendAndRingtoneOverA6310) {
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-6310"}));
  ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"}).code, 0);
  // Two parts, each answered by the network as sent.
  Outcome sent = home.Run({"--yes", "sms", "send", "--to", "+491111111", std::string(300, 'x')});
  ASSERT_EQ(sent.code, 0) << sent.out << sent.err;
  auto state = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  ASSERT_TRUE(state.is_object());
  // The same two-part check as on the 3310: one recorded entry per part.
  EXPECT_EQ(state["sent"].size(), 2u) << state["sent"].dump();
  const std::string tune = home / "tune.rtx";
  ASSERT_TRUE(qtest::WriteFile(tune, "Quillon:d=4,o=5,b=125:8c6,8e6,8g6,c7"));
  Outcome o = home.Run({"ringtone", "upload", tune});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  state = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  EXPECT_FALSE(state["logos"]["ringtone"].get<std::string>().empty());
}

TEST(NokiaLogos, StartupAndCallerGroupOnA6610) {
  QuillonHome home;
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-6610"}));
  ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", phone.Link(), "--name", "Sim"}).code, 0);
  // The same 72 x 14 layout as the 3310 test, but without the full second row.
  std::string bits(126, '\0');
  bits[0] = '\x80';
  bits[125] = '\x01';
  const std::string picture = home / "logo.qkl";
  ASSERT_TRUE(qtest::WriteFile(picture, bits));
  Outcome o = home.Run({"logo", "set", "caller", picture, "--group", "2", "--name", "Mates"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  auto j = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
  EXPECT_EQ(j["caller_groups"][1]["name"], "Mates");
  EXPECT_EQ(j["caller_groups"][1]["logo"], Hex(bits));
  o = home.Run({"logo", "get", "caller", "--group", "2", home / "group.qkl"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_NE(o.out.find("\"Mates\""), std::string::npos) << o.out;
  // The caller logo read back from the 6610 must give back the written bytes exactly.
  EXPECT_EQ(qtest::Slurp(home / "group.qkl"), bits);
  o = home.Run({"logo", "set", "startup", picture});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  o = home.Run({"logo", "get", "startup", home / "startup.qkl"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(qtest::Slurp(home / "startup.qkl"), bits);
  // Only the exit status of restore is checked on this phone.
  ASSERT_EQ(home.Run({"logo", "restore"}).code, 0);
}

TEST(NokiaLogos, OperatorLogoFromA6310ArrivesRowMajorOnA3310) {
  // The top left pixel, the second row's first byte, the bottom right pixel.
  std::string bits(126, '\0');
  bits[0] = '\x80';
  bits[9] = '\xFF';
  bits[125] = '\x01';
  QuillonHome home;
  const std::string picture = home / "logo.qkl";
  ASSERT_TRUE(qtest::WriteFile(picture, bits));
  {
    // Scoped so this phone stops before the 3310 starts; the file read back from it stays in the
    // home.
    SimulatedPhone dct4;
    ASSERT_TRUE(dct4.Start({"--protocol", "nokia-6310"}));
    // The same home is reconnected to each phone in turn, under a different name each time.
    ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", dct4.Link(), "--name", "Sim6310"}).code, 0);
    Outcome o = home.Run({"logo", "set", "operator", picture, "--mcc", "244", "--mnc", "05"});
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    o = home.Run({"logo", "get", "operator", home / "from6310.qkl"});
    ASSERT_EQ(o.code, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Network 244 05"), std::string::npos) << o.out;
    // The file read from the 6310 equals the original bytes, so the 3310 is given the same
    // picture.
    EXPECT_EQ(qtest::Slurp(home / "from6310.qkl"), bits);
  }
  SimulatedPhone dct3;
  ASSERT_TRUE(dct3.Start({"--protocol", "nokia-3310"}));
  ASSERT_EQ(home.Run({"connect", "--type", "nokia-cable", "--port", dct3.Link(), "--name", "Sim3310"}).code, 0);
  // The logo written to the 3310 is the file read from the 6310, not the original file.
  Outcome o = home.Run({"logo", "set", "operator", home / "from6310.qkl", "--mcc", "244", "--mnc", "05"});
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  auto j = nlohmann::json::parse(qtest::Slurp(dct3.StatePath()), nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["logos"]["operator"]["bits"], Hex(bits)) << "row by row on the 3310";
}

// Copies the incoming-call event's number and says it came.
class CallSink : public IMobileEvents {
 public:
  // Returns itself for any interface id and never fails; the connection uses the sink only as
  // IMobileEvents.
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = static_cast<IMobileEvents*>(this);
    return S_OK;
  }
  // Fixed reference counts: the sink lives on the test's stack, so no Release may ever free it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // Every event except the incoming call is acknowledged and ignored.
  HRESULT OnSMSReceived(std::uint8_t*) override { return S_OK; }
  HRESULT OnSMSSent(ULONG) override { return S_OK; }
  HRESULT OnSMSLocationReceived(std::uint8_t*) override { return S_OK; }
  HRESULT OnInboxChanged() override { return S_OK; }
  HRESULT OnMakeCall(HRESULT) override { return S_OK; }
  HRESULT OnIncomingCall(HRESULT, const char16_t* number) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      // A null number is stored as an empty string. The lock matters because the test reads caller
      // under the same mutex after the wait.
      caller = CString(number ? number : u"");
    }
    // Set only after the lock is released, so a waiter that wakes and locks finds the number
    // already in place.
    ringing.Set();
    return S_OK;
  }
  std::mutex mu;
  CString caller;
  Event ringing;
};

// Dial, hang up, an incoming call answered: the phone's call log shows
// each, and the ring reaches the event sink with the caller's number.
TEST(NokiaCalls, DialRingAnswerAndHangUp) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start({"--protocol", "nokia-3310"}));
  CallSink sink;  // outlives the connection, which calls it until released
  IMobileConnection* raw = nullptr;
  // The link path is converted to UTF-16, and the connection comes back in raw.
  ASSERT_EQ(ConnectNokia(NokiaCable, CString::FromUtf8(phone.Link()).c_str(), nullptr, &raw), S_OK);
  // The deleter releases the connection when the test ends, including when an ASSERT returns
  // early.
  std::unique_ptr<IMobileConnection, void (*)(IMobileConnection*)> c(raw, [](IMobileConnection* p) { p->Release(); });
  ASSERT_EQ(c->Advise(&sink), S_OK);
  EXPECT_EQ(c->InitiateConnection(), S_OK);
  char16_t *country = nullptr, *network = nullptr;
  ASSERT_EQ(c->GetCurrentNetwork(&country, &network), S_OK);
  // Country and network codes come back as two separate strings.
  EXPECT_EQ(CString(country), CString(u"262"));
  EXPECT_EQ(CString(network), CString(u"01"));
  // Both strings belong to the caller and are freed once compared.
  SysFreeString(country);
  SysFreeString(network);
  // Returns the simulator's call log, or an empty array if the state file does not parse.
  auto calls = [&] {
    auto j = nlohmann::json::parse(qtest::Slurp(phone.StatePath()), nullptr, false);
    return j.is_object() ? j["calls"] : nlohmann::json::array();
  };
  // Counting the existing entries first lets the checks below look only at the calls this test
  // adds.
  const std::size_t before = calls().size();
  // The spaced, bracketed number is logged as digits only: "+4930123456".
  EXPECT_EQ(c->MakeCall(u"+49 (30) 123 456"), S_OK);
  EXPECT_EQ(c->HangUp(), S_OK);
  // An empty number is refused with E_INVALIDARG and adds no log entry, as the final count of
  // before + 2 shows.
  EXPECT_EQ(c->MakeCall(u""), E_INVALIDARG);

  EXPECT_EQ(phone.Control("ring +4930555"), "OK");
  // The wait is bounded, so a lost ring fails the test instead of hanging it.
  ASSERT_EQ(sink.ringing.Wait(ScaledTimeout(10000)), WAIT_OBJECT_0);
  {
    std::lock_guard<std::mutex> lock(sink.mu);
    EXPECT_EQ(sink.caller, CString(u"+4930555"));
  }
  EXPECT_EQ(c->PickIncomingCall(), S_OK);
  EXPECT_EQ(c->HangUp(), S_OK);
  std::int32_t level = -1;
  // A request after the answer proves the phone has acted on it.
  EXPECT_EQ(c->GetSignalInfo(&level), S_OK);
  EXPECT_GE(level, 0);
  auto log = calls();
  // Exactly two new entries must appear: the dialled call and the answered incoming one.
  ASSERT_EQ(log.size(), before + 2) << log.dump();
  EXPECT_EQ(log[before]["direction"], "dialled");
  EXPECT_EQ(log[before]["number"], "+4930123456");
  EXPECT_EQ(log[before + 1]["direction"], "received");
  EXPECT_EQ(log[before + 1]["number"], "+4930555");
}

}  // namespace
