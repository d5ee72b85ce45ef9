/*
 * Translates the conflict answer codes into the window's texts, and the command line's names into
 * codes.
 */
#include "app/core/conflict.h"

namespace quillon {

const char* ConflictAnswerText(int answer) {
  switch (answer) {
    case kConflictFromComputer: return "From computer to phone";
    case kConflictFromPhone: return "From phone to computer";
    case kConflictCombine: return "Combine items";
    case kConflictSkip: return "Skip this item";
    // A code outside the four gives an empty text.
    default: return "";
  }
}

std::optional<int> ConflictAnswerFromName(const std::string& name) {
  if (name == "pc") return kConflictFromComputer;
  if (name == "phone") return kConflictFromPhone;
  if (name == "combine") return kConflictCombine;
  if (name == "skip") return kConflictSkip;
  // Names are compared exactly, so "PC" or "Skip" give no answer.
  return std::nullopt;
}

}  // namespace quillon
