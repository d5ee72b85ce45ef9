/*
 * Turns each phone operation into a reference-counted PhoneRequest, posts it to the connection
 * thread by thread number, and waits modally for the reply that carries the same request back.
 * Most operations go through Call, which wraps a copy of the caller's data and a lambda in a
 * DataRequest. The connection thread runs Perform against its connection or module and replies,
 * after which Call copies the filled copy back. Send owns the reference protocol: one reference
 * goes to the connection thread and returns with the reply, and the caller's reference is consumed
 * by Send. Requests whose data points elsewhere hold their own copies, references or shares of it.
 */
#include "app/core/phone_client.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "device/codec/sms.h"
#include "device/media/ringtone.h"
#include "device/media/IGSMBitmap.h"
#include "platform/com/runtime.h"

namespace quillon {
namespace {

// A request whose data is a copy owned by the request itself.
template <class T, class F>
class DataRequest : public PhoneRequest {
 public:
  // The caller's data is copied in here; Perform works only on this copy.
  DataRequest(std::uint32_t code, const T& d, F f) : PhoneRequest(code), data(d), perform_(std::move(f)) {}
  HRESULT Perform(PhoneContext& c) override {
    if (!c.connection) return APP_E_NOT_CONNECTED;
    // perform_ fills `data` and may set the request's value, which Send hands back to callers that
    // ask for it.
    return perform_(c, data, value);
  }
  T data;

