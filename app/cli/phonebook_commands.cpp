// quillon phonebook …: the profile's local phonebook on the command line,
// and the phonebook file's part in a profile's life (created with the
// profile, removed with it, converted from the old form at start-up).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "app/cli/cli.h"
#include "app/cli/table.h"
#include "app/phonebook/contact_check.h"
#include "app/phonebook/file_phonebook.h"
#include "app/phonebook/phonebook_service.h"
#include "app/core/requests.h"
#include "device/codec/sms.h"
#include "device/core/records.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon::cli {
namespace {

const bool kStoreRegistered = (RegisterProfileStore(PhonebookStoreHooks()), true);

// Options of every phonebook subcommand, filled by the parser. A single static instance is shared
// by all of them, so each field keeps its default unless the subcommand that runs sets it. memory
// starts as "all", which list and export accept and add refuses. ids holds exactly one identifier
// for edit and one or more for delete, undelete and mark-new.
struct PbOptions {
  std::string search;
  std::string memory = "all";
  bool deleted = false;
  std::string number;
  std::string file;
  std::string name;
  std::vector<std::string> mobile, home, office, general, email;
  std::vector<std::uint32_t> ids;
};

// Why the phonebook file cannot be used, by its name.
std::string PhonebookOpenMessage(const std::string& path, PhonebookOpenError err) {
  // Each known error gets its own text. Any other value, None included, falls through to the plain
  // "cannot open" message.
  if (err == PhonebookOpenError::Damaged) return path + " is damaged (it cannot be read as a phonebook); left as it is";
  if (err == PhonebookOpenError::Newer) return "cannot open " + path + ": it was written by a newer Quillon; left as it is";
  return "cannot open " + path;
}

// The open phonebook of the chosen profile, with its address book, for one
// command.
class OpenBook {
 public:
  // db_ stays null until Open succeeds, so Open must return kExitOk before Db, Profile or Book are
  // used.
  OpenBook(const GlobalOptions& g, Access access) : session_(g, access), access_(access) {}
  // Closes the phonebook only if Open got that far. Members are destroyed after this body, so the
  // file is closed while the address book it was given is still alive.
  ~OpenBook() {
    if (db_) FilePhonebook::Close(db_);
  }
  // Returns the first failure: the session's own code, kExitUsage when no profile resolves, or
  // kExitDataFile when the file cannot be opened. A failed address-book logon is not an error; the
  // phonebook is then used without it.
  int Open(const GlobalOptions& g) {
    if (int rc = session_.Open()) return rc;
    AppCore& app = session_.App();
    int idx = ResolveProfile(app, g.profile);
    if (idx < 0) {
      // An empty g.profile means no profile resolved at all, so the user is told to connect a
      // phone. A named one that is not found is reported by name.
      Error(g.profile.empty() ? "no phone profile yet: connect a phone first" : "no profile " + g.profile);
      return kExitUsage;
    }
    // profile_ is a value member, so this copies the list entry. Changes made through Profile() do
    // not reach the profile list.
    profile_ = app.Profiles().Items()[static_cast<std::size_t>(idx)];
    book_ = std::make_unique<IPOutlookApp>(app.DataDirectory() + "/contacts");
    // SUCCEEDED tests the HRESULT of the logon. bookOk_ then decides whether the address book is
    // attached below and whether Book() returns it.
    bookOk_ = SUCCEEDED(book_->Logon());
    PhonebookOpenError err = PhonebookOpenError::None;
    // err receives the reason for a failed open. The path in the message is rebuilt from the
    // profile's identifier, because db_ is null here.
    db_ = FilePhonebook::Open(app, profile_, 0, &err);
    if (!db_) {
      Error(PhonebookOpenMessage(app.PathOf(PhonebookFileName(profile_.m_nId)), err));
      return kExitDataFile;
    }
    // A command that only reads shows the address book's latest state but
    // leaves the file as it is.
    if (access_ == Access::Read) db_->KeepFileUnchanged();
    // Only after a successful logon is the address book attached and every contact checked against
    // it. Without it both steps are skipped and Open still succeeds.
    if (bookOk_) {
      db_->SetAddressBook(book_.get());
      db_->CheckAllAgainstOutlook();
    }
    return kExitOk;
  }
  FilePhonebook& Db() { return *db_; }
  CProfileItem& Profile() { return profile_; }
  // Returns null after a failed logon even though book_ holds an object. Import checks for this
  // before using it.
  IPOutlookApp* Book() { return bookOk_ ? book_.get() : nullptr; }
  // The nameView setting maps to a name order. 2 stays 2 and every other value, such as 0 or 3,
  // becomes 1.
  int NameOrder() { return session_.App().GetSettings().nameView == 2 ? 2 : 1; }

