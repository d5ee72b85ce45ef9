#include "app/core/connection_thread.h"

#include <memory>

#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/core/mobile_module.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

extern "C" HRESULT DllRegisterServer();

namespace quillon {

std::int32_t FamilyOfConnectionType(ConnectionType type) {
  switch (type) {
    case ATInfrared:
    case ATSerial:
      return kFamilyAT;
    case NokiaInfrared:
    case NokiaDirectIR:
    case NokiaCable:
    case NokiaBluetooth:
      return kFamilyNokia;
    case ObexInfrared:
    case ObexSerial:
    case ObexBluetooth:
      return kFamilyObex;
    default:
      return 0;
  }
}

void DisposeMessage(const Message& m) {
  switch (m.code) {
    case kMsgModel:
      if (static_cast<HRESULT>(m.wParam) == S_OK) delete reinterpret_cast<CString*>(m.lParam);
      break;
    case kMsgIncomingCall:
      delete reinterpret_cast<CString*>(m.lParam);
      break;
    case kMsgSmsReceived:
      delete reinterpret_cast<_SSMSMessage*>(m.lParam);
      break;
    case kMsgSmsLocation:
      delete reinterpret_cast<SSMSLocation*>(m.lParam);
      break;
    case kReqCurrentNetwork:
      delete reinterpret_cast<SNetworkCodes*>(m.lParam);
      break;
    default:
      break;
  }
}

// The event sink: lives inside the thread object, so reference counting
// never deletes it. It runs on the device module's reader thread and only
// copies and posts.
class CConnectionThread::Sink : public IMobileEvents {
 public:
  explicit Sink(CConnectionThread* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMobileEvents) {
      *ppv = static_cast<IMobileEvents*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnSMSReceived(std::uint8_t* data) override {
    if (data) Post(kMsgSmsReceived, 0, reinterpret_cast<std::intptr_t>(new _SSMSMessage(*reinterpret_cast<_SSMSMessage*>(data))));
    return S_OK;
  }
  HRESULT OnSMSSent(ULONG result) override {
    Post(kMsgSmsSent, result, 0);
    return S_OK;
  }
  HRESULT OnSMSLocationReceived(std::uint8_t* location) override {
    if (location)
      Post(kMsgSmsLocation, 0, reinterpret_cast<std::intptr_t>(new SSMSLocation(*reinterpret_cast<SSMSLocation*>(location))));
    return S_OK;
  }
  HRESULT OnInboxChanged() override {
    Post(kMsgInboxChanged, 0, 0);
    return S_OK;
  }
  HRESULT OnMakeCall(HRESULT hr) override {
    Post(kMsgMakeCall, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)), 0);
    return S_OK;
  }
  HRESULT OnIncomingCall(HRESULT hr, const char16_t* number) override {
    Post(kMsgIncomingCall, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)),
         reinterpret_cast<std::intptr_t>(new CString(number ? number : u"")));
    return S_OK;
  }

 private:
  void Post(std::uint32_t code, std::uintptr_t w, std::intptr_t l) {
    Message m{code, w, l};
    if (!MessageQueue::PostThreadMessage(owner_->frontEnd_, m)) DisposeMessage(m);
  }
  CConnectionThread* owner_;
};

CConnectionThread::CConnectionThread() : sink_(new Sink(this)) {}

CConnectionThread::~CConnectionThread() {
  Stop();
  delete sink_;
}

bool CConnectionThread::Start(std::uint32_t frontEndThread) {
  if (thread_.joinable()) return creation_ == S_OK;
  frontEnd_ = frontEndThread;
  started_.Reset();
  thread_ = std::thread([this] { Run(); });
  started_.Wait();
  if (creation_ != S_OK) {
    thread_.join();
    return false;
  }
  return true;
}

void CConnectionThread::Stop() {
  if (!thread_.joinable()) return;
  MessageQueue::PostThreadMessage(threadId_, Message{kMsgQuit, 0, 0});
  thread_.join();
}

void CConnectionThread::PostFrontEnd(std::uint32_t code, std::uintptr_t w, std::intptr_t l) {
  Message m{code, w, l};
  if (!MessageQueue::PostThreadMessage(frontEnd_, m)) DisposeMessage(m);
}

