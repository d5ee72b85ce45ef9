// quillon backup export|import: a phone's profile with all its local data
// to and from one ".qkb" file. The work is app/backup's; this file parses,
// asks and prints.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/backup.h"
#include "app/cli/cli.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

namespace quillon::cli {
namespace {

// True only when stat succeeds and reports a directory, so a path that does not exist yet is taken
// as the file name itself.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A progress line on stderr when it is a terminal; quiet otherwise.
class TerminalProgress {
 public:
  // Whether to draw is decided once, here, from stderr; when it is off, Callback hands the backup
  // an empty progress function.
  TerminalProgress() : on_(StderrIsTerminal()) {}
  ~TerminalProgress() { Done(); }
  BackupProgress Callback() {
    if (!on_) return {};
    // The lambda keeps `this`, so the TerminalProgress must live until the backup call it is given
    // to has returned, as the locals in RunExport and RunImport do.
    return [this](const std::string& step, int percent) {
      // The carriage return redraws the same line, and %-50.50s pads or cuts the step to exactly
      // 50 characters so a short step fully covers a longer one; e.g. step "Contacts" at 7 gives
      // "Contacts", 42 spaces, then "   7%".
      std::fprintf(stderr, "\r%-50.50s %3d%%", step.c_str(), percent);
      std::fflush(stderr);
      shown_ = true;
    };
  }
  // Ends the drawn line only if something was drawn, then resets the mark, so the explicit call
  // before an error and the destructor's call give at most one newline.
  void Done() {
    if (shown_) std::fputc('\n', stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
};

// NoProfile is a usage error, and problems with the backup file's content give kExitDataFile;
// every other status, Locked and Partial among them, falls to kExitFailed.
int ExitFor(const BackupResult& r) {
  switch (r.status) {
    case BackupStatus::Ok: return kExitOk;
    case BackupStatus::NoProfile: return kExitUsage;
    case BackupStatus::Unusable:
    case BackupStatus::Newer:
    case BackupStatus::Unsupported545:
    case BackupStatus::CannotRead: return kExitDataFile;
    default: return kExitFailed;
  }
}

void Report(const BackupResult& r) {
  // A file that is not there, or a lock that cannot be had, is said as such.
  if ((r.status == BackupStatus::CannotRead || r.status == BackupStatus::Locked) && !r.detail.empty() &&
      r.message != kExportFailedMessage) {
    // The detail alone is shown only when the message is not the generic export failure; with that
    // message the path below shows message and detail together.
    Error(r.detail);
    return;
  }
  // Messages may span lines: newlines become spaces and runs of spaces shrink to one, so "Cannot
  // read\n  the file" prints as "Cannot read the file".
  std::string line = r.message;
  for (char& c : line)
    if (c == '\n') c = ' ';
  while (line.find("  ") != std::string::npos) line.erase(line.find("  "), 1);
  Error(r.detail.empty() ? line : line + " (" + r.detail + ")");
}

// args has one or two elements: with two, the first names the profile, otherwise --profile or the
// last selected one is used; the last is always the file or directory.
int RunExport(const GlobalOptions& g, const std::vector<std::string>& args) {
  Session s(g, Access::Read);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  std::string spec = args.size() == 2 ? args[0] : g.profile;
  int idx = ResolveProfile(app, spec);
  if (idx < 0) {
    Error(spec.empty() ? "no phone profile yet: connect a phone first" : "no profile " + spec);
    return kExitUsage;
  }
  // A copy of the profile, taken before the export runs.
  const CProfileItem profile = app.Profiles().Items()[static_cast<std::size_t>(idx)];
  std::string file = args.back();
  if (file.empty()) {
    Error("Please write filename");
    return kExitUsage;
  }
  // A directory gets a file inside it, named by ProposedBackupName from the profile and the
  // current time, plus the backup extension.
  if (IsDirectory(file)) file = qpaths::Join(file, ProposedBackupName(profile, CTime::GetCurrentTime()) + kBackupExtension);
  if (qfile::Exists(file)) {
    // Without --yes and without a terminal the command stops here, before Confirm would ask; with
    // --yes Confirm says yes at once.
    if (!g.yes && !StdinIsTerminal()) {
      Error(file + " already exists; nothing was written (use --yes to overwrite it)");
      return kExitFailed;
    }
    if (!Confirm(g, kBackupOverwriteQuestion)) {
      Error(file + " was left as it was");
      return kExitCancelled;
    }
  }
  // If the address book cannot be logged on to, the export still runs and is given no book.
  IPOutlookApp book(app.DataDirectory() + "/contacts");
  const bool bookOk = SUCCEEDED(book.Logon());
  TerminalProgress bar;
  BackupResult r = ExportBackup(app.DataDirectory(), profile.m_nId, file, bookOk ? &book : nullptr, bar.Callback(),
                                app.LockWaitNotice());
  // The progress line is ended before any error, so the error starts on a fresh line.
  bar.Done();
  if (r.status != BackupStatus::Ok) {
    Report(r);
    return ExitFor(r);
  }
  if (g.json)
    PrintJson({{"profile", profile.m_nId}, {"file", file}});
  else
    std::printf("Profile %u (%s) exported to %s\n", profile.m_nId, U8(profile.m_strName).c_str(), file.c_str());
  return kExitOk;
}

int RunImport(const GlobalOptions& g, const std::string& file) {
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  IPOutlookApp book(app.DataDirectory() + "/contacts");
  const bool bookOk = SUCCEEDED(book.Logon());
  TerminalProgress bar;
  // A nameView setting of 2 is passed on as 2; any other stored value is passed as 1.
  const int nameView = app.GetSettings().nameView == 2 ? 2 : 1;
  BackupResult r = ImportBackup(app.DataDirectory(), file, bookOk ? &book : nullptr, nameView, bar.Callback(),
                                app.LockWaitNotice());
  bar.Done();
  // Partial counts as imported: the settings below are still updated, the problem is reported
  // after them, and the exit code is kExitFailed.
  if (r.status != BackupStatus::Ok && r.status != BackupStatus::Partial) {
    Report(r);
    return ExitFor(r);
  }
  // The folder of the file is remembered for the next time, and the new
  // profile becomes the selected one.
  std::string folder = file.find('/') == std::string::npos ? "." : file.substr(0, file.rfind('/'));
  app.GetSettings().backupPath = CString::FromUtf8(folder);
  app.GetSettings().lastProfile = r.profileId;
  if (r.status == BackupStatus::Partial) Report(r);
  if (g.json)
    PrintJson({{"profile", r.profileId}, {"complete", r.status == BackupStatus::Ok}});
  else
    std::printf("%s: profile %u\n", kBackupImportedMessage, r.profileId);
  return r.status == BackupStatus::Ok ? kExitOk : kExitFailed;
}

// The parsed values are static because the callbacks run at parse time, after this registering
// lambda has returned.
CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  static std::vector<std::string> exportArgs;
  static std::string importFile;
  auto* backup = app.add_subcommand("backup", "Phone backups: a profile with its phonebook, messages and "
                                              "address-book cards in one .qkb file");
  backup->require_subcommand(1);
  auto* ex = backup->add_subcommand(
      "export", "Write a profile to a backup file. FILE may be a directory: the file is then named "
                "\"NAME YYYY-MM-DD.qkb\" after the profile and today's date. An existing file is only "
                "replaced after a Yes (or --yes); it stays whole if the export fails");
  ex->add_option("ARGS", exportArgs, "[ID] FILE.qkb: the profile (identifier or name; default --profile or the "
                                     "last selected) and the file or directory to write")
      ->expected(1, 2)
      ->required();
  ex->callback([&] { code = RunExport(g, exportArgs); });
  auto* im = backup->add_subcommand(
      "import", "Read a backup file as a new profile (refused when the phone already has one); the linked "
                "address-book cards are created again");
  im->add_option("FILE", importFile, "Backup file (.qkb)")->required();
  im->callback([&] { code = RunImport(g, importFile); });
});

}  // namespace
}  // namespace quillon::cli
