// quillon profiles: the settings a profile's windows offer (phonebook
// memories and their flags, names, address-book fields, what new profiles
// synchronise), clearing a profile's phonebook or phone folders, and
// deleting a profile. The work is the profile list's, the stores' and
// app/backup/profile_data's; this file parses, asks and prints.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/profile_data.h"
#include "app/cli/cli.h"
#include "app/sms/sms_service.h"
#include "device/data/outlook.h"

namespace quillon::cli {
namespace {

// Runs `f` on profile `id` in a session that holds the data-directory lock.
int OnProfile(const GlobalOptions& g, const std::string& id, const std::function<int(Session&, CProfileItem&)>& f) {
  // The profile handed to f is an element of the session's profile list, so changes f makes are
  // what Saved writes. Returns the session's code, kExitUsage for an unknown profile, or f's
  // result.
  Session s(g, Access::Write);
  if (int rc = s.Open()) return rc;
  const int index = ResolveProfile(s.App(), id);
  if (index < 0) {
    Error("no profile " + id + " (see quillon profiles list)");
    return kExitUsage;
  }
  return f(s, s.App().Profiles().Items()[static_cast<std::size_t>(index)]);
}

// Saves the whole profile list. On failure the message names Profiles.dat in the data directory
// and the last save error.
int Saved(Session& s) {
  if (s.App().SaveProfiles()) return kExitOk;
  Error("cannot write " + s.App().PathOf("Profiles.dat") + ": " + s.App().LastSaveError());
  return kExitFailed;
}

// "phone", "sim" (the first SIM memory) or a memory number.
CPhonebookProperty* MemoryBySpec(CProfileItem& p, const std::string& spec) {
  // Here memory number 1 is the phone memory.
  if (spec == "phone") return FindMemory(p, 1);
  if (spec == "sim") {
    // "sim" is the first memory, in list order, whose number is not 1. Null if the profile has
    // none.
    for (CPhonebookProperty& m : p.m_memories)
      if (m.m_nMemory != 1) return &m;
    return nullptr;
  }
  char* end = nullptr;
  // Anything else must be a decimal memory number from 1 to 0x7FFF, which fits int16_t. "2"
  // selects memory 2; "2x", "", "0" and "40000" give null.
  const long n = std::strtol(spec.c_str(), &end, 10);
  if (spec.empty() || *end != '\0' || n < 1 || n > 0x7FFF) return nullptr;
  return FindMemory(p, static_cast<std::int16_t>(n));
}

std::optional<bool> OnOff(const std::string& v) {
  // Matching is case-sensitive, so "On" or "YES" give nothing and the caller reports a usage
  // error.
  if (v == "on" || v == "yes" || v == "true" || v == "1") return true;
  if (v == "off" || v == "no" || v == "false" || v == "0") return false;
  return std::nullopt;
}

// A question asked on the terminal, answered by an option in scripts.
// Returns the answer, or nothing after a usage error naming the options.
std::optional<bool> Ask(const GlobalOptions& g, const std::string& question, bool yesOption, bool noOption,
                        const std::string& options) {
  // The explicit yes option wins, then the explicit no, then the global --yes, then a question on
  // the terminal. Without a terminal only the question's first line is used in the error, and
  // nothing is returned.
  if (yesOption) return true;
  if (noOption) return false;
  if (g.yes) return true;
  if (!StdinIsTerminal()) {
    Error(question.substr(0, question.find('\n')) + ": no terminal to ask on; give " + options);
    return std::nullopt;
  }
  return Confirm(g, question);
}

// ------------------------------------------------------------- memories

void PrintMemories(const GlobalOptions& g, const CProfileItem& p) {
  // JSON output is the memories part of ProfileJson. The text form lists each memory, then each
  // item with its address-book field, where field 0 means not transferred.
  nlohmann::json j = ProfileJson(p)["memories"];
  if (g.json) {
    PrintJson(j);
    return;
  }
  for (const CPhonebookProperty& m : p.m_memories) {
    std::printf("%3d  %-16s sync with address book: %-3s  ignore accented letters: %s\n", m.m_nMemory,
                U8(m.m_strName).c_str(), m.m_bOutlook ? "yes" : "no", m.m_bAccents ? "yes" : "no");
    for (const SPhonebookItem& i : m.m_items)
      std::printf("       %-20s -> %s\n", U8(SPI_GetLongName(i.type)).c_str(),
                  i.outlookField ? U8(GetStringByPOType(i.outlookField)).c_str() : "(not transferred)");
  }
}

struct MemoryOptions {
  // An empty sync or accents value leaves that flag as it is.
  std::string profile, memory, sync, accents;
};

int RunMemories(const GlobalOptions& g, const std::string& id) {
  return OnProfile(g, id, [&](Session&, CProfileItem& p) -> int {
    PrintMemories(g, p);
    return kExitOk;
  });
}

int RunAddSim(const GlobalOptions& g, const std::string& id) {
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    // The new memory is saved before it is printed. Its name is looked up by the number
    // AddSimMemory returned.
    const std::int16_t n = AddSimMemory(p);
    if (int rc = Saved(s)) return rc;
    if (!g.json) std::printf("Added memory %d \"%s\".\n", n, U8(FindMemory(p, n)->m_strName).c_str());
    else PrintJson({{"memory", n}});
    return kExitOk;
  });
}

