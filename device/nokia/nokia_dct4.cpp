// The 6310 and 6610 families: every request is tried up to four times
// (the levels twice), replies are matched by type and subtype, and the
// layouts are those of dct4_messages.h.
#include <algorithm>
#include <new>

#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/media/IGSMBitmap.h"
#include "device/media/ringtone.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/dct4_messages.h"
#include "device/nokia/nokia_bitmaps.h"
#include "device/nokia/nokia_driver.h"
#include "platform/com/runtime.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// Attempt count passed to most requests; new-entry and new-message writes pass 1 instead, and the
// level reads pass 2.
constexpr int kAttempts = 4;

// Reinterprets the caller's byte buffer as the record, so the buffer must really hold a live
// CContact or _SSMSMessage; nothing here checks its size.
CContact& ContactOf(std::uint8_t* p) { return *reinterpret_cast<CContact*>(p); }
_SSMSMessage& MessageOf(std::uint8_t* p) { return *reinterpret_cast<_SSMSMessage*>(p); }

// Item kinds 5 through 9 count as phone numbers; ReadBlockEntry marks the first of them as the
// default number.
bool IsNumberKind(std::uint16_t kind) { return kind >= 5 && kind <= 9; }

// Reads the subtype as a big-endian 16-bit value from bytes 2 and 3, giving 0 for a reply shorter
// than 4 bytes, which matches none of the subtypes DeleteSMS accepts.
std::uint16_t SubtypeOf(const Bytes& reply) {
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

// Messages of the SIM stand in its inbox and outbox only.
constexpr std::uint8_t kSimFolders[] = {2, 3};
// A message index keeps the location in its low 10 bits and the folder above them, so locations
// run from 0 to 1023.
constexpr std::uint16_t kLocationBits = 10;

}  // namespace

// Packs folder and location into one index. For example, folder 3 and location 5 give 3 << 10 | 5
// = 3077. Only the low 10 bits of the location are kept, and the cast keeps only 16 bits, so the
// folder round-trips through SmsPlace for values up to 63.
std::uint16_t Nokia6310Driver::SmsIndex(std::uint8_t folder, std::uint16_t location) {
  return static_cast<std::uint16_t>((folder << kLocationBits) | (location & ((1u << kLocationBits) - 1)));
}

// Reverses SmsIndex: 3077 >> 10 gives folder 3, and 3077 & 1023 gives location 5. Index 0 yields
// folder 0 and location 0, which GetSMS and DeleteSMS treat as no place.
void Nokia6310Driver::SmsPlace(std::uint16_t index, std::uint8_t& folder, std::uint16_t& location) {
  folder = static_cast<std::uint8_t>(index >> kLocationBits);
  location = static_cast<std::uint16_t>(index & ((1u << kLocationBits) - 1));
}

// ------------------------------------------------------------ set-up

