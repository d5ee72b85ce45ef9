#include "device/link/phone_link.h"

#include <atomic>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <ctime>
#include <system_error>

#include "device/link/link_status.h"
#include "platform/paths.h"

namespace {
// Longest message of one frame, and the piece size of longer ones.
constexpr std::uint32_t kSingleFrameMax = 123;
constexpr std::uint32_t kFramePiece = 122;

void WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

std::string TimeStamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03ld ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000);
  return buf;
}
}  // namespace

std::string PhoneLink::LogFilePath(const char* logFileName) {
  return qpaths::Join(qpaths::LogDirectory(), logFileName ? logFileName : "");
}

PhoneLink::PhoneLink(LinkKind kind, const char* logFileName, LogMode logMode) : kind_(kind) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (logFileName && *logFileName) {
    logPath_ = LogFilePath(logFileName);
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    flags |= logMode == LogMode::kCreate ? O_TRUNC : O_APPEND;
    logFd_ = ::open(logPath_.c_str(), flags, 0600);
    // An older file may have been created with a wider mode; the log holds
    // phone numbers and messages.
    if (logFd_ >= 0) fchmod(logFd_, 0600);
  }
}

PhoneLink::~PhoneLink() {
  StopReader();
  if (logFd_ >= 0) ::close(logFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

HRESULT PhoneLink::Reserved() { return E_INVALIDARG; }

HRESULT PhoneLink::WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                                bool subtype16, std::span<const std::uint16_t> subtypes) {
  return TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    if (m.type != type) return false;
    std::uint16_t sub;
    if (subtype16) {
      if (m.length < 4 || !m.data) return false;
      sub = static_cast<std::uint16_t>((m.data[2] << 8) | m.data[3]);
    } else {
      if (m.length < 3 || !m.data) return false;
      sub = m.data[2];
    }
    bool match = false;
    for (std::uint16_t s : subtypes) match = match || s == sub;
    if (!match) return false;
    HRESULT status = m.status;
    if (status == LINK_S_PARTIAL && AcceptPartial(m)) status = S_OK;
    if (status >= 0) data.assign(m.data, m.data + m.length);
    *result = status;
    return true;
  });
}

HRESULT PhoneLink::WaitForReply(std::vector<std::uint8_t>& data, std::uint8_t type, std::uint32_t timeoutMs,
                                std::uint16_t subtype) {
  const std::uint16_t one[1] = {subtype};
  return WaitForReply(data, type, timeoutMs, true, std::span<const std::uint16_t>(one, 1));
}

HRESULT PhoneLink::SendCommand(const CString&, bool) { return E_INVALIDARG; }
HRESULT PhoneLink::ReadLine(CString&, std::uint32_t) { return E_INVALIDARG; }
HRESULT PhoneLink::AfterConnect() { return E_INVALIDARG; }
HRESULT PhoneLink::Open() { return E_INVALIDARG; }
HRESULT PhoneLink::Pause() { return E_INVALIDARG; }
HRESULT PhoneLink::Resume() { return E_INVALIDARG; }
HRESULT PhoneLink::Refresh() { return E_INVALIDARG; }

HRESULT PhoneLink::SendMessage(std::uint8_t type, std::uint32_t length, const std::uint8_t* data) {
  if (!IsConnected()) return LINK_E_NOT_CONNECTED;
  if (length == 0) return S_OK;
  if (!data) return E_INVALIDARG;
  if (length <= kSingleFrameMax) return SendFrame(type, data, length, 1, true);
  std::uint32_t frames = (length + kFramePiece - 1) / kFramePiece;
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::uint32_t size = i + 1 < frames ? kFramePiece : length - (frames - 1) * kFramePiece;
    HRESULT hr = SendFrame(type, data + i * kFramePiece, size, static_cast<std::uint8_t>(frames - i), i == 0);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PhoneLink::SendFrame(std::uint8_t, const std::uint8_t*, std::uint32_t, std::uint8_t, bool) {
  return E_INVALIDARG;
}

HRESULT PhoneLink::WaitForAnyMessage(std::vector<std::uint8_t>& data, std::uint8_t* type, std::uint32_t timeoutMs) {
  return TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    if (type) *type = m.type;
    if (m.status >= 0) {
      if (m.data && m.length)
        data.assign(m.data, m.data + m.length);
      else
        data.clear();
    }
    *result = m.status;
    return true;
  });
}

HRESULT PhoneLink::RemoveFramePrefix(std::uint8_t*, std::uint32_t*) { return E_INVALIDARG; }

bool PhoneLink::AcceptPartial(const LinkMessage&) { return false; }

