// quillon sms folders add|rename|delete and sms copy|move: the user's own
// folders and moving messages between folders. The work is SmsService's;
// this file parses, asks and prints.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli/cli.h"
#include "app/sms/sms_service.h"

namespace quillon::cli {
namespace {

// One folder: its identifier (decimal or 0x...), or its name with
// "phone:" or "local:" in front where both sides have one ("Inbox").
// An error line and -1 when none or more than one folder answers.
int OneFolder(const std::vector<SSmsFolder>& all, const std::string& spec) {
  // A leading "phone:" or "local:" is stripped and remembered in side, so "local:Inbox" searches
  // only the local folders for Inbox.
  std::string name = spec;
  int side = 0;  // 1 phone, 2 local
  for (const auto& [prefix, s] : {std::pair<std::string, int>{"phone:", 1}, {"local:", 2}})
    if (name.rfind(prefix, 0) == 0) {
      side = s;
      name.erase(0, prefix.size());
    }
  char* end = nullptr;
  // Base 0 lets strtoul read 0x as hexadecimal and a leading 0 as octal. byId holds only when the
  // whole remaining text is a number, so "0x12" means identifier 18, while "12abc" or "Inbox" is
  // looked up as a name.
  const unsigned long id = std::strtoul(name.c_str(), &end, 0);
  const bool byId = !name.empty() && *end == '\0';
  std::vector<int> hits;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SSmsFolder& f = all[i];
    // Folders marked deleted here are skipped, so they match neither by name nor by identifier.
    if (f.flag1 & kFolderDeletedHere) continue;
    // With a side given, a folder on the other side is skipped. With none, both sides are
    // searched, so a name found on each side gives two hits.
    if (side && (side == 2) != IsLocalFolder(f.id)) continue;
    // Names compare case-insensitively. The index into all is kept so the caller can read the
    // matched folder.
    if (byId ? f.id == id : CString::FromUtf8(name).CompareNoCase(f.name) == 0) hits.push_back(static_cast<int>(i));
  }
  if (hits.size() == 1) return hits[0];
  // The ambiguity hint is built from the name with any prefix already removed.
  Error(hits.empty() ? "no SMS folder \"" + spec + "\" (see quillon sms folders)"
                     : "\"" + spec + "\" names more than one folder; write phone:" + name + " or local:" + name);
  return -1;
}

// The chosen profile's store, opened for writing.
template <class F>
int OnStore(const GlobalOptions& g, F f) {
  // Stops with the session's own code if opening for writing fails. Otherwise the folder list is
  // read before the service is built, both go to f, and f's result becomes the command's exit
  // code.
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  const int index = ResolveProfile(s.App(), g.profile);
  if (index < 0) {
    Error(g.profile.empty() ? "no profile selected; connect a phone first or use --profile" : "no profile " + g.profile);
    return kExitUsage;
  }
  CProfileItem& p = s.App().Profiles().Items()[static_cast<std::size_t>(index)];
  std::vector<SSmsFolder> folders;
  // A failed folder read ends the command before f runs, so f always gets the profile's list.
  if (!ReadSmsFolders(s.App().DataDirectory(), p.m_nId, folders)) {
    Error("cannot read the SMS folder list of profile " + U8(p.m_strName));
    return kExitDataFile;
  }
  SmsService svc(s.App(), p);
  return f(svc, folders);
}

// Prints the error for an edit result and returns its exit code, quoting what in the message. Name
// problems are usage errors, fixed folders fail, and a write failure is a data-file error.
int FolderEditExit(FolderEdit e, const std::string& what) {
  switch (e) {
    case FolderEdit::Ok: return kExitOk;
    case FolderEdit::EmptyName: Error("a folder needs a name"); return kExitUsage;
    case FolderEdit::NameTaken: Error("there is already a folder \"" + what + "\""); return kExitUsage;
    case FolderEdit::NoSuchFolder: Error("no SMS folder \"" + what + "\""); return kExitUsage;
    case FolderEdit::Fixed: Error("the Inbox, Outbox, Sent and Draft folders cannot be renamed or deleted"); return kExitFailed;
    case FolderEdit::FixedPhoneFolders:
      Error("this phone's folders are fixed: they cannot be renamed or deleted");
      return kExitFailed;
    case FolderEdit::CannotWrite: Error("cannot write the SMS folders of this profile"); return kExitDataFile;
  }
  // Reached only for a value outside the listed cases.
  return kExitFailed;
}

int RunAdd(const GlobalOptions& g, const std::string& name) {
  return OnStore(g, [&](SmsService& svc, const std::vector<SSmsFolder>&) -> int {
    std::uint32_t id = 0;
    // AddFolder fills id. On success %#06x prints it in hex with 0x, so 18 shows as 0x0012.
    const FolderEdit e = svc.AddFolder(CString::FromUtf8(name), &id);
    if (e != FolderEdit::Ok) return FolderEditExit(e, name);
    if (g.json) PrintJson({{"id", id}, {"name", name}});
    else std::printf("Added folder %#06x \"%s\".\n", id, name.c_str());
    return kExitOk;
  });
}

int RunRename(const GlobalOptions& g, const std::string& spec, const std::string& name) {
  return OnStore(g, [&](SmsService& svc, const std::vector<SSmsFolder>& folders) -> int {
    const int at = OneFolder(folders, spec);
    if (at < 0) return kExitUsage;
    const SSmsFolder& f = folders[static_cast<std::size_t>(at)];
    const FolderEdit e = svc.RenameFolder(f.id, CString::FromUtf8(name));
    // The sync note prints only for a phone folder renamed successfully, before the exit code is
    // worked out.
    if (e == FolderEdit::Ok && !IsLocalFolder(f.id)) std::printf("The phone's folder is renamed at the next sync.\n");
    // Name errors quote the new name; every other error quotes the folder as the user wrote it.
    return FolderEditExit(e, e == FolderEdit::NameTaken || e == FolderEdit::EmptyName ? name : spec);
  });
}

int RunDelete(const GlobalOptions& g, const std::string& spec) {
  return OnStore(g, [&](SmsService& svc, const std::vector<SSmsFolder>& folders) -> int {
    const int at = OneFolder(folders, spec);
    if (at < 0) return kExitUsage;
    const SSmsFolder& f = folders[static_cast<std::size_t>(at)];
    std::string question = "Do you wish to delete folder \"" + U8(f.name) + "\" with all its messages?";
    if (!IsLocalFolder(f.id)) question += " The folder and its messages are deleted in the phone at the next sync.";
    // Without --yes and with no terminal on stdin, the command ends with a usage error before
    // Confirm is called.
    if (!g.yes && !StdinIsTerminal()) {
      Error("deleting a folder deletes its messages; no terminal to ask on: give --yes");
      return kExitUsage;
    }
    if (!Confirm(g, question)) return kExitCancelled;
    const FolderEdit e = svc.DeleteFolder(f.id);
    // f still refers to the list read by OnStore, so its name can be printed after the delete.
    if (e == FolderEdit::Ok && !g.json)
      std::printf(IsLocalFolder(f.id) ? "Deleted folder \"%s\".\n"
                                      : "Folder \"%s\" is deleted here; the phone deletes it at the next sync.\n",
                  U8(f.name).c_str());
    return FolderEditExit(e, spec);
  });
}

struct CopyOptions {
  std::vector<std::uint32_t> ids;
  std::string from, to;
};

int RunCopy(const GlobalOptions& g, const CopyOptions& o, bool move) {
  return OnStore(g, [&](SmsService& svc, const std::vector<SSmsFolder>& folders) -> int {
    const int from = OneFolder(folders, o.from);
    // The destination is looked up only when the source was found, so at most one folder error is
    // printed.
    const int to = from < 0 ? -1 : OneFolder(folders, o.to);
    if (from < 0 || to < 0) return kExitUsage;
    CopyResult r = svc.CopyMessages(folders[static_cast<std::size_t>(from)].id, o.ids,
                                    folders[static_cast<std::size_t>(to)].id, move);
    // The count is reported even when copying stops partway. JSON always prints; text prints only
    // when at least one message went.
    if (g.json) PrintJson({{"copied", r.copied}, {"complete", r.status == CopyResult::Ok}});
    else if (r.copied) std::printf("%s %d messages.\n", move ? "Moved" : "Copied", r.copied);
    switch (r.status) {
      case CopyResult::Ok: return kExitOk;
      case CopyResult::SameFolder:
      case CopyResult::NotHere: Error(r.message); return kExitUsage;
      case CopyResult::CannotRead: Error(r.message); return kExitDataFile;
      // A partial copy prints what was copied and then fails.
      case CopyResult::Partial: Error(r.message); return kExitFailed;
    }
    return kExitFailed;
  });
}

ExtensionRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  CLI::App* sms = app.get_subcommand("sms");
  CLI::App* folders = sms->get_subcommand("folders");
  // Static so that the options bound to these variables, and the callbacks that capture them by
  // reference, outlive this lambda. add, rename and delete share spec and name; copy and move
  // share copy.
  static std::string spec, name;
  static CopyOptions copy;

