/*
 * Connects a phone through the connection thread in six steps reported to the front end, then
 * recognises the phone by its serial number or creates a profile for it, records it as the last
 * profile and saves the profile list. It also keeps per-profile connection tuning in the registry
 * hive, and builds a connection target from the settings or from a profile. ConnectUi callbacks
 * are optional: a missing progress or warn callback is skipped, and a missing profile-name prompt
 * counts as cancelling.
 */
#include "app/core/connect.h"

#include <algorithm>
#include <string>

#include "device/data/internal_error.h"
#include "platform/com/registry.h"

namespace quillon {

// Indexed by the step numbers 0 to 5 that the progress callback and fail receive; step 0 is shown
// with its own text that names the connection.
const char* const kConnectSteps[6] = {
    "Connecting to phone",    "Getting serial number",     "Getting phonebook info",
    "Getting model name",     "Getting SMS center number", "Getting caller groups",
};

// Only the serial and cable types name the port; an unknown type shows "Unknown".
CString ConnectionDescription(ConnectionType type, const CString& port) {
  const std::string p = port.ToUtf8();
  switch (type) {
    case ATInfrared: return CString(u"General, IR");
    case ATSerial: return CString::Formatted("General, %s", p.c_str());
    case NokiaInfrared: return CString(u"Nokia, IR");
    case NokiaDirectIR: return CString(u"Nokia, Serial IR");
    case NokiaCable: return CString::Formatted("Nokia, Cable, %s", p.c_str());
    case NokiaBluetooth: return CString(u"Nokia, BT");
    case ObexInfrared: return CString(u"Ericsson/Siemens, IR");
    case ObexSerial: return CString::Formatted("Ericsson, %s", p.c_str());
    case ObexBluetooth: return CString(u"Ericsson/Siemens, BT");
    default: return CString(u"Unknown");
  }
}

namespace {
// Each profile has its own key; profile 7 uses ...\Profiles\7\Connection.
std::string TuningKey(std::uint32_t profileId) {
  return "HKEY_CURRENT_USER\\Software\\Quillon\\Profiles\\" + std::to_string(profileId) + "\\Connection";
}
constexpr char kSerialSpeedValue[] = "SerialSpeed";
}  // namespace

// Only these speeds are accepted; any other stored speed is read as 0.
const std::uint32_t kSerialSpeeds[10] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};

bool IsSerialSpeed(std::uint32_t speed) {
  return std::find(std::begin(kSerialSpeeds), std::end(kSerialSpeeds), speed) != std::end(kSerialSpeeds);
}

bool HasSerialSpeed(ConnectionType type) { return type == ATSerial || type == ObexSerial; }

// Each value replaces the ConnectionTuning default only when it is present and stored as a DWORD;
// a stored speed of 14400 is not in the list and becomes 0.
ConnectionTuning LoadConnectionTuning(std::uint32_t profileId) {
  ConnectionTuning t;
  const qreg::Hive hive = qreg::Load();
  const std::string key = TuningKey(profileId);
  auto dword = [&](const char* name, std::uint32_t& out) {
    const qreg::Value* v = hive.GetValue(key, name);
    if (v && v->type == qreg::ValueType::Dword) out = v->dword;
  };
  dword(kSerialSpeedValue, t.serialSpeed);
  // A speed edited in by hand that no line takes is not tried.
  if (!IsSerialSpeed(t.serialSpeed)) t.serialSpeed = 0;
  dword("OpenSettleMs", t.openSettleMs);
  dword("ResyncQuietMs", t.resyncQuietMs);
  return t;
}

// Zero deletes the value instead of writing it, so a later load keeps the ConnectionTuning
// default; the result is whether the hive update succeeded.
bool SaveSerialSpeed(std::uint32_t profileId, std::uint32_t speed) {
  const std::string key = TuningKey(profileId);
  return SUCCEEDED(qreg::Update([&](qreg::Hive& h) {
    if (speed) {
      h.SetDword(key, kSerialSpeedValue, speed);
      return;
    }
    if (qreg::Key* k = h.FindKey(key))
      k->values.erase(std::remove_if(k->values.begin(), k->values.end(),
                                     [](const qreg::Value& v) { return v.name == kSerialSpeedValue; }),
                      k->values.end());
  }));
}

