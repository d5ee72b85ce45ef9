/*
 * Reads, writes, compares and merges the application settings file, a typed archive holding a
 * version followed by fields in a fixed order. LoadSettings accepts every layout from 500 up to
 * kSettingsVersion: it reads a field only when the file's version has it and otherwise keeps a
 * default. SaveSettings always writes the current layout through a replacement file. ForEachItem
 * walks the same 31 fields in file order for SameSettings and MergeSettings, and kSettingNames
 * names them in that order.
 */
#include "app/core/settings.h"

#include "platform/com/registry.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "device/codec/sms.h"
#include "device/data/archive.h"

namespace quillon {

// Each label pairs with the value stored as smsValidity; ValidityChoiceIndex maps a stored value
// back to its row.
const ValidityChoice kValidityChoices[6] = {
    {"1 hour", 11}, {"6 hours", 71}, {"24 hours", 167}, {"72 hours", 169}, {"1 week", 173}, {"Maximum", 255},
};

int ValidityChoiceIndex(std::uint16_t value) {
  for (int i = 0; i < 6; ++i)
    if (kValidityChoices[i].value == value) return i;
  // A stored value not in the table, such as 100, selects row 5, "Maximum".
  return 5;
}

// One name per Settings field, in the same order ForEachItem visits them.
const char* const kSettingNames[31] = {
    "version",          "logo_path",           "reserved_text",
    "connection_type",  "phone_family",        "port",
    "request_delivery_reports", "save_sent",   "delete_contacts_from_addressbook",
    "show_deleted",     "last_profile",        "ui_state_12",
    "ui_state_13",      "logo_picture_path",   "logo_file_type_1",
    "logo_file_type_2", "ui_state_17",         "ringtone_path",
    "ringtone_file_type_1", "ringtone_file_type_2", "phonebook_conflict_answer",
    "ui_state_22",      "erase_phone_inbox",   "name_view",
    "name_display_flag", "recent_recipients",  "backup_path",
    "last_view",        "sms_sound",           "call_sound",
    "sms_validity",
};

// Keeps the list newest first, without duplicates and at most 5 long. For example, adding [B, C]
// to [A, B] removes B and puts it in front, giving [B, A], and then adds C, giving [C, B, A].
// Empty numbers are skipped.
void Settings::AddRecentRecipients(const std::vector<CString>& numbers) {
  for (const CString& n : numbers) {
    if (n.IsEmpty()) continue;
    for (auto it = recentRecipients.begin(); it != recentRecipients.end();) {
      if (IsSameNumber(*it, n, true))
        it = recentRecipients.erase(it);
      else
        ++it;
    }
    recentRecipients.insert(recentRecipients.begin(), n);
  }
  if (recentRecipients.size() > 5) recentRecipients.resize(5);
}

namespace {
// Oldest settings layout we know of; anything below is not a settings file
// of ours.
constexpr std::uint32_t kOldestSettingsVersion = 500;
// A recipient list longer than this cannot come from us.
constexpr std::int32_t kMaxStoredRecipients = 1000;

bool ReadBool(CMyArchive& ar) {
  unsigned char b = 0;
  ar >> b;
  return b != 0;
}

void WriteBool(CMyArchive& ar, bool v) { ar << static_cast<unsigned char>(v ? 1 : 0); }
}  // namespace

SettingsLoad LoadSettings(const std::string& path, Settings& out) {
  SettingsLoad result;
  // A missing file is reported without a message, apart from one that exists but cannot be opened.
  if (access(path.c_str(), F_OK) != 0) {
    result.error = SettingsError::Missing;
    return result;
  }
  CMyFile file;
  if (!file.Open(path, CMyFile::modeRead)) {
    result.error = SettingsError::Unreadable;
    result.message = "cannot read settings file " + path;
    return result;
  }
  Settings s;
  CMyArchive ar(&file);
  unsigned long version = 0;
  ar >> version;
  // A file too short for a version, or with a version outside 500–0xFFFF, is refused as NotOurs,
  // and `out` is left untouched.
  if (ar.HitEndOfFile() || version < kOldestSettingsVersion || version > 0xFFFF) {
    result.error = SettingsError::NotOurs;
    result.message = "settings file " + path + " is not a Quillon settings file; left as it is";
    return result;
  }
  // Later layouts may add or reorder fields, so reading one would misplace values; the file is
  // refused instead.
  if (version > kSettingsVersion) {
    result.error = SettingsError::Newer;
    result.message = "settings file " + path + " was written by a newer version of Quillon (version " +
                     std::to_string(version) + "); please upgrade";
    return result;
  }
  // Fields are read into the local `s` in the order SaveSettings writes them; `out` changes only
  // after every check has passed.
  const std::uint32_t v = static_cast<std::uint32_t>(version);
  s.version = v;
  ar >> s.logoPath >> s.reservedText;
  int i32 = 0;
  ar >> i32;
  s.connectionType = i32;
  ar >> i32;
  s.phoneFamily = i32;
  // Before 528 the port was a single byte; 3 becomes "COM3:".
  if (v < 528) {
    unsigned char n = 0;
    ar >> n;
    s.port = CString::Formatted("COM%d:", n);
  } else {
    ar >> s.port;
  }
  s.requestDeliveryReports = ReadBool(ar);
  s.saveSent = ReadBool(ar);
  s.deleteContactsFromAddressBook = ReadBool(ar);
  s.showDeleted = ReadBool(ar);
  unsigned int u32 = 0;
  ar >> u32;
  s.lastProfile = u32;
  unsigned long ul = 0;
  if (v < 513) {
    s.uiState12 = 3;
  } else {
    ar >> ul;
    s.uiState12 = static_cast<std::uint32_t>(ul);
  }
  // The test is strict: a version-513 file has uiState12 but not this block, which starts at 514.
  if (v > 513) {
    ar >> ul;
    s.uiState13 = static_cast<std::uint32_t>(ul);
    ar >> s.logoPicturePath;
    ar >> ul;
    s.logoFileType1 = static_cast<std::uint32_t>(ul);
    ar >> ul;
    s.logoFileType2 = static_cast<std::uint32_t>(ul);
  }
  // Below 534 the picture path is replaced by this fixed value, even if one was just read.
  if (v < 534) s.logoPicturePath = CString(u"\\xx.bmp");
  if (v < 514) {
    s.uiState17 = 1;
    s.ringtonePath.Empty();
    s.ringtoneFileType1 = 255;
    s.ringtoneFileType2 = 1;
  } else {
    ar >> ul;
    s.uiState17 = static_cast<std::uint32_t>(ul);
    ar >> s.ringtonePath;
    ar >> ul;
    s.ringtoneFileType1 = static_cast<std::uint32_t>(ul);
    ar >> ul;
    s.ringtoneFileType2 = static_cast<std::uint32_t>(ul);
  }
  // Also strict: these two fields exist from 515; earlier files keep the Settings defaults.
  if (v > 514) {
    ar >> i32;
    s.phonebookConflictAnswer = i32;
    ar >> i32;
    s.uiState22 = i32;
  }
  s.erasePhoneInbox = v < 516 ? false : ReadBool(ar);
  if (v >= 517) {
    ar >> i32;
    s.nameView = i32;
  }
  if (v >= 518) {
    s.nameDisplayFlag = ReadBool(ar);
    int n = 0;
    ar >> n;
    // A negative or huge count rejects the file rather than looping over garbage.
    if (n < 0 || n > kMaxStoredRecipients) {
      result.error = SettingsError::NotOurs;
      result.message = "settings file " + path + " is damaged (recipient list); left as it is";
      return result;
    }
    // The loop stops early at end of file; the check after the last field then reports Truncated.
    for (int k = 0; k < n && !ar.HitEndOfFile(); ++k) {
      CString number;
      ar >> number;
      s.recentRecipients.push_back(number);
    }
  }
  if (v >= 519) ar >> s.backupPath;
  if (v >= 520) {
    ar >> u32;
    s.lastView = u32;
  }
  if (v >= 550) ar >> s.smsSound >> s.callSound;
  if (v >= 551) {
    unsigned short us = 255;
    ar >> us;
    s.smsValidity = us;
  }
  // One check after the last read catches a short read at any earlier point, so a cut-off file
  // never overwrites `out`.
  if (ar.HitEndOfFile()) {
    result.error = SettingsError::Truncated;
    result.message = "settings file " + path + " is truncated; left as it is";
    return result;
  }
  out = s;
  return result;
}

bool SaveSettings(const std::string& path, const Settings& s) {
  // Through the file-replacement routine: a crash leaves either the old
  // settings or the new ones.
  CMyFile file;
  if (!file.OpenReplacement(path)) return false;
  bool ok = false;
  {
    {
      CMyArchive ar(&file);
      // Always writes kSettingsVersion and every field, so saving a settings object loaded from an
      // older file upgrades it to the current layout.
      ar << static_cast<unsigned long>(kSettingsVersion) << s.logoPath << s.reservedText << static_cast<int>(s.connectionType)
         << static_cast<int>(s.phoneFamily) << s.port;
      WriteBool(ar, s.requestDeliveryReports);
      WriteBool(ar, s.saveSent);
      WriteBool(ar, s.deleteContactsFromAddressBook);
      WriteBool(ar, s.showDeleted);
      ar << static_cast<unsigned int>(s.lastProfile) << static_cast<unsigned long>(s.uiState12)
         << static_cast<unsigned long>(s.uiState13) << s.logoPicturePath << static_cast<unsigned long>(s.logoFileType1)
         << static_cast<unsigned long>(s.logoFileType2) << static_cast<unsigned long>(s.uiState17) << s.ringtonePath
         << static_cast<unsigned long>(s.ringtoneFileType1) << static_cast<unsigned long>(s.ringtoneFileType2)
         << static_cast<int>(s.phonebookConflictAnswer) << static_cast<int>(s.uiState22);
      WriteBool(ar, s.erasePhoneInbox);
      ar << static_cast<int>(s.nameView);
      WriteBool(ar, s.nameDisplayFlag);
      ar << static_cast<int>(s.recentRecipients.size());
      for (const CString& r : s.recentRecipients) ar << r;
      ar << s.backupPath << static_cast<unsigned int>(s.lastView) << s.smsSound << s.callSound
         << static_cast<unsigned short>(s.smsValidity);
      ar.Flush();
      // The archive's scope ends here, before CommitReplacement moves the new file into place.
      ok = !ar.WriteFailed();
    }
  }
  if (!ok) return false;  // the temporary goes with `file`
  return file.CommitReplacement();
}

namespace {
// Applies `f` to every item of the three settings objects, in file order.
template <class F>
void ForEachItem(const Settings& a, const Settings& b, Settings* c, F f) {
// Passes the field of `a`, the field of `b`, and a pointer to the field of `c` (null when `c` is
// null) to `f`.
#define QUILLON_SETTING(field) f(a.field, b.field, c ? &c->field : nullptr)
  QUILLON_SETTING(version);
  QUILLON_SETTING(logoPath);
  QUILLON_SETTING(reservedText);
  QUILLON_SETTING(connectionType);
  QUILLON_SETTING(phoneFamily);
  QUILLON_SETTING(port);
  QUILLON_SETTING(requestDeliveryReports);
  QUILLON_SETTING(saveSent);
  QUILLON_SETTING(deleteContactsFromAddressBook);
  QUILLON_SETTING(showDeleted);
  QUILLON_SETTING(lastProfile);
  QUILLON_SETTING(uiState12);
  QUILLON_SETTING(uiState13);
  QUILLON_SETTING(logoPicturePath);
  QUILLON_SETTING(logoFileType1);
  QUILLON_SETTING(logoFileType2);
  QUILLON_SETTING(uiState17);
  QUILLON_SETTING(ringtonePath);
  QUILLON_SETTING(ringtoneFileType1);
  QUILLON_SETTING(ringtoneFileType2);
  QUILLON_SETTING(phonebookConflictAnswer);
  QUILLON_SETTING(uiState22);
  QUILLON_SETTING(erasePhoneInbox);
  QUILLON_SETTING(nameView);
  QUILLON_SETTING(nameDisplayFlag);
  QUILLON_SETTING(recentRecipients);
  QUILLON_SETTING(backupPath);
  QUILLON_SETTING(lastView);
  QUILLON_SETTING(smsSound);
  QUILLON_SETTING(callSound);
  QUILLON_SETTING(smsValidity);
#undef QUILLON_SETTING
}
}  // namespace

bool SameSettings(const Settings& a, const Settings& b) {
  bool same = true;
  // Compares all 31 fields with ==, including version.
  ForEachItem(a, b, nullptr, [&](const auto& x, const auto& y, auto*) { same = same && x == y; });
  return same;
}

// Three-way merge: each field that differs between `base` and `mine` is copied into `disk`, and
// other fields keep disk's value. With base port "COM1:", mine "COM3:" and disk "COM2:", disk
// becomes "COM3:"; if mine were still "COM1:", disk would keep "COM2:".
void MergeSettings(const Settings& base, const Settings& mine, Settings& disk) {
  ForEachItem(base, mine, &disk, [](const auto& was, const auto& now, auto* out) {
    if (!(was == now)) *out = now;
  });
}

namespace {
const char kPreferencesKey[] = "HKEY_CURRENT_USER\\Software\\Quillon";
const char kNewProfileSyncValue[] = "NewProfileAddressBookSync";
}  // namespace

std::uint32_t NewProfileAddressBookSync() {
  auto v = qreg::GetDword(kPreferencesKey, kNewProfileSyncValue);
  // Bits outside kNewProfileSyncAll are dropped; an absent value means all of them.
  return v ? (*v & kNewProfileSyncAll) : kNewProfileSyncAll;
}

bool SetNewProfileAddressBookSync(std::uint32_t memories) {
  // Only bits within kNewProfileSyncAll are stored; the result is whether the registry write
  // succeeded.
  return SUCCEEDED(qreg::SetDword(kPreferencesKey, kNewProfileSyncValue, memories & kNewProfileSyncAll));
}

}  // namespace quillon
