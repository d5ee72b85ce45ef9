/*
 * Implements the Nokia drivers' shared operations over an owned NokiaLink. Every request goes
 * through Request, which stores the awaited reply type in awaiting_, sends, waits, and resends
 * only on a time-out. The identity, SMS-centre, network and call methods build fixed frames and
 * parse the replies, while capability answers come from a per-family table. The link's reader
 * thread calls OnUnsolicitedUnit, which turns sent-message reports, incoming messages and calls
 * into sink events, passes on units matching awaiting_, and drops the rest. ConnectNokiaOver opens
 * the link under a probe driver, pauses it, moves it to the family driver chosen by product code,
 * then resumes it.
 */
#include "device/nokia/nokia_driver.h"

#include <new>
#include <string>

#include "device/codec/gsm.h"
#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/nokia/dct3_messages.h"
#include "device/data/contact.h"
#include "platform/com/runtime.h"
#include "platform/sync.h"

namespace {

// Treats the caller's byte buffer as a CString so results can be assigned in place; the buffer
// must hold a constructed CString.
CString* TextObject(std::uint8_t* p) { return reinterpret_cast<CString*>(p); }

using Bytes = std::vector<std::uint8_t>;

bool IsDct3Style(NokiaFamily f) {
  // kProbe counts as DCT3-style, so any test of this helper treats the probe like the 5110 family
  // unless it excludes kProbe separately.
  return f == NokiaFamily::k5110 || f == NokiaFamily::k3310 || f == NokiaFamily::k8210 || f == NokiaFamily::kProbe;
}
bool IsDct4(NokiaFamily f) { return f == NokiaFamily::k6310 || f == NokiaFamily::k6610; }

// Tries per request: the 5110 family's own counts, otherwise 4 (the 7110
// and 6310 families try every request up to four times, the IMEI five).
int Attempts(NokiaFamily f, int fiveOneOneZero) { return IsDct3Style(f) ? fiveOneOneZero : 4; }

std::uint16_t Subtype(const Bytes& reply) {
  // Big-endian 16-bit value from bytes 2 and 3: a reply {x, x, 0x00, 0x34} gives 0x0034. A reply
  // shorter than 4 bytes gives 0, which matches none of the subtypes the callers compare against.
  return reply.size() >= 4 ? static_cast<std::uint16_t>((reply[2] << 8) | reply[3]) : 0;
}

// callerGroups and ringtones are HRESULTs because GetNumberOfCallerGroups and GetNumberOfRingtones
// return the count itself as their result, or E_INVALIDARG for a family without the feature.
struct Capabilities {
  std::uint16_t phonebookFlags, smsFlags;
  std::uint32_t features;
  HRESULT callerGroups;
  HRESULT ringtones;
  std::uint16_t inbox, outbox;
};

Capabilities CapabilitiesOf(NokiaFamily f) {
  switch (f) {
    case NokiaFamily::k5110: return {0, 0, 7, 0, E_INVALIDARG, 1, 2};
    case NokiaFamily::k3310: return {1, 0, 0xFF, 5, 1, 1, 2};
    case NokiaFamily::k8210: return {0, 4, 0xFF, 5, 1, 1, 2};
    case NokiaFamily::k7110: return {3, 3, 0xFF, 5, 1, 8, 16};
    case NokiaFamily::k6310: return {3, 2, 0xFF, 5, 1, 2, 3};
    case NokiaFamily::k6610: return {3, 2, 0x180, 5, 1, 2, 3};
    case NokiaFamily::kProbe: break;
  }
  // kProbe reaches this line: zero flags and features, E_INVALIDARG counts. GetFlags,
  // GetNumberOfCallerGroups and GetInboxOutboxFolderID reject the probe before this, but
  // GetSupportedFeatures and GetNumberOfRingtones return these values.
  return {0, 0, 0, E_INVALIDARG, E_INVALIDARG, 0, 0};
}

}  // namespace

bool NokiaDriver::IsDct3() const { return IsDct3Style(family_); }

NokiaDriver::NokiaDriver(NokiaFamily family, std::unique_ptr<NokiaLink> link)
    : family_(family), link_(std::move(link)) {
  // The link hands unsolicited units to its driver, so it needs this back pointer; the destructor
  // clears it after closing the link.
  if (link_) link_->SetDriver(this);
}

