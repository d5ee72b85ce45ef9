#include "app/phonebook/contact_check.h"

namespace quillon {
namespace {

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'\u00A0' || c == u'-' || c == u'.' || c == u'(' || c == u')' || c == u'[' || c == u']';
}

// Digits, and what a keypad dials besides: star, hash, pause and wait,
// and the DTMF letters A to D.
bool IsDialCharacter(char16_t c) {
  return (c >= u'0' && c <= u'9') || c == u'*' || c == u'#' || c == u'p' || c == u'P' || c == u'w' || c == u'W' ||
         (c >= u'A' && c <= u'D') || (c >= u'a' && c <= u'd');
}

std::string Quoted(const CString& s) { return "'" + s.ToUtf8() + "'"; }

}  // namespace

std::uint32_t MemoryNameLength(const CPhonebookProperty& memory) { return memory.m_dwValue1; }
void SetMemoryNameLength(CPhonebookProperty& memory, std::uint32_t characters) { memory.m_dwValue1 = characters; }

std::string NumberProblem(const CString& number, int maxLength) {
  int length = 0;
  bool seenDial = false;
  for (int i = 0; i < number.GetLength(); ++i) {
    const char16_t c = number[i];
    if (IsSeparator(c)) continue;
    if (c == u'+' && !seenDial && length == 0) {
      seenDial = true;
      continue;
    }
    if (!IsDialCharacter(c)) {
      CString bad(c);
      return "the number " + Quoted(number) + " holds " + Quoted(bad) +
             ", which a phone number cannot (digits, a leading +, * # p w and A-D only)";
    }
    seenDial = true;
    ++length;
  }
  if (length == 0) return "the number " + Quoted(number) + " has no digits";
  if (maxLength > 0 && length > maxLength)
    return "the number " + Quoted(number) + " has " + std::to_string(length) + " digits; the memory holds at most " +
           std::to_string(maxLength);
  return "";
}

std::string ContactProblem(const CContact& contact, const CPhonebookProperty& memory, int nameOrder) {
  const CString name = contact.GetFullName(nameOrder == 2 ? 2 : 1, false);
  const std::uint32_t nameLimit = MemoryNameLength(memory);
  // Characters as the user counts them: a letter beyond the basic plane is
  // one, not two.
  std::uint32_t characters = 0;
  for (int i = 0; i < name.GetLength(); ++i)
    if (name[i] < 0xDC00 || name[i] > 0xDFFF) ++characters;
  if (nameLimit != 0 && characters > nameLimit)
    return "the name " + Quoted(name) + " has " + std::to_string(characters) + " characters; " +
           (memory.m_strName.IsEmpty() ? std::string("the memory") : memory.m_strName.ToUtf8()) + " holds at most " +
           std::to_string(nameLimit);
  // Item kinds and counts are the item limits' business (a contact read
  // from the address book may carry more than the phone keeps); what would
  // reach the phone wrong or not at all is checked here.
  for (int i = 0; i < contact.GetItemsCount(); ++i) {
    const std::uint16_t type = contact.GetItemTypeAt(i);
    SPhonebookItem item = memory.GetPhonebookItem(type);
    // A number of a kind the memory lacks is stored as a general number.
    if (item.count == 0 && SPI_IsNumber(type)) item = memory.GetPhonebookItem(PIT_GENERAL);
    const CString text = contact.GetItemTextAt(i, false);
    if (SPI_IsNumber(type)) {
      std::string why = NumberProblem(text, item.maxLength);
      if (!why.empty()) return why;
    } else if (item.maxLength != 0 && text.GetLength() > item.maxLength) {
      return "the " + SPI_GetLongName(type).ToUtf8() + " " + Quoted(text) + " is longer than the " +
             std::to_string(item.maxLength) + " characters the memory holds";
    }
  }
  return "";
}

}  // namespace quillon
