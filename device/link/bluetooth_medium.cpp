/*
 * Connects a BluetoothMedium to a phone's RFCOMM channel and carries its bytes. ConnectToPhone
 * records the address. ConnectBluetooth may run an inquiry (FindPhone), discovers services into
 * the module-wide cache, opens the channel and waits for the stack to report on it. The stack's
 * callbacks run on its own thread. They reach the connecting thread through Events, and reach
 * readers through the receive buffer guarded by bufferMu_ and bufferCv_. The last address and the
 * service cache are module-wide under gStateMu, and a cache filled for one device is cleared
 * whenever the address changes. The port pointer is guarded by portMu_.
 */
#include "device/link/bluetooth_medium.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "device/link/link_timeouts.h"

namespace {
// Most service records kept from one discovery: ReadDiscoveryRecords is asked for this many, and
// any surplus is cut off.
constexpr int kCacheSize = 16;
// Modem signals raised before every write: DTR, RTS and DCD.
constexpr std::uint8_t kModemSignals = 0x0B;
// The service name our RFCOMM client registers its security under.
constexpr const char* kSecurityName = "Quillon";

// Module-wide state. Only one Bluetooth connect runs at a time; the lock
// keeps the factory's reads of the address well-defined all the same.
std::mutex gStateMu;
qbt::BdAddr gLastAddress;
// The discovered services of gLastAddress.
std::vector<qbt::ServiceRecord> gCache;

// Looks up serviceClass in the cache of the last address and copies the first match into out when
// out is non-null. It returns false on an empty cache, which is the state after any change of
// address.
bool FindCached(std::uint16_t serviceClass, qbt::ServiceRecord* out) {
  std::lock_guard<std::mutex> g(gStateMu);
  for (const qbt::ServiceRecord& r : gCache) {
    if (r.serviceClass == serviceClass) {
      if (out) *out = r;
      return true;
    }
  }
  return false;
}
}  // namespace

void GetLastBluetoothAddress(std::uint8_t out[6]) {
  std::lock_guard<std::mutex> g(gStateMu);
  std::memcpy(out, gLastAddress.b.data(), 6);
}

void SetLastBluetoothAddress(const std::uint8_t address[6]) {
  std::lock_guard<std::mutex> g(gStateMu);
  qbt::BdAddr a;
  std::memcpy(a.b.data(), address, 6);
  // The cached services describe the previous device, not this one.
  if (!(a == gLastAddress)) gCache.clear();
  gLastAddress = a;
}

// Zeroes the address, so the next ConnectToPhone without an address runs an inquiry, and drops the
// services that belonged to the old address.
void ClearLastBluetoothAddress() {
  std::lock_guard<std::mutex> g(gStateMu);
  gLastAddress = qbt::BdAddr{};
  gCache.clear();
}

bool LastBluetoothAddressIsZero() {
  std::lock_guard<std::mutex> g(gStateMu);
  return gLastAddress.IsZero();
}

void ClearBluetoothServiceCache() {
  std::lock_guard<std::mutex> g(gStateMu);
  gCache.clear();
}

// A null stack argument takes qbt::CreateStack(). If that also gives none, stack_ stays null and
// ConnectBluetooth fails with E_FAIL. The medium registers itself as the stack's observer, and the
// destructor undoes this.
BluetoothMedium::BluetoothMedium(const std::uint8_t* address, std::uint16_t serviceClass,
                                 std::unique_ptr<qbt::BluetoothStack> stack)
    : Medium(LinkKind::kBluetooth),
      serviceClass_(serviceClass),
      stack_(stack ? std::move(stack) : qbt::CreateStack()),
      security_(qbt::SecurityLevelFromSettings()) {
  if (address) {
    std::memcpy(address_, address, 6);
    hasAddress_ = true;
  }
  if (stack_) stack_->SetObserver(this);
}

// A port already held makes Open fail with LINK_E_OPEN instead of reconnecting, even when that
// port's channel has not yet reported.
HRESULT BluetoothMedium::Open() {
  if (IsOpen()) return LINK_E_OPEN;
  return ConnectToPhone(hasAddress_ ? address_ : nullptr, serviceClass_);
}

bool BluetoothMedium::IsOpen() const {
  std::lock_guard<std::mutex> g(portMu_);
  return port_ != nullptr;
}

// The port is closed before the stack is released, and the observer is detached before the stack
// is destroyed.
BluetoothMedium::~BluetoothMedium() {
  ClosePort();
  if (stack_) {
    stack_->StopInquiry();
    // A device-responded callback may be waiting for us; let it go before
    // the stack joins its threads.
    inquiryReadyEvent_.Set();
    stack_->SetObserver(nullptr);
    stack_.reset();
  }
}

