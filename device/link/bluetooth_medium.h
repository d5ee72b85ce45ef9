#pragma once
// BluetoothMedium: an RFCOMM channel of a phone's service (the serial-port
// profile for AT phones), through the Bluetooth stack of
// platform/bluetooth.
//
// Threads: the stack's callback thread fills the 16384-byte receive buffer
// (under its own lock) and reports inquiry, discovery and connection
// events; the reader thread drains the buffer through Read; the requesting
// thread runs Open, ConnectBluetooth and Close, and any sender Write. Only
// one Bluetooth connect runs at a time in the module (the last address and
// the discovery cache are module-wide).
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device/link/medium.h"
#include "platform/sync.h"
#include "platform/bluetooth/bluetooth.h"

// Module-wide Bluetooth state: the last device address (all zero at load)
// and the discovery cache of up to 16 records that belongs to it. Read by
// the connection factory (GetLastBDAddr) and written by the Bluetooth
// start-up.
void GetLastBluetoothAddress(std::uint8_t out[6]);
void SetLastBluetoothAddress(const std::uint8_t address[6]);
void ClearLastBluetoothAddress();
bool LastBluetoothAddressIsZero();
// Forgets the discovered services (a new device was chosen).
void ClearBluetoothServiceCache();

class BluetoothMedium : public Medium, private qbt::StackObserver, private qbt::PortObserver {
 public:
  static constexpr std::size_t kReceiveBufferSize = 16384;

  // Open() runs ConnectToPhone(address, serviceClass); `address` is 6
  // bytes or null (then the module's last address, or inquiry). `stack`
  // null: the stack chosen by the environment (qbt::CreateStack).
  BluetoothMedium(const std::uint8_t* address, std::uint16_t serviceClass,
                  std::unique_ptr<qbt::BluetoothStack> stack = nullptr);
  ~BluetoothMedium() override;

  HRESULT Open() override;
  void Close() override { ClosePort(); }
  bool IsOpen() const override;

  // Start-up of a Bluetooth link: a non-null, non-zero `address` becomes the
  // module's last address; then ConnectBluetooth(serviceClass) with
  // findPhone set when the last address is all zero.
  HRESULT ConnectToPhone(const std::uint8_t* address, std::uint16_t serviceClass);
  // Finds the phone by inquiry when findPhone, discovers its services when
  // the cache lacks `serviceClass`, and opens the RFCOMM channel of that
  // service. 0 connected; 1 when the channel did not report within the
  // wait (carry on as if connected); BT_E_NO_DEVICE when no phone answered
  // or the service is not offered; E_FAIL when the stack refused or the
  // channel failed. Does not start the reader.
  HRESULT ConnectBluetooth(std::uint16_t serviceClass, bool findPhone);
  // The channel is open (as the stack reports it).
  bool StackConnected() const;


  // The device that answered last, and its class of device.
  qbt::BdAddr RespondedAddress() const;
  qbt::ClassOfDevice RespondedClass() const;
  qbt::SecurityLevel Security() const { return security_; }
  // Bytes lost because the receive buffer was full.
  std::size_t DroppedBytes() const;

 protected:
  // Copies buffered bytes (at most count); waits until timeoutMs has passed
  // for some to arrive, then LINK_E_TIMEOUT. Once the stack has reported
  // the channel lost and the buffer is empty: E_FAIL.
  HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  // Raises the modem signals, enables flow, writes what the channel takes.
  HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) override;
  void OnInterrupt() override;

 private:
  // Stack callbacks (stack thread).
  void OnDeviceResponded(const qbt::BdAddr& address, const qbt::ClassOfDevice& cod, const std::string& name) override;
  void OnInquiryComplete() override;
  void OnDiscoveryComplete() override;
  void OnSppConnected(bool connected) override;
  // Port callbacks (stack thread).
  void OnDataReceived(const std::uint8_t* data, std::size_t length) override;
  void OnEventReceived(std::uint32_t events) override;

  HRESULT FindPhone();
  void ClosePort();

  std::uint8_t address_[6] = {0, 0, 0, 0, 0, 0};
  bool hasAddress_ = false;
  const std::uint16_t serviceClass_;
  std::unique_ptr<qbt::BluetoothStack> stack_;
  std::unique_ptr<qbt::RfcommPort> port_;
  mutable std::mutex portMu_;
  qbt::SecurityLevel security_;

  // Receive buffer, filled by the stack thread, drained by Read.
  mutable std::mutex bufferMu_;
  std::condition_variable bufferCv_;
  std::uint8_t buffer_[kReceiveBufferSize];
  std::size_t bufferFill_ = 0;
  std::size_t dropped_ = 0;

  // Stack events.
  Event connectionEvent_;
  Event inquiryReadyEvent_;
  Event deviceRespondedEvent_;
  Event inquiryCompleteEvent_;
  Event discoveryCompleteEvent_;
  Event sppConnectedEvent_;
  std::atomic<int> stackConnected_{0};
  // The stack reported the open channel gone (the phone hung up).
  std::atomic<bool> channelLost_{false};
  mutable std::mutex respondedMu_;
  qbt::BdAddr respondedAddress_;
  qbt::ClassOfDevice respondedClass_{};
};