int RunDeleteMemory(const GlobalOptions& g, const MemoryOptions& o) {
  return OnProfile(g, o.profile, [&](Session& s, CProfileItem& p) -> int {
    CPhonebookProperty* m = MemoryBySpec(p, o.memory);
    if (!m) {
      Error("no memory " + o.memory + " in this profile (see quillon profiles memories)");
      return kExitUsage;
    }
    const std::int16_t number = m->m_nMemory;
    // Only SIM memories are refused here for holding contacts. Memory 1 goes on to DeleteMemory,
    // which refuses it as the phone memory.
    const int held = ContactsInMemory(s.App(), p, number);
    if (held > 0 && number != 1) {
      Error(U8(m->m_strName) + " still holds " + std::to_string(held) +
            " contacts in Quillon; delete them first (quillon phonebook delete)");
      return kExitFailed;
    }
    // Every MemoryEdit outcome has its own message and exit code. Only Ok goes on to save.
    switch (DeleteMemory(p, number)) {
      case MemoryEdit::PhoneMemory: Error(kCannotDeletePhoneMemory); return kExitFailed;
      case MemoryEdit::LastSim: Error(kCannotDeleteAllSims); return kExitFailed;
      case MemoryEdit::NoSuchMemory: Error("no memory " + o.memory); return kExitUsage;
      case MemoryEdit::Ok: break;
    }
    return Saved(s);
  });
}

int RunSetMemory(const GlobalOptions& g, const MemoryOptions& o) {
  std::optional<bool> sync, accents;
  // Both values are parsed before the session opens. An option that is not given leaves its flag
  // unchanged.
  if (!o.sync.empty() && !(sync = OnOff(o.sync))) {
    Error("--sync-addressbook takes on or off");
    return kExitUsage;
  }
  if (!o.accents.empty() && !(accents = OnOff(o.accents))) {
    Error("--ignore-accents takes on or off");
    return kExitUsage;
  }
  return OnProfile(g, o.profile, [&](Session& s, CProfileItem& p) -> int {
    CPhonebookProperty* m = MemoryBySpec(p, o.memory);
    if (!m) {
      Error("no memory " + o.memory + " in this profile (see quillon profiles memories)");
      return kExitUsage;
    }
    if (sync) m->m_bOutlook = *sync ? 1 : 0;
    if (accents) m->m_bAccents = *accents ? 1 : 0;
    return Saved(s);
  });
}

// ------------------------------------------------- names and fields

int RunNameOrder(const GlobalOptions& g, const std::string& id, const std::string& order) {
  // "first-last" stores 1 and "last-first" stores 2. Any other text gives 0, which is refused.
  int value = order == "first-last" ? 1 : order == "last-first" ? 2 : 0;
  if (!value) {
    Error("name order is first-last (\"First, Last\") or last-first (\"Last, First\")");
    return kExitUsage;
  }
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    SetNameOrder(p, value);
    return Saved(s);
  });
}

