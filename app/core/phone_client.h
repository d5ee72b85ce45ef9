#pragma once
// The typed client of the connection thread: one method per phone
// operation. Each call builds a request object that owns a copy of its
// data, hands one reference to the connection thread and keeps one; the
// data is copied back to the caller only when the reply arrives.
//
// Ownership and cancellation: a request is reference counted. When the
// caller's wait ends early (the cancel event, a time-out), the caller drops
// its reference and returns APP_E_CANCELLED at once; the connection thread
// keeps working on the request's own copy and frees it when done, so no
// thread ever writes into memory its owner has freed. What the phone did in
// that case is not known to the caller: an operation that changes the
// phone reports it through OutcomeUnknown(), and the stores record their
// intent before such a call (app/core/intent_log.h), so the next run checks
// the phone before writing again.
//
// Replies are matched by request, not only by code: a late reply to a
// cancelled request is recognised and dropped, never taken for the answer
// to a newer request with the same code.
//
// Thread rules: a PhoneClient belongs to the thread that waits on it (its
// queue receives the replies); several threads may each have their own
// client for the same connection thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/message_queue.h"
#include "app/core/requests.h"
#include "device/codec/sms.h"
#include "device/core/interfaces.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/media/ringtone.h"
#include "platform/cstring.h"
#include "platform/sync.h"

namespace quillon {

// What a request's Perform sees on the connection thread.
struct PhoneContext {
  IMobileConnection* connection = nullptr;  // null when not connected
  IMobileModule* module = nullptr;
  std::uint8_t validity = 255;
  ConnectionType type = NoneConnection;
};

// One request in flight. The connection thread calls Perform (or handles
// the thread's own codes itself) and posts the request back as the reply.
class PhoneRequest {
 public:
  explicit PhoneRequest(std::uint32_t code) : code_(code) {}
  virtual ~PhoneRequest() = default;
  PhoneRequest(const PhoneRequest&) = delete;
  PhoneRequest& operator=(const PhoneRequest&) = delete;

  std::uint32_t Code() const { return code_; }
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Runs on the connection thread; `value` is the request's small result.
  virtual HRESULT Perform(PhoneContext& c) = 0;
  // True when the operation talks to the phone (the test hook counts them).
  virtual bool ReachesPhone() const { return true; }

  std::intptr_t value = 0;

 private:
  std::uint32_t code_;
  std::atomic<int> refs_{1};
};

// A request of the thread's own (connect, disconnect, polling, family):
// the connection thread handles it, Perform is not called.
class ThreadRequest : public PhoneRequest {
 public:
  using PhoneRequest::PhoneRequest;
  HRESULT Perform(PhoneContext&) override { return E_INVALIDARG; }
  bool ReachesPhone() const override { return Code() == kReqConnect; }
  SConnectRequest connect;  // kReqConnect only
};

// The reply's request, or null when `m` is no reply of the client protocol.
PhoneRequest* RequestOf(const Message& m);
bool IsRequestCode(std::uint32_t code);

class PhoneClient {
 public:
  // `connectionThread`: the thread to send to; `cancel` ends a wait early;
  // messages arriving meanwhile go to `dispatch` (received SMS and
  // locations are kept aside as the modal wait always does).
  PhoneClient(std::uint32_t connectionThread, Event* cancel, Dispatcher dispatch = {}, bool strict = false);

  // Whether a failed call may still have changed the phone: the request
  // left before the wait ended, or the link broke or timed out while it
  // ran. False for a definite refusal (the phone answered an error) and
  // for a call that never reached the phone.
  static bool OutcomeUnknown(HRESULT hr);

  // --- the connection thread's own requests
  HRESULT Connect(const SConnectRequest& request);
  HRESULT Disconnect();
  HRESULT PausePolling();
  HRESULT ResumePolling();
  // The driver family (3 AT, 1 Nokia, 2 OBEX) as the status, or a failure.
  HRESULT DriverFamily();

  // --- identity
  HRESULT GetModelName(CString& out);
  HRESULT GetIMEI(CString& out);
  HRESULT GetSMSCenterNumber(CString& out);
  HRESULT GetCurrentNetwork(CString& country, CString& network);
  HRESULT GetSupportedFeatures(std::uint32_t& flags);
  HRESULT GetLastBDAddr(std::uint8_t address[6]);
  HRESULT IsSupportedBluetooth();
  void GetSecurityCode();  // no reply