HRESULT Nokia6310Driver::InitiateConnection() {
  // The phone is woken step by step; each step is sent once.
  struct Step {
    // Message type of both the request and the awaited reply.
    std::uint8_t type;
    Bytes data;
    // The only subtype accepted as this step's answer.
    std::uint16_t reply;
  };
  // Sent in array order, each with one attempt and a 1000 ms wait; the first step that fails stops
  // the sequence and its result is returned.
  const Step steps[] = {
      {0x02, {0x00, 0x01, 0x00, 0x1A, 0x00, 0x01}, 0x001B}, {0x02, {0x00, 0x01, 0x00, 0x1A, 0x01, 0x00}, 0x001B},
      {0x3F, {0x00, 0x01, 0x00, 0x00}, 0x0002},             {0x3F, {0x00, 0x01, 0x00, 0x0F}, 0x0010},
      {0x39, {0x00, 0x01, 0x00, 0x05}, 0x0006},
  };
  for (const Step& s : steps) {
    const std::uint16_t sub[] = {s.reply};
    Bytes reply;
    HRESULT hr = Request(s.type, s.data, s.type, sub, 1000, 1, reply);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// ---------------------------------------------------------- phone status

HRESULT Nokia6310Driver::GetSignalInfo(std::int32_t* Level) {
  // Each status read passes a one-entry subtype list, 1000 ms and two attempts; a reply too short
  // for the parser gives LINK_E_SHORT_REPLY.
  if (!Level) return E_POINTER;
  static constexpr std::uint16_t kReply[] = {0x000C};
  Bytes reply;
  HRESULT hr = Request(0x0A, dct4::SignalRequest(), 0x0A, kReply, 1000, 2, reply);
  if (FAILED(hr)) return hr;
  auto level = dct4::SignalPercent(reply);
  if (!level) return LINK_E_SHORT_REPLY;
  *Level = *level;
  return S_OK;
}

HRESULT Nokia6310Driver::GetBatteryInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  static constexpr std::uint16_t kReply[] = {0x000B};
  Bytes reply;
  HRESULT hr = Request(0x17, dct4::BatteryRequest(), 0x17, kReply, 1000, 2, reply);
  if (FAILED(hr)) return hr;
  auto level = dct4::BatteryPercent(reply);
  if (!level) return LINK_E_SHORT_REPLY;
  *Level = *level;
  return S_OK;
}

HRESULT Nokia6310Driver::GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) {
  // Both outputs are set to null before any request, so on every failure path the caller holds no
  // stale pointers.
  if (!ppCountryCode || !ppOperatorCode) return E_POINTER;
  *ppCountryCode = nullptr;
  *ppOperatorCode = nullptr;
  static constexpr std::uint16_t kReply[] = {0x0024};
  Bytes reply;
  HRESULT hr = Request(0x0A, dct4::OperatorLogoGetRequest(), 0x0A, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto logo = dct4::ParseOperatorLogo(reply);
  if (!logo) return LINK_E_SHORT_REPLY;
  CString country, network;
  // The first three bytes of the operator-logo reply carry the network code, which is split into
  // country and network text.
  dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(logo->code, 3), country, network);
  *ppCountryCode = SysAllocString(country.c_str());
  *ppOperatorCode = SysAllocString(network.c_str());
  // If either allocation fails, both strings are released and nulled, so the caller never gets
  // just one of them.
  if (!*ppCountryCode || !*ppOperatorCode) {
    SysFreeString(*ppCountryCode);
    SysFreeString(*ppOperatorCode);
    *ppCountryCode = *ppOperatorCode = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ------------------------------------------------------------ phonebook

HRESULT Nokia6310Driver::GetMinMaxInfoOfPhonebook(std::int16_t Memory, std::int32_t* Min, std::int32_t* Max,
                                                  std::int32_t* Count) {
  // The minimum is always 1 because entries are numbered from 1; the maximum is the memory size
  // and Count is the used count from the status reply.
  if (!Min || !Max || !Count) return E_POINTER;
  static constexpr std::uint16_t kReply[] = {0x0004};
  Bytes reply;
  HRESULT hr =
      Request(0x03, dct4::MemoryStatusRequest(dct4::MemoryCode(Memory)), 0x03, kReply, 5000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto status = dct4::ParseMemoryStatus(reply);
  if (!status) return LINK_E_SHORT_REPLY;
  *Min = 1;
  *Max = status->size;
  *Count = status->used;
  return S_OK;
}

HRESULT Nokia6310Driver::GetPhonebookEntry(std::uint8_t* pItem) {
  if (!pItem) return E_POINTER;
  CContact& contact = ContactOf(pItem);
  const auto [memory, index] = PlaceOf(contact.m_strLocation);
  // Index 0 means the location string named no place, so reading reports an empty location rather
  // than sending a request.
  if (index == 0) return MM_E_EMPTY_LOCATION;
  const std::uint8_t code = dct4::MemoryCode(memory);
  return ReadBlockEntry(dct4::PhonebookReadRequest(code, index), dct4::ParsePhonebookEntry, code, memory, index, 6000,
                        kAttempts, contact);
}

// Sends one attempt per loop pass instead of letting Request retry, so that a stale reply can be
// retried as well as a timeout. When every pass times out or is stale, LINK_E_TIMEOUT is returned.
// For example, with 4 attempts and replies stale, stale, entry, the third pass fills the contact.
HRESULT NokiaDriver::ReadBlockEntry(std::span<const std::uint8_t> request, BlockEntryParser parse,
                                    std::uint8_t memoryCode, std::int16_t memory, std::uint16_t index,
                                    std::uint32_t timeoutMs, int attempts, CContact& contact) {
  static constexpr std::uint16_t kReply[] = {0x0008};
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Bytes reply;
    HRESULT hr = Request(0x03, request, 0x03, kReply, timeoutMs, 1, reply);
    if (hr == LINK_E_TIMEOUT) continue;
    if (FAILED(hr)) return hr;
    // The parser gets the memory code and index it asked for, so it can tell a reply for another
    // place (kStale) from the one requested.
    auto r = parse(reply, memoryCode, index);
    if (!r) return LINK_E_SHORT_REPLY;
    if (r->reply == dct4::EntryReply::kStale) continue;
    if (r->reply == dct4::EntryReply::kEmpty) return MM_E_EMPTY_LOCATION;
    const dct4::PhonebookEntry& e = r->entry;
    // An entry with neither a name nor any item is treated like an empty location.
    if (e.name.IsEmpty() && e.items.empty()) return MM_E_EMPTY_LOCATION;
    contact.Clear();
    contact.m_strLocation = GetStringFromLocation(memory, index);
    contact.SetName(e.name);
    // Only the first number-kind item is flagged as default, which matches SavePhonebookEntry
    // writing the default number first.
    bool defaultSet = false;
    for (const dct4::EntryItem& item : e.items) {
      const bool isDefault = IsNumberKind(item.kind) && !defaultSet;
      if (isDefault) defaultSet = true;
      contact.AddItem(item.kind, item.text, isDefault);
    }
    // Groups outside 1 to 5 are reported as 0xFFFF.
    contact.SetCallerGroup(e.group >= 1 && e.group <= 5 ? e.group : 0xFFFF);
    return S_OK;
  }
  return LINK_E_TIMEOUT;
}

HRESULT Nokia6310Driver::SavePhonebookEntry(std::uint8_t* pEntry) {
  if (!pEntry) return E_POINTER;
  CContact& contact = ContactOf(pEntry);
  const auto [memory, index] = PlaceOf(contact.m_strLocation);
  // Index 0 marks a contact with no place yet; the request then carries 0xFFFF as its location.
  const bool isNew = index == 0;
  dct4::PhonebookEntry e;
  e.name = contact.GetFullName();
  e.group = contact.GetCallerGroup();
  // The default number goes first: the phone takes its first number as
  // the one to call.
  const int def = contact.GetIndexDefaultNumber();
  // For example, items [mobile, home, email] with default 1 are written as home, mobile, email;
  // with no valid default (for example -1) the original order is kept.
  if (def >= 0 && def < contact.GetItemsCount())
    e.items.push_back({contact.GetItemTypeAt(def), contact.GetItemTextAt(def, false)});
  for (int i = 0; i < contact.GetItemsCount(); ++i) {
    if (i == def) continue;
    e.items.push_back({contact.GetItemTypeAt(i), contact.GetItemTextAt(i, false)});
  }
  const std::uint8_t code = dct4::MemoryCode(memory);
  auto request = dct4::PhonebookWriteRequest(code, isNew ? 0xFFFF : index, e);
  if (!request) return E_INVALIDARG;
  static constexpr std::uint16_t kReply[] = {0x000C};
  Bytes reply;
  // A new entry is placed by the phone: a request repeated after a lost
  // answer would write it twice, so it is sent once.
  HRESULT hr = Request(0x03, *request, 0x03, kReply, 3000, isNew ? 1 : kAttempts, reply);
  if (FAILED(hr)) return hr;
  // Byte 6 set to 0x0F in the reply is taken as the phone refusing the write.
  if (reply.size() > 6 && reply[6] == 0x0F) return E_FAIL;
  if (isNew) {
    auto written = dct4::WrittenIndex(reply);
    // The place the phone chose is read back and stored in the contact; a missing or zero index
    // counts as failure.
    if (!written || *written == 0) return E_FAIL;
    contact.m_strLocation = GetStringFromLocation(memory, *written);
  }
  return S_OK;
}

HRESULT Nokia6310Driver::DeletePhonebookEntry(const char16_t* Location) {
  if (!Location) return E_POINTER;
  const auto [memory, index] = PlaceOf(CString(Location));
  // Unlike a read, deleting with no place is an argument error.
  if (index == 0) return E_INVALIDARG;
  static constexpr std::uint16_t kReply[] = {0x0010};
  Bytes reply;
  HRESULT hr = Request(0x03, dct4::PhonebookDeleteRequest(dct4::MemoryCode(memory), index), 0x03, kReply, 6000,
                       kAttempts, reply);
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT Nokia6310Driver::GetCallerGroup(std::uint8_t* pbCG) {
  if (!pbCG) return E_POINTER;
  SCallerGroup& record = *reinterpret_cast<SCallerGroup*>(pbCG);
  // Groups are read as entries 1 to 5 of a separate caller-group memory, using the phonebook read
  // request.
  if (record.group < 1 || record.group > 5) return E_INVALIDARG;
  const auto group = static_cast<std::uint16_t>(record.group);
  static constexpr std::uint16_t kReply[] = {0x0008};
  Bytes reply;
  HRESULT hr = Request(0x03, dct4::PhonebookReadRequest(dct4::kCallerGroupMemory, group), 0x03, kReply, 4000,
                       kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto r = dct4::ParsePhonebookEntry(reply, dct4::kCallerGroupMemory, group);
  if (!r) return LINK_E_SHORT_REPLY;
  // Any reply other than an entry, including a stale one, is reported as an empty location; there
  // is no retry loop here.
  if (r->reply != dct4::EntryReply::kEntry) return MM_E_EMPTY_LOCATION;
  const dct4::PhonebookEntry& e = r->entry;
  CComPtr<IGSMBitmap> bitmap;
  // A group without a picture of its own shows an empty 72 x 14 one.
  hr = e.logo.empty() ? nokia_bitmaps::Make(72, 14, OperatorLogo, {}, bitmap)
                      : nokia_bitmaps::Make(e.logoWidth, e.logoHeight, OperatorLogo, e.logo, bitmap);
  if (FAILED(hr)) return hr;
  // An unnamed group gets the default name, which SetCallerGroup recognises and does not write
  // back.
  record.name = e.name.IsEmpty() ? dct3::DefaultCallerGroupName(record.group) : e.name;
  // 0xFFFF stands for no ringtone in the reply, and SetCallerGroup sends 0x00 for it.
  record.ringtone = e.ringtone ? *e.ringtone : 0xFFFF;
  record.bitmap = bitmap;
  return S_OK;
}

HRESULT Nokia6310Driver::SetCallerGroup(std::uint8_t* pbCG) {
  if (!pbCG) return E_POINTER;
  SCallerGroup& record = *reinterpret_cast<SCallerGroup*>(pbCG);
  if (record.group < 1 || record.group > 5 || !record.bitmap) return E_INVALIDARG;
  // The bitmap is switched to the operator-logo layout for as long as rows lives and restored when
  // the method returns on any path, so record.bitmap must stay alive until then.
  nokia_bitmaps::LayoutFor rows(record.bitmap, OperatorLogo);
  if (rows.bytes.empty()) return E_INVALIDARG;
  const std::uint8_t ringtone = record.ringtone == 0xFFFF ? 0x00 : static_cast<std::uint8_t>(record.ringtone);
  // The default name is the phone's own: it is not written as a name.
  const CString name = record.name == dct3::DefaultCallerGroupName(record.group) ? CString() : record.name;
  auto request = dct4::CallerGroupWriteRequest(record.group, name, ringtone, record.bitmap->GetSizeX(),
                                               record.bitmap->GetSizeY(), rows.bytes);
  if (!request) return E_INVALIDARG;
  static constexpr std::uint16_t kReply[] = {0x000C};
  Bytes reply;
  HRESULT hr = Request(0x03, *request, 0x03, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  // Byte 6 set to 0x0F is reported as an empty location rather than a general failure.
  return reply.size() > 6 && reply[6] == 0x0F ? MM_E_EMPTY_LOCATION : S_OK;
}

// ------------------------------------------------------------------ SMS

HRESULT Nokia6310Driver::GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                                            std::uint16_t* e) {
  // Every output pointer is optional; the fifth always receives 0, and the counts are narrowed to
  // 16 bits.
  static constexpr std::uint16_t kReply[] = {0x0009};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsMemoryStatusRequest(), 0x14, kReply, 5000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto st = dct4::ParseSmsMemoryStatus(reply);
  if (!st) return LINK_E_SHORT_REPLY;
  if (a) *a = static_cast<std::uint16_t>(st->simSize);
  if (b) *b = static_cast<std::uint16_t>(st->simUsed);
  if (c) *c = static_cast<std::uint16_t>(st->phoneSize);
  if (d) *d = static_cast<std::uint16_t>(st->phoneUsed);
  if (e) *e = 0;
  return S_OK;
}

HRESULT Nokia6310Driver::GetSMSMemoryStat(std::uint8_t* pbStat) {
  if (!pbStat) return E_POINTER;
  std::uint16_t simSize = 0, simUsed = 0, phoneSize = 0, phoneUsed = 0;
  HRESULT hr = GetSMSMemoryStatus(&simSize, &simUsed, &phoneSize, &phoneUsed, nullptr);
  if (FAILED(hr)) return hr;
  SSMSMemoryStat& s = *reinterpret_cast<SSMSMemoryStat*>(pbStat);
  // The record is zeroed first, so fields not filled here read as 0.
  s = SSMSMemoryStat{};
  s.simCapacity = simSize;
  s.simUsed = simUsed;
  s.phoneCapacity = phoneSize;
  s.phoneUsed = phoneUsed;
  return S_OK;
}

HRESULT Nokia6310Driver::GetSMSFolderNames(std::uint8_t* ppSMSFolders) {
  if (!ppSMSFolders) return E_POINTER;
  auto& folders = *reinterpret_cast<CSMSFolderArray*>(ppSMSFolders);
  // Cleared before the request, so the caller gets an empty array on every failure.
  folders.clear();
  static constexpr std::uint16_t kReply[] = {0x0013};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsFolderNamesRequest(), 0x14, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto list = dct4::ParseSmsFolderNames(reply);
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

HRESULT Nokia6310Driver::ReadLocations(std::int16_t memory, std::uint8_t folder, std::vector<std::uint16_t>& out) {
  // out is emptied first; SmsFolderWalk relies on this when a listing fails.
  out.clear();
  static constexpr std::uint16_t kReply[] = {0x000D};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsFolderStatusRequest(dct4::SmsMemoryByte(memory), folder), 0x14, kReply, 3000,
                       kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto list = dct4::ParseSmsFolderStatus(reply);
  if (!list) return LINK_E_SHORT_REPLY;
  out = std::move(*list);
  return S_OK;
}

HRESULT Nokia6310Driver::GetSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  _SSMSMessage& msg = MessageOf(pData);
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
  SmsPlace(msg.index, folder, location);
  // Folder 0 or location 0 cannot come from a stored message, so no request is sent.
  if (folder == 0 || location == 0) return MM_E_EMPTY_LOCATION;
  static constexpr std::uint16_t kReply[] = {0x0003};
  Bytes reply;
  HRESULT hr = Request(0x14, dct4::SmsReadRequest(msg.memory, folder, location), 0x14, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  // Only a cause (byte 4) and no message: nothing stands there.
  if (reply.size() < 15) return MM_E_EMPTY_LOCATION;
  // Clear wipes the whole record, so the caller's index, memory and app value are saved first and
  // put back; index, memory and folder are restored even when decoding fails.
  const std::uint16_t index = msg.index;
  const std::int16_t memory = msg.memory;
  const std::uint32_t appValue = msg.appValue;
  msg.Clear();
  msg.appValue = appValue;
  dct4::SmsPicture picture;
  hr = dct4::DecodeSmsRecord(reply, msg, picture);
  msg.index = index;
  msg.memory = memory;
  // The phone's folder number is mapped through ReportedFolder, with 0x02 and 0x03 passed as the
  // inbox and outbox folders.
  msg.folder = ReportedFolder(folder, 0x02, 0x03);
  if (FAILED(hr)) return hr;
  if (msg.kind == SMS_KIND_PICTURE) {
    CComPtr<IGSMBitmap> bitmap;
    // A picture message whose picture has zero width or height gets placeholder text and a blank
    // 72 x 28 picture.
    if (picture.width == 0 || picture.height == 0) {
      msg.text = CString(u"Message cannot be displayed here");
      hr = nokia_bitmaps::Make(72, 28, PictureImage, {}, bitmap);
    } else {
      hr = nokia_bitmaps::Make(picture.width, picture.height, PictureImage, picture.bits, bitmap);
    }
    if (FAILED(hr)) return hr;
    msg.picture = bitmap;
  }
  return S_OK;
}

HRESULT Nokia6310Driver::GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  // Any memory other than 1 is read as memory 2. The choice and the walk state persist in the
  // driver for later GetNextSMS calls, so this must be called first.
  smsMemory_ = Memory == 1 ? 1 : 2;
  smsWalk_.Reset();
  if (smsMemory_ == 1) {
    CSMSFolderArray folders;
    HRESULT hr = GetSMSFolderNames(reinterpret_cast<std::uint8_t*>(&folders));
    if (FAILED(hr)) return hr;
    // Memory 1 walks every folder the phone names; memory 2 walks only kSimFolders.
    for (const SSMSFolder& f : folders) smsWalk_.folders.push_back(static_cast<std::uint8_t>(f.id));
  } else {
    smsWalk_.folders.assign(std::begin(kSimFolders), std::end(kSimFolders));
  }
  if (smsWalk_.folders.empty()) return MM_S_NO_MORE;
  // Only the first folder is listed here; Next lists each later folder when it reaches it.
  HRESULT hr = ReadLocations(smsMemory_, smsWalk_.folders[0], smsWalk_.locations);
  if (FAILED(hr)) return hr;
  return GetNextSMS(pbSMS);
}

HRESULT Nokia6310Driver::GetNextSMS(std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  _SSMSMessage& msg = MessageOf(pbSMS);
  // The first callback lists a folder's locations, and the second reads one message into the
  // caller's buffer, setting its memory and packed index before GetSMS unpacks it.
  return smsWalk_.Next(
      [&](std::uint8_t folder, std::vector<std::uint16_t>& out) { return ReadLocations(smsMemory_, folder, out); },
      [&](std::uint8_t folder, std::uint16_t location) {
        msg.memory = smsMemory_;
        msg.index = SmsIndex(folder, location);
        return GetSMS(pbSMS);
      },
      1u << kLocationBits);
}

// folder and location persist between calls, and each call returns after one successful read. For
// example, with folders {2, 3} and folder 2 holding locations {1, 2}, the calls yield 2/1, then
// 2/2, then list folder 3, and finally MM_S_NO_MORE.
HRESULT NokiaDriver::SmsFolderWalk::Next(
    const std::function<HRESULT(std::uint8_t, std::vector<std::uint16_t>&)>& list,
    const std::function<HRESULT(std::uint8_t, std::uint16_t)>& read, std::uint32_t limit) {
  while (folder < folders.size()) {
    while (location < locations.size()) {
      const std::uint16_t at = locations[location];
      HRESULT hr = read(folders[folder], at);
      // On a lost link the location is not advanced, so the next call tries the same message
      // again.
      if (hr == LINK_E_TIMEOUT || hr == LINK_E_NOT_CONNECTED) return hr;
      ++location;
      // Any other failed read or unpackable location is skipped, and the walk moves on within the
      // same call.
      if (at >= limit || FAILED(hr)) continue;
      return S_OK;
    }
    // Exhausting the last folder ends the walk without listing anything more.
    if (++folder >= folders.size()) break;
    location = 0;
    HRESULT hr = list(folders[folder], locations);
    if (FAILED(hr)) {
      // Asked again from the same folder by the next call.
      --folder;
      // ReadLocations left locations empty, so location becomes 0. The next call skips the inner
      // loop, increments folder back to this one, and lists it again.
      location = locations.size();
      return hr;
    }
  }
  return MM_S_NO_MORE;
}

HRESULT Nokia6310Driver::DeleteSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  const SSMSLocation& loc = *reinterpret_cast<const SSMSLocation*>(pData);
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
  SmsPlace(loc.index, folder, location);
  if (folder == 0 || location == 0) return MM_E_EMPTY_LOCATION;
  // The phone answers with subtype 0x0005 or 0x0006; only 0x0005 counts as deleted, and 0x0006 is
  // reported as an empty location.
  static constexpr std::uint16_t kReply[] = {0x0005, 0x0006};
  Bytes reply;
  HRESULT hr =
      Request(0x14, dct4::SmsDeleteRequest(loc.memory, folder, location), 0x14, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x0005 ? S_OK : MM_E_EMPTY_LOCATION;
}

HRESULT Nokia6310Driver::SaveSMS(std::uint8_t* pSMSData) {
  if (!pSMSData) return E_POINTER;
  _SSMSMessage& msg = MessageOf(pSMSData);
  // Returns S_OK without sending anything; kinds other than deliver and submit fail.
  if (msg.kind == SMS_KIND_STATUS_REPORT) return S_OK;  // the phone keeps no reports
  if (msg.kind != SMS_KIND_DELIVER && msg.kind != SMS_KIND_SUBMIT) return E_FAIL;
  auto pduHex = BuildStoredPdu(msg);
  if (!pduHex) return E_INVALIDARG;
  // The stored PDU comes as hex; it is turned into bytes and then into the phone's frame before
  // the request is built.
  auto pdu = HexToBytes(*pduHex);
  if (!pdu) return E_INVALIDARG;
  auto frame = dct4::SmsFrameFromPdu(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pdu->data()), pdu->size()));
  if (!frame) return E_INVALIDARG;
  // An explicit new-location flag or index 0 lets the phone choose; location 0 is then sent.
  const bool newPlace = msg.newLocation || msg.index == 0;
  std::uint8_t folder = 0;
  std::uint16_t location = 0;
  if (!newPlace) SmsPlace(msg.index, folder, location);
  // A received message goes to the inbox, an outgoing one to the outbox.
  const std::uint8_t byKind = msg.kind == SMS_KIND_DELIVER ? 0x02 : 0x03;
  // An existing index whose folder unpacks to 0 is also filed by kind.
  if (folder == 0) folder = byKind;
  const Bytes request = dct4::SmsSaveRequest(dct4::SmsMemoryByte(msg.memory), folder, newPlace ? 0 : location,
                                             dct3::SmsStatusByte(msg.status), *frame);
  static constexpr std::uint16_t kReply[] = {0x0001};
  Bytes reply;
  // Where the phone chooses the place, a repeated request after a lost
  // answer would store the message twice: it is sent once.
  HRESULT hr = Request(0x14, request, 0x14, kReply, 3000, newPlace ? 1 : kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto at = dct4::ParseSaveReply(reply);
  // A location of 0, or one too large for the index, is treated as failure.
  if (!at || at->location == 0 || at->location >= (1u << kLocationBits)) return E_FAIL;
  // If the reply names no folder, the requested one is used. For example, a new submit goes to
  // folder 3 and comes back as location 7, giving index 3 << 10 | 7 = 3079.
  msg.index = SmsIndex(at->folder ? at->folder : folder, at->location);
  msg.folder = ReportedFolder(at->folder ? at->folder : folder, 0x02, 0x03);
  // The stored memory is made 1 or 2, as in GetFullSMSMessages.
  msg.memory = msg.memory == 1 ? 1 : 2;
  return S_OK;
}

HRESULT Nokia6310Driver::SendSMS(std::uint8_t* pData, std::uint8_t Validity) {
  if (!pData) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  const SOutgoingSMS& out = *reinterpret_cast<const SOutgoingSMS*>(pData);
  std::size_t offset = 0, userData = 0;
  // OutgoingPartSpan locates this part in out.data: offset is its user-data length byte, and
  // userData is the count of bytes after it.
  if (!OutgoingPartSpan(out, offset, userData)) return E_INVALIDARG;
  // The part as a submit PDU, then in the phone's frame.
  Bytes pdu;
  if (out.serviceCentre.IsEmpty()) {
    // A zero length byte stands for no service-centre address.
    pdu.push_back(0x00);
  } else {
    auto centre = EncodeAddressHex(out.serviceCentre, true);
    auto bytes = centre ? HexToBytes(*centre) : std::nullopt;
    if (!bytes) return E_INVALIDARG;
    pdu.insert(pdu.end(), bytes->begin(), bytes->end());
  }
  // The delivery-report and header flags are ORed into the fixed first octet.
  pdu.push_back(static_cast<std::uint8_t>(0x11 | (out.deliveryReport ? 0x20 : 0) | (out.hasHeader ? 0x40 : 0)));
  // The fields go in submit-PDU order: reference 0, recipient, protocol id 0, coding, the one-byte
  // validity, then the part's length byte and user data.
  pdu.push_back(0x00);
  auto recipient = EncodeAddressHex(out.recipient, false);
  auto field = recipient ? HexToBytes(*recipient) : std::nullopt;
  if (!field) return E_INVALIDARG;
  pdu.insert(pdu.end(), field->begin(), field->end());
  pdu.push_back(0x00);
  pdu.push_back(OutgoingDcs(out.kind, out.alphabet, out.flash != 0));
  pdu.push_back(Validity);
  pdu.push_back(out.data[offset]);
  pdu.insert(pdu.end(), out.data + offset + 1, out.data + offset + 1 + userData);
  auto frame = dct4::SmsFrameFromPdu(pdu);
  if (!frame) return E_INVALIDARG;
  // No periodic reopen of the link may fall between the parts of one message.
  link_->ResetSendCounter();
  // Only the send result is returned; the network's verdict arrives later as a type 0x02 unit with
  // subtype 0x0003, handled in OnUnsolicitedUnit.
  return link_->SendMessage(0x02, dct4::SmsSendRequest(*frame));
}

int Nokia6310Driver::OnUnsolicitedUnit(const FrameUnit& unit) {
  const auto& d = unit.bytes;
  const std::uint16_t subtype = d.size() >= 4 ? static_cast<std::uint16_t>((d[2] << 8) | d[3]) : 0;
  if (unit.type == 0x02 && subtype == 0x0003) {
    // These phones answer every send with this subtype: 0 at byte 8 when
    // the network took the message, else the cause. (Read as the older
    // families' failure report it would turn every sent message into a
    // failed one.)
    if (IMobileEvents* sink = Sink()) {
      // A report too short to carry byte 8 counts as cause 0xFF. For example, cause 0x26 is passed
      // to OnSMSSent as 0xF0000026.
      const std::uint8_t cause = d.size() > 8 ? d[8] : 0xFF;
      sink->OnSMSSent(cause == 0 ? 0 : 0xF0000000u + cause);
    }
    return kUnitConsumed;
  }
  if (unit.type == 0x02 && subtype == 0x0004 && d.size() > 10) {
    // A message the phone filed: memory, folder, location, status, 01,
    // then the frame. Read as a stored record: status at 5, frame at 14.
    Bytes record(14, 0x00);
    record[5] = d[8];
    record.insert(record.end(), d.begin() + 10, d.end());
    _SSMSMessage in;
    dct4::SmsPicture picture;
    // Only a delivered message is reported, but the unit is consumed whatever it decodes to.
    if (SUCCEEDED(dct4::DecodeSmsRecord(record, in, picture)) && in.kind == SMS_KIND_DELIVER) {
      // The location is big-endian in bytes 6 and 7, and the folder in byte 5 is packed with it as
      // in SmsIndex.
      const std::uint16_t location = static_cast<std::uint16_t>((d[6] << 8) | d[7]);
      in.memory = d[4] == 0x02 ? 1 : 2;
      in.folder = ReportedFolder(d[5], 0x02, 0x03);
      in.index = SmsIndex(d[5], location);
      in.status = SMS_STATUS_UNREAD;
      if (IMobileEvents* sink = Sink()) sink->OnSMSReceived(reinterpret_cast<std::uint8_t*>(&in));
    }
    return kUnitConsumed;
  }
  if (unit.type == 0x01 && subtype == 0x0005 && d.size() > 6) {
    // An incoming call: its id, the mode, then the caller's number as a
    // character count and UCS-2 characters.
    callId_.store(d[4]);
    // The count is clamped to the bytes present. For example, a 12-byte unit claiming 5 characters
    // yields (12 - 7) / 2 = 2.
    const std::size_t chars = std::min<std::size_t>(d[6], (d.size() - 7) / 2);
    CString number;
    for (std::size_t i = 0; i < chars; ++i) number += static_cast<char16_t>((d[7 + 2 * i] << 8) | d[8 + 2 * i]);
    if (IMobileEvents* sink = Sink()) sink->OnIncomingCall(1, number.c_str());
    return kUnitConsumed;
  }
  // Units not handled here go to the base driver.
  return NokiaDriver::OnUnsolicitedUnit(unit);
}

HRESULT Nokia6310Driver::DeleteSMSFolder(std::uint16_t Folder) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  // The phone does not answer this request.
  const std::uint8_t request[] = {0x00, 0x01, 0x00, 0x14, static_cast<std::uint8_t>(Folder), 0x00};
  // Only the low byte of Folder is sent, and the result is only whether the send went out.
  return link_->SendMessage(0x14, request);
}

// ---------------------------------------------------------------- logos

HRESULT Nokia6310Driver::GetOperatorLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  static constexpr std::uint16_t kReply[] = {0x0024};
  Bytes reply;
  HRESULT hr = Request(0x0A, dct4::OperatorLogoGetRequest(), 0x0A, kReply, 5000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto logo = dct4::ParseOperatorLogo(reply);
  if (!logo) return LINK_E_SHORT_REPLY;
  dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(logo->code, 3), record.country, record.network);
  // The country and network are filled even when the phone holds no picture; in that case S_OK is
  // returned with no bitmap.
  record.bitmap.Reset();
  if (logo->strips.empty() || logo->width == 0 || logo->height == 0) return S_OK;
  // The phone keeps the picture in the startup logos' strips; the caller
  // gets an operator logo.
  CComPtr<IGSMBitmap> bitmap;
  // The bitmap is built in the startup-logo layout the strips use, then retyped in place.
  hr = nokia_bitmaps::Make(logo->width, logo->height, StartupLogo, logo->strips, bitmap);
  if (FAILED(hr)) return hr;
  hr = bitmap->ChangeBitmapType(OperatorLogo);
  if (FAILED(hr)) return hr;
  record.bitmap = bitmap;
  return S_OK;
}

HRESULT Nokia6310Driver::SetOperatorLogo(std::uint8_t* pbData) {
  if (!pbData) return E_POINTER;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbData);
  // A country and network that do not give a code, or a missing bitmap, are argument errors.
  auto code = dct3::NetworkCode(record.country, record.network);
  if (!code || !record.bitmap) return E_INVALIDARG;
  nokia_bitmaps::LayoutFor strips(record.bitmap, StartupLogo);
  // The size travels in one byte with eight more.
  if (strips.bytes.empty() || strips.bytes.size() + 8 > 255) return E_INVALIDARG;
  const Bytes request =
      dct4::OperatorLogoSetRequest(*code, record.bitmap->GetSizeX(), record.bitmap->GetSizeY(), strips.bytes);
  static constexpr std::uint16_t kReply[] = {0x0026};
  Bytes reply;
  return Request(0x0A, request, 0x0A, kReply, 5000, kAttempts, reply);
}

