// The BlueZ backend: HCI inquiry, SDP service search and RFCOMM sockets.
// Pairing is the system's business (bluetoothd and its agent); the security
// level asked for goes on the RFCOMM socket, so the kernel demands
// authentication and encryption before the channel carries data.
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/bluetooth/bluetooth.h"
#include "platform/bluetooth/stream_port.h"

namespace qbt {
namespace {

// Inquiry length in units of 1.28 s, and the most devices one inquiry lists.
// hci_inquiry reports every device only when it ends, and the link waits at
// most 10 s for the first one: 6 units (7.68 s) stays inside that wait.
constexpr int kInquiryLength = 6;
constexpr int kInquiryMaxResponses = 32;

// bdaddr_t keeps the least significant byte first.
bdaddr_t ToBluez(const BdAddr& a) {
  bdaddr_t out;
  for (int i = 0; i < 6; ++i) out.b[i] = a.b[static_cast<std::size_t>(5 - i)];
  return out;
}

BdAddr FromBluez(const bdaddr_t& a) {
  BdAddr out;
  for (int i = 0; i < 6; ++i) out.b[static_cast<std::size_t>(5 - i)] = a.b[i];
  return out;
}

std::uint8_t KernelSecurity(SecurityLevel level) {
  switch (level) {
    case SecurityLevel::kLow: return BT_SECURITY_LOW;
    case SecurityLevel::kMedium: return BT_SECURITY_MEDIUM;
    case SecurityLevel::kHigh: return BT_SECURITY_HIGH;
  }
  return BT_SECURITY_HIGH;
}

class Worker {
 public:
  ~Worker() { Join(); }
  void Run(std::function<void()> fn) {
    Join();
    t_ = std::thread(std::move(fn));
  }
  void Join() {
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id()) t_.join();
  }

 private:
  std::thread t_;
};

class BluezPort : public StreamPort {
 public:
  explicit BluezPort(PortObserver* observer) : StreamPort(observer) {}
  ~BluezPort() override { Shutdown(); }

 protected:
  int Connect(std::uint8_t channel, const BdAddr& address, SecurityLevel security, int wakeFd, int* fdOut) override {
    int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, BTPROTO_RFCOMM);
    if (fd < 0) return errno;
    bt_security sec{};
    sec.level = KernelSecurity(security);
    if (setsockopt(fd, SOL_BLUETOOTH, BT_SECURITY, &sec, sizeof sec) != 0) {
      // A kernel that cannot enforce the level must not get a weaker link.
      int err = errno;
      ::close(fd);
      return err;
    }
    sockaddr_rc addr{};
    addr.rc_family = AF_BLUETOOTH;
    addr.rc_bdaddr = ToBluez(address);
    addr.rc_channel = channel;
    int err = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      err = errno == EINPROGRESS || errno == EAGAIN ? FinishConnect(fd, wakeFd) : errno;
    }
    if (err != 0) {
      ::close(fd);
      return err;
    }
    // Blocking from here on: the port's thread polls before it reads.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *fdOut = fd;
    return 0;
  }
};

class BluezStack : public BluetoothStack {
 public:
  ~BluezStack() override {
    stopInquiry_ = true;
    inquiry_.Join();
    discovery_.Join();
  }

  const char* BackendName() const override { return "BlueZ"; }

  bool HasAdapter(std::string* why) override {
    int dev = hci_get_route(nullptr);
    if (dev >= 0) return true;
    if (why) *why = "no Bluetooth adapter";
    return false;
  }

  void SetObserver(StackObserver* observer) override { observer_.store(observer); }

  bool StartInquiry() override {
    int dev = hci_get_route(nullptr);
    if (dev < 0) return false;
    stopInquiry_ = false;
    inquiry_.Run([this, dev] {
      inquiry_info* info = nullptr;
      int n = hci_inquiry(dev, kInquiryLength, kInquiryMaxResponses, nullptr, &info, IREQ_CACHE_FLUSH);
      for (int i = 0; i < n && !stopInquiry_; ++i) {
        // dev_class holds the least significant byte first.
        ClassOfDevice cod = {info[i].dev_class[2], info[i].dev_class[1], info[i].dev_class[0]};
        if (StackObserver* o = observer_.load()) o->OnDeviceResponded(FromBluez(info[i].bdaddr), cod, std::string());
      }
      if (info) bt_free(info);
      if (stopInquiry_) return;
      if (StackObserver* o = observer_.load()) o->OnInquiryComplete();
    });
    return true;
  }