NokiaDriver::~NokiaDriver() {
  if (link_) {
    link_->Close();
    link_->SetDriver(nullptr);
  }
}

NokiaDriver::Place NokiaDriver::PlaceOf(const CString& location) {
  Place p;
  GetLocationFromString(location, p.memory, p.index);
  return p;
}

// Afterwards link_ is null, so Request, HangUp and PickIncomingCall answer LINK_E_NOT_CONNECTED
// and the destructor leaves the link alone.
std::unique_ptr<NokiaLink> NokiaDriver::TakeLink() { return std::move(link_); }

HRESULT NokiaDriver::Request(std::uint8_t type, std::span<const std::uint8_t> data, std::uint8_t replyType,
                             std::span<const std::uint16_t> subtypes, std::uint32_t timeoutMs, int attempts,
                             std::vector<std::uint8_t>& reply) {
  if (!link_) return LINK_E_NOT_CONNECTED;
  HRESULT hr = LINK_E_TIMEOUT;
  // Set before the first send, so a reply arriving during the send is recognised by
  // OnUnsolicitedUnit as awaited instead of being dropped.
  awaiting_.store(replyType);
  for (int i = 0; i < attempts; ++i) {
    hr = link_->SendMessage(type, data);
    if (FAILED(hr)) break;
    hr = link_->WaitForReply(reply, replyType, ScaledTimeout(timeoutMs), subtypes);
    // Only a time-out resends; success or any other error ends the loop with that status. With
    // attempts 5, four time-outs followed by a reply return the fifth wait's status. With attempts
    // 0 nothing is sent and LINK_E_TIMEOUT is returned.
    if (hr != LINK_E_TIMEOUT) break;
  }
  // -1 matches no unit type, so OnUnsolicitedUnit drops any late reply.
  awaiting_.store(-1);
  return hr;
}

// ---------------------------------------------------------------- identity

HRESULT NokiaDriver::GetModelVersion(std::uint8_t* pbName) {
  if (!pbName) return E_POINTER;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x03, 0x00};
  static constexpr std::uint16_t kSubtypes[] = {0x0003};
  Bytes reply;
  HRESULT hr = Request(0xD1, kRequest, 0xD2, kSubtypes, 800, 5, reply);
  if (FAILED(hr)) return hr;
  auto info = ParseNokiaVersionReply(reply);
  if (!info) return LINK_E_SHORT_REPLY;
  CString code = CString::FromUtf8(info->productCode);
  // Kept so GetModelName and ProductCode can answer without asking the phone again;
  // ConnectNokiaOver reads the probe's code from here.
  model_ = code;
  *TextObject(pbName) = code;
  return S_OK;
}

HRESULT NokiaDriver::GetModelName(std::uint8_t* pbName) {
  // No request is sent: the name comes from the model table for the stored product code, so it
  // stays empty-keyed until GetModelVersion or SetProductCode has run.
  if (!pbName) return E_POINTER;
  *TextObject(pbName) = CString::FromUtf8(LookupNokiaModel(model_.ToUtf8()).name);
  return S_OK;
}

HRESULT NokiaDriver::GetIMEI(std::uint8_t* pbName) {
  if (!pbName) return E_POINTER;
  Bytes reply;
  HRESULT hr;
  // Three layouts: DCT3-style families (including the probe) use message type 0x04, while the 7110
  // and the 6310/6610 families use 0x1B with different payloads and subtypes.
  if (IsDct3Style(family_)) {
    static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x03};
    static constexpr std::uint16_t kSubtypes[] = {0x0004};
    hr = Request(0x04, kRequest, 0x04, kSubtypes, 1000, 5, reply);
  } else if (family_ == NokiaFamily::k7110) {
    static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x01};
    static constexpr std::uint16_t kSubtypes[] = {0x0002};
    hr = Request(0x1B, kRequest, 0x1B, kSubtypes, 1100, 5, reply);
  } else {
    static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x00, 0x41};
    static constexpr std::uint16_t kSubtypes[] = {0x0001};
    hr = Request(0x1B, kRequest, 0x1B, kSubtypes, 1100, 5, reply);
  }
  if (FAILED(hr)) return hr;
  // The probe reads as the 5110 family does.
  auto imei = ParseNokiaImeiReply(family_ == NokiaFamily::kProbe ? NokiaFamily::k5110 : family_, reply);
  if (!imei) return E_FAIL;
  *TextObject(pbName) = CString::FromUtf8(*imei);
  return S_OK;
}