// An all-zero address is ignored, which leaves whatever address the module already holds. Inquiry
// runs only when that held address is itself zero.
HRESULT BluetoothMedium::ConnectToPhone(const std::uint8_t* address, std::uint16_t serviceClass) {
  if (address) {
    qbt::BdAddr a;
    std::memcpy(a.b.data(), address, 6);
    if (!a.IsZero()) SetLastBluetoothAddress(address);
  }
  return ConnectBluetooth(serviceClass, LastBluetoothAddressIsZero());
}

// Runs an inquiry and takes the first responder whose class of device is a cellular phone. Each
// pass sets inquiryReadyEvent_ so the callback thread may publish one responder, then waits for a
// response or for the end of the inquiry. Only deviceRespondedEvent_ (WAIT_OBJECT_0) continues the
// loop; inquiry completion or a step timeout returns BT_E_NO_DEVICE. The Set after StopInquiry
// releases a callback that is still waiting.
HRESULT BluetoothMedium::FindPhone() {
  deviceRespondedEvent_.Reset();
  inquiryCompleteEvent_.Reset();
  inquiryReadyEvent_.Reset();
  if (!stack_->StartInquiry()) {
    Log("inquiry not started");
    return E_FAIL;
  }
  Log("inquiry started");
  qbt::BdAddr found;
  for (;;) {
    inquiryReadyEvent_.Set();
    std::uint32_t r = Event::WaitForAny({&deviceRespondedEvent_, &inquiryCompleteEvent_},
                                        ScaledTimeout(link_timeouts::kBtInquiryStepMs));
    if (r != WAIT_OBJECT_0) {
      stack_->StopInquiry();
      inquiryReadyEvent_.Set();
      Log("inquiry ended without a phone");
      return BT_E_NO_DEVICE;
    }
    qbt::BdAddr addr = RespondedAddress();
    qbt::ClassOfDevice cod = RespondedClass();
    if (qbt::IsCellularPhone(cod)) {
      found = addr;
      Log("phone %s answered (class %02X%02X%02X)", addr.ToString().c_str(), cod[0], cod[1], cod[2]);
      break;
    }
    Log("skipping %s (class %02X%02X%02X): not a mobile phone", addr.ToString().c_str(), cod[0], cod[1], cod[2]);
  }
  stack_->StopInquiry();
  inquiryReadyEvent_.Set();
  // The cache is cleared even when the phone has the address already held, so services are always
  // rediscovered after an inquiry.
  SetLastBluetoothAddress(found.b.data());
  ClearBluetoothServiceCache();
  return S_OK;
}

