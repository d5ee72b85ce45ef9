#pragma once
// The connect sequence (open the connection, serial number, phonebook
// description, model, SMS centre, caller groups) and what follows it:
// recognising the phone's profile by its serial number, or creating one.
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/app_core.h"

namespace quillon {

// The six steps the progress display shows.
extern const char* const kConnectSteps[6];
// "General, IR", "General, %s" ... for a connection type and port.
CString ConnectionDescription(ConnectionType type, const CString& port);

enum class StepState { Running, Succeeded, Failed };

// What the sequence needs from the front end: questions and progress.
struct ConnectUi {
  // "You are going to connect phone for the first time..." Yes/No.
  std::function<bool(const std::string& question)> confirm;
  // The new profile's name, or nullopt for Cancel. `prompt` is the text of
  // the "New profile" window.
  std::function<std::optional<CString>(const CString& prompt)> askProfileName;
  std::function<void(int step, const CString& text, StepState state)> progress;
  std::function<void(const std::string& message)> warn;
};

struct ConnectTarget {
  ConnectionType type = NoneConnection;
  CString port;
  std::array<std::uint8_t, 6> bdAddr{};
  std::int32_t irmc = 0;
  std::uint8_t phoneFamily = 1;  // family chosen in the connection settings
  int profileIndex = -1;         // a chosen profile, or -1 for "the actual phone"
};

struct ConnectOutcome {
  HRESULT status = S_OK;
  bool cancelled = false;
  bool wrongPhone = false;
  bool declined = false;        // the first-connect question was answered No
  bool newProfile = false;
  int profileIndex = -1;        // the recognised or created profile
  CString serial, model, smsCentre;
  std::int32_t family = 0;
  CPhonebookProperty phoneMemory;
  std::vector<CString> callerGroups;
  std::uint32_t features = 0;
};

// Runs the whole flow. On success the profile is the current one in the settings
// and the profile list has been written.
ConnectOutcome ConnectPhone(AppCore& app, const ConnectTarget& target, const ConnectUi& ui);

// The connection settings of the settings file, as a target.
ConnectTarget TargetFromSettings(const Settings& settings);
// ... and of a profile.
ConnectTarget TargetFromProfile(const CProfileItem& profile, int index);

}  // namespace quillon
