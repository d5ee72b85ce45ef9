/*
 * Holds the data-wiping actions on one profile: emptying its phonebook and deleting the whole
 * profile, each optionally followed by deleting the address-book cards its contacts link to.
 * LinkedCards and ContactsInMemory open the phonebook only to read it, collecting non-zero
 * address-book identifiers or counting entries of one memory. ClearPhonebook and DeleteProfile
 * first write their own change (the phonebook file, or the profile list) and only after that write
 * succeeds go on to remove files and cards. Cards are therefore never deleted when the data that
 * links to them is still in place.
 */
#include "app/backup/profile_data.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <cstdio>

#include "app/phonebook/file_phonebook.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon {

const char kDeleteProfileQuestion[] =
    "All data from this phone will be permanently deleted!\n\nDo you wish to delete selected phone?";
const char kDeleteProfileCardsQuestion[] =
    "Phone memory is synchronized with address book\n\nDo you want to delete address book items too?";
const char kClearPhonebookQuestion[] =
    "All contacts from selected phone profile will be deleted. Next synchronization will download all contacts "
    "from phone to Quillon again\n\nDo you wish to continue?";
const char kClearPhonebookCardsQuestion[] =
    "Some contacts may be synchronized with address book\n\nDo you want to delete these address book items too?";
const char kClearSmsQuestion[] =
    "All SMS folders and messages (applies only to PHONE folders) from selected phone profile will be deleted. "
    "Next synchronization will download all messages from phone to Quillon again\n\nDo you wish to continue?";

namespace {

std::string AddressBookDir(AppCore& app) { return app.DataDirectory() + "/contacts"; }

// An empty list never opens the address book. If logon fails, every identifier counts as failed.
// An identifier whose card cannot be fetched counts as neither deleted nor failed.
void DeleteCards(AppCore& app, const std::vector<std::uint32_t>& oids, ProfileDataResult& r) {
  if (oids.empty()) return;
  IPOutlookApp book(AddressBookDir(app));
  if (FAILED(book.Logon())) {
    r.cardsFailed = static_cast<int>(oids.size());
    return;
  }
  for (std::uint32_t oid : oids) {
    std::unique_ptr<IContact> card;
    if (FAILED(book.GetItemFromOid(oid, card))) continue;  // already gone: nothing to do
    // The fetched card only proves that the card exists. It is released before the card is deleted
    // by its identifier.
    card.reset();
    if (SUCCEEDED(book.DeleteItem(oid)))
      ++r.cardsDeleted;
    else
      ++r.cardsFailed;
  }
}

// Message-file folders of a profile as they lie in the directory (a list
// that cannot be read still leaves its files to be found).
std::vector<std::uint16_t> FolderFiles(const std::string& dir, std::uint32_t id) {
  std::vector<std::uint16_t> folders;
  const std::string prefix = "SMSMessages" + std::to_string(id) + "_";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      unsigned f = 0;
      char tail[8] = {};
      // The name must be the prefix followed by exactly four hex digits and ".dat". For profile 7,
      // "SMSMessages7_00a1.dat" gives folder 0xA1 = 161, while a journal or any longer name fails
      // the length test.
      if (n.rfind(prefix, 0) == 0 && n.size() == prefix.size() + 8 &&
          std::sscanf(n.c_str() + prefix.size(), "%4x%7s", &f, tail) == 2 && std::string(tail) == ".dat")
        folders.push_back(static_cast<std::uint16_t>(f));
    }
    closedir(d);
  }
  return folders;
}

}  // namespace

// Returns an empty list when the phonebook cannot be opened. An identifier of 0 marks an unlinked
// entry and is skipped.
std::vector<std::uint32_t> LinkedCards(AppCore& app, const CProfileItem& profile) {
  std::vector<std::uint32_t> oids;
  FilePhonebook* db = FilePhonebook::Open(app, profile, 0);
  if (!db) return oids;
  // The phonebook is only read here, so this call comes before any reading.
  db->KeepFileUnchanged();
  for (int i = 0; i < db->GetCount(); ++i)
    if (std::uint32_t oid = db->GetOutlookId(i)) oids.push_back(oid);
  FilePhonebook::Close(db);
  return oids;
}

int ContactsInMemory(AppCore& app, const CProfileItem& profile, std::int16_t memory) {
  FilePhonebook* db = FilePhonebook::Open(app, profile, 0);
  if (!db) return 0;
  db->KeepFileUnchanged();
  int n = 0;
  for (int i = 0; i < db->GetCount(); ++i) n += db->GetMemory(i) == memory ? 1 : 0;
  FilePhonebook::Close(db);
  return n;
}

ProfileDataResult ClearPhonebook(AppCore& app, const CProfileItem& profile, bool deleteCards) {
  ProfileDataResult r;
  PhonebookOpenError err = PhonebookOpenError::None;
  FilePhonebook* db = FilePhonebook::Open(app, profile, 0, &err);
  if (!db) {
    r.ok = false;
    r.error = "cannot open " + app.PathOf(PhonebookFileName(profile.m_nId)) +
              (err == PhonebookOpenError::Newer ? " (written by a newer Quillon)" : " (damaged or unreadable)");
    return r;
  }
  std::vector<std::uint32_t> cards;
  for (int i = db->GetCount() - 1; i >= 0; --i) {
    // An entry that is new but also marked deleted is not kept: it is removed like the others.
    if (db->IsNew(i) && !db->IsDeleted(i)) {
      ++r.kept;  // not in the phone yet: the next synchronisation writes it there
      continue;
    }
    if (std::uint32_t oid = db->GetOutlookId(i)) cards.push_back(oid);
    db->DeleteEntry(i);
    ++r.removed;
  }
  const bool written = db->Flush();
  FilePhonebook::Close(db);
  // On a failed write no cards are touched, so the contacts that remain in the file still find
  // their cards.
  if (!written) {
    r.ok = false;
    r.error = "cannot write " + app.PathOf(PhonebookFileName(profile.m_nId));
    return r;
  }
  if (deleteCards) DeleteCards(app, cards, r);
  return r;
}

ProfileDataResult DeleteProfile(AppCore& app, std::size_t index, bool deleteCards) {
  ProfileDataResult r;
  if (index >= app.Profiles().Items().size()) {
    r.ok = false;
    r.error = "no such profile";
    return r;
  }
  const CProfileItem p = app.Profiles().Items()[index];
  // The identifiers are collected while the profile is still listed, because its phonebook file is
  // removed further down.
  const std::vector<std::uint32_t> cards = deleteCards ? LinkedCards(app, p) : std::vector<std::uint32_t>{};
  // The list first: once it is written the profile is gone, and a stop
  // after that leaves only files nobody refers to.
  app.Profiles().Remove(index);
  // When the save fails, the profile goes back at its old index and the removal is forgotten, so
  // the in-memory list again matches the file.
  if (!app.SaveProfiles()) {
    app.Profiles().Items().insert(app.Profiles().Items().begin() + static_cast<std::ptrdiff_t>(index), p);
    app.Profiles().ForgetRemoved();
    r.ok = false;
    r.error = "cannot write " + app.PathOf("Profiles.dat");
    return r;
  }
  for (const ProfileStoreHooks& store : ProfileStores())
    if (store.deleted) store.deleted(app, p);
  for (const std::string& f : ProfileFiles(app.DataDirectory(), p.m_nId, FolderFiles(app.DataDirectory(), p.m_nId)))
    qfile::Remove(f);
  // Cards go last. A failure here only changes the counts in the result and never its ok flag.
  DeleteCards(app, cards, r);
  return r;
}

}  // namespace quillon
