#pragma once
// What a phone says about itself beyond model and serial number: its
// maker, its firmware and the subscriber identity of its SIM. A driver
// that can ask offers this beside IMobileConnection; the caller finds it
// with a dynamic_cast on the connection object and gets nothing from a
// driver without it.
#include "platform/cstring.h"
#include "platform/export.h"
#include "platform/status.h"

struct VELDRIN_API SPhoneIdentity {
  CString manufacturer;
  CString firmware;
  CString imsi;  // empty: no SIM, or locked
};

// Seen across the module boundary: its type must be the same on both sides.
class VELDRIN_API IPhoneIdentity {
 public:
  // Fills what the phone answers; S_OK when it answered at least the
  // manufacturer, a link status when the link failed.
  virtual HRESULT GetIdentity(SPhoneIdentity* identity) = 0;

 protected:
  ~IPhoneIdentity() = default;
};
