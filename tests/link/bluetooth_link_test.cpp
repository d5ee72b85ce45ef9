// The Bluetooth link on the simulated stack: devices the test puts into its
// own rendezvous directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "device/link/bluetooth_medium.h"
#include "device/link/link_log.h"
#include "platform/bluetooth/bluetooth.h"
#include "platform/bluetooth/device_record.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

namespace {

// Classes of device: a cellular phone, a smartphone, a headset, a laptop.
constexpr std::uint32_t kCellular = 0x5A0204;
constexpr std::uint32_t kSmartphone = 0x5A020C;
constexpr std::uint32_t kHeadset = 0x240404;
constexpr std::uint32_t kLaptop = 0x10010C;

// Each test gets a private rendezvous directory under a temporary home. A device there is a
// subdirectory named by its address, holding device.json and one listening socket per RFCOMM
// channel, and the simulated stack built by MakeLink reads them.
class BluetoothTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::Join(home_.path(), "bt");
    ASSERT_TRUE(qpaths::EnsureDirectory(dir_));
    // The last-used address is global, so it is cleared here and in TearDown; otherwise Last()
    // could report an address left by an earlier test.
    ClearLastBluetoothAddress();
  }
  void TearDown() override {
    // fds_ holds every listener and accepted socket of the test, so they all close here.
    for (int fd : fds_) close(fd);
    ClearLastBluetoothAddress();
    // SecurityIsHighUnlessLowered sets this variable; without this, a later test would build links
    // at the lowered level.
    unsetenv("QUILLON_BT_SECURITY");
  }

  // A device with the given class and services (uuid, channel); one
  // listening socket per channel. Returns the listener of the first channel.
  int AddDevice(const std::string& address, std::uint32_t cod,
                const std::vector<std::pair<std::string, int>>& services, bool listen = true) {
    // The directory is named by the address text, e.g. .../bt/00:00:00:00:00:03.
    std::string ddir = qpaths::Join(dir_, address);
    EXPECT_TRUE(qpaths::EnsureDirectory(ddir));
    // The record is built as text: the name, the class of device as a decimal number, then one
    // service object per entry with its uuid and channel.
    std::string json = "{\"name\": \"dev " + address + "\", \"class\": " + std::to_string(cod) + ", \"services\": [";
    int first = -1;
    for (std::size_t i = 0; i < services.size(); ++i) {
      if (i) json += ", ";
      json += "{\"uuid\": \"" + services[i].first + "\", \"name\": \"Serial Port\", \"channel\": " +
              std::to_string(services[i].second) + "}";
      // With listen false the record names a channel with no socket behind it, which
      // ChannelThatNobodyServesFails relies on.
      if (listen) {
        // Each channel gets a socket named rfcomm-<channel>, so channel 1 becomes rfcomm-1 inside
        // the device directory.
        int fd = linktest::Listen(qpaths::Join(ddir, "rfcomm-" + std::to_string(services[i].second)));
        EXPECT_GE(fd, 0);
        fds_.push_back(fd);
        // Only the first listener is returned; the others stay in fds_ just to be closed, and the
        // result stays -1 when listen is false or no service is given.
        if (first < 0) first = fd;
      }
    }
    json += "]}";
    EXPECT_TRUE(qpaths::WriteFileAtomically(qpaths::Join(ddir, "device.json"), json));
    return first;
  }

  // An empty dir means the fixture's own directory; NoSimulatedDevicesIsAFailureNotAHang passes
  // one that does not exist. Each link logs to log_, which some tests search for the reason of a
  // failure.
  std::unique_ptr<BluetoothMedium> MakeLink(const std::string& dir = "") {
    auto m = std::make_unique<BluetoothMedium>(nullptr, qbt::kServiceClassSerialPort,
                                               qbt::CreateSimulatedStack(dir.empty() ? dir_ : dir));
    m->SetLog(&log_);
    return m;
  }

  // Formats the stored six bytes with BdAddr::ToString, byte 0 first; when nothing was stored
  // since the clear, it reads 00:00:00:00:00:00.
  static std::string Last() {
    std::uint8_t a[6];
    GetLastBluetoothAddress(a);
    qbt::BdAddr addr;
    std::memcpy(addr.b.data(), a, 6);
    return addr.ToString();
  }

  linktest::TempHome home_;
  LinkLog log_{"QDL_GeneralBT.log", LogMode::kCreate};
  std::string dir_;
  std::vector<int> fds_;
};

