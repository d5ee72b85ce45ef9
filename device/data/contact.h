#pragma once
// The contact model shared by the phone drivers and the application: one
// phonebook contact (CContact), what one phone memory can hold
// (CPhonebookProperty with SPhonebookItem), one phone profile
// (CProfileItem), the phonebook item-type table and the contact hashes.
//
// These are plain value classes: copies are deep, nothing locks, and an
// object is used by one thread at a time. Operations that need the
// contact's profile report an internal error when the profile identifier is
// 0 and then carry on with what they have.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/export.h"
#include "platform/status.h"

class CMyArchive;
class IPOutlookApp;
class IContact;

// ---------------------------------------------------------------------------
// Item types
//
//  type order long     short number date     type order long     short
//   3    1   Job title  j                     15   10  Email 2   e
//   4    2   Org        c                     11   11  Note      n
//   5    3   Mobile     m    yes              12   12  Web       w
//   6    4   Home       h    yes              13   13  Address   p
//   7    5   Office     o    yes              16   14  Street    a
//   8    6   Fax        f    yes              17   15  City      a
//  14    7   Fax 2      f    yes              18   16  Postal    a
//   9    8   General    g    yes              19   17  State     a
//  10    9   Email      e                     20   18  B-day     b  (date)
// Unknown types: "Unknown", "-", order 0, neither number nor date.
// A date item's text is eight digits YYYYMMDD.
inline constexpr std::uint16_t PIT_JOBTITLE = 3;
inline constexpr std::uint16_t PIT_ORG = 4;
inline constexpr std::uint16_t PIT_MOBILE = 5;
inline constexpr std::uint16_t PIT_HOME = 6;
inline constexpr std::uint16_t PIT_OFFICE = 7;
inline constexpr std::uint16_t PIT_FAX = 8;
inline constexpr std::uint16_t PIT_GENERAL = 9;
inline constexpr std::uint16_t PIT_EMAIL = 10;
inline constexpr std::uint16_t PIT_NOTE = 11;
inline constexpr std::uint16_t PIT_WEB = 12;
inline constexpr std::uint16_t PIT_ADDRESS = 13;
inline constexpr std::uint16_t PIT_FAX2 = 14;
inline constexpr std::uint16_t PIT_EMAIL2 = 15;
inline constexpr std::uint16_t PIT_STREET = 16;
inline constexpr std::uint16_t PIT_CITY = 17;
inline constexpr std::uint16_t PIT_POSTAL = 18;
inline constexpr std::uint16_t PIT_STATE = 19;
inline constexpr std::uint16_t PIT_BDAY = 20;

VELDRIN_API CString SPI_GetLongName(std::uint16_t type);
VELDRIN_API CString SPI_GetShortName(std::uint16_t type);
VELDRIN_API std::uint16_t SPI_GetOrder(std::uint16_t type);
VELDRIN_API int SPI_IsNumber(std::uint16_t type);
VELDRIN_API int SPI_IsDate(std::uint16_t type);

// ---------------------------------------------------------------------------
// Phone memories

// What one memory allows for one item type; all zero = not supported.
struct VELDRIN_API SPhonebookItem {
  std::uint8_t type = 0;
  std::uint16_t maxLength = 0;
  std::uint8_t count = 0;          // items of this type per contact
  std::uint32_t outlookField = 0;  // address-book field number, 0 = none
};

class VELDRIN_API CPhonebookProperty {
 public:
  CPhonebookProperty();
  CPhonebookProperty(const CPhonebookProperty&) = default;
  CPhonebookProperty& operator=(const CPhonebookProperty&) = default;
  virtual ~CPhonebookProperty();

  // Everything but the memory number.
  void Clear();
  SPhonebookItem GetPhonebookItem(std::uint16_t type) const;
  // Merges with a descriptor of the same type (smaller length, counts
  // added) or inserts in item-type order. Returns the descriptor's index.
  int AddItem(std::uint8_t type, std::uint16_t maxLength, std::uint8_t count);
  // One number item of type General, 48 characters; no other items.
  void CreateSIM();