// An item type or an address-book field by number or by its name.
template <class NameOf>
std::optional<std::uint32_t> ByNumberOrName(const std::string& text, std::uint32_t limit, NameOf nameOf) {
  // Text that is entirely digits is accepted only below limit and is never looked up by name: with
  // limit 256, "6" gives 6 and "300" gives nothing. Other text is compared in any case with each
  // non-empty name, and the lowest index wins.
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (!text.empty() && *end == '\0') return n < limit ? std::optional<std::uint32_t>(n) : std::nullopt;
  const CString wanted = CString::FromUtf8(text);
  for (std::uint32_t i = 0; i < limit; ++i)
    if (!nameOf(i).IsEmpty() && nameOf(i).CompareNoCase(wanted) == 0) return i;
  return std::nullopt;
}

int RunFields(const GlobalOptions& g, const std::string& id, const std::string& memory,
              const std::vector<std::string>& assignments) {
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    // Without --memory the phone memory is changed.
    CPhonebookProperty* m = MemoryBySpec(p, memory.empty() ? "phone" : memory);
    if (!m) {
      Error("no memory " + memory + " in this profile (see quillon profiles memories)");
      return kExitUsage;
    }
    for (const std::string& a : assignments) {
      // Each assignment is split at its first '='. One without '=' fails as unreadable.
      const auto eq = a.find('=');
      auto type = eq == std::string::npos ? std::nullopt
                                          : ByNumberOrName(a.substr(0, eq), 256, [](std::uint32_t t) {
                                              return SPI_GetLongName(static_cast<std::uint16_t>(t));
                                            });
      auto field = eq == std::string::npos ? std::nullopt
                                           : ByNumberOrName(a.substr(eq + 1), kPOFieldCount, [](std::uint32_t f) {
                                               // Field 0 is named "none", so "Fax=none" gives 0,
                                               // which stops that item from being transferred.
                                               return f == 0 ? CString(u"none") : GetStringByPOType(f);
                                             });
      // Assignments are applied one by one to the memory in the loaded list. An error stops the
      // command before Saved runs, so earlier assignments are not written.
      if (!type || !field) {
        Error("cannot read " + a + " (expected ITEM=FIELD, e.g. \"Home=Home tel\" or 6=12; FIELD none stops it)");
        return kExitUsage;
      }
      if (!SetAddressBookField(*m, static_cast<std::uint8_t>(*type), *field)) {
        Error("this memory has no item " + a.substr(0, eq));
        return kExitUsage;
      }
    }
    // Without assignments nothing is saved and the memory is only shown.
    if (!assignments.empty()) {
      if (int rc = Saved(s)) return rc;
    }
    // A copy of the profile holding just this memory lets PrintMemories show only it.
    CProfileItem shown = p;
    shown.m_memories = {*m};
    PrintMemories(g, shown);
    return kExitOk;
  });
}

int RunNewProfileSync(const GlobalOptions& g, const std::string& value) {
  static const std::pair<const char*, std::uint32_t> kChoices[] = {
      {"all", kNewProfileSyncAll}, {"phone", kNewProfileSyncPhone}, {"sim", kNewProfileSyncSim},
      {"none", kNewProfileSyncNone}};
  DataDirectory(g);  // --home decides where the configuration lives
  if (!value.empty()) {
    // value must be one of the four names exactly. Any other value is refused before anything is
    // written.
    const auto* c = std::find_if(std::begin(kChoices), std::end(kChoices), [&](auto& k) { return value == k.first; });
    if (c == std::end(kChoices)) {
      Error("choose all, phone, sim or none");
      return kExitUsage;
    }
    if (!SetNewProfileAddressBookSync(c->second)) {
      Error("cannot write the configuration");
      return kExitFailed;
    }
  }
  // The setting is read back after any change. JSON always prints it; plain text prints it only
  // when no value was given. A stored value matching no choice prints nothing.
  const std::uint32_t now = NewProfileAddressBookSync();
  for (const auto& c : kChoices)
    if (c.second == now) {
      if (g.json) PrintJson({{"new_profile_addressbook_sync", c.first}});
      else if (value.empty()) std::printf("%s\n", c.first);
    }
  return kExitOk;
}

// ------------------------------------------------ clearing and deleting