// Parse takes hex digits in either case and ToString prints upper case; b[0] holds the first pair,
// so 00:1A:2b:3C:4D:5E gives b[0] 0x00 and b[5] 0x5E.
TEST_F(BluetoothTest, AddressTextRoundTrips) {
  qbt::BdAddr a;
  ASSERT_TRUE(qbt::BdAddr::Parse("00:1A:2b:3C:4D:5E", &a));
  EXPECT_EQ(a.ToString(), "00:1A:2B:3C:4D:5E");
  EXPECT_EQ(a.b[0], 0x00);
  EXPECT_EQ(a.b[5], 0x5E);
  // Each of these is rejected: empty text, five pairs, dashes for colons, a non-hex digit and a
  // trailing colon. A null output is passed because only the result is checked.
  for (const char* bad : {"", "00:1A:2B:3C:4D", "00-1A-2B-3C-4D-5E", "00:1A:2B:3C:4D:5G", "00:1A:2B:3C:4D:5E:"})
    EXPECT_FALSE(qbt::BdAddr::Parse(bad, nullptr)) << bad;
  EXPECT_TRUE(qbt::BdAddr{}.IsZero());
}

// Of the four classes only kCellular counts as a cellular phone; the smartphone class is refused
// too.
TEST_F(BluetoothTest, OnlyCellularPhonesCount) {
  EXPECT_TRUE(qbt::IsCellularPhone(qbt::ClassOfDeviceFromNumber(kCellular)));
  EXPECT_FALSE(qbt::IsCellularPhone(qbt::ClassOfDeviceFromNumber(kSmartphone)));
  EXPECT_FALSE(qbt::IsCellularPhone(qbt::ClassOfDeviceFromNumber(kHeadset)));
  EXPECT_FALSE(qbt::IsCellularPhone(qbt::ClassOfDeviceFromNumber(kLaptop)));
  qbt::ClassOfDevice cod = qbt::ClassOfDeviceFromNumber(kCellular);
  // The number is split most significant byte first: 0x5A0204 gives 0x5A, 0x02, 0x04.
  EXPECT_EQ(cod[0], 0x5A);
  EXPECT_EQ(cod[1], 0x02);
  EXPECT_EQ(cod[2], 0x04);
}

// Unset or unrecognised text leaves the level high; only medium and low lower it. A link built
// while the variable is set reports that level.
TEST_F(BluetoothTest, SecurityIsHighUnlessLowered) {
  unsetenv("QUILLON_BT_SECURITY");
  EXPECT_EQ(qbt::SecurityLevelFromSettings(), qbt::SecurityLevel::kHigh);
  setenv("QUILLON_BT_SECURITY", "bogus", 1);
  EXPECT_EQ(qbt::SecurityLevelFromSettings(), qbt::SecurityLevel::kHigh);
  setenv("QUILLON_BT_SECURITY", "medium", 1);
  EXPECT_EQ(qbt::SecurityLevelFromSettings(), qbt::SecurityLevel::kMedium);
  setenv("QUILLON_BT_SECURITY", "low", 1);
  EXPECT_EQ(qbt::SecurityLevelFromSettings(), qbt::SecurityLevel::kLow);
  EXPECT_EQ(MakeLink()->Security(), qbt::SecurityLevel::kLow);
  unsetenv("QUILLON_BT_SECURITY");
  EXPECT_EQ(MakeLink()->Security(), qbt::SecurityLevel::kHigh);
}

