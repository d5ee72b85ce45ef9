#pragma once
// NokiaLink: Nokia's message protocol over a PhoneLink — the four link
// types of the Nokia connection types, their start-ups, and sending:
//
//   type            medium                              framing              log file
//   NokiaCable      serial port, data cable             FBUS, frame id 0x1E  QDL_FBUSSerial.log
//   NokiaDirectIR   raw infrared port as serial port     FBUS, frame id 0x1C  QDL_FBUSSerial.log
//   NokiaInfrared   infrared socket, "Nokia:PhoNet"     PhoNet, 0x14         QDL_PhonetInfra.log
//   NokiaBluetooth  Bluetooth serial-port channel        PhoNet, 0x19         QDL_Bluetooth.log
//
// FBUS sends each frame and waits for the phone to acknowledge it (three
// tries of 500 ms); PhoNet writes the frame and is done. The infrared
// PhoNet link refreshes itself every 50 messages (reopening the socket on
// systems that lose such links silently, then starting the phone's
// session again).
//
// Threads: everything here runs on the requesting thread, one request at a
// time; the PhoneLink's reader feeds the framer, writes FBUS
// acknowledgements and hands messages to WaitForReply.
// Ownership: the connection object (the current driver) owns the
// NokiaLink, which owns the PhoneLink; the driver pointer is not owned and
// changes when the probing driver hands the link to the family driver.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/core/interfaces.h"
#include "device/link/phone_link.h"
#include "device/nokia/fbus.h"
#include "platform/bluetooth/bluetooth.h"

class NokiaDriver;

class NokiaLink final : private LinkClient {
 public:
  // The links of the four connection types. `portPath`: the serial device;
  // `address`: 6 bytes or null (Bluetooth); `stack`: null for the stack
  // the environment chooses.
  static std::unique_ptr<NokiaLink> Make(ConnectionType type, const std::string& portPath,
                                         const std::uint8_t* address,
                                         std::unique_ptr<qbt::BluetoothStack> stack = nullptr);
  // Over any medium (tests): the framing of `type` on `medium`.
  NokiaLink(ConnectionType type, std::unique_ptr<Medium> medium, const char* logFileName);
  ~NokiaLink();
  NokiaLink(const NokiaLink&) = delete;
  NokiaLink& operator=(const NokiaLink&) = delete;

  ConnectionType Type() const { return type_; }
  bool IsFbus() const { return type_ == NokiaCable || type_ == NokiaDirectIR; }
  PhoneLink& Link() { return *link_; }

  // The driver that receives unsolicited messages and whose identity the
  // start-up reads. Set before Open, or while the reader is paused.
  void SetDriver(NokiaDriver* driver);
  NokiaDriver* Driver() const { return driver_; }

  // Start-up of the link's type; ends with the driver's GetModelVersion,
  // so the driver knows the phone's product code. Any failure closes the
  // link again.
  HRESULT Open();
  HRESULT Close();
  // PhoNet links: the reader stops between frames / goes on. FBUS links:
  // E_INVALIDARG, nothing happens.
  HRESULT Pause();
  HRESULT Resume();
  // Once the final driver is installed: its phonebook description, its
  // post-connect step, and the SMS counters (a phone that cannot tell them
  // does not fail the connection). The phonebook description's status.
  HRESULT AfterConnect();

  // Frames and sends one message: S_OK, LINK_E_NOT_CONNECTED, LINK_E_TIMEOUT
  // (an FBUS frame never acknowledged), E_FAIL (a write failed, or a
  // message too long for one PhoNet frame).
  HRESULT SendMessage(std::uint8_t type, std::span<const std::uint8_t> data);
  HRESULT WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                       std::span<const std::uint16_t> subtypes);
  HRESULT WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs);

  // PhoNet: messages sent since the medium was last opened (the SMS sender
  // resets it so that no refresh falls between the parts of a message).
  void ResetSendCounter() { sendCounter_ = 0; }
  int SendCounter() const { return sendCounter_; }
  // FBUS: the sequence number the next frame will carry.
  std::uint8_t Sequence() const { return sender_.Sequence(); }

 private:
  HRESULT StartCable(bool directInfrared);
  HRESULT StartInfrared();
  HRESULT StartBluetooth();
  // Starts the reader, sets the connected flag, reads the product code.
  HRESULT Finish();
  // LinkClient, on the reader thread: the link stands between the reader
  // and the driver. A message from the phone while the last frame of a
  // request waits for its acknowledgement proves the frame arrived (the
  // phone answers only whole requests): it counts as the acknowledgement
  // that was lost on the way.
  int OnUnsolicitedUnit(const FrameUnit& unit) override;
  bool AcceptPartialUnit(const LinkMessage& message) override;
  MobileConnectionBase* AsConnection() override;

  HRESULT SendFbus(std::uint8_t type, std::span<const std::uint8_t> data);
  HRESULT SendPhonet(std::uint8_t type, std::span<const std::uint8_t> data);
  HRESULT Refresh();
  // Writes `count` copies of `byte`.
  HRESULT WriteTrain(std::uint8_t byte, std::size_t count, std::uint8_t last);
  // Reads and drops what the phone answers until it stays quiet for `ms`.
  void Drain(std::uint32_t ms);

  const ConnectionType type_;
  std::unique_ptr<PhoneLink> link_;
  NokiaDriver* driver_ = nullptr;
  fbus::Sender sender_;
  int sendCounter_ = 0;
  std::atomic<bool> lastFrameOut_{false};
};
