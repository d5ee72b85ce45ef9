#pragma once
// Shared helpers for the contact tests: profiles with typical memories and
// a guard that counts internal-error reports instead of printing them.
#include <atomic>
#include <string>

#include "device/data/contact.h"
#include "device/data/internal_error.h"

class InternalErrorCounter {
 public:
  InternalErrorCounter() {
    previous_ = SetInternalErrorHandler([this](const CString& text) {
      ++count_;
      last_ = text.ToUtf8();
    });
  }
  ~InternalErrorCounter() { SetInternalErrorHandler(previous_); }
  int count() const { return count_; }
  const std::string& last() const { return last_; }

 private:
  InternalErrorHandler previous_;
  std::atomic<int> count_{0};
  std::string last_;
};

// A phone memory (number 1) that takes two of each number type, one of
// each text type, and maps them to address-book fields.
inline CPhonebookProperty PhoneMemory(bool outlook, bool accents) {
  CPhonebookProperty m;
  m.m_nMemory = 1;
  m.m_strName = u"Phone memory";
  m.m_bOutlook = outlook ? 1 : 0;
  m.m_bAccents = accents ? 1 : 0;
  struct {
    std::uint8_t type;
    std::uint8_t count;
    std::uint32_t field;
  } items[] = {{PIT_JOBTITLE, 1, 11}, {PIT_ORG, 1, 4},   {PIT_MOBILE, 2, 7}, {PIT_HOME, 2, 12},
               {PIT_OFFICE, 2, 10},   {PIT_FAX, 1, 3},   {PIT_FAX2, 1, 17},  {PIT_GENERAL, 2, 0},
               {PIT_EMAIL, 1, 6},     {PIT_EMAIL2, 1, 13}, {PIT_NOTE, 1, 47}, {PIT_WEB, 1, 23},
               {PIT_STREET, 1, 32},   {PIT_CITY, 1, 33}, {PIT_POSTAL, 1, 35}, {PIT_STATE, 1, 34},
               {PIT_BDAY, 1, 2}};
  for (auto& it : items) {
    int at = m.AddItem(it.type, 40, it.count);
    m.m_items[static_cast<std::size_t>(at)].outlookField = it.field;
  }
  return m;
}

inline CProfileItem MakeProfile(std::uint16_t nameOrder = 1, bool outlook = false, bool accents = false,
                                std::uint16_t phonebookFlags = 0) {
  CProfileItem p;
  p.m_nId = 7;
  p.m_strName = u"Test phone";
  p.m_nNameOrder = nameOrder;
  p.m_nPhonebookFlags = phonebookFlags;
  p.m_memories.push_back(PhoneMemory(outlook, accents));
  CPhonebookProperty sim;
  sim.m_nMemory = 2;
  sim.m_strName = u"SIM card";
  sim.CreateSIM();
  p.m_memories.push_back(sim);
  return p;
}

inline std::string U8(const CString& s) { return s.ToUtf8(); }