// The headset and laptop are passed over. Of the two phones, 00:00:00:00:00:03 is the one
// connected and remembered as the last address.
TEST_F(BluetoothTest, InquiryPicksTheFirstCellularPhoneAndConnects) {
  AddDevice("00:00:00:00:00:01", kHeadset, {{"0x1108", 2}});
  AddDevice("00:00:00:00:00:02", kLaptop, {{"0x1101", 1}});
  int phone = AddDevice("00:00:00:00:00:03", kCellular, {{"0x1101", 1}});
  AddDevice("00:00:00:00:00:04", kCellular, {{"0x1101", 1}});
  auto link = MakeLink();
  // true asks the link to search for a phone rather than use a stored address.
  ASSERT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), S_OK);
  EXPECT_TRUE(link->StackConnected());
  EXPECT_EQ(Last(), "00:00:00:00:00:03");

  const std::string cmd = "ATE0\r";
  // 5 is the length of cmd.
  ASSERT_EQ(link->Write(reinterpret_cast<const std::uint8_t*>(cmd.data()), 5), S_OK);
  std::string first;
  // The serial-port client's connect-and-release comes first and is skipped.
  int fd = linktest::AcceptWithData(phone, 2000, &first);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  EXPECT_EQ(first, cmd);

  linktest::WriteAll(fd, "\r\nOK\r\n");
  std::string got;
  std::uint8_t buf[4];
  // The answer is six bytes and the buffer four, so at least two reads are needed, e.g. 4 then 2.
  // Each successful Read returns its byte count as a positive HRESULT no larger than the buffer.
  while (got.size() < 6) {
    HRESULT hr = link->Read(buf, sizeof buf, 2000);
    ASSERT_GT(hr, 0);
    ASSERT_LE(hr, 4);
    got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(hr));
  }
  EXPECT_EQ(got, "\r\nOK\r\n");
}

// With only a headset and a laptop around, the search ends with BT_E_NO_DEVICE and no address is
// remembered.
TEST_F(BluetoothTest, InquiryThatSeesNoPhoneEndsWithNoDevice) {
  AddDevice("00:00:00:00:00:01", kHeadset, {{"0x1108", 2}});
  AddDevice("00:00:00:00:00:02", kLaptop, {{"0x1101", 1}});
  auto link = MakeLink();
  EXPECT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), BT_E_NO_DEVICE);
  EXPECT_EQ(Last(), "00:00:00:00:00:00");
}

// A phone that offers 0x1105 but not the serial port is still remembered as the last address, yet
// the connect ends with BT_E_NO_DEVICE.
TEST_F(BluetoothTest, PhoneWithoutTheServiceIsNoDevice) {
  AddDevice("00:00:00:00:00:07", kCellular, {{"0x1105", 9}});
  auto link = MakeLink();
  EXPECT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), BT_E_NO_DEVICE);
  EXPECT_EQ(Last(), "00:00:00:00:00:07");
}

TEST_F(BluetoothTest, KnownAddressSkipsTheInquiry) {
  // A laptop would never pass the inquiry; a given address is taken as is.
  int listener = AddDevice("00:11:22:33:44:55", kLaptop, {{"0x1101", 3}});
  auto link = MakeLink();
  const std::uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  // ConnectToPhone takes the address directly and opens channel 3 from the laptop's record.
  ASSERT_EQ(link->ConnectToPhone(addr, qbt::kServiceClassSerialPort), S_OK);
  EXPECT_EQ(Last(), "00:11:22:33:44:55");
  std::uint8_t b = 'A';
  ASSERT_EQ(link->Write(&b, 1), S_OK);
  int fd = linktest::AcceptWithData(listener, 2000, nullptr);
  EXPECT_GE(fd, 0);
  if (fd >= 0) fds_.push_back(fd);
}

// No directory exists for this address, so the stack finds no records.
TEST_F(BluetoothTest, UnknownAddressHasNoServices) {
  auto link = MakeLink();
  const std::uint8_t addr[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
  EXPECT_EQ(link->ConnectToPhone(addr, qbt::kServiceClassSerialPort), BT_E_NO_DEVICE);
}

// The record offers channel 1 but nothing listens on it. The failure is E_FAIL rather than
// BT_E_NO_DEVICE, the stack is not left connected, and a later Write reports LINK_E_NOT_CONNECTED.
TEST_F(BluetoothTest, ChannelThatNobodyServesFails) {
  AddDevice("00:00:00:00:00:03", kCellular, {{"0x1101", 1}}, /*listen=*/false);
  auto link = MakeLink();
  EXPECT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), E_FAIL);
  EXPECT_FALSE(link->StackConnected());
  std::uint8_t b = 'A';
  EXPECT_EQ(link->Write(&b, 1), LINK_E_NOT_CONNECTED);
}

