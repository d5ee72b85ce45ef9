/*
 * Carries a phone link over an infrared socket. ConnectService connects to a named service on the
 * first device in range and publishes the descriptor in fd_. Read and Write poll the socket and
 * move bytes on it, and Close shuts the socket down, stops the reader and releases it. fd_ is
 * atomic because the reader thread loads it while Close clears it; a value below 0 means there is
 * no connection.
 */
#include "device/link/irda_link.h"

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

namespace {
// Write sends in pieces of at most this many bytes; each piece is polled for writability and
// logged as a unit.
constexpr std::uint32_t kPiece = 32;
}

IrdaSocketLink::IrdaSocketLink(const char* logFileName, LogMode logMode)
    : PhoneLink(LinkKind::kIrda, logFileName, logMode) {}

IrdaSocketLink::~IrdaSocketLink() { Close(); }

bool IrdaSocketLink::IsSocketOpen() const { return fd_.load() >= 0; }

// Uses the first device the query lists. Each failure closes the new socket, and fd_ and device_
// are set only once the connect has succeeded, so a failed attempt leaves the link closed.
HRESULT IrdaSocketLink::ConnectService(const std::string& service, bool nineWire) {
  if (fd_.load() >= 0) return LINK_E_OPEN;
  int fd = -1;
  if (int err = qirda::CreateSocket(&fd)) {
    Log("no socket: %s", std::strerror(err));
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
  const std::string& device = devices.front();
  if (int err = qirda::ConnectService(fd, device, service, nineWire)) {
    Log("connect to %s on %s failed: %s", service.c_str(), device.c_str(), std::strerror(err));
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  device_ = device;
  fd_.store(fd);
  Log("connected to %s on %s%s", service.c_str(), device.c_str(), nineWire ? " (nine-wire)" : "");
  return S_OK;
}

HRESULT IrdaSocketLink::Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  if (count == 0) return 0;
  if (!buffer) return E_INVALIDARG;
  int fd = fd_.load();
  if (fd < 0) return LINK_E_NOT_CONNECTED;
  // Waits at least the scaled minimum, however short timeoutMs is. The wake descriptor is polled
  // as well when there is one, so Close can cut the wait short.
  std::uint32_t wait = std::max(timeoutMs, ScaledTimeout(link_timeouts::kIrdaMinReadMs));
  pollfd p[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
  int r;
  do {
    r = ::poll(p, WakeFd() >= 0 ? 2 : 1, static_cast<int>(wait));
  } while (r < 0 && errno == EINTR);
  HRESULT result;
  if (r > 0 && (p[1].revents & POLLIN)) return LINK_E_TIMEOUT;  // Close is waiting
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
  // Time-outs and failures pause here, so a reader loop that keeps getting no data does not spin.
  // A wake from Close returned earlier and skips this pause.
  SleepUnlessStopped(link_timeouts::kNonDataSleepMs);
  return result;
}

// Clears the long-wait flag on every call, even for an empty write. Example: 70 bytes go as pieces
// of 32, 32 and 6. A piece that is not writable within the wait is retried without limit; only a
// poll error, or a poll that returns without POLLOUT, fails.
HRESULT IrdaSocketLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
  SetLongWait(false);
  if (count == 0) return S_OK;
  if (!buffer) return E_INVALIDARG;
  int fd = fd_.load();
  if (fd < 0) return LINK_E_NOT_CONNECTED;
  std::uint32_t done = 0;
  while (done < count) {
    std::uint32_t piece = std::min(kPiece, count - done);
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(ScaledTimeout(link_timeouts::kIrdaWritableMs)));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      // Not writable yet: the phone is slow to take data. Try again.
      Sleep(link_timeouts::kIrdaRetrySleepMs);
      continue;
    }
    if (r < 0 || !(p.revents & POLLOUT)) {
      Log("write failed after %u of %u bytes: socket not writable", done, count);
      Sleep(link_timeouts::kIrdaRetrySleepMs);
      return E_FAIL;
    }
    std::uint32_t sent = 0;
    // send may take only part of a piece, so the loop continues from where it stopped. A send of 0
    // bytes fails rather than looping.
    while (sent < piece) {
      // MSG_NOSIGNAL: a phone that went away is an error, not a signal.
      ssize_t n = ::send(fd, buffer + done + sent, piece - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Log("write failed after %u of %u bytes: %s", done + sent, count, n < 0 ? std::strerror(errno) : "nothing sent");
        Sleep(link_timeouts::kIrdaRetrySleepMs);
        return E_FAIL;
      }
      sent += static_cast<std::uint32_t>(n);
    }
    LogBytes(">", buffer + done, piece);
    done += piece;
  }
  return S_OK;
}

HRESULT IrdaSocketLink::Close() {
  SetConnected(false);
  SignalStop();
  int fd = fd_.load();
  // Shut the socket down first so a reader blocked on it returns, and close
  // the descriptor only after the reader is gone (it may still hold it).
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  StopReader();
  CloseSocket();
  return S_OK;
}

// exchange(-1) makes the descriptor close only once, even when CloseSocket runs again, as it does
// when the destructor's Close follows an explicit Close.
void IrdaSocketLink::CloseSocket() {
  int fd = fd_.exchange(-1);
  if (fd >= 0) {
    ::close(fd);
    Log("socket closed");
  }
  device_.clear();
}
