// quillon sms: the profile's SMS folders and messages, synchronisation with
// the phone, sending, and a monitor that files messages as they arrive.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

#include "app/cli/cli.h"
#include "app/core/call_sound.h"
#include "app/core/dialer.h"
#include "app/cli/table.h"
#include "app/core/requests.h"
#include "app/sms/outgoing_text.h"
#include "app/sms/sms_service.h"
#include "app/sms/sms_store.h"

namespace quillon::cli {
namespace {

// The store's part in a profile's life.
const bool kStoreRegistered = (RegisterProfileStore(SmsStoreHooks()), true);

// Maps a stored message type to a label for tables, JSON and the show view; any number outside 1
// to 4 gives "?". Type 2 is also the value the list, show and JSON code test to show the delivery
// state instead of the status.
const char* TypeName(int type) {
  switch (type) {
    case 1: return "Received SMS";
    case 2: return "Delivery report";
    case 3: return "Stored SMS";
    case 4: return "Picture SMS";
    default: return "?";
  }
}
// Maps a stored status to a word. An unknown status gives an empty string, so the STATUS column
// and "status_name" stay blank rather than failing.
const char* StatusName(int status) {
  switch (status) {
    case 0x1000: return "unread";
    case 0x2000: return "read";
    case 0x3000: return "sent";
    case 0x4000: return "unsent";
    default: return "";
  }
}
// Names the delivery state held in a delivery report's flags. Any value that is not exactly one of
// the three constants, combined bits included, reads "Unknown".
const char* DeliveryName(int flags) {
  switch (flags) {
    case kDeliveryPending: return "Pending";
    case kDeliveryDelivered: return "Delivered";
    case kDeliveryFailed: return "Failed";
    default: return "Unknown";
  }
}

// Prefixes the name with its side, so the two inboxes print as "local Inbox" and "phone Inbox" and
// errors say which file is meant.
std::string FolderLabel(const SSmsFolder& f) {
  return (IsLocalFolder(f.id) ? "local " : "phone ") + U8(f.name);
}

// --folder: an identifier (decimal or 0x...), or a name; "phone:Inbox" and
// "local:Inbox" tell the two inboxes apart. Empty: every folder.
bool PickFolders(const std::vector<SSmsFolder>& all, const std::string& spec, std::vector<SSmsFolder>& out) {
  // Cleared first so that a spec matching nothing leaves out empty, and the return value can be
  // read from it.
  out.clear();
  if (spec.empty()) {
    out = all;
    return true;
  }
  std::string name = spec;
  int side = 0;  // 1 phone, 2 local
  // A prefix only narrows the side; the rest is matched as usual. For "phone:Inbox" side becomes 1
  // and name becomes "Inbox".
  if (name.rfind("phone:", 0) == 0) side = 1, name = name.substr(6);
  else if (name.rfind("local:", 0) == 0) side = 2, name = name.substr(6);
  char* end = nullptr;
  // Base 0 lets strtoul read decimal and 0x hexadecimal, and a leading 0 as octal. For "0x12" end
  // reaches the terminator and id is 18. For "Inbox" end stops at the first letter, so the name is
  // compared instead.
  unsigned long id = std::strtoul(name.c_str(), &end, 0);
  for (const SSmsFolder& f : all) {
    // The identifier test needs the whole text consumed and a non-empty name. Otherwise the name
    // is compared without regard to case, so "inbox" matches "Inbox".
    bool match = (end && *end == 0 && !name.empty()) ? f.id == id : CString::FromUtf8(name).CompareNoCase(f.name) == 0;
    // (side == 1) != IsLocalFolder is true exactly for a folder on the asked side: side 1 keeps
    // phone folders and side 2 local ones. Side 0 keeps both, so a bare name can pick both
    // inboxes.
    if (match && (side == 0 || (side == 1) != IsLocalFolder(f.id))) out.push_back(f);
  }
  // The error is printed here, so callers only turn a false return into kExitUsage.
  if (out.empty()) Error("no SMS folder \"" + spec + "\"");
  return !out.empty();
}

// One message of a folder as listed: header fields from the file's index, the first part's data,
// and the text of all readable parts joined in part order.
struct Listed {
  SSmsFolder folder;
  std::uint32_t id = 0;
  int type = 0, status = 0, parts = 0;
  bool deleted = false;
  // The first part supplies numbers, times, service centre, memory, location and flags. If part 0
  // cannot be read it stays default-constructed.
  _SSMSMessage first;
  CString text;
  // The part count the message itself announces, taken from the last part read, while parts counts
  // what the file holds. So "Parts: 2 of 3" shows a message still missing a part.
  int expected = 1;
};

// Reads every message of one folder into Listed entries. If the file cannot be opened it prints
// why and returns an empty list. The failed flag is only ever set to true, so a caller passing one
// flag for several folders learns whether any of them failed.
std::vector<Listed> ReadFolder(const std::string& dir, std::uint32_t profile, const SSmsFolder& folder,
                               bool* failed = nullptr) {
  std::vector<Listed> out;
  CSmsMessageFile* f = CSmsMessageFile::Open(dir, profile, folder.id, false);
  if (!f) {
    Error("folder " + FolderLabel(folder) + ": " + SmsFileProblem(dir, profile, folder.id));
    if (failed) *failed = true;
    return out;
  }
  // Every position is listed, those marked deleted included. Callers show the mark rather than
  // skip them.
  for (int pos = 0; pos < f->GetCount(); ++pos) {
    Listed l;
    l.folder = folder;
    l.id = f->GetId(pos);
    l.type = f->GetType(pos);
    l.status = f->GetStatus(pos);
    l.deleted = f->IsDeleted(pos) != 0;
    l.parts = f->GetPartCount(pos);
    for (int i = 0; i < l.parts; ++i) {
      _SSMSMessage m;
      // A part that cannot be read is skipped: its text is missing from the join, and expected
      // keeps the value from the previous part.
      if (!f->ReadPart(pos, i, true, m)) continue;
      if (i == 0) l.first = m;
      l.expected = m.partCount;
      l.text += m.text;
    }
    out.push_back(l);
  }
  // Closed before returning, so no file handle outlives the read.
  CSmsMessageFile::Close(f);
  return out;
}

// Builds the JSON form of one listed message. Numeric codes stay numbers, and their names are
// added under separate keys.
nlohmann::json MessageJson(const Listed& l) {
  nlohmann::json numbers = nlohmann::json::array();
  for (const CString& n : l.first.numbers) numbers.push_back(U8(n));
  nlohmann::json j = {{"id", l.id},
                      {"folder", l.folder.id},
                      {"folder_name", U8(l.folder.name)},
                      {"type", l.type},
                      {"type_name", TypeName(l.type)},
                      {"status", l.status},
                      {"deleted", l.deleted},
                      {"parts", l.parts},
                      {"part_count", l.expected},
                      {"numbers", numbers},
                      {"service_centre", U8(l.first.serviceCentre)},
                      {"sent_time", TimeText(l.first.sentTime)},
                      {"time", TimeText(l.first.time)},
                      {"memory", l.first.memory},
                      {"memory_name", l.first.memory == kMemorySim ? "sim" : l.first.memory == kMemoryPhone ? "phone" : ""},
                      {"location", l.first.index},
                      {"text", U8(l.text)}};
  j["status_name"] = StatusName(l.status);
  // "delivery" is null for anything but a delivery report, so a script can test it without looking
  // at type.
  j["delivery"] = l.type == 2 ? nlohmann::json(DeliveryName(l.first.flags)) : nlohmann::json(nullptr);
  return j;
}

// Opens the session and resolves --profile to an index into the profile list. Returns the
// session's own code if opening fails, kExitUsage when no profile resolves, and 0 with index set
// otherwise.
int OpenProfile(Session& s, const GlobalOptions& g, int& index) {
  if (int rc = s.Open()) return rc;
  index = ResolveProfile(s.App(), g.profile);
  if (index < 0) {
    Error(g.profile.empty() ? "no profile selected; connect a phone first or use --profile" : "no profile " + g.profile);
    return kExitUsage;
  }
  return 0;
}

// Prints each folder with its count of messages not marked deleted and its unread count, as a
// table or as one JSON array.
int RunFolders(const GlobalOptions& g) {
  Session s(g);
  int index = -1;
  if (int rc = OpenProfile(s, g, index)) return rc;
  // index is non-negative here after OpenProfile succeeded, so the cast to size_t stays in range.
  const CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  std::vector<SSmsFolder> folders;
  if (!ReadSmsFolders(s.App().DataDirectory(), p.m_nId, folders)) {
    Error("cannot read the SMS folder list of profile " + U8(p.m_strName));
    return kExitDataFile;
  }
  nlohmann::json all = nlohmann::json::array();
  int rc = kExitOk;
  Table table({"ID", "FOLDER", "MESSAGES", "UNREAD"});
  for (const SSmsFolder& f : folders) {
    if (f.flag1 & kFolderDeletedHere) continue;  // deleted here; goes at the next sync
    CSmsMessageFile* file = CSmsMessageFile::Open(s.App().DataDirectory(), p.m_nId, f.id, false);
    if (!file) {
      // Never shown as an empty folder: its messages are still in the file.
      Error("folder " + FolderLabel(f) + ": " + SmsFileProblem(s.App().DataDirectory(), p.m_nId, f.id));
      // A folder whose file fails does not stop the listing: the others are still shown, but the
      // exit code reports the data file problem.
      rc = kExitDataFile;
      continue;
    }
    // Both counts are read before the file is closed; no file stays open across folders.
    std::uint32_t total = file->NotDeletedCount(), unread = file->UnreadCount();
    CSmsMessageFile::Close(file);
    if (g.json)
      all.push_back({{"id", f.id}, {"phone_folder", f.phoneNumber}, {"name", U8(f.name)}, {"phone_name", U8(f.phoneName)},
                     {"local", IsLocalFolder(f.id)}, {"kind", f.kind}, {"messages", total}, {"unread", unread}});
    else
      table.Add({std::to_string(f.id), FolderLabel(f), std::to_string(total), std::to_string(unread)});
  }
  if (g.json)
    PrintJson(all);
  else
    table.Print();
  return rc;
}

// Lists the messages of the folders --folder picks, or of every folder when it is empty. In JSON
// all messages go into one flat array, each carrying its folder id.
int RunList(const GlobalOptions& g, const std::string& folderSpec) {
  Session s(g);
  int index = -1;
  if (int rc = OpenProfile(s, g, index)) return rc;
  const CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  std::vector<SSmsFolder> all, chosen;
  if (!ReadSmsFolders(s.App().DataDirectory(), p.m_nId, all)) {
    Error("cannot read the SMS folder list of profile " + U8(p.m_strName));
    return kExitDataFile;
  }
  if (!PickFolders(all, folderSpec, chosen)) return kExitUsage;
  nlohmann::json out = nlohmann::json::array();
  bool failed = false;
  for (const SSmsFolder& f : chosen) {
    std::vector<Listed> msgs = ReadFolder(s.App().DataDirectory(), p.m_nId, f, &failed);
    // A blank line separates folders; only the first, found by comparing its address with
    // chosen.front(), gets no leading newline. The heading is printed even for a folder that could
    // not be read.
    if (!g.json) std::printf("%s%s:\n", &f == &chosen.front() ? "" : "\n", FolderLabel(f).c_str());
    Table table({"ID", "TIME", "STATUS", "NUMBER", "TEXT"}, {0, 0, 0, 24, 48});
    for (const Listed& l : msgs) {
      if (g.json) {
        out.push_back(MessageJson(l));
        continue;
      }
      // Several recipients show as the first number plus a count: three numbers give "first +2".
      std::string who = l.first.numbers.empty() ? "" : U8(l.first.numbers[0]);
      if (l.first.numbers.size() > 1) who += " +" + std::to_string(l.first.numbers.size() - 1);
      std::string text = std::string(l.deleted ? "[deleted] " : "") +
                         (l.parts > 1 ? "[" + std::to_string(l.parts) + " parts] " : "") + U8(l.text);
      // Line breaks become spaces, so each message fills exactly one table row.
      for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
      // The received time is shown, or the sent time when no received time is stored. A delivery
      // report shows its delivery state in place of the status.
      table.Add({std::to_string(l.id), TimeText(l.first.time.IsNull() ? l.first.sentTime : l.first.time),
                 l.type == 2 ? DeliveryName(l.first.flags) : StatusName(l.status), who, text});
    }
    // A folder with no messages prints only its heading.
    if (!g.json && !table.Empty()) table.Print();
  }
  if (g.json) PrintJson(out);
  // Any unreadable folder makes the exit code kExitDataFile, even though the other folders were
  // listed.
  return failed ? kExitDataFile : kExitOk;
}

// Runs `fn` on the entry `id` in the chosen folders (the first holding it).
int WithEntry(const GlobalOptions& g, const std::string& folderSpec, std::uint32_t id, Access access,
              const std::function<int(Session&, const CProfileItem&, const SSmsFolder&, CSmsMessageFile*, int)>& fn) {
  // The session opens with the access the caller passes: Read for show, Write for the marking
  // commands.
  Session s(g, access);
  int index = -1;
  if (int rc = OpenProfile(s, g, index)) return rc;
  const CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  std::vector<SSmsFolder> all, chosen;
  if (!ReadSmsFolders(s.App().DataDirectory(), p.m_nId, all)) {
    Error("cannot read the SMS folder list of profile " + U8(p.m_strName));
    return kExitDataFile;
  }
  if (!PickFolders(all, folderSpec, chosen)) return kExitUsage;
  // Identifiers are counted per folder: where the same one names messages
  // in two folders, picking one would show or change the wrong message.
  std::vector<SSmsFolder> holding;
  // The first pass only finds which folders hold the identifier. Folders whose file cannot be
  // opened are passed over silently here.
  for (const SSmsFolder& f : chosen) {
    CSmsMessageFile* file = CSmsMessageFile::Open(s.App().DataDirectory(), p.m_nId, f.id, false);
    if (!file) continue;
    if (file->FindPosition(id) >= 0) holding.push_back(f);
    CSmsMessageFile::Close(file);
  }
  // Two or more holders is a usage error. It names each as local:NAME or phone:NAME, the forms
  // PickFolders accepts, so the command can be repeated with --folder.
  if (holding.size() > 1) {
    std::string names;
    for (const SSmsFolder& f : holding)
      names += (names.empty() ? "" : ", ") + std::string(IsLocalFolder(f.id) ? "local:" : "phone:") + U8(f.name);
    Error("message " + std::to_string(id) + " is in more than one folder (" + names + "): choose one with --folder");
    return kExitUsage;
  }
  // The second pass reopens the file closed in the first pass and gives fn the file and the
  // entry's position. The file is closed as soon as fn returns, so fn must not keep the pointer.
  for (const SSmsFolder& f : holding) {
    CSmsMessageFile* file = CSmsMessageFile::Open(s.App().DataDirectory(), p.m_nId, f.id, false);
    if (!file) continue;
    int pos = file->FindPosition(id);
    // fn returns a negative value to mean "not here", which moves on. Any value of zero or more
    // ends the search and becomes the command's exit code.
    int rc = pos >= 0 ? fn(s, p, f, file, pos) : -1;
    CSmsMessageFile::Close(file);
    if (rc >= 0) return rc;
  }
  // Reached when no folder holds the id or when fn declined every one; the exit code is
  // kExitFailed, not kExitUsage.
  Error("no message " + std::to_string(id) + (folderSpec.empty() ? "" : " in folder " + folderSpec));
  return kExitFailed;
}

int RunShow(const GlobalOptions& g, const std::string& folderSpec, std::uint32_t id) {
  // The open file and position go unused: the folder is read again through ReadFolder to get the
  // joined text and first part, and the entry is found by id.
  return WithEntry(g, folderSpec, id, Access::Read, [&](Session& s, const CProfileItem& p, const SSmsFolder& f, CSmsMessageFile*, int) -> int {
    for (const Listed& l : ReadFolder(s.App().DataDirectory(), p.m_nId, f)) {
      if (l.id != id) continue;
      if (g.json) {
        PrintJson(MessageJson(l));
        return kExitOk;
      }
      std::printf("Folder:  %s\nType:    %s%s\n", FolderLabel(f).c_str(), TypeName(l.type), l.deleted ? " (deleted)" : "");
      // A delivery report shows its delivery state; every other type shows its status.
      if (l.type == 2) std::printf("Report:  %s\n", DeliveryName(l.first.flags));
      else std::printf("Status:  %s\n", StatusName(l.status));
      for (const CString& n : l.first.numbers) std::printf("Number:  %s\n", U8(n).c_str());
      if (!l.first.serviceCentre.IsEmpty()) std::printf("Centre:  %s\n", U8(l.first.serviceCentre).c_str());
      if (!l.first.sentTime.IsNull()) std::printf("Sent:    %s\n", TimeText(l.first.sentTime).c_str());
      if (!l.first.time.IsNull()) std::printf("Time:    %s\n", TimeText(l.first.time).c_str());
      // The first number counts the parts stored, the second the count the message announces.
      std::printf("Parts:   %d of %d\n\n%s\n", l.parts, l.expected, U8(l.text).c_str());
      return kExitOk;
    }
    // -1 lets WithEntry go on and finally report the message as missing.
    return -1;
  });
}

int RunMark(const GlobalOptions& g, const std::string& folderSpec, std::uint32_t id, const std::string& what) {
  // Confirmation comes before any session is opened, so a refusal touches nothing; undelete asks
  // nothing.
  if (what == "delete" && !Confirm(g, "Do you wish to delete selected SMS messages?")) return kExitCancelled;
  if (what == "mark-new" && !Confirm(g, "Do you realy wish to mark selected SMS messages as new?")) return kExitCancelled;
  return WithEntry(g, folderSpec, id, Access::Write, [&](Session&, const CProfileItem&, const SSmsFolder& f, CSmsMessageFile* file, int pos) -> int {
    bool ok = true;
    // Delete and undelete only set or clear the mark; the message stays in the file.
    if (what == "delete") ok = file->SetDeleted(pos, true);
    else if (what == "undelete") ok = file->SetDeleted(pos, false);
    else {
      // Any action other than delete and undelete is mark-new, which is refused for local folders.
      if (IsLocalFolder(f.id)) {
        Error("only messages of phone folders are written to the phone");
        return static_cast<int>(kExitUsage);
      }
      // Marking as new also clears a deleted mark, then sets the new mark on each part in turn.
      // The loop stops at the first part that fails.
      ok = file->SetDeleted(pos, false);
      for (int i = 0; ok && i < file->GetPartCount(pos); ++i) ok = file->SetNewMark(pos, i, 1);
    }
    // A change counts only once Flush succeeds. A failing set or flush gives kExitDataFile, and
    // nothing is reported as done.
    if (!ok || !file->Flush()) {
      Error("cannot change the message");
      return static_cast<int>(kExitDataFile);
    }
    std::printf("Message %u in %s: %s\n", id, FolderLabel(f).c_str(),
                what == "delete" ? "deleted" : what == "undelete" ? "undeleted" : "marked as new");
    return static_cast<int>(kExitOk);
  });
}

// Asks before opening anything, then prints the count PurgeLocal returns for the profile.
int RunPurge(const GlobalOptions& g) {
  if (!Confirm(g, "Are you sure to permanently loose deleted SMS messages in Quillon folders?")) return kExitCancelled;
  Session s(g, Access::Write);
  int index = -1;
  if (int rc = OpenProfile(s, g, index)) return rc;
  SmsService svc(s.App(), s.App().Profiles().Items()[static_cast<std::size_t>(index)]);
  std::printf("Purged %d deleted messages\n", svc.PurgeLocal());
  return kExitOk;
}

// Builds the callbacks that synchronisation uses. The lambdas keep a reference to g, so g must
// outlive the returned callbacks; the conflict policy is copied.
SmsCallbacks TerminalCallbacks(const GlobalOptions& g) {
  SmsCallbacks cb;
  cb.ask = [&g](const std::string& q) { return Confirm(g, q); };
  // What the synchronisation is doing, on a terminal only: a script's
  // standard error carries nothing but problems.
  const bool terminal = StderrIsTerminal() && !g.json;
  cb.step = [terminal](const std::string& step) {
    // The escape sequence erases the current line and returns the cursor to its start, so each
    // step overwrites the last instead of piling up lines.
    if (terminal) std::fprintf(stderr, "\x1b[2K\r%s ...", step.c_str());
  };
  cb.warn = [](const std::string& w) { Error(w); };
  std::string policy = g.conflict;
  // Decides for each message changed on both sides which copy wins. phone is null when the phone's
  // copy is gone.
  cb.conflict = [policy, &g](const _SSMSMessage& local, const _SSMSMessage* phone) {
    // A policy named with --conflict answers every conflict without asking.
    if (auto fixed = ConflictAnswerFromName(policy)) return *fixed;
    // Without a terminal nobody can answer, so the message is left as it is and a note says how to
    // choose a policy.
    if (!StdinIsTerminal()) {
      Note("a message changed on both sides is left as it is (give --conflict pc|phone|combine|skip)");
      return static_cast<int>(kConflictSkip);
    }
    std::string q = "Both sides changed a message.\nComputer: " + U8(local.text) +
                    "\nPhone: " + (phone ? U8(phone->text) : std::string("Deleted")) +
                    "\nKeep the computer's version (No keeps the phone's)?";
    // Yes keeps the computer's copy and No the phone's; the interactive question never answers
    // skip or combine.
    return static_cast<int>(Confirm(g, q) ? kConflictFromComputer : kConflictFromPhone);
  };
  return cb;
}

// Synchronises the connected profile's phone folders, one folder or all, then prints the message
// count of each phone folder.
int RunSync(const GlobalOptions& g, const std::string& folderSpec) {
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  int index = -1;
  // ConnectForCommand sets index to the profile of the phone that answered.
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  // -1 asks Synchronise for every folder.
  std::int32_t folder = -1;
  if (!folderSpec.empty()) {
    std::vector<SSmsFolder> all, chosen;
    ReadSmsFolders(s.App().DataDirectory(), p.m_nId, all);
    if (!PickFolders(all, folderSpec, chosen)) return kExitUsage;
    // When a name matches several folders, only the first one picked is synchronised.
    folder = static_cast<std::int32_t>(chosen[0].id);
    if (IsLocalFolder(chosen[0].id)) {
      // The local Inbox stands for the phone Inbox only while the erasePhoneInbox setting is on;
      // every other local folder is refused.
      if (chosen[0].id == kLocalInboxFolder && s.App().GetSettings().erasePhoneInbox) folder = kPhoneInboxFolder;
      else {
        Error("local folders are not synchronised with the phone");
        return kExitUsage;
      }
    }
  }
  SmsService svc(s.App(), p, TerminalCallbacks(g));
  HRESULT hr = svc.Synchronise(folder);
  // Clears the progress line the step callback left, under the same condition that lets it print.
  if (StderrIsTerminal() && !g.json) std::fprintf(stderr, "\x1b[2K\r");
  // S_FALSE means the synchronisation never started; it is reported as cancelled rather than
  // failed.
  if (hr == S_FALSE) {
    std::printf("Synchronisation not started\n");
    return kExitCancelled;
  }
  if (FAILED(hr)) {
    // For APP_E_DATA_FILE no message is printed here; every failure still maps to an exit code
    // through PhoneFailureExit.
    if (hr != APP_E_DATA_FILE) Error("synchronising SMS messages failed: " + StatusText(hr, StatusOperation::kMessages));
    return PhoneFailureExit(s, hr);
  }
  std::vector<SSmsFolder> folders;
  ReadSmsFolders(s.App().DataDirectory(), p.m_nId, folders);
  nlohmann::json synced = nlohmann::json::array();
  for (const SSmsFolder& f : folders) {
    if (f.flag1 & kFolderDeletedHere) continue;  // deleted here; goes at the next sync
    CSmsMessageFile* file = CSmsMessageFile::Open(s.App().DataDirectory(), p.m_nId, f.id, false);
    // Local folders are left out of the summary, since synchronisation covers only phone folders.
    if (file && !IsLocalFolder(f.id)) {
      if (g.json)
        synced.push_back({{"folder", f.id}, {"folder_name", U8(f.name)}, {"messages", file->NotDeletedCount()}});
      else
        std::printf("%s: %u messages\n", FolderLabel(f).c_str(), file->NotDeletedCount());
    }
    CSmsMessageFile::Close(file);
  }
  if (g.json)
    PrintJson({{"profile", p.m_nId}, {"folders", synced}});
  else
    std::printf("SMS messages synchronised\n");
  return kExitOk;
}

// Splits --to at commas. A piece is kept when AdjustNumber leaves something of it, but it is
// stored trimmed as typed, not in its adjusted form: "a, b" yields the pieces "a" and " b", kept
// as "a" and "b".
std::vector<CString> SplitNumbers(const std::string& to) {
  std::vector<CString> out;
  std::stringstream ss(to);
  std::string n;
  while (std::getline(ss, n, ','))
    if (!AdjustNumber(CString::FromUtf8(n)).IsEmpty()) out.push_back(CString::FromUtf8(n).Trim());
  return out;
}

// Options of sms send, filled by the command-line parser.
struct SendOptions {
  std::string to, text, validity;
  bool unicode = false, noUnicode = false, flash = false, report = false;
  bool outbox = false;  // send what is waiting in the local Outbox instead
};

// Declared ahead because RunSend hands --outbox over to it.
int RunSendOutbox(const GlobalOptions& g);

// Encodes one code point as UTF-8 for the notes about characters. For U+00E9, which is below
// 0x800, the bytes are 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Reports a send. JSON mode prints one object built on result, with the sent numbers, the
// unconfirmed ones and ok. Text mode prints a line per sent recipient. Errors for unconfirmed
// recipients go out in either mode.
int ReportSend(Session& s, const GlobalOptions& g, HRESULT hr, const std::vector<CString>& sent,
               const std::vector<CString>& unknown, nlohmann::json result = nlohmann::json::object()) {
  if (g.json) {
    // One document whatever the outcome: a script learns which recipients
    // got the message even when a later one failed.
    nlohmann::json a = nlohmann::json::array(), u = nlohmann::json::array();
    for (const CString& n : sent) a.push_back(U8(n));
    for (const CString& n : unknown) u.push_back(U8(n));
    result["sent"] = a;
    result["unconfirmed"] = u;
    result["ok"] = SUCCEEDED(hr);
    PrintJson(result);
  }
  for (const CString& n : sent)
    if (!g.json) std::printf("Sent to %s\n", U8(n).c_str());
  for (const CString& n : unknown)
    Error("the phone never confirmed the message to " + U8(n) +
          "; it may have been sent. It stays in the local Outbox: quillon sms send-outbox asks before sending it "
          "again");
  // The general failure message is left out when some recipient is unconfirmed, since that case
  // was already explained. The exit code comes from PhoneFailureExit.
  if (FAILED(hr)) {
    if (unknown.empty())
      Error("sending failed: " + StatusText(hr, StatusOperation::kSend) + "; the unsent recipients stay in the local Outbox");
    return PhoneFailureExit(s, hr);
  }
  return kExitOk;
}

// o is taken by value because its text and coding are rewritten on the way.
int RunSend(const GlobalOptions& g, SendOptions o) {
  if (o.outbox) {
    // In outbox mode the Outbox supplies recipients and text, so giving either one is a usage
    // error.
    if (!o.to.empty() || !o.text.empty()) {
      Error("--outbox sends what waits in the Outbox; it takes no --to and no text");
      return kExitUsage;
    }
    return RunSendOutbox(g);
  }
  std::vector<CString> to = SplitNumbers(o.to);
  if (to.empty()) {
    Error("--to needs at least one phone number");
    return kExitUsage;
  }
  // "-" reads all of standard input and drops trailing line breaks, so "hi\r\n" sends "hi".
  if (o.text == "-") {
    o.text.assign(std::istreambuf_iterator<char>(std::cin), {});
    while (!o.text.empty() && (o.text.back() == '\n' || o.text.back() == '\r')) o.text.pop_back();
  }
  if (o.text.empty()) {
    Error("nothing to send: give the text as an argument or - for standard input");
    return kExitUsage;
  }
  // The coding follows the text: what 7-bit cannot carry goes as UCS-2,
  // unless 7-bit is insisted on; then each replacement is told.
  OutgoingText planned = PlanOutgoingText(
      CString::FromUtf8(o.text), o.unicode ? TextCoding::kUnicode : o.noUnicode ? TextCoding::kGsmOnly : TextCoding::kAutomatic);
  // Automatic coding switched to UCS-2 because of firstOutside, and the note names that character.
  if (planned.switchedToUnicode)
    Note("The text holds characters the GSM alphabet cannot carry (such as \"" + Utf8Of(planned.firstOutside) +
         "\"): it is sent as Unicode (UCS-2), 70 characters a message. --no-unicode sends 7-bit instead.");
  // Positions are reported counting from 1: a replacement at position 0 is "character 1".
  for (const GsmReplacement& r : planned.replaced)
    Note("quillon: character " + std::to_string(r.position + 1) + " \"" + Utf8Of(r.original) +
         "\" cannot be sent in 7-bit coding; \"" + Utf8Of(r.replacement) + "\" is sent instead");
  // From here on the planned text and coding are what is counted, stored and sent.
  o.text = U8(planned.text);
  o.unicode = planned.unicode;
  // Say what a long text costs before anything is stored or sent: a text
  // piped in by mistake must not turn into hundreds of paid messages.
  const int perRecipient = CountSMSParts(CString::FromUtf8(o.text), o.unicode ? SMS_CODING_UCS2 : SMS_CODING_GSM);
  // More than kMaxSmsParts parts is refused before anything is stored.
  if (perRecipient > kMaxSmsParts) {
    Error("the text is too long: it needs " + std::to_string(perRecipient) + " messages, at most " +
          std::to_string(kMaxSmsParts) + " can be joined into one");
    return kExitUsage;
  }
  // The cost is parts times recipients. 3 parts to 4 recipients is 12, above 10, so a terminal
  // asks unless --yes is given, while a script only gets a note.
  const std::size_t cost = static_cast<std::size_t>(perRecipient) * to.size();
  if (cost > 10) {
    const std::string what = "This text costs " + std::to_string(cost) + " messages (" + std::to_string(perRecipient) +
                             " per recipient, " + std::to_string(to.size()) + " recipient" +
                             (to.size() == 1 ? "" : "s") + ").";
    if (StdinIsTerminal() && !g.yes) {
      if (!Confirm(g, what + " Send it?")) return kExitCancelled;
    } else {
      Note(what);
    }
  }
  // The session opens for writing only after every check on the text has passed.
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  // --validity and --report hold for this message only; the settings file
  // keeps what the user chose there.
  struct Restore {
    Settings& s;
    bool reports;
    std::uint16_t validity;
    // Runs when RunSend returns, on every path including the early errors below, and puts the two
    // saved settings back.
    ~Restore() {
      s.requestDeliveryReports = reports;
      s.smsValidity = validity;
    }
  } restore{app.GetSettings(), app.GetSettings().requestDeliveryReports, app.GetSettings().smsValidity};
  if (!o.validity.empty()) {
    // SetSetting checks and stores the value. An invalid one gives its error and kExitUsage, and
    // restore still puts back the saved values.
    if (auto err = SetSetting(app.GetSettings(), "sms_validity", o.validity)) {
      Error(*err);
      return kExitUsage;
    }
    // The new validity is handed to the connection as well as kept in the settings.
    app.Connection().SetValidity(static_cast<std::uint8_t>(app.GetSettings().smsValidity));
  }
  if (o.report) app.GetSettings().requestDeliveryReports = true;
  SmsCallbacks cb;
  // Progress goes to standard output, or to standard error in JSON mode so the JSON stands alone
  // on standard output.
  cb.step = [&g](const std::string& step) {
    std::fprintf(g.json ? stderr : stdout, "Sending SMS: %s\n", step.c_str());
    std::fflush(stdout);
  };
  // The message is safe in the Outbox before anything talks to the phone
  // (when the phone's profile is known already): whatever happens after,
  // it is either sent or still there.
  const int known = ResolveProfile(app, g.profile);
  std::uint32_t id = 0;
  // Stores the text in the given profile's local Outbox and keeps its identifier in id; 0 means
  // storing failed.
  auto store = [&](int profileIndex) {
    SmsService early(app, app.Profiles().Items()[static_cast<std::size_t>(profileIndex)], cb);
    id = early.StoreOutgoing(CString::FromUtf8(o.text), to, o.unicode, o.flash);
    if (!id) Error("cannot store the message in the local Outbox");
    return id != 0;
  };
  // With a known profile the message is stored before the connection is attempted.
  if (known >= 0 && !store(known)) return kExitDataFile;
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) {
    // The note appears only when the message was already stored.
    if (id) Note("The message stays in the local Outbox; quillon sms send-outbox sends it later.");
    return rc;
  }
  // A different phone answering leaves the message in the known profile's Outbox and sends
  // nothing.
  if (known >= 0 && index != known) {
    Error("the phone that answered is not the one of profile " + U8(app.Profiles().Items()[static_cast<std::size_t>(known)].m_strName) +
          "; the message stays in that profile's Outbox");
    return kExitFailed;
  }
  // With no known profile, the message is stored only now, in the profile of the phone that
  // answered.
  if (known < 0 && !store(index)) return kExitDataFile;
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(index)];
  SmsService svc(app, p, cb);
  // probe is split only to print the part count; SendStored sends the stored message.
  _SSMSMessage probe;
  probe.text = CString::FromUtf8(o.text);
  probe.coding = o.unicode ? SMS_CODING_UCS2 : SMS_CODING_GSM;
  std::vector<_SSMSMessage> parts;
  SplitSMSMessage(probe, parts);
  if (!g.json)
    std::printf("%zu part%s to %zu recipient%s\n", parts.size(), parts.size() == 1 ? "" : "s", to.size(),
                to.size() == 1 ? "" : "s");
  std::vector<CString> sent, unknown;
  // Sends only the one stored message. Recipients that went out and those the phone never
  // confirmed are gathered for ReportSend.
  HRESULT hr = svc.SendStored(kLocalOutboxFolder, id, &sent, &unknown);
  return ReportSend(s, g, hr, sent, unknown,
                    {{"outbox_id", id}, {"parts", parts.size()}, {"recipients", to.size()}});
}

