// The simulated Bluetooth stack: devices are directories named by address
// in the rendezvous directory, each with device.json and one listening
// AF_UNIX socket per RFCOMM channel ("rfcomm-<channel>").
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bluetooth/bluetooth.h"
#include "platform/bluetooth/device_record.h"
#include "platform/bluetooth/stream_port.h"
#include "platform/paths.h"

namespace qbt {
namespace {

// What ReadDeviceFile returns; ok stays false, with empty fields, when device.json cannot be read
// or parsed.
struct DeviceFile {
  bool ok = false;
  std::string name;
  std::uint32_t cod = 0;
  std::vector<ServiceRecord> services;
};

bool ReadSmallFile(const std::string& path, std::string* out) {
  // O_NOFOLLOW refuses a symlink as the file itself.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out->clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<std::size_t>(n));
    // A file that grows past kMaxDeviceRecordSize fails here, before any parsing.
    if (out->size() > kMaxDeviceRecordSize) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

DeviceFile ReadDeviceFile(const std::string& deviceDir) {
  DeviceFile f;
  std::string text;
  DeviceRecord r;
  if (!ReadSmallFile(qpaths::Join(deviceDir, "device.json"), &text) || !ParseDeviceRecord(text, &r)) return f;
  f.ok = true;
  f.name = std::move(r.name);
  f.cod = r.cod;
  f.services = std::move(r.services);
  return f;
}

// Returns 0 with the connected socket in *fdOut, or else an errno value. The path must fit
// sun_path together with its terminating NUL.
int ConnectUnix(const std::string& path, int* fdOut) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return ENAMETOOLONG;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int r;
  do {
    // The connect is retried when a signal interrupts it.
    r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int err = errno;
    ::close(fd);
    return err;
  }
  *fdOut = fd;
  return 0;
}

// For example dir/AA:BB:CC:DD:EE:FF/rfcomm-1; the upper-case address matches how ListDevices
// accepts device directories.
std::string ChannelPath(const std::string& dir, const BdAddr& address, int channel) {
  return qpaths::Join(qpaths::Join(dir, address.ToString()), "rfcomm-" + std::to_string(channel));
}

// Runs one piece of work at a time on its own thread; the previous one is
// joined first.
class Worker {
 public:
  ~Worker() { Join(); }
  void Run(std::function<void()> fn) {
    Join();
    t_ = std::thread(std::move(fn));
  }
  void Join() {
    // Joining is skipped when called from the worker's own thread, since a thread cannot join
    // itself.
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
  }

 private:
  std::thread t_;
};

class SimPort : public StreamPort {
 public:
  SimPort(std::string dir, PortObserver* observer) : StreamPort(observer), dir_(std::move(dir)) {}
  ~SimPort() override { Shutdown(); }

 protected:
  // The connect is a plain blocking one, so the wake descriptor goes unused as well.
  int Connect(std::uint8_t channel, const BdAddr& address, SecurityLevel, int, int* fd) override {
    // The simulated phone pairs with anyone: the security level asked for
    // has nothing to act on here.
    return ConnectUnix(ChannelPath(dir_, address, channel), fd);
  }

 private:
  const std::string dir_;
};

class SimStack : public BluetoothStack {
 public:
  explicit SimStack(std::string dir) : dir_(std::move(dir)) {}
  // stopInquiry_ is raised first so that a running inquiry quits between devices. All three
  // workers are then joined before the members their lambdas use are destroyed.
  ~SimStack() override {
    stopInquiry_ = true;
    inquiry_.Join();
    discovery_.Join();
    spp_.Join();
  }

  const char* BackendName() const override { return "simulated"; }

  bool HasAdapter(std::string* why) override {
    struct stat st {};
    // lstat makes a symlinked directory fail the directory test. The owner must then be the
    // effective user, with no group or other write bit: mode 0755 passes and 0775 fails.
    if (lstat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (why) *why = "no simulated Bluetooth devices at " + dir_;
      return false;
    }
    // Whoever may write here may pose as any phone and read what we send.
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
      if (why) *why = dir_ + " is not private to this user";
      return false;
    }
    return true;
  }

  void SetObserver(StackObserver* observer) override { observer_.store(observer); }

