/*
 * Implements the built-in subcommands (connect, info, profiles, settings, pdu, demo) and the
 * Session that each one runs inside. RegisterCommands binds each subcommand's options to static
 * storage, and each callback stores the exit code of a Run* function in the caller's `code`. A
 * typical command opens a Session, which may take the data-directory lock and then starts the
 * core. It then resolves a ConnectTarget from options, profile or settings and connects through
 * ConnectPhone or the phone object. It prints either JSON or text, and on leaving, the Session
 * disconnects, writes back and unlocks. While a session is open, its cancel event is published in
 * a mutex-guarded global so that RequestCancel, called from the signal thread, can set it.
 * Registrars from other files collect commands, extensions and demo steps in function-local static
 * vectors.
 */
#include "app/cli/commands.h"
#include "app/cli/table.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <iostream>
#include <sstream>

#include "app/core/simulated_phone.h"
#include "device/codec/outgoing.h"
#include "device/codec/pdu.h"
#include "device/veldrin.h"
#include "device/core/records.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/ringtone.h"
#include "device/data/internal_error.h"
#include "device/link/serial_medium.h"
#include "platform/irda/irda.h"
#include "platform/com/registry.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace quillon::cli {

namespace {
// The signal thread sets the cancel event of the open session; the mutex
// keeps the session from destroying that event while the signal thread is
// still setting it.
std::mutex g_cancelMutex;
// Points at the open session's cancel event and is null while no session is open; it is only read
// or changed with g_cancelMutex held.
Event* g_cancel = nullptr;


// Command-line overrides for the connection. An empty string or a zero speed means the option was
// not given, so ResolveTarget keeps the profile's or the settings' value for it.
struct ConnectOptions {
  std::string type, port, bdaddr, name;
  bool noIrmc = false;
  std::uint32_t speed = 0;
};

// connect and info each pass their own ConnectOptions, so the values one subcommand parses never
// end up in the other's.
void AddConnectOptions(CLI::App* cmd, ConnectOptions& o) {
  cmd->add_option("--type", o.type, "Connection type: at-ir, at-serial, nokia-ir, nokia-dirir, nokia-cable, obex-ir, "
                                    "obex-serial, nokia-bt, obex-bt");
  cmd->add_option("--port", o.port, "Serial device, e.g. /dev/ttyUSB0 or /dev/rfcomm0");
  cmd->add_option("--bdaddr", o.bdaddr, "Bluetooth address AA:BB:CC:DD:EE:FF");
  cmd->add_flag("--no-irmc", o.noIrmc, "Do not open the IrMC phonebook channel");
  cmd->add_option("--speed", o.speed,
                  "Serial speed in baud for at-serial and obex-serial (default 19200; 115200 for USB modems and "
                  "cables that take it); connect keeps it with the phone's profile");
}

// The target of a command: explicit options, else the chosen profile's
// connection, else the settings'. Returns an exit code on bad input.
int ResolveTarget(const GlobalOptions& g, AppCore& app, const ConnectOptions& o, ConnectTarget& t) {
  // With no --profile the lookup is skipped and -1 means "use the settings"; a --profile that
  // matches nothing is a usage error instead.
  int profile = g.profile.empty() ? -1 : ResolveProfile(app, g.profile);
  if (!g.profile.empty() && profile < 0) {
    Error("no profile " + g.profile + " (see quillon profiles list)");
    return kExitUsage;
  }
  // The base target comes first; every option given below overrides one field of it.
  if (profile >= 0)
    t = TargetFromProfile(app.Profiles().Items()[static_cast<std::size_t>(profile)], profile);
  else
    t = TargetFromSettings(app.GetSettings(), app.Profiles());
  // The type is applied before the speed and port checks so that they judge the final type, not
  // the profile's.
  if (!o.type.empty()) {
    auto type = ParseConnectionType(o.type);
    if (!type) {
      Error("unknown connection type " + o.type);
      return kExitUsage;
    }
    t.type = *type;
  }
  if (!o.port.empty()) t.port = CString::FromUtf8(o.port);
  if (!o.bdaddr.empty() && !ParseBdAddr(o.bdaddr, t.bdAddr)) {
    Error("bad Bluetooth address " + o.bdaddr + " (expected AA:BB:CC:DD:EE:FF)");
    return kExitUsage;
  }
  // The flag can only switch IrMC off; without it the base target's choice stands.
  if (o.noIrmc) t.irmc = 0;
  if (o.speed) {
    // The error lists kSerialSpeeds joined by ", " so the user sees which values are accepted.
    if (!IsSerialSpeed(o.speed)) {
      std::string speeds;
      for (std::uint32_t v : kSerialSpeeds) speeds += (speeds.empty() ? "" : ", ") + std::to_string(v);
      Error("--speed " + std::to_string(o.speed) + " is not a speed a serial line takes (" + speeds + ")");
      return kExitUsage;
    }
    // A NoneConnection type is let through here because the next check rejects it with its own,
    // clearer message.
    if (t.type != NoneConnection && !HasSerialSpeed(t.type)) {
      Error("--speed applies to the at-serial and obex-serial connections only");
      return kExitUsage;
    }
    t.tuning.serialSpeed = o.speed;
  }
  // Reached when neither the options, the profile nor the settings named a connection type.
  if (t.type == NoneConnection) {
    Error("no connection configured: give --type and --port (e.g. --type at-serial --port /dev/ttyUSB0)");
    return kExitUsage;
  }
  // These three types open a serial device and need a port; the infrared and Bluetooth types do
  // not.
  if ((t.type == ATSerial || t.type == ObexSerial || t.type == NokiaCable) && t.port.IsEmpty()) {
    Error("this connection type needs --port");
    return kExitUsage;
  }
  return 0;
}

// Prints why the connect sequence stopped and maps its outcome to an exit code. A cancelled or
// declined sequence returns 130 without a message, and a wrong phone returns 1.
int ConnectFailure(const ConnectOutcome& out, const ConnectTarget& t) {
  if (out.cancelled || out.declined) return kExitCancelled;
  if (out.wrongPhone) return kExitFailed;  // the message was shown by the sequence
  std::string what = StatusText(out.status, StatusOperation::kConnect);
  const bool serial = t.type == ATSerial || t.type == ObexSerial || t.type == NokiaCable;
  // For a serial port that did not open, SerialPortProblem supplies the reason; when it returns
  // nothing, the message falls back to "cannot open <port>".
  if (out.status == LINK_E_OPEN && serial) {
    // The link says only that the port did not open; the port itself tells
    // why (missing, not a terminal, no permission, held by another program).
    std::string why = SerialPortProblem(t.port.ToUtf8());
    what = why.empty() ? "cannot open " + t.port.ToUtf8() : why;
  }
  const bool infrared =
      t.type == ATInfrared || t.type == NokiaInfrared || t.type == NokiaDirectIR || t.type == ObexInfrared;
  // Only EACCES and ENOTDIR from the directory check change the message; any other result keeps
  // the status text.
  if (infrared && (out.status == LINK_E_OPEN || out.status == MM_E_NO_DEVICE)) {
    // The link refuses a rendezvous directory others could plant a phone
    // in; say so here, not only in the link log.
    const std::string dir = qirda::RendezvousDirectory();
    const int err = qirda::CheckRendezvousDirectory(dir);
    if (err == EACCES)
      what = "the infrared directory " + dir +
             " belongs to another user or others may write to it, so it is not used (it must be yours, mode 0700)";
    else if (err == ENOTDIR)
      what = "the infrared directory " + dir + " is not a directory";
  }
  Error("cannot connect: " + what);
  // Whatever stopped the connect sequence (no answer in time included),
  // the phone could not be connected.
  int code = ExitFor(out.status);
  // Cancelled and data-file codes pass through unchanged; any other code becomes kExitConnection.
  // For example, a timeout (5) or a refusal (4) is reported as 3.
  return code == kExitCancelled || code == kExitDataFile ? code : kExitConnection;
}

// ----------------------------------------------------------------- connect

int RunConnect(const GlobalOptions& g, const ConnectOptions& o) {
  // Write access keeps the lock for the whole command, because ConnectPhone may add a profile and
  // the settings change below; both are written back when the session closes.
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  ConnectTarget t;
  // Resolved only after Open, because the profiles and settings are loaded by the core's start-up.
  if (int rc = ResolveTarget(g, app, o, t)) return rc;
  std::optional<std::string> name;
  if (!o.name.empty()) name = o.name;
  ConnectUi ui = TerminalConnectUi(g, name);
  // Naming the connection or the new profile on the command line answers
  // the first-connect question: the user has chosen the settings.
  if (!o.type.empty() || name) ui.confirm = [](const std::string&) { return true; };
  // A success status with a negative profile index still counts as a failure.
  ConnectOutcome out = ConnectPhone(app, t, ui);
  if (FAILED(out.status) || out.profileIndex < 0) return ConnectFailure(out, t);
  // Remembered for the next "connect actual phone".
  Settings& st = app.GetSettings();
  // These settings are not saved here; the session's orderly exit writes them back.
  st.connectionType = t.type;
  st.port = t.port;
  // Looked up after ConnectPhone, which may just have added this profile to the list.
  const CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(out.profileIndex)];
  // A speed chosen here is the profile's from now on.
  if (o.speed && !SaveSerialSpeed(p.m_nId, o.speed)) Error("cannot keep the serial speed in " + qreg::RegistryFile());
  // For serial types the speed is the --speed value, else kDefaultSerialSpeed; other types get 0,
  // which hides the text line and makes the JSON field null.
  const std::uint32_t speed = HasSerialSpeed(t.type) ? (t.tuning.serialSpeed ? t.tuning.serialSpeed : kDefaultSerialSpeed) : 0;
  if (g.json) {
    nlohmann::json j = ProfileJson(p);
    j["new_profile"] = out.newProfile;
    // null for the connection types whose speed is not a setting
    j["serial_speed"] = speed ? nlohmann::json(speed) : nlohmann::json(nullptr);
    PrintJson(j);
  } else {
    std::printf("%s profile %u \"%s\"\n", out.newProfile ? "Created" : "Recognised", p.m_nId, U8(p.m_strName).c_str());
    std::printf("  model          %s\n  serial number  %s\n  SMS centre     %s\n", U8(out.model).c_str(),
                U8(out.serial).c_str(), U8(out.smsCentre).c_str());
    if (speed) std::printf("  serial speed   %u baud\n", speed);
  }
  return kExitOk;
}