HRESULT NokiaDriver::GetSMSCenterNumber(std::uint8_t* pbText) {
  if (!pbText) return E_POINTER;
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  Bytes reply;
  if (!IsDct4(family_)) {
    static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x33, 0x64, 0x01};
    static constexpr std::uint16_t kSubtypes[] = {0x0034, 0x0035};
    // Two tries for the DCT3-style families, four for the 7110.
    HRESULT hr = Request(0x02, kRequest, 0x02, kSubtypes, 700, Attempts(family_, 2), reply);
    if (FAILED(hr)) return hr;
    // Subtype 0x0035 ends the wait like a normal reply but is answered as E_FAIL.
    if (Subtype(reply) != 0x0034) return E_FAIL;
    // A reply of 21 bytes or fewer has no address, so an empty number is returned with S_OK.
    if (reply.size() <= 21) {
      *TextObject(pbText) = CString();
      return S_OK;
    }
    *TextObject(pbText) = GetNumberFromAddress(reply.data() + 21, reply.size() - 21, 1);
    return S_OK;
  }
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x14, 0x01, 0x00};
  static constexpr std::uint16_t kSubtypes[] = {0x0015};
  HRESULT hr = Request(0x02, kRequest, 0x02, kSubtypes, 3300, 4, reply);
  if (FAILED(hr)) return hr;
  // The reply is a list of blocks from byte 9 (identifier, total length):
  // block 0x82 with kind 0x02 holds the centre's address from its byte 3.
  CString number;
  // Walk example: a block {0x80, 0x05, ...} at 9 moves pos to 14. A block {0x82, 0x0C, 0x02, ...}
  // there yields the address from byte 17, nine bytes long. With no matching block the number
  // stays empty and S_OK is still returned.
  std::size_t pos = 9;
  while (pos + 2 <= reply.size()) {
    const std::size_t len = reply[pos + 1];
    // A length below 2 would stall the walk and one past the end would overread, so either stops
    // it.
    if (len < 2 || pos + len > reply.size()) break;
    if (reply[pos] == 0x82 && len > 3 && reply[pos + 2] == 0x02) {
      number = GetNumberFromAddress(reply.data() + pos + 3, len - 3, 1);
      break;
    }
    pos += len;
  }
  *TextObject(pbText) = number;
  return S_OK;
}

HRESULT NokiaDriver::GetPhonebookProperty(std::uint8_t* pbFlags) {
  if (!pbFlags) return E_POINTER;
  // Uses the description shared through the link, which ConnectNokiaOver installs; without a link
  // or description the answer is E_FAIL.
  const CPhonebookProperty* source = link_ ? link_->Link().PhonebookProperty() : nullptr;
  if (!source) return E_FAIL;
  *reinterpret_cast<CPhonebookProperty*>(pbFlags) = *source;
  return S_OK;
}

HRESULT NokiaDriver::ReadPhonebookProperty(CPhonebookProperty* d) {
  if (!d) return E_POINTER;
  // Cleared first, so repeated calls never accumulate items. The default branch covers the
  // DCT3-style families and the probe.
  d->Clear();
  switch (family_) {
    case NokiaFamily::k7110:
      for (std::uint8_t kind : {9, 5, 6, 7, 8}) d->AddItem(kind, 48, 5);
      d->AddItem(11, 60, 2);
      d->AddItem(10, 40, 2);
      d->AddItem(13, 40, 2);
      d->m_nMaxNumbers = 5;
      d->m_nMaxOthers = 2;
      break;
    case NokiaFamily::k6310:
    case NokiaFamily::k6610:
      for (std::uint8_t kind : {9, 5, 6, 7, 8}) d->AddItem(kind, 48, 5);
      d->AddItem(11, 60, 4);
      d->AddItem(10, 40, 4);
      d->AddItem(13, 40, 4);
      d->AddItem(12, 40, 4);
      d->m_nMaxNumbers = 5;
      d->m_nMaxOthers = 4;
      break;
    default:
      d->AddItem(9, 48, 1);
      d->m_nMaxNumbers = 1;
      d->m_nMaxOthers = 0;
      break;
  }
  return S_OK;
}