TEST_F(BluetoothTest, NoSimulatedDevicesIsAFailureNotAHang) {
  auto link = MakeLink(qpaths::Join(dir_, "absent"));
  EXPECT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), E_FAIL);
}

// A phone exists, but a rendezvous directory writable by everyone makes the connect fail with
// E_FAIL, and the log gives the reason.
TEST_F(BluetoothTest, DirectoryOthersMayWriteToIsNotTrusted) {
  AddDevice("00:00:00:00:00:03", kCellular, {{"0x1101", 1}});
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  auto link = MakeLink();
  EXPECT_EQ(link->ConnectBluetooth(qbt::kServiceClassSerialPort, true), E_FAIL);
  EXPECT_NE(linktest::ReadFile(log_.Path()).find("is not private to this user"), std::string::npos);
}

TEST_F(BluetoothTest, ServicesOfAnotherDeviceAreNotReused) {
  AddDevice("00:00:00:00:00:0A", kCellular, {{"0x1101", 1}});
  auto link = MakeLink();
  const std::uint8_t a[6] = {0, 0, 0, 0, 0, 0x0A};
  ASSERT_EQ(link->ConnectToPhone(a, qbt::kServiceClassSerialPort), S_OK);
  link->Close();
  // Another address: the cached records of the first phone must not open a
  // channel on a device that does not offer it.
  const std::uint8_t b[6] = {0, 0, 0, 0, 0, 0x0B};
  EXPECT_EQ(link->ConnectToPhone(b, qbt::kServiceClassSerialPort), BT_E_NO_DEVICE);
}

// While the test does not read, the link keeps at most kReceiveBufferSize bytes. The phone sends
// that many plus 100 bytes of z and three of END, so 103 bytes are dropped and exactly
// kReceiveBufferSize can be read back.
TEST_F(BluetoothTest, ReceiveBufferKeepsAtMost16KiB) {
  int listener = AddDevice("00:00:00:00:00:03", kCellular, {{"0x1101", 1}});
  auto link = MakeLink();
  const std::uint8_t a[6] = {0, 0, 0, 0, 0, 3};
  ASSERT_EQ(link->ConnectToPhone(a, qbt::kServiceClassSerialPort), S_OK);
  std::uint8_t hello = 'h';
  ASSERT_EQ(link->Write(&hello, 1), S_OK);
  int fd = linktest::AcceptWithData(listener, 2000, nullptr);
  ASSERT_GE(fd, 0);
  fds_.push_back(fd);
  linktest::WriteAll(fd, std::string(BluetoothMedium::kReceiveBufferSize + 100, 'z'));
  linktest::WriteAll(fd, "END");
  // Wait until the stack has delivered everything: what did not fit is
  // counted as dropped.
  for (int i = 0; i < 500 && link->DroppedBytes() < 103; ++i) usleep(10000);
  EXPECT_EQ(link->DroppedBytes(), 103u);
  std::size_t total = 0;
  std::uint8_t buf[4096];
  for (;;) {
    // A 100 ms wait that ends in a non-positive result means the buffer is empty.
    HRESULT hr = link->Read(buf, sizeof buf, 100);
    if (hr <= 0) break;
    total += static_cast<std::size_t>(hr);
  }
  EXPECT_EQ(total, BluetoothMedium::kReceiveBufferSize);
}

}  // namespace

