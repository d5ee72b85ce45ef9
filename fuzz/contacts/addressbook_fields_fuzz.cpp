// A card of another program seen through the field numbers: every field
// reads, writing every field back with what it read keeps the card
// parseable, and what we then write reads back with the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/addressbook/addressbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  auto contact = IContact::FromText(text, &reason);
  if (!contact) {
    if (reason.empty()) std::abort();
    return 0;
  }
  auto before = contact->GetProperties();
  for (const auto& p : before) {
    if (p.isDate)
      contact->PutDate(p.id, p.date);
    else
      contact->PutText(p.id, p.text);
  }
  auto written = contact->GetProperties();
  auto again = IContact::FromText(contact->Serialize(), &reason);
  if (!again) std::abort();
  auto after = again->GetProperties();
  if (after.size() != written.size()) std::abort();
  for (std::size_t i = 0; i < after.size(); ++i)
    if (after[i].id != written[i].id || after[i].text != written[i].text || after[i].date != written[i].date)
      std::abort();
  return 0;
}
