#pragma once
// The application core both front ends start from: data directory,
// settings, the profile list, the connection thread, the cancel event, and
// orderly start-up and exit.
//
// Thread rules: an AppCore belongs to the front end's thread (the "user
// interface thread"); only the connection thread talks to the phone.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/connection_thread.h"
#include "app/core/data_lock.h"
#include "app/core/profiles.h"
#include "app/core/settings.h"

namespace quillon {

// How start-up went; `message` is what to tell the user (empty when
// nothing needs saying).
struct StartupResult {
  bool ok = true;
  std::string message;   // fatal: the application must end
  std::string warning;   // shown, then start-up goes on
};

class AppCore;

// A store that keeps files per profile (phonebook, SMS) hooks into the
// profile's life here. Front ends register the stores they link, before
// start-up.
struct ProfileStoreHooks {
  const char* name = "";
  // A profile is being created (before it joins the list): create the
  // store's files. False stops the creation.
  std::function<bool(AppCore&, CProfileItem&)> created;
  // A profile's files are being deleted.
  std::function<void(AppCore&, const CProfileItem&)> deleted;
  // Start-up found a profile list written by `version`: bring this
  // profile's files up to date. False ends start-up.
  std::function<bool(AppCore&, CProfileItem&, std::uint32_t version)> reorganise;
};
void RegisterProfileStore(ProfileStoreHooks hooks);
// Takes the stores registered under `name` out again (a test's store must
// not outlive the test that registered it).
void UnregisterProfileStore(const std::string& name);
const std::vector<ProfileStoreHooks>& ProfileStores();

class AppCore {
 public:
  explicit AppCore(std::string dataDirectory);
  ~AppCore();

  // Settings, profile list (with the version rules), connection thread.
  StartupResult Startup();
  // Writes the profile list and the settings back (only when start-up
  // finished loading them), stops the connection thread.
  void Exit();

  const std::string& DataDirectory() const { return dir_; }
  std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }
  Settings& GetSettings() { return settings_; }
  ProfileList& Profiles() { return profiles_; }
  CConnectionThread& Connection() { return connection_; }
  Event& CancelEvent() { return cancel_; }
  bool DatabasesLoaded() const { return loaded_; }
  bool SettingsWritable() const { return settingsWritable_; }

  // The typed client of the connection thread for the calling thread:
  // waits end on the cancel event; messages that arrive meanwhile go to the
  // dispatcher (or are kept for later).
  PhoneClient Phone(bool strict = false) { return PhoneClient(connection_.ThreadId(), &cancel_, dispatch_, strict); }
  void SetDispatcher(Dispatcher d) { dispatch_ = std::move(d); }
  // Pauses `ms` while pumping messages; false when cancelled.
  bool Pause(std::uint32_t ms);

  // Write back what this process changed, merged with what the file holds
  // now (another process may have changed other items or profiles since
  // start-up); nothing is written when nothing changed here. Both take the
  // data-directory lock around their write. False when the file could not
  // be read or written (LastSaveError says why).
  bool SaveProfiles();
  bool SaveSettings();
  const std::string& LastSaveError() const { return saveError_; }
  // Told once when a write has to wait for another Quillon process.
  void SetLockWaitNotice(std::function<void(const std::string& holder)> f) { lockWait_ = std::move(f); }
  const std::function<void(const std::string& holder)>& LockWaitNotice() const { return lockWait_; }

 private:
  void RememberSavedState();
  template <class F>
  bool WithDataLock(F f);

  std::string dir_;
  Settings settings_;
  Settings settingsBase_;  // as read from (or last written to) the file
  ProfileList profiles_;
  std::vector<CProfileItem> profilesBase_;  // likewise, for the profiles this process knows
  std::string saveError_;
  std::function<void(const std::string& holder)> lockWait_;
  CConnectionThread connection_;
  Event cancel_{true};
  Dispatcher dispatch_;
  bool loaded_ = false;
  bool settingsWritable_ = true;
  bool started_ = false;
};

}  // namespace quillon