namespace {

// The real stack on a machine without an adapter (every build machine):
// the connect fails at once and the log says why.
TEST(BluezStackTest, NoAdapterIsReportedNotHungOn) {
  // CreateBluezStack yields null when the build has no BlueZ, and a machine with an adapter cannot
  // show this case, so both skip.
  linktest::TempHome home;
  std::unique_ptr<qbt::BluetoothStack> stack = qbt::CreateBluezStack();
  if (!stack) GTEST_SKIP() << "built without BlueZ";
  std::string why;
  if (stack->HasAdapter(&why)) GTEST_SKIP() << "this machine has a Bluetooth adapter";
  EXPECT_EQ(why, "no Bluetooth adapter");
  EXPECT_FALSE(stack->StartInquiry());
  LinkLog log("QDL_GeneralBT.log", LogMode::kCreate);
  BluetoothMedium link(nullptr, qbt::kServiceClassSerialPort, std::move(stack));
  link.SetLog(&log);
  EXPECT_EQ(link.ConnectBluetooth(qbt::kServiceClassSerialPort, true), E_FAIL);
  // The link logs the adapter's reason after the prefix no adapter:.
  EXPECT_NE(linktest::ReadFile(log.Path()).find("no adapter: no Bluetooth adapter"), std::string::npos);
}

// QUILLON_BT_BACKEND=sim selects the simulated stack; it is unset before any assertion so a
// failure cannot leave it set. Without it, CreateStack gives either null or the BlueZ stack.
TEST(BluetoothBackendTest, EnvironmentChoosesTheSimulatedStack) {
  setenv("QUILLON_BT_BACKEND", "sim", 1);
  std::unique_ptr<qbt::BluetoothStack> sim = qbt::CreateStack();
  unsetenv("QUILLON_BT_BACKEND");
  ASSERT_TRUE(sim);
  EXPECT_STREQ(sim->BackendName(), "simulated");
  std::unique_ptr<qbt::BluetoothStack> real = qbt::CreateStack();
  if (real) {
    EXPECT_STREQ(real->BackendName(), "BlueZ");
  }
}

}  // namespace

namespace {

// Unknown keys such as extra are ignored and only well-formed services are kept. A uuid written
// without 0x is still hex and an out-of-range channel becomes -1. A uuid beyond 16 bits, a uuid
// given as a JSON number, non-hex digits and a non-object entry are dropped, leaving three of
// seven.
TEST(DeviceRecordTest, ReadsTheFieldsThatAreWellFormed) {
  qbt::DeviceRecord r;
  ASSERT_TRUE(qbt::ParseDeviceRecord(
      R"({"name": "Demo phone", "class": 5898756, "extra": [1,2],
          "services": [{"uuid": "0x1101", "name": "Serial Port", "channel": 1},
                       {"uuid": "1104", "channel": 31},
                       {"uuid": "0x12345", "channel": 2},
                       {"uuid": 4353, "channel": 3},
                       {"uuid": "0xZZ", "channel": 4},
                       "junk",
                       {"uuid": "0x1105", "name": 7, "channel": -1}]})",
      &r));
  EXPECT_EQ(r.name, "Demo phone");
  EXPECT_EQ(r.cod, 5898756u);
  ASSERT_EQ(r.services.size(), 3u);
  EXPECT_EQ(r.services[0].serviceClass, 0x1101);
  EXPECT_EQ(r.services[0].name, "Serial Port");
  EXPECT_EQ(r.services[0].channel, 1);
  EXPECT_EQ(r.services[1].serviceClass, 0x1104);
  EXPECT_EQ(r.services[1].channel, -1) << "channel 31 does not exist";
  std::uint8_t ch = 0;
  EXPECT_FALSE(r.services[1].FindRfcommScn(&ch));
  EXPECT_EQ(r.services[2].serviceClass, 0x1105);
  // A name that is not a string leaves the service with an empty name instead of dropping it.
  EXPECT_TRUE(r.services[2].name.empty());
}

// Input that is not an object, is truncated or is followed by extra text is refused, as is
// anything longer than kMaxDeviceRecordSize, even if it is only spaces.
TEST(DeviceRecordTest, RefusesWhatIsNotAnObject) {
  qbt::DeviceRecord r;
  for (const char* bad : {"", "[]", "42", "{\"name\": ", "not json", "{\"class\": 1}}"})
    EXPECT_FALSE(qbt::ParseDeviceRecord(bad, &r)) << bad;
  EXPECT_FALSE(qbt::ParseDeviceRecord(std::string(qbt::kMaxDeviceRecordSize + 1, ' '), &r));
  // 16777216 is 1 << 24, one past 24 bits, so the class stays 0. Services given as an object yield
  // no services, yet the record itself is accepted.
  ASSERT_TRUE(qbt::ParseDeviceRecord(R"({"class": 16777216, "services": {}})", &r));
  EXPECT_EQ(r.cod, 0u) << "a class beyond 24 bits is ignored";
  EXPECT_TRUE(r.services.empty());
}

}  // namespace

