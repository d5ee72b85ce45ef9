#pragma once
// CConnectionThread: the one thread that calls the device module's
// IMobileConnection. Other threads post requests (requests.h) and wait for
// the reply in their own queue; the thread also polls a connected phone
// while idle, so a lost link is noticed, and forwards the module's events.
//
// Ownership: the thread creates and releases its own MobileModule and the
// connection. Every request is a PhoneRequest (phone_client.h) that owns
// its data; the thread holds a reference while it works on it and hands it
// back with the reply, so a requester that stopped waiting leaves nothing
// behind that this thread could write into. The event sink is part of this object
// and only copies event data and posts it to the front end's thread.
#include <atomic>
#include <cstdint>
#include <thread>

#include "app/core/phone_client.h"
#include "app/core/requests.h"
#include "device/core/interfaces.h"
#include "platform/sync.h"

namespace quillon {

// Timings of the idle loop, before ScaledTimeout.
struct ConnectionTimings {
  static constexpr std::uint32_t kIdleWaitMs = 1500;     // wait for a request while idle
  static constexpr std::uint32_t kPollIntervalMs = 700;  // minimum time between polls
};

class CConnectionThread {
 public:
  CConnectionThread();
  ~CConnectionThread();
  CConnectionThread(const CConnectionThread&) = delete;
  CConnectionThread& operator=(const CConnectionThread&) = delete;

  // Starts the thread; status messages and events go to `frontEndThread`.
  // Returns false when the device module could not be created (the status
  // is in CreationStatus()).
  bool Start(std::uint32_t frontEndThread);
  // Disconnects, ends the thread and waits for it.
  void Stop();

  std::uint32_t ThreadId() const { return threadId_; }
  HRESULT CreationStatus() const { return creation_; }
  bool IsConnected() const { return connected_; }
  // The validity octet SendSMS requests use.
  void SetValidity(std::uint8_t v) { validity_ = v; }

 private:
  class Sink;
  void Run();
  void Handle(const Message& m);
  HRESULT Perform(PhoneRequest& request, bool& reply, bool& performed);
  HRESULT Connect(SConnectRequest* request);
  void Disconnect();
  void Poll();
  void PostFrontEnd(std::uint32_t code, std::uintptr_t w, std::intptr_t l);
  void ResetStatusDisplays(bool linkLost);

  std::thread thread_;
  std::uint32_t threadId_ = 0;
  std::uint32_t frontEnd_ = 0;
  Event started_{true};
  HRESULT creation_ = S_OK;
  IMobileModule* module_ = nullptr;
  IMobileConnection* connection_ = nullptr;
  ConnectionType type_ = NoneConnection;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint8_t> validity_{255};
  bool pollingPaused_ = false;
  bool pollBattery_ = true;
  std::uint32_t lastPoll_ = 0;
  long stopAfterRequests_ = 0;  // test hook, see StopAfterRequestsFromEnvironment
  long requestsDone_ = 0;
  Sink* sink_;
};

// Driver family of a connection type: 3 AT, 1 Nokia, 2 OBEX, 0 none.
std::int32_t FamilyOfConnectionType(ConnectionType type);

}  // namespace quillon
