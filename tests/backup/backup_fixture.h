/*
 * Builds a data directory that the backup tests export and import. BuildProfile appends one test
 * profile to Profiles.dat and creates its SMS store with an extra folder. It writes a three-part
 * message out of order plus single and sent messages, and a phonebook whose entries are linked to
 * cards in a file-based address book. The card of one linked entry is then deleted. PhonebookLinks
 * and WithoutLinks read and blank the address-book identifiers straight from the phonebook bytes,
 * so tests can compare phonebooks with or without their links.
 */
#pragma once
// A data directory with one profile worth backing up: a phonebook with
// address-book links (one of whose cards has gone), several SMS folders
// with a concatenated message, and the profile list.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "app/core/profiles.h"
#include "app/phonebook/file_phonebook.h"
#include "app/sms/sms_store.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace backup_test {

// Gives the profile two memories: phone memory with mobile and general number items mapped to
// address-book fields, and a SIM memory set up by CreateSIM.
inline CProfileItem TestProfile(std::uint32_t id, const char* serial) {
  CProfileItem p;
  p.m_nId = id;
  p.m_strName = CString(u"Test phone");
  p.m_strSerial = CString::FromUtf8(serial);
  p.m_strModel = CString(u"Simulated 1");
  p.m_nFamily = p.m_nSmsFamily = 3;
  p.m_nNameOrder = 1;
  p.m_tContactsDb = CTime(1041379200);
  p.m_callerGroups = {CString(u"Family"), CString(u"Work")};
  CPhonebookProperty phone;
  phone.m_nMemory = 1;
  phone.m_strName = CString(u"Phone memory");
  phone.m_bOutlook = 1;
  phone.AddItem(PIT_MOBILE, 40, 1);
  phone.AddItem(PIT_GENERAL, 40, 1);
  phone.m_items[0].outlookField = 7;   // Mobile tel
  phone.m_items[1].outlookField = 12;  // Home tel
  CPhonebookProperty sim;
  sim.m_nMemory = 2;
  sim.CreateSIM();
  sim.m_strName = CString(u"SIM card");
  p.m_memories = {phone, sim};
  return p;
}

// m_bNew is false, so the contact is not marked as new. It gets one mobile number.
inline CContact Contact(const CProfileItem& p, const char* first, const char* last, const char* location,
                        const char* mobile) {
  CContact c(p);
  c.m_strFirstName = CString::FromUtf8(first);
  c.m_strLastName = CString::FromUtf8(last);
  c.m_strLocation = CString::FromUtf8(location);
  c.m_bNew = false;
  c.AddItem(PIT_MOBILE, CString::FromUtf8(mobile), true);
  return c;
}

// One part of a message. It is unread and delivered by default, with a fixed sender and service
// centre. The part number, part count and reference tie parts together.
inline _SSMSMessage Part(const char* text, int no, int count, std::uint16_t ref, std::int64_t t,
                         std::int16_t status = SMS_STATUS_UNREAD, std::int16_t kind = SMS_KIND_DELIVER) {
  _SSMSMessage m;
  m.text = CString::FromUtf8(text);
  m.partNumber = static_cast<std::uint16_t>(no);
  m.partCount = static_cast<std::uint16_t>(count);
  m.reference = ref;
  m.numbers.push_back(CString(u"+491715550001"));
  m.time = CTime(t);
  m.status = status;
  m.kind = kind;
  m.serviceCentre = CString(u"+491710760000");
  return m;
}

struct Built {
  CProfileItem profile;
  std::vector<std::uint32_t> folders;
  // Address-book identifiers of the contacts whose cards exist, by last name.
  std::map<std::string, std::uint32_t> cards;
};