  bool StartInquiry() override {
    std::string why;
    // The directory is checked again on each inquiry, so a removed one fails the start instead of
    // failing on the worker.
    if (!HasAdapter(&why)) return false;
    stopInquiry_ = false;
    inquiry_.Run([this] {
      // Devices come in ascending address order, and one whose device.json is unreadable is
      // skipped without a report.
      for (const BdAddr& a : ListDevices()) {
        if (stopInquiry_) return;
        DeviceFile f = ReadDeviceFile(qpaths::Join(dir_, a.ToString()));
        if (!f.ok) continue;
        if (StackObserver* o = observer_.load()) o->OnDeviceResponded(a, ClassOfDeviceFromNumber(f.cod), f.name);
      }
      // After StopInquiry, no OnInquiryComplete is sent.
      if (stopInquiry_) return;
      if (StackObserver* o = observer_.load()) o->OnInquiryComplete();
    });
    return true;
  }

  void StopInquiry() override { stopInquiry_ = true; }

  bool StartDiscovery(const BdAddr& address) override {
    // Unlike inquiry, this does not check the directory and the start always succeeds. An
    // unreadable device file stores an empty record list, which replaces any earlier one.
    discovery_.Run([this, address] {
      DeviceFile f = ReadDeviceFile(qpaths::Join(dir_, address.ToString()));
      {
        std::lock_guard<std::mutex> g(mu_);
        records_[address.ToString()] = f.services;
      }
      if (StackObserver* o = observer_.load()) o->OnDiscoveryComplete();
    });
    return true;
  }

  // Clears *records, then copies at most max records; an address never discovered, or a max of 0
  // or less, gives 0.
  int ReadDiscoveryRecords(const BdAddr& address, int max, std::vector<ServiceRecord>* records) override {
    std::lock_guard<std::mutex> g(mu_);
    records->clear();
    auto it = records_.find(address.ToString());
    if (it == records_.end()) return 0;
    for (const ServiceRecord& r : it->second) {
      if (static_cast<int>(records->size()) >= max) break;
      records->push_back(r);
    }
    return static_cast<int>(records->size());
  }

  // Nothing is registered; only the 1 to 30 channel range is checked.
  bool AssignScnValue(std::uint16_t, std::uint8_t channel) override { return channel >= 1 && channel <= 30; }

  bool SetSecurityLevel(const std::string&, SecurityLevel, bool) override { return true; }

  bool SppCreateConnection(const BdAddr& address, const std::string& serviceName) override {
    // Only the first serial-port record that has a channel, and the given name when one is asked
    // for, is tried. Its socket is opened and closed at once, so success only means the channel is
    // listening.
    spp_.Run([this, address, serviceName] {
      DeviceFile f = ReadDeviceFile(qpaths::Join(dir_, address.ToString()));
      bool ok = false;
      for (const ServiceRecord& r : f.services) {
        if (r.serviceClass != kServiceClassSerialPort || r.channel < 0) continue;
        if (!serviceName.empty() && r.name != serviceName) continue;
        int fd = -1;
        if (ConnectUnix(ChannelPath(dir_, address, r.channel), &fd) == 0) {
          ::close(fd);
          ok = true;
        }
        break;
      }
      if (StackObserver* o = observer_.load()) o->OnSppConnected(ok);
    });
    return true;
  }

  // No connection is kept, so release only waits for a pending attempt to finish.
  void SppRemoveConnection() override { spp_.Join(); }

  std::unique_ptr<RfcommPort> CreatePort(PortObserver* observer) override {
    return std::make_unique<SimPort>(dir_, observer);
  }

 private:
  std::vector<BdAddr> ListDevices() {
    std::vector<BdAddr> out;
    DIR* d = opendir(dir_.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      BdAddr a;
      // Only the upper-case form names a device, so each has one directory.
      if (!BdAddr::Parse(e->d_name, &a) || a.ToString() != e->d_name) continue;
      struct stat st {};
      // lstat keeps symlinks out, even ones that point at directories.
      if (lstat(qpaths::Join(dir_, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(a);
    }
    closedir(d);
    // b holds the most significant byte first and std::array compares element by element, so this
    // gives ascending address order.
    std::sort(out.begin(), out.end(), [](const BdAddr& x, const BdAddr& y) { return x.b < y.b; });
    return out;
  }

  const std::string dir_;
  // Atomic because the worker threads read it while SetObserver may run on the caller's thread.
  std::atomic<StackObserver*> observer_{nullptr};
  std::atomic<bool> stopInquiry_{false};
  std::mutex mu_;
  // Discovery results keyed by upper-case address text; mu_ guards them because discovery writes
  // them on its worker thread.
  std::map<std::string, std::vector<ServiceRecord>> records_;
  Worker inquiry_;
  Worker discovery_;
  Worker spp_;
};

}  // namespace

std::unique_ptr<BluetoothStack> CreateSimulatedStack(const std::string& directory) {
  // The directory is not checked here; HasAdapter does that.
  return std::make_unique<SimStack>(directory);
}

}  // namespace qbt
