#pragma once
// Test harness for the AT engine: a scripted phone on the far end of a
// socket pair or pty, a link over the near end, and an event sink that
// records what the driver reports.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/at/at_link.h"
#include "device/codec/sms.h"
#include "device/core/interfaces.h"
#include "device/core/records.h"
#include "platform/paths.h"

namespace attest {

// A phone that answers commands from a table. Commands are collected up to
// CR; each rule's replies are used in turn (the last one repeats). Unknown
// commands get ERROR. Replies can go out one byte at a time.
class ScriptPhone {
 public:
  explicit ScriptPhone(int fd) : fd_(fd) {
    if (pipe(stop_) != 0) std::abort();
    thread_ = std::thread([this] { Run(); });
  }
  ~ScriptPhone() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    char c = 'x';
    (void)!write(stop_[1], &c, 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  void On(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mu_);
    rules_[command].push_back(reply);
  }
  // Replaces every reply queued for `command`.
  void Set(const std::string& command, const std::string& reply) {
    std::lock_guard<std::mutex> l(mu_);
    rules_[command] = {reply};
  }
  void Silent(const std::string& command) { Set(command, ""); }
  void SetEcho(bool on) { echo_ = on; }
  void SetByteByByte(bool on) { byteByByte_ = on; }
  // Writes bytes now, as the phone would on its own.
  void Inject(const std::string& bytes) { Send(bytes); }

  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  // Waits until `command` has been received (true) or the time is up.
  bool WaitFor(const std::string& command, int ms = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] {
      for (const auto& c : seen_)
        if (c == command) return true;
      return false;
    });
  }

 private:
  void Send(const std::string& bytes) {
    std::lock_guard<std::mutex> l(writeMu_);
    if (byteByByte_) {
      for (char c : bytes) {
        (void)!write(fd_, &c, 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    } else if (!bytes.empty()) {
      (void)!write(fd_, bytes.data(), bytes.size());
    }
  }

  void Run() {
    std::string pending;
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
      char buf[256];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EIO) {
        // A pty master whose slave is closed: the next connect reopens it.
        pollfd s = {stop_[0], POLLIN, 0};
        if (poll(&s, 1, 5) > 0) return;
        continue;
      }
      if (n <= 0) {
        // The other side went away; wait for Stop.
        pollfd s = {stop_[0], POLLIN, 0};
        poll(&s, 1, -1);
        return;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == '\n') continue;
        if (buf[i] != '\r') {
          pending += buf[i];
          continue;
        }
        Answer(pending);
        pending.clear();
      }
    }
  }

  void Answer(const std::string& command) {
    std::string reply;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(command);
      auto it = rules_.find(command);
      if (it == rules_.end()) {
        reply = "\r\nERROR\r\n";
      } else {
        reply = it->second.front();
        if (it->second.size() > 1) it->second.pop_front();
      }
    }
    cv_.notify_all();
    if (echo_) reply = command + "\r" + reply;
    Send(reply);
  }

  int fd_;
  int stop_[2];
  std::thread thread_;
  std::mutex mu_;
  std::mutex writeMu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<std::string>> rules_;
  std::vector<std::string> seen_;
  bool echo_ = false;
  bool byteByByte_ = false;
};

// A medium over one end of a socket pair; stands for any real medium. It
// records the pieces the link writes.
class SocketMedium : public Medium {
 public:
  explicit SocketMedium(int fd) : Medium(LinkKind::kBase), fd_(fd) {}
  ~SocketMedium() override { Close(); }
  HRESULT Open() override { return fd_ >= 0 ? S_OK : LINK_E_OPEN; }
  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool IsOpen() const override { return fd_ >= 0; }
  std::vector<std::string> Writes() {
    std::lock_guard<std::mutex> l(mu_);
    return writes_;
  }

 protected:
  HRESULT ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {WakeFd(), POLLIN, 0}};
    int r = poll(p, WakeFd() >= 0 ? 2 : 1, static_cast<int>(timeoutMs));
    if (r <= 0 || !(p[0].revents & (POLLIN | POLLHUP))) return LINK_E_TIMEOUT;
    ssize_t n = ::read(fd_, buffer, count);
    if (n <= 0) {
      SleepUnlessInterrupted(10);
      return E_FAIL;
    }
    return static_cast<HRESULT>(n);
  }
  HRESULT WriteSome(const std::uint8_t* buffer, std::uint32_t count) override {
    {
      std::lock_guard<std::mutex> l(mu_);
      writes_.push_back(std::string(reinterpret_cast<const char*>(buffer), count));
    }
    ssize_t n = ::write(fd_, buffer, count);
    return n > 0 ? static_cast<HRESULT>(n) : E_FAIL;
  }

 private:
  int fd_;
  std::mutex mu_;
  std::vector<std::string> writes_;
};

// An AT link over a socket medium.
inline std::unique_ptr<PhoneLink> MakeSocketLink(int fd, SocketMedium** medium = nullptr) {
  auto m = std::make_unique<SocketMedium>(fd);
  if (medium) *medium = m.get();
  return at_link::MakeLink(std::move(m), "QDL_Test.log", LogMode::kCreate);
}

// Records every event; Wait blocks until `n` have arrived.
class RecordingSink : public IMobileEvents {
 public:
  struct Record {
    std::string what;
    HRESULT hr = 0;
    std::u16string text;
    std::u16string number;
    int kind = 0;
    int flags = 0;
    SSMSLocation location{};
  };

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (iid == IID_IUnknown || iid == IID_IMobileEvents) {
      *ppv = static_cast<IMobileEvents*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT OnSMSReceived(std::uint8_t* data) override {
    auto* m = reinterpret_cast<_SSMSMessage*>(data);
    Record r;
    r.what = "sms";
    r.hr = m->newLocation;
    r.kind = m->kind;
    r.flags = m->flags;
    r.text = m->text.str();
    if (!m->numbers.empty()) r.number = m->numbers.front().str();
    Add(r);
    return S_OK;
  }
  HRESULT OnSMSSent(ULONG) override { return S_OK; }
  HRESULT OnSMSLocationReceived(std::uint8_t* data) override {
    Record r;
    r.what = "location";
    std::memcpy(&r.location, data, 8);
    Add(r);
    return S_OK;
  }
  HRESULT OnInboxChanged() override { return S_OK; }
  HRESULT OnMakeCall(HRESULT hr) override {
    Record r;
    r.what = "call";
    r.hr = hr;
    Add(r);
    return S_OK;
  }
  HRESULT OnIncomingCall(HRESULT hr, const char16_t* number) override {
    Record r;
    r.what = "incoming";
    r.hr = hr;
    r.text = number ? number : u"";
    Add(r);
    return S_OK;
  }
  bool Wait(std::size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return records_.size() >= n; });
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> l(mu_);
    return records_;
  }
  int refs = 1;

 private:
  void Add(const Record& r) {
    {
      std::lock_guard<std::mutex> l(mu_);
      records_.push_back(r);
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
};

// Each test gets its own QUILLON_HOME so logs and the registry stay apart.
inline std::string UseTempHome() {
  static std::string home = [] {
    std::string dir = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_HOME", dir.c_str(), 1);
    return dir;
  }();
  return home;
}

// Open file descriptors of this process.
inline int CountOpenFds() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream itself
}

}  // namespace attest
