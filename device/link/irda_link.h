#pragma once
// IrdaSocketLink: a link over an infrared stream socket (the stand-in of
// platform/irda on Linux).
//
// Threads: Read runs on the reader thread, Write on the requesting thread;
// the socket carries both directions at once. ConnectService and Close run
// on the requesting thread (Close stops the reader before the socket goes).
#include <string>

#include "device/link/phone_link.h"

class IrdaSocketLink : public PhoneLink {
 public:
  IrdaSocketLink(const char* logFileName, LogMode logMode);
  ~IrdaSocketLink() override;

  // Connects to `service` on the first device in range, in nine-wire mode
  // when asked. LINK_E_SOCKET when no socket can be created, LINK_E_OPEN
  // when the device list cannot be read or the connect fails,
  // MM_E_NO_DEVICE when no device is in range. Does not start the reader.
  HRESULT ConnectService(const std::string& service, bool nineWire);
  bool IsSocketOpen() const;
  // Closes the socket alone, leaving the reader thread and the connected
  // flag as they are, so that a link can reconnect while its reader is
  // paused (not inside Read). ConnectService may follow.
  void CloseSocket();
  // The device the socket is connected to (empty when closed).
  const std::string& DeviceName() const { return device_; }

  // Waits at least one second (scaled) for input, then receives up to
  // count bytes. LINK_E_TIMEOUT without input; E_FAIL on an error or when
  // the phone closed the connection (both after a 15 ms pause).
  HRESULT Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override;
  HRESULT Write(const std::uint8_t* buffer, std::uint32_t count) override;
  // Clears the connected flag, stops the reader, closes the socket.
  HRESULT Close() override;

 private:
  std::atomic<int> fd_{-1};
  std::string device_;
};
