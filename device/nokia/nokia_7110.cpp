// The 7110 family: every request is tried up to four times (the levels
// twice); phonebook entries come in block form (dct4_messages.h), SMS in
// folders numbered in eights, each message in the block the older
// families keep (dct3_messages.h) one byte further on.
#include <algorithm>

#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/media/IGSMBitmap.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/dct4_messages.h"
#include "device/nokia/nokia_bitmaps.h"
#include "device/nokia/nokia_driver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kAttempts = 4;
// An SMS index keeps the location in its low 10 bits and the folder divided by 8 in the bits above
// them.
constexpr std::uint16_t kLocationBits = 10;
constexpr std::uint8_t kInbox = 0x08;
constexpr std::uint8_t kUnreadInbox = 0xF8;

// Bytes 2 and 3 of a reply, big-endian, tell its kinds of answer apart; a reply shorter than 4
// bytes gives 0, which matches none of the codes tested here.
std::uint16_t SubtypeOf(const Bytes& reply) {
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

}  // namespace

std::uint16_t Nokia7110Driver::SmsIndex(std::uint8_t folder, std::uint16_t location) {
  // Example: folder 0x10 and location 5 give (2 << 10) | 5 = 2053. The folder's low three bits and
  // any location bits above the tenth are lost, so only folders numbered in eights and locations
  // below 1024 come back unchanged.
  return static_cast<std::uint16_t>(((folder >> 3) << kLocationBits) | (location & ((1u << kLocationBits) - 1)));
}

void Nokia7110Driver::SmsPlace(std::uint16_t index, std::uint8_t& folder, std::uint16_t& location) {
  // Reverses SmsIndex: 2053 gives folder 2 << 3 = 0x10 and location 5.
  folder = static_cast<std::uint8_t>((index >> kLocationBits) << 3);
  location = static_cast<std::uint16_t>(index & ((1u << kLocationBits) - 1));
}

std::uint32_t NokiaDriver::ReportedFolder(std::uint8_t folder, std::uint8_t inbox, std::uint8_t outbox) {
  // The services keep the phone's inbox and outbox as their folders 1 and
  // 2 whatever the phone numbers them; where a message stands in the
  // phone its index says.
  if (folder == inbox) return 1;
  if (folder == outbox) return 2;
  // Any other folder is reported by the phone's own number, so 0x18 becomes 24.
  return folder;
}

HRESULT Nokia7110Driver::InitiateConnection() {
  static constexpr std::uint8_t kHello[] = {0x00, 0x01, 0x00, 0x67, 0x1F};
  static constexpr std::uint16_t kReply[] = {0x0068};
  Bytes reply;
  // The hello must be answered before the subscription is sent; if it fails, that result is
  // returned unchanged.
  HRESULT hr = Request(0x02, kHello, 0x02, kReply, 2000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // The phone is asked to report calls, messages, the network, the
  // battery and its settings on its own; it does not answer this.
  static constexpr std::uint8_t kSubscribe[] = {0x00, 0x01, 0x00, 0x10, 0x05, 0x01, 0x02, 0x0A, 0x14, 0x17};
  return link_->SendMessage(0x10, kSubscribe);
}

HRESULT Nokia7110Driver::GetSignalInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x81};
  static constexpr std::uint16_t kReply[] = {0x0082};
  Bytes reply;
  HRESULT hr = Request(0x0A, kRequest, 0x0A, kReply, 1000, 2, reply);
  if (FAILED(hr)) return hr;
  if (reply.size() < 5) return LINK_E_SHORT_REPLY;
  *Level = std::min<int>(reply[4], 100);
  return S_OK;
}

HRESULT Nokia7110Driver::GetBatteryInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x02};
  static constexpr std::uint16_t kReply[] = {0x0003};
  Bytes reply;
  HRESULT hr = Request(0x17, kRequest, 0x17, kReply, 1000, 2, reply);
  if (FAILED(hr)) return hr;
  if (reply.size() < 6) return LINK_E_SHORT_REPLY;
  *Level = std::min<int>(reply[5], 100);
  return S_OK;
}

HRESULT Nokia7110Driver::GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                                  std::int32_t* Count) {
  if (!Min || !Max || !Count) return E_POINTER;
  static constexpr std::uint16_t kReply[] = {0x0004};
  Bytes reply;
  HRESULT hr = Request(0x03, dct4::MemoryStatusRequest7110(dct4::MemoryCode(Memory)), 0x03, kReply, 1500, kAttempts,
                       reply);
  if (FAILED(hr)) return hr;
  auto status = dct4::ParseMemoryStatus7110(reply);
  if (!status) return LINK_E_SHORT_REPLY;
  *Min = 1;
  *Max = status->size;
  *Count = status->used;
  return S_OK;
}