SConnectRequest ConnectRequestFor(const ConnectTarget& target) {
  SConnectRequest req;
  req.type = target.type;
  req.port = target.port;
  for (int i = 0; i < 6; ++i) req.bdAddr[i] = target.bdAddr[static_cast<std::size_t>(i)];
  req.irmc = target.irmc;
  // Only ATSerial and ObexSerial pass a serial speed; every other type sends 0.
  req.serialSpeed = HasSerialSpeed(target.type) ? target.tuning.serialSpeed : 0;
  req.openSettleMs = target.tuning.openSettleMs;
  req.resyncQuietMs = target.tuning.resyncQuietMs;
  return req;
}

// Settings alone carry no address or tuning, and IrMC is assumed.
ConnectTarget TargetFromSettings(const Settings& s) {
  ConnectTarget t;
  t.type = static_cast<ConnectionType>(s.connectionType);
  t.port = s.port;
  t.phoneFamily = static_cast<std::uint8_t>(s.phoneFamily);
  t.irmc = 1;
  return t;
}

// The last profile's stored tuning is used only when that profile uses the same type and port as
// the settings; an unknown profile leaves the defaults.
ConnectTarget TargetFromSettings(const Settings& s, const ProfileList& profiles) {
  ConnectTarget t = TargetFromSettings(s);
  const int last = profiles.Find(s.lastProfile);
  if (last < 0) return t;
  const CProfileItem& p = profiles.Items()[static_cast<std::size_t>(last)];
  if (static_cast<std::int32_t>(p.m_nConnectionType) == s.connectionType && p.m_strPort == s.port)
    t.tuning = LoadConnectionTuning(p.m_nId);
  return t;
}

// The index lets ConnectPhone check that the phone is this profile's own phone.
ConnectTarget TargetFromProfile(const CProfileItem& p, int index) {
  ConnectTarget t;
  t.type = static_cast<ConnectionType>(p.m_nConnectionType);
  t.port = p.m_strPort;
  t.bdAddr = p.m_btAddress;
  t.irmc = p.m_bIrMC;
  t.phoneFamily = p.m_nPhoneFamily;
  t.profileIndex = index;
  t.tuning = LoadConnectionTuning(p.m_nId);
  return t;
}

