// A card file of another program: parsed or refused, every field readable,
// and what we write back parses again with the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/addressbook/card.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  auto card = addressbook::Card::Parse(text, &reason);
  if (!card) {
    if (reason.empty()) std::abort();
    return 0;
  }
  for (const auto& line : card->lines()) {
    addressbook::Card::DecodeText(line);
    addressbook::Card::DecodeComponents(line);
    line.Types();
  }
  std::string out = card->Serialize();
  auto again = addressbook::Card::Parse(out, &reason);
  if (!again || again->lines().size() != card->lines().size()) std::abort();
  for (std::size_t i = 0; i < card->lines().size(); ++i)
    if (again->lines()[i].name != card->lines()[i].name || again->lines()[i].value != card->lines()[i].value)
      std::abort();
  return 0;
}
