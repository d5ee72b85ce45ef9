#include "device/link/serial_medium.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "device/link/link_status.h"
#include "device/link/link_timeouts.h"

namespace {

bool BaudToSpeed(std::uint32_t baud, speed_t* speed) {
  switch (baud) {
    case 1200: *speed = B1200; return true;
    case 2400: *speed = B2400; return true;
    case 4800: *speed = B4800; return true;
    case 9600: *speed = B9600; return true;
    case 19200: *speed = B19200; return true;
    case 38400: *speed = B38400; return true;
    case 57600: *speed = B57600; return true;
    case 115200: *speed = B115200; return true;
    case 230400: *speed = B230400; return true;
    case 460800: *speed = B460800; return true;
    default: return false;
  }
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

SerialMedium::SerialMedium(std::string path, const SerialSettings& settings)
    : Medium(LinkKind::kSerial), path_(std::move(path)), settings_(settings) {}

SerialMedium::~SerialMedium() { Close(); }

HRESULT SerialMedium::Open() {
  HRESULT hr = OpenPort(path_);
  if (FAILED(hr)) return hr;
  hr = Configure(settings_);
  if (FAILED(hr)) Close();
  return hr;
}

bool SerialMedium::IsPortOpen() const { return fd_ >= 0; }

HRESULT SerialMedium::OpenPort(const std::string& path) {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ >= 0) return LINK_E_OPEN;
  // Open existing only: never create a file under a name the user typed.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    Log("open %s failed: %s", path.c_str(), std::strerror(err));
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  if (!isatty(fd)) {
    Log("open %s failed: not a terminal", path.c_str());
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, ENOTTY);
  }
  // No sharing: further opens of the device fail while we hold it.
  if (ioctl(fd, TIOCEXCL) != 0) {
    int err = errno;
    Log("open %s failed: cannot take it exclusively: %s", path.c_str(), std::strerror(err));
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  // The advisory lock serial programs take on a port: TIOCEXCL does not
  // keep out a second program running as root. Released when we close.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    Log("open %s failed: another program holds the port: %s", path.c_str(), std::strerror(err));
    ::close(fd);
    return LinkStatusFromErrno(LinkOp::kOpen, err);
  }
  fd_ = fd;
  aheadPos_ = aheadLen_ = 0;
  Log("opened %s", path.c_str());
  return S_OK;
}

HRESULT SerialMedium::Configure(const SerialSettings& s) {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return E_FAIL;
  speed_t speed;
  if (!BaudToSpeed(s.baudRate, &speed)) {
    Log("unsupported baud rate %u", s.baudRate);
    return E_FAIL;
  }
  cfmakeraw(&t);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  switch (s.dataBits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (s.parity == 1) t.c_cflag |= PARENB | PARODD;
  if (s.parity == 2) t.c_cflag |= PARENB;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // termios has one switch for RTS/CTS in both directions.
  if (s.rtsHandshake || s.ctsOutFlow) t.c_cflag |= CRTSCTS;
  // Carrier detect is not ours to wait for; DSR sensitivity has no termios
  // equivalent and is off in every setting we use.
  t.c_cflag |= CREAD | CLOCAL;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (s.xonXoffOut) t.c_iflag |= IXON;
  if (s.xonXoffIn) t.c_iflag |= IXOFF;
  if (s.xonXoffOut && s.txContinueOnXoff) t.c_iflag |= IXANY;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  // Reads never block in the driver: Read waits with poll.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) {
    Log("port settings refused: %s", std::strerror(errno));
    return E_FAIL;
  }
  // Modem lines: a pseudo-terminal has none, which is not an error.
  int dtr = TIOCM_DTR;
  ioctl(fd_, s.dtr ? TIOCMBIS : TIOCMBIC, &dtr);
  tcflush(fd_, TCIOFLUSH);
  aheadPos_ = aheadLen_ = 0;
  Log("port set to %u baud, %u%c%u, %s flow control, DTR %s", s.baudRate, s.dataBits,
      s.parity == 0 ? 'N' : (s.parity == 1 ? 'O' : 'E'), s.stopBits,
      (t.c_cflag & CRTSCTS) ? "RTS/CTS" : "no", s.dtr ? "on" : "off");
  return S_OK;
}

HRESULT SerialMedium::SetBaudRate(std::uint32_t baudRate) {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  speed_t speed;
  termios t{};
  if (!BaudToSpeed(baudRate, &speed) || tcgetattr(fd_, &t) != 0) return E_FAIL;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  if (tcsetattr(fd_, TCSADRAIN, &t) != 0) return E_FAIL;
  Log("baud rate %u", baudRate);
  return S_OK;
}

