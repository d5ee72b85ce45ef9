// The README's examples, run as written at a terminal against the simulated
// phone: only the device path of the connect line is the simulator's.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/cli/pty_run.h"
#include "tests/support/app_support.h"

using quillon::SimulatedPhone;

namespace {

// The lines of the README's first example block that run quillon, split
// into words the way the shell does for these lines (double quotes group,
// "#" starts a comment).
std::vector<std::vector<std::string>> ReadmeExamples() {
  std::ifstream f(std::string(QUILLON_SOURCE_DIR) + "/README.md");
  std::vector<std::vector<std::string>> out;
  bool inBlock = false, done = false;
  for (std::string line; !done && std::getline(f, line);) {
    if (line.rfind("```", 0) == 0) {
      if (inBlock && !out.empty()) done = true;
      inBlock = !inBlock;
      continue;
    }
    if (!inBlock || line.rfind("quillon ", 0) != 0) continue;
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
      if (c == '"') {
        quoted = !quoted;
        any = true;
      } else if (!quoted && c == '#') {
        break;
      } else if (!quoted && c == ' ') {
        if (any) words.push_back(word);
        word.clear();
        any = false;
      } else {
        word += c;
        any = true;
      }
    }
    if (any) words.push_back(word);
    out.push_back(words);
  }
  return out;
}

// A one-note MIDI tune.
const std::string kMidi = std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0d\0\x90\x3c\x64\x81\x40\x80\x3c\0\0\xff\x2f\0", 35);

}  // namespace

TEST(CliReadme, TheExamplesRunAsWritten) {
  auto examples = ReadmeExamples();
  ASSERT_GE(examples.size(), 10u);
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::TempDir home, work;
  ASSERT_TRUE(qtest::WriteFile(work / "blank.qkl", std::string(126, '\0')));
  ASSERT_EQ(qtest::Run({qtest::QuillonBinary(), "--home", home.path(), "logo", "convert", work / "blank.qkl",
                        work / "logo.bmp"}).code, 0);
  ASSERT_TRUE(qtest::WriteFile(work / "tune.rtx", "Tune:d=4,o=5,b=125:8g5,8p,4c6\n"));
  ASSERT_TRUE(qtest::WriteFile(work / "tune.mid", kMidi));

  for (std::vector<std::string> args : examples) {
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    for (std::string& a : args)
      if (a == "/dev/ttyUSB0") a = phone.Link();
    args[0] = qtest::QuillonBinary();
    qtest::PtyRun run;
    ASSERT_TRUE(run.Start(args, work.path(), {{"QUILLON_HOME", home.path()}})) << shown;
    if (args.size() > 2 && args[1] == "sms" && args[2] == "monitor") {
      // It runs until Ctrl-C.
      ASSERT_TRUE(run.WaitFor("Monitoring")) << run.Screen();
      run.Type("\x03");
      EXPECT_EQ(run.Finish(), 130) << shown << run.Screen();
      continue;
    }
    const int code = run.Finish(60000);
    if (args.size() > 2 && args[2] == "lookup")  // a number the phone does not know is said so
      EXPECT_TRUE(code == 0 || (code == 1 && run.Screen().find("no contact has the number") != std::string::npos))
          << shown << run.Screen();
    else
      EXPECT_EQ(code, 0) << shown << run.Screen();
  }
}