// -------------------------------------------------------------------- info

// After a failed query: is the phone still there?

int RunInfo(const GlobalOptions& g, const ConnectOptions& o) {
  // Read access: info changes no stored data, so it takes no lock.
  Session s(g);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  ConnectTarget t;
  if (int rc = ResolveTarget(g, app, o, t)) return rc;
  // Connects through the phone object directly: no profile is recognised or created and no
  // question is asked. A failure is wrapped in a ConnectOutcome so that connect and info report it
  // with the same messages.
  HRESULT hr = app.Phone().Connect(ConnectRequestFor(t));
  if (FAILED(hr)) {
    ConnectOutcome out;
    out.status = hr;
    return ConnectFailure(out, t);
  }
  // Shared by every path that finds the phone gone: it prints one message and returns 3.
  auto lost = [&]() {
    Error("the connection to the phone was lost");
    return kExitConnection;
  };
  // Essential identity first: a failure here is a lost phone or a refusal.
  CString model, serial, smsc;
  HRESULT h1 = app.Phone().GetModelName(model);
  HRESULT h2 = app.Phone().GetIMEI(serial);
  // Cancellation takes priority. A failed identity query while the phone still answers is not
  // fatal, and the values obtained are printed as they are.
  if (h1 == APP_E_CANCELLED || h2 == APP_E_CANCELLED) return kExitCancelled;
  if ((FAILED(h1) || FAILED(h2)) && !StillConnected(app)) return lost();
  // The service-centre number is optional, so its status is ignored.
  app.Phone().GetSMSCenterNumber(smsc);
  nlohmann::json j;
  j["model"] = U8(model);
  j["serial"] = U8(serial);
  j["service_centre"] = U8(smsc);
  j["driver_family"] = app.Phone().DriverFamily();
  // Levels come from the polling; ask for them directly here.
  CString country, network;
  // When the network query fails, "network" is null in JSON and the text line is left out.
  if (SUCCEEDED(app.Phone().GetCurrentNetwork(country, network))) {
    j["network"] = {{"country", U8(country)}, {"operator", U8(network)}};
  } else {
    j["network"] = nullptr;
  }
  CPhonebookProperty phone;
  // Its status is kept and checked only after the memory range queries.
  HRESULT hp = app.Phone().GetPhonebookProperty(phone);
  nlohmann::json memories = nlohmann::json::array();
  // Each memory whose range query succeeds adds one entry, and a failed query just leaves that
  // memory out; only cancellation stops the command here.
  for (std::int16_t mem : {kMemoryPhone, kMemorySim}) {
    SMinMaxRequest mm;
    mm.memory = mem;
    HRESULT r = app.Phone().GetMinMaxInfoOfPhonebook(mm);
    if (r == APP_E_CANCELLED) return kExitCancelled;
    if (SUCCEEDED(r))
      memories.push_back({{"memory", mem == kMemoryPhone ? "phone" : "sim"}, {"min", mm.min}, {"max", mm.max},
                          {"used", mm.count}});
  }
  j["phonebook_memories"] = memories;
  // Set to null first so the key is present even when the property query failed.
  j["phone_memory_items"] = nullptr;
  if (SUCCEEDED(hp)) {
    nlohmann::json items = nlohmann::json::array();
    for (const SPhonebookItem& i : phone.m_items)
      items.push_back({{"type", i.type}, {"name", U8(SPI_GetLongName(i.type))}, {"max_length", i.maxLength},
                       {"count", i.count}});
    j["phone_memory_items"] = items;
  }
  SSMSMemoryStat stat;
  HRESULT hs = app.Phone().GetSMSMemoryStat(stat);
  if (SUCCEEDED(hs))
    j["sms_memories"] = {{"sim", {{"capacity", stat.simCapacity}, {"used", stat.simUsed}}},
                         {"phone", {{"capacity", stat.phoneCapacity}, {"used", stat.phoneUsed}}}};
  else
    j["sms_memories"] = nullptr;
  std::int32_t level = 0;
  (void)level;
  std::uint32_t features = 0;
  j["supported_features"] =
      SUCCEEDED(app.Phone().GetSupportedFeatures(features)) ? nlohmann::json(features) : nlohmann::json(nullptr);
  // Signal and battery: the connection thread's own queries.
  Message m;
  j["signal"] = nullptr;
  j["battery"] = nullptr;
  std::uint32_t start = GetTickCount();
  // The unsigned subtraction still measures the elapsed time correctly if the tick counter wraps
  // between the two readings.
  while ((j["signal"].is_null() || j["battery"].is_null()) && GetTickCount() - start < ScaledTimeout(4000)) {
    // Get waits in short slices and also wakes on the cancel event. A false return with the event
    // set means Ctrl-C; otherwise the slice just expired and the deadline is checked again.
    if (!MessageQueue::Current().Get(m, 200, &app.CancelEvent())) {
      if (app.CancelEvent().IsSet()) return kExitCancelled;
      continue;
    }
    // wParam carries the query's status and lParam the level that is stored.
    if (m.code == kMsgBattery && static_cast<HRESULT>(m.wParam) == S_OK) j["battery"] = m.lParam;
    if (m.code == kMsgSignal && static_cast<HRESULT>(m.wParam) == S_OK) j["signal"] = m.lParam;
    // A lost link ends the command at once with exit code 3.
    if (m.code == kMsgLinkLost) return lost();
    DisposeMessage(m);
  }
  // A phone that stopped answering during the wait is reported as lost, not printed with partial
  // data.
  if (!StillConnected(app)) return lost();
  if (g.json) {
    PrintJson(j);
  } else {
    std::printf("Model            %s\nSerial number    %s\nSMS centre       %s\n", U8(model).c_str(),
                U8(serial).c_str(), U8(smsc).c_str());
    if (j["network"].is_object())
      std::printf("Network          %s %s\n", j["network"]["country"].get<std::string>().c_str(),
                  j["network"]["operator"].get<std::string>().c_str());
    if (!j["signal"].is_null()) std::printf("Signal           %d%%\n", j["signal"].get<int>());
    if (!j["battery"].is_null()) std::printf("Battery          %d%%\n", j["battery"].get<int>());
    // The location count is max - min + 1; for example, min 1 and max 250 prints "of 250 used
    // (locations 1-250)".
    for (auto& mem : memories)
      std::printf("Phonebook %-6s %d of %d used (locations %d-%d)\n", mem["memory"].get<std::string>().c_str(),
                  mem["used"].get<int>(), mem["max"].get<int>() - mem["min"].get<int>() + 1, mem["min"].get<int>(),
                  mem["max"].get<int>());
    // Reads stat directly; this is valid only because "sms_memories" is an object only when that
    // query succeeded.
    if (j["sms_memories"].is_object())
      std::printf("SMS SIM          %d of %d used\nSMS phone        %d of %d used\n", stat.simUsed, stat.simCapacity,
                  stat.phoneUsed, stat.phoneCapacity);
  }
  return kExitOk;
}