HRESULT NokiaDriver::PostConnectInit() {
  // Only the 6310 and 6610 families subscribe; others succeed without sending. The subscription is
  // sent without waiting for a reply.
  if (!IsDct4(family_) || !link_) return S_OK;
  // Ask the phone to report calls, messages, network and battery changes
  // and profile switches on its own.
  static constexpr std::uint8_t kSubscribe[] = {0x00, 0x01, 0x00, 0x10, 0x06, 0x01, 0x02, 0x0A, 0x14, 0x17, 0x39};
  return link_->SendMessage(0x10, kSubscribe);
}

// ------------------------------------------------------------ capabilities

HRESULT NokiaDriver::GetFlags(std::uint16_t* PhonebookFlags, std::uint16_t* SMSFlags) {
  // The probe check comes before the pointer check, so the probe gets E_NOTIMPL even with null
  // pointers.
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  if (!PhonebookFlags || !SMSFlags) return E_POINTER;
  Capabilities c = CapabilitiesOf(family_);
  *PhonebookFlags = c.phonebookFlags;
  *SMSFlags = c.smsFlags;
  return S_OK;
}

HRESULT NokiaDriver::GetSupportedFeatures(std::uint32_t* dwFlags) {
  if (!dwFlags) return E_POINTER;
  *dwFlags = CapabilitiesOf(family_).features;
  return S_OK;
}

HRESULT NokiaDriver::GetNumberOfCallerGroups() {
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  // The count is the return value: 0 (S_OK) for the 5110 family, 5 for the others.
  return CapabilitiesOf(family_).callerGroups;
}

HRESULT NokiaDriver::GetNumberOfRingtones() { return CapabilitiesOf(family_).ringtones; }

HRESULT NokiaDriver::GetInboxOutboxFolderID(std::uint16_t* Inbox, std::uint16_t* Outbox) {
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  if (!Inbox || !Outbox) return E_POINTER;
  Capabilities c = CapabilitiesOf(family_);
  *Inbox = c.inbox;
  *Outbox = c.outbox;
  return S_OK;
}