// Sends every message waiting in the local Outbox of the connected phone's profile.
int RunSendOutbox(const GlobalOptions& g) {
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  SmsCallbacks cb;
  cb.step = [&g](const std::string& step) {
    std::fprintf(g.json ? stderr : stdout, "Sending SMS: %s\n", step.c_str());
    std::fflush(stdout);
  };
  // Without a terminal a message that may have gone out is not sent again.
  cb.ask = [&g](const std::string& q) { return Confirm(g, q); };
  SmsService svc(s.App(), p, cb);
  std::vector<CString> sent, unknown;
  HRESULT hr = svc.SendOutbox(&sent, &unknown);
  return ReportSend(s, g, hr, sent, unknown);
}

// Stays connected and, until Ctrl-C or a lost link, files each received message and fetches
// messages announced by location. It also reports delivery reports, and calls as incoming and
// missed.
int RunMonitor(const GlobalOptions& g) {
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(index)];
  // Connected and recognised: from here on the data directory is only
  // locked around each message filed, so other commands (a setting, a
  // contact added) can run while the monitor waits.
  s.ReleaseWriteLock();
  SmsCallbacks cb;
  cb.warn = [](const std::string& w) { Error(w); };
  SmsService svc(app, p, cb);
  // Waits for the lock as long as it takes: a message the phone did not
  // keep exists nowhere else.
  auto locked = [&](const std::function<std::uint32_t()>& file) -> std::uint32_t {
    // Each attempt waits up to the scaled lock timeout and then retries. Once the cancel event is
    // set it returns 0, which filed reports as a message not stored.
    for (;;) {
      ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
      if (lock.ok()) return file();
      if (app.CancelEvent().IsSet()) return 0;
    }
  };
  // Prints where a message went; folder 0 means storing failed.
  auto filed = [&](std::uint32_t folder, const _SSMSMessage* m) {
    if (!folder) {
      Error("a message could not be stored");
      return;
    }
    // The folder by its name, the sender, the phone's time and the text.
    // A message fetched from an announced location is known only by its
    // folder: the folder's newest entry is the one just filed.
    std::string where = std::string(IsLocalFolder(folder) ? "local" : "phone") + " folder " + std::to_string(folder);
    std::vector<SSmsFolder> folders;
    Listed newest;
    // A message passed in is shown as it is. Otherwise the folder's last entry is read and stands
    // for it.
    bool known = m != nullptr;
    if (m) {
      newest.first = *m;
      newest.text = m->text;
    }
    // If the folder list cannot be read, the plain "local folder N" or "phone folder N" label is
    // kept.
    if (ReadSmsFolders(app.DataDirectory(), p.m_nId, folders))
      for (const SSmsFolder& f : folders) {
        if (f.id != folder) continue;
        where = FolderLabel(f);
        if (!known) {
          std::vector<Listed> all = ReadFolder(app.DataDirectory(), p.m_nId, f);
          if (!all.empty()) newest = all.back(), known = true;
        }
      }
    std::printf("Stored in %s", where.c_str());
    if (known) {
      const CTime& when = newest.first.time.IsNull() ? newest.first.sentTime : newest.first.time;
      std::printf(": from %s", newest.first.numbers.empty() ? "(unknown)" : U8(newest.first.numbers[0]).c_str());
      if (!when.IsNull()) std::printf(", %s", TimeText(when).c_str());
      std::printf(": %s", U8(newest.text).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
  };
  // A phone repeats the ring of one call every few seconds: the caller is
  // named once per call.
  std::string lastCaller;
  // Tick count of the last ring; 0 means no call is in progress.
  std::uint32_t lastRing = 0;
  bool ringing = false;
  // The call sound, as the application plays it; without a sound device
  // (or a sound file) the call is only printed.
  SoundPlayer sound;
  // The path is resolved once from the settings and not read again while monitoring.
  const std::string soundFile = CallSoundPath(app.GetSettings(), app.DataDirectory());
  // A call that stopped ringing without being taken here is missed: the
  // phone says NO CARRIER when the caller gives up, and a phone that says
  // nothing simply stops ringing (it rings every few seconds while it can).
  auto missed = [&] {
    // Ends a ringing call by stopping the sound and printing the missed call, with the last caller
    // if one was named. lastRing is reset so the next ring opens a new call, and a second call
    // does nothing because ringing is cleared first.
    if (!ringing) return;
    ringing = false;
    sound.Stop();
    std::printf("Missed call%s\n", lastCaller.empty() ? "" : (" from " + lastCaller).c_str());
    std::fflush(stdout);
    lastRing = 0;
  };
  // 15 seconds, scaled like the other timeouts: no ring for that long means the call stopped.
  const std::uint32_t ringsStopAfter = ScaledTimeout(15000);
  // This thread's queue is pumped here: received messages and locations
  // are handled one at a time between requests (a request's own wait keeps
  // them aside until it ends).
  MessageQueue& queue = MessageQueue::Current();
  std::printf("Monitoring %s; Ctrl-C ends\n", U8(p.m_strName).c_str());
  std::fflush(stdout);
  Message m;
  while (!app.CancelEvent().IsSet()) {
    // The wait is bounded and watches the cancel event, so the ringing check and the loop
    // condition are reached even while nothing arrives.
    const bool got = queue.Get(m, 500, &app.CancelEvent());
    // Checked whatever arrived: the connection's polling keeps the queue
    // busy, so a quiet queue cannot be what tells that the ringing stopped.
    if (ringing && GetTickCount() - lastRing > ringsStopAfter) missed();
    if (!got) continue;
    if (m.code == kMsgSmsReceived) {
      // The message owns the object behind lParam; unique_ptr deletes it on every way out of this
      // branch.
      std::unique_ptr<_SSMSMessage> msg(reinterpret_cast<_SSMSMessage*>(m.lParam));
      if (!msg) continue;
      if (msg->kind == SMS_KIND_STATUS_REPORT)
        std::printf("Delivery report for %s: %s\n", msg->numbers.empty() ? "" : U8(msg->numbers[0]).c_str(),
                    DeliveryName(msg->flags));
      // A delivery report is printed and then filed like any other received message. The store
      // runs under the data lock, and filed prints the outcome.
      filed(locked([&] { return svc.StoreReceived(*msg); }), msg.get());
    } else if (m.code == kMsgSmsLocation) {
      std::unique_ptr<SSMSLocation> loc(reinterpret_cast<SSMSLocation*>(m.lParam));
      // Only the folder is known afterwards, so filed shows that folder's last entry.
      if (loc) filed(locked([&] { return svc.FetchAnnounced(*loc); }), nullptr);
    } else if (m.code == kMsgIncomingCall) {
      std::unique_ptr<CString> number(reinterpret_cast<CString*>(m.lParam));
      // Each ring may come twice, without and with the caller's number.
      const std::string caller = number ? U8(*number) : "";
      const std::uint32_t now = GetTickCount();
      // The first ring, or a ring more than 20 seconds after the last, starts a new call: the
      // caller is cleared and the sound started.
      const bool newCall = lastRing == 0 || now - lastRing > 20000;
      if (newCall) {
        std::printf("Incoming call\n");
        lastCaller.clear();
        sound.Play(soundFile);  // false: nothing to play, the call is printed all the same
      }
      ringing = true;
      // The caller is printed once per call, when a ring first brings a number or brings a
      // different one.
      if (!caller.empty() && caller != lastCaller) {
        std::printf("Caller: %s\n", caller.c_str());
        lastCaller = caller;
      }
      std::fflush(stdout);
      // The caller goes into the profile's received calls, as the dialer
      // would file it.
      if (number && AddToCallList(p.m_receivedCalls, *number, CTime::GetCurrentTime()) && !app.SaveProfiles())
        Error("the received call could not be stored: " + app.LastSaveError());
      // Set after the gap test above, so the next ring is measured from this one.
      lastRing = now;
    } else if (m.code == kMsgMakeCall) {
      // The line dropped while it rang: the caller hung up.
      if (static_cast<HRESULT>(m.wParam) == CALL_E_NO_CARRIER) missed();
      DisposeMessage(m);
    } else if (m.code == kMsgLinkLost) {
      Error("the connection to the phone was lost");
      // Ends the monitor at once with kExitConnection.
      return kExitConnection;
    } else {
      DisposeMessage(m);
    }
  }
  // Only Ctrl-C (or SIGTERM) ends the watch: a script sees it as cancelled.
  return kExitCancelled;
}

// Registers the sms command tree. folder, id and send are static because the callbacks run after
// this lambda returns and refer to them. They are shared between subcommands, and only one
// subcommand runs per invocation.
CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  static std::string folder;
  static std::uint32_t id = 0;
  static SendOptions send;
  auto* sms = app.add_subcommand("sms", "SMS folders and messages of the profile; synchronise, send, monitor");
  sms->require_subcommand(1);
  auto* folders = sms->add_subcommand("folders", "List the profile's SMS folders with message counts");
  folders->callback([&, folders] {
    // The listing runs only when no nested folders subcommand was chosen.
    if (folders->get_subcommands().empty()) code = RunFolders(g);  // else: add, rename, delete
  });
  auto* list = sms->add_subcommand("list", "List the messages of one folder (or all)");
  list->add_option("--folder", folder, "Folder: identifier, name, or phone:NAME / local:NAME");
  list->callback([&] { code = RunList(g, folder); });
  auto* show = sms->add_subcommand("show", "Show one message by its identifier");
  show->add_option("ID", id, "Message identifier (see list)")->required();
  show->add_option("--folder", folder, "Folder to look in (default: every folder)");
  show->callback([&] { code = RunShow(g, folder, id); });
  // The three marking commands share one definition; w is copied into each callback so each passes
  // its own action.
  for (const char* what : {"delete", "undelete", "mark-new"}) {
    const std::string w = what;
    auto* c = sms->add_subcommand(what, w == "delete"     ? "Mark a message deleted (removed in the phone at the next sync)"
                                        : w == "undelete" ? "Clear a message's deleted mark"
                                                          : "Write a phone folder's message to the phone again at the next sync");
    c->add_option("ID", id, "Message identifier (see list)")->required();
    c->add_option("--folder", folder, "Folder to look in (default: every folder)");
    c->callback([&, w] { code = RunMark(g, folder, id, w); });
  }
  sms->add_subcommand("purge", "Remove the deleted messages of the local folders for good")->callback([&] {
    code = RunPurge(g);
  });
  auto* sync = sms->add_subcommand("sync", "Synchronise the phone folders with the phone");
  sync->add_option("--folder", folder, "Folder to synchronise (phones without named folders: all)");
  sync->callback([&] { code = RunSync(g, folder); });
  auto* sendCmd = sms->add_subcommand("send", "Send a text to one or more recipients");
  sendCmd->add_option("--to", send.to, "Recipients, separated by commas");
  sendCmd->add_flag("--outbox", send.outbox, "Send every message waiting in the local Outbox (\"Send from Outbox\")");
  auto* uniFlag = sendCmd->add_flag("--unicode", send.unicode,
                                    "Send as UCS-2 (70 characters a message); chosen by itself when the text "
                                    "holds characters the GSM alphabet lacks");
  // Excluded against --unicode, so the parser refuses both together.
  sendCmd->add_flag("--no-unicode", send.noUnicode,
                    "Send 7-bit even when characters must be replaced (each replacement is told)")
      ->excludes(uniFlag);
  sendCmd->add_flag("--flash", send.flash, "Ask for a flash message");
  sendCmd->add_flag("--report", send.report, "Request a delivery report (this message only)");
  sendCmd->add_option("--validity", send.validity, "Validity: \"1 hour\", \"6 hours\", \"24 hours\", \"72 hours\", \"1 week\", \"Maximum\" or the GSM octet 0-255 (this message only)");
  sendCmd->add_option("TEXT", send.text, "Text, or - to read it from standard input");
  // RunSend gets a copy of send and rewrites only that copy.
  sendCmd->callback([&] { code = RunSend(g, send); });
  sms->add_subcommand("send-outbox",
                      "Send every message of the local Outbox (asks before sending one an earlier run may have sent)")
      ->callback([&] { code = RunSendOutbox(g); });
  sms->add_subcommand("monitor", "Stay connected and store incoming messages until interrupted")->callback([&] {
    code = RunMonitor(g);
  });
});