HRESULT SerialMedium::SetDtr(bool on) {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  int dtr = TIOCM_DTR;
  ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &dtr);
  return S_OK;
}

HRESULT SerialMedium::Purge() {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  tcflush(fd_, TCIOFLUSH);
  aheadPos_ = aheadLen_ = 0;
  return S_OK;
}

HRESULT SerialMedium::Flush() {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  return tcdrain(fd_) == 0 ? S_OK : E_FAIL;
}

HRESULT SerialMedium::ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  // The time-out buys whole attempts of 15 ms each; a time-out below one
  // attempt never looks at the port.
  std::uint32_t attempts = timeoutMs / link_timeouts::kSerialAttemptMs;
  if (attempts == 0) return LINK_E_TIMEOUT;
  const std::int64_t deadline = NowMs() + static_cast<std::int64_t>(attempts) * link_timeouts::kSerialAttemptMs;
  bool hungUp = false;
  for (;;) {
    int fd;
    bool failed = false;
    {
      std::lock_guard<CriticalSection> g(portLock_);
      fd = fd_;
      if (fd < 0) return LINK_E_NOT_CONNECTED;
      if (aheadPos_ == aheadLen_) {
        ssize_t n = ::read(fd, ahead_, sizeof ahead_);
        if (n > 0) {
          aheadPos_ = 0;
          aheadLen_ = static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
          Log("read failed: %s", std::strerror(errno));
          failed = true;
        } else if (hungUp) {
          // A hung-up terminal reads as empty for ever; only poll tells.
          Log("read failed: the line hung up");
          failed = true;
        }
      }
      if (aheadPos_ < aheadLen_) {
        buffer[0] = ahead_[aheadPos_++];
        return 1;
      }
    }
    if (failed) {
      // Back off outside the lock so a writer is not held up.
      SleepUnlessInterrupted(link_timeouts::kSerialReadFailSleepMs);
      return E_FAIL;
    }
    std::int64_t left = deadline - NowMs();
    if (left <= 0) return LINK_E_TIMEOUT;
    pollfd p[2] = {{fd, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    int r = ::poll(p, WakeFd() >= 0 ? 2 : 1, static_cast<int>(left));
    if (r < 0 && errno != EINTR) {
      SleepUnlessInterrupted(link_timeouts::kSerialReadFailSleepMs);
      return E_FAIL;
    }
    // The link is stopping or pausing its reader: give up the wait now.
    if (r > 0 && (p[1].revents & POLLIN)) return LINK_E_TIMEOUT;
    // Read what is left once more before calling it a hang-up.
    if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) hungUp = true;
  }
}

HRESULT SerialMedium::WriteSome(const std::uint8_t* buffer, std::uint32_t count) {
  std::lock_guard<CriticalSection> g(portLock_);
  if (fd_ < 0) return LINK_E_NOT_CONNECTED;
  // A piece must go out within the write time-out; what the driver takes
  // only in part is completed within the same time.
  const std::int64_t deadline = NowMs() + ScaledTimeout(settings_.writeTotalConstantMs);
  std::uint32_t sent = 0;
  while (sent < count) {
    ssize_t n = ::write(fd_, buffer + sent, count - sent);
    if (n > 0) {
      sent += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      Log("write failed: %s", std::strerror(errno));
      return E_FAIL;
    }
    std::int64_t left = deadline - NowMs();
    pollfd p{fd_, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0 || !(p.revents & POLLOUT)) {
      Log("write timed out");
      return E_FAIL;
    }
  }
  return static_cast<HRESULT>(sent);
}

void SerialMedium::Close() {
  std::lock_guard<CriticalSection> g(portLock_);
  ClosePortLocked();
}
void SerialMedium::ClosePortLocked() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  aheadPos_ = aheadLen_ = 0;
  Log("port closed");
}

std::string SerialPortProblem(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path + " does not exist (is the phone or its cable plugged in?)";
    return "cannot open " + path + ": " + std::strerror(errno);
  }
  const std::string notPhone = path + " is not a phone: it is not a serial device";
  if (!S_ISCHR(st.st_mode)) return notPhone;
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM)
      return "cannot open " + path + ": permission denied (is your user in group dialout?)";
    if (err == EBUSY) return path + ": port busy (another program is using it)";
    return "cannot open " + path + ": " + std::strerror(err);
  }
  std::string problem;
  if (!isatty(fd))
    problem = notPhone;
  else if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    problem = path + ": port busy (another program is using it)";
  ::close(fd);
  return problem;
}
