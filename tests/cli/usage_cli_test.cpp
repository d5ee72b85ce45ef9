// What a user or a script meets before any phone work: where global options
// may stand, what a bad command line, a wrong port or an unanswerable
// question says, and which exit status each ends with.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tests/cli/pty_run.h"
#include "tests/support/app_support.h"

using quillon::SimulatedPhone;
using qtest::Outcome;

namespace {

// Every refusal of a command line is one line, "quillon: ...".
void ExpectOneUsageLine(const Outcome& r, const std::string& what) {
  EXPECT_EQ(r.code, 2) << what << ": " << r.err;
  EXPECT_EQ(r.err.rfind("quillon: ", 0), 0u) << what << ": " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
}

qtest::RunOptions Plain() {
  qtest::RunOptions o;
  o.unsetEnv = {"QUILLON_TEST_SCALE"};
  return o;
}

}  // namespace

TEST(CliUsage, GlobalOptionsStandBeforeOrAfterTheCommand) {
  qtest::QuillonHome home;
  ASSERT_EQ(home.Run({"settings", "set", "sms_validity", "1 week"}).code, 0);
  const std::vector<std::vector<std::string>> forms = {
      {"--json", "settings", "show"}, {"settings", "--json", "show"}, {"settings", "show", "--json"}};
  for (const auto& f : forms) {
    Outcome r = home.Run(f);
    ASSERT_EQ(r.code, 0) << f.back() << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["sms_validity"], 173) << r.out;
  }
  // --home after the command chooses the data directory as well.
  qtest::TempDir other;
  Outcome set = qtest::Run({qtest::QuillonBinary(), "settings", "set", "save_sent", "false", "--home", other.path()});
  ASSERT_EQ(set.code, 0) << set.err;
  Outcome shown = qtest::Run({qtest::QuillonBinary(), "settings", "show", "--json", "--home", other.path()});
  EXPECT_EQ(nlohmann::json::parse(shown.out)["save_sent"], false) << shown.out;
  // The README's form of a synchronisation: the option after the command
  // reaches the command, which then says what a script must give instead.
  Outcome sync = home.Run({"phonebook", "sync", "--conflict", "ask"}, Plain());
  ExpectOneUsageLine(sync, "sync");
  EXPECT_NE(sync.err.find("give --conflict pc|phone|combine|skip"), std::string::npos) << sync.err;
}

TEST(CliUsage, CommandLineErrorsAreOneLineWithStatusTwo) {
  qtest::QuillonHome home;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--json", "frobnicate", "--yes"}, "unknown command 'frobnicate'"},
      {{"sms", "frob"}, "unknown command 'sms frob'"},
      {{}, "a command is needed"},
      {{"sms"}, "sms needs a command"},
      {{"pdu", "encode", "hello"}, "--to is required"},
      {{"--conflict", "maybe", "settings", "show"}, "maybe"},
      {{"settings", "show", "--no-such-option"}, "--no-such-option"},
  };
  for (const Case& c : cases) {
    Outcome r = home.Run(c.args);
    ExpectOneUsageLine(r, c.says);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  Outcome version = home.Run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out.rfind("quillon ", 0), 0u) << version.out;
  // A command's help names the global options that apply to it.
  Outcome help = home.Run({"sms", "list", "--help"});
  EXPECT_EQ(help.code, 0);
  for (const char* opt : {"Global options", "--json", "--profile", "--home", "--verbose"})
    EXPECT_NE(help.out.find(opt), std::string::npos) << opt << "\n" << help.out;
}

TEST(CliUsage, APortThatIsNoPhoneOrIsHeldSaysSo) {
  qtest::QuillonHome home;
  qtest::TempDir dir;
  ASSERT_TRUE(qtest::WriteFile(dir / "plain", "not a modem\n"));
  struct Case {
    std::string port, says;
  } cases[] = {
      {"/dev/null", "/dev/null is not a phone"},
      {dir / "plain", dir / "plain is not a phone"},
      {dir / "missing", dir / "missing does not exist"},
  };
  for (const Case& c : cases) {
    Outcome r = home.Run({"info", "--type", "at-serial", "--port", c.port}, Plain());
    EXPECT_EQ(r.code, 3) << c.port << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("dialout"), std::string::npos) << r.err;
  }

  // An infrared rendezvous directory others may write to is refused, and
  // the command line says why.
  const std::string shared = dir / "irda";
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  qtest::RunOptions irda = Plain();
  irda.env = {{"QUILLON_IRDA_DIR", shared}};
  Outcome ir = home.Run({"info", "--type", "at-ir"}, irda);
  EXPECT_EQ(ir.code, 3) << ir.err;
  EXPECT_NE(ir.err.find("the infrared directory " + shared + " belongs to another user or others may write to it"),
            std::string::npos)
      << ir.err;

  // Another program holds the port the way serial programs do.
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  int fd = open(phone.Link().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  Outcome busy = home.Run({"info", "--type", "at-serial", "--port", phone.Link()}, Plain());
  EXPECT_EQ(busy.code, 3) << busy.err;
  EXPECT_NE(busy.err.find("port busy"), std::string::npos) << busy.err;
  close(fd);
  Outcome free = home.Run({"info", "--type", "at-serial", "--port", phone.Link()}, Plain());
  EXPECT_EQ(free.code, 0) << free.err;
}

