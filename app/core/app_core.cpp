#include "app/core/app_core.h"

#include <unistd.h>

#include <cstdio>

#include "platform/paths.h"

namespace quillon {

namespace {
std::vector<ProfileStoreHooks>& Stores() {
  static std::vector<ProfileStoreHooks> stores;
  return stores;
}
}  // namespace

void RegisterProfileStore(ProfileStoreHooks hooks) { Stores().push_back(std::move(hooks)); }
const std::vector<ProfileStoreHooks>& ProfileStores() { return Stores(); }

AppCore::AppCore(std::string dataDirectory) : dir_(std::move(dataDirectory)) {}

AppCore::~AppCore() { connection_.Stop(); }

StartupResult AppCore::Startup() {
  StartupResult r;
  if (!qpaths::EnsureDirectory(dir_)) {
    r.ok = false;
    r.message = "cannot create the data directory " + dir_;
    return r;
  }
  SettingsLoad s = LoadSettings(PathOf("Quillon.dat"), settings_);
  if (s.error != SettingsError::None && s.error != SettingsError::Missing) {
    // Keep the user's file: run on defaults, never write them over it.
    settingsWritable_ = false;
    r.warning = s.message;
  }
  connection_.SetValidity(static_cast<std::uint8_t>(settings_.smsValidity));

  const std::string profilesPath = PathOf("Profiles.dat");
  ProfilesLoad p = profiles_.Load(profilesPath);
  bool rewrite = false;
  switch (p.error) {
    case ProfilesError::Missing:
      if (!profiles_.Save(profilesPath)) {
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
  if (rewrite && !profiles_.Save(profilesPath)) {
    r.ok = false;
    r.message = "cannot rewrite " + profilesPath;
    return r;
  }
  loaded_ = true;

  if (!connection_.Start(MessageQueue::CurrentThreadId())) {
    r.ok = false;
    char buf[96];
    std::snprintf(buf, sizeof buf, "Cannot get instance of Mobile Module (Error: 0x%X)",
                  static_cast<unsigned>(connection_.CreationStatus()));
    r.message = buf;
    return r;
  }
  started_ = true;
  return r;
}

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

bool AppCore::SaveProfiles() { return profiles_.Save(PathOf("Profiles.dat")); }

bool AppCore::SaveSettings() {
  if (!settingsWritable_) return false;
  return quillon::SaveSettings(PathOf("Quillon.dat"), settings_);
}

Reply AppCore::Request(std::uint32_t code, std::intptr_t argument, bool strict) {
  return SendRequest(connection_.ThreadId(), code, argument, &cancel_, dispatch_, strict);
}

bool AppCore::Pause(std::uint32_t ms) { return PumpPause(ScaledTimeout(ms), &cancel_, dispatch_); }

}  // namespace quillon
