#pragma once
// The simulated stack's device.json, read as outside input: whatever plays
// the phone writes it. Unknown keys are ignored, malformed entries skipped.
//   {"name": "Demo phone", "class": 5898756,
//    "services": [{"uuid": "0x1101", "name": "Serial Port", "channel": 1}]}
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bluetooth/bluetooth.h"

namespace qbt {

struct DeviceRecord {
  std::string name;
  std::uint32_t cod = 0;  // 24-bit class of device
  std::vector<ServiceRecord> services;
};

// Longest device.json we read.
inline constexpr std::size_t kMaxDeviceRecordSize = 64 * 1024;

// False when the text is not a JSON object (or too long); true with the
// fields that were well-formed otherwise.
VELDRIN_API bool ParseDeviceRecord(std::string_view json, DeviceRecord* out);

}  // namespace qbt
