#pragma once
// The Bluetooth stack as the links use it: inquiry with class of device,
// service discovery, RFCOMM client channels with data and event callbacks,
// and the serial-port client's connect-and-release.
//
// Two backends: BlueZ (HCI inquiry, SDP, RFCOMM sockets) and a simulated
// stack whose devices live in a rendezvous directory ($QUILLON_BT_DIR, else
// RuntimeDirectory()/quillon-bt): one sub-directory per device, named by its
// upper-case address, holding device.json (name, class of device, service
// records) and one listening AF_UNIX socket "rfcomm-<channel>" per channel.
// QUILLON_BT_BACKEND=sim selects the simulated stack; BlueZ is the default.
//
// Threads: the operations may be called from any one thread at a time per
// object. Observer callbacks arrive on a thread of the stack (never on the
// caller's thread, never while the caller's operation holds a stack lock),
// and may call the stack's and port's operations except Close/StopInquiry
// of the object that is calling back. A port's callbacks have ended when
// its Close returns; the stack's when it is destroyed.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

namespace qbt {

// Device address, most significant byte first (the order of its text form
// AA:BB:CC:DD:EE:FF).
struct BdAddr {
  std::array<std::uint8_t, 6> b{};
  bool IsZero() const;
  std::string ToString() const;  // upper-case, colon-separated
  static bool Parse(std::string_view text, BdAddr* out);
  bool operator==(const BdAddr&) const = default;
};

// Class of device as three bytes, most significant first: [0] service
// classes, [1] the rest of the service classes and the major class in its
// low 5 bits, [2] the minor class in bits 7..2 and the format in bits 1..0.
using ClassOfDevice = std::array<std::uint8_t, 3>;
VELDRIN_API ClassOfDevice ClassOfDeviceFromNumber(std::uint32_t value);
// Major class Phone, minor class cellular.
VELDRIN_API bool IsCellularPhone(const ClassOfDevice& cod);

// Service classes by their 16-bit UUID.
inline constexpr std::uint16_t kServiceClassSerialPort = 0x1101;
inline constexpr std::uint16_t kServiceClassIrMcSync = 0x1104;
inline constexpr std::uint16_t kServiceClassObexObjectPush = 0x1105;
inline constexpr std::uint16_t kServiceClassDialupNetworking = 0x1103;

// One service discovery record.
struct ServiceRecord {
  std::uint16_t serviceClass = 0;
  std::string name;
  int channel = -1;  // RFCOMM server channel, -1 when the service has none
  // The RFCOMM server channel, as the record states it.
  bool FindRfcommScn(std::uint8_t* channelOut) const;
};

// What the RFCOMM link demands of the baseband link.
enum class SecurityLevel {
  kLow,     // neither authentication nor encryption
  kMedium,  // authenticated
  kHigh,    // authenticated and encrypted
};
// QUILLON_BT_SECURITY=low|medium|high; high when unset or not understood.
// Lowering it is for phones that cannot pair.
VELDRIN_API SecurityLevel SecurityLevelFromSettings();
VELDRIN_API const char* SecurityLevelName(SecurityLevel level);

// Events of an RFCOMM port.
inline constexpr std::uint32_t kPortEventConnected = 0x200;
inline constexpr std::uint32_t kPortEventConnectError = 0x8000;

class StackObserver {
 public:
  virtual ~StackObserver() = default;
  // A device answered the inquiry.
  virtual void OnDeviceResponded(const BdAddr& address, const ClassOfDevice& cod, const std::string& name) = 0;
  virtual void OnInquiryComplete() = 0;
  virtual void OnDiscoveryComplete() = 0;
  // The serial-port client's connection came up (true) or failed (false).
  virtual void OnSppConnected(bool connected) = 0;
};

class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void OnDataReceived(const std::uint8_t* data, std::size_t length) = 0;
  // kPortEventConnected, kPortEventConnectError, or other bits to ignore.
  virtual void OnEventReceived(std::uint32_t events) = 0;
};

class RfcommPort {
 public:
  virtual ~RfcommPort() = default;
  // Starts opening the client channel; the outcome arrives as an event.
  // 0 = started, else an errno value.
  virtual int OpenClient(std::uint8_t channel, const BdAddr& address, SecurityLevel security) = 0;
  virtual void SetModemSignal(std::uint8_t signals) = 0;
  virtual void SetFlowEnabled(bool enabled) = 0;
  // 0 and *written, else an errno value.
  virtual int Write(const std::uint8_t* data, std::uint16_t length, std::uint16_t* written) = 0;
  virtual bool IsConnected() const = 0;
  // Closes the channel; no callback follows once it returns.
  virtual void Close() = 0;
};

class BluetoothStack {
 public:
  virtual ~BluetoothStack() = default;
  virtual const char* BackendName() const = 0;
  // False (with a reason for the log) when there is no adapter to use.
  virtual bool HasAdapter(std::string* why) = 0;
  virtual void SetObserver(StackObserver* observer) = 0;

  // Inquiry: true = started; devices arrive through OnDeviceResponded, the
  // end through OnInquiryComplete (not after StopInquiry).
  virtual bool StartInquiry() = 0;
  virtual void StopInquiry() = 0;
  // Discovery of every service of a device: true = started; the end
  // arrives through OnDiscoveryComplete.
  virtual bool StartDiscovery(const BdAddr& address) = 0;
  // Up to `max` records of the last discovery on `address`.
  virtual int ReadDiscoveryRecords(const BdAddr& address, int max, std::vector<ServiceRecord>* records) = 0;
  // Registers the channel for the service; true = success.
  virtual bool AssignScnValue(std::uint16_t serviceClass, std::uint8_t channel) = 0;
  // Security demanded of the channels opened for `serviceName`.
  virtual bool SetSecurityLevel(const std::string& serviceName, SecurityLevel level, bool server) = 0;
  // The serial-port client's connect (true = started, OnSppConnected
  // follows) and release.
  virtual bool SppCreateConnection(const BdAddr& address, const std::string& serviceName) = 0;
  virtual void SppRemoveConnection() = 0;
  // A port whose callbacks go to `observer`.
  virtual std::unique_ptr<RfcommPort> CreatePort(PortObserver* observer) = 0;
};

// The rendezvous directory of the simulated stack.
VELDRIN_API std::string SimulatedDirectory();
// The stack chosen by QUILLON_BT_BACKEND (sim, else BlueZ).
VELDRIN_API std::unique_ptr<BluetoothStack> CreateStack();
VELDRIN_API std::unique_ptr<BluetoothStack> CreateSimulatedStack(const std::string& directory);
// Null when built without BlueZ.
VELDRIN_API std::unique_ptr<BluetoothStack> CreateBluezStack();

}  // namespace qbt