void CConnectionThread::Run() {
  MessageQueue& queue = MessageQueue::Current();
  threadId_ = queue.ThreadId();
  // The class must be served by the device module this program is linked
  // with: a registration left behind by another copy (an older install, a
  // build tree) would load a second, possibly different module into the
  // process. On first use, or when it points elsewhere, register ours.
  const std::string ours = veldrin::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  const auto registered = qreg::GetString(qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32");
  if (!ours.empty() && (!registered || *registered != ours)) DllRegisterServer();
  HRESULT hr = CoCreateInstance(CLSID_MobileModule, nullptr, CLSCTX_INPROC_SERVER, IID_IMobileModule,
                                reinterpret_cast<void**>(&module_));
  creation_ = hr;
  started_.Set();
  if (FAILED(hr)) return;

  for (;;) {
    Message m;
    if (queue.Get(m, ScaledTimeout(ConnectionTimings::kIdleWaitMs))) {
      if (m.code == kMsgQuit) break;
      Handle(m);
      continue;
    }
    Poll();
  }
  connected_ = false;
  if (connection_) {
    connection_->Release();
    connection_ = nullptr;
  }
  module_->Release();
  module_ = nullptr;
  // Requests nobody will answer any more still own their results.
  Message left;
  while (queue.Get(left, 0)) DisposeMessage(left);
}

void CConnectionThread::Handle(const Message& m) {
  std::intptr_t value = 0;
  bool reply = true;
  HRESULT hr = Perform(m, value, reply);
  if (!reply) return;
  Message r{m.code, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)), value};
  if (!MessageQueue::PostThreadMessage(static_cast<std::uint32_t>(m.wParam), r)) DisposeMessage(r);
}

void CConnectionThread::ResetStatusDisplays(bool linkLost) {
  PostFrontEnd(kMsgBattery, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(E_FAIL)), 0);
  PostFrontEnd(kMsgSignal, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(E_FAIL)), 0);
  PostFrontEnd(kMsgModel, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(APP_E_NOT_CONNECTED)), 0);
  if (linkLost) PostFrontEnd(kMsgLinkLost, 0, 0);
}

HRESULT CConnectionThread::Connect(SConnectRequest* request) {
  if (connected_) return S_OK;
  if (connection_) {
    connection_->Release();
    connection_ = nullptr;
  }
  if (!request) return E_INVALIDARG;
  CString port = request->port;
  IMobileConnection* c = nullptr;
  // The port travels as UTF-16 text.
  HRESULT hr = module_->Connect(request->type, reinterpret_cast<std::uint8_t*>(const_cast<char16_t*>(port.c_str())),
                                request->bdAddr,
                                request->irmc, &c);
  if (FAILED(hr) || !c) {
    if (c) c->Release();
    ResetStatusDisplays(false);
    return FAILED(hr) ? hr : E_FAIL;
  }
  connection_ = c;
  type_ = request->type;
  connection_->Advise(sink_);
  connected_ = true;
  lastPoll_ = GetTickCount();
  connection_->InitiateConnection();
  return hr;
}

void CConnectionThread::Disconnect() {
  if (connected_) {
    connected_ = false;
    if (connection_) {
      connection_->Release();
      connection_ = nullptr;
    }
  }
  ResetStatusDisplays(true);
}

void CConnectionThread::Poll() {
  if (!connected_ || pollingPaused_ || !connection_) return;
  if (GetTickCount() - lastPoll_ <= ScaledTimeout(ConnectionTimings::kPollIntervalMs)) return;
  lastPoll_ = GetTickCount();
  std::int32_t level = 0;
  HRESULT hr = pollBattery_ ? connection_->GetBatteryInfo(&level) : connection_->GetSignalInfo(&level);
  PostFrontEnd(pollBattery_ ? kMsgBattery : kMsgSignal,
               static_cast<std::uintptr_t>(static_cast<std::uint32_t>(FAILED(hr) ? E_FAIL : S_OK)), level);
  pollBattery_ = !pollBattery_;
  CString model;
  if (FAILED(connection_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&model)))) {
    // The phone stopped answering: the link is gone. The state changes
    // before anyone hears of it.
    connected_ = false;
    connection_->Release();
    connection_ = nullptr;
    PostFrontEnd(kMsgLinkLost, 0, 0);
    ResetStatusDisplays(false);
    return;
  }
  auto* name = new CString;
  if (SUCCEEDED(connection_->GetModelName(reinterpret_cast<std::uint8_t*>(name))))
    PostFrontEnd(kMsgModel, S_OK, reinterpret_cast<std::intptr_t>(name));
  else
    delete name;
}

