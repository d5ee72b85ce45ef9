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

// A phone's connection settings beyond the profile record (whose layout
// other copies of the program read): the serial speed of the AT and OBEX
// serial types (0: the link's default, 19200 baud) and the start-up waits
// a phone may do with less of (after opening the port, and the quiet line
// looked for before the handshake; larger than the link's own means the
// link's own). Kept in the registry stand-in per profile identifier.
struct ConnectionTuning {
  std::uint32_t serialSpeed = 0;
  std::uint32_t openSettleMs = 0xFFFFFFFF;
  std::uint32_t resyncQuietMs = 0xFFFFFFFF;
};
ConnectionTuning LoadConnectionTuning(std::uint32_t profileId);
// Only the speed changes; 0 removes it. False when it cannot be written.
bool SaveSerialSpeed(std::uint32_t profileId, std::uint32_t speed);
// The AT serial link's speed when the profile names none.
constexpr std::uint32_t kDefaultSerialSpeed = 19200;
// The speeds a serial line takes, slowest first.
extern const std::uint32_t kSerialSpeeds[10];
bool IsSerialSpeed(std::uint32_t speed);
// The connection types whose speed is a setting (the Nokia cable sets its
// own speeds as its protocol says).
bool HasSerialSpeed(ConnectionType type);

struct ConnectTarget {
  ConnectionType type = NoneConnection;
  CString port;
  std::array<std::uint8_t, 6> bdAddr{};
  std::int32_t irmc = 0;
  std::uint8_t phoneFamily = 1;  // family chosen in the connection settings
  int profileIndex = -1;         // a chosen profile, or -1 for "the actual phone"
  ConnectionTuning tuning;       // the chosen profile's, or defaults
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

// The connection thread's request for a target.
SConnectRequest ConnectRequestFor(const ConnectTarget& target);

// Runs the whole flow. On success the profile is the current one in the settings
// and the profile list has been written.
ConnectOutcome ConnectPhone(AppCore& app, const ConnectTarget& target, const ConnectUi& ui);

// The connection settings of the settings file, as a target.
ConnectTarget TargetFromSettings(const Settings& settings);
// ... with the speed and waits of the last profile when it was connected
// through the same type and port.
ConnectTarget TargetFromSettings(const Settings& settings, const ProfileList& profiles);
// ... and of a profile.
ConnectTarget TargetFromProfile(const CProfileItem& profile, int index);

}  // namespace quillon
