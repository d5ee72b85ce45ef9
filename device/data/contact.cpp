/*
 * Implements the contact model: the item-type table lookups, the limits of each phone memory,
 * phone profiles, contacts with their sorted items and default number, the contact hashes and the
 * older archive record of a contact. Item lists of memories and contacts are kept sorted by the
 * table's order column, and every insertion finds its place by that order. Every removal or move
 * shifts the stored default index so that it still points at the same item. A contact holds its
 * own copy of a profile, and its limits and address-book flags come from the memory that its
 * location selects in that copy. Hashes are sums of per-text MD5 words, so each text adds its part
 * on its own.
 */
#include "device/data/contact.h"

#include <cstring>

#include "device/codec/gsm.h"
#include "device/codec/sms.h"
#include "device/data/archive.h"
#include "device/data/internal_error.h"
#include "platform/addressbook/addressbook.h"
#include "platform/md5.h"

namespace {
const char kSource[] = "Contact";

// One row of the item-type table; FindTypeInfo returns pointers into kTypes, so a row lives as
// long as the program.
struct TypeInfo {
  std::uint16_t type;
  std::uint16_t order;
  const char16_t* longName;
  const char16_t* shortName;
  bool number;
  bool date;
};

// Listed by type code, while order sets the position in item lists; Fax and Fax 2, and Email and
// Email 2, share a short name, and the four address parts all use "a".
constexpr TypeInfo kTypes[] = {
    {3, 1, u"Job title", u"j", false, false}, {4, 2, u"Org", u"c", false, false},
    {5, 3, u"Mobile", u"m", true, false},     {6, 4, u"Home", u"h", true, false},
    {7, 5, u"Office", u"o", true, false},     {8, 6, u"Fax", u"f", true, false},
    {14, 7, u"Fax 2", u"f", true, false},     {9, 8, u"General", u"g", true, false},
    {10, 9, u"Email", u"e", false, false},    {15, 10, u"Email 2", u"e", false, false},
    {11, 11, u"Note", u"n", false, false},    {12, 12, u"Web", u"w", false, false},
    {13, 13, u"Address", u"p", false, false}, {16, 14, u"Street", u"a", false, false},
    {17, 15, u"City", u"a", false, false},    {18, 16, u"Postal", u"a", false, false},
    {19, 17, u"State", u"a", false, false},   {20, 18, u"B-day", u"b", false, true},
};

// Linear search of the 18 rows; nullptr for any other type, including 0, which each SPI_ accessor
// turns into its fallback ("Unknown", "-", order 0, not a number, not a date).
const TypeInfo* FindTypeInfo(std::uint16_t type) {
  for (const auto& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

CString Trimmed(const CString& s) {
  CString t(s);
  t.Trim();
  return t;
}

// Leading decimal digits of text[from, from + n).
int LeadingNumber(const CString& text, int from, int n) {
  // Stops at the first non-digit or at the text's end; a part that is missing or starts with a
  // non-digit gives 0.
  int v = 0;
  for (int i = from; i < from + n && i < text.GetLength(); ++i) {
    char16_t c = text.GetAt(i);
    if (c < u'0' || c > u'9') break;
    v = v * 10 + (c - u'0');
  }
  return v;
}
}  // namespace

// ---------------------------------------------------------------------------
// Item-type table

CString SPI_GetLongName(std::uint16_t type) {
  const TypeInfo* t = FindTypeInfo(type);
  return t ? CString(t->longName) : CString(u"Unknown");
}

CString SPI_GetShortName(std::uint16_t type) {
  const TypeInfo* t = FindTypeInfo(type);
  return t ? CString(t->shortName) : CString(u"-");
}

std::uint16_t SPI_GetOrder(std::uint16_t type) {
  const TypeInfo* t = FindTypeInfo(type);
  return t ? t->order : 0;
}

int SPI_IsNumber(std::uint16_t type) {
  const TypeInfo* t = FindTypeInfo(type);
  return t && t->number ? 1 : 0;
}

int SPI_IsDate(std::uint16_t type) {
  const TypeInfo* t = FindTypeInfo(type);
  return t && t->date ? 1 : 0;
}

// ---------------------------------------------------------------------------
// CPhonebookProperty

CPhonebookProperty::CPhonebookProperty() { Clear(); }
CPhonebookProperty::~CPhonebookProperty() = default;

// The 0xFFFF limits mean no limit.
void CPhonebookProperty::Clear() {
  m_strName.Empty();
  m_nMaxNumbers = 0xFFFF;
  m_nMaxOthers = 0xFFFF;
  m_bOutlook = 0;
  m_bAccents = 0;
  m_items.clear();
  m_dwValue1 = 0;
  m_dwValue2 = 0;
}

SPhonebookItem CPhonebookProperty::GetPhonebookItem(std::uint16_t type) const {
  for (const auto& item : m_items)
    if (item.type == type) return item;
  return SPhonebookItem();
}

// Walks back from the end past items of higher or equal order and stops at the first item of lower
// order, inserting just after it. Example: orders [1, 3, 8] and Home (order 4): order 8 is passed,
// order 3 stops the walk at index 1, and Home goes in at 2, which is returned. A type outside the
// table (order 0) walks past everything and goes in at index 0.
int CPhonebookProperty::AddItem(std::uint8_t type, std::uint16_t maxLength, std::uint8_t count) {
  std::uint16_t order = SPI_GetOrder(type);
  int i = static_cast<int>(m_items.size()) - 1;
  for (; i >= 0; --i) {
    SPhonebookItem& item = m_items[static_cast<std::size_t>(i)];
    if (item.type == type) {
      if (maxLength < item.maxLength) item.maxLength = maxLength;
      // Merging keeps the tighter length and sums the counts; the cast keeps the sum in 8 bits.
      item.count = static_cast<std::uint8_t>(item.count + count);
      return i;
    }
    if (SPI_GetOrder(item.type) < order) break;
  }
  SPhonebookItem item;
  item.type = type;
  item.maxLength = maxLength;
  item.count = count;
  m_items.insert(m_items.begin() + (i + 1), item);
  return i + 1;
}

// Only the limits and the item list change; name, flags and memory number stay as they were.
void CPhonebookProperty::CreateSIM() {
  m_nMaxNumbers = 1;
  m_nMaxOthers = 0;
  m_items.clear();
  SPhonebookItem item;
  item.type = PIT_GENERAL;
  item.maxLength = 48;
  item.count = 1;
  m_items.push_back(item);
}

// ---------------------------------------------------------------------------
// CProfileItem

CProfileItem::CProfileItem() { Clear(); }
CProfileItem::~CProfileItem() = default;

void CProfileItem::Clear() {
  m_nId = 0;
  m_strName.Empty();
  m_strSerial.Empty();
  m_strModel.Empty();
  m_strSmsCentre.Empty();
  m_tPhonebookSync = CTime();
  m_tSmsSync = CTime();
  m_callerGroups.clear();
  m_nChangeCounter = 0;
  m_memories.clear();
  m_nSmsFlags = 0;
  m_nPhonebookFlags = 0;
  m_btAddress.fill(0);
  m_bIrMC = 1;
  m_nConnectionType = 0;
  m_nPhoneFamily = 1;
  m_tContactsDb = CTime();
  m_receivedCalls.clear();
  m_dialledNumbers.clear();
  m_nValue = 0;
  m_bSmsRebuild = 0;
}

// missing_ is one object shared by every miss and reset at each one, so changes made through a
// returned miss are lost at the next miss and never join m_memories.
CPhonebookProperty& CProfileItem::GetPhonebookProperty(std::int16_t memory) {
  for (auto& m : m_memories)
    if (m.m_nMemory == memory) return m;
  // Not a memory of this profile: an empty one that allows nothing.
  missing_ = CPhonebookProperty();
  // Set after the reset because a new property has memory 1; limits of 0 make AddControlledItem
  // refuse every item.
  missing_.m_nMemory = memory;
  missing_.m_nMaxNumbers = 0;
  missing_.m_nMaxOthers = 0;
  return missing_;
}

CPhonebookProperty& CProfileItem::GetPhonebookProperty(const CContact& contact) {
  return GetPhonebookProperty(GetMemoryFromString(contact.m_strLocation));
}

bool CProfileItem::IsSyncWithOutlook(const CContact& contact) { return GetPhonebookProperty(contact).m_bOutlook != 0; }

// ---------------------------------------------------------------------------
// CContact

CContact::CContact() { Clear(); }

// The profile is copied in before Clear, which leaves m_profile alone, so the contact keeps this
// profile.
CContact::CContact(const CProfileItem& profile) : m_profile(profile) { Clear(); }

CContact::~CContact() = default;

void CContact::Clear() {
  m_nId = 0;
  // A cleared contact lives in memory 1, the phone memory.
  m_strLocation = GetStringFromMemory(1);
  m_bNew = true;
  m_bChangedInOutlook = false;
  m_bRemovedFromOutlook = false;
  m_bChanged = false;
  m_nOutlookId = 0;
  std::memset(m_hash, 0, sizeof m_hash);
  m_strFirstName.Empty();
  m_strLastName.Empty();
  m_nCallerGroup = 0xFFFF;
  m_nDefault = -1;
  m_items.clear();
}

void CContact::ClearItems() {
  m_items.clear();
  m_nDefault = -1;
}

bool CContact::CheckProfile(int line) const {
  if (m_profile.m_nId != 0) return true;
  ReportInternalError(kSource, line);
  return false;
}

bool CContact::CheckIndex(int i, int line) const {
  if (i >= 0 && i < GetItemsCount()) return true;
  ReportInternalError(kSource, line);
  return false;
}

CPhonebookProperty& CContact::GetMemory() { return m_profile.GetPhonebookProperty(*this); }

int CContact::GetNames(const CString& fullName, CString& first, CString& second) const {
  CString name = Trimmed(fullName);
  first.Empty();
  second.Empty();
  if (name.IsEmpty()) return 0;
  // Only the first space splits: "Anna Maria Lopez" gives "Anna" and "Maria Lopez"; both parts are
  // trimmed again so runs of spaces do not stay at the cut.
  int space = name.Find(u' ');
  if (space < 0) {
    first = name;
    return 1;
  }
  first = Trimmed(name.Left(space));
  second = Trimmed(name.Mid(space + 1));
  return 2;
}

void CContact::SetName(const CString& fullName) {
  CheckProfile(__LINE__);
  m_strFirstName.Empty();
  m_strLastName.Empty();
  CString first, second;
  GetNames(fullName, first, second);
  // With order 2 the first word is the last name: "Smith John" gives last name "Smith" and first
  // name "John". Any other value is reported and read as 1.
  int order = m_profile.m_nNameOrder;
  if (order != 1 && order != 2) {
    ReportInternalError(kSource, __LINE__);
    order = 1;
  }
  if (order == 1) {
    m_strFirstName = first;
    m_strLastName = second;
  } else {
    m_strLastName = first;
    m_strFirstName = second;
  }
}

CString GetFullName(int nameOrder, bool comma, const CString& firstName, const CString& lastName) {
  if (nameOrder != 1 && nameOrder != 2) {
    ReportInternalError(kSource, __LINE__);
    nameOrder = 1;
  }
  const CString& lead = nameOrder == 1 ? firstName : lastName;
  const CString& tail = nameOrder == 1 ? lastName : firstName;
  // The order picks which name leads: order 2 with comma, first "John" and last "Smith" gives
  // "Smith, John"; with no last name the lead is empty, no separator is added, and the result is
  // "John".
  CString full = lead;
  // The separator only joins two parts: a name with one part alone has
  // no dangling comma.
  if (!Trimmed(lead).IsEmpty() && !(comma && Trimmed(tail).IsEmpty())) full += comma ? CString(u", ") : CString(u" ");
  full += tail;
  // Removes the lone space left when the tail is empty and no comma was asked for, as well as
  // spaces at the outer ends of the parts.
  full.TrimLeft(u' ');
  full.TrimRight(u' ');
  return full;
}

CString CContact::GetFullName(int nameOrder, bool comma) const {
  return ::GetFullName(nameOrder, comma, m_strFirstName, m_strLastName);
}

CString CContact::GetFullName() {
  CheckProfile(__LINE__);
  return GetFullName(m_profile.m_nNameOrder, false);
}

std::uint16_t CContact::GetItemTypeAt(int i) const {
  if (!CheckIndex(i, __LINE__)) return 0;
  return m_items[static_cast<std::size_t>(i)].type;
}

CString CContact::GetItemTextAt(int i, bool adjust) const {
  if (!CheckIndex(i, __LINE__)) return CString();
  const SContactItem& item = m_items[static_cast<std::size_t>(i)];
  // Only number types go through AdjustNumber; other texts are returned as stored.
  if (adjust && SPI_IsNumber(item.type)) return AdjustNumber(item.text);
  return item.text;
}

double CContact::GetItemDateAt(int i) const {
  if (!CheckIndex(i, __LINE__)) return kNoOleDate;
  const CString& t = m_items[static_cast<std::size_t>(i)].text;
  // The text is read as YYYYMMDD: "19850317" gives 1985, 3 and 17; "1985" alone gives month and
  // day 0.
  return OleDateFromYmd(LeadingNumber(t, 0, 4), LeadingNumber(t, 4, 2), LeadingNumber(t, 6, 2));
}

CString CContact::GetCharFromTypeAt(int i) const {
  // A bad index is reported and yields "-", the short name of an unknown type.
  if (!CheckIndex(i, __LINE__)) return SPI_GetShortName(0);
  return SPI_GetShortName(m_items[static_cast<std::size_t>(i)].type);
}

bool CContact::GetItemOutlookAt(int i) const {
  if (!CheckIndex(i, __LINE__)) return false;
  return m_items[static_cast<std::size_t>(i)].outlook;
}

void CContact::SetItemOutlookAt(int i, bool outlook) {
  if (CheckIndex(i, __LINE__)) m_items[static_cast<std::size_t>(i)].outlook = outlook;
}

void CContact::SetItemTextAt(int i, const CString& text) {
  if (CheckIndex(i, __LINE__)) m_items[static_cast<std::size_t>(i)].text = text;
}

void CContact::ChangeItemTextAt(int i, const CString& text) {
  if (CheckIndex(i, __LINE__)) m_items[static_cast<std::size_t>(i)].text = Trimmed(text);
}

int CContact::ChangeItemTypeAt(int i, std::uint16_t type) {
  if (!CheckIndex(i, __LINE__)) return -1;
  SContactItem item = m_items[static_cast<std::size_t>(i)];
  bool wasDefault = m_nDefault == i;
  m_items.erase(m_items.begin() + i);
  if (wasDefault)
    m_nDefault = -1;
  else if (m_nDefault > i)
    --m_nDefault;
  // Erasing and re-adding through AddItem moves the item to where its new type's order puts it;
  // the text is trimmed again and the default follows the item. Example: [Mobile, Home, Email]
  // with default 1 and item 0 changed to Fax: the erase makes the default 0, Fax (order 6) goes in
  // at 1 before Email, giving [Home, Fax, Email] and returning 1.
  return AddItem(type, item.text, wasDefault, item.outlook);
}

void CContact::DeleteItemAt(int i) {
  if (!CheckIndex(i, __LINE__)) return;
  m_items.erase(m_items.begin() + i);
  // A removed default becomes -1; a default after the removed item moves down by one so it keeps
  // naming the same item.
  if (m_nDefault == i)
    m_nDefault = -1;
  else if (m_nDefault > i)
    --m_nDefault;
}

int CContact::FindType(std::uint16_t type) const {
  for (int i = 0; i < GetItemsCount(); ++i)
    if (m_items[static_cast<std::size_t>(i)].type == type) return i;
  return -1;
}

int CContact::AddItem(std::uint16_t type, const CString& text, bool isDefault) {
  return AddItem(type, text, isDefault, false);
}

int CContact::AddItem(std::uint16_t type, const CString& text, bool isDefault, bool outlook) {
  std::uint16_t order = SPI_GetOrder(type);
  int at = GetItemsCount();
  while (at > 0 && SPI_GetOrder(m_items[static_cast<std::size_t>(at - 1)].type) > order) --at;
  SContactItem item;
  item.type = type;
  item.text = Trimmed(text);
  item.outlook = outlook;
  m_items.insert(m_items.begin() + at, item);
  // A default of -1 is never >= at, so "no default" survives the insert.
  if (isDefault)
    m_nDefault = static_cast<std::int16_t>(at);
  else if (m_nDefault >= at)
    ++m_nDefault;
  return at;
}

int CContact::AddControlledItem(std::uint16_t type, const CString& text, bool isDefault) {
  CheckProfile(__LINE__);
  const CPhonebookProperty& memory = GetMemory();
  int numbers = 0, others = 0;
  // Totals over all items of the contact, split by whether the type is a number.
  for (const auto& item : m_items) (SPI_IsNumber(item.type) ? numbers : others)++;
  bool isNumber = SPI_IsNumber(type) != 0;
  if (isNumber ? numbers >= memory.m_nMaxNumbers : others >= memory.m_nMaxOthers) return -1;
  auto countOf = [&](std::uint16_t t) {
    int n = 0;
    for (const auto& item : m_items)
      if (item.type == t) ++n;
    return n;
  };
  // A type the memory lacks has count 0 and is never added as itself, but a number may still go in
  // as General. Example with CreateSIM's memory: Mobile on an empty contact passes the limit (0 <
  // 1), fails its own count (0 < 0) and is added as General; a second number then meets the limit
  // of 1 and gets -1.
  if (countOf(type) < memory.GetPhonebookItem(type).count) return AddItem(type, text, isDefault);
  if (isNumber && countOf(PIT_GENERAL) < memory.GetPhonebookItem(PIT_GENERAL).count)
    return AddItem(PIT_GENERAL, text, isDefault);
  return -1;
}

bool CContact::SetDefaultNumber(int i) {
  // Unlike the other index checks, a bad index is not reported here; the call just returns false.
  if (i < 0 || i >= GetItemsCount() || !SPI_IsNumber(m_items[static_cast<std::size_t>(i)].type)) return false;
  m_nDefault = static_cast<std::int16_t>(i);
  return true;
}

int CContact::GetIndexDefaultNumber() const {
  // The stored index counts only while it points at a number item; otherwise the first number item
  // is the default, and -1 means the contact has no number.
  if (m_nDefault != -1 && m_nDefault >= 0 && m_nDefault < GetItemsCount() &&
      SPI_IsNumber(m_items[static_cast<std::size_t>(m_nDefault)].type))
    return m_nDefault;
  for (int i = 0; i < GetItemsCount(); ++i)
    if (SPI_IsNumber(m_items[static_cast<std::size_t>(i)].type)) return i;
  return -1;
}

// Uses the effective default, so a contact with numbers and no stored default treats its first
// number as the default.
bool CContact::IsDefault(int i) const { return i >= 0 && i == GetIndexDefaultNumber(); }

// ---------------------------------------------------------------------------
// Hashes

HRESULT GetHashCode(HCRYPTPROV& provider, const void* data, std::uint32_t size, std::uint32_t hash[4]) {
  // A null data pointer is accepted only with size 0, which hashes the empty input.
  if (!hash || (!data && size)) return E_FAIL;
  auto digest = Md5::Of(data, size);
  for (int w = 0; w < 4; ++w) {
    // Digest bytes 4w to 4w+3 form word w, little-endian; adding instead of storing lets one
    // accumulator sum the digests of several texts, wrapping modulo 2^32.
    std::uint32_t v = static_cast<std::uint32_t>(digest[4 * w]) | static_cast<std::uint32_t>(digest[4 * w + 1]) << 8 |
                      static_cast<std::uint32_t>(digest[4 * w + 2]) << 16 |
                      static_cast<std::uint32_t>(digest[4 * w + 3]) << 24;
    hash[w] += v;
  }
  return S_OK;
}

bool IsSameHash(const std::uint32_t a[4], const std::uint32_t b[4]) { return std::memcmp(a, b, 16) == 0; }

namespace {
HRESULT HashText(HCRYPTPROV& provider, CString text, std::uint32_t hash[4]) {
  text.Trim();
  // UTF-16 little-endian bytes, no terminator.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.GetLength()) * 2);
  // Each code unit goes out low byte first: "N:A" becomes 4E 00 3A 00 41 00.
  for (char16_t c : text.str()) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return GetHashCode(provider, bytes.data(), static_cast<std::uint32_t>(bytes.size()), hash);
}
}  // namespace

HRESULT CContact::HashSequence(HCRYPTPROV& provider, std::uint32_t hash[4], bool strip) {
  // Zeroed first because each text's digest is added onto it; since addition commutes, the result
  // depends only on which texts are added, not on their order.
  std::memset(hash, 0, 16);
  CheckProfile(__LINE__);
  auto stripped = [&](CString s) { return strip ? RemoveAccentedCharacters(s) : s; };
  HRESULT hr = S_OK;
  // After the first failure no further text is hashed, and that failure is returned.
  auto add = [&](const CString& s) {
    if (SUCCEEDED(hr)) hr = HashText(provider, s, hash);
  };
  // The prefix is added before the accent stripping; GetFullName uses the profile's name order.
  CString name = stripped(CString(u"N:") + GetFullName());
  add(name);
  add(name);  // twice: stored hashes depend on it
  add(CString::Formatted("CG:%u", static_cast<unsigned>(m_nCallerGroup)));
  if (m_profile.m_nPhonebookFlags & CProfileItem::kDefaultNumberFlag)
    add(CString::Formatted("DN:%d", GetIndexDefaultNumber()));
  for (int i = 0; i < GetItemsCount(); ++i)
    add(stripped(SPI_GetLongName(m_items[static_cast<std::size_t>(i)].type) + GetItemTextAt(i, true)));
  return hr;
}

HRESULT CContact::GetPhonebookItemHash(HCRYPTPROV& provider, std::uint32_t hash[4]) {
  // Strips accents when the memory cannot store them.
  return HashSequence(provider, hash, GetMemory().m_bAccents != 0);
}

bool CContact::IsSameContact(HCRYPTPROV& provider) {
  std::uint32_t plain[4], adjusted[4];
  // With a memory that keeps accents both sums are built alike and the answer is true; otherwise
  // it tells whether accent stripping leaves the hash unchanged.
  HashSequence(provider, plain, false);
  GetPhonebookItemHash(provider, adjusted);
  return IsSameHash(plain, adjusted);
}

void CContact::AdjustContactFromWToA() {
  // Names and item texts lose their accents; location, caller group and default are left as they
  // are.
  m_strFirstName = RemoveAccentedCharacters(m_strFirstName);
  m_strLastName = RemoveAccentedCharacters(m_strLastName);
  for (auto& item : m_items) item.text = RemoveAccentedCharacters(item.text);
}

// ---------------------------------------------------------------------------
// Old record form

void CContact::WriteItemToArchive(CMyArchive& ar) {
  CheckProfile(__LINE__);
  // The location goes first because IsSyncWithOutlook finds the memory from it and so decides
  // whether the names follow; ReadItemFromArchive has to read the same fields in the same order.
  ar << static_cast<unsigned int>(m_nId) << static_cast<unsigned int>(m_nOutlookId) << m_strLocation;
  if (!m_profile.IsSyncWithOutlook(*this)) ar << m_strFirstName << m_strLastName;
  // Flags go out as single bytes; m_bChanged and m_bChangedInOutlook are not stored.
  ar << static_cast<unsigned short>(m_nCallerGroup) << static_cast<unsigned char>(m_bNew ? 1 : 0)
     << static_cast<unsigned char>(m_bRemovedFromOutlook ? 1 : 0);
  for (std::uint32_t w : m_hash) ar << static_cast<unsigned int>(w);
  ar << static_cast<short>(m_nDefault);
  int n = 0;
  for (const auto& item : m_items)
    if (!item.outlook) ++n;
  // The count covers only items not marked as coming from the address book, matching the items
  // written after it.
  ar << n;
  for (const auto& item : m_items)
    if (!item.outlook) ar << static_cast<unsigned short>(item.type) << item.text;
}

void CContact::ReadItemFromArchive(IPOutlookApp* app, CMyArchive& ar, bool readOutlook) {
  CheckProfile(__LINE__);
  Clear();
  // Fields are read into locals with defaults, and >> leaves a value as it was at the end of the
  // file, so a record cut short leaves those defaults in place.
  unsigned int id = 0, outlookId = 0;
  ar >> id >> outlookId >> m_strLocation;
  m_nId = id;
  m_nOutlookId = outlookId;
  if (!m_profile.IsSyncWithOutlook(*this)) ar >> m_strFirstName >> m_strLastName;
  unsigned short group = 0xFFFF;
  unsigned char isNew = 1, removed = 0;
  ar >> group >> isNew >> removed;
  m_nCallerGroup = group;
  m_bNew = isNew != 0;
  m_bRemovedFromOutlook = removed != 0;
  for (auto& w : m_hash) {
    unsigned int v = 0;
    ar >> v;
    w = v;
  }
  short def = -1;
  ar >> def;
  // Reading from the address book happens before the stored items are added.
  if (readOutlook) ReadFromOutlook(app, false);
  int n = 0;
  ar >> n;
  for (int k = 0; k < n; ++k) {
    // A cut or damaged file: stop at its end instead of adding empty items.
    if (ar.GetPosition() >= ar.GetLength()) break;
    unsigned short type = 0;
    CString text;
    ar >> type >> text;
    AddItem(type, text, false, false);
  }
  // Set only after every AddItem, which could otherwise shift it, so the stored index is kept
  // exactly as written.
  m_nDefault = def;
}