// ---------------------------------------------------------------- profiles

int RunProfilesList(const GlobalOptions& g) {
  // Read access, with no lock and nothing written.
  Session s(g);
  if (int rc = s.Open()) return rc;
  const auto& items = s.App().Profiles().Items();
  if (g.json) {
    nlohmann::json a = nlohmann::json::array();
    for (const CProfileItem& p : items) a.push_back(ProfileJson(p));
    PrintJson(a);
    return kExitOk;
  }
  if (items.empty()) {
    std::printf("No phone profiles yet. Connect a phone with quillon connect.\n");
    return kExitOk;
  }
  Table table({"ID", "NAME", "MODEL", "SERIAL", "CONNECTION", "PORT"}, {0, 32, 24});
  for (const CProfileItem& p : items)
    table.Add({std::to_string(p.m_nId), U8(p.m_strName), U8(p.m_strModel), U8(p.m_strSerial),
               ConnectionTypeName(static_cast<std::int32_t>(p.m_nConnectionType)), U8(p.m_strPort)});
  table.Print();
  return kExitOk;
}

// Opens a session with the given access, resolves `id` and runs `f` on the profile's index; an
// unknown id is a usage error and `f` is not called. The session closes after `f` returns, so
// anything `f` changed is written back then.
int WithProfile(const GlobalOptions& g, const std::string& id, Access access,
                const std::function<int(Session&, int)>& f) {
  Session s(g, access);
  if (int rc = s.Open()) return rc;
  int index = ResolveProfile(s.App(), id);
  if (index < 0) {
    Error("no profile " + id + " (see quillon profiles list)");
    return kExitUsage;
  }
  return f(s, index);
}

