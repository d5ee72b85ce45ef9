// SMS of the 5110, 3310 and 8210 families. They keep their messages on the
// SIM, addressed by a one-byte location; their folders are fixed (Inbox,
// Outbox, and the 8210's picture messages, kept in numbered slots of the
// phone's own memory). The later families read their folders in
// nokia_dct4.cpp and nokia_7110.cpp.
#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/nokia_bitmaps.h"
#include "device/media/IGSMBitmap.h"

namespace {

// The most picture slots an 8210 is asked for. An empty slot and one the
// phone lacks get the same answer, so the list cannot end sooner.
constexpr int kMaxPictureSlots = 50;
// Picture messages: read, written, and the refusals of either.
constexpr std::uint16_t kPictureReplies[] = {0x0002, 0x0004, 0x0005, 0x0006};

_SSMSMessage* MessageObject(std::uint8_t* p) { return reinterpret_cast<_SSMSMessage*>(p); }

std::uint16_t SubtypeOf(const std::vector<std::uint8_t>& reply) {
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

std::vector<std::uint8_t> AddressField(const CString& number, bool serviceCentre) {
  auto hex = EncodeAddressHex(number, serviceCentre);
  if (!hex) return {};
  auto bytes = HexToBytes(*hex);
  if (!bytes) return {};
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

HRESULT NokiaDriver::GetSMSMemoryStatus(std::uint16_t* a, std::uint16_t* b, std::uint16_t* c, std::uint16_t* d,
                                        std::uint16_t* e) {
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint16_t kReplies[] = {0x0037, 0x0038};
  std::vector<std::uint8_t> reply;
  HRESULT hr = Request(0x14, dct3::SmsMemoryStatusRequest(), 0x14, kReplies, 3000, 5, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0037) return E_FAIL;
  auto st = dct3::ParseSmsMemoryStatus(reply);
  if (!st) return LINK_E_SHORT_REPLY;
  // SIM capacity and used; these phones keep no messages of their own.
  if (a) *a = static_cast<std::uint16_t>(st->capacity);
  if (b) *b = static_cast<std::uint16_t>(st->used);
  if (c) *c = 0;
  if (d) *d = 0;
  if (e) *e = 0;
  return S_OK;
}

HRESULT NokiaDriver::GetSMSMemoryStat(std::uint8_t* pbStat) {
  if (!pbStat) return E_POINTER;
  std::uint16_t capacity = 0, used = 0;
  HRESULT hr = GetSMSMemoryStatus(&capacity, &used, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  SSMSMemoryStat& s = *reinterpret_cast<SSMSMemoryStat*>(pbStat);
  s = SSMSMemoryStat{};
  s.simCapacity = capacity == 0 ? 10 : capacity;
  s.simUsed = used;
  return S_OK;
}

HRESULT NokiaDriver::GetSMSFolderNames(std::uint8_t* ppSMSFolders) {
  if (!ppSMSFolders) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  auto& folders = *reinterpret_cast<CSMSFolderArray*>(ppSMSFolders);
  folders.clear();
  struct Fixed {
    std::uint16_t id;
    const char16_t* name;
    std::uint16_t kind;
  };
  static constexpr Fixed kFolders[] = {{1, u"Inbox", 1}, {2, u"Outbox", 2}, {3, u"Picture SMS", 0x10}};
  for (const Fixed& f : kFolders) {
    if (f.id == 3 && family_ != NokiaFamily::k8210) break;
    SSMSFolder folder;
    folder.id = f.id;
    folder.name = CString(f.name);
    folder.kind = f.kind;
    folders.push_back(folder);
  }
  return S_OK;
}

HRESULT NokiaDriver::GetSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  _SSMSMessage& msg = *MessageObject(pData);
  // The 8210 keeps picture messages in slots of its own memory.
  if (family_ == NokiaFamily::k8210 && msg.memory == 1) return ReadPicture(msg.index, msg);
  // Otherwise only the SIM holds messages, at one-byte locations.
  if (msg.memory == 1 || msg.index == 0 || msg.index > 255) return MM_E_EMPTY_LOCATION;
  static constexpr std::uint16_t kReplies[] = {0x0008, 0x0009};
  std::vector<std::uint8_t> reply;
  HRESULT hr =
      Request(0x02, dct3::SmsReadRequest(static_cast<std::uint8_t>(msg.index)), 0x14, kReplies, 3000, 5, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0008) return MM_E_EMPTY_LOCATION;
  const std::uint16_t index = msg.index;
  const std::int16_t memory = msg.memory;
  const std::uint32_t appValue = msg.appValue;
  msg.Clear();
  msg.appValue = appValue;
  hr = dct3::DecodeStoredSms(reply, msg);
  msg.index = index;
  msg.memory = memory;
  return hr;
}

HRESULT NokiaDriver::GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  smsNext_ = 1;
  smsFound_ = 0;
  smsUsed_ = 0;
  smsMax_ = 0;
  smsPictures_ = false;
  if (Memory == 1) {
    // The phone's own memory holds only the 8210's picture messages.
    if (family_ != NokiaFamily::k8210) return MM_S_NO_MORE;
    smsPictures_ = true;
    smsMax_ = kMaxPictureSlots;
    return GetNextSMS(pbSMS);
  }
  std::uint16_t capacity = 0, used = 0;
  HRESULT hr = GetSMSMemoryStatus(&capacity, &used, nullptr, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  smsMax_ = std::min<int>(capacity, 255);
  smsUsed_ = used;
  return GetNextSMS(pbSMS);
}

HRESULT NokiaDriver::GetNextSMS(std::uint8_t* pbSMS) {
  if (!pbSMS) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  _SSMSMessage& msg = *MessageObject(pbSMS);
  if (smsPictures_) {
    // Every slot: the phone answers "invalid location" for an empty slot
    // as for one it does not have, so such an answer ends nothing (the
    // pictures may sit in any slot).
    while (smsNext_ <= smsMax_) {
      HRESULT hr = ReadPicture(smsNext_, msg);
      // A phone that never answers for its first slot keeps no picture
      // messages (some models of the family lack the store): its SIM
      // messages are all there is.
      if (hr == LINK_E_TIMEOUT && smsNext_ == 1) break;
      if (hr == LINK_E_TIMEOUT || hr == LINK_E_NOT_CONNECTED) return hr;
      ++smsNext_;
      if (FAILED(hr)) continue;
      return S_OK;
    }
    return MM_S_NO_MORE;
  }
  while (smsFound_ < smsUsed_ && smsNext_ <= smsMax_) {
    msg.memory = 2;
    msg.index = static_cast<std::uint16_t>(smsNext_);
    HRESULT hr = GetSMS(pbSMS);
    if (hr == MM_E_EMPTY_LOCATION) {
      ++smsNext_;
      continue;
    }
    // A link failure is repeated at the same location by the next call; a
    // message that cannot be decoded is counted and passed over.
    if (hr == LINK_E_TIMEOUT || hr == LINK_E_NOT_CONNECTED) return hr;
    ++smsNext_;
    ++smsFound_;
    if (FAILED(hr)) continue;
    return S_OK;
  }
  return MM_S_NO_MORE;
}

HRESULT NokiaDriver::DeleteSMS(std::uint8_t* pData) {
  if (!pData) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  const SSMSLocation& loc = *reinterpret_cast<const SSMSLocation*>(pData);
  // A picture message is deleted by writing its slot empty.
  if (family_ == NokiaFamily::k8210 && loc.memory == 1) return WritePicture(loc.index, nullptr);
  if (loc.memory == 1 || loc.index == 0 || loc.index > 255) return MM_E_EMPTY_LOCATION;
  static constexpr std::uint16_t kReplies[] = {0x000B, 0x000C};
  std::vector<std::uint8_t> reply;
  HRESULT hr =
      Request(0x14, dct3::SmsDeleteRequest(static_cast<std::uint8_t>(loc.index)), 0x14, kReplies, 4000, 4, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x000B ? S_OK : E_FAIL;
}

HRESULT NokiaDriver::SaveSMS(std::uint8_t* pSMSData) {
  if (!pSMSData) return E_POINTER;
  if (!IsDct3() || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  _SSMSMessage& msg = *MessageObject(pSMSData);
  if (family_ == NokiaFamily::k8210 && (msg.kind == SMS_KIND_PICTURE || msg.memory == 1)) {
    if (msg.kind != SMS_KIND_PICTURE || !msg.picture) return E_INVALIDARG;
    int slot = msg.index;
    if (msg.newLocation || slot == 0) {
      // The first empty slot takes it; a full phone says so.
      slot = 0;
      for (int s = 1; s <= kMaxPictureSlots && slot == 0; ++s) {
        _SSMSMessage probe;
        // "Invalid location" may stand for an empty slot: the write tells.
        HRESULT hr = ReadPicture(s, probe);
        if (hr == MM_E_EMPTY_LOCATION) slot = s;
        else if (FAILED(hr) && hr != SMS_E_BAD_PDU) return hr;
      }
      if (slot == 0) return E_FAIL;  // every slot holds a picture
    }
    HRESULT hr = WritePicture(slot, &msg);
    if (FAILED(hr)) return hr;
    msg.index = static_cast<std::uint16_t>(slot);
    msg.memory = 1;
    msg.folder = 3;
    return S_OK;
  }
  if (msg.kind == SMS_KIND_STATUS_REPORT) return S_OK;  // the phone keeps no reports
  if (msg.kind != SMS_KIND_DELIVER && msg.kind != SMS_KIND_SUBMIT) return E_FAIL;
  if (msg.memory == 1) return E_INVALIDARG;
  const bool newPlace = msg.newLocation || msg.index == 0;
  if (!newPlace && msg.index > 255) return E_INVALIDARG;
  auto pduHex = BuildStoredPdu(msg);
  if (!pduHex) return E_INVALIDARG;
  auto pdu = HexToBytes(*pduHex);
  if (!pdu) return E_INVALIDARG;
  auto block = dct3::SmsPduToBlock(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pdu->data()), pdu->size()));
  if (!block) return E_INVALIDARG;
  const auto request = dct3::SmsSaveRequest(dct3::SmsStatusByte(msg.status),
                                            newPlace ? 0 : static_cast<std::uint8_t>(msg.index),
                                            msg.kind == SMS_KIND_SUBMIT, *block);
  static constexpr std::uint16_t kReplies[] = {0x0005, 0x0006};
  std::vector<std::uint8_t> reply;
  // Where the phone chooses the place, a repeated request after a lost
  // answer would store the message twice: it is sent once.
  HRESULT hr = Request(0x14, request, 0x14, kReplies, 4000, newPlace ? 1 : 4, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0005 || reply.size() < 6) return E_FAIL;
  msg.index = reply[5];
  msg.memory = 2;
  return S_OK;
}

HRESULT NokiaDriver::SendSMS(std::uint8_t* pData, std::uint8_t Validity) {
  if (!pData) return E_POINTER;
  // The 7110 family sends the older families' submit message.
  if ((!IsDct3() && family_ != NokiaFamily::k7110) || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  const SOutgoingSMS& out = *reinterpret_cast<const SOutgoingSMS*>(pData);
  std::size_t offset = 0, userData = 0;
  if (!OutgoingPartSpan(out, offset, userData)) return E_INVALIDARG;
  dct3::SubmitHead head;
  head.serviceCentre = AddressField(out.serviceCentre, true);
  head.recipient = AddressField(out.recipient, false);
  // A number that cannot be put in an address field never reaches the phone.
  if (head.recipient.empty() || (head.serviceCentre.empty() && !out.serviceCentre.IsEmpty())) return E_INVALIDARG;
  if (head.serviceCentre.size() > 12 || head.recipient.size() > 12) return E_INVALIDARG;
  head.report = out.deliveryReport != 0;
  head.header = out.hasHeader != 0;
  head.dcs = OutgoingDcs(out.kind, out.alphabet, out.flash != 0);
  head.validity = Validity;
  const auto request = dct3::SubmitRequest(head, std::span<const std::uint8_t>(out.data + offset + 1, userData),
                                           out.data[offset]);
  // No periodic reopen of the link may fall between the parts of one message.
  link_->ResetSendCounter();
  return link_->SendMessage(0x02, request);
}

HRESULT NokiaDriver::ReadPicture(int slot, _SSMSMessage& msg) {
  if (slot < 1 || slot > 256) return MM_E_EMPTY_LOCATION;
  std::vector<std::uint8_t> reply;
  // Read once: a reading repeated does no harm but a phone without the
  // store would be asked four times over for nothing.
  HRESULT hr = Request(0x47, dct3::PictureReadRequest(slot), 0x47, kPictureReplies, 5000, 1, reply);
  if (FAILED(hr)) return hr;
  if (SubtypeOf(reply) != 0x0002) return MM_E_EMPTY_LOCATION;
  auto picture = dct3::ParsePictureMessage(reply);
  if (!picture) return SMS_E_BAD_PDU;
  if (picture->Empty()) return MM_E_EMPTY_LOCATION;
  CComPtr<IGSMBitmap> bitmap;
  hr = nokia_bitmaps::Make(picture->picture.width, picture->picture.height, PictureImage, picture->picture.bits,
                           bitmap);
  if (FAILED(hr)) return hr;
  const std::uint32_t appValue = msg.appValue;
  msg.Clear();
  msg.appValue = appValue;
  msg.kind = SMS_KIND_PICTURE;
  msg.status = SMS_STATUS_READ;
  msg.memory = 1;
  msg.index = static_cast<std::uint16_t>(slot);
  msg.folder = 3;
  msg.coding = SMS_CODING_8BIT;
  msg.text = picture->text;
  if (!picture->sender.IsEmpty()) msg.numbers.push_back(picture->sender);
  msg.picture = bitmap;
  return S_OK;
}

HRESULT NokiaDriver::WritePicture(int slot, const _SSMSMessage* msg) {
  if (slot < 1 || slot > 256) return MM_E_EMPTY_LOCATION;
  std::vector<std::uint8_t> sender;
  CString text;
  int width = 72, height = 28;
  std::vector<std::uint8_t> bits(72 * 28 / 8, 0);
  std::unique_ptr<nokia_bitmaps::LayoutFor> rows;
  if (msg) {
    if (!msg->numbers.empty() && !msg->numbers[0].IsEmpty()) {
      sender = AddressField(msg->numbers[0], false);
      if (sender.empty()) return E_INVALIDARG;
    }
    text = msg->text;
    rows = std::make_unique<nokia_bitmaps::LayoutFor>(msg->picture, PictureImage);
    if (rows->bytes.empty()) return E_INVALIDARG;
    width = msg->picture->GetSizeX();
    height = msg->picture->GetSizeY();
  }
  auto request = dct3::PictureWriteRequest(slot, sender, text, width, height, rows ? rows->bytes : bits);
  if (!request) return E_INVALIDARG;
  std::vector<std::uint8_t> reply;
  // The slot is named, so a repeated request writes the same slot again.
  HRESULT hr = Request(0x47, *request, 0x47, kPictureReplies, 5000, 4, reply);
  if (FAILED(hr)) return hr;
  return SubtypeOf(reply) == 0x0004 ? S_OK : MM_E_EMPTY_LOCATION;
}
