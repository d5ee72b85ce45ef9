// The interfaces are shared with the application as binary tables of
// operations: a method moved or added in the middle breaks every caller
// built against the old table. These checks pin the slots that matter.
#include <gtest/gtest.h>

#include <cstring>

#include "device/core/connection_base.h"
#include "device/core/interfaces.h"

namespace {

// Slot of a virtual member function in the Itanium C++ ABI: the pointer to
// member holds 1 + the byte offset into the table.
template <class F>
std::ptrdiff_t Slot(F f) {
  static_assert(sizeof(F) == 2 * sizeof(void*));
  std::ptrdiff_t raw = 0;
  std::memcpy(&raw, &f, sizeof raw);
  EXPECT_EQ(raw % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual function";
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(InterfaceSlots, MobileConnectionFollowsIUnknownDirectly) {
  // Table slot = 2 (after QueryInterface, AddRef, Release) + method number.
  EXPECT_EQ(Slot(&IMobileConnection::GetSignalInfo), 2 + 1);
  EXPECT_EQ(Slot(&IMobileConnection::Advise), 2 + 4);
  EXPECT_EQ(Slot(&IMobileConnection::InitiateConnection), 2 + 10);
  EXPECT_EQ(Slot(&IMobileConnection::GetCurrentNetwork), 2 + 15);
  EXPECT_EQ(Slot(&IMobileConnection::GetSMS), 2 + 24);
  EXPECT_EQ(Slot(&IMobileConnection::SendRingtone), 2 + 31);
  EXPECT_EQ(Slot(&IMobileConnection::GetPhonebookProperty), 2 + 39);
  EXPECT_EQ(Slot(&IMobileConnection::MakeCall), 2 + 48);
  EXPECT_EQ(Slot(&IMobileConnection::GetSupportedFeatures), 2 + 54);
}

TEST(InterfaceSlots, DriverOperationsFollowTheFiftyFourMethods) {
  EXPECT_EQ(Slot(&MobileConnectionBase::SetMessageFormat), 57);
  EXPECT_EQ(Slot(&MobileConnectionBase::GetDriverRevision), 58);
  EXPECT_EQ(Slot(&MobileConnectionBase::ReadPhonebookProperty), 59);
  EXPECT_EQ(Slot(&MobileConnectionBase::PostConnectInit), 60);
  EXPECT_EQ(Slot(&MobileConnectionBase::NeedsPeriodicReopen), 61);
  // 62 and 63: the destructor's two entries.
  EXPECT_EQ(Slot(&MobileConnectionBase::ReservedOperation), 64);
  EXPECT_EQ(Slot(&MobileConnectionBase::OnUnsolicitedMessage), 65);
  EXPECT_EQ(Slot(&MobileConnectionBase::AcceptPartialMessage), 66);
}

TEST(InterfaceSlots, MobileModuleFollowsIDispatch) {
  EXPECT_EQ(Slot(&IMobileModule::GetBitmap), 7);
  EXPECT_EQ(Slot(&IMobileModule::Connect), 8);
  EXPECT_EQ(Slot(&IMobileModule::GetSMSDataToSend), 9);
  EXPECT_EQ(Slot(&IMobileModule::GetLastBDAddr), 10);
  EXPECT_EQ(Slot(&IMobileModule::IsSupportedBluetooth), 11);
}

TEST(InterfaceSlots, EventsInTheirOrder) {
  EXPECT_EQ(Slot(&IMobileEvents::OnSMSReceived), 3);
  EXPECT_EQ(Slot(&IMobileEvents::OnSMSSent), 4);
  EXPECT_EQ(Slot(&IMobileEvents::OnSMSLocationReceived), 5);
  EXPECT_EQ(Slot(&IMobileEvents::OnInboxChanged), 6);
  EXPECT_EQ(Slot(&IMobileEvents::OnMakeCall), 7);
  EXPECT_EQ(Slot(&IMobileEvents::OnIncomingCall), 8);
}

}  // namespace