HRESULT Nokia7110Driver::GetPhonebookEntry(std::uint8_t* pItem) {
  if (!pItem) return E_POINTER;
  CContact& contact = *reinterpret_cast<CContact*>(pItem);
  const auto [memory, index] = PlaceOf(contact.m_strLocation);
  // Index 0 is no place in any memory, so it is reported as empty without asking the phone.
  if (index == 0) return MM_E_EMPTY_LOCATION;
  const std::uint8_t code = dct4::MemoryCode(memory);
  return ReadBlockEntry(dct4::PhonebookReadRequest7110(code, index), dct4::ParsePhonebookEntry7110, code, memory,
                        index, 4000, kAttempts, contact);
}

HRESULT Nokia7110Driver::DeletePhonebookEntry(const char16_t* Location) {
  if (!Location) return E_POINTER;
  const auto [memory, index] = PlaceOf(CString(Location));
  // Deleting treats index 0 as invalid input, where reading reports it as an empty location.
  if (index == 0) return E_INVALIDARG;
  static constexpr std::uint16_t kReply[] = {0x0110};
  Bytes reply;
  return Request(0x03, dct4::PhonebookDeleteRequest7110(dct4::MemoryCode(memory), index), 0x03, kReply, 3000,
                 kAttempts, reply);
}

HRESULT Nokia7110Driver::GetCallerGroup(std::uint8_t* pbCG) {
  if (!pbCG) return E_POINTER;
  SCallerGroup& record = *reinterpret_cast<SCallerGroup*>(pbCG);
  // Only groups 1 to 5 are read; the group number also serves as the entry's index in the
  // caller-group memory.
  if (record.group < 1 || record.group > 5) return E_INVALIDARG;
  const auto group = static_cast<std::uint16_t>(record.group);
  static constexpr std::uint16_t kReply[] = {0x0008};
  Bytes reply;
  HRESULT hr = Request(0x03, dct4::CallerGroupReadRequest7110(group), 0x03, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto r = dct4::ParsePhonebookEntry7110(reply, dct4::kCallerGroupMemory, group);
  if (!r) return LINK_E_SHORT_REPLY;
  if (r->reply != dct4::EntryReply::kEntry) return MM_E_EMPTY_LOCATION;
  const dct4::PhonebookEntry& e = r->entry;
  CComPtr<IGSMBitmap> bitmap;
  // A group with no logo still gets a blank 72 by 14 operator logo, so the record always ends up
  // with a bitmap. The bitmap is built before any field is written, so a failure here leaves the
  // record unchanged.
  hr = e.logo.empty() ? nokia_bitmaps::Make(72, 14, OperatorLogo, {}, bitmap)
                      : nokia_bitmaps::Make(e.logoWidth, e.logoHeight, OperatorLogo, e.logo, bitmap);
  if (FAILED(hr)) return hr;
  // An unnamed group takes the default name for its number, and a missing ringtone is stored as
  // 0xFFFF.
  record.name = e.name.IsEmpty() ? dct3::DefaultCallerGroupName(record.group) : e.name;
  record.ringtone = e.ringtone ? *e.ringtone : 0xFFFF;
  record.bitmap = bitmap;
  return S_OK;
}

HRESULT Nokia7110Driver::GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                                            std::uint16_t* e) {
  static constexpr std::uint16_t kReply[] = {0x0037};
  Bytes reply;
  HRESULT hr = Request(0x14, dct3::SmsMemoryStatusRequest(), 0x14, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto st = dct3::ParseSmsMemoryStatus(reply);
  if (!st) return LINK_E_SHORT_REPLY;
  // Each output may be null and is then skipped. The last three are always 0, and capacity and
  // used are narrowed to 16 bits.
  if (a) *a = static_cast<std::uint16_t>(st->capacity);
  if (b) *b = static_cast<std::uint16_t>(st->used);
  if (c) *c = 0;
  if (d) *d = 0;
  if (e) *e = 0;
  return S_OK;
}

HRESULT Nokia7110Driver::GetSMSFolderNames(std::uint8_t* ppSMSFolders) {
  if (!ppSMSFolders) return E_POINTER;
  auto& folders = *reinterpret_cast<CSMSFolderArray*>(ppSMSFolders);
  // The list is cleared first, so every failure leaves it empty.
  folders.clear();
  static constexpr std::uint16_t kReply[] = {0x007B, 0x007C};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsFolderNamesRequest7110(), 0x14, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  // Either listed code may come back, but only 0x007B is parsed for names; any other answer gives
  // E_FAIL.
  if (SubtypeOf(reply) != 0x007B) return E_FAIL;
  auto list = dct4::ParseSmsFolderNames7110(reply);
  if (!list) return LINK_E_SHORT_REPLY;
  for (const dct4::Folder& f : *list) {
    SSMSFolder folder;
    folder.id = f.id;
    folder.kind = f.kind;
    folder.name = f.name;
    folders.push_back(folder);
  }
  return S_OK;
}

HRESULT Nokia7110Driver::ReadLocations(std::uint8_t folder, std::vector<std::uint16_t>& out) {
  out.clear();
  static constexpr std::uint16_t kReply[] = {0x016C, 0x016D};
  // The inbox keeps its unread messages apart: both lists are its own.
  for (std::uint8_t id : {folder, kUnreadInbox}) {
    // The second pass reads 0xF8 only when folder is the inbox 0x08; for any other folder the loop
    // ends after one read.
    if (id == kUnreadInbox && folder != kInbox) break;
    Bytes reply;
    HRESULT hr = Request(0x14, dct4::SmsFolderStatusRequest7110(id), 0x14, kReply, 4000, kAttempts, reply);
    if (FAILED(hr)) return hr;
    // A folder that answers with any other code is skipped rather than failed, and adds no
    // locations.
    if (SubtypeOf(reply) != 0x016C) continue;
    auto list = dct4::ParseSmsFolderStatus7110(reply);
    if (!list) return LINK_E_SHORT_REPLY;
    // For the inbox, the unread locations come after the others in out.
    out.insert(out.end(), list->begin(), list->end());
  }
  return S_OK;
}

HRESULT Nokia7110Driver::GetSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  _SSMSMessage& msg = *reinterpret_cast<_SSMSMessage*>(pData);
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
  SmsPlace(msg.index, folder, location);
  // Folder 0 or location 0 holds no message; index 5, for example, decodes to folder 0.
  if (folder == 0 || location == 0) return MM_E_EMPTY_LOCATION;
  static constexpr std::uint16_t kReply[] = {0x0108, 0x0109};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsReadRequest7110(folder, location), 0x14, kReply, 4000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  // Any answer other than 0x0108 is reported as an empty location.
  if (SubtypeOf(reply) != 0x0108) return MM_E_EMPTY_LOCATION;
  const std::uint16_t index = msg.index;
  const std::int16_t memory = msg.memory;
  const std::uint32_t appValue = msg.appValue;
  // Clear wipes the caller's index, memory and appValue. appValue is restored before decoding;
  // index and memory are restored after it, replacing whatever the decode wrote to them.
  msg.Clear();
  msg.appValue = appValue;
  hr = dct3::DecodeStoredSms(reply, msg, 9);
  msg.index = index;
  msg.memory = memory;
  // Inbox 0x08 is reported as folder 1 and outbox 0x10 as folder 2.
  msg.folder = ReportedFolder(folder, 0x08, 0x10);
  return hr;
}