// Operations no Nokia phone offers.
HRESULT NokiaDriver::GetMaxChangedLog() { return E_INVALIDARG; }
HRESULT NokiaDriver::GetChangedLog(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT NokiaDriver::ConnectToIrMC() { return E_INVALIDARG; }
HRESULT NokiaDriver::DisconnectFromIrMC() { return E_INVALIDARG; }
HRESULT NokiaDriver::SendRingtone(const char16_t*, const char16_t*, std::int32_t, const char16_t*, std::int32_t,
                                  std::uint8_t*) {
  return E_NOTIMPL;
}
HRESULT NokiaDriver::SetMessageFormat(int) { return E_INVALIDARG; }
HRESULT NokiaDriver::ReservedOperation() { return E_INVALIDARG; }
// Text lines are never handled by these drivers.
int NokiaDriver::OnUnsolicitedMessage(const CString&) { return kLineNotConsumed; }
HRESULT NokiaDriver::AcceptPartialMessage() { return MM_E_NOT_SUPPORTED; }

// ------------------------------------------------ not built yet: E_NOTIMPL

HRESULT NokiaDriver::GetSecurityCode() { return E_NOTIMPL; }
HRESULT NokiaDriver::GetSMSFolderStatus(std::uint16_t, std::uint8_t*) { return E_NOTIMPL; }
HRESULT NokiaDriver::SaveSMSFolder(std::uint8_t*) { return E_NOTIMPL; }
HRESULT NokiaDriver::DeleteSMSFolder(std::uint16_t) { return E_NOTIMPL; }
HRESULT NokiaDriver::GetSMSFolderStat(std::uint16_t) { return E_NOTIMPL; }
HRESULT NokiaDriver::GetRootGaleryDir(std::uint8_t*) { return E_NOTIMPL; }
HRESULT NokiaDriver::GetGaleryDir(std::int32_t, std::uint8_t*) { return E_NOTIMPL; }
HRESULT NokiaDriver::SaveFile(std::uint8_t*, const char16_t*) { return E_NOTIMPL; }

// The 5110, 3310 and 8210 families are asked to report incoming messages
// to the PC.
HRESULT NokiaDriver::InitiateConnection() {
  // kProbe is excluded separately because IsDct3Style accepts it.
  if (!IsDct3Style(family_) || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x02};
  static constexpr std::uint16_t kReply[] = {0x000E};
  Bytes reply;
  return Request(0x02, kRequest, 0x02, kReply, 1100, 5, reply);
}

// The network the phone is registered in. These families answer the
// network-information request of the 7110 family: status at data[8] (1
// home, 2 roaming; 3 and above: not registered), the network code at
// data[14..16] in the logo messages' form.
HRESULT NokiaDriver::GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) {
  if (!ppCountryCode || !ppOperatorCode) return E_POINTER;
  *ppCountryCode = nullptr;
  *ppOperatorCode = nullptr;
  // The probe and the 6310/6610 families get E_NOTIMPL here; the 6310 driver overrides this
  // method.
  if ((!IsDct3Style(family_) && family_ != NokiaFamily::k7110) || family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  static constexpr std::uint8_t kRequest[] = {0x00, 0x01, 0x00, 0x70};
  static constexpr std::uint16_t kReply[] = {0x0071};
  Bytes reply;
  // 3000 ms per wait, five tries for the DCT3-style families and four for the 7110.
  HRESULT hr = Request(0x0A, kRequest, 0x0A, kReply, 3000, Attempts(family_, 5), reply);
  if (FAILED(hr)) return hr;
  // At least 17 bytes, so data[14..16] exist.
  if (reply.size() < 17) return LINK_E_SHORT_REPLY;
  CString country, network;
  // For status 3 or higher both strings stay empty, so the caller receives empty strings and S_OK,
  // not null.
  if (reply[8] < 3)
    dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(reply.data() + 14, 3), country, network);
  *ppCountryCode = SysAllocString(country.c_str());
  *ppOperatorCode = SysAllocString(network.c_str());
  // On either allocation failure both are freed and nulled; SysFreeString accepts null.
  if (!*ppCountryCode || !*ppOperatorCode) {
    SysFreeString(*ppCountryCode);
    SysFreeString(*ppOperatorCode);
    *ppCountryCode = *ppOperatorCode = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// ----------------------------------------------------------------- calls

// Every family but the probe dials, answers and hangs up with the same
// call messages.
HRESULT NokiaDriver::MakeCall(const char16_t* Number) {
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  // A null number becomes empty and is refused. The limit of 255 applies because the digit count
  // is sent in the single byte 4.
  const std::string digits = AdjustNumber(CString(Number ? Number : u"")).ToUtf8();
  if (digits.empty() || digits.size() > 255) return E_INVALIDARG;
  std::vector<std::uint8_t> request = {0x00, 0x01, 0x00, 0x01, static_cast<std::uint8_t>(digits.size())};
  request.insert(request.end(), digits.begin(), digits.end());
  request.insert(request.end(), {0x05, 0x01, 0x01, 0x05, 0x81, 0x03, 0x00, 0x00});
  static constexpr std::uint16_t kReply[] = {0x0053};
  Bytes reply;
  // One attempt only: a time-out returns LINK_E_TIMEOUT without dialling again.
  HRESULT hr = Request(0x01, request, 0x01, kReply, 1000, 1, reply);
  if (FAILED(hr)) return hr;
  if (reply.size() < 5) return LINK_E_SHORT_REPLY;
  // The call id from reply byte 4 is kept for HangUp and PickIncomingCall.
  callId_.store(reply[4]);
  return S_OK;
}

HRESULT NokiaDriver::HangUp() {
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // Sent without waiting for a reply, using the id from the last MakeCall or incoming call, or 0
  // if none was seen.
  const std::uint8_t request[] = {0x00, 0x01, 0x00, 0x08, static_cast<std::uint8_t>(callId_.load()), 0x85};
  return link_->SendMessage(0x01, request);
}

HRESULT NokiaDriver::PickIncomingCall() {
  if (family_ == NokiaFamily::kProbe) return E_NOTIMPL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // First the phone is told to take the call on its own audio path (the
  // 24-byte answer request: function 0x00, 02 01, the rest zero), then the
  // call is answered by its id.
  std::uint8_t prepare[24] = {0x00, 0x01, 0x00, 0x00, 0x02, 0x01};
  // If this send fails, the answer request is never sent.
  HRESULT hr = link_->SendMessage(0x01, prepare);
  if (FAILED(hr)) return hr;
  const std::uint8_t answer[] = {0x00, 0x01, 0x00, 0x06, static_cast<std::uint8_t>(callId_.load()), 0x00};
  return link_->SendMessage(0x01, answer);
}

// ----------------------------------------------------- unsolicited input

int NokiaDriver::OnUnsolicitedUnit(const FrameUnit& unit) {
  const auto& d = unit.bytes;
  const std::uint16_t subtype = d.size() >= 4 ? static_cast<std::uint16_t>((d[2] << 8) | d[3]) : 0;
  if (unit.type == 0x02 && (subtype == 0x0002 || subtype == 0x0003)) {
    // The network's answer to a message we sent.
    if (IMobileEvents* sink = Sink()) {
      // 0 reports success. Otherwise the value is 0xF0000000 plus byte 6, so byte 6 = 0x15 gives
      // 0xF0000015, or 0xF0000000 when byte 6 is missing. This holds for every family, and the
      // unit is consumed even without a sink.
      const ULONG result = subtype == 0x0002 ? 0 : 0xF0000000u + (d.size() > 6 ? d[6] : 0);
      sink->OnSMSSent(result);
    }
    return kUnitConsumed;
  }
  if (IsDct3Style(family_) && family_ != NokiaFamily::kProbe) {
    if (unit.type == 0x02 && subtype == 0x0010) {
      // A message arrived: the phone's location is data[5], the message
      // block starts at data[7].
      _SSMSMessage in;
      if (d.size() > 7) {
        auto pdu = dct3::SmsBlockToPdu(std::span<const std::uint8_t>(d).subspan(7));
        if (pdu && SUCCEEDED(DecodeSmsPdu(pdu->data(), pdu->size(), in))) {
          // Filled in only after a successful decode; if the conversion or decode fails, no event
          // is raised but the unit is still consumed.
          in.index = d[5];
          in.memory = 2;
          in.folder = 1;
          in.status = SMS_STATUS_UNREAD;
          if (IMobileEvents* sink = Sink()) sink->OnSMSReceived(reinterpret_cast<std::uint8_t*>(&in));
        }
      }
      return kUnitConsumed;
    }
    if (unit.type == 0x01 && subtype == 0x0005) {
      // An incoming call: its id, and the caller's number in GSM characters.
      if (d.size() > 6) {
        callId_.store(d[4]);
        // Clamps the announced length to the bytes present: with 12 bytes and d[6] = 9, n = min(9,
        // 5) = 5. The 0x7F mask keeps each alphabet index below 128.
        const std::size_t n = std::min<std::size_t>(d[6], d.size() - 7);
        CString number;
        for (std::size_t i = 0; i < n; ++i) number += kGsmAlphabet[d[7 + i] & 0x7F];
        if (IMobileEvents* sink = Sink()) sink->OnIncomingCall(1, number.c_str());
      }
      return kUnitConsumed;
    }
  }
  // A reply to the request in progress (or a late one of an earlier
  // attempt, which that request's subtype check sorts out).
  if (awaiting_.load() == unit.type) return kUnitNotConsumed;
  // Nobody asks for it: dropped now instead of holding the reader for the
  // whole offer time.
  return kUnitConsumed;
}

bool NokiaDriver::AcceptPartialUnit(const LinkMessage& m) {
  // A folder listing the 6310 and 6610 families cut short: accepted when
  // the entries it announces (16-bit count at bytes 6-7) all came.
  if (!IsDct4(family_) || m.type != 0x14 || m.length < 9 || !m.data) return false;
  // The listing must carry function bytes 0x00 0x0D.
  if (m.data[2] != 0x00 || m.data[3] != 0x0D) return false;
  const std::size_t count = (static_cast<std::size_t>(m.data[6]) << 8) | m.data[7];
  // A count of 10 needs a length of at least (10 + 4) * 2 = 28 bytes.
  return m.length >= (count + 4) * 2;
}

// ------------------------------------------------------------ set-up

NokiaDriver* CreateNokiaFamilyDriver(const CString& productCode, std::unique_ptr<NokiaLink> link) {
  // A lookup answering kProbe also gets the 6610 driver. Null is returned only when the nothrow
  // allocation fails.
  switch (LookupNokiaModel(productCode.ToUtf8()).family) {
    case NokiaFamily::k5110: return new (std::nothrow) Nokia5110Driver(std::move(link));
    case NokiaFamily::k3310: return new (std::nothrow) Nokia3310Driver(std::move(link));
    case NokiaFamily::k8210: return new (std::nothrow) Nokia8210Driver(std::move(link));
    case NokiaFamily::k7110: return new (std::nothrow) Nokia7110Driver(std::move(link));
    case NokiaFamily::k6310: return new (std::nothrow) Nokia6310Driver(std::move(link));
    case NokiaFamily::k6610:
    case NokiaFamily::kProbe: return new (std::nothrow) Nokia6610Driver(std::move(link));
  }
  return nullptr;
}

HRESULT ConnectNokiaOver(std::unique_ptr<NokiaLink> link, IMobileConnection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A missing link is reported as E_OUTOFMEMORY.
  if (!link) return E_OUTOFMEMORY;
  // A fresh, empty description is installed before opening, for GetPhonebookProperty to read.
  link->Link().SetPhonebookProperty(std::make_shared<CPhonebookProperty>());
  auto* probe = new (std::nothrow) NokiaProbeDriver(std::move(link));
  if (!probe) return E_OUTOFMEMORY;
  // Open runs with the probe attached; on failure the probe, which owns the link, is released.
  HRESULT hr = probe->Link()->Open();
  if (FAILED(hr)) {
    probe->Release();
    return hr;
  }
  const CString code = probe->ProductCode();
  NokiaLink* raw = probe->Link();
  raw->Link().Log("product code \"%s\": %s", code.ToUtf8().c_str(),
                  NokiaFamilyName(LookupNokiaModel(code.ToUtf8()).family));
  // Hand the running link over while its reader stands still, so no
  // message reaches a driver that is going away.
  raw->Link().Pause();
  // After TakeLink the probe's destructor no longer touches the link. Clearing the driver pointer
  // before Release leaves the paused link with no pointer to the released probe.
  std::unique_ptr<NokiaLink> taken = probe->TakeLink();
  taken->SetDriver(nullptr);
  probe->Release();
  NokiaDriver* driver = CreateNokiaFamilyDriver(code, std::move(taken));
  if (!driver) return MM_E_NOT_SUPPORTED;  // the link died with the failed allocation
  // Passing the probe's code on lets ProductCode and GetModelName answer without another request.
  driver->SetProductCode(code);
  // Resumed only after the family driver's constructor has attached itself, so the reader delivers
  // units to the new driver.
  driver->Link()->Link().Resume();
  hr = driver->Link()->AfterConnect();
  if (FAILED(hr)) {
    driver->Release();
    return hr;
  }
  *out = driver;
  return S_OK;
}

HRESULT ConnectNokia(ConnectionType type, const char16_t* port, const std::uint8_t* bdAddr,
                     IMobileConnection** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string path;
  // Only cable and direct IR need a port path; a null or empty one gives LINK_E_OPEN before any
  // link is built. Other types get an empty path, and bdAddr is passed for all types.
  if (type == NokiaCable || type == NokiaDirectIR) {
    path = port ? CString(port).ToUtf8() : std::string();
    if (path.empty()) return LINK_E_OPEN;
  }
  return ConnectNokiaOver(NokiaLink::Make(type, path, bdAddr), out);
}