HRESULT Nokia6310Driver::RestoreOperatorLogo() {
  // The network's own logo is taken back for the network the phone is in.
  static constexpr std::uint16_t kCurrent[] = {0x0024};
  Bytes current;
  // Two requests: the current network code is read first, then the logo for that code is cleared.
  HRESULT hr = Request(0x0A, dct4::OperatorLogoGetRequest(), 0x0A, kCurrent, 3000, kAttempts, current);
  if (FAILED(hr)) return hr;
  auto logo = dct4::ParseOperatorLogo(current);
  if (!logo) return LINK_E_SHORT_REPLY;
  static constexpr std::uint16_t kReply[] = {0x0026};
  Bytes reply;
  return Request(0x0A, dct4::OperatorLogoClearRequest(logo->code), 0x0A, kReply, 3000, kAttempts, reply);
}

HRESULT Nokia6310Driver::GetStartupLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  static constexpr std::uint16_t kReply[] = {0x0003};
  Bytes reply;
  HRESULT hr = Request(0x7A, dct4::StartupLogoGetRequest(), 0x7A, kReply, 5000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto logo = dct4::ParseStartupLogo(reply);
  if (!logo) return LINK_E_SHORT_REPLY;
  // Reset first, so the record holds no bitmap if Make fails.
  record.bitmap.Reset();
  return nokia_bitmaps::Make(logo->width, logo->height, StartupLogo, logo->strips, record.bitmap);
}

