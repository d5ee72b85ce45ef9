// The phonebook memories and the phone-status levels of the Nokia drivers.
// The 5110, 3310 and 8210 families keep one name and one number per
// location, addressed by memory and a one-byte index; the 6310 and 6610
// families read and write their entries in block form (nokia_dct4.cpp)
// and share the full read here.
#include <limits>

#include "device/codec/sms.h"
#include "device/data/contact.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/nokia_text.h"

namespace {

// Callers pass the contact as a raw byte pointer to a CContact.
CContact* ContactObject(std::uint8_t* p) { return reinterpret_cast<CContact*>(p); }

// Reads bytes 2–3 as a big-endian subtype, so {.., .., 0x00, 0x08} gives 0x0008. A reply under
// four bytes gives 0, which matches none of the success subtypes checked below.
std::uint16_t SubtypeOf(const std::vector<std::uint8_t>& reply) {
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

// Each list holds the reply subtypes Request accepts; callers treat only the first of each pair as
// success.
constexpr std::uint16_t kStatusReply[] = {0x0002};
constexpr std::uint16_t kMemoryStatusReplies[] = {0x0008, 0x0009};
constexpr std::uint16_t kEntryReplies[] = {0x0002, 0x0003};
constexpr std::uint16_t kWriteReplies[] = {0x0005, 0x0006};

}  // namespace

// Sends the same status request as GetBatteryInfo; only the field taken from the reply differs.
HRESULT NokiaDriver::GetSignalInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x01};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x04, kRequest, 0x04, kStatusReply, 700, 2, reply);
  if (FAILED(hr)) return hr;
  auto level = dct3::SignalPercent(reply);
  if (!level) return LINK_E_SHORT_REPLY;
  *Level = *level;
  return S_OK;
}

HRESULT NokiaDriver::GetBatteryInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x01};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x04, kRequest, 0x04, kStatusReply, 700, 2, reply);
  if (FAILED(hr)) return hr;
  auto level = dct3::BatteryPercent(reply);
  if (!level) return LINK_E_SHORT_REPLY;
  *Level = *level;
  return S_OK;
}

// Min is always 1; Max and Count come from the memory-status reply. A 0x0009 reply is reported as
// an empty location rather than a failure.
HRESULT NokiaDriver::GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                              std::int32_t* Count) {
  if (!Min || !Max || !Count) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  const std::uint8_t request[] = {0x00, 0x01, 0x00, 0x07, dct3::MemoryCode(Memory)};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, request, 0x03, kMemoryStatusReplies, 1000, 5, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0008) return MM_E_EMPTY_LOCATION;
  auto status = dct3::ParseMemoryStatus(reply);
  if (!status) return LINK_E_SHORT_REPLY;
  *Min = 1;
  *Max = status->max;
  *Count = status->count;
  return S_OK;
}

// Reads the one location named by m_strLocation. An empty or refused location returns before
// Clear, leaving the contact untouched.
HRESULT NokiaDriver::GetPhonebookEntry(std::uint8_t* pItem) {
  if (!pItem) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  CContact& contact = *ContactObject(pItem);
  const auto [memory, index] = PlaceOf(contact.m_strLocation);
  // These phones number their locations in one byte.
  if (index == 0 || index > 255) return MM_E_EMPTY_LOCATION;
  const auto request = dct3::PhonebookReadRequest(memory, static_cast<std::uint8_t>(index));
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, request, 0x03, kEntryReplies, 2000, 5, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0002) return MM_E_EMPTY_LOCATION;
  auto entry = dct3::ParsePhonebookEntry(reply);
  if (!entry) return LINK_E_SHORT_REPLY;
  if (entry->Empty()) return MM_E_EMPTY_LOCATION;
  // This flag is sticky: once any entry has a Unicode name, later saves encode names that way.
  if (entry->unicodeName) unicodeNames_ = true;
  contact.Clear();
  contact.m_strLocation = GetStringFromLocation(memory, index);
  contact.SetName(entry->name);
  contact.AddItem(PIT_GENERAL, entry->number, true);
  contact.SetCallerGroup(entry->group);
  return S_OK;
}