// Profile `id` in `dir`, its cards in `dir`/contacts.
inline Built BuildProfile(const std::string& dir, std::uint32_t id = 1, const char* serial = "350000000000001") {
  Built b;
  b.profile = TestProfile(id, serial);
  quillon::ProfileList list;
  // Loads any existing list before appending, so calling this again with another id adds a second
  // profile instead of replacing the first.
  list.Load(dir + "/Profiles.dat");
  list.Items().push_back(b.profile);
  list.Save(dir + "/Profiles.dat");

  quillon::CreateSmsStore(dir, id, 1, 2);
  std::vector<quillon::SSmsFolder> folders;
  quillon::ReadSmsFolders(dir, id, folders);
  quillon::SSmsFolder mine;
  mine.id = 0xF004;
  mine.phoneNumber = 0xF004;
  mine.name = mine.phoneName = CString(u"Holidays");
  folders.push_back(mine);
  quillon::WriteSmsFolders(dir, id, folders);
  // Folder 0xF004 is opened with true and the other folders with false.
  quillon::CSmsMessageFile* f = quillon::CSmsMessageFile::Open(dir, id, 0xF004, true);
  _SSMSMessage single = Part("single", 1, 1, 0, 1000);
  f->AddPart(single, 1);
  quillon::CSmsMessageFile::Close(f);
  f = quillon::CSmsMessageFile::Open(dir, id, 1, false);
  _SSMSMessage p2 = Part("two ", 2, 3, 44, 2001), p3 = Part("three", 3, 3, 44, 2002), p1 = Part("one ", 1, 3, 44, 2000);
  // The parts of reference 44 are added in the order 2, 3, 1, so the store gets a concatenated
  // message whose parts arrive out of order.
  f->AddPart(p2, 1);
  f->AddPart(p3, 1);
  f->AddPart(p1, 1);
  _SSMSMessage other = Part("another", 1, 1, 0, 3000);
  f->AddPart(other, 1);
  quillon::CSmsMessageFile::Close(f);
  f = quillon::CSmsMessageFile::Open(dir, id, quillon::kSentFolder, false);
  _SSMSMessage sent = Part("sent text", 1, 1, 0, 4000, SMS_STATUS_SENT, SMS_KIND_SUBMIT);
  f->AddPart(sent, 1);
  quillon::CSmsMessageFile::Close(f);
  // Taken after the extra folder was appended, so b.folders lists it as well.
  for (const auto& fo : folders) b.folders.push_back(fo.id);

  IPOutlookApp book(dir + "/contacts");
  book.Logon();
  quillon::FilePhonebook::CreateEmpty(dir + "/" + quillon::PhonebookFileName(id), 1);
  quillon::FilePhonebook* db = quillon::FilePhonebook::Open(dir + "/" + quillon::PhonebookFileName(id), b.profile, 0, 1);
  // The address book is attached before the contacts are added.
  db->SetAddressBook(&book);
  CContact anna = Contact(b.profile, "Anna", "Linked", "B1", "0171 5550001");
  CContact gone = Contact(b.profile, "Gina", "Gone", "B2", "0171 5550002");
  CContact sam = Contact(b.profile, "Sam", "Simcard", "C1", "0171 5550003");
  db->AddContact(anna, true, true);
  db->AddContact(gone, true, true);
  // Sam is added with a last argument of false, unlike the two others.
  db->AddContact(sam, true, false);
  db->Flush();
  for (int i = 0; i < db->GetCount(); ++i) {
    CContact c;
    db->GetContact(i, c, quillon::ReadMode::Index);
    // Only entries with a nonzero address-book identifier get an entry in cards.
    if (db->GetOutlookId(i)) b.cards[c.m_strLastName.ToUtf8()] = db->GetOutlookId(i);
  }
  quillon::FilePhonebook::Close(db);
  // The card of one linked contact is gone before the export.
  book.DeleteItem(b.cards["Gone"]);
  b.cards.erase("Gone");
  return b;
}

// The address-book identifiers of a phonebook file's entries in index order
// and where they sit, read by hand from the documented layout.
struct Links {
  std::vector<std::uint32_t> oids;
  std::vector<std::size_t> at;
};
// Reads an unsigned 32-bit little-endian value. For the bytes 01 02 00 00 it gives 0x201.
inline std::uint32_t Le32(const std::string& b, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(b[at])) | std::uint32_t(static_cast<unsigned char>(b[at + 1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(b[at + 2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(b[at + 3])) << 24;
}
// The word at offset 4 points to the entry count, and the entries follow it. Each entry has 4
// bytes, then its identifier, then two strings, then 13 more bytes. A string of 5 units takes
// 3+1+10 = 14 bytes.
inline Links PhonebookLinks(const std::string& b) {
  Links l;
  std::size_t pos = Le32(b, 4);
  std::uint32_t n = Le32(b, pos);
  pos += 4;
  auto skipString = [&] {
    pos += 3;  // marker (every string here is shorter than 255 units)
    std::size_t len = static_cast<unsigned char>(b[pos++]);
    pos += 2 * len;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    l.at.push_back(pos + 4);
    l.oids.push_back(Le32(b, pos + 4));
    pos += 8;
    skipString();
    skipString();
    pos += 2 + 3 + 8;
  }
  return l;
}
// The phonebook bytes with every address-book identifier zeroed.
inline std::string WithoutLinks(std::string b) {
  // Overwrites the 4 identifier bytes in place, so the length and every other byte stay the same.
  for (std::size_t at : PhonebookLinks(b).at) b.replace(at, 4, std::string(4, '\0'));
  return b;
}

inline std::string Read(const std::string& path) {
  std::string s;
  qfile::ReadFile(path, s);
  return s;
}

// Names in a directory (one level), sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  // A directory that cannot be opened gives an empty list.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  // Sorted because readdir returns names in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace backup_test