namespace {
constexpr char kFirstConnectQuestion[] =
    "You are going to connect phone for the first time. You should check your connection type settings\n\n"
    "Do you wish to continue with connecting phone?";
constexpr char kWrongPhone[] = "You have been trying to connect wrong phone.";
constexpr char kMissingFields[] =
    "Due to changes to the internal structure of phonebook database, please set up the missing fields for Pocket "
    "Outlook";

void Step(const ConnectUi& ui, int step, const CString& text, StepState s) {
  if (ui.progress) ui.progress(step, text, s);
}

// Applies the connection the phone came through to a profile.
void TakeConnection(CProfileItem& p, const ConnectTarget& t, const std::uint8_t bd[6]) {
  // IrMC is stored as 0 or 1 whatever nonzero value the target holds.
  p.m_nConnectionType = static_cast<std::uint32_t>(t.type);
  p.m_strPort = t.port;
  p.m_nPhoneFamily = t.phoneFamily;
  p.m_bIrMC = static_cast<std::uint8_t>(t.irmc ? 1 : 0);
  for (int i = 0; i < 6; ++i) p.m_btAddress[static_cast<std::size_t>(i)] = bd[i];
}

// Recognises the phone or creates its profile; returns its index or -1.
int RecognizeOrCreate(AppCore& app, const ConnectTarget& target, ConnectOutcome& o, const ConnectUi& ui,
                      const std::uint8_t bd[6]) {
  ProfileList& list = app.Profiles();
  // A known serial updates the profile in place: caller groups are replaced only when the phone
  // reports at least as many, the SMS centre is filled only when it is empty, and the connection
  // is taken from this call.
  int index = list.FindBySerial(o.serial);
  if (index >= 0) {
    CProfileItem& p = list.Items()[static_cast<std::size_t>(index)];
    if (o.callerGroups.size() >= p.m_callerGroups.size()) p.m_callerGroups = o.callerGroups;
    TakeConnection(p, target, bd);
    if (p.m_strSmsCentre.IsEmpty()) p.m_strSmsCentre = o.smsCentre;
    // Only for the same driver family are the phone's memory fields that memory 1 lacks added; the
    // user is warned once when any were added.
    if (static_cast<std::int32_t>(p.m_nFamily) == o.family) {
      CPhonebookProperty& stored = p.GetPhonebookProperty(1);
      bool missing = false;
      for (const SPhonebookItem& item : o.phoneMemory.m_items) {
        if (stored.GetPhonebookItem(item.type).type != 0) continue;
        stored.AddItem(item.type, item.maxLength, item.count);
        missing = true;
      }
      if (missing && ui.warn) ui.warn(kMissingFields);
    }
    return index;
  }

  CString prompt = CString::Formatted("This %s hasn't been connected before.\nPlease write name of the new profile",
                                      o.model.ToUtf8().c_str());
  // No answer, or no prompt callback, disconnects and marks the outcome cancelled.
  std::optional<CString> name = ui.askProfileName ? ui.askProfileName(prompt) : std::nullopt;
  if (!name) {
    app.Phone().Disconnect();
    o.cancelled = true;
    return -1;
  }
  CProfileItem p;
  // A new profile holds the phone's memory (1) and a SIM memory (2), and the flags are read from
  // the phone.
  p.m_nId = list.NextFreeId();
  p.m_strName = *name;
  p.m_nFamily = static_cast<std::uint32_t>(o.family);
  p.m_nSmsFamily = p.m_nFamily;
  p.m_callerGroups = o.callerGroups;
  p.m_strSerial = o.serial;
  p.m_strModel = o.model;
  p.m_strSmsCentre = o.smsCentre;
  TakeConnection(p, target, bd);
  p.m_memories.push_back(o.phoneMemory);
  CPhonebookProperty sim;
  sim.CreateSIM();
  sim.m_nMemory = 2;
  sim.m_strName = u"SIM card";
  p.m_memories.push_back(sim);
  app.Phone().GetFlags(p.m_nSmsFlags, p.m_nPhonebookFlags);
  // Each store creates its files for the new profile (SMS folders, an
  // empty phonebook).
  for (const ProfileStoreHooks& store : ProfileStores()) {
    // A store that fails disconnects and sets E_FAIL, and the profile is never added to the list.
    if (store.created && !store.created(app, p)) {
      if (ui.warn) ui.warn(std::string("cannot create the ") + store.name + " of the new profile");
      app.Phone().Disconnect();
      o.status = E_FAIL;
      return -1;
    }
  }
  // The profile joins the list only after every store has created its files; it is appended, so
  // its index is size − 1.
  list.Items().push_back(p);
  o.newProfile = true;
  return static_cast<int>(list.Items().size()) - 1;
}
}  // namespace

