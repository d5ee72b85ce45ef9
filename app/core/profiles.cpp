/*
 * Reads and writes the profile list file, one serialized record per phone, and edits a profile's
 * phonebook memories. ReadProfile accepts every older layout and fills in defaults for fields a
 * version lacked, while WriteProfile always writes the newest layout, so both must list fields in
 * the same order. ProfileList::Load checks the file's version and count before reading any
 * profile, and drops the whole list if one profile is cut short. Counts read from a file are
 * capped, so damaged files fail instead of allocating.
 */
#include "app/core/profiles.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "app/core/record_file.h"
#include "device/data/internal_error.h"
#include "device/data/outlook.h"
#include "platform/file_replace.h"

namespace quillon {

const char kOldProfilesWarning[] =
    "It is highly recommended to erase all phone profiles from PHONE menu first due to the changes to the internal "
    "structure of database.";
const char kNewerDatabasesMessage[] =
    "The databases you are using are from the newer version of Quillon. Please upgrade to the latest version.";

namespace {
// Address-book field of an item type, for files that did not store it.
std::uint32_t DefaultOutlookField(std::uint8_t type) {
  // Older memory records store no address-book field per item, so one is taken from the item type;
  // an unknown type is reported and mapped to 0.
  switch (type) {
    case 3: return 11;
    case 4: return 4;
    case 5: return 7;
    case 6: return 12;
    case 7: return 10;
    case 8: return 3;
    case 10: return 6;
    case 12: return 23;
    case 9:
    case 11:
    case 13: return 0;
    default:
      ReportInternalError(__FILE__, __LINE__);
      return 0;
  }
}

// Counts in a file come from outside: refuse absurd ones rather than
// allocate for them.
constexpr int kMaxListEntries = 100000;

// n is zeroed first so it is defined even when the read fails. A count is accepted only from 0 to
// kMaxListEntries and only if end of file was not hit.
bool ReadCount(CMyArchive& ar, int& n) {
  n = 0;
  ar >> n;
  return !ar.HitEndOfFile() && n >= 0 && n <= kMaxListEntries;
}

bool ReadCalls(CMyArchive& ar, std::vector<SCallEntry>& calls) {
  int n;
  if (!ReadCount(ar, n)) return false;
  calls.clear();
  // The loop stops at end of file rather than trusting n, and the final check then reports the
  // list as cut short.
  for (int i = 0; i < n && !ar.HitEndOfFile(); ++i) {
    SCallEntry e;
    ar >> e.number >> e.added >> e.second;
    calls.push_back(e);
  }
  return !ar.HitEndOfFile();
}

void WriteCalls(CMyArchive& ar, const std::vector<SCallEntry>& calls) {
  ar << static_cast<int>(calls.size());
  for (const SCallEntry& e : calls) ar << e.number << e.added << e.second;
}

bool ReadMemory(CMyArchive& ar, std::uint32_t version, CPhonebookProperty& m) {
  short number = 1;
  ar >> number;
  m.m_nMemory = number;
  ar >> m.m_strName;
  unsigned short a = 0, b = 0;
  ar >> a >> b;
  m.m_nMaxNumbers = a;
  m.m_nMaxOthers = b;
  ar >> m.m_bOutlook >> m.m_bAccents;
  int k;
  if (!ReadCount(ar, k)) return false;
  m.m_items.clear();
  for (int i = 0; i < k && !ar.HitEndOfFile(); ++i) {
    SPhonebookItem item;
    unsigned short limit = 0;
    ar >> item.type >> limit >> item.count;
    item.maxLength = limit;
    // Files of version 518 and later store each item's address-book field; earlier ones derive it
    // from the item type.
    if (version >= 518) {
      unsigned long field = 0;
      ar >> field;
      item.outlookField = static_cast<std::uint32_t>(field);
    } else {
      item.outlookField = DefaultOutlookField(item.type);
    }
    m.m_items.push_back(item);
  }
  return !ar.HitEndOfFile();
}

void WriteMemory(CMyArchive& ar, const CPhonebookProperty& m) {
  ar << static_cast<short>(m.m_nMemory) << m.m_strName << static_cast<unsigned short>(m.m_nMaxNumbers)
     << static_cast<unsigned short>(m.m_nMaxOthers) << m.m_bOutlook << m.m_bAccents
     << static_cast<int>(m.m_items.size());
  for (const SPhonebookItem& item : m.m_items)
    ar << item.type << static_cast<unsigned short>(item.maxLength) << item.count
       << static_cast<unsigned long>(item.outlookField);
}
}  // namespace

// Fields appear in the order WriteProfile writes them. Each version test adds a field that files
// from that version on carry, and older files get the value set in the else branch.
bool ReadProfile(CMyArchive& ar, std::uint32_t v, CProfileItem& p) {
  unsigned int id = 0;
  unsigned long ul = 0;
  ar >> id;
  p.m_nId = id;
  ar >> p.m_strName;
  ar >> ul;
  p.m_nFamily = static_cast<std::uint32_t>(ul);
  if (v >= 518) {
    ar >> ul;
    p.m_nSmsFamily = static_cast<std::uint32_t>(ul);
  } else {
    p.m_nSmsFamily = p.m_nFamily;
  }
  ar >> p.m_strSerial >> p.m_strModel >> p.m_strSmsCentre >> p.m_tPhonebookSync >> p.m_tSmsSync;
  if (v >= 518) {
    ar >> p.m_nSmsFlags >> p.m_nPhonebookFlags;
  } else {
    // One flags word held both sets.
    unsigned short f = 0;
    ar >> f;
    // Example: an old word 0x0006 gives SMS flags 0x0002 and phonebook flags 0x0001, since only
    // the low two bits are SMS flags and bit 0x0004 becomes the single phonebook flag.
    p.m_nSmsFlags = static_cast<std::uint16_t>(f & 0x0003);
    p.m_nPhonebookFlags = static_cast<std::uint16_t>((f & 0x0004) ? 0x0001 : 0);
  }
  if (v >= 548)
    ar >> p.m_tContactsDb;
  else
    p.m_tContactsDb = CTime();
  if (v >= 563)
    ar >> p.m_bSmsRebuild;
  else
    p.m_bSmsRebuild = 1;
  if (v >= 518) {
    unsigned short order = 1;
    ar >> order;
    p.m_nNameOrder = order;
    ar >> ul;
    p.m_nValue = static_cast<std::uint32_t>(ul);
  } else {
    p.m_nNameOrder = 1;
    p.m_nValue = 0;
  }
  // Only orders 1 and 2 are kept. Any other value read is reported and replaced by 1, so the
  // profile can still be saved, since Save refuses other orders.
  if (p.m_nNameOrder != 1 && p.m_nNameOrder != 2) {
    ReportInternalError(__FILE__, __LINE__);
    p.m_nNameOrder = 1;
  }
  int n;
  if (!ReadCount(ar, n)) return false;
  p.m_callerGroups.clear();
  for (int i = 0; i < n && !ar.HitEndOfFile(); ++i) {
    CString g;
    ar >> g;
    p.m_callerGroups.push_back(g);
  }
  // The counter word is read in every version to keep the stream aligned, but its value is kept
  // only from version 564 on; earlier files get 0.
  int counter = 0;
  ar >> counter;
  p.m_nChangeCounter = v < 564 ? 0 : static_cast<std::uint32_t>(counter);
  if (v >= 536) {
    ar.Read(p.m_btAddress.data(), 6);
    ar >> p.m_bIrMC;
    // Files up to version 561 whose family is 3 get m_bIrMC set to 1 whatever the stored flag
    // says.
    if (v <= 561 && p.m_nFamily == 3) p.m_bIrMC = 1;
    ar >> ul;
    p.m_nConnectionType = static_cast<std::uint32_t>(ul);
  } else {
    p.m_btAddress.fill(0);
    p.m_bIrMC = 1;
    p.m_nConnectionType = 0;
  }
  // For version 536 and earlier, m_nPhoneFamily is not read and is left as it was.
  if (v > 536) ar >> p.m_nPhoneFamily;
  if (v >= 544)
    ar >> p.m_strPort;
  else
    p.m_strPort = u"COM1:";
  // Any list or memory that ends early fails the whole profile, so a profile is never returned
  // half read.
  if (!ReadCalls(ar, p.m_receivedCalls) || !ReadCalls(ar, p.m_dialledNumbers)) return false;
  if (!ReadCount(ar, n)) return false;
  p.m_memories.clear();
  for (int i = 0; i < n; ++i) {
    CPhonebookProperty m;
    if (!ReadMemory(ar, v, m)) return false;
    p.m_memories.push_back(m);
  }
  return !ar.HitEndOfFile();
}

// This always writes the newest layout, with every optional field, whatever version the profile
// was read from; Save stamps the file with kProfilesVersion.
void WriteProfile(CMyArchive& ar, const CProfileItem& p) {
  ar << static_cast<unsigned int>(p.m_nId) << p.m_strName << static_cast<unsigned long>(p.m_nFamily)
     << static_cast<unsigned long>(p.m_nSmsFamily) << p.m_strSerial << p.m_strModel << p.m_strSmsCentre
     << p.m_tPhonebookSync << p.m_tSmsSync << static_cast<unsigned short>(p.m_nSmsFlags)
     << static_cast<unsigned short>(p.m_nPhonebookFlags) << p.m_tContactsDb << p.m_bSmsRebuild
     << static_cast<unsigned short>(p.m_nNameOrder) << static_cast<unsigned long>(p.m_nValue)
     << static_cast<int>(p.m_callerGroups.size());
  for (const CString& g : p.m_callerGroups) ar << g;
  ar << static_cast<int>(p.m_nChangeCounter);
  ar.Write(p.m_btAddress.data(), 6);
  ar << p.m_bIrMC << static_cast<unsigned long>(p.m_nConnectionType) << p.m_nPhoneFamily << p.m_strPort;
  WriteCalls(ar, p.m_receivedCalls);
  WriteCalls(ar, p.m_dialledNumbers);
  ar << static_cast<int>(p.m_memories.size());
  for (const CPhonebookProperty& m : p.m_memories) WriteMemory(ar, m);
}

// Every failure returns with an empty items_, because the list is cleared first and again when a
// profile fails. result.version is set once the header is read, even for files refused as newer.
ProfilesLoad ProfileList::Load(const std::string& path) {
  ProfilesLoad result;
  items_.clear();
  if (!qfile::Exists(path)) {
    result.error = ProfilesError::Missing;
    return result;
  }
  CRecordFile file;
  if (!file.OpenForRead(path)) {
    result.error = ProfilesError::Unreadable;
    result.message = "cannot read profile list " + path;
    return result;
  }
  result.version = file.Version();
  // Versions run in small steps; a first word beyond any version is not a
  // newer file but something else under this name.
  if (file.Version() > 0xFFFF) {
    result.error = ProfilesError::Truncated;
    result.message = path + " is damaged (not a profile list); left as it is";
    return result;
  }
  // A version of 565 or more is refused before any profile is read, so a layout this code does not
  // know is never parsed or rewritten.
  if (file.Version() >= 565) {
    result.error = ProfilesError::Newer;
    result.message = std::string(kNewerDatabasesMessage) + " (" + path + ")";
    return result;
  }
  // The count is checked before the loop, so a damaged count fails before any profile is read.
  if (file.Count() < 0 || file.Count() > kMaxListEntries) {
    result.error = ProfilesError::Truncated;
    result.message = path + " is damaged (impossible number of profiles); left as it is";
    return result;
  }
  for (int i = 0; i < file.Count(); ++i) {
    CProfileItem p;
    if (!ReadProfile(file.Archive(), file.Version(), p)) {
      items_.clear();
      result.error = ProfilesError::Truncated;
      result.message = path + " is damaged (a profile is cut short); left as it is";
      return result;
    }
    items_.push_back(p);
  }
  return result;
}

// Name orders are checked before OpenForWrite, so a refused save never opens the file at path.
bool ProfileList::Save(const std::string& path) const {
  for (const CProfileItem& p : items_) {
    if (p.m_nNameOrder != 1 && p.m_nNameOrder != 2) {
      ReportInternalError(__FILE__, __LINE__);
      return false;
    }
  }
  CRecordFile file;
  if (!file.OpenForWrite(path, kProfilesVersion)) return false;
  for (const CProfileItem& p : items_) {
    WriteProfile(file.Archive(), p);
    file.RecordWritten();
  }
  return file.Close();
}

// The result is the highest id plus 1, so ids below the highest are never handed out again; an
// empty list gives 1.
std::uint32_t ProfileList::NextFreeId() const {
  std::uint32_t top = 0;
  for (const CProfileItem& p : items_) top = std::max(top, p.m_nId);
  return top + 1;
}

int ProfileList::Find(std::uint32_t id) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].m_nId == id) return static_cast<int>(i);
  return -1;
}