// A question that has no terminal to be asked on names the option that
// answers it and ends as a usage error, changing nothing.
TEST(CliUsage, QuestionsWithoutATerminalNameTheirOption) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  // (connect reports its six steps on stderr before the question comes up)
  Outcome noName = home.Run({"connect", "--type", "at-serial", "--port", phone.Link()}, Plain());
  EXPECT_EQ(noName.code, 2) << noName.err;
  EXPECT_NE(noName.err.find("quillon: this phone has no profile yet: give its name with --name"), std::string::npos)
      << noName.err;
  ASSERT_EQ(home.Connect(phone).code, 0);
  phone.Stop();
  const std::string profiles = qtest::Slurp(home / "Profiles.dat");
  struct Case {
    std::vector<std::string> args;
    std::string option;
  } cases[] = {
      {{"profiles", "delete", "1"}, "--yes"},
      {{"sms", "purge"}, "--yes"},
      {{"phonebook", "sync"}, "--conflict"},
  };
  for (const Case& c : cases) {
    Outcome r = home.Run(c.args, Plain());
    ExpectOneUsageLine(r, c.args[0]);
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
  }
  EXPECT_EQ(qtest::Slurp(home / "Profiles.dat"), profiles);
}

// Ctrl-C at a question ends the command at once with status 130.
TEST(CliUsage, CtrlCAtAQuestionCancels) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  {
    qtest::PtyRun name;
    ASSERT_TRUE(name.Start(home.Argv({"connect", "--type", "at-serial", "--port", phone.Link()})));
    ASSERT_TRUE(name.WaitFor(": ")) << name.Screen();
    ASSERT_TRUE(name.WaitFor("name")) << name.Screen();
    name.Type("\x03");
    EXPECT_EQ(name.Finish(), 130) << name.Screen();
  }
  EXPECT_EQ(qtest::Run(home.Argv({"--json", "profiles", "list"})).out.find("serial"), std::string::npos);

  ASSERT_EQ(home.Connect(phone).code, 0);
  qtest::PtyRun del;
  ASSERT_TRUE(del.Start(home.Argv({"profiles", "delete", "1"})));
  ASSERT_TRUE(del.WaitFor("[y/N]")) << del.Screen();
  del.Type("\x03");
  EXPECT_EQ(del.Finish(), 130) << del.Screen();
  EXPECT_NE(qtest::Run(home.Argv({"--json", "profiles", "list"})).out.find("serial"), std::string::npos);
}

TEST(CliUsage, AGarbageProfileListIsDamagedNotNewer) {
  qtest::QuillonHome home;
  ASSERT_TRUE(qtest::WriteFile(home / "Profiles.dat", "this is not a profile list at all"));
  Outcome r = home.Run({"profiles", "list"});
  EXPECT_EQ(r.code, 6) << r.err;
  EXPECT_NE(r.err.find(home / "Profiles.dat is damaged ("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("newer"), std::string::npos) << r.err;
  EXPECT_EQ(qtest::Slurp(home / "Profiles.dat"), "this is not a profile list at all");
}

// The phone vanishes while a synchronisation talks to it (the simulator is
// killed once the command's traffic shows in the link log): the command
// ends as a lost connection, not as a refusal or a time-out.
TEST(CliUsage, ALinkLostMidCommandIsStatusThree) {
  struct Case {
    std::vector<std::string> args;
    std::string traffic;
  } cases[] = {
      {{"-v", "--conflict", "phone", "phonebook", "sync"}, "AT+CPBR"},
      {{"-v", "sms", "sync"}, "AT+CMGR"},
  };
  for (const Case& c : cases) {
    SimulatedPhone phone;
    ASSERT_TRUE(phone.Start());
    qtest::QuillonHome home;
    ASSERT_EQ(home.Connect(phone).code, 0);
    qtest::Process run;
    ASSERT_TRUE(home.Start(run, c.args));
    ASSERT_TRUE(run.WaitForError(c.traffic)) << run.ErrorOutput();
    phone.Kill();
    Outcome r = run.Finish();
    EXPECT_EQ(r.code, 3) << c.args.back() << ": " << r.err.substr(r.err.size() > 600 ? r.err.size() - 600 : 0);
    EXPECT_NE(r.err.find("quillon: the connection to the phone was lost"), std::string::npos) << c.args.back();
  }
}

// A phonebook cut short is damaged: said by its name, status 6, no
// "newer version", no internal error, and the file is left as it is.
TEST(CliUsage, ADamagedPhonebookIsSaidByName) {
  SimulatedPhone phone;
  ASSERT_TRUE(phone.Start());
  qtest::QuillonHome home;
  ASSERT_EQ(home.Connect(phone).code, 0);
  const std::string file = home / "Phonebook_1.dat";
  const std::string cases[] = {std::string("\x05\x02\x02\x00\x01\x00", 6), std::string("\x05\x02\x02\x00", 4)};
  for (const std::string& bytes : cases) {
    ASSERT_TRUE(qtest::WriteFile(file, bytes));
    Outcome r = home.Run({"phonebook", "list"});
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find(file + " is damaged ("), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("newer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Internal error"), std::string::npos) << r.err;
    EXPECT_EQ(qtest::Slurp(file), bytes);
  }
}
