#pragma once
// The profile list "Profiles.dat": one record per phone that has been
// connected, in a record file. Readers accept every older version and fill
// what older files lack; the writer always writes the current layout.
#include <cstdint>
#include <string>
#include <vector>

#include "device/data/contact.h"

namespace quillon {

class CRecordFile;

constexpr std::uint32_t kProfilesVersion = 564;

enum class ProfilesError {
  None,
  Missing,     // no file yet
  Unreadable,  // cannot be opened, or shorter than its header
  Newer,       // version 565 or later
  Truncated,   // ends before its last record
};

struct ProfilesLoad {
  ProfilesError error = ProfilesError::None;
  std::uint32_t version = 0;
  std::string message;  // names the file
};

// Reads one profile as a file of `version` holds it.
bool ReadProfile(CMyArchive& ar, std::uint32_t version, CProfileItem& profile);
// Writes one profile in the current layout.
void WriteProfile(CMyArchive& ar, const CProfileItem& profile);

// The message start-up shows for a list of version 520 or older.
extern const char kOldProfilesWarning[];
// ... and for a list from a newer program.
extern const char kNewerDatabasesMessage[];

class ProfileList {
 public:
  // Reads the whole list; on any error the list is left empty and the
  // file must not be written back blindly.
  ProfilesLoad Load(const std::string& path);
  // Writes the whole list atomically. Refuses (internal error, nothing
  // written) when a profile's name order is outside 1-2.
  bool Save(const std::string& path) const;

  std::vector<CProfileItem>& Items() { return items_; }
  const std::vector<CProfileItem>& Items() const { return items_; }

  // One more than the largest identifier; 1 for an empty list.
  std::uint32_t NextFreeId() const;
  // Index or -1.
  int Find(std::uint32_t id) const;
  // First profile whose serial number equals `serial` exactly, or -1.
  int FindBySerial(const CString& serial) const;
  // An unknown identifier is an internal error; the first profile (or a
  // static empty one) is returned so the caller can go on.
  CProfileItem& Get(std::uint32_t id);

  // Removes the profile at `index` and remembers that this process removed
  // it, so that writing the list back removes it from the file too.
  void Remove(std::size_t index);
  const std::vector<std::uint32_t>& RemovedIds() const { return removed_; }
  void ForgetRemoved() { removed_.clear(); }

 private:
  std::vector<CProfileItem> items_;
  std::vector<std::uint32_t> removed_;
};

// Field by field, as the profile list stores it.
bool SameProfile(const CProfileItem& a, const CProfileItem& b);

// ---------------------------------------------------------------------------
// The profile's settings windows: phonebook memories, names, address-book
// fields. Each edits a profile in memory; the caller writes the list.

extern const char kCannotDeletePhoneMemory[];
extern const char kCannotDeleteAllSims[];

// Adds a further SIM memory ("Add SIM card"): the next free memory number,
// named "SIM card %d" after how many SIM memories there are then, with the
// SIM's item list; synchronised with the address book like the first SIM.
// Returns its memory number.
std::int16_t AddSimMemory(CProfileItem& p);

enum class MemoryEdit { Ok, NoSuchMemory, PhoneMemory, LastSim };
// Removes a SIM memory. The phone memory and the last SIM stay.
MemoryEdit DeleteMemory(CProfileItem& p, std::int16_t memory);
// The memory with this number, or null.
CPhonebookProperty* FindMemory(CProfileItem& p, std::int16_t memory);

// How the phone orders a name: 1 "First, Last",
// 2 "Last, First". False for any other value (nothing changes).
bool SetNameOrder(CProfileItem& p, int order);

// Sets the address-book field an item type of a memory goes to (0: not
// transferred). False when the memory lacks the type or the field is not
// an address-book field.
bool SetAddressBookField(CPhonebookProperty& memory, std::uint8_t itemType, std::uint32_t field);
// The field the phone's item types go to when nobody chose one: each kind
// of number to the field of its name, general numbers to the mobile field.
void AssignDefaultAddressBookFields(CPhonebookProperty& memory);

// The files that belong to profile `id` in `dir`: current and older forms,
// and the stores' journals.
std::vector<std::string> ProfileFiles(const std::string& dir, std::uint32_t id,
                                      const std::vector<std::uint16_t>& smsFolders);

}  // namespace quillon
