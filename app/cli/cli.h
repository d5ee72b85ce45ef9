#pragma once
// Shared pieces of the quillon command line: global options, exit codes,
// terminal questions and progress, JSON helpers.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <nlohmann/json.hpp>

#include "app/core/app_core.h"
#include "app/core/connect.h"
#include "device/veldrin.h"

namespace quillon::cli {

enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitConnection = 3,
  kExitPhoneRefused = 4,
  kExitTimeout = 5,
  kExitDataFile = 6,
  kExitCancelled = 130,
};

struct GlobalOptions {
  std::string home;
  std::string profile;
  bool json = false;
  bool yes = false;
  std::string conflict = "ask";
  bool verbose = false;
};

// One line on stderr: "quillon: <what>".
void Error(const std::string& what);
void Note(const std::string& what);

// Exit code for a failed phone operation's status.
int ExitFor(HRESULT hr);
// Text for a status, for messages.
// What a status means; `op` names the operation that produced it.
std::string StatusText(HRESULT hr, StatusOperation op = StatusOperation::kOther);

bool StdinIsTerminal();
bool StderrIsTerminal();

// Reads one line of an answer from the terminal. False at the end of the
// input or when Ctrl-C interrupted the question (InterruptPrompt).
bool ReadAnswer(std::string& line);
// Makes a question waiting in ReadAnswer (or the next one) give up; the
// signal thread calls it on Ctrl-C.
void InterruptPrompt();
// A question found no terminal to ask on (its message named the option that
// answers it): the command's "cancelled" becomes a usage error.
void NoteQuestionWithoutTerminal();
bool QuestionWithoutTerminal();

// Adds the global options to the top level and every subcommand, so that
// they may stand before or after the command; a subcommand's own option of
// the same name keeps it.
void AddGlobalOptions(CLI::App& app, GlobalOptions& g);
// One line for a command line the parser refused.
std::string UsageErrorText(CLI::App& app, int argc, char** argv, const CLI::ParseError& e);
// A yes/no question on the terminal; --yes answers Yes; without a terminal
// and without --yes the answer is No.
bool Confirm(const GlobalOptions& g, const std::string& question);

// The data directory: --home, else $QUILLON_HOME, else the XDG one.
std::string DataDirectory(const GlobalOptions& g);

// Front-end callbacks for the connect sequence on a terminal.
ConnectUi TerminalConnectUi(const GlobalOptions& g, std::optional<std::string> profileName);

// Connection types by their command-line names ("at-serial" ...).
std::optional<ConnectionType> ParseConnectionType(const std::string& name);
std::string ConnectionTypeName(std::int32_t type);
bool ParseBdAddr(const std::string& text, std::array<std::uint8_t, 6>& out);
std::string FormatBdAddr(const std::array<std::uint8_t, 6>& a);

// Profile by --profile (identifier or name); the last selected one when
// empty. -1 when none matches.
int ResolveProfile(AppCore& app, const std::string& spec);

nlohmann::json ProfileJson(const CProfileItem& p);
nlohmann::json SettingsJson(const Settings& s);
// Sets one setting by its external name; an error text when it cannot.
std::optional<std::string> SetSetting(Settings& s, const std::string& key, const std::string& value);

std::string U8(const CString& s);
std::string TimeText(const CTime& t);
void PrintJson(const nlohmann::json& j);

// One command's use of the application core: start-up, cancel wiring
// (Ctrl-C sets the core's cancel event), and orderly exit, which writes
// back what the command changed in the profiles and settings.
//
// A command that writes opens its session with Access::Write: it holds the
// data-directory lock from before start-up (so what it reads cannot be
// overtaken by another process) until it ends. Commands that only read
// take no lock; their occasional write (settings, profile list) takes it
// for that write alone.
enum class Access { Read, Write };
class Session {
 public:
  explicit Session(const GlobalOptions& g, Access access = Access::Read);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // 0 when the core is up, else the exit code to return.
  int Open();
  void Close();
  AppCore& App() { return app_; }
  // Gives up the whole-command lock early (a monitor, after connecting,
  // takes it again around each message it files).
  void ReleaseWriteLock();

 private:
  AppCore app_;
  Access access_;
  bool open_ = false;
  bool locked_ = false;
};

// What a waiting writer is told.
void TellLockWait(const std::string& dir, const std::string& holder);

// Connects the phone of the chosen profile (or the settings' connection)
// through the connect sequence, non-interactively when the profile exists.
// Returns 0 and the profile's index, or an exit code.
int ConnectForCommand(Session& s, const GlobalOptions& g, int& profileIndex);

// The exit code for a phone operation that failed with `hr`: a phone that
// no longer answers at all makes it a lost connection (3), said on stderr.
int PhoneFailureExit(Session& s, HRESULT hr);
// After a failed query: is the phone still there?
bool StillConnected(AppCore& app);

// Command files register their subcommands here; main() adds them all.
// Use as: static CommandRegistrar r([](CLI::App& app, GlobalOptions& g, int& code) { ... });
using CommandAdder = std::function<void(CLI::App&, GlobalOptions&, int&)>;
struct CommandRegistrar {
  explicit CommandRegistrar(CommandAdder adder);
};
std::vector<CommandAdder>& RegisteredCommands();
// Adds subcommands to commands another file registers; runs after every
// CommandRegistrar, whatever order the files' initialisers ran in.
struct ExtensionRegistrar {
  explicit ExtensionRegistrar(CommandAdder adder);
};
std::vector<CommandAdder>& RegisteredExtensions();

// Steps the demo runs after connecting its phone, in registration order
// (phonebook synchronisation, messages ...). Each prints what it did and
// returns an exit code (0 to go on).
using DemoStep = std::function<int(Session&, const GlobalOptions&, int profileIndex)>;
struct DemoStepRegistrar {
  DemoStepRegistrar(int order, DemoStep step);
};
std::vector<std::pair<int, DemoStep>>& RegisteredDemoSteps();

}  // namespace quillon::cli
