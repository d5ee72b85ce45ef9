#pragma once
// Whether a contact fits the phone memory it is meant for, said in words
// before anything goes to the phone: the number characters a phone can
// dial, the longest number and name the memory takes, and the item kinds
// it holds. Every front end asks the same question here, so a contact
// that cannot fit is refused when it is typed, not found at the next
// synchronisation.
#include <string>

#include "device/data/contact.h"

namespace quillon {

// The longest name (in characters) a memory holds, 0 when the phone has
// not said. Carried in the memory's first free value.
std::uint32_t MemoryNameLength(const CPhonebookProperty& memory);
void SetMemoryNameLength(CPhonebookProperty& memory, std::uint32_t characters);

// What is wrong with one number as a phone stores it, or "" when nothing.
// Separators people write (spaces, dashes, dots, brackets) are allowed and
// do not count; `maxLength` 0 means no limit.
std::string NumberProblem(const CString& number, int maxLength);

// What keeps `contact` out of `memory`, or "" when it fits. `nameOrder`
// is the profile's (1 first name first, 2 last name first).
std::string ContactProblem(const CContact& contact, const CPhonebookProperty& memory, int nameOrder);

}  // namespace quillon
