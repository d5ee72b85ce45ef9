#pragma once
// SerialMedium: a terminal device (/dev/ttyUSB0, /dev/ttyACM0,
// /dev/rfcomm0, a pseudo-terminal in tests) driven with termios.
//
// Threads: Read runs on the reader thread, Write on the sending thread;
// both take the port lock around each system call, so the reader's 1-byte
// reads and a writer's 32-byte pieces interleave. Waiting for input happens
// outside the lock. Open, the port settings and Close run on the requesting
// thread while no Read is in progress on another thread (the link stops its
// reader first).
#include <cstdint>
#include <string>

#include "platform/export.h"
#include "platform/sync.h"

#include "device/link/medium.h"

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

class SerialMedium : public Medium {
 public:
  // Open() opens `path` and applies `settings`.
  explicit SerialMedium(std::string path, const SerialSettings& settings = SerialSettings::AtLink());
  ~SerialMedium() override;

  // OpenPort(path) and Configure(settings); a refused setting closes the
  // port again.
  HRESULT Open() override;
  void Close() override;
  bool IsOpen() const override { return IsPortOpen(); }
  const std::string& Path() const { return path_; }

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

  CriticalSection& PortLock() { return portLock_; }

 protected:
  // At most one byte per call. timeoutMs below one attempt (15 ms) gives
  // LINK_E_TIMEOUT at once; otherwise waits up to the whole attempts'
  // worth of time for a byte. A failed read reports E_FAIL after 10 ms.
  HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  // The piece goes out whole within the write time-out, or E_FAIL.
  HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) override;

 private:
  void ClosePortLocked();

  std::string path_;
  SerialSettings settings_;

  CriticalSection portLock_;
  int fd_ = -1;
  // Bytes read from the device but not yet returned by Read (Read hands
  // them out one at a time).
  std::uint8_t ahead_[256];
  std::uint32_t aheadPos_ = 0;
  std::uint32_t aheadLen_ = 0;
};

// Why `path` cannot serve as a phone's port, in words for the user: it does
// not exist, is no terminal (a plain file, /dev/null), may not be opened, or
// another program holds it. Empty when nothing is wrong with it now.
VELDRIN_API std::string SerialPortProblem(const std::string& path);
