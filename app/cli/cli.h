#pragma once
// Shared pieces of the quillon command line: global options, exit codes,
// terminal questions and progress, JSON helpers.
#include <cstdio>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/app_core.h"
#include "app/core/connect.h"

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
std::string StatusText(HRESULT hr);

bool StdinIsTerminal();
bool StderrIsTerminal();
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

}  // namespace quillon::cli
