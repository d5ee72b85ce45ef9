/*
 * Runs the single worker thread that owns the device module and its connection. Start spawns Run,
 * which makes sure the linked module is the registered one, creates it and signals started_, then
 * loops. Each message goes to Handle, and a wait that times out triggers Poll. Handle sends each
 * PhoneRequest through Perform, which answers thread-level requests itself and runs the rest
 * against a PhoneContext, then posts the request back to its requester with the result. Module
 * events reach the embedded Sink, which copies their data to the heap for the front end;
 * DisposeMessage frees what any undelivered message owns.
 */
#include "app/core/connection_thread.h"

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/core/mobile_module.h"
#include "device/veldrin.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"

extern "C" HRESULT DllRegisterServer();

namespace quillon {

// The family value is returned as the driver-family request's HRESULT; unlisted types,
// NoneConnection among them, give 0.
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

// Requests are reference-counted, so one Release drops this holder's share. kMsgModel owns a
// string only when its wParam is S_OK, because ResetStatusDisplays posts it with a failure code
// and no string.
void DisposeMessage(const Message& m) {
  if (PhoneRequest* r = RequestOf(m)) {
    // A request nobody waits for any more (or its late reply): the last
    // reference frees it and the data it owns.
    r->Release();
    return;
  }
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
    // The event data is copied before posting, so the message owns its own _SSMSMessage; the
    // receiver deletes it, or DisposeMessage does when the post fails.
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
    // Statuses travel in wParam through uint32_t, so a negative failure code is not sign-extended;
    // every status post in this thread packs them the same way.
    Post(kMsgMakeCall, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)), 0);
    return S_OK;
  }
  HRESULT OnIncomingCall(HRESULT hr, const char16_t* number) override {
    Post(kMsgIncomingCall, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)),
         reinterpret_cast<std::intptr_t>(new CString(number ? number : u"")));
    return S_OK;
  }

 private:
  // Runs on the module's thread; when the front end's queue refuses the message, its payload is
  // freed here.
  void Post(std::uint32_t code, std::uintptr_t w, std::intptr_t l) {
    Message m{code, w, l};
    if (!MessageQueue::PostThreadMessage(owner_->frontEnd_, m)) DisposeMessage(m);
  }
  CConnectionThread* owner_;
};

CConnectionThread::CConnectionThread() : sink_(new Sink(this)) {}

// Stop comes first, so the thread has released the connection the sink is advised on before the
// sink is deleted.
CConnectionThread::~CConnectionThread() {
  Stop();
  delete sink_;
}

// A second call while the thread exists only reports the first creation result. Waiting on
// started_ makes creation_ readable here; on failure Run has already returned, so the join does
// not block.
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
  // creation_ must be stored before started_ is set, since Start reads it as soon as its wait
  // ends.
  HRESULT hr = CoCreateInstance(CLSID_MobileModule, nullptr, CLSCTX_INPROC_SERVER, IID_IMobileModule,
                                reinterpret_cast<void**>(&module_));
  creation_ = hr;
  stopAfterRequests_ = StopAfterRequestsFromEnvironment();
  started_.Set();
  // Without a module there is nothing to serve: the thread ends and Start joins it.
  if (FAILED(hr)) return;

  for (;;) {
    Message m;
    // Poll runs only after a wait that brought no message, so a steady stream of requests
    // postpones polling.
    if (queue.Get(m, ScaledTimeout(ConnectionTimings::kIdleWaitMs))) {
      if (m.code == kMsgQuit) break;
      Handle(m);
      continue;
    }
    Poll();
  }
  // The connection is released before the module that created it.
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

