#pragma once
// The AT protocol over a PhoneLink: the links of the three AT connection
// types (the same line framing over a serial port, an infrared socket and a
// Bluetooth serial-port channel), their start-up, and the two operations the
// engine uses, SendCommand and ReadLine.
//
// Threads: Open, SendCommand and ReadLine run on the requesting thread
// (one request at a time); the link's reader feeds an AtFramer and offers
// each line to the current driver before ReadLine sees it.
#include <cstdint>
#include <memory>
#include <string>

#include "device/at/at_timeouts.h"
#include "device/link/phone_link.h"
#include "platform/bluetooth/bluetooth.h"

// See device/veldrin.h.
extern "C" VELDRIN_API void VeldrinSetConnectOptions(std::uint32_t serialBaud, std::uint32_t openSettleMs,
                                                     std::uint32_t resyncQuietMs);

namespace at_link {
// What the connection settings of a phone's profile change in the AT
// connections opened next on the calling thread: the serial speed (serial
// types only; 0 the default) and the two waits of the start-up, which a
// profile may shorten below the table's values but never lengthen. Set by
// VeldrinSetConnectOptions.
struct ConnectOptions {
  std::uint32_t serialBaud = 0;
  std::uint32_t openSettleMs = at_timeouts::kSerialSettleMs;
  std::uint32_t resyncQuietMs = at_timeouts::kResyncQuietMs;
};
const ConnectOptions& CurrentConnectOptions();

// An AT link over any medium.
std::unique_ptr<PhoneLink> MakeLink(std::unique_ptr<Medium> medium, const char* logFileName, LogMode logMode);
// The AT links of the connection types, with their log files:
// "QDL_GeneralSerial.log" (serial, created anew), "QDL_GeneralInfra.log"
// (infrared "IrDA:IrCOMM" in nine-wire mode, created anew),
// "QDL_GeneralBT.log" (Bluetooth serial-port service; `address` 6 bytes or
// null; created anew by the factory, appended to when rebuilt).
std::unique_ptr<PhoneLink> MakeSerialLink(std::string portPath, std::uint32_t baud = 0);
std::unique_ptr<PhoneLink> MakeInfraLink();
std::unique_ptr<PhoneLink> MakeBluetoothLink(const std::uint8_t* address, LogMode logMode,
                                             std::unique_ptr<qbt::BluetoothStack> stack = nullptr);

// Start-up of an AT link: opens the medium (infrared: two tries; serial:
// then lets the port settle for openSettleMs of the current options),
// starts the reader, resynchronises with the
// phone, runs the handshake ("ATE0", then the driver's message format and
// phonebook description).
// Any failure closes the link again.
HRESULT Open(PhoneLink& link);
// Takes the low byte of every character, appends CR when asked, writes.
HRESULT SendCommand(PhoneLink& link, const CString& text, bool appendCR);
// Next handed-off line (the prompt arrives as ">"), or LINK_E_TIMEOUT with
// `text` unchanged.
HRESULT ReadLine(PhoneLink& link, CString& text, std::uint32_t timeoutMs);
// A phone may still be answering a command of an earlier session that was
// cut off (a long phonebook read): waits until the line is quiet, then
// until an "AT" of ours is answered by its "OK", so that no old answer is
// taken for a new one. Its outcome is left to the handshake that follows.
void Resynchronise(PhoneLink& link);
// "ATE0" and the answer; then the driver's message format and phonebook
// description. untilOk: read lines until "ok" (Bluetooth) instead of
// allowing exactly one echo line.
HRESULT Handshake(PhoneLink& link, std::uint32_t lineMs, bool untilOk);
}  // namespace at_link
