#pragma once
// A profile's dialer (app/core/dialer.h) together with what it takes from the application:
// caller names from the profile's phonebook, the call lists written back
// to the profile list, the call sound on an incoming call. Front ends keep
// one for the profile whose calls they show and feed it keys and events.
//
// Thread rules: the thread that owns the AppCore (its stores and the
// profile list) owns the session; the dialer's phone requests block it
// until the connection thread answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/app_core.h"
#include "app/core/call_sound.h"
#include "app/core/dialer.h"

namespace quillon {

class DialerSession {
 public:
  // `raise` runs when an incoming call finds the dialer idle;
  // `storeFailed` when the call lists could not be written (with why).
  DialerSession(AppCore& app, std::uint32_t profileId, std::function<void()> raise = {},
                std::function<void(const std::string&)> storeFailed = {});
  DialerSession(const DialerSession&) = delete;
  DialerSession& operator=(const DialerSession&) = delete;

  std::uint32_t ProfileId() const { return id_; }
  Dialer& Phone() { return *dialer_; }
  // The call lists as the profile holds them.
  const std::vector<SCallEntry>& Dialled() const { return profile_.m_dialledNumbers; }
  const std::vector<SCallEntry>& Received() const { return profile_.m_receivedCalls; }

  // The phone reports a call: the dialer takes it (or drops it while it
  // shows a call of its own) and the call sound plays when it took it.
  bool OnIncomingCall(const CString& number);

 private:
  CString NameOf(const CString& number);
  void StoreLists();

  AppCore& app_;
  std::uint32_t id_;
  CProfileItem profile_;  // the dialer's copy; its lists go back to the profile list
  std::unique_ptr<ClientDialerPhone> phone_;
  std::unique_ptr<Dialer> dialer_;
  std::function<void(const std::string&)> storeFailed_;
  SoundPlayer sound_;
};

}  // namespace quillon