struct CardOptions {
  // The parser makes the two flags exclude each other. Both false leaves the answer to --yes or
  // the terminal.
  bool deleteCards = false, keepCards = false;
};
const char kCardOptions[] = "--delete-cards or --keep-cards";

void ReportCards(const ProfileDataResult& r) {
  if (r.cardsDeleted) std::printf("Deleted %d address-book cards.\n", r.cardsDeleted);
  if (r.cardsFailed) Error(std::to_string(r.cardsFailed) + " address-book cards could not be deleted; they stay");
}

int RunClearPhonebook(const GlobalOptions& g, const std::string& id, const CardOptions& c) {
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    // Only --yes or the terminal can answer. A "no" on a terminal cancels; without a terminal Ask
    // has already printed a usage error.
    if (!Ask(g, kClearPhonebookQuestion, false, false, "--yes").value_or(false))
      return StdinIsTerminal() ? kExitCancelled : kExitUsage;
    bool cards = false;
    // The card question is asked only when address-book cards are linked. Otherwise the cards
    // flags are ignored.
    if (!LinkedCards(s.App(), p).empty()) {
      auto a = Ask(g, kClearPhonebookCardsQuestion, c.deleteCards, c.keepCards, kCardOptions);
      if (!a) return kExitUsage;
      cards = *a;
    }
    ProfileDataResult r = ClearPhonebook(s.App(), p, cards);
    if (!r.ok) {
      Error(r.error);
      return kExitDataFile;
    }
    if (!g.json) {
      std::printf("Deleted %d contacts.\n", r.removed);
      if (r.kept) std::printf("Kept %d contacts that are not in the phone yet.\n", r.kept);
      ReportCards(r);
    } else {
      PrintJson({{"removed", r.removed}, {"kept", r.kept}, {"cards_deleted", r.cardsDeleted}});
    }
    // Card deletions that fail give kExitFailed even though the contacts were cleared.
    return r.cardsFailed ? kExitFailed : kExitOk;
  });
}

int RunClearSms(const GlobalOptions& g, const std::string& id) {
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    if (!Ask(g, kClearSmsQuestion, false, false, "--yes").value_or(false))
      return StdinIsTerminal() ? kExitCancelled : kExitUsage;
    int removed = 0, kept = 0;
    SmsService svc(s.App(), p);
    // ClearPhoneFolders reports through the two counters how many messages were removed and how
    // many were kept.
    HRESULT hr = svc.ClearPhoneFolders(&removed, &kept);
    if (FAILED(hr)) {
      Error("cannot empty the phone folders: " + StatusText(hr));
      return kExitDataFile;
    }
    if (g.json) {
      PrintJson({{"removed", removed}, {"kept", kept}});
    } else {
      std::printf("Deleted %d messages of the phone folders.\n", removed);
      if (kept) std::printf("Kept %d messages that are not in the phone yet.\n", kept);
    }
    return kExitOk;
  });
}

int RunDelete(const GlobalOptions& g, const std::string& id, const CardOptions& c) {
  return OnProfile(g, id, [&](Session& s, CProfileItem& p) -> int {
    if (!Ask(g, kDeleteProfileQuestion, false, false, "--yes").value_or(false))
      return StdinIsTerminal() ? kExitCancelled : kExitUsage;
    bool cards = false;
    if (!LinkedCards(s.App(), p).empty()) {
      auto a = Ask(g, kDeleteProfileCardsQuestion, c.deleteCards, c.keepCards, kCardOptions);
      if (!a) return kExitUsage;
      cards = *a;
    }
    // p is an element of the list that the deletion removes, so the identifier and name are copied
    // first. The index passed is found again by identifier.
    const std::uint32_t number = p.m_nId;
    const std::string name = U8(p.m_strName);
    ProfileDataResult r = DeleteProfile(s.App(), static_cast<std::size_t>(s.App().Profiles().Find(number)), cards);
    if (!r.ok) {
      Error(r.error);
      return kExitFailed;
    }
    if (!g.json) {
      std::printf("Deleted profile %u \"%s\".\n", number, name.c_str());
      ReportCards(r);
    }
    // In JSON mode a successful deletion prints nothing.
    return r.cardsFailed ? kExitFailed : kExitOk;
  });
}

