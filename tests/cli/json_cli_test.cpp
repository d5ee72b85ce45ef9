// --json: every command's standard output is one JSON document whose keys
// are exactly those docs/cli.md lists for it, so the documentation and the
// program cannot drift apart. Also the plain views that name what a code
// means, and the refusals that keep a wrong file or message from being
// picked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/app_support.h"

using nlohmann::json;
using qtest::Outcome;
using quillon::SimulatedPhone;

namespace {

struct Documented {
  bool list = false;
  std::set<std::string> keys;
};

// The table of docs/cli.md: | `command` | object or list | `key` `key` ... |
std::map<std::string, Documented> DocumentedKeys() {
  std::map<std::string, Documented> out;
  std::ifstream f(std::string(QUILLON_SOURCE_DIR) + "/docs/cli.md");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream ss(line.substr(1));
    std::string cell;
    while (std::getline(ss, cell, '|')) cells.push_back(cell);
    if (cells.size() < 3 || (cells[1].find("object") == std::string::npos && cells[1].find("list") == std::string::npos))
      continue;
    auto words = [](const std::string& c) {
      std::vector<std::string> w;
      for (std::size_t a = c.find('`'); a != std::string::npos; a = c.find('`', a + 1)) {
        std::size_t b = c.find('`', a + 1);
        if (b == std::string::npos) break;
        w.push_back(c.substr(a + 1, b - a - 1));
        a = b;
      }
      return w;
    };
    auto name = words(cells[0]);
    if (name.size() != 1) continue;
    Documented d;
    d.list = cells[1].find("list") != std::string::npos;
    for (const std::string& k : words(cells[2])) d.keys.insert(k);
    out[name[0]] = d;
  }
  return out;
}

class CliJson : public ::testing::Test {
 protected:
  // Runs the command with --json after it and checks its document against
  // the table; returns the document.
  json Check(const std::string& command, std::vector<std::string> args) {
    args.push_back("--json");
    Outcome r = home_.Run(args);
    EXPECT_EQ(r.code, 0) << command << ": " << r.err;
    json doc;
    try {
      doc = json::parse(r.out);  // the whole output: one document, nothing else
    } catch (const json::exception& e) {
      ADD_FAILURE() << command << ": not one JSON document: " << e.what() << "\n" << r.out;
      return doc;
    }
    auto it = docs_.find(command);
    if (it == docs_.end()) {
      ADD_FAILURE() << command << " is not documented in docs/cli.md";
      return doc;
    }
    const json* element = &doc;
    if (it->second.list) {
      EXPECT_TRUE(doc.is_array()) << command;
      if (!doc.is_array() || doc.empty()) {
        ADD_FAILURE() << command << ": an empty list shows no keys";
        return doc;
      }
      element = &doc[0];
    }
    std::set<std::string> keys;
    for (auto& [k, v] : element->items()) keys.insert(k);
    EXPECT_EQ(keys, it->second.keys) << command;
    return doc;
  }

  std::map<std::string, Documented> docs_ = DocumentedKeys();
  qtest::QuillonHome home_;
};

}  // namespace

TEST_F(CliJson, EveryCommandPrintsItsDocumentedKeys) {
  ASSERT_FALSE(docs_.empty());
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  json connected = Check("connect", {"connect", "--type", "at-serial", "--port", phone.Link(), "--name", "Sim"});
  EXPECT_EQ(connected["new_profile"], true);
  Check("profiles list", {"profiles", "list"});
  json info = Check("info", {"info"});
  EXPECT_EQ(info["service_centre"], "+491710760000");
  Check("settings show", {"settings", "show"});
  Check("sms sync", {"sms", "sync"});
  Check("sms folders", {"sms", "folders"});
  json listed = Check("sms list", {"sms", "list"});
  for (const json& m : listed) EXPECT_FALSE(m["type_name"].get<std::string>().empty()) << m;
  json sent = Check("sms send", {"sms", "send", "--to", "+4917012345", "hello"});
  EXPECT_EQ(sent["sent"], json::array({"+4917012345"}));
  EXPECT_EQ(sent["ok"], true);
  Check("phonebook sync", {"--conflict", "phone", "phonebook", "sync"});
  json decoded = Check("pdu decode", {"pdu", "decode", "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07"});
  EXPECT_EQ(decoded["coding_name"], "gsm");
  json encoded = Check("pdu encode", {"pdu", "encode", "--to", "+447700900123", std::string(200, 'x')});
  EXPECT_EQ(encoded["pdus"].size(), 2u);
  EXPECT_EQ(encoded["part_count"], 2);

  ASSERT_TRUE(qtest::WriteFile(home_ / "in.qkl", std::string(126, '\0')));
  json logo = Check("logo convert", {"logo", "convert", home_ / "in.qkl", home_ / "out.bmp"});
  EXPECT_EQ(logo["width"], 72);
  ASSERT_TRUE(qtest::WriteFile(home_ / "t.rtx", "Test:d=4,o=5,b=125:8g5,8p,4c6\n"));
  json tone = Check("ringtone convert", {"ringtone", "convert", home_ / "t.rtx", home_ / "t.qkr"});
  EXPECT_EQ(tone["notes"], 3);
}