// Starts a walk by storing memory, range and used count in the pb members, then returns the first
// contact. Later calls go to GetNextContact.
HRESULT NokiaDriver::GetFullPhonebook(std::int16_t Memory, std::uint8_t* pbContact) {
  if (!pbContact) return E_POINTER;
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  std::int32_t lo = 1, hi = 0, used = 0;
  HRESULT hr = GetMinMaxInfoOfPhonebook(Memory, &lo, &hi, &used);
  if (FAILED(hr)) return hr;
  pbMemory_ = Memory;
  pbNext_ = lo;
  // The older families number their locations in one byte.
  pbMax_ = IsDct3() ? std::min<std::int32_t>(hi, 255) : hi;
  pbFound_ = 0;
  pbUsed_ = used;
  return GetNextContact(pbContact);
}

HRESULT NokiaDriver::GetNextContact(std::uint8_t* pbContact) {
  if (!pbContact) return E_POINTER;
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  // Every entry the phone counted has been read: the rest is empty.
  while (pbFound_ < pbUsed_ && pbNext_ <= pbMax_) {
    CContact& contact = *ContactObject(pbContact);
    const CString asked = contact.m_strLocation;
    contact.m_strLocation = GetStringFromLocation(pbMemory_, static_cast<std::uint16_t>(pbNext_));
    HRESULT hr = GetPhonebookEntry(pbContact);
    if (hr == MM_E_EMPTY_LOCATION) {
      // Puts back the caller's location, since the empty read left the contact as this loop had
      // set it.
      contact.m_strLocation = asked;
      ++pbNext_;
      continue;
    }
    // A failed read is repeated at the same index by the next call.
    if (FAILED(hr)) return hr;
    ++pbNext_;
    ++pbFound_;
    return S_OK;
  }
  return MM_S_NO_MORE;
}

// Writes the contact to the location in m_strLocation. An index outside 1..255 is an invalid
// argument here, whereas a read reports an empty location.
HRESULT NokiaDriver::SavePhonebookEntry(std::uint8_t* pEntry) {
  if (!pEntry) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  CContact& contact = *ContactObject(pEntry);
  const auto [memory, index] = PlaceOf(contact.m_strLocation);
  if (index == 0 || index > 255) return E_INVALIDARG;
  CString number;
  // Only the first number-type item is stored; the phone holds one number per location.
  for (int i = 0; i < contact.GetItemsCount(); ++i)
    if (SPI_IsNumber(contact.GetItemTypeAt(i))) {
      number = contact.GetItemTextAt(i, false);
      break;
    }
  // The phone keeps digits and dialling characters; what people type
  // around them (spaces, brackets, dashes) is left out.
  const std::string digits = AdjustNumber(number).ToUtf8();
  const auto name = EncodeNokiaName(contact.GetFullName(), unicodeNames_);
  // Both lengths must fit in one byte of the request.
  if (name.size() > 255 || digits.size() > 255) return E_INVALIDARG;
  const auto request = dct3::PhonebookWriteRequest(memory, static_cast<std::uint8_t>(index), name, digits,
                                                   dct3::GroupByte(contact.GetCallerGroup()));
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, request, 0x03, kWriteReplies, 4000, 4, reply);
  if (FAILED(hr)) return hr;
  // A 0x0006 refusal becomes E_FAIL.
  return SubtypeOf(reply) == 0x0005 ? S_OK : E_FAIL;
}

// Empties the location, with the same index bounds and reply check as a save.
HRESULT NokiaDriver::DeletePhonebookEntry(const char16_t* Location) {
  if (!Location) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  const auto [memory, index] = PlaceOf(CString(Location));
  if (index == 0 || index > 255) return E_INVALIDARG;
  const auto request = dct3::PhonebookDeleteRequest(memory, static_cast<std::uint8_t>(index));
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x03, request, 0x03, kWriteReplies, 4000, 4, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x0005 ? S_OK : E_FAIL;
}
