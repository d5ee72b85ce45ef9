#pragma once
// The three AT links: the same line framing and start-up over a serial
// port, an infrared socket and a Bluetooth serial-port channel.
//
// Threads: Open, Close, SendCommand and ReadLine run on the requesting
// thread (one request at a time); the reader thread (started by Open) runs
// AtReaderLoop, which frames lines with AtLineSyntax, offers each line to
// the current driver's OnUnsolicitedMessage and hands the rest to ReadLine.
// The driver owns the link; the link points back at the driver (not owned).
#include <cstdint>
#include <string>

#include "device/link/bluetooth_link.h"
#include "device/link/irda_link.h"
#include "device/link/serial_link.h"

// Shared by the three links (they derive from different media).
namespace at_link {
// Takes the low byte of every character, appends CR when asked, writes.
HRESULT SendCommand(PhoneLink& link, const CString& text, bool appendCR);
// Next handed-off line (the prompt arrives as ">"), or LINK_E_TIMEOUT with
// `text` unchanged.
HRESULT ReadLine(PhoneLink& link, CString& text, std::uint32_t timeoutMs);
// Reader thread body; returns when the link's stop is requested.
void ReaderLoop(PhoneLink& link);
// "ATE0" and the answer; then the driver's message format and phonebook
// description. untilOk: read lines until "ok" (Bluetooth) instead of
// allowing exactly one echo line.
HRESULT Handshake(PhoneLink& link, std::uint32_t lineMs, bool untilOk);
}  // namespace at_link

class GeneralSerialLink : public SerialLink {
 public:
  explicit GeneralSerialLink(std::string portPath);
  ~GeneralSerialLink() override;
  HRESULT SendCommand(const CString& text, bool appendCR) override;
  HRESULT ReadLine(CString& text, std::uint32_t timeoutMs) override;
  // Opens and configures the port, starts the reader, runs the handshake.
  // Any failure closes the link again.
  HRESULT Open() override;

 private:
  std::string path_;
};

class GeneralInfraLink : public IrdaSocketLink {
 public:
  GeneralInfraLink();
  ~GeneralInfraLink() override;
  HRESULT SendCommand(const CString& text, bool appendCR) override;
  HRESULT ReadLine(CString& text, std::uint32_t timeoutMs) override;
  // Connects to "IrDA:IrCOMM" in nine-wire mode (two tries), starts the
  // reader, runs the handshake.
  HRESULT Open() override;
};

class GeneralBluetoothLink : public BluetoothLink {
 public:
  // address: 6 bytes or null (then the module's last address, or inquiry).
  GeneralBluetoothLink(const std::uint8_t* address, LogMode logMode,
                       std::unique_ptr<qbt::BluetoothStack> stack = nullptr);
  ~GeneralBluetoothLink() override;
  HRESULT SendCommand(const CString& text, bool appendCR) override;
  HRESULT ReadLine(CString& text, std::uint32_t timeoutMs) override;
  HRESULT Open() override;

 private:
  std::uint8_t address_[6] = {0, 0, 0, 0, 0, 0};
  bool hasAddress_ = false;
};
