#pragma once
// The four answers of the conflict windows, shared by the phonebook and
// the SMS synchronisation (the numbers are the application's own codes and
// are stored as the last answer in the settings).
#include <optional>
#include <string>

namespace quillon {

enum ConflictAnswer : int {
  kConflictFromComputer = 48000,  // "From computer to phone": this side wins
  kConflictFromPhone = 48001,     // "From phone to computer": the phone wins
  kConflictCombine = 48002,       // "Combine items": keep both
  kConflictSkip = 48003,          // "Skip this item": leave both as they are
};

// The answer's text as the conflict window shows it.
const char* ConflictAnswerText(int answer);
// The command line's names: pc, phone, combine, skip.
std::optional<int> ConflictAnswerFromName(const std::string& name);

}  // namespace quillon