HRESULT BluetoothMedium::ConnectBluetooth(std::uint16_t serviceClass, bool findPhone) {
  if (!stack_) {
    Log("no Bluetooth stack");
    return E_FAIL;
  }
  std::string why;
  if (!stack_->HasAdapter(&why)) {
    Log("no adapter: %s", why.c_str());
    return E_FAIL;
  }
  // Any earlier channel is closed and unread bytes are dropped, so nothing from the previous
  // connection is read on this one.
  ClosePort();
  {
    std::lock_guard<std::mutex> g(bufferMu_);
    bufferFill_ = 0;
  }

  bool foundByInquiry = false;
  if (findPhone) {
    HRESULT hr = FindPhone();
    if (FAILED(hr)) return hr;
    foundByInquiry = true;
  }
  qbt::BdAddr address;
  GetLastBluetoothAddress(address.b.data());

  qbt::ServiceRecord record;
  // Discovery runs only on a cache miss. A discovery that does not report completion within the
  // wait is logged but not fatal: whatever records the stack holds are read and replace the cache,
  // even when there are none.
  if (!FindCached(serviceClass, &record)) {
    discoveryCompleteEvent_.Reset();
    if (!stack_->StartDiscovery(address)) {
      Log("service discovery on %s not started", address.ToString().c_str());
      return E_FAIL;
    }
    if (discoveryCompleteEvent_.Wait(ScaledTimeout(link_timeouts::kBtDiscoveryMs)) == WAIT_TIMEOUT)
      Log("service discovery on %s did not complete", address.ToString().c_str());
    std::vector<qbt::ServiceRecord> records;
    stack_->ReadDiscoveryRecords(address, kCacheSize, &records);
    if (records.size() > static_cast<std::size_t>(kCacheSize)) records.resize(kCacheSize);
    {
      std::lock_guard<std::mutex> g(gStateMu);
      gCache = records;
    }
    Log("%zu services found on %s", records.size(), address.ToString().c_str());
  }

  if (foundByInquiry) {
    // A phone just found by inquiry is introduced to the serial-port client
    // once before its channel is opened.
    std::vector<qbt::ServiceRecord> cache;
    {
      std::lock_guard<std::mutex> g(gStateMu);
      cache = gCache;
    }
    // Only the first serial-port record is used, since the loop breaks after it. Whether its
    // connection succeeds or its event arrives in time is not checked; the connection is removed
    // after the wait, and then a pause follows.
    for (const qbt::ServiceRecord& r : cache) {
      if (r.serviceClass != qbt::kServiceClassSerialPort) continue;
      sppConnectedEvent_.Reset();
      if (stack_->SppCreateConnection(address, r.name)) {
        sppConnectedEvent_.Wait(ScaledTimeout(link_timeouts::kBtSppConnectMs));
        stack_->SppRemoveConnection();
        Sleep(ScaledTimeout(link_timeouts::kBtSppReleaseMs));
      }
      break;
    }
  }

  // Checked again because discovery may have filled the cache without this service; no second
  // discovery is tried.
  if (!FindCached(serviceClass, &record)) {
    Log("service %04X not offered by %s", serviceClass, address.ToString().c_str());
    return BT_E_NO_DEVICE;
  }
  std::uint8_t channel = 0;
  if (!record.FindRfcommScn(&channel)) {
    Log("service %04X of %s has no RFCOMM channel", serviceClass, address.ToString().c_str());
    return BT_E_NO_DEVICE;
  }
  // A failure to register the channel or the security level is only logged, and the open still
  // goes ahead.
  if (!stack_->AssignScnValue(serviceClass, channel)) Log("channel %u not registered", channel);
  if (!stack_->SetSecurityLevel(kSecurityName, security_, false))
    Log("security level %s not accepted", qbt::SecurityLevelName(security_));

  std::unique_ptr<qbt::RfcommPort> port = stack_->CreatePort(this);
  if (!port) return E_FAIL;
  // The connection event and flags are reset before the port is published and opened. This way a
  // connected or error event that the stack raises during OpenClient is not lost.
  connectionEvent_.Reset();
  stackConnected_.store(0);
  channelLost_.store(false);
  // The port is published under portMu_ before OpenClient, so WriteSome, IsOpen and ClosePort see
  // it. raw keeps the pointer for the calls that follow.
  qbt::RfcommPort* raw = port.get();
  {
    std::lock_guard<std::mutex> g(portMu_);
    port_ = std::move(port);
  }
  Log("opening channel %u on %s, security %s", channel, address.ToString().c_str(),
      qbt::SecurityLevelName(security_));
  if (int err = raw->OpenClient(channel, address, security_)) {
    Log("channel not opened: %s", std::strerror(err));
    ClosePort();
    return E_FAIL;
  }
  if (connectionEvent_.Wait(ScaledTimeout(link_timeouts::kBtRfcommConnectMs)) == WAIT_TIMEOUT) {
    // The stack did not say; carry on as if connected and let the first
    // exchange tell.
    Log("channel did not report; going on");
    // 1 counts as success for SUCCEEDED but differs from S_OK, which marks the channel as
    // unconfirmed.
    return 1;
  }
  // connectionEvent_ is set by a connect error as well, so stackConnected_ decides which of the
  // two happened.
  if (stackConnected_.load() == 1) {
    Log("channel connected");
    return S_OK;
  }
  Log("channel connection failed");
  ClosePort();
  return E_FAIL;
}

std::size_t BluetoothMedium::DroppedBytes() const {
  std::lock_guard<std::mutex> g(bufferMu_);
  return dropped_;
}

bool BluetoothMedium::StackConnected() const { return stackConnected_.load() == 1; }

// Bytes already buffered are delivered even after the channel is lost; E_FAIL comes only once the
// buffer is empty. Example: with 10 bytes buffered and count 4, the call returns 4 and moves the
// other 6 to the front for the next call. The wait is cut into steps of at most kBtPollMs, so the
// deadline and Interrupted() are rechecked even without a notify.
HRESULT BluetoothMedium::ReadSome(std::uint8_t* buffer, std::uint32_t count, std::uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> l(bufferMu_);
  for (;;) {
    if (bufferFill_ == 0 && channelLost_.load()) {
      l.unlock();
      SleepUnlessInterrupted(link_timeouts::kBtWriteFailSleepMs);
      return E_FAIL;
    }
    if (bufferFill_ > 0) {
      std::size_t n = std::min<std::size_t>(count, bufferFill_);
      std::memcpy(buffer, buffer_, n);
      std::memmove(buffer_, buffer_ + n, bufferFill_ - n);
      bufferFill_ -= n;
      return static_cast<HRESULT>(n);
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || Interrupted()) return LINK_E_TIMEOUT;
    // Data and interrupts wake us at once.
    auto step = std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                               std::chrono::milliseconds(link_timeouts::kBtPollMs));
    bufferCv_.wait_for(l, step);
  }
}

