#pragma once
// A profile's local data as a whole, for the phones view's commands:
// emptying its phonebook or its phone folders so that the next
// synchronisation downloads everything again, and deleting the profile.
//
// What exists only here is never thrown away by these: contacts and
// message parts that carry the new mark (made here, not yet written to the
// phone) stay and go to the phone at the next synchronisation. Address-
// book cards are deleted only on request, and only after the store that
// links them has been written without them, so a stop in between leaves
// unlinked cards, never links to cards that are gone (which the next
// synchronisation would take for contacts deleted in the address book).
//
// The caller holds the data-directory lock and writes the profile list
// where it changed the profile.
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/app_core.h"

namespace quillon {

extern const char kDeleteProfileQuestion[];
extern const char kDeleteProfileCardsQuestion[];
extern const char kClearPhonebookQuestion[];
extern const char kClearPhonebookCardsQuestion[];
extern const char kClearSmsQuestion[];

struct ProfileDataResult {
  bool ok = true;
  std::string error;    // why not, one line
  int removed = 0;      // contacts or message entries removed
  int kept = 0;         // kept because they exist only here
  int cardsDeleted = 0;
  int cardsFailed = 0;  // cards that could not be deleted (left in place)
};

// The address-book cards linked to the profile's contacts.
std::vector<std::uint32_t> LinkedCards(AppCore& app, const CProfileItem& profile);

// How many of the profile's local contacts lie in `memory`.
int ContactsInMemory(AppCore& app, const CProfileItem& profile, std::int16_t memory);

// Empties the profile's phonebook (contacts not yet in the phone stay);
// with `deleteCards` the removed contacts' address-book cards go too.
ProfileDataResult ClearPhonebook(AppCore& app, const CProfileItem& profile, bool deleteCards);

// Deletes the profile at `index`: out of the profile list first (written
// at once), then its files, then, with `deleteCards`, its cards.
ProfileDataResult DeleteProfile(AppCore& app, std::size_t index, bool deleteCards);

}  // namespace quillon
