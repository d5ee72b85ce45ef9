// The four Nokia link types against the simulated phone, clean and with
// each of its fault switches. Runs at a gentler time scale than the other
// tests (see CMakeLists.txt): the phone and the link race each other
// with acknowledgement windows, and a loaded machine must not lose races.
#include "device/nokia/nokia_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "device/link/bluetooth_medium.h"
#include "device/nokia/fbus.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/phonet.h"
#include "platform/bluetooth/bluetooth.h"
#include "platform/paths.h"
#include "sim/state.h"
#include "tests/link/link_test_util.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;



class NokiaSimLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets fresh infrared, Bluetooth and pty paths under its own temporary home.
    irdaDir_ = qpaths::Join(home_.path(), "irda");
    btDir_ = qpaths::Join(home_.path(), "bt");
    tty_ = qpaths::Join(home_.path(), "phone-tty");
    // The environment points the infrared and Bluetooth media at directories inside the temporary
    // home; the simulator is started only after this.
    setenv("QUILLON_IRDA_DIR", irdaDir_.c_str(), 1);
    setenv("QUILLON_BT_DIR", btDir_.c_str(), 1);
    // Cleared in both SetUp and TearDown, so a Bluetooth address from one test never carries into
    // the next.
    ClearLastBluetoothAddress();
  }
  void TearDown() override {
    // The phone is stopped before the environment variables are removed.
    sim_.reset();  // stops the simulated phone
    unsetenv("QUILLON_IRDA_DIR");
    unsetenv("QUILLON_BT_DIR");
    ClearLastBluetoothAddress();
  }

  // Starts the simulated phone of `protocol` on all three media.
  void Start(const std::string& protocol, const std::vector<std::string>& faults = {}) {
    // The same phone serves the pty, an infrared service named "Nokia Phone" and a Bluetooth
    // device at kAddressText.
    std::vector<std::string> all = {QUILLON_PHONESIM_PATH, "--protocol", protocol, "--link", tty_,
                                    "--irda",              "Nokia Phone", "--bt", kAddressText};
    // Each fault becomes its own --fault flag and value pair.
    for (const std::string& f : faults) {
      all.push_back("--fault");
      all.push_back(f);
    }
    // The simulator says "serving" once the pty, the infrared service and
    // the Bluetooth device are all open.
    StartSimulator(all);
  }

  // Bluetooth reaches the phone by address through a simulated stack rooted in btDir_; every other
  // type opens the pty path.
  std::unique_ptr<NokiaLink> MakeLink(ConnectionType type) {
    if (type == NokiaBluetooth) {
      return NokiaLink::Make(type, "", kAddress, qbt::CreateSimulatedStack(btDir_));
    }
    return NokiaLink::Make(type, tty_, nullptr);
  }

  // Connects over `type` and reads the identity back.
  struct Identity {
    // These defaults stand when connecting fails: status E_FAIL, the probe family and empty
    // strings.
    HRESULT status = E_FAIL;
    NokiaFamily family = NokiaFamily::kProbe;
    std::string name, imei, code, centre;
  };
  Identity Connect(ConnectionType type) {
    Identity id;
    IMobileConnection* c = nullptr;
    id.status = ConnectNokiaOver(MakeLink(type), &c);
    // On failure only the status is filled in.
    if (FAILED(id.status)) return id;
    // The interface pointer is cast down through MobileConnectionBase to reach the driver's family
    // and product code.
    auto* driver = static_cast<NokiaDriver*>(static_cast<MobileConnectionBase*>(c));
    id.family = driver->Family();
    id.code = driver->ProductCode().ToUtf8();
    CString text;
    // Each getter fills a CString passed through a byte pointer. A failed getter leaves its field
    // empty rather than failing the whole read.
    if (SUCCEEDED(c->GetModelName(reinterpret_cast<std::uint8_t*>(&text)))) id.name = text.ToUtf8();
    if (SUCCEEDED(c->GetIMEI(reinterpret_cast<std::uint8_t*>(&text)))) id.imei = text.ToUtf8();
    if (SUCCEEDED(c->GetSMSCenterNumber(reinterpret_cast<std::uint8_t*>(&text)))) id.centre = text.ToUtf8();
    // Released after reading, so no Connect call leaves a connection open.
    c->Release();
    return id;
  }

  static constexpr const char* kAddressText = "00:11:22:33:44:55";
  // These six bytes must match kAddressText, the address the simulator is told to serve.
  static constexpr std::uint8_t kAddress[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  linktest::TempHome home_;
  std::string irdaDir_, btDir_, tty_;
  void StartSimulator(const std::vector<std::string>& argv) {
    sim_ = std::make_unique<qtest::Process>();
    ASSERT_TRUE(sim_->Start(argv));
    // Waits for the serving line on standard error before any link tries to connect.
    ASSERT_TRUE(sim_->WaitForError("quillon-phonesim: serving")) << sim_->ErrorOutput();
  }
  std::unique_ptr<qtest::Process> sim_;
};

