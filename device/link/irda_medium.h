#pragma once
// IrdaMedium: an infrared stream socket to one service of the first device
// in range (the stand-in of platform/irda on Linux).
//
// Threads: Read runs on the reader thread, Write on the sending thread; the
// socket carries both directions at once. Open, ConnectService and Close
// run on the requesting thread while no Read is in progress (the link stops
// its reader first).
#include <string>

#include <atomic>

#include "device/link/medium.h"
#include "platform/sync.h"

class IrdaMedium : public Medium {
 public:
  // Open() connects to `service` ("IrDA:IrCOMM", "Nokia:PhoNet", "OBEX"),
  // in nine-wire mode when asked.
  IrdaMedium(std::string service, bool nineWire);
  ~IrdaMedium() override;

  HRESULT Open() override { return ConnectService(service_, nineWire_); }
  void Close() override { CloseSocket(); }
  bool IsOpen() const override { return IsSocketOpen(); }
  const std::string& Service() const { return service_; }

  // Connects to `service` on the first device in range, in nine-wire mode
  // when asked. LINK_E_SOCKET when no socket can be created, LINK_E_OPEN
  // when the device list cannot be read or the connect fails,
  // MM_E_NO_DEVICE when no device is in range. Does not start the reader.
  HRESULT ConnectService(const std::string& service, bool nineWire);
  bool IsSocketOpen() const;
  // Closes the socket; ConnectService may follow (a link reconnects while
  // its reader is paused).
  void CloseSocket();
  // The device the socket is connected to (empty when closed).
  const std::string& DeviceName() const { return device_; }

 protected:
  // Waits at least one second (scaled) for input, then receives up to
  // count bytes. LINK_E_TIMEOUT without input; E_FAIL on an error or when
  // the phone closed the connection (both after a 15 ms pause).
  HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  // Waits up to 2 s at a time for room in the socket (retrying while the
  // phone is slow to take data), then sends.
  HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) override;

 private:
  const std::string service_;
  const bool nineWire_;
  std::atomic<int> fd_{-1};
  std::string device_;
};
