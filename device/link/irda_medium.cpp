/*
 * Connects one infrared stream socket to a service on the first device found, then moves bytes
 * through it for the Medium base class, whose Read and Write call ReadSome and WriteSome. The
 * descriptor is held in an atomic so the reader thread, a sending thread and CloseSocket each load
 * one consistent value, and ConnectService refuses to run while one is stored. ReadSome polls the
 * socket together with the base class's wake descriptor so an Interrupt ends the wait early, and
 * it pauses before every result that carries no data.
 */
#include "device/link/irda_medium.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "device/link/link_status.h"
#include "device/link/link_timeouts.h"
#include "platform/irda/irda.h"

IrdaMedium::IrdaMedium(std::string service, bool nineWire)
    : Medium(LinkKind::kIrda), service_(std::move(service)), nineWire_(nineWire) {}

IrdaMedium::~IrdaMedium() { CloseSocket(); }

bool IrdaMedium::IsSocketOpen() const { return fd_.load() >= 0; }

HRESULT IrdaMedium::ConnectService(const std::string& service, bool nineWire) {
  // An open medium answers LINK_E_OPEN rather than replacing the socket it has.
  if (fd_.load() >= 0) return LINK_E_OPEN;
  int fd = -1;
  if (int err = qirda::CreateSocket(&fd)) {
    Log("no socket: %s", std::strerror(err));
    // With kSocket every errno becomes LINK_E_SOCKET; with kOpen below, every errno becomes
    // LINK_E_OPEN.
    return LinkStatusFromErrno(LinkOp::kSocket, err);
  }
  std::vector<std::string> devices;
  if (int err = qirda::ListDevices(&devices)) {
    Log("device query failed: %s", std::strerror(err));
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  if (devices.empty()) {
    Log("no infrared device in range");
    ::close(fd);
    return MM_E_NO_DEVICE;
  }
  // Only the first listed device is tried; the others are ignored.
  const std::string& device = devices.front();
  if (int err = qirda::ConnectService(fd, device, service, nineWire)) {
    Log("connect to %s on %s failed: %s", service.c_str(), device.c_str(), std::strerror(err));
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  device_ = device;
  // The descriptor is published last, so IsSocketOpen turns true only after the connect has
  // succeeded.
  fd_.store(fd);
  Log("connected to %s on %s%s", service.c_str(), device.c_str(), nineWire ? " (nine-wire)" : "");
  return S_OK;
}

HRESULT IrdaMedium::ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  int fd = fd_.load();
  if (fd < 0) return LINK_E_NOT_CONNECTED;
  // For example, a 200 ms request still waits the scaled 1000 ms, while a 3000 ms request keeps
  // its 3000 ms.
  std::uint32_t wait = std::max(timeoutMs, ScaledTimeout(link_timeouts::kIrdaMinReadMs));
  // WakeFd is -1 when the base class got no eventfd; the poll below then watches the socket alone.
  pollfd p[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, WakeFd() >= 0 ? 2 : 1, static_cast<int>(wait));
  } while (r < 0 && errno == EINTR);
  HRESULT result;
  // The wake descriptor is checked first, so an interrupt wins even when data is also ready; the
  // data stays in the socket for the next read.
  if (r > 0 && (p[1].revents & POLLIN)) return LINK_E_TIMEOUT;  // the link is stopping its reader
  if (r < 0) {
    result = E_FAIL;
  } else if (r == 0) {
    result = LINK_E_TIMEOUT;
  } else {
    ssize_t n;
    do {
      n = ::recv(fd, buffer, count, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) return static_cast<HRESULT>(n);
    if (n == 0) {
      // The phone closed the connection; nothing more will come.
      Log("connection closed by the phone");
      result = E_FAIL;
    } else {
      int err = errno;
      Log("receive failed: %s", std::strerror(err));
      // Readable yet nothing to receive is a time-out; anything else fails.
      result = LinkStatusFromErrno(LinkOp::kRead, err) == LINK_E_TIMEOUT ? LINK_E_TIMEOUT : E_FAIL;
    }
  }
  // This pause ends early when the medium is interrupted.
  SleepUnlessInterrupted(link_timeouts::kNonDataSleepMs);
  return result;
}

HRESULT IrdaMedium::WriteSome(const std::uint8_t* buffer, std::uint32_t count) {
  int fd = fd_.load();
  if (fd < 0) return LINK_E_NOT_CONNECTED;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    // Each poll waits the scaled 2 s; on a time-out the loop sleeps 10 ms and polls again, with no
    // limit other than an interrupt.
    int r = ::poll(&p, 1, static_cast<int>(ScaledTimeout(link_timeouts::kIrdaWritableMs)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      // Not writable yet: the phone is slow to take data. Try again, unless
      // the link is being closed.
      if (SleepUnlessInterrupted(link_timeouts::kIrdaRetrySleepMs)) return E_FAIL;
      continue;
    }
    // A poll error other than EINTR, or an event without POLLOUT such as an error or hang-up, ends
    // the write.
    if (r < 0 || !(p.revents & POLLOUT)) {
      Log("socket not writable");
      Sleep(link_timeouts::kIrdaRetrySleepMs);
      return E_FAIL;
    }
    break;
  }
  std::uint32_t sent = 0;
  // Sends until all count bytes have gone; a partial send moves on from where it stopped.
  while (sent < count) {
    // MSG_NOSIGNAL: a phone that went away is an error, not a signal.
    ssize_t n = ::send(fd, buffer + sent, count - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Log("send failed: %s", n < 0 ? std::strerror(errno) : "nothing sent");
      Sleep(link_timeouts::kIrdaRetrySleepMs);
      return E_FAIL;
    }
    sent += static_cast<std::uint32_t>(n);
  }
  return static_cast<HRESULT>(sent);
}

void IrdaMedium::CloseSocket() {
  // The exchange lets only one caller obtain the descriptor, so it is closed at most once.
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
    Log("socket closed");
  }
  // The device name is cleared even when no socket was open.
  device_.clear();
}