  // --- caller groups and logos (records of the device module)
  HRESULT GetNumberOfCallerGroups();  // count as the status
  HRESULT GetCallerGroup(SCallerGroup& group);
  HRESULT SetCallerGroup(const SCallerGroup& group);
  // The phone's operator logo (network codes and picture); the picture is
  // null when the phone has none.
  HRESULT GetOperatorLogo(SOperatorLogo& logo);
  HRESULT SetOperatorLogo(const SOperatorLogo& logo);
  HRESULT RestoreOperatorLogo();
  HRESULT GetStartupLogo(SOperatorLogo& logo);  // only the picture is used
  HRESULT SetStartupLogo(const SOperatorLogo& logo);
  HRESULT SetRingtone(const CRingtone& ringtone);

  // --- phonebook
  HRESULT GetPhonebookProperty(CPhonebookProperty& property);
  HRESULT GetMinMaxInfoOfPhonebook(SMinMaxRequest& info);
  HRESULT GetPhonebookEntry(CContact& contact);
  HRESULT SavePhonebookEntry(CContact& contact);
  HRESULT DeletePhonebookEntry(const CString& location);
  // The memory comes from the contact's location text.
  HRESULT GetFullPhonebook(CContact& contact);
  HRESULT GetNextContact(CContact& contact);
  HRESULT ConnectToIrMC();
  HRESULT DisconnectFromIrMC();
  HRESULT GetMaxChangedLog();  // count as the status
  // The phone's change log since change counter `since`.
  HRESULT GetChangedLog(std::int32_t since, SChangedLog& log);

  // --- SMS
  HRESULT GetSMSFolderNames(CSMSFolderArray& folders);
  HRESULT SaveSMSFolder(const SSMSFolder& folder);
  HRESULT DeleteSMSFolder(std::uint16_t folder);
  HRESULT GetInboxOutboxFolderID(std::uint16_t& inbox, std::uint16_t& outbox);
  HRESULT GetSMS(_SSMSMessage& message);
  HRESULT SaveSMS(_SSMSMessage& message);
  HRESULT DeleteSMS(const SSMSLocation& location);
  HRESULT GetFullSMSMessages(_SSMSMessage& message);  // the memory from the record
  HRESULT GetNextSMS(_SSMSMessage& message);
  HRESULT GetSMSMemoryStat(SSMSMemoryStat& stat);
  HRESULT GetSMSFolderStat(std::uint16_t folder);
  HRESULT GetFlags(std::uint16_t& smsFlags, std::uint16_t& phonebookFlags);
  // Assembles the transfer units of `sms` (its data block comes back in
  // `data`, owned by the caller).
  HRESULT GetSMSDataToSend(SOutgoingSMS& sms, std::vector<std::uint8_t>& data);
  // Sends one part; `sms.data` must point to `data`'s block.
  HRESULT SendSMS(SOutgoingSMS& sms, const std::vector<std::uint8_t>& data);

  // --- files: `window` is the progress object the module reports to (the
  // request keeps it alive until the transfer ends).
  HRESULT SaveFile(std::shared_ptr<void> window, std::uint8_t* windowBytes, const CString& fileName);

  // --- calls
  HRESULT MakeCall(const CString& number);
  HRESULT HangUp();
  HRESULT PickIncomingCall();

  // Sends a request built by the caller and waits for it; the request is
  // released here in every case.
  HRESULT Send(PhoneRequest* request, std::intptr_t* value = nullptr);

 private:
  template <class T, class F>
  HRESULT Call(std::uint32_t code, T& data, F perform, bool copyBack = true);

  std::uint32_t thread_;
  Event* cancel_;
  Dispatcher dispatch_;
  bool strict_;
};

// The connection thread's test hook: after this many phone requests the
// process kills itself, as if the user had pulled the plug at that request
// boundary. Read from QUILLON_TEST_STOP_AFTER_REQUESTS; 0 = off.
long StopAfterRequestsFromEnvironment();

}  // namespace quillon
