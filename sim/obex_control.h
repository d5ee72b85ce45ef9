#pragma once
// Control-socket commands that change the phone's IrMC phonebook as its
// owner would on the keypad (see docs/phonesim.md):
//   irmc-add <vCard>          a new contact; answers "OK <LUID>"
//   irmc-set <LUID> <vCard>   changes a contact
//   irmc-delete <LUID>        deletes a contact
//   irmc-forget-log           the change log overflows: clients must read all
// A vCard travels on one line: the two characters \n separate its lines,
// \\ stands for a backslash; BEGIN and END lines may be left out.
#include <string>

#include "sim/control.h"
#include "sim/phone.h"

namespace phonesim {

// True when `verb` is one of these commands; `reply` then says how it went.
bool HandleIrmcControl(Phone& phone, const std::string& verb, const std::string& rest, ControlReply* reply);

}  // namespace phonesim
