#pragma once
// The connection factory: builds the link and the driver for a connection
// type and runs the link's start-up. It sits above every driver (device/at,
// device/nokia, device/obex), beside the module's exports, so that the
// component layer below (device/core) needs none of them and a new driver
// joins with one line in the table of connection types.
#include <cstdint>

#include "device/core/interfaces.h"
#include "platform/export.h"

// ct must be 1..9. port: NUL-terminated UTF-16 device path (serial types);
// bdAddr: 6 bytes or null (Bluetooth types). On success *out holds the new
// connection with one reference; on failure nothing stays open.
HRESULT ConnectPhone(ConnectionType ct, const char16_t* port, const std::uint8_t* bdAddr, std::int32_t irmcGet,
                     IMobileConnection** out);

// The name of the first infrared device in range as a system string:
// LINK_E_OPEN when the devices cannot be listed, MM_E_NO_DEVICE when none
// is in range.
HRESULT FirstInfraredDevice(char16_t** name);
