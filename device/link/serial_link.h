#pragma once
// SerialLink: a link over a terminal device (/dev/ttyUSB0, /dev/ttyACM0,
// /dev/rfcomm0, a pseudo-terminal in tests) driven with termios.
//
// Threads: Read runs on the reader thread, Write on the requesting thread;
// both take the port lock around each system call, so the reader's 1-byte
// reads and a writer's 32-byte pieces interleave. Waiting for input happens
// outside the lock. OpenPort, Configure and Close run on the requesting
// thread while no Read is in progress on another thread (Close stops the
// reader first).
#include <cstdint>
#include <string>

#include "device/link/phone_link.h"

// Port settings in the terms a serial driver uses, mapped onto termios by
// Configure. Settings a pty or a USB adapter has no equivalent for (queue
// sizes, XON/XOFF limits, abort on error) are accepted and ignored.
struct SerialSettings {
  std::uint32_t baudRate = 19200;
  std::uint8_t dataBits = 8;     // 5..8
  std::uint8_t parity = 0;       // 0 none, 1 odd, 2 even
  std::uint8_t stopBits = 1;     // 1 or 2
  bool dtr = true;               // DTR raised while the port is open
  bool rtsHandshake = true;      // RTS/CTS hardware flow control
  bool ctsOutFlow = true;
  bool dsrOutFlow = false;
  bool dsrSensitivity = false;
  bool xonXoffOut = false;
  bool xonXoffIn = false;
  std::uint16_t xonLimit = 80;
  std::uint16_t xoffLimit = 200;
  std::uint8_t xonChar = 0x11;
  std::uint8_t xoffChar = 0x13;
  bool txContinueOnXoff = true;
  bool abortOnError = true;
  std::uint32_t inQueue = 2048;
  std::uint32_t outQueue = 2048;
  std::uint32_t readTotalConstantMs = 10;
  std::uint32_t writeTotalConstantMs = 1000;

  // The AT serial link: 19200 8N1, DTR on, RTS/CTS, no XON/XOFF.
  static SerialSettings AtLink() { return SerialSettings{}; }
};

class SerialLink : public PhoneLink {
 public:
  SerialLink(const char* logFileName, LogMode logMode);
  ~SerialLink() override;

  // Opens an existing terminal device for reading and writing, exclusively
  // (no other process may open it while we hold it). Not a terminal or
  // cannot be opened: LINK_E_OPEN. The link must not be open already.
  HRESULT OpenPort(const std::string& path);
  bool IsPortOpen() const;

  // Applies the settings (baud rate, 8N1, flow control, DTR) and purges
  // both queues. E_FAIL when the port refuses them, LINK_E_NOT_CONNECTED
  // without a port.
  HRESULT Configure(const SerialSettings& settings);
  HRESULT SetBaudRate(std::uint32_t baudRate);
  HRESULT SetDtr(bool on);
  // Discards unread input and unsent output.
  HRESULT Purge();
  // Waits until everything written has been sent.
  HRESULT Flush();

  // At most one byte per call. timeoutMs below one attempt (15 ms) gives
  // LINK_E_TIMEOUT at once; otherwise waits up to the whole attempts'
  // worth of time for a byte. A failed read reports E_FAIL after 10 ms.
  HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  HRESULT Write(const std::uint8_t* buffer, std::uint32_t count) override;
  // Clears the connected flag, stops the reader, closes the port.
  HRESULT Close() override;

  CriticalSection& PortLock() { return portLock_; }

 private:
  void ClosePortLocked();

  CriticalSection portLock_;
  int fd_ = -1;
  // Bytes read from the device but not yet returned by Read (Read hands
  // them out one at a time).
  std::uint8_t ahead_[256];
  std::uint32_t aheadPos_ = 0;
  std::uint32_t aheadLen_ = 0;
};