 private:
  Session session_;
  Access access_;
  CProfileItem profile_;
  std::unique_ptr<IPOutlookApp> book_;
  bool bookOk_ = false;
  // Owned here: set by FilePhonebook::Open and released by FilePhonebook::Close in the destructor.
  FilePhonebook* db_ = nullptr;
};

// "phone" matches only the phone memory, and "sim" matches every other memory number, so any SIM
// counts. Any other string, such as "all", matches every memory.
bool MemoryMatches(const std::string& which, std::int16_t memory) {
  if (which == "phone") return memory == kMemoryPhone;
  if (which == "sim") return memory != kMemoryPhone;
  return true;
}

// A search as address-book tools do it: the text anywhere in the name or
// in an item, in any case.
bool ContactMatches(const CContact& c, int order, const std::string& search) {
  // An empty search matches every contact, which is how list without SEARCH shows them all.
  if (search.empty()) return true;
  // The needle and each text searched are both lowered, so "ANN" finds the name "Joanne".
  CString needle = CString::FromUtf8(search);
  needle.MakeLower();
  CString name = c.GetFullName(order, false);
  if (name.MakeLower().Find(needle) >= 0) return true;
  // Items are searched as plain text in their own order, and the first hit returns true. "0123"
  // therefore finds the item "+44 0123 456".
  for (int i = 0; i < c.GetItemsCount(); ++i) {
    CString text = c.GetItemTextAt(i, false);
    if (text.MakeLower().Find(needle) >= 0) return true;
  }
  return false;
}

// memory and deleted come from the phonebook at pos, the rest from the contact. A new contact has
// no place on the phone yet, so its location is null rather than its stored text.
nlohmann::json ContactJson(FilePhonebook& db, int pos, const CContact& c, int order) {
  nlohmann::json items = nlohmann::json::array();
  for (int i = 0; i < c.GetItemsCount(); ++i)
    items.push_back({{"type", U8(SPI_GetLongName(c.GetItemTypeAt(i)))}, {"text", U8(c.GetItemTextAt(i, false))},
                     {"default", c.IsDefault(i)}});
  return {{"id", c.m_nId},
          {"name", U8(c.GetFullName(order, false))},
          {"first_name", U8(c.m_strFirstName)},
          {"last_name", U8(c.m_strLastName)},
          {"memory", db.GetMemory(pos) == kMemoryPhone ? "phone" : "sim"},
          {"location", c.m_bNew ? nlohmann::json(nullptr) : nlohmann::json(U8(c.m_strLocation))},
          {"new", c.m_bNew},
          {"deleted", db.IsDeleted(pos)},
          {"removed_from_addressbook", c.m_bRemovedFromOutlook},
          {"changed_in_addressbook", c.m_bChangedInOutlook},
          {"addressbook_id", c.m_nOutlookId},
          {"items", items}};
}

// One contact by identifier or name: an exact name (any case) first, else
// the one contact whose name or items hold the text; several are listed
// for the user to choose by identifier.
int RunShow(const GlobalOptions& g, const std::string& who) {
  OpenBook b(g, Access::Read);
  if (int rc = b.Open(g)) return rc;
  FilePhonebook& db = b.Db();
  const int order = b.NameOrder();
  // exact collects contacts whose decimal identifier equals who, or whose full name equals it in
  // any case. partial collects the others whose name or items contain it. Deleted contacts are
  // searched too.
  std::vector<std::pair<int, CContact>> exact, partial;
  for (int pos = 0; pos < db.GetCount(); ++pos) {
    CContact c;
    db.GetContact(pos, c, ReadMode::Merged);
    // std::to_string gives the plain decimal form, so "12" matches identifier 12 but not 120 or
    // "012".
    if (std::to_string(c.m_nId) == who || c.GetFullName(order, false).CompareNoCase(CString::FromUtf8(who)) == 0)
      exact.emplace_back(pos, c);
    else if (ContactMatches(c, order, who))
      partial.emplace_back(pos, c);
  }
  // Any exact hit hides every partial one. With "Ann" matching both "Ann" and "Joanne", only "Ann"
  // is shown. Two contacts sharing one exact name still reach the ambiguity error below.
  const auto& found = exact.empty() ? partial : exact;
  if (found.empty()) {
    Error("no contact matches \"" + who + "\" (see quillon phonebook list)");
    return kExitFailed;
  }
  // Lists each candidate as name (identifier), so the user can repeat the command with the
  // identifier, which matches exactly.
  if (found.size() > 1) {
    std::string names;
    for (const auto& [pos, c] : found)
      names += (names.empty() ? "" : ", ") + U8(c.GetFullName(order, false)) + " (" + std::to_string(c.m_nId) + ")";
    Error("more than one contact matches \"" + who + "\": " + names + "; give the identifier");
    return kExitUsage;
  }
  const auto& [pos, c] = found.front();
  // JSON mode prints the same object that list uses and skips the table.
  if (g.json) {
    PrintJson(ContactJson(db, pos, c, order));
    return kExitOk;
  }
  std::printf("%s\n", U8(c.GetFullName(order, false)).c_str());
  Table table({"ITEM", "TEXT"});
  table.Add({"Identifier", std::to_string(c.m_nId)});
  table.Add({"Memory", db.GetMemory(pos) == kMemoryPhone ? "phone" : "SIM"});
  // A new contact shows "(new)" in place of a location it does not have yet.
  table.Add({"Location", c.m_bNew ? "(new)" : U8(c.m_strLocation)});
  for (int i = 0; i < c.GetItemsCount(); ++i)
    table.Add({U8(SPI_GetLongName(c.GetItemTypeAt(i))),
               U8(c.GetItemTextAt(i, false)) + (c.IsDefault(i) ? " (default)" : "")});
  table.Print();
  return kExitOk;
}

int RunList(const GlobalOptions& g, const PbOptions& o) {
  // Checked before the session opens, so a bad value fails without touching the data directory.
  if (o.memory != "phone" && o.memory != "sim" && o.memory != "all") {
    Error("--memory takes phone, sim or all");
    return kExitUsage;
  }
  OpenBook b(g, Access::Read);
  if (int rc = b.Open(g)) return rc;
  FilePhonebook& db = b.Db();
  nlohmann::json all = nlohmann::json::array();
  const int order = b.NameOrder();
  // A contact's items follow on rows of their own under its name.
  Table table({"ID", "LOCATION", "NAME", "ITEM", "TEXT"}, {0, 0, 32});
  for (int pos = 0; pos < db.GetCount(); ++pos) {
    if (!MemoryMatches(o.memory, db.GetMemory(pos))) continue;
    // Deleted contacts are listed only with --deleted.
    if (db.IsDeleted(pos) && !o.deleted) continue;
    CContact c;
    db.GetContact(pos, c, ReadMode::Merged);
    if (!ContactMatches(c, order, o.search)) continue;
    if (g.json) {
      all.push_back(ContactJson(db, pos, c, order));
      continue;
    }
    // Each flag is added with a leading space. substr(1) below drops the first space when the
    // flags fill the TEXT column.
    std::string flags;
    if (db.IsDeleted(pos)) flags += " [deleted]";
    if (c.m_bNew) flags += " [new]";
    if (c.m_bRemovedFromOutlook) flags += " [removed from address book]";
    else if (c.m_bChangedInOutlook) flags += " [changed in address book]";
    // The first row carries identifier, location and name, with the flags (if any) in the TEXT
    // column. A new contact shows "-" as its location.
    std::vector<std::string> row = {std::to_string(c.m_nId), c.m_bNew ? "-" : U8(c.m_strLocation),
                                    U8(c.GetFullName(order, false)), "", flags.empty() ? "" : flags.substr(1)};
    for (int i = 0; i < c.GetItemsCount(); ++i) {
      // The pending row is flushed before an item only if it is already full: for item 0 that
      // happens only when flags fill it, and for later items it always does. A flagged contact
      // with two items gives [id,loc,name,"",flags], then ["","","",type0,text0] and
      // ["","","",type1,text1]. Without flags the first item shares the name row.
      if (i > 0 || !flags.empty()) {
        table.Add(row);
        row = {"", "", "", "", ""};
      }
      row[3] = U8(SPI_GetLongName(c.GetItemTypeAt(i)));
      row[4] = U8(c.GetItemTextAt(i, false)) + (c.IsDefault(i) ? " (default)" : "");
    }
    // Adds the last pending row, so a contact without items still gets its name row.
    table.Add(row);
  }
  if (g.json)
    PrintJson(all);
  else
    table.Print();
  return kExitOk;
}

int RunLookup(const GlobalOptions& g, const PbOptions& o) {
  OpenBook b(g, Access::Read);
  if (int rc = b.Open(g)) return rc;
  // How a number matches a contact is decided by GetNameByNumber. An empty name means no contact
  // matched.
  CString name = b.Db().GetNameByNumber(CString::FromUtf8(o.number), b.NameOrder());
  if (g.json) {
    PrintJson({{"number", o.number}, {"name", name.IsEmpty() ? nlohmann::json(nullptr) : nlohmann::json(U8(name))}});
  } else if (!name.IsEmpty()) {
    std::printf("%s\n", U8(name).c_str());
  }
  // A miss exits with kExitFailed. In JSON mode no message is printed; the name is null instead.
  if (name.IsEmpty()) {
    if (!g.json) Error("no contact has the number " + o.number);
    return kExitFailed;
  }
  return kExitOk;
}

// Fills a contact's name and items from the options; false with a message
// when they do not fit the memory.
bool FillFromOptions(const PbOptions& o, CContact& c, bool replaceItems) {
  // The name is set only when --name is given, so edit without it keeps the current name.
  if (!o.name.empty()) c.SetName(CString::FromUtf8(o.name));
  bool any = !o.mobile.empty() || !o.home.empty() || !o.office.empty() || !o.general.empty() || !o.email.empty();
  // Items are cleared only when at least one item option is given, so edit --name alone keeps the
  // items.
  if (replaceItems && any) c.ClearItems();
  struct {
    const std::vector<std::string>* values;
    std::uint16_t type;
  } lists[] = {{&o.mobile, PIT_MOBILE}, {&o.home, PIT_HOME}, {&o.office, PIT_OFFICE}, {&o.general, PIT_GENERAL},
               {&o.email, PIT_EMAIL}};
  for (const auto& l : lists)
    for (const std::string& v : *l.values) {
      // The last argument asks for a default. It is true only for a number type while the contact
      // has no default number, so the first number added becomes the default. A negative result
      // means the memory refuses the item, and the whole command stops.
      if (c.AddControlledItem(l.type, CString::FromUtf8(v), c.GetIndexDefaultNumber() < 0 && SPI_IsNumber(l.type)) < 0) {
        Error("the memory cannot hold another " + U8(SPI_GetLongName(l.type)) + " item: " + v);
        return false;
      }
    }
  // The finished contact is checked against its memory and the profile's name order. A non-empty
  // result is the reason it cannot be stored and is printed as it stands.
  const std::string why = ContactProblem(c, c.GetMemory(), c.GetProfile().m_nNameOrder);
  if (!why.empty()) {
    Error(why);
    return false;
  }
  return true;
}

int RunAdd(const GlobalOptions& g, const PbOptions& o) {
  // A specific memory is needed, so the shared default "all" is refused here.
  if (o.memory != "phone" && o.memory != "sim") {
    Error("--memory takes phone or sim");
    return kExitUsage;
  }
  if (o.name.empty()) {
    Error("a contact needs --name");
    return kExitUsage;
  }
  OpenBook b(g, Access::Write);
  if (int rc = b.Open(g)) return rc;
  // After the check above, anything that is not "phone" is "sim".
  std::int16_t mem = o.memory == "phone" ? kMemoryPhone : kMemorySim;
  // The location is the memory's name string. m_bNew marks the contact for writing to the phone at
  // the next synchronisation.
  CContact c(b.Profile());
  c.m_strLocation = GetStringFromMemory(mem);
  c.m_bNew = true;
  if (!FillFromOptions(o, c, true)) return kExitUsage;
  // The last argument links the contact to the address book only when its memory's m_bOutlook flag
  // is set. The returned identifier is what the user sees.
  std::uint32_t id = b.Db().AddContact(c, false, b.Profile().GetPhonebookProperty(mem).m_bOutlook != 0);
  // Nothing reaches the file until Flush succeeds. On failure no identifier is printed and the
  // exit code is kExitFailed.
  if (!b.Db().Flush()) {
    Error("cannot write the phonebook");
    return kExitFailed;
  }
  if (g.json)
    PrintJson({{"id", id}});
  else
    std::printf("Added contact %u; it goes to the phone at the next synchronisation.\n", id);
  return kExitOk;
}

// A negative FindById result is reported here once. Callers only test the sign.
int PositionOf(FilePhonebook& db, std::uint32_t id) {
  int pos = db.FindById(id);
  if (pos < 0) Error("no contact " + std::to_string(id));
  return pos;
}

int RunEdit(const GlobalOptions& g, const PbOptions& o) {
  OpenBook b(g, Access::Write);
  if (int rc = b.Open(g)) return rc;
  FilePhonebook& db = b.Db();
  // The parser takes exactly one ID for edit, so element 0 always exists.
  int pos = PositionOf(db, o.ids.at(0));
  if (pos < 0) return kExitUsage;
  // A deleted contact cannot be edited until it is undeleted.
  if (db.IsDeleted(pos)) {
    Error("contact " + std::to_string(o.ids[0]) + " is deleted: undelete it first");
    return kExitUsage;
  }
  CContact c;
  db.GetContact(pos, c, ReadMode::Merged);
  if (!FillFromOptions(o, c, true)) return kExitUsage;
  // The address-book link follows the m_bOutlook flag of the contact's own memory, read from its
  // profile.
  db.ReplaceContact(pos, c, c.GetProfile().GetPhonebookProperty(c).m_bOutlook != 0);
  if (!db.Flush()) {
    Error("cannot write the phonebook");
    return kExitFailed;
  }
  // In JSON mode success prints nothing.
  if (!g.json) std::printf("Changed contact %u.\n", o.ids[0]);
  return kExitOk;
}

enum class MarkKind { Delete, Undelete, MarkNew };

int RunMark(const GlobalOptions& g, const PbOptions& o, MarkKind kind) {
  // delete and mark-new ask first through Confirm, which the global options may answer. undelete
  // does not ask.
  if (kind == MarkKind::Delete && !Confirm(g, "Do you wish to delete selected contacts?")) return kExitCancelled;
  if (kind == MarkKind::MarkNew && !Confirm(g, "Do you realy wish to mark selected contacts as new?"))
    return kExitCancelled;
  OpenBook b(g, Access::Write);
  if (int rc = b.Open(g)) return rc;
  FilePhonebook& db = b.Db();
  int rc = kExitOk;
  // Each identifier is handled on its own. Unknown ones set kExitUsage while the rest are still
  // applied and flushed. rc keeps the last error met: unknown id 5 followed by refused undelete of
  // 7 ends with kExitFailed.
  for (std::uint32_t id : o.ids) {
    int pos = PositionOf(db, id);
    if (pos < 0) {
      rc = kExitUsage;
      continue;
    }
    if (kind == MarkKind::Delete) {
      db.SetDeleted(pos, true);
    } else if (kind == MarkKind::Undelete) {
      // SetDeleted returns false when the mark cannot be cleared, and the message gives the reason
      // as removal from the address book.
      if (!db.SetDeleted(pos, false)) {
        Error("contact " + std::to_string(id) + " was removed from the address book and cannot be undeleted");
        rc = kExitFailed;
      }
    } else if (!db.IsDeleted(pos)) {
      db.SetNew(pos, true);
    }
  }
  // The file is flushed even when every identifier failed. A write failure replaces rc.
  if (!db.Flush()) {
    Error("cannot write the phonebook");
    return kExitFailed;
  }
  return rc;
}

int RunExport(const GlobalOptions& g, const PbOptions& o) {
  OpenBook b(g, Access::Read);
  if (int rc = b.Open(g)) return rc;
  FilePhonebook& db = b.Db();
  std::string all;
  int n = 0;
  for (int pos = 0; pos < db.GetCount(); ++pos) {
    // Deleted contacts are never exported. An unknown --memory value matches every memory, as
    // "all" does.
    if (db.IsDeleted(pos) || !MemoryMatches(o.memory, db.GetMemory(pos))) continue;
    CContact c;
    db.GetContact(pos, c, ReadMode::Merged);
    // The vCards are joined in phonebook order into one string, which is written in a single step
    // below.
    all += c.MakeVCard();
    ++n;
  }
  // Personal data: private to the user, whatever the umask says, and
  // replaced in one step like every file Quillon writes.
  if (!qfile::ReplaceFile(o.file, all, 0600)) {
    Error("cannot write " + o.file);
    return kExitFailed;
  }
  // n counts only the contacts actually written.
  if (g.json)
    PrintJson({{"file", o.file}, {"contacts", n}});
  else
    std::printf("Wrote %d contacts to %s.\n", n, o.file.c_str());
  return kExitOk;
}

int RunImport(const GlobalOptions& g) {
  OpenBook b(g, Access::Write);
  if (int rc = b.Open(g)) return rc;
  // Unlike the read commands, import needs the address book, so a failed logon is an error here.
  IPOutlookApp* book = b.Book();
  if (!book) {
    Error("cannot read the address book");
    return kExitFailed;
  }
  FilePhonebook& db = b.Db();
  const bool tty = StderrIsTerminal();
  // The callback draws only when stderr is a terminal. The carriage return redraws one progress
  // line in place.
  AddressBookImport done = ImportFromAddressBook(db, *book, b.Profile(), [tty](int percent) {
    if (tty) std::fprintf(stderr, "\rImporting contacts %3d%%", percent);
  });
  const int added = done.added, updated = done.updated;
  // The progress line is ended with a newline only when something was added or updated.
  if (tty && added + updated > 0) std::fprintf(stderr, "\n");
  if (!db.Flush()) {
    Error("cannot write the phonebook");
    return kExitFailed;
  }
  if (g.json)
    PrintJson({{"added", added}, {"updated", updated}});
  else
    std::printf("Imported %d new contacts, updated %d.\n", added, updated);
  return kExitOk;
}

// ------------------------------------------------------------------ sync

void PrintSide(const char* label, const CContact* c, int order) {
  // A null contact means that side deleted it.
  std::fprintf(stderr, "%s\n", label);
  if (!c) {
    std::fprintf(stderr, "  Deleted\n");
    return;
  }
  std::fprintf(stderr, "  %s\n", U8(c->GetFullName(order, false)).c_str());
  for (int i = 0; i < c->GetItemsCount(); ++i)
    std::fprintf(stderr, "  %-10s %s\n", U8(SPI_GetLongName(c->GetItemTypeAt(i))).c_str(),
                 U8(c->GetItemTextAt(i, false)).c_str());
}

// The conflict question on the terminal; the answer offered first is the
// user's last choice.
int AskConflict(Settings& settings, const CContact* local, const CContact* phone, int order) {
  // The question goes to stderr, so stdout keeps only results.
  std::fprintf(stderr, "\nThis contact was changed both here and in the phone.\n");
  PrintSide("Computer:", local, order);
  PrintSide("Phone:", phone, order);
  // combine needs both versions, so it is offered only when neither side deleted the contact.
  const bool both = local && phone;
  const int choices[] = {kConflictFromComputer, kConflictFromPhone, kConflictCombine, kConflictSkip};
  // The stored answer becomes the default only when it lies between FromComputer and Skip and is
  // offerable. A stored combine with the phone side deleted falls back to skip.
  int last = settings.phonebookConflictAnswer;
  if (last < kConflictFromComputer || last > kConflictSkip || (last == kConflictCombine && !both))
    last = kConflictSkip;
  for (;;) {
    for (int i = 0; i < 4; ++i) {
      if (choices[i] == kConflictCombine && !both) continue;
      // The menu numbers are fixed positions. When combine is hidden, the choices read 1, 2 and 4.
      std::fprintf(stderr, "  %d) %s%s\n", i + 1, ConflictAnswerText(choices[i]), choices[i] == last ? " [default]" : "");
    }
    std::fprintf(stderr, "Choice: ");
    std::string line;
    // Ctrl-C or the end of input: the synchronisation is being cancelled
    // (the signal set the cancel event); this contact is left as it is.
    if (!ReadAnswer(line)) return kConflictSkip;
    int answer = last;
    if (!line.empty()) {
      // An empty line takes the default. Text that is not a number gives 0 from atoi, and 5 or a
      // hidden 3 are out of range; all of these ask again.
      int n = std::atoi(line.c_str());
      if (n < 1 || n > 4 || (choices[n - 1] == kConflictCombine && !both)) continue;
      answer = choices[n - 1];
    }
    // Only an answer actually given becomes the next default. A skip caused by cancellation leaves
    // the setting unchanged.
    settings.phonebookConflictAnswer = answer;
    return answer;
  }
}

// Synchronises the chosen memories of a connected profile; prints what
// happened.
int SyncProfile(Session& s, const GlobalOptions& g, int profileIndex, const std::string& which, bool quiet,
                std::vector<PhonebookSyncJob::Refused>* notWritten = nullptr) {
  AppCore& app = s.App();
  CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(profileIndex)];
  const int order = app.GetSettings().nameView == 2 ? 2 : 1;
  // fixed holds the answer named by --conflict. "ask" yields none, so every conflict is put to the
  // user.
  const std::optional<int> fixed = ConflictAnswerFromName(g.conflict);
  const bool progress = StderrIsTerminal() && !quiet;
  Settings& settings = app.GetSettings();
  PhonebookCallbacks cb;
  cb.conflict = [&](const CContact* local, const CContact* phone) {
    // A fixed combine cannot apply when one side is missing, so that conflict is skipped.
    if (fixed) return (*fixed == kConflictCombine && !(local && phone)) ? static_cast<int>(kConflictSkip) : *fixed;
    return AskConflict(settings, local, phone, order);
  };
  cb.progress = [&](const std::string& stage, int percent) {
    if (progress) std::fprintf(stderr, "\r%-32s %3d%%", stage.c_str(), percent);
  };
  PhonebookService service(app, p, cb);
  // Each argument is a memory number, or 0 to leave that memory out. "sim" gives (0, kMemorySim),
  // "phone" gives (kMemoryPhone, 0) and "both" gives both.
  PhonebookSyncResult r = service.Synchronise(which == "sim" ? 0 : kMemoryPhone, which == "phone" ? 0 : kMemorySim);
  if (progress) std::fprintf(stderr, "\n");
  // These three outcomes end the command before refused contacts are reported, so notWritten stays
  // empty for them.
  if (r.familyMismatch) {
    Error(kPhonebookFamilyMismatchMessage);
    return kExitFailed;
  }
  if (r.cannotOpen) {
    Error(PhonebookOpenMessage(app.PathOf(PhonebookFileName(p.m_nId)), r.openError));
    return kExitDataFile;
  }
  if (r.cancelled) {
    Error("synchronisation cancelled; what was done so far is kept");
    return kExitCancelled;
  }
  if (notWritten) *notWritten = r.refused;
  // Each contact that could not go is told by name; the others went.
  for (const PhonebookSyncJob::Refused& not_written : r.refused) {
    // Without a reason, the standard message is formatted with the contact's name.
    if (not_written.reason.empty())
      Error(U8(CString::Formatted(kCannotSaveContactMessage, U8(not_written.name).c_str())));
    else
      Error("cannot save contact '" + U8(not_written.name) + "' to the phone: " + not_written.reason);
  }
  // The refused contacts are listed before this check, so they are still reported when the whole
  // run fails. The exit code comes from PhoneFailureExit.
  if (FAILED(r.status)) {
    Error("phonebook synchronisation failed: " + StatusText(r.status, StatusOperation::kPhonebook));
    return PhoneFailureExit(s, r.status);
  }
  // A partial success ends with kExitPhoneRefused and a count, e.g. "2 contacts stay only here".
  if (!r.refused.empty()) {
    Error(std::to_string(r.refused.size()) + (r.refused.size() == 1 ? " contact stays" : " contacts stay") +
          " only here; the rest is synchronised");
    return kExitPhoneRefused;
  }
  return kExitOk;
}

