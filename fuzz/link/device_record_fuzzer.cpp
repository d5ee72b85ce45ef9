// The simulated Bluetooth stack's device.json reader on arbitrary bytes:
// either a record or a refusal, never a crash, and every channel it keeps
// is a real RFCOMM channel.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/bluetooth/device_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbt::DeviceRecord r;
  if (!qbt::ParseDeviceRecord(std::string_view(reinterpret_cast<const char*>(data), size), &r)) return 0;
  if (r.cod > 0xFFFFFF) std::abort();
  for (const qbt::ServiceRecord& s : r.services) {
    std::uint8_t ch = 0;
    bool has = s.FindRfcommScn(&ch);
    if (has != (s.channel != -1) || (has && (ch < 1 || ch > 30))) std::abort();
  }
  return 0;
}