// Holding portMu_ across the write keeps ClosePort from taking the port away in the middle of it.
// The result is the number of bytes the port accepted, which may be less than count.
HRESULT BluetoothMedium::WriteSome(const std::uint8_t* buffer, std::uint32_t count) {
  std::lock_guard<std::mutex> g(portMu_);
  if (!port_) return LINK_E_NOT_CONNECTED;
  port_->SetModemSignal(kModemSignals);
  port_->SetFlowEnabled(true);
  std::uint16_t written = 0;
  int err = port_->Write(buffer, static_cast<std::uint16_t>(count), &written);
  // A write that takes nothing would repeat for ever; count it as failed.
  if (err != 0 || written == 0) {
    if (err) Log("channel write failed: %s", std::strerror(err));
    Sleep(link_timeouts::kBtWriteFailSleepMs);
    return E_FAIL;
  }
  return static_cast<HRESULT>(written);
}

void BluetoothMedium::OnInterrupt() {
  // Take the lock so a reader between its check and its wait sees it.
  { std::lock_guard<std::mutex> g(bufferMu_); }
  bufferCv_.notify_all();
}

// The port is taken out under portMu_ and closed without the lock held, so IsOpen and WriteSome
// see it gone at once. The flags are reset even when no port was held, which leaves the medium
// ready for the next ConnectBluetooth.
void BluetoothMedium::ClosePort() {
  std::unique_ptr<qbt::RfcommPort> port;
  {
    std::lock_guard<std::mutex> g(portMu_);
    port = std::move(port_);
  }
  if (port) {
    port->Close();
    Log("channel closed");
  }
  stackConnected_.store(0);
  connectionEvent_.Reset();
}

qbt::BdAddr BluetoothMedium::RespondedAddress() const {
  std::lock_guard<std::mutex> g(respondedMu_);
  return respondedAddress_;
}

qbt::ClassOfDevice BluetoothMedium::RespondedClass() const {
  std::lock_guard<std::mutex> g(respondedMu_);
  return respondedClass_;
}

// The result of the wait is ignored. After kBtInquiryReadyMs the responder is published anyway and
// may overwrite one the loop has not read yet.
void BluetoothMedium::OnDeviceResponded(const qbt::BdAddr& address, const qbt::ClassOfDevice& cod,
                                      const std::string&) {
  // Devices are taken one at a time: wait until the connect loop is ready.
  inquiryReadyEvent_.Wait(ScaledTimeout(link_timeouts::kBtInquiryReadyMs));
  {
    std::lock_guard<std::mutex> g(respondedMu_);
    respondedAddress_ = address;
    respondedClass_ = cod;
  }
  deviceRespondedEvent_.Set();
}

void BluetoothMedium::OnInquiryComplete() { inquiryCompleteEvent_.Set(); }
void BluetoothMedium::OnDiscoveryComplete() { discoveryCompleteEvent_.Set(); }

void BluetoothMedium::OnSppConnected(bool connected) {
  if (connected) sppConnectedEvent_.Set();
}

// Example: with 16380 bytes buffered and 10 arriving, room is 4, so 4 bytes are appended and
// dropped_ grows by 6.
void BluetoothMedium::OnDataReceived(const std::uint8_t* data, std::size_t length) {
  {
    std::lock_guard<std::mutex> g(bufferMu_);
    std::size_t room = kReceiveBufferSize - bufferFill_;
    std::size_t n = std::min(room, length);
    std::memcpy(buffer_ + bufferFill_, data, n);
    bufferFill_ += n;
    // A full buffer loses what does not fit, as a serial port's queue would.
    dropped_ += length - n;
  }
  bufferCv_.notify_all();
}

// A connect error wins when both bits are set. exchange(0) reports the loss only for a channel
// that was connected, and only once. An error during connecting just sets connectionEvent_ with
// stackConnected_ at 0, which ConnectBluetooth reads as failure.
void BluetoothMedium::OnEventReceived(std::uint32_t events) {
  if (events & qbt::kPortEventConnectError) {
    if (stackConnected_.exchange(0) == 1) {
      channelLost_.store(true);
      Log("channel lost");
      OnInterrupt();  // wake a waiting reader
    }
    connectionEvent_.Set();
  } else if (events & qbt::kPortEventConnected) {
    stackConnected_.store(1);
    connectionEvent_.Set();
  }
}