  void StopInquiry() override { stopInquiry_ = true; }

  bool StartDiscovery(const BdAddr& address) override {
    if (hci_get_route(nullptr) < 0) return false;
    discovery_.Run([this, address] {
      std::vector<ServiceRecord> records = Search(address);
      {
        std::lock_guard<std::mutex> g(mu_);
        records_[address.ToString()] = std::move(records);
      }
      if (StackObserver* o = observer_.load()) o->OnDiscoveryComplete();
    });
    return true;
  }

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

  // RFCOMM clients need no channel registration under BlueZ.
  bool AssignScnValue(std::uint16_t, std::uint8_t channel) override { return channel >= 1 && channel <= 30; }
  // The level is applied per socket when the port connects.
  bool SetSecurityLevel(const std::string&, SecurityLevel, bool) override { return true; }
  // bluetoothd pairs on the first connection; there is no separate
  // serial-port client to introduce the phone to.
  bool SppCreateConnection(const BdAddr&, const std::string&) override { return false; }
  void SppRemoveConnection() override {}

  std::unique_ptr<RfcommPort> CreatePort(PortObserver* observer) override {
    return std::make_unique<BluezPort>(observer);
  }

 private:
  static std::vector<ServiceRecord> Search(const BdAddr& address) {
    std::vector<ServiceRecord> out;
    bdaddr_t any{};
    bdaddr_t target = ToBluez(address);
    sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!session) return out;
    uuid_t browse;
    sdp_uuid16_create(&browse, PUBLIC_BROWSE_GROUP);
    sdp_list_t* search = sdp_list_append(nullptr, &browse);
    std::uint32_t range = 0x0000FFFF;
    sdp_list_t* attrs = sdp_list_append(nullptr, &range);
    sdp_list_t* found = nullptr;
    if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attrs, &found) == 0) {
      for (sdp_list_t* r = found; r; r = r->next) {
        auto* rec = static_cast<sdp_record_t*>(r->data);
        ServiceRecord sr;
        sdp_list_t* classes = nullptr;
        if (sdp_get_service_classes(rec, &classes) == 0 && classes) {
          auto* u = static_cast<uuid_t*>(classes->data);
          uuid_t shortened = *u;
          if (shortened.type == SDP_UUID128) sdp_uuid128_to_uuid(&shortened);
          if (shortened.type == SDP_UUID16) sr.serviceClass = shortened.value.uuid16;
          sdp_list_free(classes, free);
        }
        sdp_list_t* protos = nullptr;
        if (sdp_get_access_protos(rec, &protos) == 0) {
          int ch = sdp_get_proto_port(protos, RFCOMM_UUID);
          if (ch >= 1 && ch <= 30) sr.channel = ch;
          sdp_list_foreach(protos, reinterpret_cast<sdp_list_func_t>(sdp_list_free), nullptr);
          sdp_list_free(protos, nullptr);
        }
        char name[256] = {};
        if (sdp_get_service_name(rec, name, sizeof name - 1) == 0) sr.name = name;
        if (sr.serviceClass != 0) out.push_back(std::move(sr));
        sdp_record_free(rec);
      }
      sdp_list_free(found, nullptr);
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attrs, nullptr);
    sdp_close(session);
    return out;
  }

  std::atomic<StackObserver*> observer_{nullptr};
  std::atomic<bool> stopInquiry_{false};
  std::mutex mu_;
  std::map<std::string, std::vector<ServiceRecord>> records_;
  Worker inquiry_;
  Worker discovery_;
};

}  // namespace

std::unique_ptr<BluetoothStack> CreateBluezStack() { return std::make_unique<BluezStack>(); }

}  // namespace qbt
