/*
 * Helpers that every command shares. They print messages, JSON and times, and map HRESULTs to exit
 * codes and text. They also ask questions on the terminal through ReadAnswer, which a pipe written
 * by InterruptPrompt can cut short, and they record when a question had no terminal to be asked
 * on. The rest converts values: connection-type names, Bluetooth addresses, a profile spec to its
 * index, profiles and settings to JSON, and one named setting from text. Confirm and the ConnectUi
 * built by TerminalConnectUi both ask through ReadAnswer.
 */
#include "app/cli/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "platform/paths.h"

namespace quillon::cli {

// Errors carry the "quillon: " prefix; Note prints the bare text.
void Error(const std::string& what) { std::fprintf(stderr, "quillon: %s\n", what.c_str()); }
void Note(const std::string& what) { std::fprintf(stderr, "%s\n", what.c_str()); }

std::string U8(const CString& s) { return s.ToUtf8(); }
void PrintJson(const nlohmann::json& j) { std::cout << j.dump(2) << std::endl; }
// A null time becomes an empty string, so JSON gets "" rather than a formatted null date.
std::string TimeText(const CTime& t) { return t.IsNull() ? std::string() : t.FormatIso().ToUtf8(); }

// Cancellation, damaged data files and timeouts have their own codes. Link, socket, thread and
// no-device statuses mean the connection failed. E_FAIL, unsupported and empty location mean the
// phone refused. Anything else is kExitFailed.
int ExitFor(HRESULT hr) {
  if (hr == APP_E_CANCELLED) return kExitCancelled;
  if (hr == APP_E_DATA_FILE) return kExitDataFile;
  if (hr == LINK_E_TIMEOUT) return kExitTimeout;
  if (hr == APP_E_NOT_CONNECTED || hr == LINK_E_OPEN || hr == LINK_E_SOCKET || hr == MM_E_NO_DEVICE ||
      hr == BT_E_NO_DEVICE || hr == LINK_E_THREAD)
    return kExitConnection;
  if (hr == E_FAIL || hr == MM_E_NOT_SUPPORTED || hr == MM_E_EMPTY_LOCATION) return kExitPhoneRefused;
  return kExitFailed;
}

std::string StatusText(HRESULT hr, StatusOperation op) {
  // The application's own statuses first; everything that came from the
  // device module is worded there, by the operation that produced it,
  // because some of its values coincide.
  switch (hr) {
    case APP_E_NOT_CONNECTED: return "not connected";
    case APP_E_CANCELLED: return "cancelled";
    case APP_E_DATA_FILE: return "a data file is damaged or from a newer Quillon (left as it is)";
    // Only for kOther is BT_E_NO_DEVICE worded here; for every other operation it falls through to
    // DescribeStatus.
    case BT_E_NO_DEVICE:
      if (op == StatusOperation::kOther) return "no Bluetooth phone answered, or the location is empty";
      break;
    default: break;
  }
  return DescribeStatus(hr, op);
}

bool StdinIsTerminal() { return isatty(0) != 0; }
bool StderrIsTerminal() { return isatty(2) != 0; }

namespace {
// Ctrl-C wakes a question through this pipe: the terminal read waits for
// either, so the answer never has to arrive for the command to end.
int InterruptPipe(int end) {
  // Made once, on the first call, non-blocking and close-on-exec; if pipe2 fails every end is -1,
  // and both the writer and ReadAnswer then leave the pipe out.
  static int fds[2] = {-1, -1};
  static const bool made = pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
  return made ? fds[end] : -1;
}
std::atomic<bool> g_noTerminal{false};
}  // namespace

void InterruptPrompt() {
  const char b = 1;
  // The write result is deliberately ignored; the (void)! form silences the unused-result warning.
  if (InterruptPipe(1) >= 0) (void)!write(InterruptPipe(1), &b, 1);
}

// Set when Confirm or askProfileName needed an answer and stdin was not a terminal.
void NoteQuestionWithoutTerminal() { g_noTerminal = true; }
bool QuestionWithoutTerminal() { return g_noTerminal; }

// Returns true with a line once Enter is pressed. At end of input, only a partial line counts as
// an answer. A byte in the interrupt pipe or a poll error gives false. ReadAnswer never reads the
// pipe back, so once the byte is there every later call returns false at once.
bool ReadAnswer(std::string& line) {
  std::fflush(stderr);
  line.clear();
  for (;;) {
    pollfd p[2] = {{0, POLLIN, 0}, {InterruptPipe(0), POLLIN, 0}};
    // With no pipe only stdin is polled; -1 waits without a time limit, and a signal that
    // interrupts poll just restarts it.
    int n = poll(p, p[1].fd >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (p[1].revents & POLLIN)) {
      std::fprintf(stderr, "\n");
      return false;
    }
    // One byte at a time, so nothing after the line is taken from input
    // that a later question or the command itself reads.
    char c = 0;
    ssize_t r = read(0, &c, 1);
    // An interrupted or not-ready read is retried; end of input or any other error ends the line.
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

// --yes answers every question without asking. With no terminal, the error shows only the first
// line of the question and the answer is no. Otherwise only an answer starting with y or Y is yes,
// so a bare Enter means no.
bool Confirm(const GlobalOptions& g, const std::string& question) {
  if (g.yes) return true;
  if (!StdinIsTerminal()) {
    Error("a question needs an answer and there is no terminal: " + question.substr(0, question.find('\n')) +
          " (use --yes)");
    NoteQuestionWithoutTerminal();
    return false;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::string line;
  if (!ReadAnswer(line)) return false;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

std::string DataDirectory(const GlobalOptions& g) {
  if (!g.home.empty()) {
    // --home is also put into QUILLON_HOME so that anything in this process reading that variable
    // uses the same directory.
    setenv("QUILLON_HOME", g.home.c_str(), 1);
    return g.home;
  }
  return qpaths::DataDirectory();
}

ConnectUi TerminalConnectUi(const GlobalOptions& g, std::optional<std::string> profileName) {
  ConnectUi ui;
  // The lambdas keep their own copy of the options, so the ConnectUi does not depend on the
  // caller's variables.
  ui.confirm = [g](const std::string& q) { return Confirm(g, q); };
  ui.askProfileName = [g, profileName](const CString& prompt) -> std::optional<CString> {
    // A name given with --name is used without asking; if it is blank after trimming, the connect
    // is refused instead of prompting.
    if (profileName) {
      CString name = CString::FromUtf8(*profileName);
      name.Trim();
      if (name.IsEmpty()) {
        Error("Please write correct name");
        return std::nullopt;
      }
      return name;
    }
    if (!StdinIsTerminal()) {
      Error("this phone has no profile yet: give its name with --name");
      NoteQuestionWithoutTerminal();
      return std::nullopt;
    }
    // Asks again until a non-blank name is written; a failed read, such as Ctrl-C or end of input,
    // gives up with no name.
    for (;;) {
      std::fprintf(stderr, "%s: ", prompt.ToUtf8().c_str());
      std::string line;
      if (!ReadAnswer(line)) return std::nullopt;
      CString name = CString::FromUtf8(line);
      name.Trim();
      if (!name.IsEmpty()) return name;
      Note("Please write correct name");
    }
  };
  const bool tty = StderrIsTerminal();
  const bool quiet = g.json;
  // Steps are zero-based and shown out of 6. On a terminal a running step ends in a carriage
  // return, and the finished line first clears the whole line with ESC[2K, so a longer running
  // text leaves nothing behind. Without a terminal only finished steps print, and JSON output
  // prints none.
  ui.progress = [tty, quiet](int step, const CString& text, StepState s) {
    if (quiet) return;
    const char* mark = s == StepState::Running ? "..." : s == StepState::Succeeded ? "ok" : "failed";
    if (tty && s == StepState::Running) {
      std::fprintf(stderr, "[%d/6] %s ...\r", step + 1, text.ToUtf8().c_str());
    } else if (s != StepState::Running) {
      std::fprintf(stderr, "%s[%d/6] %s: %s\n", tty ? "\x1b[2K" : "", step + 1, text.ToUtf8().c_str(), mark);
    }
  };
  ui.warn = [](const std::string& m) { Note(m); };
  return ui;
}

namespace {
// The index is the ConnectionType value; "none" at 0 can be printed but is not accepted by
// ParseConnectionType, whose loop starts at 1.
const char* const kTypeNames[] = {"none",   "at-ir",      "at-serial", "nokia-ir", "nokia-dirir",
                                  "nokia-cable", "obex-ir", "obex-serial", "nokia-bt", "obex-bt"};
}

std::optional<ConnectionType> ParseConnectionType(const std::string& name) {
  for (int i = 1; i <= 9; ++i)
    if (name == kTypeNames[i]) return static_cast<ConnectionType>(i);
  return std::nullopt;
}

std::string ConnectionTypeName(std::int32_t type) {
  // Values outside 0 to 9 print as their number, e.g. 12 gives "12".
  return type >= 0 && type <= 9 ? kTypeNames[type] : std::to_string(type);
}

bool ParseBdAddr(const std::string& text, std::array<std::uint8_t, 6>& out) {
  unsigned v[6];
  char extra;
  // The trailing %c makes sscanf return 7 when anything follows the sixth group, so such text is
  // refused. %2x takes one or two hex digits, so "1:2:3:4:5:6" is accepted. out is written only on
  // success.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &extra) != 6)
    return false;
  for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
  return true;
}

std::string FormatBdAddr(const std::array<std::uint8_t, 6>& a) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return buf;
}

// An empty spec means the last selected profile, or the only one when that id is not found. A spec
// that strtoul reads completely as a decimal number is looked up only as an id. Anything else must
// equal a profile's name exactly, and the first match wins. No match gives -1.
int ResolveProfile(AppCore& app, const std::string& spec) {
  ProfileList& list = app.Profiles();
  if (spec.empty()) {
    // The last selected profile; with a single profile, that one.
    int last = list.Find(app.GetSettings().lastProfile);
    if (last < 0 && list.Items().size() == 1) return 0;
    return last;
  }
  char* end = nullptr;
  unsigned long id = std::strtoul(spec.c_str(), &end, 10);
  if (end && *end == '\0' && !spec.empty()) return list.Find(static_cast<std::uint32_t>(id));
  for (std::size_t i = 0; i < list.Items().size(); ++i)
    if (list.Items()[i].m_strName.ToUtf8() == spec) return static_cast<int>(i);
  return -1;
}

// Stored int flags become JSON booleans by comparing them with zero; the address and connection
// type use the same text forms that the parsers accept.
nlohmann::json ProfileJson(const CProfileItem& p) {
  using nlohmann::json;
  json groups = json::array();
  for (const CString& g : p.m_callerGroups) groups.push_back(U8(g));
  auto calls = [](const std::vector<SCallEntry>& list) {
    json a = json::array();
    for (const SCallEntry& e : list) a.push_back({{"number", U8(e.number)}, {"time", TimeText(e.added)}});
    return a;
  };
  json memories = json::array();
  for (const CPhonebookProperty& m : p.m_memories) {
    json items = json::array();
    for (const SPhonebookItem& i : m.m_items)
      items.push_back({{"type", i.type}, {"max_length", i.maxLength}, {"count", i.count},
                       {"addressbook_field", i.outlookField}});
    memories.push_back({{"memory", m.m_nMemory}, {"name", U8(m.m_strName)}, {"max_numbers", m.m_nMaxNumbers},
                        {"max_others", m.m_nMaxOthers}, {"sync_with_addressbook", m.m_bOutlook != 0},
                        {"ignore_accents", m.m_bAccents != 0}, {"items", items}});
  }
  return {{"id", p.m_nId},
          {"name", U8(p.m_strName)},
          {"family", p.m_nFamily},
          {"sms_family", p.m_nSmsFamily},
          {"serial", U8(p.m_strSerial)},
          {"model", U8(p.m_strModel)},
          {"smsc", U8(p.m_strSmsCentre)},  // the record's own name, kept for scripts
          {"service_centre", U8(p.m_strSmsCentre)},
          {"phonebook_sync_time", TimeText(p.m_tPhonebookSync)},
          {"sms_sync_time", TimeText(p.m_tSmsSync)},
          {"sms_flags", p.m_nSmsFlags},
          {"phonebook_flags", p.m_nPhonebookFlags},
          {"contacts_db_time", TimeText(p.m_tContactsDb)},
          {"sms_rebuild", p.m_bSmsRebuild != 0},
          {"name_order", p.m_nNameOrder},
          {"profile_value", p.m_nValue},
          {"caller_groups", groups},
          {"irmc_change_counter", p.m_nChangeCounter},
          {"bdaddr", FormatBdAddr(p.m_btAddress)},
          {"irmc", p.m_bIrMC != 0},
          {"connection_type", ConnectionTypeName(static_cast<std::int32_t>(p.m_nConnectionType))},
          {"phone_family", p.m_nPhoneFamily},
          {"port", U8(p.m_strPort)},
          {"received_calls", calls(p.m_receivedCalls)},
          {"dialled_numbers", calls(p.m_dialledNumbers)},
          {"memories", memories}};
}

nlohmann::json SettingsJson(const Settings& s) {
  nlohmann::json recipients = nlohmann::json::array();
  for (const CString& r : s.recentRecipients) recipients.push_back(U8(r));
  nlohmann::json j = nlohmann::json::object();
  // The i-th value is written under kSettingNames[i], so the two must list the settings in the
  // same order, and a new setting means changing both and the count of 31.
  const nlohmann::json values[31] = {
      s.version,          U8(s.logoPath),          U8(s.reservedText),
      s.connectionType,   s.phoneFamily,           U8(s.port),
      s.requestDeliveryReports, s.saveSent,        s.deleteContactsFromAddressBook,
      s.showDeleted,      s.lastProfile,           s.uiState12,
      s.uiState13,        U8(s.logoPicturePath),   s.logoFileType1,
      s.logoFileType2,    s.uiState17,             U8(s.ringtonePath),
      s.ringtoneFileType1, s.ringtoneFileType2,    s.phonebookConflictAnswer,
      s.uiState22,        s.erasePhoneInbox,       s.nameView,
      s.nameDisplayFlag,  recipients,              U8(s.backupPath),
      s.lastView,         U8(s.smsSound),          U8(s.callSound),
      s.smsValidity,
  };
  for (int i = 0; i < 31; ++i) j[kSettingNames[i]] = values[i];
  return j;
}

namespace {
// Base 0 follows C rules: "0x10" is 16, "010" is octal 8. Empty text, trailing characters and
// values outside lo..hi give nullopt; strtoll clamps on overflow, so such values fail the range
// check.
std::optional<long long> ParseInt(const std::string& v, long long lo, long long hi) {
  char* end = nullptr;
  long long x = std::strtoll(v.c_str(), &end, 0);
  if (v.empty() || !end || *end != '\0' || x < lo || x > hi) return std::nullopt;
  return x;
}
// Only these exact lowercase words are accepted.
std::optional<bool> ParseBool(const std::string& v) {
  if (v == "true" || v == "1" || v == "yes" || v == "on") return true;
  if (v == "false" || v == "0" || v == "no" || v == "off") return false;
  return std::nullopt;
}
}  // namespace

// Returns an error text, or nullopt once the field has been set. Text fields always succeed, and a
// refused number or flag leaves its field as it was.
std::optional<std::string> SetSetting(Settings& s, const std::string& key, const std::string& value) {
  auto text = [&](CString& field) {
    field = CString::FromUtf8(value);
    return std::optional<std::string>();
  };
  auto flag = [&](bool& field) -> std::optional<std::string> {
    auto b = ParseBool(value);
    if (!b) return key + " takes true or false";
    field = *b;
    return std::nullopt;
  };
  // The checked value is cast to the field's own type; the 0..0xFFFFFFFF bounds cover 32-bit
  // unsigned fields.
  auto number = [&](auto& field, long long lo, long long hi) -> std::optional<std::string> {
    auto n = ParseInt(value, lo, hi);
    if (!n) return key + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    field = static_cast<std::remove_reference_t<decltype(field)>>(*n);
    return std::nullopt;
  };
  if (key == "version") return std::string("version is written by Quillon itself");
  if (key == "logo_path") return text(s.logoPath);
  if (key == "reserved_text") return text(s.reservedText);
  // A connection type may be given by name, e.g. "obex-bt", or as a number from 0 to 9.
  if (key == "connection_type") {
    if (auto t = ParseConnectionType(value)) {
      s.connectionType = *t;
      return std::nullopt;
    }
    return number(s.connectionType, 0, 9);
  }
  if (key == "phone_family") return number(s.phoneFamily, 0, 3);
  if (key == "port") return text(s.port);
  if (key == "request_delivery_reports") return flag(s.requestDeliveryReports);
  if (key == "save_sent") return flag(s.saveSent);
  if (key == "delete_contacts_from_addressbook") return flag(s.deleteContactsFromAddressBook);
  if (key == "show_deleted") return flag(s.showDeleted);
  if (key == "last_profile") return number(s.lastProfile, 0, 0xFFFFFFFFll);
  if (key == "ui_state_12") return number(s.uiState12, 0, 0xFFFFFFFFll);
  if (key == "ui_state_13") return number(s.uiState13, 0, 0xFFFFFFFFll);
  if (key == "logo_picture_path") return text(s.logoPicturePath);
  if (key == "logo_file_type_1") return number(s.logoFileType1, 0, 0xFFFFFFFFll);
  if (key == "logo_file_type_2") return number(s.logoFileType2, 0, 0xFFFFFFFFll);
  if (key == "ui_state_17") return number(s.uiState17, 0, 0xFFFFFFFFll);
  if (key == "ringtone_path") return text(s.ringtonePath);
  if (key == "ringtone_file_type_1") return number(s.ringtoneFileType1, 0, 0xFFFFFFFFll);
  if (key == "ringtone_file_type_2") return number(s.ringtoneFileType2, 0, 0xFFFFFFFFll);
  if (key == "phonebook_conflict_answer") return number(s.phonebookConflictAnswer, 0, 48003);
  if (key == "ui_state_22") return number(s.uiState22, -2147483648ll, 2147483647ll);
  if (key == "erase_phone_inbox") return flag(s.erasePhoneInbox);
  if (key == "name_view") return number(s.nameView, 1, 2);
  if (key == "name_display_flag") return flag(s.nameDisplayFlag);
  if (key == "recent_recipients") {
    // Comma-separated, newest first; at most five are kept.
    s.recentRecipients.clear();
    std::size_t start = 0;
    // Empty parts are skipped, so "a,,b" keeps "a" and "b"; an empty value leaves the list empty,
    // and parts after the fifth kept one are dropped.
    while (start <= value.size() && !value.empty()) {
      std::size_t comma = value.find(',', start);
      std::string part = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!part.empty() && s.recentRecipients.size() < 5) s.recentRecipients.push_back(CString::FromUtf8(part));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return std::nullopt;
  }
  if (key == "backup_path") return text(s.backupPath);
  if (key == "last_view") return number(s.lastView, 0, 0xFFFFFFFFll);
  if (key == "sms_sound") return text(s.smsSound);
  if (key == "call_sound") return text(s.callSound);
  // A label from kValidityChoices is tried first; anything else must be a raw value from 0 to 255.
  if (key == "sms_validity") {
    for (const auto& c : kValidityChoices)
      if (value == c.label) {
        s.smsValidity = c.value;
        return std::nullopt;
      }
    return number(s.smsValidity, 0, 255);
  }
  return "unknown setting " + key + " (see quillon settings show)";
}

}  // namespace quillon::cli