// The reply reuses the message code and lParam, carries the result in wParam, and goes to the
// thread id the requester put in wParam. The request is released instead when no reply is due or
// when the requester's queue refuses the reply.
void CConnectionThread::Handle(const Message& m) {
  PhoneRequest* request = RequestOf(m);
  if (!request) return;  // not a request of the client protocol
  bool reply = true;
  bool performed = false;
  HRESULT hr = Perform(*request, reply, performed);
  // Only requests that actually ran and reach the phone count toward the test hook; refused
  // requests leave performed false.
  if (performed && request->ReachesPhone() && stopAfterRequests_ > 0 && ++requestsDone_ >= stopAfterRequests_) {
    // Test hook: the process dies right after this request reached the
    // phone, before anyone hears the answer.
    ::kill(::getpid(), SIGKILL);
  }
  if (!reply) {
    request->Release();
    return;
  }
  Message r{m.code, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(hr)), m.lParam};
  if (!MessageQueue::PostThreadMessage(static_cast<std::uint32_t>(m.wParam), r)) request->Release();
}

// Battery and signal go to E_FAIL and the model to APP_E_NOT_CONNECTED, so the front end shows
// them as unknown.
void CConnectionThread::ResetStatusDisplays(bool linkLost) {
  PostFrontEnd(kMsgBattery, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(E_FAIL)), 0);
  PostFrontEnd(kMsgSignal, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(E_FAIL)), 0);
  PostFrontEnd(kMsgModel, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(APP_E_NOT_CONNECTED)), 0);
  if (linkLost) PostFrontEnd(kMsgLinkLost, 0, 0);
}

// Connecting while already connected returns S_OK. A failure resets the displays without a
// link-lost notice, and a success code with no connection becomes E_FAIL. On success the poll
// clock restarts, so the first poll waits a full interval.
HRESULT CConnectionThread::Connect(SConnectRequest* request) {
  if (connected_) return S_OK;
  if (connection_) {
    connection_->Release();
    connection_ = nullptr;
  }
  if (!request) return E_INVALIDARG;
  CString port = request->port;
  IMobileConnection* c = nullptr;
  // The profile's speed and waits apply to the links this thread opens.
  VeldrinSetConnectOptions(request->serialSpeed, request->openSettleMs, request->resyncQuietMs);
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

// Resets the displays and reports link lost even when nothing was connected.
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
  // Battery and signal take turns, so each is refreshed every second poll; a failed read is posted
  // as E_FAIL with level 0.
  HRESULT hr = pollBattery_ ? connection_->GetBatteryInfo(&level) : connection_->GetSignalInfo(&level);
  PostFrontEnd(pollBattery_ ? kMsgBattery : kMsgSignal,
               static_cast<std::uintptr_t>(static_cast<std::uint32_t>(FAILED(hr) ? E_FAIL : S_OK)), level);
  pollBattery_ = !pollBattery_;
  CString model;
  // Reading the model version serves as the liveness check; the text itself is discarded.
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
  // The name goes to the front end on the heap; when the read fails no message owns it, so it is
  // deleted here.
  auto* name = new CString;
  if (SUCCEEDED(connection_->GetModelName(reinterpret_cast<std::uint8_t*>(name))))
    PostFrontEnd(kMsgModel, S_OK, reinterpret_cast<std::intptr_t>(name));
  else
    delete name;
}

// kReqDisconnect and the polling requests leave performed false. Every other request gets a
// PhoneContext whose connection is null while disconnected.
HRESULT CConnectionThread::Perform(PhoneRequest& request, bool& reply, bool& performed) {
  switch (request.Code()) {
    case kReqConnect:
      performed = true;
      return Connect(&static_cast<ThreadRequest&>(request).connect);
    case kReqDisconnect:
      Disconnect();
      return S_OK;
    case kReqPausePolling:
      pollingPaused_ = true;
      return S_OK;
    case kReqResumePolling:
      pollingPaused_ = false;
      return S_OK;
    case kReqDriverFamily:
      if (!connected_ || !connection_) return APP_E_NOT_CONNECTED;
      return FamilyOfConnectionType(type_);
    default:
      break;
  }
  // A security-code request gets no reply; Handle releases it after it runs.
  if (request.Code() == kReqSecurityCode) reply = false;
  PhoneContext context;
  context.connection = connected_ ? connection_ : nullptr;
  context.module = module_;
  context.validity = validity_;
  context.type = type_;
  // Requests that need the phone stop here, with performed still false.
  if (request.ReachesPhone() && !context.connection) return APP_E_NOT_CONNECTED;
  performed = true;
  return request.Perform(context);
}

}  // namespace quillon
