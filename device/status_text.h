#pragma once
// What a status means to a user. A few values that cross the component
// interface coincide (0x81000003 is "no Bluetooth phone answered" when
// connecting and "the location is empty" when reading a storage; 2 and 3
// are different successes of different operations), so the text depends on
// the operation that produced the status.
#include <string>

#include "platform/export.h"
#include "platform/status.h"

enum class StatusOperation {
  kConnect,    // IMobileModule::Connect and the link start-up
  kPhonebook,  // sizing, reading and writing phonebook memories
  kMessages,   // reading, listing, storing and deleting messages
  kSend,       // sending a message
  kOther,
};

// A short English text ("no Bluetooth phone answered"); "status 0x%08X"
// for a value without one.
VELDRIN_API std::string DescribeStatus(HRESULT hr, StatusOperation op);