HRESULT Nokia7110Driver::GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  smsWalk_.Reset();
  // The folders list every message the phone holds, wherever it keeps
  // it: they are read once, as the SIM's, so that no message is read twice.
  if (Memory == 1) return MM_S_NO_MORE;
  CSMSFolderArray folders;
  HRESULT hr = GetSMSFolderNames(reinterpret_cast<std::uint8_t*>(&folders));
  if (FAILED(hr)) return hr;
  for (const SSMSFolder& f : folders)
    if (f.id != 0 && f.id != kUnreadInbox) smsWalk_.folders.push_back(static_cast<std::uint8_t>(f.id));
  if (smsWalk_.folders.empty()) return MM_S_NO_MORE;
  // Only the first folder's locations are read here; later folders are read through the callback
  // that GetNextSMS gives the walk.
  hr = ReadLocations(smsWalk_.folders[0], smsWalk_.locations);
  if (FAILED(hr)) return hr;
  return GetNextSMS(pbSMS);
}

HRESULT Nokia7110Driver::GetNextSMS(std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  _SSMSMessage& msg = *reinterpret_cast<_SSMSMessage*>(pbSMS);
  // The caller's memory value is captured once, and each message read is marked 1 if it was 1,
  // otherwise 2.
  const std::int16_t memory = msg.memory;
  // The last argument, 1 << 10 = 1024, is the number of locations an index can encode.
  return smsWalk_.Next(
      [&](std::uint8_t folder, std::vector<std::uint16_t>& out) { return ReadLocations(folder, out); },
      [&](std::uint8_t folder, std::uint16_t location) {
        msg.memory = memory == 1 ? 1 : 2;
        msg.index = SmsIndex(folder, location);
        return GetSMS(pbSMS);
      },
      1u << kLocationBits);
}

HRESULT Nokia7110Driver::DeleteSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  const SSMSLocation& loc = *reinterpret_cast<const SSMSLocation*>(pData);
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
  SmsPlace(loc.index, folder, location);
  // Same index layout and empty-location rule as GetSMS.
  if (folder == 0 || location == 0) return MM_E_EMPTY_LOCATION;
  static constexpr std::uint16_t kReply[] = {0x010B, 0x010C};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsDeleteRequest7110(folder, location), 0x14, kReply, 4000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  // 0x010B means success; the other listed code is reported as E_FAIL.
  return SubtypeOf(reply) == 0x010B ? S_OK : E_FAIL;
}