namespace {

// A stack the test scripts: what it finds, what it refuses, and whether the
// channel ever reports. It records the security the link asked for.
struct ScriptedStackState {
  // Whether StartInquiry and StartDiscovery succeed; a refusal makes the connect fail.
  bool inquiryStarts = true;
  bool discoveryStarts = true;
  // A nonzero value is what OpenClient returns, after it has recorded the channel and security.
  int openClientError = 0;
  // When false, OpenClient posts no connected event and IsConnected stays false.
  bool portReports = true;
  // One serial port record on channel 4 unless a test replaces it.
  std::vector<qbt::ServiceRecord> services = {{qbt::kServiceClassSerialPort, "Serial Port", 4}};
  // Both start low so a test can see the link raise them to high.
  qbt::SecurityLevel requestedOnStack = qbt::SecurityLevel::kLow;
  qbt::SecurityLevel requestedOnPort = qbt::SecurityLevel::kLow;
  int openedChannel = -1;
  // Counts discoveries that started, to show that cached records are reused.
  int discoveries = 0;
};

// Holds the test's state and the link's observer without owning them; the connected event is
// delivered inside OpenClient, before it returns.
class ScriptedPort : public qbt::RfcommPort {
 public:
  ScriptedPort(ScriptedStackState* s, qbt::PortObserver* o) : s_(s), o_(o) {}
  int OpenClient(std::uint8_t channel, const qbt::BdAddr&, qbt::SecurityLevel security) override {
    s_->requestedOnPort = security;
    s_->openedChannel = channel;
    if (s_->openClientError) return s_->openClientError;
    if (s_->portReports) o_->OnEventReceived(qbt::kPortEventConnected);
    return 0;
  }
  void SetModemSignal(std::uint8_t) override {}
  void SetFlowEnabled(bool) override {}
  int Write(const std::uint8_t*, std::uint16_t length, std::uint16_t* written) override {
    *written = length;
    return 0;
  }
  bool IsConnected() const override { return s_->portReports; }
  void Close() override {}

 private:
  ScriptedStackState* s_;
  qbt::PortObserver* o_;
};

// Discovery completes inside StartDiscovery by calling the observer given to SetObserver, so the
// link must set its observer before asking for discovery.
class ScriptedStack : public qbt::BluetoothStack {
 public:
  explicit ScriptedStack(ScriptedStackState* s) : s_(s) {}
  const char* BackendName() const override { return "scripted"; }
  bool HasAdapter(std::string*) override { return true; }
  void SetObserver(qbt::StackObserver* o) override { o_ = o; }
  bool StartInquiry() override { return s_->inquiryStarts; }
  void StopInquiry() override {}
  bool StartDiscovery(const qbt::BdAddr&) override {
    if (!s_->discoveryStarts) return false;
    ++s_->discoveries;
    o_->OnDiscoveryComplete();
    return true;
  }
  // Hands over the scripted records cut to max, so the link sees no more than it asks for.
  int ReadDiscoveryRecords(const qbt::BdAddr&, int max, std::vector<qbt::ServiceRecord>* records) override {
    records->assign(s_->services.begin(),
                    s_->services.begin() + std::min<std::size_t>(s_->services.size(), static_cast<std::size_t>(max)));
    return static_cast<int>(records->size());
  }
  bool AssignScnValue(std::uint16_t, std::uint8_t) override { return true; }
  bool SetSecurityLevel(const std::string&, qbt::SecurityLevel level, bool) override {
    s_->requestedOnStack = level;
    return true;
  }
  // Always refuses; the connects in these tests succeed without it.
  bool SppCreateConnection(const qbt::BdAddr&, const std::string&) override { return false; }
  void SppRemoveConnection() override {}
  std::unique_ptr<qbt::RfcommPort> CreatePort(qbt::PortObserver* o) override {
    return std::make_unique<ScriptedPort>(s_, o);
  }