int RunProfilesShow(const GlobalOptions& g, const std::string& id) {
  return WithProfile(g, id, Access::Read, [&](Session& s, int index) {
    const CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
    nlohmann::json j = ProfileJson(p);
    if (g.json) {
      PrintJson(j);
    } else {
      // One line per JSON key: strings are printed without quotes, and any other value (a number,
      // null, an array) in its JSON form.
      for (auto& [k, v] : j.items()) std::printf("%-20s %s\n", k.c_str(), v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
    }
    return kExitOk;
  });
}

int RunProfilesRename(const GlobalOptions& g, const std::string& id, const std::string& name) {
  return WithProfile(g, id, Access::Write, [&](Session& s, int index) {
    // Trimming comes before the emptiness check, so a name made only of spaces is refused.
    CString n = CString::FromUtf8(name);
    n.Trim();
    if (n.IsEmpty()) {
      Error("Please write correct name");
      return kExitUsage;
    }
    s.App().Profiles().Items()[static_cast<std::size_t>(index)].m_strName = n;
    // Saved explicitly so that a write failure returns 1 and names the file.
    if (!s.App().SaveProfiles()) {
      Error("cannot write " + s.App().PathOf("Profiles.dat"));
      return kExitFailed;
    }
    return kExitOk;
  });
}

// ---------------------------------------------------------------- settings

int RunSettingsShow(const GlobalOptions& g) {
  Session s(g);
  if (int rc = s.Open()) return rc;
  nlohmann::json j = SettingsJson(s.App().GetSettings());
  if (g.json) {
    PrintJson(j);
  } else {
    const Settings& st = s.App().GetSettings();
    // The text form follows the order of kSettingNames, not the key order of the JSON object.
    for (const char* name : kSettingNames) {
      const auto& v = j[name];
      std::string text = v.is_string() ? v.get<std::string>() : v.dump();
      // Validity is a code on the wire; people choose it by its name.
      if (std::string(name) == "sms_validity") {
        // When a kValidityChoices entry matches the stored value, its label is shown first, with
        // the raw value in parentheses after it.
        for (const auto& c : kValidityChoices)
          if (c.value == st.smsValidity) text = std::string(c.label) + " (" + text + ")";
      }
      std::printf("%-34s %s\n", name, text.c_str());
    }
  }
  return kExitOk;
}

int RunSettingsSet(const GlobalOptions& g, const std::string& key, const std::string& value) {
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  // When the settings file could not be read at start-up, writing the in-memory settings back
  // would replace it, so the command refuses.
  if (!s.App().SettingsWritable()) {
    Error("the settings file cannot be read, so it is not overwritten; move it away first");
    return kExitDataFile;
  }
  // On success nothing is saved here; the session's close writes the change back.
  if (auto err = SetSetting(s.App().GetSettings(), key, value)) {
    Error(*err);
    return kExitUsage;
  }
  return kExitOk;  // written back when the session closes
}

// --------------------------------------------------------------------- pdu

nlohmann::json MessageJson(const _SSMSMessage& m) {
  // Keeps the record's raw codes and adds names beside them; for example, coding 4 gives "ucs2"
  // and any unlisted code gives "other".
  nlohmann::json numbers = nlohmann::json::array();
  for (const CString& n : m.numbers) numbers.push_back(U8(n));
  return {{"kind", m.kind},
          {"status", m.status},
          {"flags", m.flags},
          {"reference", m.reference},
          {"part_number", m.partNumber},
          {"part_count", m.partCount},
          {"service_centre", U8(m.serviceCentre)},
          {"text", U8(m.text)},
          {"numbers", numbers},
          {"sent_time", TimeText(m.sentTime)},
          {"time", TimeText(m.time)},
          {"coding", m.coding},
          // The codes above keep the record's values; these name them.
          {"kind_name", m.kind == SMS_KIND_DELIVER         ? "deliver"
                        : m.kind == SMS_KIND_STATUS_REPORT ? "status_report"
                        : m.kind == SMS_KIND_SUBMIT        ? "submit"
                        : m.kind == SMS_KIND_PICTURE       ? "picture"
                                                           : "other"},
          {"coding_name", m.coding == 1 ? "gsm" : m.coding == 2 ? "8bit" : m.coding == 4 ? "ucs2" : "other"}};
}

// Needs no session or phone. Each hex string is decoded on its own, and a failure is reported and
// sets the exit code to 1 while the rest are still decoded.
int RunPduDecode(const GlobalOptions& g, const std::vector<std::string>& hexes) {
  nlohmann::json all = nlohmann::json::array();
  int code = kExitOk;
  for (const std::string& hex : hexes) {
    _SSMSMessage m;
    HRESULT hr = DecodeSmsPduHex(hex, m);
    if (FAILED(hr)) {
      // Only the first 40 characters of the input are quoted, followed by "..." when it is longer.
      Error("cannot decode " + hex.substr(0, 40) + (hex.size() > 40 ? "..." : "") + ": " +
            (hr == SMS_E_BAD_PDU ? "the PDU is empty or ends too early" : "not a valid PDU"));
      code = kExitFailed;
      continue;
    }
    nlohmann::json j = MessageJson(m);
    if (g.json) {
      all.push_back(j);
      continue;
    }
    // Indexed by m.kind for 1 to 4; any other kind prints "?".
    static const char* kKinds[] = {"?", "received message", "delivery report", "outgoing message", "picture message"};
    std::printf("%s\n", m.kind >= 1 && m.kind <= 4 ? kKinds[m.kind] : "?");
    std::printf("  service centre  %s\n", U8(m.serviceCentre).c_str());
    for (const CString& n : m.numbers) std::printf("  number          %s\n", U8(n).c_str());
    if (!m.time.IsNull()) std::printf("  time            %s\n", TimeText(m.time).c_str());
    if (!m.sentTime.IsNull()) std::printf("  sent time       %s\n", TimeText(m.sentTime).c_str());
    // The part line is shown only for multi-part messages.
    if (m.partCount > 1)
      std::printf("  part            %u of %u (reference %u)\n", m.partNumber, m.partCount, m.reference);
    if (m.kind == SMS_KIND_STATUS_REPORT) {
      const char* outcome = m.flags == SMS_REPORT_DELIVERED ? "delivered"
                            : m.flags == SMS_REPORT_PENDING ? "still being tried"
                            : m.flags == SMS_REPORT_FAILED  ? "failed"
                                                            : "other";
      std::printf("  outcome         %s (message reference %u)\n", outcome, m.reference);
    } else {
      std::printf("  coding          %s\n", m.coding == 1 ? "GSM 7-bit" : m.coding == 2 ? "8-bit" : m.coding == 4 ? "UCS-2" : "not displayable");
      std::printf("  text            %s\n", U8(m.text).c_str());
    }
  }
  // A single PDU that decoded prints as a bare object; anything else prints an array. For example,
  // two inputs with one failure give an array of one, and one failed input gives an empty array.
  if (g.json) PrintJson(hexes.size() == 1 && all.size() == 1 ? all[0] : all);
  return code;
}

// The validity is kept as text and parsed with the same rules as "settings set sms_validity".
struct EncodeOptions {
  std::string to, smsc, validity = "255";
  bool unicode = false, eightBit = false, flash = false, report = false;
  std::string logo, mcc, mnc, ringtone, picture;
  std::string text;
};

// Prints the PDUs SendSMS would send: the device module assembles the
// transfer units (GetSMSDataToSend) exactly as for a real send.
int RunPduEncode(const GlobalOptions& g, const EncodeOptions& o) {
  CString to = CString::FromUtf8(o.to), smsc = CString::FromUtf8(o.smsc);
  // The recipient is normalised before it is checked; the service-centre number is checked as
  // given.
  CString adjusted = AdjustNumber(to);
  if (adjusted.IsEmpty() || !IsValidPhoneNumber(adjusted) || !IsValidPhoneNumber(smsc)) {
    Error("numbers may hold digits, *, # and a leading +");
    return kExitUsage;
  }
  // A throw-away Settings, used only to parse --validity; its smsValidity goes into every part.
  Settings tmp;
  if (auto err = SetSetting(tmp, "sms_validity", o.validity)) {
    Error("--validity takes 0-255 or one of: 1 hour, 6 hours, 24 hours, 72 hours, 1 week, Maximum");
    return kExitUsage;
  }
  // Sums the bools to count the smart-message options given; more than one is refused.
  const int kinds = !o.logo.empty() + !o.ringtone.empty() + !o.picture.empty();
  if (kinds > 1) {
    Error("give one of --logo, --ringtone, --picture");
    return kExitUsage;
  }
  std::string text = o.text;
  // "-" reads all of stdin as the text, including any final newline.
  if (text == "-") {
    std::stringstream ss;
    ss << std::cin.rdbuf();
    text = ss.str();
  }
  SOutgoingSMS sms;
  sms.text = CString::FromUtf8(text);
  sms.serviceCentre = smsc;
  sms.recipient = adjusted;
  sms.alphabet = o.unicode ? kAlphabetUcs2 : o.eightBit ? kAlphabet8Bit : kAlphabetGsm;
  sms.flash = o.flash ? 1 : 0;
  sms.kind = kOutgoingText;
  CComPtr<IGSMBitmap> bitmap;
  CRingtone tone;
  // Creates a new bitmap object and loads the file as the given logo type; it returns false if
  // either step fails.
  auto loadBitmap = [&](const std::string& path, LogoType type) {
    if (FAILED(CreateGSMBitmap(&bitmap))) return false;
    CString file = CString::FromUtf8(path);
    return SUCCEEDED(bitmap->LoadFromFile(file.c_str(), nullptr, type));
  };
  if (!o.logo.empty()) {
    // Only the lengths are checked here: 3 characters for --mcc and 2 for --mnc.
    if (o.mcc.size() != 3 || o.mnc.size() != 2) {
      Error("an operator logo needs --mcc (3 digits) and --mnc (2 digits)");
      return kExitUsage;
    }
    if (!loadBitmap(o.logo, OperatorLogo)) {
      Error("cannot read the logo " + o.logo);
      return kExitDataFile;
    }
    sms.kind = kOutgoingOperatorLogo;
    sms.mcc = CString::FromUtf8(o.mcc);
    sms.mnc = CString::FromUtf8(o.mnc);
  } else if (!o.picture.empty()) {
    if (!loadBitmap(o.picture, PictureImage)) {
      Error("cannot read the picture " + o.picture);
      return kExitDataFile;
    }
    sms.kind = kOutgoingPicture;
  } else if (!o.ringtone.empty()) {
    if (!tone.LoadFromFile(CString::FromUtf8(o.ringtone))) {
      Error("cannot read the ringtone " + o.ringtone);
      return kExitDataFile;
    }
    sms.kind = kOutgoingRingtone;
    // Points at the local `tone`, which stays alive until every part has been built.
    sms.ringtone = &tone;
  }
  // Null for text and ringtone messages, which load no bitmap.
  sms.bitmap = bitmap.get();
  // Smart messages are binary: they go out as 8-bit data.
  if (sms.kind != kOutgoingText) sms.alphabet = kAlphabet8Bit;

  CComPtr<IMobileModule> module;
  if (FAILED(CreateMobileModule(&module))) {
    Error("cannot create the device module");
    return kExitFailed;
  }
  // Two passes over the same struct: the first, with no buffer set, fills in dataLength; the
  // second fills the buffer. The vector has at least one byte so that sms.data points at storage
  // even when the length is zero.
  module->GetSMSDataToSend(reinterpret_cast<std::uint8_t*>(&sms));  // sizing pass
  std::vector<std::uint8_t> block(sms.dataLength ? sms.dataLength : 1);
  sms.data = block.data();
  HRESULT hr = module->GetSMSDataToSend(reinterpret_cast<std::uint8_t*>(&sms));
  // Zero parts counts as a failure even when the status reports success.
  if (FAILED(hr) || sms.partCount == 0) {
    Error("the message cannot be assembled: " + StatusText(hr, StatusOperation::kSend));
    return kExitFailed;
  }
  nlohmann::json pdus = nlohmann::json::array();
  for (std::uint16_t p = 1; p <= sms.partCount; ++p) {
    std::size_t size = 0;
    // Returns part p's user data (p runs from 1 to partCount) and its size, both inside `block`.
    const std::uint8_t* ud = TransferUnitPart(block.data(), sms.dataLength, p, sms.partCount, &size);
    if (!ud) {
      Error("the message cannot be assembled");
      return kExitFailed;
    }
    SubmitPart part;
    part.serviceCentre = smsc;
    part.recipient = adjusted;
    // For example, with three parts and --report, only part 3 asks for a report.
    part.reportRequested = o.report && p == sms.partCount;  // reports only for the last part
    part.hasHeader = sms.hasHeader != 0;
    // Smart messages were already forced to 8-bit above, so their DCS follows from that.
    part.dcs = OutgoingDcs(sms.kind, sms.alphabet, o.flash);
    part.validity = static_cast<std::uint8_t>(tmp.smsValidity);
    part.userData = ud;
    part.userDataSize = size;
    auto pdu = BuildSubmitPdu(part);
    if (!pdu) {
      Error("cannot encode the message");
      return kExitFailed;
    }
    if (g.json)
      pdus.push_back(pdu->hex);
    else
      std::printf("%s\n", pdu->hex.c_str());
  }
  // In JSON mode the hex strings are collected and printed once with the part count; the text mode
  // printed each one as it was built.
  if (g.json) PrintJson({{"pdus", pdus}, {"part_count", sms.partCount}});
  return kExitOk;
}

// -------------------------------------------------------------------- demo

int RunDemo(GlobalOptions g) {
  // The demo keeps its own data apart from the user's unless told.
  if (g.home.empty()) g.home = qpaths::Join(qpaths::DataDirectory(), "demo");
  // The demo's data lives under g.home, which is created when missing.
  qpaths::EnsureDirectory(g.home);
  std::printf("Quillon demo: a simulated phone, connected like a real one.\n\n");
  // The simulator keeps its own state in "demo-phone" under the demo's data directory.
  SimulatedPhone phone;
  phone.UseDirectory(qpaths::Join(g.home, "demo-phone"));
  if (!phone.Start()) {
    Error("cannot start the phone simulator " + PhoneSimBinary() + " (build it, or set QUILLON_PHONESIM)");
    return kExitFailed;
  }
  std::printf("Started the simulated phone on %s\n", phone.Link().c_str());
  int rc;
  {
    // Scoped to this block so the session disconnects, writes back and unlocks before the
    // simulator is stopped below.
    Session s(g, Access::Write);
    if ((rc = s.Open())) return rc;
    AppCore& app = s.App();
    ConnectTarget t;
    t.type = ATSerial;
    t.port = CString::FromUtf8(phone.Link());
    // IrMC is switched off for the simulated serial link.
    t.irmc = 0;
    // Only this copy answers the questions; the steps below get the original options.
    GlobalOptions quiet = g;
    quiet.yes = true;  // the first-connect question is answered for the demo
    ConnectOutcome out = ConnectPhone(app, t, TerminalConnectUi(quiet, std::string("Demo phone")));
    if (FAILED(out.status) || out.profileIndex < 0) {
      rc = ConnectFailure(out, t);
    } else {
      const CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(out.profileIndex)];
      std::printf("\n%s profile %u \"%s\"\n", out.newProfile ? "Created" : "Recognised", p.m_nId,
                  U8(p.m_strName).c_str());
      std::printf("  model          %s\n  serial number  %s\n  SMS centre     %s\n", U8(out.model).c_str(),
                  U8(out.serial).c_str(), U8(out.smsCentre).c_str());
      // The same memory summary that info prints; a memory whose query fails is left out.
      for (std::int16_t mem : {kMemoryPhone, kMemorySim}) {
        SMinMaxRequest mm;
        mm.memory = mem;
        if (SUCCEEDED(app.Phone().GetMinMaxInfoOfPhonebook(mm)))
          std::printf("  phonebook %-5s %d of %d locations used\n", mem == kMemoryPhone ? "phone" : "SIM", mm.count,
                      mm.max - mm.min + 1);
      }
      SSMSMemoryStat stat;
      if (SUCCEEDED(app.Phone().GetSMSMemoryStat(stat)))
        std::printf("  messages       %d on the SIM, %d in the phone\n", stat.simUsed, stat.phoneUsed);
      rc = kExitOk;
      // A sorted copy of the registry; stable_sort keeps steps with equal order in their
      // registration order.
      auto steps = RegisteredDemoSteps();
      std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (auto& [order, step] : steps) {
        std::printf("\n");
        // The first step that returns a non-zero code stops the demo, and that code becomes its
        // exit code.
        if ((rc = step(s, g, out.profileIndex)) != kExitOk) break;
      }
    }
  }
  // Stopped only after the session has closed, so the core never talks to a phone that is going
  // away.
  phone.Stop();
  std::printf("\nData of this demo: %s\n", g.home.c_str());
  return rc;
}
}  // namespace