ConnectOutcome ConnectPhone(AppCore& app, const ConnectTarget& target, const ConnectUi& ui) {
  ConnectOutcome o;
  // The first-connection question is asked only when no profile exists and a confirm callback is
  // given; declining returns APP_E_CANCELLED.
  if (app.Profiles().Items().empty() && ui.confirm && !ui.confirm(kFirstConnectQuestion)) {
    o.declined = true;
    o.status = APP_E_CANCELLED;
    return o;
  }
  const CProfileItem* known =
      target.profileIndex >= 0 ? &app.Profiles().Items()[static_cast<std::size_t>(target.profileIndex)] : nullptr;

  // Marks the step failed and stores hr; a cancel returns quietly, and any other failure
  // disconnects (unless Connect itself failed at step 0), pauses one second and then shows the
  // wrong-phone warning when that caused it.
  auto fail = [&](int step, HRESULT hr) {
    Step(ui, step, CString(kConnectSteps[step]), StepState::Failed);
    o.status = hr;
    if (hr == APP_E_CANCELLED) {
      o.cancelled = true;  // ends quietly
      return o;
    }
    if (step > 0) app.Phone().Disconnect();
    app.Pause(1000);
    if (o.wrongPhone && ui.warn) ui.warn(kWrongPhone);
    return o;
  };

  // 1. Open the connection.
  CString first = CString::Formatted("Connect: %s", ConnectionDescription(target.type, target.port).ToUtf8().c_str());
  Step(ui, 0, first, StepState::Running);
  SConnectRequest req = ConnectRequestFor(target);
  HRESULT hr = app.Phone().Connect(req);
  if (FAILED(hr)) return fail(0, hr);
  Step(ui, 0, first, StepState::Succeeded);

  // 2. Serial number; a known profile must find its own phone.
  Step(ui, 1, CString(kConnectSteps[1]), StepState::Running);
  hr = app.Phone().GetIMEI(o.serial);
  // A chosen profile that meets a phone with another serial fails with E_INVALIDARG and wrongPhone
  // set.
  if (SUCCEEDED(hr) && known && known->m_strSerial != o.serial) {
    o.wrongPhone = true;
    hr = E_INVALIDARG;
  }
  if (FAILED(hr)) return fail(1, hr);
  Step(ui, 1, CString(kConnectSteps[1]), StepState::Succeeded);

  // 3. Phonebook description and driver family.
  Step(ui, 2, CString(kConnectSteps[2]), StepState::Running);
  o.phoneMemory = CPhonebookProperty();
  hr = app.Phone().GetPhonebookProperty(o.phoneMemory);
  if (FAILED(hr)) return fail(2, hr);
  o.phoneMemory.m_strName = u"Phone memory";
  o.phoneMemory.m_nMemory = 1;
  // A successful result is itself the driver family number.
  hr = app.Phone().DriverFamily();
  if (FAILED(hr)) return fail(2, hr);
  o.family = hr;
  Step(ui, 2, CString(kConnectSteps[2]), StepState::Succeeded);

  // 4. Model.
  Step(ui, 3, CString(kConnectSteps[3]), StepState::Running);
  hr = app.Phone().GetModelName(o.model);
  if (FAILED(hr)) return fail(3, hr);
  Step(ui, 3, CString(kConnectSteps[3]), StepState::Succeeded);

  // 5. SMS centre.
  Step(ui, 4, CString(kConnectSteps[4]), StepState::Running);
  hr = app.Phone().GetSMSCenterNumber(o.smsCentre);
  if (FAILED(hr)) return fail(4, hr);
  Step(ui, 4, CString(kConnectSteps[4]), StepState::Succeeded);

  // 6. Caller groups.
  Step(ui, 5, CString(kConnectSteps[5]), StepState::Running);
  // A success result is the group count; with 3 the groups 1, 2 and 3 are fetched in order, and
  // any failure ends the connection at step 5.
  hr = app.Phone().GetNumberOfCallerGroups();
  if (FAILED(hr)) return fail(5, hr);
  for (int i = 1; i <= hr; ++i) {
    SCallerGroup group;
    group.group = i;
    HRESULT g = app.Phone().GetCallerGroup(group);
    if (FAILED(g)) return fail(5, g);
    o.callerGroups.push_back(group.name);
  }
  Step(ui, 5, CString(kConnectSteps[5]), StepState::Succeeded);

  std::uint32_t features = 0;
  // Features are optional: a failure leaves 0.
  if (FAILED(app.Phone().GetSupportedFeatures(features))) features = 0;
  o.features = features;
  // No pause here: the phone has answered everything, and the progress
  // display shows the last step as done without one.
  if (app.CancelEvent().IsSet()) {
    o.cancelled = true;
    o.status = APP_E_CANCELLED;
    return o;
  }
  // An empty model name ends with success, but no profile is recognised or saved.
  if (o.model.IsEmpty()) return o;

  // The address starts zeroed before the phone is asked for the last one.
  std::uint8_t bd[6] = {0, 0, 0, 0, 0, 0};
  app.Phone().GetLastBDAddr(bd);
  ConnectTarget effective = target;
  if (known) {
    // Connection settings of a chosen profile stay the profile's own.
    effective.phoneFamily = known->m_nPhoneFamily;
  }
  o.profileIndex = RecognizeOrCreate(app, effective, o, ui, bd);
  // A declined name prompt still holds a success status, so it becomes APP_E_CANCELLED; a store
  // failure keeps E_FAIL.
  if (o.profileIndex < 0) {
    if (SUCCEEDED(o.status)) o.status = APP_E_CANCELLED;
    return o;
  }
  // Kept in memory only; it is written with the settings.
  app.GetSettings().lastProfile = app.Profiles().Items()[static_cast<std::size_t>(o.profileIndex)].m_nId;
  // A new profile may reuse the identifier of a deleted one: it starts
  // with the speed it was connected at, not that one's.
  if (o.newProfile && !SaveSerialSpeed(app.GetSettings().lastProfile, req.serialSpeed) && ui.warn)
    ui.warn("cannot write " + qreg::RegistryFile());
  // A failed save sets E_FAIL but keeps the profile index, and the connection stays open.
  if (!app.SaveProfiles()) {
    o.status = E_FAIL;
    if (ui.warn) ui.warn("cannot write " + app.PathOf("Profiles.dat"));
  }
  return o;
}

}  // namespace quillon