int ProfileList::FindBySerial(const CString& serial) const {
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].m_strSerial == serial) return static_cast<int>(i);
  return -1;
}

// Callers expect the id to exist. A missing id is reported and the first profile is returned, or,
// for an empty list, a static item reset to defaults on each such call.
CProfileItem& ProfileList::Get(std::uint32_t id) {
  int i = Find(id);
  if (i >= 0) return items_[static_cast<std::size_t>(i)];
  ReportInternalError(__FILE__, __LINE__);
  static CProfileItem empty;
  empty = CProfileItem();
  return items_.empty() ? empty : items_.front();
}

// Builds the file names of one profile's stores in dir, journals included; for id 3 and folder
// 0x1a the folder file is SMSMessages3_001a.dat. Names are listed whether or not the files exist.
std::vector<std::string> ProfileFiles(const std::string& dir, std::uint32_t id,
                                      const std::vector<std::uint16_t>& smsFolders) {
  char buf[64];
  std::vector<std::string> files;
  auto add = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    files.push_back(dir + "/" + buf);
  };
  add("Phonebook_%u.dat", id);
  add("Phonebook_%u.dat.journal", id);  // the store's journal, when a run left one
  add("SMSFolders%u.dat", id);
  for (std::uint16_t f : smsFolders) {
    add("SMSMessages%u_%04x.dat", id, static_cast<unsigned>(f));
    add("SMSMessages%u_%04x.dat.journal", id, static_cast<unsigned>(f));
  }
  add("SMSMessages%u.dat", id);
  add("Phonebook%u.dat", id);
  return files;
}

