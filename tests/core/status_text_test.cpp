// Statuses that share a value read as the operation that produced them.
#include "device/status_text.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs a status with the operation that produced it. A value defined under two names
// must read as the name that fits the operation, and a value with no text falls back to its
// hexadecimal form.
TEST(DescribeStatus, CoincidingValuesReadAsTheirOperation) {
  struct Case {
    HRESULT hr;
    StatusOperation op;
    const char* text;
  } cases[] = {
      {BT_E_NO_DEVICE, StatusOperation::kConnect, "no Bluetooth phone answered or the service is not offered"},
      {MM_E_EMPTY_LOCATION, StatusOperation::kMessages, "the phone reported no entries for this location or memory"},
      {MM_E_EMPTY_LOCATION, StatusOperation::kPhonebook, "the phone reported no entries for this location or memory"},
      {MM_S_SENT, StatusOperation::kSend, "the phone accepted the message"},
      {MM_S_NO_MORE, StatusOperation::kPhonebook, "no further entries"},
      {MM_S_RANGE_ONLY, StatusOperation::kPhonebook, "done; the phone gave only the range of its locations"},
      {MM_S_INCOMPLETE, StatusOperation::kOther, "done; more follows"},
      {SMS_E_TOO_MANY_PARTS, StatusOperation::kSend, "the text is too long: it would need more than 255 messages"},
      {LINK_E_TIMEOUT, StatusOperation::kOther, "the phone did not answer in time"},
      {static_cast<HRESULT>(0x80001234u), StatusOperation::kOther, "status 0x80001234"},
  };
  // std::hex makes a failing case name its status in hexadecimal in the failure message.
  for (const Case& c : cases) EXPECT_EQ(DescribeStatus(c.hr, c.op), c.text) << std::hex << c.hr;
}

// Pins the values that coincide: BT_E_NO_DEVICE and MM_E_EMPTY_LOCATION share 0x81000003, the sent
// and no-more successes share 3, and the range-only and incomplete successes share 2.
// DescribeStatus can tell them apart only through the operation.
TEST(DescribeStatus, SharedValuesAreTheOnesTheInterfaceDefines) {
  EXPECT_EQ(static_cast<std::uint32_t>(MM_E_EMPTY_LOCATION), 0x81000003u);
  EXPECT_EQ(BT_E_NO_DEVICE, MM_E_EMPTY_LOCATION);
  EXPECT_EQ(MM_S_SENT, 3);
  EXPECT_EQ(MM_S_NO_MORE, 3);
  EXPECT_EQ(MM_S_RANGE_ONLY, 2);
  EXPECT_EQ(MM_S_INCOMPLETE, 2);
  // A new status must not collide with one that crosses the interface.
  for (HRESULT other : {LINK_E_SOCKET, LINK_E_OPEN, LINK_E_TIMEOUT, LINK_E_NOT_CONNECTED, LINK_E_THREAD,
                        SMS_E_BAD_PDU, CALL_E_BUSY, CALL_E_NO_CARRIER, MM_E_NOT_SUPPORTED, MM_E_NO_DEVICE})
    EXPECT_NE(SMS_E_TOO_MANY_PARTS, other);
}

}  // namespace