// After a failed query: is the phone still there?
bool StillConnected(AppCore& app) {
  CString model;
  return app.Connection().IsConnected() && SUCCEEDED(app.Phone().GetModelName(model));
}

// Codes that already say cancelled, data file or lost connection are returned as they are; only
// the rest lead to a probe of the phone.
int PhoneFailureExit(Session& s, HRESULT hr) {
  const int code = ExitFor(hr);
  if (code == kExitCancelled || code == kExitDataFile || code == kExitConnection) return code;
  // A phone that no longer answers at all was unplugged or its line
  // dropped: that is a lost connection, not a refusal or a slow answer.
  if (!StillConnected(s.App())) {
    Error("the connection to the phone was lost");
    return kExitConnection;
  }
  return code;
}

// Called from the signal thread. It returns false when no session is open, and the mutex keeps
// Close from withdrawing the event while Set runs.
bool RequestCancel() {
  std::lock_guard<std::mutex> hold(g_cancelMutex);
  if (!g_cancel) return false;
  g_cancel->Set();
  return true;
}

// The holder's description is added in parentheses when it is known.
void TellLockWait(const std::string& dir, const std::string& holder) {
  Note("quillon: waiting for another Quillon process to finish with " + dir + (holder.empty() ? "" : " (" + holder + ")") +
       " ...");
}

