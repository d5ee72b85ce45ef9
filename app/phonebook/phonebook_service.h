#pragma once
// What the local phonebook does with the phone, for every front end: the
// whole synchronisation job (family check, the phonebook and address book
// opened, the worker thread that talks to the phone, the profile's sync
// time) and the phonebook's part in a profile's life.
//
// Thread rules: Synchronise is called on the thread that owns the AppCore
// and blocks it until the worker is done; the callbacks run on the worker
// thread (a conflict question blocks the worker until it is answered).
// Cancelling is the AppCore's cancel event.
#include <cstdint>
#include <functional>
#include <string>

#include "app/core/app_core.h"
#include "app/phonebook/phonebook_sync.h"

namespace quillon {

extern const char kPhonebookFamilyMismatchMessage[];

struct PhonebookCallbacks {
  // Both contacts (null: that side no longer has it); one of the answers.
  std::function<int(const CContact* local, const CContact* phone)> conflict;
  // Stage text and percent.
  std::function<void(const std::string& stage, int percent)> progress;
};

struct PhonebookSyncResult {
  HRESULT status = S_OK;
  bool cancelled = false;
  bool familyMismatch = false;  // nothing was done
  bool cannotOpen = false;      // the phonebook file could not be opened; nothing was done
  PhonebookOpenError openError = PhonebookOpenError::None;
  CString failedName;           // the first contact not written, if any
  // Every contact not written, by name, with why (empty: the phone
  // refused); the rest of the run went on, and these stay local.
  std::vector<PhonebookSyncJob::Refused> refused;
};

// The phonebook's part in a profile's life: an empty phonebook for a new
// profile (its memories mirrored into the address book), removal, and the
// conversion of the old file form at start-up.
ProfileStoreHooks PhonebookStoreHooks();

// Takes the address book's contacts into the phone memory: one that no
// local contact links to is added with the new mark (written to the phone
// at the next synchronisation); a linked one replaces its local entry,
// keeping that entry's caller group, stored hash, location and new mark.
// `progress` gets (index * 100 + 100) / count. The caller flushes.
struct AddressBookImport {
  int added = 0, updated = 0;
};
AddressBookImport ImportFromAddressBook(FilePhonebook& db, IPOutlookApp& book, const CProfileItem& profile,
                                        const std::function<void(int percent)>& progress = {});

class PhonebookService {
 public:
  PhonebookService(AppCore& app, CProfileItem& profile, PhonebookCallbacks cb = {});

  // Synchronises the phone memory (1) and/or the SIM (its number, 2 and
  // up); 0 leaves one out.
  PhonebookSyncResult Synchronise(std::int16_t firstMemory, std::int16_t secondMemory);

 private:
  AppCore& app_;
  CProfileItem& profile_;
  PhonebookCallbacks cb_;
};

}  // namespace quillon