int RunSync(const GlobalOptions& g, const std::string& which) {
  // All options are checked before the session opens or a phone is connected.
  if (which != "phone" && which != "sim" && which != "both") {
    Error("--memory takes phone, sim or both");
    return kExitUsage;
  }
  if (!ConflictAnswerFromName(g.conflict) && g.conflict != "ask") {
    Error("--conflict takes ask, pc, phone, combine or skip");
    return kExitUsage;
  }
  // "ask" needs a terminal on stdin. Scripts must name a fixed answer.
  if (g.conflict == "ask" && !StdinIsTerminal()) {
    Error("no terminal to ask about conflicts: give --conflict pc|phone|combine|skip");
    return kExitUsage;
  }
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  int index = -1;
  // ConnectForCommand sets index to the connected profile's position.
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  std::vector<PhonebookSyncJob::Refused> notWritten;
  int rc = SyncProfile(s, g, index, which, false, &notWritten);
  // JSON is printed on success and also when contacts were refused, so scripts see the names.
  // Plain text gets the success line only for kExitOk.
  if ((rc == kExitOk || !notWritten.empty()) && g.json) {
    nlohmann::json memories = nlohmann::json::array();
    if (which != "sim") memories.push_back("phone");
    if (which != "phone") memories.push_back("sim");
    nlohmann::json skipped = nlohmann::json::array();
    for (const auto& n : notWritten) skipped.push_back({{"name", U8(n.name)}, {"reason", n.reason}});
    PrintJson({{"profile", s.App().Profiles().Items()[static_cast<std::size_t>(index)].m_nId},
               {"memories", memories},
               {"not_written", skipped}});
  } else if (rc == kExitOk) {
    std::printf("Phonebook synchronised.\n");
  }
  return rc;
}