// Only builds the core on the data directory; nothing is loaded and no lock is taken until Open.
Session::Session(const GlobalOptions& g, Access access) : app_(DataDirectory(g)), access_(access) {}
// Closing in the destructor means an early return from any command still disconnects, writes back
// and unlocks.
Session::~Session() { Close(); }

int Session::Open() {
  // The device layer's internal errors are reported on stderr as "quillon: ..." lines.
  SetInternalErrorHandler([](const CString& m) { Error(m.ToUtf8()); });
  const std::string dir = app_.DataDirectory();
  // Read sessions take the lock only around their occasional writes; this notice tells the user
  // when such a write has to wait.
  app_.SetLockWaitNotice([dir](const std::string& holder) { TellLockWait(dir, holder); });
  // The !locked_ test keeps a second Open from taking the lock again.
  if (access_ == Access::Write && !locked_) {
    // Waits up to the scaled kDataLockWaitMs, printing the waiting notice while it does; on
    // failure the command ends with 1.
    DataLockResult lock = DataDirectoryLock::Acquire(dir, ScaledTimeout(kDataLockWaitMs),
                                                     [dir](const std::string& holder) { TellLockWait(dir, holder); });
    if (!lock.ok) {
      Error(lock.error);
      return kExitFailed;
    }
    locked_ = true;
    // Temporaries of a process that died mid-write: nobody else can be
    // writing them now.
    qfile::RemoveStaleTemporaries(dir);
    // Stale temporaries are removed from the contacts subdirectory as well.
    qfile::RemoveStaleTemporaries(qpaths::Join(dir, "contacts"));
  }
  // Start-up comes after the lock, so what a writer reads cannot be changed by another process
  // before it writes.
  StartupResult r = app_.Startup();
  if (!r.warning.empty()) Note(r.warning);
  if (!r.ok) {
    Error(r.message);
    // Databases that loaded before a later failure give 1; databases that did not load give the
    // data-file code 6.
    return app_.DatabasesLoaded() ? kExitFailed : kExitDataFile;
  }
  {
    // Published only after a successful start-up, so a Ctrl-C before this point finds no event to
    // set.
    std::lock_guard<std::mutex> hold(g_cancelMutex);
    g_cancel = &app_.CancelEvent();
  }
  open_ = true;
  return 0;
}

