/*
 * Maps address-book field numbers 0 to 47 to display names and to member-function pointers on
 * IContact, and copies a contact's items to and from an address-book record through those
 * pointers. Four accessor tables are built from one index sequence, and the exported lookups only
 * range-check the number and return the table entry. WriteToOutlook and ReadFromOutlook both walk
 * the memory's item descriptions and let each field carry at most one item. GetOutlookContactHash
 * fingerprints a record's properties so later changes can be noticed.
 */
#include "device/data/outlook.h"

#include <array>
#include <memory>
#include <set>
#include <utility>

#include "device/data/contact.h"
#include "device/data/internal_error.h"

namespace {
const char kSource[] = "Contact";

// Indexed by field number, so the order must match the numbering used by the accessor tables:
// kNames[2] is "Birthday", the same index that IsDate accepts.
const char16_t* const kNames[kPOFieldCount] = {
    u"None",
    u"Anniversary",
    u"Birthday",
    u"Business fax",
    u"Company name",
    u"Department",
    u"Email 1",
    u"Mobile tel",
    u"Office location",
    u"Pager",
    u"Business tel",
    u"Job title",
    u"Home tel",
    u"Email 2",
    u"Spouse",
    u"Email 3",
    u"Home 2 tel",
    u"Home fax",
    u"Car tel",
    u"Assistant name",
    u"Assistant tel",
    u"Children",
    u"Categories",
    u"Webpage",
    u"Business 2 tel",
    u"Radio tel",
    u"File as",
    u"Title",
    u"First name",
    u"Middle name",
    u"Last name",
    u"Suffix",
    u"Home addr - street",
    u"Home addr - city",
    u"Home addr - state",
    u"Home addr - postal",
    u"Home addr - country",
    u"Other addr - street",
    u"Other addr - city",
    u"Other addr - state",
    u"Other addr - postal",
    u"Other addr - country",
    u"Business addr - street",
    u"Business addr - city",
    u"Business addr - state",
    u"Business addr - postal",
    u"Business addr - country",
    u"Body",
};

// Splits the numbers into three groups: 1 and 2 are dates, 3 to 47 are text, and 0 is neither, so
// every table holds nullptr at index 0.
constexpr bool IsText(std::uint32_t f) { return f >= 3 && f < kPOFieldCount; }
constexpr bool IsDate(std::uint32_t f) { return f == 1 || f == 2; }

template <std::size_t... I>
constexpr std::array<POTextGetter, kPOFieldCount> TextGetters(std::index_sequence<I...>) {
  return {{(IsText(I) ? &IContact::GetTextField<I> : nullptr)...}};
}
template <std::size_t... I>
constexpr std::array<POTextPutter, kPOFieldCount> TextPutters(std::index_sequence<I...>) {
  return {{(IsText(I) ? &IContact::PutTextField<I> : nullptr)...}};
}
template <std::size_t... I>
constexpr std::array<PODateGetter, kPOFieldCount> DateGetters(std::index_sequence<I...>) {
  return {{(IsDate(I) ? &IContact::GetDateField<I> : nullptr)...}};
}
template <std::size_t... I>
constexpr std::array<PODatePutter, kPOFieldCount> DatePutters(std::index_sequence<I...>) {
  return {{(IsDate(I) ? &IContact::PutDateField<I> : nullptr)...}};
}

const auto kTextGetters = TextGetters(std::make_index_sequence<kPOFieldCount>());
const auto kTextPutters = TextPutters(std::make_index_sequence<kPOFieldCount>());
const auto kDateGetters = DateGetters(std::make_index_sequence<kPOFieldCount>());
const auto kDatePutters = DatePutters(std::make_index_sequence<kPOFieldCount>());

template <class T>
T Lookup(const std::array<T, kPOFieldCount>& table, std::uint32_t field, int line) {
  // Numbers of 48 and above are reported with the caller's line and give nullptr. In-range numbers
  // of the wrong kind also give nullptr, but without a report.
  if (field >= kPOFieldCount) {
    ReportInternalError(kSource, line);
    return nullptr;
  }
  return table[field];
}
}  // namespace