  std::int16_t m_nMemory = 1;  // 1 = phone memory
  CString m_strName;
  std::uint16_t m_nMaxNumbers = 0xFFFF;  // 0xFFFF = no limit
  std::uint16_t m_nMaxOthers = 0xFFFF;
  std::uint8_t m_bOutlook = 0;  // synchronised with the address book
  std::uint8_t m_bAccents = 0;  // cannot store accented characters
  std::vector<SPhonebookItem> m_items;  // sorted by item-type order
  std::uint32_t m_dwValue1 = 0;
  std::uint32_t m_dwValue2 = 0;
};

// ---------------------------------------------------------------------------
// Phone profiles

struct VELDRIN_API SCallEntry {
  CString number;
  CTime added;
  CTime second;
};

class VELDRIN_API CProfileItem {
 public:
  CProfileItem();
  CProfileItem(const CProfileItem&) = default;
  CProfileItem& operator=(const CProfileItem&) = default;
  virtual ~CProfileItem();

  // Leaves the driver families, the port and the name order as they are.
  void Clear();
  // The first memory with this number. A number the profile lacks gives an
  // empty memory (no items, nothing allowed) held by the profile.
  CPhonebookProperty& GetPhonebookProperty(std::int16_t memory);
  // The memory of the contact's location letter.
  CPhonebookProperty& GetPhonebookProperty(const class CContact& contact);
  bool IsSyncWithOutlook(const class CContact& contact);

  std::uint32_t m_nId = 0;
  CString m_strName;
  std::uint32_t m_nFamily = 0;     // 1 Nokia, 2 OBEX, 3 AT
  std::uint32_t m_nSmsFamily = 0;  // family of the last SMS synchronisation
  CString m_strSerial;
  CString m_strModel;
  CString m_strSmsCentre;
  CTime m_tPhonebookSync;
  CTime m_tSmsSync;
  std::vector<CString> m_callerGroups;
  std::uint32_t m_nChangeCounter = 0;
  std::vector<CPhonebookProperty> m_memories;
  std::uint16_t m_nSmsFlags = 0;
  std::uint16_t m_nPhonebookFlags = 0;  // 0x0002: one default number per contact
  std::array<std::uint8_t, 6> m_btAddress{};
  std::uint8_t m_bIrMC = 1;
  std::uint32_t m_nConnectionType = 0;
  std::uint8_t m_nPhoneFamily = 1;
  CString m_strPort;
  CTime m_tContactsDb;
  std::vector<SCallEntry> m_receivedCalls;
  std::vector<SCallEntry> m_dialledNumbers;
  std::uint16_t m_nNameOrder = 1;  // 1 first name first, 2 last name first
  std::uint32_t m_nValue = 0;
  std::uint8_t m_bSmsRebuild = 0;

  static constexpr std::uint16_t kDefaultNumberFlag = 0x0002;

 private:
  CPhonebookProperty missing_;
};

// ---------------------------------------------------------------------------
// Contacts

// The hash provider handle of the cryptography interface. The digest comes
// from the platform's MD5; the handle is carried for the callers' sake.
using HCRYPTPROV = std::uintptr_t;

struct VELDRIN_API SContactItem {
  std::uint16_t type = 0;
  CString text;
  bool outlook = false;  // read from the linked address-book contact
};

class VELDRIN_API CContact {
 public:
  CContact();
  explicit CContact(const CProfileItem& profile);
  CContact(const CContact&) = default;
  CContact& operator=(const CContact&) = default;
  virtual ~CContact();

  void Clear();
  // Removes all items and the default number.
  void ClearItems();

  // Splits a full name by the profile's name order.
  void SetName(const CString& fullName);
  CString GetFullName(int nameOrder, bool comma) const;
  CString GetFullName();