 private:
  F perform_;
};

struct Nothing {};

std::uint8_t* Bytes(void* p) { return reinterpret_cast<std::uint8_t*>(p); }

// The outgoing message with what it points to held by the request: the
// block the module fills, the picture (a reference) and the ringtone (a
// copy). The caller's objects may go away while the request still runs.
class OutgoingRequest : public PhoneRequest {
 public:
  OutgoingRequest(std::uint32_t code, const SOutgoingSMS& s) : PhoneRequest(code), sms(s) {
    // The picture is reference-counted; the request keeps its own reference until it is destroyed.
    if (sms.bitmap) sms.bitmap->AddRef();
    if (sms.ringtone) {
      // The ringtone is copied and the pointer is moved to the member copy, so `sms` no longer
      // refers to the caller's ringtone.
      tone = *static_cast<const CRingtone*>(sms.ringtone);
      sms.ringtone = &tone;
    }
  }
  ~OutgoingRequest() override {
    if (sms.bitmap) sms.bitmap->Release();
  }
  // Only the send goes through the connection; the data-building pass uses the module alone.
  bool ReachesPhone() const override { return Code() == kReqSendSMS; }
  HRESULT Perform(PhoneContext& c) override {
    if (Code() == kReqSendSMS) {
      if (!c.connection) return APP_E_NOT_CONNECTED;
      sms.data = block.empty() ? nullptr : block.data();
      return c.connection->SendSMS(Bytes(&sms), c.validity);
    }
    // Sizing pass, then the block of that size.
    sms.data = nullptr;
    // The first call, with data null, asks the module only for dataLength.
    HRESULT hr = c.module->GetSMSDataToSend(Bytes(&sms));
    if (FAILED(hr)) return hr;
    // Allocates at least one byte, so block.data() points at storage even when the module reports
    // a zero length.
    block.assign(sms.dataLength ? sms.dataLength : 1, 0);
    sms.data = block.data();
    return c.module->GetSMSDataToSend(Bytes(&sms));
  }
  SOutgoingSMS sms;
  CRingtone tone;
  std::vector<std::uint8_t> block;
};

class ModuleRequest : public PhoneRequest {
 public:
  using PhoneRequest::PhoneRequest;
  bool ReachesPhone() const override { return false; }
  HRESULT Perform(PhoneContext& c) override {
    // Any code other than kReqLastBDAddr runs the Bluetooth support check.
    if (Code() == kReqLastBDAddr) return c.module->GetLastBDAddr(address);
    return c.module->IsSupportedBluetooth();
  }
  std::uint8_t address[6] = {0, 0, 0, 0, 0, 0};
};

}  // namespace

bool IsRequestCode(std::uint32_t code) {
  switch (code) {
    case kReqConnect: case kReqDisconnect: case kReqPausePolling: case kReqResumePolling: case kReqDriverFamily:
    case kReqSecurityCode: case kReqModelName: case kReqIMEI: case kReqSMSCenter: case kReqCurrentNetwork:
    case kReqNumberOfCallerGroups: case kReqGetCallerGroup: case kReqSetCallerGroup: case kReqGetOperatorLogo:
    case kReqSetOperatorLogo: case kReqRestoreOperatorLogo: case kReqGetStartupLogo: case kReqSetStartupLogo:
    case kReqPhonebookProperty: case kReqMinMaxOfPhonebook: case kReqGetPhonebookEntry: case kReqSavePhonebookEntry:
    case kReqDeletePhonebookEntry: case kReqGetFullPhonebook: case kReqGetNextContact: case kReqGetChangedLog:
    case kReqGetMaxChangedLog: case kReqConnectToIrMC: case kReqDisconnectFromIrMC: case kReqSMSFolderNames:
    case kReqSMSFolderStatus: case kReqGetSMS: case kReqSaveSMS: case kReqDeleteSMS: case kReqSaveSMSFolder:
    case kReqDeleteSMSFolder: case kReqInboxOutboxFolderID: case kReqGetFullSMSMessages: case kReqGetNextSMS:
    case kReqSMSMemoryStat: case kReqSMSFolderStat: case kReqSMSFlags: case kReqPhonebookFlags: case kReqSendSMS:
    case kReqSMSDataToSend: case kReqSMSDataToSendOnce: case kReqNumberOfRingtones: case kReqSetRingtone:
    case kReqMakeCall: case kReqHangUp: case kReqPickIncomingCall: case kReqSaveFile: case kReqLastBDAddr:
    case kReqIsSupportedBluetooth: case kReqSupportedFeatures:
      return true;
    default:
      return false;
  }
}

PhoneRequest* RequestOf(const Message& m) {
  // lParam holds a PhoneRequest pointer only for request codes; a zero lParam gives null.
  if (!IsRequestCode(m.code) || m.lParam == 0) return nullptr;
  return reinterpret_cast<PhoneRequest*>(m.lParam);
}

long StopAfterRequestsFromEnvironment() {
  const char* v = std::getenv("QUILLON_TEST_STOP_AFTER_REQUESTS");
  if (!v || !*v) return 0;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  // Only a whole positive decimal number counts: "5" gives 5, while "5x", "0", "-2" or an empty
  // variable give 0.
  return end && *end == '\0' && n > 0 ? n : 0;
}

PhoneClient::PhoneClient(std::uint32_t connectionThread, Event* cancel, Dispatcher dispatch, bool strict)
    : thread_(connectionThread), cancel_(cancel), dispatch_(std::move(dispatch)), strict_(strict) {}

bool PhoneClient::OutcomeUnknown(HRESULT hr) {
  if (SUCCEEDED(hr)) return false;
  // The codes listed here mean the phone answered or nothing was sent, so the outcome is known.
  // Any other failure, such as a cancel or a broken link, may or may not have reached the phone.
  switch (hr) {
    case E_FAIL:               // the phone answered with an error
    case E_INVALIDARG:
    case E_NOTIMPL:
    case MM_E_NOT_SUPPORTED:
    case MM_E_EMPTY_LOCATION:
    case APP_E_NOT_CONNECTED:  // nothing was sent
      return false;
    default:
      return true;  // cancelled or timed out while waiting, the link broke ...
  }
}

HRESULT PhoneClient::Send(PhoneRequest* request, std::intptr_t* value) {
  const std::uint32_t code = request->Code();
  request->AddRef();  // the connection thread's reference, returned with the reply
  // wParam tells the connection thread where to reply. lParam is the request itself and doubles as
  // the token the reply must echo.
  Message m{code, MessageQueue::CurrentThreadId(), reinterpret_cast<std::intptr_t>(request)};
  if (!MessageQueue::PostThreadMessage(thread_, m)) {
    // The post failed: both the connection thread's reference and the one the caller handed over
    // are dropped.
    request->Release();
    request->Release();
    return E_FAIL;
  }
  if (code == kReqSecurityCode) {  // answered by no reply
    // The connection thread keeps its own reference; only the caller's one is dropped here.
    request->Release();
    return S_OK;
  }
  bool matched = false;
  Reply r = WaitForReplyTo(code, reinterpret_cast<std::intptr_t>(request), cancel_, dispatch_, strict_, INFINITE,
                           &matched);
  // Without a match, the connection thread's reference stays with its eventual late reply, which
  // WaitForReplyTo disposes of in a later wait.
  if (matched) {
    if (value) *value = request->value;
    request->Release();  // the reference the reply carried
  }
  // Send always consumes the caller's reference, so callers that read the request afterwards take
  // an extra one first, as Call does.
  request->Release();
  return matched ? r.status : APP_E_CANCELLED;
}

template <class T, class F>
HRESULT PhoneClient::Call(std::uint32_t code, T& data, F perform, bool copyBack) {
  auto* r = new DataRequest<T, F>(code, data, std::move(perform));
  r->AddRef();  // held here until the data is copied back
  HRESULT hr = Send(r);
  // After APP_E_CANCELLED the connection thread may still hold the request and write its copy, so
  // the caller's object is left untouched. Any other result, failures included, is copied back.
  if (hr != APP_E_CANCELLED && copyBack) data = r->data;
  r->Release();
  return hr;
}

// ------------------------------------------------------ thread requests

HRESULT PhoneClient::Connect(const SConnectRequest& request) {
  // The connect parameters are copied into the request before it is posted.
  auto* r = new ThreadRequest(kReqConnect);
  r->connect = request;
  return Send(r);
}
HRESULT PhoneClient::Disconnect() { return Send(new ThreadRequest(kReqDisconnect)); }
HRESULT PhoneClient::PausePolling() { return Send(new ThreadRequest(kReqPausePolling)); }
HRESULT PhoneClient::ResumePolling() { return Send(new ThreadRequest(kReqResumePolling)); }
HRESULT PhoneClient::DriverFamily() { return Send(new ThreadRequest(kReqDriverFamily)); }

// ------------------------------------------------------------- identity

namespace {
template <HRESULT (IMobileConnection::*Get)(std::uint8_t*)>
HRESULT TextCall(PhoneContext& c, CString& s, std::intptr_t&) {
  return (c.connection->*Get)(Bytes(&s));
}
}  // namespace

HRESULT PhoneClient::GetModelName(CString& out) {
  return Call(kReqModelName, out, TextCall<&IMobileConnection::GetModelName>);
}
HRESULT PhoneClient::GetIMEI(CString& out) { return Call(kReqIMEI, out, TextCall<&IMobileConnection::GetIMEI>); }
HRESULT PhoneClient::GetSMSCenterNumber(CString& out) {
  return Call(kReqSMSCenter, out, TextCall<&IMobileConnection::GetSMSCenterNumber>);
}

HRESULT PhoneClient::GetCurrentNetwork(CString& country, CString& network) {
  SNetworkCodes codes;
  HRESULT hr = Call(kReqCurrentNetwork, codes, [](PhoneContext& c, SNetworkCodes& d, std::intptr_t&) {
    char16_t* a = nullptr;
    char16_t* b = nullptr;
    HRESULT h = c.connection->GetCurrentNetwork(&a, &b);
    if (SUCCEEDED(h)) {
      // A null string from the connection is taken as empty.
      d.country = CString(a ? a : u"");
      d.network = CString(b ? b : u"");
    }
    SysFreeString(a);
    SysFreeString(b);
    return h;
  });
  // The caller's strings change only on success.
  if (SUCCEEDED(hr)) {
    country = codes.country;
    network = codes.network;
  }
  return hr;
}

HRESULT PhoneClient::GetSupportedFeatures(std::uint32_t& flags) {
  return Call(kReqSupportedFeatures, flags,
              [](PhoneContext& c, std::uint32_t& d, std::intptr_t&) { return c.connection->GetSupportedFeatures(&d); });
}

HRESULT PhoneClient::GetLastBDAddr(std::uint8_t address[6]) {
  auto* r = new ModuleRequest(kReqLastBDAddr);
  r->AddRef();
  HRESULT hr = Send(r);
  // Follows the same rule as Call: the address is copied out unless the wait was cancelled.
  if (hr != APP_E_CANCELLED)
    for (int i = 0; i < 6; ++i) address[i] = r->address[i];
  r->Release();
  return hr;
}

HRESULT PhoneClient::IsSupportedBluetooth() { return Send(new ModuleRequest(kReqIsSupportedBluetooth)); }

void PhoneClient::GetSecurityCode() {
  Nothing n;
  // For this code Send returns S_OK at once without waiting, and copyBack is off because nothing
  // comes back.
  Call(kReqSecurityCode, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->GetSecurityCode(); },
       false);
}