CString GetStringByPOType(std::uint32_t field) {
  // An out-of-range number gives an empty string and, unlike the accessor lookups, no
  // internal-error report.
  return field < kPOFieldCount ? CString(kNames[field]) : CString();
}

POTextGetter GetPOFNByType(std::uint32_t field) { return Lookup(kTextGetters, field, __LINE__); }
POTextPutter PutPOFNByType(std::uint32_t field) { return Lookup(kTextPutters, field, __LINE__); }
PODateGetter GetPODateFNByType(std::uint32_t field) { return Lookup(kDateGetters, field, __LINE__); }
PODatePutter PutPODateFNByType(std::uint32_t field) { return Lookup(kDatePutters, field, __LINE__); }

HRESULT CContact::WriteToOutlook(IPOutlookApp* app) {
  CheckProfile(__LINE__);
  // All flags are cleared first, so after the call only items handled in this pass carry the flag,
  // even when the memory is not synchronised at all.
  for (auto& item : m_items) item.outlook = false;
  CPhonebookProperty& memory = GetMemory();
  if (!memory.m_bOutlook) return S_OK;
  if (!app) return E_POINTER;

  std::unique_ptr<IContact> oc;
  bool isNew = m_nOutlookId == 0;
  // An id of 0 means the contact was never stored, so a record is created. Any failure here
  // returns before anything is written or saved.
  HRESULT hr = isNew ? app->CreateContact(oc) : app->GetItemFromOid(m_nOutlookId, oc);
  if (FAILED(hr)) return hr;

  bool written = false;
  CString current;
  bool namesWritten = false;
  oc->get_FirstName(&current);
  // A new record gets both names unconditionally. An existing one is touched only when a name
  // differs, so an unchanged contact causes no Save.
  if (isNew || current != m_strFirstName) {
    oc->put_FirstName(m_strFirstName);
    namesWritten = true;
  }
  oc->get_LastName(&current);
  if (isNew || current != m_strLastName) {
    oc->put_LastName(m_strLastName);
    namesWritten = true;
  }
  if (namesWritten) {
    // FileAs is rebuilt only when a name changed, because it is derived from the names.
    oc->put_FileAs(GetFullName(2, true));
    written = true;
  }

  // Only the first item of a type reaches its field; the rest stay in the
  // application's own record.
  std::set<std::uint32_t> done;
  for (int i = 0; i < GetItemsCount(); ++i) {
    SContactItem& item = m_items[static_cast<std::size_t>(i)];
    std::uint32_t field = memory.GetPhonebookItem(item.type).outlookField;
    // Field 0 means the item type is not transferred. If two mobile items both map to one field,
    // the first is written and the second stays unflagged.
    if (field == 0 || done.count(field)) continue;
    if (IsDate(field)) {
      double date = GetItemDateAt(i);
      double have = kNoOleDate;
      (oc.get()->*GetPODateFNByType(field))(&have);
      if (isNew || have != date) {
        (oc.get()->*PutPODateFNByType(field))(date);
        written = true;
      }
    } else {
      POTextGetter get = GetPOFNByType(field);
      // A null getter here means an out-of-range field that has already been reported. The item is
      // skipped and keeps its flag false.
      if (!get) continue;
      (oc.get()->*get)(&current);
      if (isNew || current != item.text) {
        (oc.get()->*PutPOFNByType(field))(item.text);
        written = true;
      }
    }
    // The flag is set even when the stored value already matched, so it marks items that the
    // record reflects.
    item.outlook = true;
    done.insert(field);
  }

  // Fields this memory maps but the contact no longer fills are cleared.
  for (const auto& desc : memory.m_items) {
    std::uint32_t field = desc.outlookField;
    // `done` is shared with the loop above, so fields just written are not cleared. Inserting also
    // stops two descriptions with one field from clearing it twice.
    if (field == 0 || done.count(field)) continue;
    done.insert(field);
    if (IsDate(field)) {
      double have = kNoOleDate;
      (oc.get()->*GetPODateFNByType(field))(&have);
      // kNoOleDate marks an empty date. A clear is written only when the record actually holds a
      // date.
      if (have != kNoOleDate) {
        (oc.get()->*PutPODateFNByType(field))(kNoOleDate);
        written = true;
      }
    } else {
      POTextGetter get = GetPOFNByType(field);
      if (!get) continue;
      (oc.get()->*get)(&current);
      if (!current.IsEmpty()) {
        (oc.get()->*PutPOFNByType(field))(CString());
        written = true;
      }
    }
  }

  // A new record is always saved, even with nothing changed, so that it receives an id.
  if (!isNew && !written) return S_OK;
  hr = oc->Save();
  // The id is taken only after a successful save. Later calls then fetch this record instead of
  // creating another.
  if (SUCCEEDED(hr)) m_nOutlookId = oc->GetOid();
  return hr;
}