 private:
  ScriptedStackState* s_;
  qbt::StackObserver* o_ = nullptr;
};

class ScriptedBluetoothTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearLastBluetoothAddress();
    unsetenv("QUILLON_BT_SECURITY");
  }
  void TearDown() override {
    ClearLastBluetoothAddress();
    unsetenv("QUILLON_BT_SECURITY");
  }
  // Builds a new link over the shared state on each call and destroys it on return. Without a
  // search the link uses a stored address, so one is set first.
  HRESULT Connect(bool findPhone = false) {
    BluetoothMedium link(nullptr, qbt::kServiceClassSerialPort, std::make_unique<ScriptedStack>(&state));
    const std::uint8_t a[6] = {1, 2, 3, 4, 5, 6};
    if (!findPhone) SetLastBluetoothAddress(a);
    return link.ConnectBluetooth(qbt::kServiceClassSerialPort, findPhone);
  }
  linktest::TempHome home;
  ScriptedStackState state;
};

// Without the variable, the link asks for high security on both the stack and the port, and opens
// channel 4 from the scripted record.
TEST_F(ScriptedBluetoothTest, ChannelIsAuthenticatedAndEncryptedByDefault) {
  EXPECT_EQ(Connect(), S_OK);
  EXPECT_EQ(state.openedChannel, 4);
  EXPECT_EQ(state.requestedOnStack, qbt::SecurityLevel::kHigh);
  EXPECT_EQ(state.requestedOnPort, qbt::SecurityLevel::kHigh);
}

TEST_F(ScriptedBluetoothTest, SettingLowersTheSecurityForPhonesThatCannotPair) {
  setenv("QUILLON_BT_SECURITY", "low", 1);
  EXPECT_EQ(Connect(), S_OK);
  EXPECT_EQ(state.requestedOnStack, qbt::SecurityLevel::kLow);
  EXPECT_EQ(state.requestedOnPort, qbt::SecurityLevel::kLow);
}

// A port that never reports connected gives 1, a success code other than S_OK.
TEST_F(ScriptedBluetoothTest, ChannelThatNeverReportsCountsAsConnected) {
  state.portReports = false;
  EXPECT_EQ(Connect(), 1);
}

// Each block starts from a fresh script and refuses one step: the search, the service discovery,
// or opening the channel with EIO. Each ends in E_FAIL.
TEST_F(ScriptedBluetoothTest, RefusalsOfTheStackFail) {
  {
    state = ScriptedStackState{};
    state.inquiryStarts = false;
    EXPECT_EQ(Connect(/*findPhone=*/true), E_FAIL);
  }
  {
    state = ScriptedStackState{};
    state.discoveryStarts = false;
    EXPECT_EQ(Connect(), E_FAIL);
  }
  {
    state = ScriptedStackState{};
    state.openClientError = EIO;
    EXPECT_EQ(Connect(), E_FAIL);
  }
}

// A serial port record with channel -1 counts as no service.
TEST_F(ScriptedBluetoothTest, ServiceWithoutAChannelIsNotOffered) {
  state.services = {{qbt::kServiceClassSerialPort, "Serial Port", -1}};
  EXPECT_EQ(Connect(), BT_E_NO_DEVICE);
}

// The second call uses a new link, yet discovery runs only once, so the cached records outlive the
// link that fetched them.
TEST_F(ScriptedBluetoothTest, CachedServicesSpareASecondDiscovery) {
  EXPECT_EQ(Connect(), S_OK);
  EXPECT_EQ(Connect(), S_OK);
  EXPECT_EQ(state.discoveries, 1);
}

// Sixteen other records fill the cache, so the serial port record in 17th place is not seen.
TEST_F(ScriptedBluetoothTest, AtMostSixteenRecordsAreKept) {
  state.services.assign(16, {0x1234, "Other", 5});
  state.services.push_back({qbt::kServiceClassSerialPort, "Serial Port", 4});
  EXPECT_EQ(Connect(), BT_E_NO_DEVICE) << "the 17th record is beyond the cache";
}

}  // namespace