struct TypeCase {
  ConnectionType type;
  const char* name;
  const char* log;
};

class NokiaSimTypeTest : public NokiaSimLinkTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(NokiaSimTypeTest, ConnectsAndTheFamilyDriverReadsTheIdentity) {
  Start("nokia-3310");
  Identity id = Connect(GetParam().type);
  ASSERT_EQ(id.status, S_OK);
  EXPECT_EQ(id.family, NokiaFamily::k3310);
  EXPECT_EQ(id.code, "NHM-5");
  EXPECT_EQ(id.name, "Nokia 3310");
  EXPECT_EQ(id.imei, "350123456789012");
  EXPECT_EQ(id.centre, "+491710760000");
  struct stat st {};
  // Each link type leaves a log file; Cable and DirectIR share the serial log name.
  EXPECT_EQ(stat(PhoneLink::LogFilePath(GetParam().log).c_str(), &st), 0) << GetParam().log;
}

INSTANTIATE_TEST_SUITE_P(Types, NokiaSimTypeTest,
                         ::testing::Values(TypeCase{NokiaCable, "Cable", "QDL_FBUSSerial.log"},
                                           TypeCase{NokiaDirectIR, "DirectIR", "QDL_FBUSSerial.log"},
                                           TypeCase{NokiaInfrared, "Infrared", "QDL_PhonetInfra.log"},
                                           TypeCase{NokiaBluetooth, "Bluetooth", "QDL_Bluetooth.log"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FamilyCase {
  const char* protocol;
  NokiaFamily family;
  const char* name;
  const char* imei;
};

class NokiaSimFamilyTest : public NokiaSimLinkTest, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(NokiaSimFamilyTest, ProductCodeChoosesTheFamilyDriver) {
  Start(GetParam().protocol);
  // Families are checked over Bluetooth only.
  Identity id = Connect(NokiaBluetooth);
  ASSERT_EQ(id.status, S_OK);
  EXPECT_EQ(id.family, GetParam().family);
  EXPECT_EQ(id.name, GetParam().name);
  EXPECT_EQ(id.imei, GetParam().imei);
  EXPECT_EQ(id.centre, "+491710760000");
}

INSTANTIATE_TEST_SUITE_P(
    Families, NokiaSimFamilyTest,
    ::testing::Values(FamilyCase{"nokia-5110", NokiaFamily::k5110, "Nokia 5110", "449182739105723"},
                      FamilyCase{"nokia-8210", NokiaFamily::k8210, "Nokia 8210/8250", "449204857361940"},
                      FamilyCase{"nokia-7110", NokiaFamily::k7110, "Nokia 7110", "449123874561238"},
                      FamilyCase{"nokia-6310", NokiaFamily::k6310, "Nokia 6310", "351234109876543"},
                      FamilyCase{"nokia-6610", NokiaFamily::k6610, "Nokia 6610", "351456203987612"}),
    [](const auto& info) { return std::string(info.param.protocol + 6); });

struct FaultCase {
  const char* name;
  ConnectionType type;
  const char* fault;
  HRESULT expected;
};

class NokiaSimFaultTest : public NokiaSimLinkTest, public ::testing::WithParamInterface<FaultCase> {};

// Every fault switch of the simulated phone, on the framing it concerns:
// the link recovers from a lost acknowledgement, a damaged frame, a
// repeated frame and frames cut across read time-outs, and gives up with a
// time-out on a phone that stopped answering.
TEST_P(NokiaSimFaultTest, LinkRecoversOrTimesOut) {
  Start("nokia-6310", {GetParam().fault});
  Identity id = Connect(GetParam().type);
  // Cases the link recovers from expect S_OK; a stalled phone must end in LINK_E_TIMEOUT.
  EXPECT_EQ(id.status, GetParam().expected);
  if (SUCCEEDED(GetParam().expected)) {
    // On success the full identity must arrive, showing recovery neither dropped nor garbled a
    // reply.
    EXPECT_EQ(id.imei, "351234109876543");
    EXPECT_EQ(id.centre, "+491710760000");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NokiaSimFaultTest,
    ::testing::Values(FaultCase{"CableDropAck", NokiaCable, "drop-ack=1", S_OK},
                      FaultCase{"CableCorrupt", NokiaCable, "corrupt=1", S_OK},
                      FaultCase{"CableRepeat", NokiaCable, "repeat=1", S_OK},
                      FaultCase{"CableSplit", NokiaCable, "split=150", S_OK},
                      FaultCase{"DirectIrCorruptSecond", NokiaDirectIR, "corrupt=2", S_OK},
                      FaultCase{"CableStall", NokiaCable, "stall=1", LINK_E_TIMEOUT},
                      FaultCase{"InfraredCorrupt", NokiaInfrared, "corrupt=1", S_OK},
                      FaultCase{"InfraredRepeat", NokiaInfrared, "repeat=1", S_OK},
                      FaultCase{"BluetoothSplit", NokiaBluetooth, "split=20", S_OK},
                      FaultCase{"BluetoothStall", NokiaBluetooth, "stall=1", LINK_E_TIMEOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NokiaSimLinkTest, UnknownProductCodeGetsTheNewestDriver) {
  // A phone whose product code is in no table row.
  std::string state = qpaths::Join(home_.path(), "state.json");
  {
    // The state is built from the default phone with a model code that no table row matches.
    phonesim::PhoneState s = phonesim::DefaultPhone();
    s.manufacturer = "Nokia";
    s.model = "RM-999";
    std::ofstream f(state);
    f << phonesim::ToJson(s);
  }
  // Started with only the pty medium, so the cable link is the only way in.
  std::vector<std::string> all = {QUILLON_PHONESIM_PATH, "--protocol", "nokia-3310", "--link", tty_, "--state", state};
  StartSimulator(all);
  IMobileConnection* c = nullptr;
  ASSERT_EQ(ConnectNokiaOver(MakeLink(NokiaCable), &c), S_OK);
  auto* driver = static_cast<NokiaDriver*>(static_cast<MobileConnectionBase*>(c));
  // An unknown product code falls through to the 6610 family.
  EXPECT_EQ(driver->Family(), NokiaFamily::k6610);
  // The driver object really is a Nokia6610Driver, not just one reporting that family.
  EXPECT_NE(dynamic_cast<Nokia6610Driver*>(driver), nullptr);
  CString name;
  ASSERT_EQ(c->GetModelName(reinterpret_cast<std::uint8_t*>(&name)), S_OK);
  // With no table row to name the phone, the model name is the raw product code.
  EXPECT_EQ(name.ToUtf8(), "RM-999");
  c->Release();
}

}  // namespace
