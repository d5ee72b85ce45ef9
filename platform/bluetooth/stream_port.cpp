/*
 * Runs one client connection per StreamPort on its own thread. OpenClient stops any earlier
 * connection, clears the eventfd and starts Serve. Serve calls the derived Connect, publishes the
 * socket under mu_, then polls the socket and the eventfd together and forwards each read to the
 * observer. Close signals the eventfd, joins the thread and closes the socket. The eventfd is
 * therefore the one stop signal for both connecting and reading, and it stays readable until the
 * next OpenClient drains it.
 */
#include "platform/bluetooth/stream_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qbt {

StreamPort::StreamPort(PortObserver* observer) : observer_(observer) {
  wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

StreamPort::~StreamPort() {
  // Derived destructors have closed the port already; this only frees.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

int StreamPort::OpenClient(std::uint8_t channel, const BdAddr& address, SecurityLevel security) {
  Close();
  if (wake_ < 0) return EMFILE;
  std::uint64_t v;
  // Close left a count in the eventfd. Reading until the non-blocking read fails resets it;
  // otherwise the new thread's first poll would see the stop signal and return at once.
  while (::read(wake_, &v, sizeof v) > 0) {
  }
  try {
    thread_ = std::thread([this, channel, address, security] { Serve(channel, address, security); });
  } catch (const std::system_error& e) {
    return e.code().value() ? e.code().value() : EAGAIN;
  }
  return 0;
}

void StreamPort::Serve(std::uint8_t channel, BdAddr address, SecurityLevel security) {
  int fd = -1;
  if (Connect(channel, address, security, wake_, &fd) != 0) {
    observer_->OnEventReceived(kPortEventConnectError);
    return;
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    fd_ = fd;
    connected_ = true;
  }
  observer_->OnEventReceived(kPortEventConnected);
  std::uint8_t buf[1024];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // The stop signal wins over pending data: when both are ready in one poll, the thread returns
    // without reading.
    if (r < 0 || (p[1].revents & POLLIN)) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The phone closed the channel or the link dropped.
      connected_ = false;
      observer_->OnEventReceived(kPortEventConnectError);
      return;
    }
    observer_->OnDataReceived(buf, static_cast<std::size_t>(n));
  }
}

int StreamPort::Write(const std::uint8_t* data, std::uint16_t length, std::uint16_t* written) {
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ < 0 || !connected_) return ENOTCONN;
  ssize_t n;
  do {
    n = ::send(fd_, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (written) *written = static_cast<std::uint16_t>(n);
  return 0;
}

void StreamPort::Close() {
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    ssize_t r = ::write(wake_, &one, sizeof one);
    (void)r;
  }
  // Close may run on the port's own thread, from inside an observer callback. std::thread::join on
  // the calling thread throws, so the join is skipped there.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  std::lock_guard<std::mutex> g(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  connected_ = false;
}

int FinishConnect(int fd, int wakeFd) {
  for (;;) {
    pollfd p[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (p[1].revents & POLLIN) return ECANCELED;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace qbt
