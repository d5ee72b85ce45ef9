#pragma once
// LinkClient: what a link calls in the driver that currently uses it. The
// link's reader thread offers it every unit the framer marks for offering
// (unsolicited result codes, incoming-call and new-message indications,
// Nokia's unsolicited messages) before any hand-off to a request.
//
// The phone drivers' common base (MobileConnectionBase, device/core)
// implements it; the link knows no driver beyond this.
#include "device/link/framer.h"

class MobileConnectionBase;
struct LinkMessage;

// What OnUnsolicitedUnit answers.
constexpr int kUnitConsumed = 0;
constexpr int kUnitNotConsumed = 2;

class LinkClient {
 public:
  // Reader thread: kUnitConsumed when the driver took the unit (it must
  // copy what it keeps), kUnitNotConsumed when it is a response.
  virtual int OnUnsolicitedUnit(const FrameUnit& unit) = 0;
  // Requesting thread: a LINK_S_PARTIAL message matched a wait; true turns
  // it into a complete reply.
  virtual bool AcceptPartialUnit(const LinkMessage& message) { return false; }
  // The phone driver behind this client, for protocol start-up code that
  // calls the driver's own operations; null for other clients.
  virtual MobileConnectionBase* AsConnection() { return nullptr; }

 protected:
  ~LinkClient() = default;
};