// The cancel pointer is cleared first, under the mutex, so the signal thread never sets an event
// that Exit is about to destroy. open_ is then reset, so the destructor's second Close only
// releases the lock, and that release is itself idempotent.
void Session::Close() {
  if (open_) {
    {
      std::lock_guard<std::mutex> hold(g_cancelMutex);
      g_cancel = nullptr;
    }
    if (app_.Connection().IsConnected()) app_.Phone().Disconnect();
    app_.Exit();
    open_ = false;
  }
  ReleaseWriteLock();
}

// Idempotent: after the first release, locked_ is false and later calls return at once.
void Session::ReleaseWriteLock() {
  if (!locked_) return;
  DataDirectoryLock::Release(app_.DataDirectory());
  locked_ = false;
}

// No connect options are given, so only --profile or the settings choose the phone, and the
// first-connect question is always answered yes.
int ConnectForCommand(Session& s, const GlobalOptions& g, int& profileIndex) {
  AppCore& app = s.App();
  ConnectTarget t;
  ConnectOptions none;
  if (int rc = ResolveTarget(g, app, none, t)) return rc;
  ConnectUi ui = TerminalConnectUi(g, std::nullopt);
  ui.confirm = [](const std::string&) { return true; };
  // Connecting is only the first step of this command: its progress is
  // shown on a terminal, and a script hears of it only when it fails.
  if (!StderrIsTerminal()) ui.progress = [](int, const CString&, StepState) {};
  ConnectOutcome out = ConnectPhone(app, t, ui);
  if (FAILED(out.status) || out.profileIndex < 0) return ConnectFailure(out, t);
  profileIndex = out.profileIndex;
  return 0;
}