  auto* add = folders->add_subcommand("add", "Create a local folder");
  add->add_option("NAME", name, "Folder name")->required();
  add->callback([&] { code = RunAdd(g, name); });
  auto* rename = folders->add_subcommand("rename", "Rename a folder of your own (or a named phone folder)");
  rename->add_option("FOLDER", spec, "Identifier or name (phone:NAME / local:NAME)")->required();
  rename->add_option("NAME", name, "New name")->required();
  rename->callback([&] { code = RunRename(g, spec, name); });
  auto* del = folders->add_subcommand("delete", "Delete a folder of your own with its messages (a named phone folder goes in the phone at the next sync)");
  del->add_option("FOLDER", spec, "Identifier or name (phone:NAME / local:NAME)")->required();
  del->callback([&] { code = RunDelete(g, spec); });

  // One loop builds both copy and move. move is captured by value, so each callback keeps its own
  // flag after the loop ends.
  for (const bool move : {false, true}) {
    auto* c = sms->add_subcommand(move ? "move" : "copy", move ? "Move messages to another folder"
                                                               : "Copy messages to another folder");
    c->add_option("ID", copy.ids, "Message identifiers (see sms list)")->required();
    c->add_option("--from", copy.from, "Folder the messages are in")->required();
    c->add_option("--to", copy.to, "Folder to put them in")->required();
    c->callback([&, move] { code = RunCopy(g, copy, move); });
  }
});

}  // namespace
}  // namespace quillon::cli
