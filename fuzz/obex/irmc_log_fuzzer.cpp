// The IrMC change log and information log from arbitrary phone text: a
// result or an error, never neither, and every change names an entry of
// the phone memory. The phonebook text reader must hand out each byte at
// most once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/data/contact.h"
#include "device/obex/irmc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  SChangedLog log;
  HRESULT hr = irmc::ParseChangeLog(text, log);
  if (hr != S_OK && hr != E_FAIL) std::abort();
  for (const auto& c : log.changes) {
    CString luid;
    if (irmc::LuidFromLocation(c.location, &luid) != S_OK) std::abort();
    if (c.kind != kChangeModified && c.kind != kChangeDeleted) std::abort();
  }

  CPhonebookProperty property;
  property.m_nMaxNumbers = 7;
  bool read = irmc::ParseInfoLog(text, property);
  if (!read && (property.m_nMaxNumbers != 7 || !property.m_items.empty())) std::abort();

  irmc::VCardStream stream;
  std::size_t handed = 0;
  for (std::size_t i = 0; i < text.size(); i += 97) {
    stream.Append(std::string_view(text).substr(i, 97));
    std::string card;
    while (stream.Take(&card) == irmc::VCardStream::Next::kCard) handed += card.size();
  }
  if (handed + stream.Size() > text.size()) std::abort();
  return 0;
}