HRESULT Nokia6310Driver::SetStartupLogo(std::uint8_t* pbBMP) {
  if (!pbBMP) return E_POINTER;
  SOperatorLogo& record = *reinterpret_cast<SOperatorLogo*>(pbBMP);
  if (!record.bitmap) return E_INVALIDARG;
  nokia_bitmaps::LayoutFor strips(record.bitmap, StartupLogo);
  // The strip length must fit in 16 bits.
  if (strips.bytes.empty() || strips.bytes.size() > 0xFFFF) return E_INVALIDARG;
  const Bytes request =
      dct4::StartupLogoSetRequest(record.bitmap->GetSizeX(), record.bitmap->GetSizeY(), strips.bytes);
  static constexpr std::uint16_t kReply[] = {0x0005};
  Bytes reply;
  return Request(0x7A, request, 0x7A, kReply, 5000, kAttempts, reply);
}

// The first argument is not used; the phone picks the slot.
HRESULT Nokia6310Driver::SetRingtone(std::int32_t, std::uint8_t* pbSong) {
  if (!pbSong) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  CFillerBytes coded;
  HRESULT hr = PrepareNokiaRingtone(reinterpret_cast<const CRingtone*>(pbSong), coded);
  if (FAILED(hr)) return hr;
  // The coded tone's length must fit in 16 bits.
  if (coded.GetLength() > 0xFFFF) return E_INVALIDARG;
  static constexpr std::uint16_t kReply[] = {0x0002};
  Bytes reply;
  // The slot is asked for with a request that waits for a reply; the tone is then sent with type
  // 0x00 and nothing is awaited.
  hr = Request(0xDB, dct4::RingtoneSlotRequest(), 0xDB, kReply, 3000, kAttempts, reply);
  if (FAILED(hr)) return hr;
  auto slot = dct4::ParseRingtoneSlot(reply);
  if (!slot) return LINK_E_SHORT_REPLY;
  // The phone does not answer the tone itself.
  return link_->SendMessage(
      0x00, dct4::RingtoneUploadRequest(
                *slot, std::span<const std::uint8_t>(coded.GetBuffer(), static_cast<std::size_t>(coded.GetLength()))));
}
