#pragma once
// OBEX over a PhoneLink: the links an AT phone's OBEX side runs on, and the
// request/response exchange every OBEX operation uses.
//
// Threads: everything here runs on the requesting thread (one request at a
// time); the link's reader feeds an ObexFramer and hands each response to
// ReadResponse.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "device/link/phone_link.h"
#include "device/obex/obex_packet.h"
#include "platform/bluetooth/bluetooth.h"

namespace obex_link {

// A link that reads OBEX packets over any medium.
std::unique_ptr<PhoneLink> MakeLink(std::unique_ptr<Medium> medium, const char* logFileName, LogMode logMode);
// The infrared service "OBEX" of the first device in range
// ("QDL_ObexInfra.log", created anew).
std::unique_ptr<PhoneLink> MakeInfraLink();
// The phone's Bluetooth OBEX service of `serviceClass` (IrMC sync or object
// push) at `address` (6 bytes, or null for the module's last address)
// ("QDL_ObexBluetooth.log", created anew).
std::unique_ptr<PhoneLink> MakeBluetoothLink(const std::uint8_t* address, std::uint16_t serviceClass,
                                             std::unique_ptr<qbt::BluetoothStack> stack = nullptr);
// Opens the medium (infrared: two tries), starts the reader and marks the
// link connected; a failure closes the link again.
HRESULT Open(PhoneLink& link);

// Sends the packets of one request. Every non-final packet must be answered
// 0x90 within 5 s (else E_FAIL, or the link's failure); the answer to the
// final packet is left for ReadResponse. `sent` is told after each packet.
HRESULT SendRequest(PhoneLink& link, const std::vector<obex::RequestPacket>& packets,
                    const std::function<void(std::size_t done, std::size_t total)>& sent = {});
// The next response within timeoutMs (unscaled): its code and its data
// after the 3 leading bytes. LINK_E_TIMEOUT when none came.
HRESULT ReadResponse(PhoneLink& link, std::uint32_t timeoutMs, std::uint8_t* code, obex::Bytes* data);

}  // namespace obex_link
