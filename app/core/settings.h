#pragma once
// The application's settings file "Quillon.dat": a typed archive with 31
// items in a fixed order. Older files lack some items; they are filled with
// the defaults the version rules give. The writer always writes the full
// current layout, to a new file that replaces the old one in one step.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"

namespace quillon {

constexpr std::uint32_t kSettingsVersion = 564;

struct Settings {
  std::uint32_t version = kSettingsVersion;        // 1
  CString logoPath;                                // 2
  CString reservedText;                            // 3
  std::int32_t connectionType = 0;                 // 4
  std::int32_t phoneFamily = 0;                    // 5
  CString port;                                    // 6
  bool requestDeliveryReports = false;             // 7
  bool saveSent = true;                            // 8: a new installation keeps what it sends
  bool deleteContactsFromAddressBook = false;      // 9
  bool showDeleted = false;                        // 10
  std::uint32_t lastProfile = 0;                   // 11
  std::uint32_t uiState12 = 3;                     // 12
  std::uint32_t uiState13 = 0;                     // 13
  CString logoPicturePath = CString(u"\\xx.bmp");  // 14
  std::uint32_t logoFileType1 = 0;                 // 15
  std::uint32_t logoFileType2 = 0;                 // 16
  std::uint32_t uiState17 = 1;                     // 17
  CString ringtonePath;                            // 18
  std::uint32_t ringtoneFileType1 = 255;           // 19
  std::uint32_t ringtoneFileType2 = 1;             // 20
  std::int32_t phonebookConflictAnswer = 0;        // 21
  std::int32_t uiState22 = 0;                      // 22
  bool erasePhoneInbox = false;                    // 23
  std::int32_t nameView = 1;                       // 24: 1 "First, Last", 2 "Last, First"
  bool nameDisplayFlag = false;                    // 25
  std::vector<CString> recentRecipients;           // 26: newest first, at most 5
  CString backupPath;                              // 27
  std::uint32_t lastView = 1;                      // 28
  CString smsSound;                                // 29: empty = insms.wav beside the data
  CString callSound;                               // 30: empty = ringing.wav
  std::uint16_t smsValidity = 255;                 // 31: GSM relative validity octet

  // After a message went out: each recipient moves to the front (a number
  // IsSameNumber finds equal is removed first), then the list is cut to 5.
  void AddRecentRecipients(const std::vector<CString>& numbers);
};

// Why a settings file could not be used. The file is never overwritten
// with defaults in these cases.
enum class SettingsError {
  None,
  Missing,     // no file: defaults apply, nothing is wrong
  Unreadable,  // cannot be opened
  NotOurs,     // version outside any Quillon settings file
  Newer,       // written by a newer Quillon
  Truncated,   // ends before its last item
};

struct SettingsLoad {
  SettingsError error = SettingsError::None;
  std::string message;  // one line naming the file, empty when all is well
};

// Reads `path` into `settings` (which keeps its defaults where the file has
// no value). On any error other than Missing, `settings` is left at the
// defaults and the caller must not write the file back.
SettingsLoad LoadSettings(const std::string& path, Settings& settings);
// Writes the current layout atomically. False when the file could not be
// written; the old file is then unchanged.
bool SaveSettings(const std::string& path, const Settings& settings);

// Field by field: true when every item is equal.
bool SameSettings(const Settings& a, const Settings& b);
// Every item that `mine` changed against `base` is carried into `disk`;
// the items it left alone keep what `disk` holds (another process's
// changes).
void MergeSettings(const Settings& base, const Settings& mine, Settings& disk);

// The validity choices of the settings window, in display order.
struct ValidityChoice {
  const char* label;
  std::uint16_t value;
};
extern const ValidityChoice kValidityChoices[6];
// Index of the choice for a stored value; "Maximum" for unknown values.
int ValidityChoiceIndex(std::uint16_t value);

// Which memories of a newly connected phone's profile are synchronised with
// the address book (each profile's memories can be changed one by one
// afterwards). The settings file has no item for this and keeps its
// layout, so the choice lives in the registry stand-in of the
// configuration directory. Mirroring every memory is the default.
enum NewProfileSync : std::uint32_t {
  kNewProfileSyncNone = 0,
  kNewProfileSyncPhone = 1,  // the phone memory
  kNewProfileSyncSim = 2,    // the SIM memories
  kNewProfileSyncAll = 3,
};
std::uint32_t NewProfileAddressBookSync();
bool SetNewProfileAddressBookSync(std::uint32_t memories);

// The settings' external names (command line, JSON), in file order.
extern const char* const kSettingNames[31];

}  // namespace quillon