// These commands are added to the existing "profiles" command. The option values are static
// because the callbacks read them after this function returns.
CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  CLI::App* profiles = app.get_subcommand("profiles");
  static std::string id, order, memory, value;
  static std::vector<std::string> assignments;
  static MemoryOptions mem;
  static CardOptions cards;

  // Both card flags go on each command that can delete cards, bound to the one static CardOptions.
  auto cardFlags = [](CLI::App* c) {
    auto* del = c->add_flag("--delete-cards", cards.deleteCards, "Delete the linked address-book cards too (what --yes alone answers)");
    c->add_flag("--keep-cards", cards.keepCards, "Keep the linked address-book cards (they are no longer linked)")->excludes(del);
  };
  auto* del = profiles->add_subcommand("delete", "Delete a profile and all its data (asks about address-book cards)");
  del->add_option("ID", id, "Identifier or name")->required();
  cardFlags(del);
  del->callback([&] { code = RunDelete(g, id, cards); });

  auto* clearPb = profiles->add_subcommand(
      "clear-phonebook", "Delete the profile's local contacts; the next sync downloads them from the phone again");
  clearPb->add_option("ID", id, "Identifier or name")->required();
  cardFlags(clearPb);
  clearPb->callback([&] { code = RunClearPhonebook(g, id, cards); });

  auto* clearSms = profiles->add_subcommand(
      "clear-sms", "Empty the profile's phone folders; the next sync downloads the messages again");
  clearSms->add_option("ID", id, "Identifier or name")->required();
  clearSms->callback([&] { code = RunClearSms(g, id); });

  auto* memories = profiles->add_subcommand("memories", "List the profile's phonebook memories and their settings");
  memories->add_option("ID", id, "Identifier or name")->required();
  memories->callback([&] { code = RunMemories(g, id); });

  auto* addSim = profiles->add_subcommand("add-sim", "Add a further SIM card memory (\"SIM card 2\" ...)");
  addSim->add_option("ID", id, "Identifier or name")->required();
  addSim->callback([&] { code = RunAddSim(g, id); });

  auto* delMem = profiles->add_subcommand("delete-memory", "Remove a SIM card memory that holds no contacts");
  delMem->add_option("ID", mem.profile, "Identifier or name")->required();
  delMem->add_option("MEMORY", mem.memory, "phone, sim or the memory number")->required();
  delMem->callback([&] { code = RunDeleteMemory(g, mem); });

  auto* setMem = profiles->add_subcommand("set-memory", "Change a memory's settings");
  setMem->add_option("ID", mem.profile, "Identifier or name")->required();
  setMem->add_option("MEMORY", mem.memory, "phone, sim or the memory number")->required();
  setMem->add_option("--sync-addressbook", mem.sync, "on: link the memory's contacts to address-book cards");
  setMem->add_option("--ignore-accents", mem.accents, "on: accented letters are written to the phone plain");
  setMem->callback([&] { code = RunSetMemory(g, mem); });

  auto* names = profiles->add_subcommand("name-order", "How the phone holds names: first-last or last-first");
  names->add_option("ID", id, "Identifier or name")->required();
  names->add_option("ORDER", order, "first-last (\"First, Last\") or last-first (\"Last, First\")")->required();
  names->callback([&] { code = RunNameOrder(g, id, order); });

  auto* fields = profiles->add_subcommand("fields", "Show or change which address-book field each phone item goes to");
  fields->add_option("ID", id, "Identifier or name")->required();
  fields->add_option("--memory", memory, "phone (default), sim or the memory number");
  fields->add_option("ITEM=FIELD", assignments, "e.g. \"Home=Home tel\", 6=12, Fax=none");
  fields->callback([&] { code = RunFields(g, id, memory, assignments); });

  auto* newSync = profiles->add_subcommand(
      "new-sync", "Which memories of a newly connected phone synchronise with the address book");
  newSync->add_option("WHICH", value, "all (default), phone, sim or none; without it: show");
  newSync->callback([&] { code = RunNewProfileSync(g, value); });
});

}  // namespace
}  // namespace quillon::cli