// -------------------------------------------------------- caller groups

HRESULT PhoneClient::GetNumberOfCallerGroups() {
  Nothing n;
  return Call(kReqNumberOfCallerGroups, n,
              [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->GetNumberOfCallerGroups(); }, false);
}

HRESULT PhoneClient::GetCallerGroup(SCallerGroup& group) {
  return Call(kReqGetCallerGroup, group,
              [](PhoneContext& c, SCallerGroup& d, std::intptr_t&) { return c.connection->GetCallerGroup(Bytes(&d)); });
}

HRESULT PhoneClient::SetCallerGroup(const SCallerGroup& group) {
  // Call needs a mutable T&, so the const argument is copied; copyBack is off because a set
  // returns nothing.
  SCallerGroup copy = group;
  return Call(
      kReqSetCallerGroup, copy,
      [](PhoneContext& c, SCallerGroup& d, std::intptr_t&) { return c.connection->SetCallerGroup(Bytes(&d)); }, false);
}

// ------------------------------------------------------------ logos

// The pictures travel by reference: a set hands the phone the caller's
// picture to read, a get receives a new one from the driver.
HRESULT PhoneClient::GetOperatorLogo(SOperatorLogo& logo) {
  return Call(kReqGetOperatorLogo, logo,
              [](PhoneContext& c, SOperatorLogo& d, std::intptr_t&) { return c.connection->GetOperatorLogo(Bytes(&d)); });
}