TEST_F(CliJson, PlainViewsNameCodesAndWrongNamesAreRefused) {
  ASSERT_EQ(home_.Run({"settings", "set", "sms_validity", "1 week"}).code, 0);
  Outcome shown = home_.Run({"settings", "show"});
  EXPECT_NE(shown.out.find("sms_validity                       1 week (173)"), std::string::npos) << shown.out;

  // A logo is written as .bmp or .qkl; any other name is refused before a
  // file is made.
  ASSERT_TRUE(qtest::WriteFile(home_ / "in.qkl", std::string(126, '\0')));
  for (const char* name : {"out.png", "out", "out.jpg"}) {
    Outcome r = home_.Run({"logo", "convert", home_ / "in.qkl", home_ / name});
    EXPECT_EQ(r.code, 2) << name << r.err;
    EXPECT_NE(access((home_ / name).c_str(), F_OK), 0) << name;
  }
}

namespace {
// Cells on a terminal, counted independently of the program: ASCII one,
// the CJK ideographs used here two, other letters one.
int Cells(const std::string& s) {
  int n = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    n += (c >= 0xE4 && c <= 0xE9) ? 2 : 1;
    i += len;
  }
  return n;
}

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += len;
  }
  return true;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}
}  // namespace

// Plain lists: columns line up on screen with wide characters, long texts
// are shortened without splitting a character; and the same identifier in
// two folders makes show and delete ask which one is meant instead of
// taking the first.
TEST_F(CliJson, ListsAlignOnScreenAndSharedIdentifiersNeedAFolder) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  ASSERT_EQ(home_.Connect(phone).code, 0);
  ASSERT_EQ(home_.Run({"profiles", "rename", "1", "\u5c71\u7530\u592a\u90ce"}).code, 0);  // four ideographs
  auto profiles = Lines(home_.Run({"profiles", "list"}).out);
  ASSERT_EQ(profiles.size(), 2u);
  const std::size_t header = profiles[0].find("MODEL"), row = profiles[1].find("QS-100");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(row, std::string::npos) << profiles[1];
  EXPECT_EQ(Cells(profiles[0].substr(0, header)), Cells(profiles[1].substr(0, row))) << profiles[0] << "\n" << profiles[1];

  ASSERT_EQ(home_.Run({"sms", "sync"}).code, 0);
  std::string accented;
  for (int i = 0; i < 60; ++i) accented += "\u00e9";
  ASSERT_EQ(home_.Run({"sms", "send", "--to", "+4917012345", accented}).code, 0);
  const std::string listed = home_.Run({"sms", "list"}).out;
  EXPECT_TRUE(ValidUtf8(listed)) << listed;
  EXPECT_NE(listed.find("\u00e9\u2026"), std::string::npos) << listed;  // shortened, with an ellipsis
  EXPECT_NE(listed.find("ID"), std::string::npos) << listed;
  json all = json::parse(home_.Run({"--json", "sms", "list"}).out);
  std::map<std::uint32_t, std::vector<std::uint32_t>> folders;
  for (const json& m : all) folders[m["id"].get<std::uint32_t>()].push_back(m["folder"].get<std::uint32_t>());
  std::uint32_t shared = 0;
  for (auto& [id, names] : folders)
    if (names.size() > 1) shared = id;
  ASSERT_NE(shared, 0u) << all.dump(1);

  for (const char* command : {"show", "delete"}) {
    Outcome r = home_.Run({"--yes", "sms", command, std::to_string(shared)});
    EXPECT_EQ(r.code, 2) << command << r.err;
    EXPECT_NE(r.err.find("choose one with --folder"), std::string::npos) << r.err;
  }
  EXPECT_EQ(json::parse(home_.Run({"--json", "sms", "list"}).out), all);  // nothing was marked
  Outcome one = home_.Run({"sms", "show", std::to_string(shared), "--folder", std::to_string(folders[shared].back())});
  EXPECT_EQ(one.code, 0) << one.err;
}