// An index past the end is ignored; the removed profile's id is recorded in removed_.
void ProfileList::Remove(std::size_t index) {
  if (index >= items_.size()) return;
  removed_.push_back(items_[index].m_nId);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace {
// Serializes through WriteProfile into memory, so SameProfile compares exactly the fields a save
// would store, in their saved form.
std::vector<unsigned char> ProfileBytes(const CProfileItem& p) {
  CMyFile f;
  f.OpenInMemory();
  {
    CMyArchive ar(&f);
    WriteProfile(ar, p);
  }
  return f.MemoryBytes();
}
}  // namespace

bool SameProfile(const CProfileItem& a, const CProfileItem& b) { return ProfileBytes(a) == ProfileBytes(b); }

}  // namespace quillon

namespace quillon {

const char kCannotDeletePhoneMemory[] = "Cannot delete phone memory";
const char kCannotDeleteAllSims[] = "Cannot delete all SIM cards";

CPhonebookProperty* FindMemory(CProfileItem& p, std::int16_t memory) {
  for (CPhonebookProperty& m : p.m_memories)
    if (m.m_nMemory == memory) return &m;
  return nullptr;
}

// The new memory takes the highest existing number plus 1 and is named by its SIM count. With
// memories 1 and 2 it becomes memory 3, named "SIM card 2".
std::int16_t AddSimMemory(CProfileItem& p) {
  std::int16_t number = 1;
  int sims = 0;
  const CPhonebookProperty* firstSim = nullptr;
  for (const CPhonebookProperty& m : p.m_memories) {
    number = std::max(number, m.m_nMemory);
    if (m.m_nMemory != 1) {
      ++sims;
      if (!firstSim) firstSim = &m;
    }
  }
  CPhonebookProperty sim;
  sim.CreateSIM();
  // A second card behaves as the first one was set up: same address-book
  // choices, fields and letters.
  if (firstSim) {
    sim.m_bOutlook = firstSim->m_bOutlook;
    sim.m_bAccents = firstSim->m_bAccents;
    sim.m_items = firstSim->m_items;
  } else {
    AssignDefaultAddressBookFields(sim);
  }
  sim.m_nMemory = static_cast<std::int16_t>(number + 1);
  char name[32];
  std::snprintf(name, sizeof name, "SIM card %d", sims + 1);
  sim.m_strName = CString::FromUtf8(name);
  p.m_memories.push_back(sim);
  return sim.m_nMemory;
}

// Memory 1 can never be deleted, nor the only remaining memory other than 1. When numbers repeat,
// only the first match is removed.
MemoryEdit DeleteMemory(CProfileItem& p, std::int16_t memory) {
  if (memory == 1) return MemoryEdit::PhoneMemory;
  int sims = 0, at = -1;
  for (std::size_t i = 0; i < p.m_memories.size(); ++i) {
    if (p.m_memories[i].m_nMemory != 1) ++sims;
    if (p.m_memories[i].m_nMemory == memory && at < 0) at = static_cast<int>(i);
  }
  if (at < 0) return MemoryEdit::NoSuchMemory;
  if (sims <= 1) return MemoryEdit::LastSim;
  p.m_memories.erase(p.m_memories.begin() + at);
  return MemoryEdit::Ok;
}

bool SetNameOrder(CProfileItem& p, int order) {
  if (order != 1 && order != 2) return false;
  p.m_nNameOrder = static_cast<std::uint16_t>(order);
  return true;
}

// Sets the field on every item of that type. Returns false when the field is out of range or the
// memory has no such item; in both cases nothing changes.
bool SetAddressBookField(CPhonebookProperty& memory, std::uint8_t itemType, std::uint32_t field) {
  if (field >= kPOFieldCount) return false;
  bool found = false;
  for (SPhonebookItem& item : memory.m_items) {
    if (item.type != itemType) continue;
    item.outlookField = field;
    found = true;
  }
  return found;
}

// Only the listed item types get a field; the others keep the one they had.
void AssignDefaultAddressBookFields(CPhonebookProperty& memory) {
  for (SPhonebookItem& item : memory.m_items) {
    switch (item.type) {
      case PIT_MOBILE: case PIT_GENERAL: item.outlookField = 7; break;  // Mobile tel
      case PIT_HOME: item.outlookField = 12; break;                     // Home tel
      case PIT_OFFICE: item.outlookField = 10; break;                   // Business tel
      case PIT_FAX: item.outlookField = 3; break;                       // Business fax
      case PIT_EMAIL: item.outlookField = 6; break;                     // Email 1
      case PIT_EMAIL2: item.outlookField = 13; break;                   // Email 2
      default: break;
    }
  }
}

}  // namespace quillon