HRESULT CConnectionThread::Perform(const Message& m, std::intptr_t& value, bool& reply) {
  auto* arg = reinterpret_cast<std::uint8_t*>(m.lParam);
  switch (m.code) {
    case kReqConnect:
      return Connect(reinterpret_cast<SConnectRequest*>(m.lParam));
    case kReqDisconnect:
      Disconnect();
      return S_OK;
    case kReqPausePolling:
      pollingPaused_ = true;
      return S_OK;
    case kReqResumePolling:
      pollingPaused_ = false;
      return S_OK;
    case kReqLastBDAddr:
      return module_->GetLastBDAddr(arg);
    case kReqIsSupportedBluetooth:
      return module_->IsSupportedBluetooth();
    case kReqSMSDataToSendOnce: {
      HRESULT hr = module_->GetSMSDataToSend(arg);
      if (arg) value = reinterpret_cast<SOutgoingSMS*>(arg)->partCount;
      return hr;
    }
    case kReqSMSDataToSend: {
      auto* out = reinterpret_cast<SOutgoingSMS*>(arg);
      if (!out) return E_INVALIDARG;
      out->data = nullptr;
      HRESULT hr = module_->GetSMSDataToSend(arg);
      if (FAILED(hr)) return hr;
      out->data = new std::uint8_t[out->dataLength ? out->dataLength : 1]();
      return module_->GetSMSDataToSend(arg);
    }
    default:
      break;
  }

  if (!connected_ || !connection_) {
    if (m.code == kReqSecurityCode) reply = false;
    return APP_E_NOT_CONNECTED;
  }
  IMobileConnection* c = connection_;
  switch (m.code) {
    case kReqDriverFamily:
      return FamilyOfConnectionType(type_);
    case kReqSecurityCode:
      reply = false;
      c->GetSecurityCode();
      return S_OK;
    case kReqModelName:
      return c->GetModelName(arg);
    case kReqIMEI:
      return c->GetIMEI(arg);
    case kReqSMSCenter:
      return c->GetSMSCenterNumber(arg);
    case kReqCurrentNetwork: {
      char16_t* country = nullptr;
      char16_t* network = nullptr;
      HRESULT hr = c->GetCurrentNetwork(&country, &network);
      if (SUCCEEDED(hr)) {
        auto* codes = new SNetworkCodes{CString(country ? country : u""), CString(network ? network : u"")};
        value = reinterpret_cast<std::intptr_t>(codes);
      }
      SysFreeString(country);
      SysFreeString(network);
      return hr;
    }
    case kReqNumberOfCallerGroups:
      return c->GetNumberOfCallerGroups();
    case kReqGetCallerGroup:
      return c->GetCallerGroup(arg);
    case kReqSetCallerGroup:
      return c->SetCallerGroup(arg);
    case kReqGetOperatorLogo:
      return c->GetOperatorLogo(arg);
    case kReqSetOperatorLogo:
      return c->SetOperatorLogo(arg);
    case kReqRestoreOperatorLogo:
      return c->RestoreOperatorLogo();
    case kReqGetStartupLogo:
      return c->GetStartupLogo(arg);
    case kReqSetStartupLogo:
      return c->SetStartupLogo(arg);
    case kReqPhonebookProperty:
      return c->GetPhonebookProperty(arg);
    case kReqMinMaxOfPhonebook: {
      auto* r = reinterpret_cast<SMinMaxRequest*>(arg);
      if (!r) return E_INVALIDARG;
      return c->GetMinMaxInfoOfPhonebook(r->memory, &r->min, &r->max, &r->count);
    }
    case kReqGetPhonebookEntry:
      return c->GetPhonebookEntry(arg);
    case kReqSavePhonebookEntry:
      return c->SavePhonebookEntry(arg);
    case kReqDeletePhonebookEntry: {
      auto* location = reinterpret_cast<CString*>(arg);
      return location ? c->DeletePhonebookEntry(location->c_str()) : E_INVALIDARG;
    }
    case kReqGetFullPhonebook: {
      // The memory comes from the location text of the contact record.
      auto* contact = reinterpret_cast<CContact*>(arg);
      return contact ? c->GetFullPhonebook(GetMemoryFromString(contact->m_strLocation), arg) : E_INVALIDARG;
    }
    case kReqGetNextContact:
      return c->GetNextContact(arg);
    case kReqGetChangedLog: {
      if (!arg) return E_INVALIDARG;
      std::int32_t number = *reinterpret_cast<std::int32_t*>(arg);
      return c->GetChangedLog(number, arg);
    }
    case kReqGetMaxChangedLog:
      return c->GetMaxChangedLog();
    case kReqConnectToIrMC:
      return c->ConnectToIrMC();
    case kReqDisconnectFromIrMC:
      return c->DisconnectFromIrMC();
    case kReqSMSFolderNames:
      return c->GetSMSFolderNames(arg);
    case kReqSMSFolderStatus: {
      auto* r = reinterpret_cast<SFolderStatusRequest*>(arg);
      return r ? c->GetSMSFolderStatus(r->folder, r->locations) : E_INVALIDARG;
    }
    case kReqGetSMS:
      return c->GetSMS(arg);
    case kReqSaveSMS:
      return c->SaveSMS(arg);
    case kReqDeleteSMS:
      return c->DeleteSMS(arg);
    case kReqSaveSMSFolder:
      return c->SaveSMSFolder(arg);
    case kReqDeleteSMSFolder:
      return c->DeleteSMSFolder(static_cast<std::uint16_t>(m.lParam));
    case kReqInboxOutboxFolderID: {
      std::uint16_t inbox = 0, outbox = 0;
      HRESULT hr = c->GetInboxOutboxFolderID(&inbox, &outbox);
      value = static_cast<std::intptr_t>(std::uint32_t(outbox) << 16 | inbox);
      return hr;
    }
    case kReqGetFullSMSMessages: {
      auto* msg = reinterpret_cast<_SSMSMessage*>(arg);
      return msg ? c->GetFullSMSMessages(msg->memory, arg) : E_INVALIDARG;
    }
    case kReqGetNextSMS:
      return c->GetNextSMS(arg);
    case kReqSMSMemoryStat:
      return c->GetSMSMemoryStat(arg);
    case kReqSMSFolderStat:
      return c->GetSMSFolderStat(static_cast<std::uint16_t>(m.lParam));
    case kReqSMSFlags:
    case kReqPhonebookFlags: {
      std::uint16_t phonebook = 0, sms = 0;
      HRESULT hr = c->GetFlags(&phonebook, &sms);
      value = m.code == kReqSMSFlags ? sms : phonebook;
      return hr;
    }
    case kReqSendSMS:
      return c->SendSMS(arg, validity_);
    case kReqNumberOfRingtones:
      return c->GetNumberOfRingtones();
    case kReqSetRingtone: {
      auto* r = reinterpret_cast<SRingtoneRequest*>(arg);
      return r ? c->SetRingtone(r->position, r->song) : E_INVALIDARG;
    }
    case kReqMakeCall: {
      auto* number = reinterpret_cast<CString*>(arg);
      return number ? c->MakeCall(number->c_str()) : E_INVALIDARG;
    }
    case kReqHangUp:
      return c->HangUp();
    case kReqPickIncomingCall:
      return c->PickIncomingCall();
    case kReqSaveFile: {
      auto* r = reinterpret_cast<SSaveFileRequest*>(arg);
      return r ? c->SaveFile(r->buffer, r->fileName.c_str()) : E_INVALIDARG;
    }
    case kReqSupportedFeatures: {
      std::uint32_t flags = 0;
      HRESULT hr = c->GetSupportedFeatures(&flags);
      value = static_cast<std::intptr_t>(flags);
      return hr;
    }
    default:
      return E_INVALIDARG;
  }
}

}  // namespace quillon