HRESULT PhoneClient::SetOperatorLogo(const SOperatorLogo& logo) {
  SOperatorLogo copy = logo;
  return Call(
      kReqSetOperatorLogo, copy,
      [](PhoneContext& c, SOperatorLogo& d, std::intptr_t&) { return c.connection->SetOperatorLogo(Bytes(&d)); }, false);
}

HRESULT PhoneClient::RestoreOperatorLogo() {
  Nothing n;
  return Call(kReqRestoreOperatorLogo, n,
              [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->RestoreOperatorLogo(); }, false);
}

HRESULT PhoneClient::GetStartupLogo(SOperatorLogo& logo) {
  return Call(kReqGetStartupLogo, logo,
              [](PhoneContext& c, SOperatorLogo& d, std::intptr_t&) { return c.connection->GetStartupLogo(Bytes(&d)); });
}

HRESULT PhoneClient::SetStartupLogo(const SOperatorLogo& logo) {
  SOperatorLogo copy = logo;
  return Call(
      kReqSetStartupLogo, copy,
      [](PhoneContext& c, SOperatorLogo& d, std::intptr_t&) { return c.connection->SetStartupLogo(Bytes(&d)); }, false);
}

HRESULT PhoneClient::SetRingtone(const CRingtone& ringtone) {
  CRingtone copy = ringtone;
  return Call(
      kReqSetRingtone, copy,
      [](PhoneContext& c, CRingtone& d, std::intptr_t&) { return c.connection->SetRingtone(0, Bytes(&d)); }, false);
}

// ------------------------------------------------------------ phonebook

HRESULT PhoneClient::GetPhonebookProperty(CPhonebookProperty& property) {
  return Call(kReqPhonebookProperty, property, [](PhoneContext& c, CPhonebookProperty& d, std::intptr_t&) {
    return c.connection->GetPhonebookProperty(Bytes(&d));
  });
}

HRESULT PhoneClient::GetMinMaxInfoOfPhonebook(SMinMaxRequest& info) {
  return Call(kReqMinMaxOfPhonebook, info, [](PhoneContext& c, SMinMaxRequest& d, std::intptr_t&) {
    return c.connection->GetMinMaxInfoOfPhonebook(d.memory, &d.min, &d.max, &d.count);
  });
}

HRESULT PhoneClient::GetPhonebookEntry(CContact& contact) {
  return Call(kReqGetPhonebookEntry, contact, [](PhoneContext& c, CContact& d, std::intptr_t&) {
    return c.connection->GetPhonebookEntry(Bytes(&d));
  });
}

HRESULT PhoneClient::SavePhonebookEntry(CContact& contact) {
  return Call(kReqSavePhonebookEntry, contact, [](PhoneContext& c, CContact& d, std::intptr_t&) {
    return c.connection->SavePhonebookEntry(Bytes(&d));
  });
}

HRESULT PhoneClient::DeletePhonebookEntry(const CString& location) {
  CString copy = location;
  return Call(
      kReqDeletePhonebookEntry, copy,
      [](PhoneContext& c, CString& d, std::intptr_t&) { return c.connection->DeletePhonebookEntry(d.c_str()); }, false);
}

HRESULT PhoneClient::GetFullPhonebook(CContact& contact) {
  return Call(kReqGetFullPhonebook, contact, [](PhoneContext& c, CContact& d, std::intptr_t&) {
    return c.connection->GetFullPhonebook(GetMemoryFromString(d.m_strLocation), Bytes(&d));
  });
}

