// Arbitrary bytes as a phonebook file, and as the changes in a journal
// beside an empty one: either refused, or a database whose every entry can
// be read, searched, changed and written back. The files
// live in memory (the file-replacement routine's in-memory mode), so each
// input costs no disk writes, renames or syncs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/store_journal.h"
#include "app/phonebook/file_phonebook.h"
#include "device/data/internal_error.h"
#include "platform/file_replace.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    SetInternalErrorHandler([](const CString&) {});
    qfile::UseMemoryFileSystem(true);
    return std::string("/fuzz");
  }();
  static const CProfileItem profile = [] {
    CProfileItem p;
    p.m_nId = 1;
    CPhonebookProperty m;
    m.m_nMemory = 1;
    m.AddItem(PIT_MOBILE, 40, 1);
    p.m_memories.push_back(m);
    return p;
  }();
  const std::string path = dir + "/Phonebook_1.dat";
  qfile::MemoryFileAt(path, true)->bytes.assign(data, data + size);

  quillon::FilePhonebook* db = quillon::FilePhonebook::Open(path, profile, 0, 1);
  if (!db) return 0;
  const int n = db->GetCount();
  for (int i = 0; i < n; ++i) {
    CContact c;
    if (!db->GetContact(i, c, quillon::ReadMode::Stored)) std::abort();
    int def = c.GetIndexDefaultNumber();
    if (def < -1 || def >= c.GetItemsCount()) std::abort();
    int hit = db->FindByNumber(c.GetItemsCount() ? c.GetItemTextAt(0, false) : CString(u"1"));
    if (hit < -1 || hit >= n) std::abort();
    db->FindByLocation(c.m_strLocation);
  }
  CContact add(profile);
  add.m_strFirstName = CString(u"Fuzz");
  add.m_strLocation = CString(u"B1");
  add.AddItem(PIT_MOBILE, CString(u"+491711234567"), true);
  db->AddContact(add, false, false);
  if (n > 0) db->DeleteEntry(n / 2);
  db->Resort(2);
  if (!db->Flush()) std::abort();
  const int after = db->GetCount();
  quillon::FilePhonebook::Close(db);
  // What we wrote must read back whole.
  db = quillon::FilePhonebook::Open(path, profile, 0, 1);
  if (!db || db->GetCount() != after) std::abort();
  quillon::FilePhonebook::Close(db);

  // The same bytes as one journalled flush beside an empty phonebook:
  // replayed or refused, and what replays reads back whole.
  const std::string jpath = dir + "/Phonebook_2.dat";
  if (!quillon::FilePhonebook::CreateEmpty(jpath, 1)) std::abort();
  std::string base;
  if (!qfile::ReadFile(jpath, base)) std::abort();
  const std::string journal =
      quillon::MakeJournalBytes(base, {std::string(reinterpret_cast<const char*>(data), size)});
  qfile::MemoryFileAt(quillon::JournalPathOf(jpath), true)->bytes.assign(journal.begin(), journal.end());
  db = quillon::FilePhonebook::Open(jpath, profile, 0, 1);
  if (!db) return 0;
  for (int i = 0; i < db->GetCount(); ++i) {
    CContact c;
    if (!db->GetContact(i, c, quillon::ReadMode::Stored)) std::abort();
  }
  quillon::FilePhonebook::Close(db);
  return 0;
}