HRESULT CContact::ReadFromOutlook(IPOutlookApp* app, bool force) {
  CheckProfile(__LINE__);
  CPhonebookProperty& memory = GetMemory();
  // `force` reads the record even when this memory is not set to synchronise.
  if (!memory.m_bOutlook && !force) return S_OK;
  std::unique_ptr<IContact> oc;
  HRESULT hr = E_FAIL;
  // hr starts as E_FAIL, so a missing id or a null app is treated like a record that can no longer
  // be fetched.
  if (m_nOutlookId != 0 && app) hr = app->GetItemFromOid(m_nOutlookId, oc);
  if (FAILED(hr)) {
    // Both flags tell the caller that the record is gone. Nothing on the contact is changed.
    m_bRemovedFromOutlook = true;
    m_bChangedInOutlook = true;
    return hr;
  }
  // The names are overwritten from the record directly, even when the record's names are empty.
  oc->get_FirstName(&m_strFirstName);
  oc->get_LastName(&m_strLastName);
  // Two item types mapped to one field would read its value twice and grow
  // the contact at every synchronisation: one field gives one item.
  std::set<std::uint32_t> read;
  for (const auto& desc : memory.m_items) {
    std::uint32_t field = desc.outlookField;
    if (field == 0 || !read.insert(field).second) continue;
    if (IsDate(field)) {
      double date = kNoOleDate;
      (oc.get()->*GetPODateFNByType(field))(&date);
      int y, m, d;
      // A date that is unset or cannot be split is skipped. A valid one becomes, for example,
      // "19900307" for 7 March 1990.
      if (date == kNoOleDate || !YmdFromOleDate(date, y, m, d)) continue;
      AddItem(desc.type, CString::Formatted("%04d%02d%02d", y, m, d), false, true);
    } else {
      POTextGetter get = GetPOFNByType(field);
      if (!get) continue;
      CString text;
      (oc.get()->*get)(&text);
      // Empty text fields add no item.
      if (!text.IsEmpty()) AddItem(desc.type, text, false, true);
    }
  }
  return S_OK;
}

HRESULT GetOutlookContactHash(HCRYPTPROV& provider, const IContact& contact, std::uint32_t hash[4]) {
  // The words are zeroed first because every property's hash call updates the same four words.
  for (int w = 0; w < 4; ++w) hash[w] = 0;
  HRESULT hr = S_OK;
  for (const auto& p : contact.GetProperties()) {
    // A property id of 0x3A06 starts the text as "3A06: ".
    CString text = CString::Formatted("%X: ", static_cast<unsigned>(p.id));
    if (p.isDate) {
      int y = 0, m = 0, d = 0;
      // The return value is ignored, so a date that cannot be split hashes as 00.00.0000.
      YmdFromOleDate(p.date, y, m, d);
      // The time is always written as zeros, so only the date part affects the fingerprint, e.g.
      // "07.03.1990 00:00:00".
      text += CString::Formatted("%02d.%02d.%04d %02d:%02d:%02d", d, m, y, 0, 0, 0);
    } else {
      text += p.text;
    }
    // The whole text is trimmed, so leading or trailing blanks in a value do not change the
    // fingerprint.
    text.Trim();
    std::string bytes;
    for (char16_t c : text.str()) {
      // Low byte first, then high byte: the UTF-16LE bytes of each character.
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    HRESULT one = GetHashCode(provider, bytes.data(), static_cast<std::uint32_t>(bytes.size()), hash);
    // A failing hash call is remembered but the loop goes on. The last failure is what gets
    // returned.
    if (FAILED(one)) hr = one;
  }
  return hr;
}