HRESULT PhoneClient::GetNextContact(CContact& contact) {
  return Call(kReqGetNextContact, contact,
              [](PhoneContext& c, CContact& d, std::intptr_t&) { return c.connection->GetNextContact(Bytes(&d)); });
}

HRESULT PhoneClient::ConnectToIrMC() {
  Nothing n;
  return Call(kReqConnectToIrMC, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->ConnectToIrMC(); },
              false);
}

HRESULT PhoneClient::DisconnectFromIrMC() {
  Nothing n;
  return Call(
      kReqDisconnectFromIrMC, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->DisconnectFromIrMC(); },
      false);
}

HRESULT PhoneClient::GetMaxChangedLog() {
  Nothing n;
  return Call(
      kReqGetMaxChangedLog, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->GetMaxChangedLog(); },
      false);
}

HRESULT PhoneClient::GetChangedLog(std::int32_t since, SChangedLog& log) {
  struct Args {
    std::int32_t since;
    SChangedLog log;
  } args{since, log};
  HRESULT hr = Call(kReqGetChangedLog, args, [](PhoneContext& c, Args& d, std::intptr_t&) {
    return c.connection->GetChangedLog(d.since, Bytes(&d.log));
  });
  // The log takes the result under the same condition on which Call copied it into args.
  if (hr != APP_E_CANCELLED) log = args.log;
  return hr;
}

// ------------------------------------------------------------------ SMS

HRESULT PhoneClient::GetSMSFolderNames(CSMSFolderArray& folders) {
  return Call(kReqSMSFolderNames, folders, [](PhoneContext& c, CSMSFolderArray& d, std::intptr_t&) {
    return c.connection->GetSMSFolderNames(Bytes(&d));
  });
}

HRESULT PhoneClient::SaveSMSFolder(const SSMSFolder& folder) {
  SSMSFolder copy = folder;
  return Call(
      kReqSaveSMSFolder, copy,
      [](PhoneContext& c, SSMSFolder& d, std::intptr_t&) { return c.connection->SaveSMSFolder(Bytes(&d)); }, false);
}

HRESULT PhoneClient::DeleteSMSFolder(std::uint16_t folder) {
  return Call(
      kReqDeleteSMSFolder, folder,
      [](PhoneContext& c, std::uint16_t& d, std::intptr_t&) { return c.connection->DeleteSMSFolder(d); }, false);
}

HRESULT PhoneClient::GetInboxOutboxFolderID(std::uint16_t& inbox, std::uint16_t& outbox) {
  std::pair<std::uint16_t, std::uint16_t> ids{0, 0};
  HRESULT hr = Call(kReqInboxOutboxFolderID, ids, [](PhoneContext& c, std::pair<std::uint16_t, std::uint16_t>& d,
                                                     std::intptr_t&) {
    return c.connection->GetInboxOutboxFolderID(&d.first, &d.second);
  });
  // On a cancel, ids keeps its {0, 0} start, so both folder ids come back as 0.
  inbox = ids.first;
  outbox = ids.second;
  return hr;
}

HRESULT PhoneClient::GetSMS(_SSMSMessage& message) {
  return Call(kReqGetSMS, message,
              [](PhoneContext& c, _SSMSMessage& d, std::intptr_t&) { return c.connection->GetSMS(Bytes(&d)); });
}

HRESULT PhoneClient::SaveSMS(_SSMSMessage& message) {
  return Call(kReqSaveSMS, message,
              [](PhoneContext& c, _SSMSMessage& d, std::intptr_t&) { return c.connection->SaveSMS(Bytes(&d)); });
}

HRESULT PhoneClient::DeleteSMS(const SSMSLocation& location) {
  SSMSLocation copy = location;
  return Call(
      kReqDeleteSMS, copy,
      [](PhoneContext& c, SSMSLocation& d, std::intptr_t&) { return c.connection->DeleteSMS(Bytes(&d)); }, false);
}

HRESULT PhoneClient::GetFullSMSMessages(_SSMSMessage& message) {
  return Call(kReqGetFullSMSMessages, message, [](PhoneContext& c, _SSMSMessage& d, std::intptr_t&) {
    return c.connection->GetFullSMSMessages(d.memory, Bytes(&d));
  });
}

HRESULT PhoneClient::GetNextSMS(_SSMSMessage& message) {
  return Call(kReqGetNextSMS, message,
              [](PhoneContext& c, _SSMSMessage& d, std::intptr_t&) { return c.connection->GetNextSMS(Bytes(&d)); });
}