// Demo step 10 works on a copy of the options. Without a terminal, "ask" becomes "phone", and
// progress is suppressed.
DemoStepRegistrar demo(10, [](Session& s, const GlobalOptions& g, int profileIndex) -> int {
  GlobalOptions quiet = g;
  if (quiet.conflict == "ask" && !StdinIsTerminal()) quiet.conflict = "phone";
  std::printf("\nPhonebook: synchronising phone memory and SIM with the address book...\n");
  int rc = SyncProfile(s, quiet, profileIndex, "both", true);
  if (rc != kExitOk) return rc;
  AppCore& app = s.App();
  const CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(profileIndex)];
  // The file is opened after the sync, so the table shows what it stored. Without an OpenBook it
  // has to be closed explicitly below.
  FilePhonebook* db = FilePhonebook::Open(app, p, 0);
  if (!db) return kExitDataFile;
  const int order = app.GetSettings().nameView == 2 ? 2 : 1;
  Table table({"Location", "Name", "First item"});
  for (int pos = 0; pos < db->GetCount(); ++pos) {
    CContact c;
    db->GetContact(pos, c, ReadMode::Stored);
    table.Add({U8(c.m_strLocation), U8(c.GetFullName(order, false)),
               c.GetItemsCount() ? U8(c.GetItemTextAt(0, false)) : ""});
  }
  table.Print();
  std::printf("  %d contacts; address book in %s/contacts\n", db->GetCount(), app.DataDirectory().c_str());
  FilePhonebook::Close(db);
  return kExitOk;
});

CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  // One set of options serves every subcommand and is static, because the callbacks read it after
  // this function has returned.
  static PbOptions o;
  auto* pb = app.add_subcommand("phonebook", "The profile's local phonebook");
  // Exactly one subcommand must follow "phonebook".
  pb->require_subcommand(1);

  auto* list = pb->add_subcommand("list", "List the contacts");
  list->add_option("--memory", o.memory, "phone, sim or all (default)");
  list->add_flag("--deleted", o.deleted, "Include contacts marked deleted");
  list->add_option("SEARCH", o.search, "Only the contacts whose name or an item holds this text (any case)");
  list->callback([&] { code = RunList(g, o); });
  static std::string who;
  auto* show = pb->add_subcommand("show", "Show one contact by name (or part of it) or identifier");
  show->add_option("NAME", who, "Name, part of a name or number, or the identifier")->required();
  show->callback([&] { code = RunShow(g, who); });

  static std::string syncMemory = "both";
  auto* sync = pb->add_subcommand("sync", "Synchronise the phone's phonebook with the local one and the address book");
  sync->add_option("--memory", syncMemory, "phone, sim or both (default)");
  sync->callback([&] { code = RunSync(g, syncMemory); });

  auto* lookup = pb->add_subcommand("lookup", "Print the name of the contact with this number (last seven digits)");
  lookup->add_option("NUMBER", o.number, "Phone number")->required();
  lookup->callback([&] { code = RunLookup(g, o); });

  // add and edit get the same item options, bound to the same shared vectors.
  auto addItems = [](CLI::App* c) {
    c->add_option("--name", o.name, "Full name, split by the name order");
    c->add_option("--mobile", o.mobile, "Mobile number (repeatable)");
    c->add_option("--home", o.home, "Home number");
    c->add_option("--office", o.office, "Office number");
    c->add_option("--general", o.general, "General number (the only kind a SIM holds)");
    c->add_option("--email", o.email, "E-mail address");
  };
  auto* add = pb->add_subcommand("add", "Add a contact; it is written to the phone at the next synchronisation");
  add->add_option("--memory", o.memory, "phone or sim")->required();
  addItems(add);
  add->callback([&] { code = RunAdd(g, o); });

  auto* edit = pb->add_subcommand("edit", "Change a contact's name or replace its items");
  // expected(1) makes edit take exactly one identifier, which RunEdit reads as element 0.
  edit->add_option("ID", o.ids, "Contact identifier (from list)")->required()->expected(1);
  addItems(edit);
  edit->callback([&] { code = RunEdit(g, o); });

  auto* del = pb->add_subcommand("delete", "Mark contacts deleted; the next synchronisation deletes them in the phone");
  del->add_option("ID", o.ids, "Contact identifiers")->required();
  del->callback([&] { code = RunMark(g, o, MarkKind::Delete); });
  auto* undel = pb->add_subcommand("undelete", "Clear the deleted mark");
  undel->add_option("ID", o.ids, "Contact identifiers")->required();
  undel->callback([&] { code = RunMark(g, o, MarkKind::Undelete); });
  auto* markNew = pb->add_subcommand("mark-new", "Write contacts to the phone as new entries at the next synchronisation");
  markNew->add_option("ID", o.ids, "Contact identifiers")->required();
  markNew->callback([&] { code = RunMark(g, o, MarkKind::MarkNew); });

  auto* exp = pb->add_subcommand("export", "Write the contacts as vCards");
  exp->add_option("FILE", o.file, "File to write (.vcf)")->required();
  exp->add_option("--memory", o.memory, "phone, sim or all (default)");
  exp->callback([&] { code = RunExport(g, o); });

  auto* imp = pb->add_subcommand("import-addressbook",
                                 "Take the address book's contacts into the phone memory (new ones are written to the "
                                 "phone at the next synchronisation)");
  imp->callback([&] { code = RunImport(g); });
});

}  // namespace
}  // namespace quillon::cli
