#pragma once
// The phonebook the benchmarks fill: one phone memory with two kinds of
// number, and numbers that differ in every contact, so that the number map
// sees no collisions it would not see with real data.
#include <string>

#include "app/phonebook/file_phonebook.h"

namespace quillon::bench {

inline CProfileItem Profile() {
  CProfileItem p;
  p.m_nId = 1;
  CPhonebookProperty phone;
  phone.m_nMemory = 1;
  phone.AddItem(PIT_MOBILE, 40, 1);
  phone.AddItem(PIT_HOME, 40, 1);
  p.m_memories = {phone};
  return p;
}

inline std::string Number(int i, int kind) {
  return "+49 17" + std::to_string(kind) + " " + std::to_string(1000000 + i * 7);
}

}  // namespace quillon::bench