  int GetItemsCount() const { return static_cast<int>(m_items.size()); }
  std::uint16_t GetItemTypeAt(int i) const;
  CString GetItemTextAt(int i, bool adjust) const;
  double GetItemDateAt(int i) const;
  CString GetCharFromTypeAt(int i) const;
  bool GetItemOutlookAt(int i) const;
  void SetItemOutlookAt(int i, bool outlook);
  // Stores the text as given.
  void SetItemTextAt(int i, const CString& text);
  // Stores the text trimmed.
  void ChangeItemTextAt(int i, const CString& text);
  // Returns the item's new index (-1 for a bad index).
  int ChangeItemTypeAt(int i, std::uint16_t type);
  void DeleteItemAt(int i);
  int FindType(std::uint16_t type) const;
  int AddItem(std::uint16_t type, const CString& text, bool isDefault);
  int AddItem(std::uint16_t type, const CString& text, bool isDefault, bool outlook);
  // Adds within the limits of the contact's memory; -1 when they forbid it.
  int AddControlledItem(std::uint16_t type, const CString& text, bool isDefault);

  bool SetDefaultNumber(int i);
  bool IsDefault(int i) const;
  int GetIndexDefaultNumber() const;
  // The stored default index, as kept in files.
  std::int16_t GetStoredDefaultNumber() const { return m_nDefault; }

  std::uint16_t GetCallerGroup() const { return m_nCallerGroup; }
  void SetCallerGroup(std::uint16_t group) { m_nCallerGroup = group; }

  HRESULT GetPhonebookItemHash(HCRYPTPROV& provider, std::uint32_t hash[4]);
  // True when the contact hashes the same after the memory's accent removal.
  bool IsSameContact(HCRYPTPROV& provider);
  void AdjustContactFromWToA();

  void WriteItemToArchive(CMyArchive& ar);
  void ReadItemFromArchive(IPOutlookApp* app, CMyArchive& ar, bool readOutlook);

  HRESULT WriteToOutlook(IPOutlookApp* app);
  HRESULT ReadFromOutlook(IPOutlookApp* app, bool force);

  std::string MakeVCard() const;

  const CProfileItem& GetProfile() const { return m_profile; }
  CProfileItem& GetProfile() { return m_profile; }
  void SetProfile(const CProfileItem& profile) { m_profile = profile; }
  // The memory of the contact's location.
  CPhonebookProperty& GetMemory();

  std::uint32_t m_nId = 0;
  CString m_strLocation;
  bool m_bNew = true;
  bool m_bChangedInOutlook = false;
  bool m_bRemovedFromOutlook = false;
  bool m_bChanged = false;
  std::uint32_t m_nOutlookId = 0;
  std::uint32_t m_hash[4] = {0, 0, 0, 0};
  CString m_strFirstName;
  CString m_strLastName;

 protected:
  // Splits a full name at its first space: returns 0, 1 or 2 parts.
  int GetNames(const CString& fullName, CString& first, CString& second) const;

 private:
  bool CheckProfile(int line) const;
  bool CheckIndex(int i, int line) const;
  HRESULT HashSequence(HCRYPTPROV& provider, std::uint32_t hash[4], bool strip);

  std::uint16_t m_nCallerGroup = 0xFFFF;
  std::int16_t m_nDefault = -1;
  std::vector<SContactItem> m_items;
  CProfileItem m_profile;
};

VELDRIN_API CString GetFullName(int nameOrder, bool comma, const CString& firstName, const CString& lastName);

// MD5 of the bytes added word by word (little-endian words, modulo 2^32)
// to the accumulator. 0 on success, E_FAIL when hashing failed.
VELDRIN_API HRESULT GetHashCode(HCRYPTPROV& provider, const void* data, std::uint32_t size, std::uint32_t hash[4]);
VELDRIN_API bool IsSameHash(const std::uint32_t a[4], const std::uint32_t b[4]);