// Registrations are stored in function-local statics, which are built on first use, so registrars
// in other files' static initialisers work whatever order those initialisers run in.
CommandRegistrar::CommandRegistrar(CommandAdder adder) { RegisteredCommands().push_back(std::move(adder)); }

std::vector<CommandAdder>& RegisteredCommands() {
  static std::vector<CommandAdder> adders;
  return adders;
}

ExtensionRegistrar::ExtensionRegistrar(CommandAdder adder) { RegisteredExtensions().push_back(std::move(adder)); }

std::vector<CommandAdder>& RegisteredExtensions() {
  static std::vector<CommandAdder> adders;
  return adders;
}

// The order value is stored with the step and used to sort the steps in RunDemo.
DemoStepRegistrar::DemoStepRegistrar(int order, DemoStep step) { RegisteredDemoSteps().emplace_back(order, std::move(step)); }

std::vector<std::pair<int, DemoStep>>& RegisteredDemoSteps() {
  static std::vector<std::pair<int, DemoStep>> steps;
  return steps;
}

// Option storage is static because CLI11 keeps references to it and the callbacks run after this
// function returns; `g` and `code` belong to the caller and must outlive parsing.
void RegisterCommands(CLI::App& app, GlobalOptions& g, int& code) {
  static ConnectOptions connectOpts, infoOpts;
  auto* connect = app.add_subcommand("connect", "Connect a phone, recognise its profile or create one");
  AddConnectOptions(connect, connectOpts);
  connect->add_option("--name", connectOpts.name, "Name of the new profile when the phone is new");
  connect->callback([&] { code = RunConnect(g, connectOpts); });

  auto* info = app.add_subcommand("info", "Show what the phone reports: model, serial number, levels, memories");
  AddConnectOptions(info, infoOpts);
  info->callback([&] { code = RunInfo(g, infoOpts); });

  auto* profiles = app.add_subcommand("profiles", "Phone profiles");
  // Exactly one subcommand of "profiles" is required, so show and rename can share profileId and
  // newName.
  profiles->require_subcommand(1);
  profiles->add_subcommand("list", "List the profiles")->callback([&] { code = RunProfilesList(g); });
  static std::string profileId, newName;
  auto* show = profiles->add_subcommand("show", "Show one profile");
  show->add_option("ID", profileId, "Identifier or name")->required();
  show->callback([&] { code = RunProfilesShow(g, profileId); });
  // delete, clear-phonebook, clear-sms and the settings of a profile: profile_commands.cpp
  auto* rename = profiles->add_subcommand("rename", "Rename a profile");
  rename->add_option("ID", profileId, "Identifier or name")->required();
  rename->add_option("NAME", newName, "New name")->required();
  rename->callback([&] { code = RunProfilesRename(g, profileId, newName); });

  auto* settings = app.add_subcommand("settings", "Application settings");
  settings->require_subcommand(1);
  settings->add_subcommand("show", "Show every setting")->callback([&] { code = RunSettingsShow(g); });
  static std::string key, value;
  auto* set = settings->add_subcommand("set", "Change one setting");
  set->add_option("KEY", key, "Setting name, as settings show lists it")->required();
  set->add_option("VALUE", value, "New value (true/false, a number, a text; recent_recipients comma-separated)")
      ->required();
  set->callback([&] { code = RunSettingsSet(g, key, value); });

  auto* pdu = app.add_subcommand("pdu", "Decode and encode SMS PDUs");
  pdu->require_subcommand(1);
  static std::vector<std::string> hexes;
  auto* decode = pdu->add_subcommand("decode", "Decode PDUs (service-centre address included)");
  decode->add_option("HEX", hexes, "PDUs in hexadecimal")->required();
  decode->callback([&] { code = RunPduDecode(g, hexes); });
  static EncodeOptions enc;
  auto* encode = pdu->add_subcommand("encode", "Print the PDUs that sending TEXT would put on the wire");
  encode->add_option("--to", enc.to, "Recipient number")->required();
  encode->add_option("--smsc", enc.smsc, "Service-centre number (default: the phone's own)");
  auto* uni = encode->add_flag("--unicode", enc.unicode, "UCS-2 coding");
  // --8bit and --unicode cannot be combined; the parser refuses the pair.
  encode->add_flag("--8bit", enc.eightBit, "8-bit coding")->excludes(uni);
  encode->add_flag("--flash", enc.flash, "Flash message");
  encode->add_flag("--report", enc.report, "Request a delivery report");
  encode->add_option("--validity", enc.validity, "Validity: 0-255, or 1 hour, 6 hours, 24 hours, 72 hours, 1 week, Maximum");
  encode->add_option("--logo", enc.logo, "Send this picture as an operator logo (with --mcc and --mnc)");
  encode->add_option("--mcc", enc.mcc, "Mobile country code of the operator logo (3 digits)");
  encode->add_option("--mnc", enc.mnc, "Mobile network code of the operator logo (2 digits)");
  encode->add_option("--picture", enc.picture, "Send this picture as a picture message with TEXT");
  encode->add_option("--ringtone", enc.ringtone, "Send this ringtone (.mid, .rtx, .qkr) as a smart message");
  encode->add_option("TEXT", enc.text, "The text, or - to read it from stdin");
  encode->callback([&] { code = RunPduEncode(g, enc); });

  app.add_subcommand("demo", "Run Quillon against a simulated phone: connect it, create its profile, show it")
      ->callback([&] { code = RunDemo(g); });
  // Built-in commands are added first, then the registered commands, then the extensions, so every
  // extension finds the command it extends.
  for (auto& adder : RegisteredCommands()) adder(app, g, code);
  for (auto& adder : RegisteredExtensions()) adder(app, g, code);
}

}  // namespace quillon::cli
