// A phone's vCard text into a contact, then our own vCard of that contact
// read back: both must stay inside their input and keep the contact sane.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/data/contact.h"
#include "device/data/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const CProfileItem profile = [] {
    CProfileItem p;
    p.m_nId = 1;
    CPhonebookProperty m;
    m.m_nMemory = 1;
    p.m_memories.push_back(m);
    return p;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  CContact c(profile);
  MakeContactFromVCard(text, c);
  int def = c.GetIndexDefaultNumber();
  if (def < -1 || def >= c.GetItemsCount()) std::abort();
  for (int i = 0; i < c.GetItemsCount(); ++i)
    if (c.GetItemTypeAt(i) == 0 && SPI_GetOrder(c.GetItemTypeAt(i)) != 0) std::abort();

  std::string again = c.MakeVCard();
  CContact back(profile);
  MakeContactFromVCard(again, back);
  // Names travel whole. Two exceptions the format itself imposes: a
  // backslash right before the separator reads as an escape, and text
  // that is not valid UTF-16 cannot be written as UTF-8.
  auto plain = [](const CString& s) {
    for (char16_t ch : s.str())
      if (ch == u'\\' || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
    return true;
  };
  if (plain(c.m_strFirstName) && plain(c.m_strLastName) &&
      (back.m_strFirstName != c.m_strFirstName || back.m_strLastName != c.m_strLastName))
    std::abort();
  return 0;
}