HRESULT PhoneLink::StartReader(std::function<void()> body) {
  std::lock_guard<std::mutex> g(readerMu_);
  if (reader_.joinable()) return LINK_E_THREAD;  // exactly one reader per link
  stopRequested_.store(false);
  stopEvent_.Reset();
  if (wakeFd_ >= 0) {
    std::uint64_t v;
    while (::read(wakeFd_, &v, sizeof v) > 0) {
    }
  }
  try {
    reader_ = std::thread(std::move(body));
  } catch (const std::system_error& e) {
    Log("reader thread not started: %s", e.what());
    return LinkStatusFromErrno(LinkOp::kThread, e.code().value());
  }
  return S_OK;
}

void PhoneLink::SignalStop() {
  stopRequested_.store(true);
  stopEvent_.Set();
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;
  }
}

void PhoneLink::StopReader() {
  SignalStop();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(readerMu_);
    if (!reader_.joinable()) return;
    if (reader_.get_id() == std::this_thread::get_id()) return;
    t = std::move(reader_);
  }
  t.join();
}

bool PhoneLink::ReaderRunning() const {
  std::lock_guard<std::mutex> g(readerMu_);
  return reader_.joinable();
}

bool PhoneLink::SleepUnlessStopped(std::uint32_t ms) {
  if (StopRequested()) return true;
  return stopEvent_.Wait(ms) == WAIT_OBJECT_0 || StopRequested();
}

bool PhoneLink::HandOff(const LinkMessage& message, std::uint32_t takeTimeoutMs) {
  {
    std::lock_guard<std::mutex> g(slotMu_);
    slot_ = message;
    slotState_ = SlotState::kOffered;
  }
  availableEvent_.Set();
  if (takenEvent_.Wait(takeTimeoutMs) == WAIT_TIMEOUT) {
    std::lock_guard<std::mutex> g(slotMu_);
    if (slotState_ == SlotState::kOffered) {
      // Nobody came: withdraw the offer so that a later request does not
      // pick up this item, whose buffer is about to be reused.
      slotState_ = SlotState::kIdle;
      availableEvent_.Reset();
      return false;
    }
    // A requester claimed it just as the wait ran out; its *taken* follows
    // the claim, and its *done* follows the copy.
  }
  doneEvent_.Wait(INFINITE);
  // Consume a *taken* that arrived after the time-out so it cannot satisfy
  // the next hand-off early.
  takenEvent_.Reset();
  std::lock_guard<std::mutex> g(slotMu_);
  slotState_ = SlotState::kIdle;
  return true;
}

HRESULT PhoneLink::TakeMessage(std::uint32_t timeoutMs,
                               const std::function<bool(const LinkMessage&, HRESULT*)>& take) {
  for (;;) {
    if (availableEvent_.Wait(timeoutMs) == WAIT_TIMEOUT) return LINK_E_TIMEOUT;
    LinkMessage m;
    {
      std::lock_guard<std::mutex> g(slotMu_);
      if (slotState_ != SlotState::kOffered) continue;  // withdrawn meanwhile
      slotState_ = SlotState::kClaimed;
      m = slot_;
    }
    takenEvent_.Set();
    HRESULT result = S_OK;
    bool accepted = take(m, &result);
    doneEvent_.Set();
    if (accepted) return result;
  }
}

namespace {
std::atomic<int> g_logEcho{-1};
}  // namespace

extern "C" void VeldrinSetLinkLogEcho(int fd) { g_logEcho = fd; }

void PhoneLink::Log(const char* format, ...) {
  if (logFd_ < 0) return;
  char body[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(body, sizeof body, format, ap);
  va_end(ap);
  std::string line = TimeStamp() + body + "\n";
  std::lock_guard<std::mutex> g(logMu_);
  WriteAll(logFd_, line.data(), line.size());
  if (int echo = g_logEcho.load(); echo >= 0) WriteAll(echo, line.data(), line.size());
}

void PhoneLink::LogBytes(const char* tag, const std::uint8_t* data, std::size_t length) {
  if (logFd_ < 0) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string line = TimeStamp() + (tag ? tag : "") + " [" + std::to_string(length) + "]";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    line += ' ';
    line += kHex[data[i] >> 4];
    line += kHex[data[i] & 15];
    text += data[i] >= 0x20 && data[i] < 0x7F ? static_cast<char>(data[i]) : '.';
  }
  line += "  |" + text + "|\n";
  std::lock_guard<std::mutex> g(logMu_);
  WriteAll(logFd_, line.data(), line.size());
  if (int echo = g_logEcho.load(); echo >= 0) WriteAll(echo, line.data(), line.size());
}
