/*
 * Starts and stops the application core and writes its settings and profile list back to the data
 * directory without losing changes made by other processes. Startup loads the settings and the
 * profile list, brings old lists and per-profile stores up to date, takes a snapshot of what was
 * read, and only then starts the connection thread. SaveProfiles and SaveSettings compare the
 * current state with that snapshot and, while holding the data-directory lock, merge it into the
 * file as it is now, then take the merged result as the new snapshot. Exit stops the connection
 * and saves, but only when start-up loaded the data.
 */
#include "app/core/app_core.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/file_replace.h"
#include "platform/paths.h"

namespace quillon {

namespace {
// Built on its first call, so the list exists whenever a registration runs, even from another
// file's static initialisation.
std::vector<ProfileStoreHooks>& Stores() {
  static std::vector<ProfileStoreHooks> stores;
  return stores;
}
}  // namespace

void RegisterProfileStore(ProfileStoreHooks hooks) { Stores().push_back(std::move(hooks)); }
// Removes every entry with that name, not only the first one; an unknown name leaves the list
// unchanged.
void UnregisterProfileStore(const std::string& name) {
  auto& s = Stores();
  s.erase(std::remove_if(s.begin(), s.end(), [&](const ProfileStoreHooks& h) { return name == h.name; }), s.end());
}
const std::vector<ProfileStoreHooks>& ProfileStores() { return Stores(); }

AppCore::AppCore(std::string dataDirectory) : dir_(std::move(dataDirectory)) {}

AppCore::~AppCore() { connection_.Stop(); }

// The order matters: directory, then settings, then profiles and their stores, then an optional
// rewrite, then the snapshot, then the connection; each fatal step returns before any later one
// runs.
StartupResult AppCore::Startup() {
  StartupResult r;
  if (!qpaths::EnsureDirectory(dir_)) {
    r.ok = false;
    r.message = "cannot create the data directory " + dir_;
    return r;
  }
  SettingsLoad s = LoadSettings(PathOf("Quillon.dat"), settings_);
  // A missing settings file is not an error: the defaults are used and are written on save.
  if (s.error != SettingsError::None && s.error != SettingsError::Missing) {
    // Keep the user's file: run on defaults, never write them over it.
    settingsWritable_ = false;
    r.warning = s.message;
  }
  // The connection gets the SMS validity from the settings before it starts.
  connection_.SetValidity(static_cast<std::uint8_t>(settings_.smsValidity));

  const std::string profilesPath = PathOf("Profiles.dat");
  ProfilesLoad p = profiles_.Load(profilesPath);
  bool rewrite = false;
  switch (p.error) {
    case ProfilesError::Missing:
      // Checked again under the lock because another process may have created the file since the
      // load; only when it still does not exist is the empty list written, and a failed write ends
      // start-up.
      if (!WithDataLock([&] { return qfile::Exists(profilesPath) || profiles_.Save(profilesPath); })) {
        r.ok = false;
        r.message = "cannot write " + profilesPath;
        return r;
      }
      break;
    case ProfilesError::Newer:
      r.ok = false;
      r.message = kNewerDatabasesMessage;
      return r;
    case ProfilesError::Unreadable:
    case ProfilesError::Truncated:
      r.ok = false;
      r.message = p.message;
      return r;
    case ProfilesError::None:
      // Lists written by version 520 or earlier add the warning, separated by a newline from any
      // settings warning, and are rewritten; lists before 564 are rewritten without a warning, so
      // for example 530 is rewritten silently.
      if (p.version <= 520) {
        // The old warning stands, but the profiles are kept: rewriting an
        // empty list would lose every one of them.
        if (!r.warning.empty()) r.warning += "\n";
        r.warning += kOldProfilesWarning;
        rewrite = true;
      }
      if (p.version < 564) rewrite = true;
      // Stores of older versions are brought up to date, profile by profile.
      for (CProfileItem& profile : profiles_.Items())
        for (const ProfileStoreHooks& store : ProfileStores())
          if (store.reorganise && !store.reorganise(*this, profile, p.version)) {
            r.ok = false;
            r.message = std::string("cannot reorganise the ") + store.name + " of profile " +
                        profile.m_strName.ToUtf8();
            return r;
          }
      break;
  }
  if (rewrite && !WithDataLock([&] { return profiles_.Save(profilesPath); })) {
    r.ok = false;
    r.message = "cannot rewrite " + profilesPath;
    return r;
  }
  // Set before the connection starts, so Exit still writes the data back when the connection
  // fails; the snapshot is the base that later saves compare against.
  loaded_ = true;
  RememberSavedState();

  if (!connection_.Start(MessageQueue::CurrentThreadId())) {
    r.ok = false;
    char buf[96];
    // The creation status is shown in hex in the fatal message.
    std::snprintf(buf, sizeof buf, "Cannot get instance of Mobile Module (Error: 0x%X)",
                  static_cast<unsigned>(connection_.CreationStatus()));
    r.message = buf;
    return r;
  }
  started_ = true;
  return r;
}

// The connection stops before the data is saved, and saving happens only when Startup got as far
// as loading; a failed start-up therefore never writes defaults over the files.
void AppCore::Exit() {
  if (started_) {
    connection_.Stop();
    started_ = false;
  }
  if (loaded_) {
    SaveProfiles();
    SaveSettings();
  }
  // Anything still queued for this thread carries heap results.
  Message m;
  while (MessageQueue::Current().Get(m, 0)) DisposeMessage(m);
}

// The removed list is cleared together with the base, because the new base no longer holds those
// profiles.
void AppCore::RememberSavedState() {
  settingsBase_ = settings_;
  profilesBase_ = profiles_.Items();
  profiles_.ForgetRemoved();
}

template <class F>
bool AppCore::WithDataLock(F f) {
  // The lock waits ScaledTimeout(kDataLockWaitMs) and tells lockWait_ when it has to wait; if it
  // is not taken, the error is recorded and f never runs; otherwise f runs while the lock object
  // is alive and its result is returned.
  ScopedDataLock lock(dir_, ScaledTimeout(kDataLockWaitMs), lockWait_);
  if (!lock.ok()) {
    saveError_ = lock.result().error;
    return false;
  }
  return f();
}

// Example: the base holds profiles 1 and 2, this process edited 2 and removed 1, and another
// process meanwhile added 3 on disk; the file reads {1,2,3}, becomes {2,3} after the removal, then
// {2',3}, and is saved with 3 kept.
bool AppCore::SaveProfiles() {
  saveError_.clear();
  auto baseOf = [&](std::uint32_t id) -> const CProfileItem* {
    for (const CProfileItem& b : profilesBase_)
      if (b.m_nId == id) return &b;
    return nullptr;
  };
  std::vector<const CProfileItem*> changed;
  for (const CProfileItem& mine : profiles_.Items()) {
    const CProfileItem* base = baseOf(mine.m_nId);
    if (!base || !SameProfile(*base, mine)) changed.push_back(&mine);
  }
  // Nothing edited or removed here: true with no lock and no file access.
  if (changed.empty() && profiles_.RemovedIds().empty()) return true;
  const std::string path = PathOf("Profiles.dat");
  return WithDataLock([&] {
    // What is on disk now: another process may have changed it since.
    ProfileList disk;
    ProfilesLoad l = disk.Load(path);
    // A missing file counts as an empty list, so the changed profiles are appended to it.
    if (l.error != ProfilesError::None && l.error != ProfilesError::Missing) {
      saveError_ = l.message.empty() ? "cannot read " + path : l.message;
      return false;
    }
    for (std::uint32_t id : profiles_.RemovedIds()) {
      int at = disk.Find(id);
      if (at >= 0) disk.Remove(static_cast<std::size_t>(at));
    }
    for (const CProfileItem* mine : changed) {
      int at = disk.Find(mine->m_nId);
      if (at >= 0)
        disk.Items()[static_cast<std::size_t>(at)] = *mine;
      else
        disk.Items().push_back(*mine);
    }
    if (!disk.Save(path)) {
      saveError_ = "cannot write " + path;
      return false;
    }
    // Take in what others changed in the profiles this process knows; the
    // objects stay where they are (callers hold references to them).
    for (CProfileItem& mine : profiles_.Items()) {
      int at = disk.Find(mine.m_nId);
      if (at >= 0) mine = disk.Items()[static_cast<std::size_t>(at)];
    }
    profilesBase_ = profiles_.Items();
    profiles_.ForgetRemoved();
    return true;
  });
}

// Returns false without a message when start-up could not read the file, so defaults are never
// written over it.
bool AppCore::SaveSettings() {
  saveError_.clear();
  if (!settingsWritable_) return false;
  if (SameSettings(settings_, settingsBase_)) return true;
  const std::string path = PathOf("Quillon.dat");
  return WithDataLock([&] {
    Settings disk;
    SettingsLoad l = LoadSettings(path, disk);
    if (l.error != SettingsError::None && l.error != SettingsError::Missing) {
      saveError_ = l.message;
      return false;
    }
    // MergeSettings gets the base, this process's settings and the file's current contents, and
    // leaves the result in disk, which is what gets written.
    MergeSettings(settingsBase_, settings_, disk);
    if (!quillon::SaveSettings(path, disk)) {
      saveError_ = "cannot write " + path;
      return false;
    }
    // Both the current settings and the base become what was written, so the next save only
    // compares against the file.
    settings_ = disk;
    settingsBase_ = disk;
    return true;
  });
}

// The wait is scaled like the lock timeout, ends early on the cancel event, and passes messages to
// the dispatcher meanwhile.
bool AppCore::Pause(std::uint32_t ms) { return PumpPause(ScaledTimeout(ms), &cancel_, dispatch_); }

}  // namespace quillon