// Demo step: synchronises every folder, prints every message of every folder, then stores one
// message in the Outbox and sends it.
DemoStepRegistrar demo(20, [](Session& s, const GlobalOptions& g, int profileIndex) -> int {
  AppCore& app = s.App();
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(profileIndex)];
  GlobalOptions quiet = g;
  // The callbacks get a copy with yes set, leaving the caller's options unchanged.
  quiet.yes = true;
  SmsService svc(app, p, TerminalCallbacks(quiet));
  std::printf("\nMessages: synchronising with the phone...\n");
  // -1 synchronises every folder.
  HRESULT hr = svc.Synchronise(-1);
  if (FAILED(hr)) {
    Error("SMS synchronisation failed: " + StatusText(hr, StatusOperation::kMessages));
    return kExitFailed;
  }
  std::vector<SSmsFolder> folders;
  ReadSmsFolders(app.DataDirectory(), p.m_nId, folders);
  Table table({"Folder", "Id", "Number", "Text"});
  // Messages marked deleted are listed too, as ReadFolder returns them.
  for (const SSmsFolder& f : folders)
    for (const Listed& l : ReadFolder(app.DataDirectory(), p.m_nId, f))
      table.Add({FolderLabel(f), std::to_string(l.id), l.first.numbers.empty() ? "" : U8(l.first.numbers[0]),
                 U8(l.text)});
  table.Print();
  std::uint32_t id = svc.StoreOutgoing(u"Hello from the Quillon demo", {u"+15550100"}, false, false);
  // A failed store gives E_FAIL, so one report line covers both failures.
  hr = id ? svc.SendStored(kLocalOutboxFolder, id) : E_FAIL;
  std::printf("Sending a message to +15550100: %s\n", SUCCEEDED(hr) ? "sent, filed in Sent" : StatusText(hr, StatusOperation::kSend).c_str());
  return SUCCEEDED(hr) ? kExitOk : kExitFailed;
});

}  // namespace
}  // namespace quillon::cli