HRESULT PhoneClient::GetSMSMemoryStat(SSMSMemoryStat& stat) {
  return Call(kReqSMSMemoryStat, stat, [](PhoneContext& c, SSMSMemoryStat& d, std::intptr_t&) {
    return c.connection->GetSMSMemoryStat(Bytes(&d));
  });
}

HRESULT PhoneClient::GetSMSFolderStat(std::uint16_t folder) {
  return Call(
      kReqSMSFolderStat, folder,
      [](PhoneContext& c, std::uint16_t& d, std::intptr_t&) { return c.connection->GetSMSFolderStat(d); }, false);
}

HRESULT PhoneClient::GetFlags(std::uint16_t& smsFlags, std::uint16_t& phonebookFlags) {
  std::pair<std::uint16_t, std::uint16_t> f{0, 0};
  HRESULT hr = Call(kReqSMSFlags, f, [](PhoneContext& c, std::pair<std::uint16_t, std::uint16_t>& d, std::intptr_t&) {
    return c.connection->GetFlags(&d.second, &d.first);  // phonebook flags first, then SMS flags
  });
  // pair.first holds the SMS flags because GetFlags wrote the phonebook flags into second.
  smsFlags = f.first;
  phonebookFlags = f.second;
  return hr;
}

HRESULT PhoneClient::GetSMSDataToSend(SOutgoingSMS& sms, std::vector<std::uint8_t>& data) {
  auto* r = new OutgoingRequest(kReqSMSDataToSend, sms);
  r->AddRef();
  HRESULT hr = Send(r);
  if (hr != APP_E_CANCELLED) {
    data = r->block;
    // r->sms points at the request's own ringtone copy, so the caller's bitmap and ringtone
    // pointers are restored and data points into the caller's vector.
    IGSMBitmap* keepBitmap = sms.bitmap;
    const void* keepTone = sms.ringtone;
    sms = r->sms;
    sms.bitmap = keepBitmap;
    sms.ringtone = keepTone;
    sms.data = data.empty() ? nullptr : data.data();
  }
  r->Release();
  return hr;
}

HRESULT PhoneClient::SendSMS(SOutgoingSMS& sms, const std::vector<std::uint8_t>& data) {
  auto* r = new OutgoingRequest(kReqSendSMS, sms);
  // The bytes built by GetSMSDataToSend; Perform points sms.data at this copy.
  r->block = data;
  r->AddRef();
  HRESULT hr = Send(r);
  // Only the message reference is handed back to the caller.
  if (hr != APP_E_CANCELLED) sms.reference = r->sms.reference;
  r->Release();
  return hr;
}

// ---------------------------------------------------------------- files

namespace {
class SaveFileRequest : public PhoneRequest {
 public:
  SaveFileRequest(std::shared_ptr<void> w, std::uint8_t* bytes, const CString& name)
      : PhoneRequest(kReqSaveFile), window(std::move(w)), windowBytes(bytes), fileName(name) {}
  HRESULT Perform(PhoneContext& c) override {
    if (!c.connection) return APP_E_NOT_CONNECTED;
    return c.connection->SaveFile(windowBytes, fileName.c_str());
  }
  // The share of `window` lives as long as the request, including past a cancelled wait while the
  // connection thread still holds it.
  std::shared_ptr<void> window;
  std::uint8_t* windowBytes;
  CString fileName;
};
}  // namespace

HRESULT PhoneClient::SaveFile(std::shared_ptr<void> window, std::uint8_t* windowBytes, const CString& fileName) {
  return Send(new SaveFileRequest(std::move(window), windowBytes, fileName));
}

// ---------------------------------------------------------------- calls

HRESULT PhoneClient::MakeCall(const CString& number) {
  // Copied because Call needs a mutable reference; copyBack is off because nothing comes back.
  CString copy = number;
  return Call(
      kReqMakeCall, copy, [](PhoneContext& c, CString& d, std::intptr_t&) { return c.connection->MakeCall(d.c_str()); },
      false);
}

HRESULT PhoneClient::HangUp() {
  Nothing n;
  return Call(kReqHangUp, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->HangUp(); }, false);
}

HRESULT PhoneClient::PickIncomingCall() {
  Nothing n;
  return Call(
      kReqPickIncomingCall, n, [](PhoneContext& c, Nothing&, std::intptr_t&) { return c.connection->PickIncomingCall(); },
      false);
}

}  // namespace quillon
