// The connection factory over a pseudo-terminal: the real serial link, the
// AT start-up and the driver, against a scripted phone on the master side.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include "device/connection_factory.h"
#include "device/at/general_driver.h"
#include "platform/com/runtime.h"
#include "tests/at/at_harness.h"

namespace {

using attest::ScriptPhone;

// master stays -1 when the pseudo-terminal cannot be opened; slave is set only after grant and
// unlock succeed.
struct Pty {
  int master = -1;
  std::string slave;
};

Pty OpenPty() {
  Pty p;
  p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) return p;
  p.slave = ptsname(p.master);
  return p;
}

class AtConnect : public ::testing::Test {
 protected:
  // Every connect sends ATE0 and AT+CMGF=0 during start-up, so both are answered with OK by
  // default. The open-descriptor count is taken after the pseudo-terminal and phone exist, so each
  // test checks that a connect closes everything it opened.
  void SetUp() override {
    attest::UseTempHome();
    Pty pty = OpenPty();
    ASSERT_GE(pty.master, 0);
    // Widens the path one char at a time, which holds for ASCII device paths.
    slave_ = std::u16string(pty.slave.begin(), pty.slave.end());
    phone_ = std::make_unique<ScriptPhone>(pty.master);
    phone_->On("ATE0", "\r\nOK\r\n");
    phone_->On("AT+CMGF=0", "\r\nOK\r\n");
    baseline_ = attest::CountOpenFds();
  }
  void TearDown() override { phone_->Stop(); }

  HRESULT Connect(ConnectionType ct, std::int32_t irmc, IMobileConnection** out) {
    return ConnectPhone(ct, slave_.c_str(), nullptr, irmc, out);
  }

  std::u16string slave_;
  std::unique_ptr<ScriptPhone> phone_;
  int baseline_ = 0;
};

// The raw +CSQ value 20 comes back as level 64, the operator code 26203 is split into country 262
// and network 03, and a centre number with type 145 gains a leading plus. A plain AT serial link
// reports no features (0).
TEST_F(AtConnect, SerialPhoneAnswersTheInformationQueries) {
  phone_->On("AT+CGMM", "\r\nQuillon Sim 1\r\n\r\nOK\r\n");
  phone_->On("AT+CGSN", "\r\n490154203237518\r\n\r\nOK\r\n");
  phone_->On("AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
  phone_->On("AT+CBC", "\r\n+CBC: 0,65\r\n\r\nOK\r\n");
  phone_->On("AT+COPS=?", "\r\n+COPS: (2,\"Sim Net\",\"Sim\",\"26203\")\r\n\r\nOK\r\n");
  phone_->On("AT+CSCA?", "\r\n+CSCA: \"491710760000\",145\r\n\r\nOK\r\n");
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(Connect(ATSerial, 0, &conn), S_OK);
  ASSERT_NE(conn, nullptr);
  CString model, imei, centre;
  EXPECT_EQ(conn->GetModelName(reinterpret_cast<std::uint8_t*>(&model)), S_OK);
  EXPECT_EQ(model, CString(u"Quillon Sim 1"));
  EXPECT_EQ(conn->GetIMEI(reinterpret_cast<std::uint8_t*>(&imei)), S_OK);
  EXPECT_EQ(imei, CString(u"490154203237518"));
  std::int32_t level = 0;
  EXPECT_EQ(conn->GetSignalInfo(&level), S_OK);
  EXPECT_EQ(level, 64);
  EXPECT_EQ(conn->GetBatteryInfo(&level), S_OK);
  EXPECT_EQ(level, 65);
  char16_t *country = nullptr, *op = nullptr;
  EXPECT_EQ(conn->GetCurrentNetwork(&country, &op), S_OK);
  EXPECT_EQ(std::u16string(country ? country : u"?"), u"262");
  EXPECT_EQ(std::u16string(op ? op : u"?"), u"03");
  SysFreeString(country);
  SysFreeString(op);
  EXPECT_EQ(conn->GetSMSCenterNumber(reinterpret_cast<std::uint8_t*>(&centre)), S_OK);
  EXPECT_EQ(centre, CString(u"+491710760000"));
  std::uint32_t features = 1;
  EXPECT_EQ(conn->GetSupportedFeatures(&features), S_OK);
  EXPECT_EQ(features, 0u);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

// The reference count is 3 after the factory and two successful queries; refused queries set the
// out pointer to null. Advise takes a reference on the first sink (1 to 2) and refuses a second
// one, and the last Release gives the first sink's reference back.
TEST_F(AtConnect, ConnectionObjectAnswersOnlyItsInterfaces) {
  IMobileConnection* conn = nullptr;
  ASSERT_EQ(Connect(ATSerial, 0, &conn), S_OK);
  void* p = nullptr;
  ASSERT_EQ(conn->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<void*>(conn));
  ASSERT_EQ(conn->QueryInterface(IID_IMobileConnection, &p), S_OK);
  EXPECT_EQ(conn->QueryInterface(IID_IMobileModule, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(conn->QueryInterface(IID_IDispatch, &p), E_NOINTERFACE);
  // One from the factory, two from the queries.
  EXPECT_EQ(conn->Release(), 2u);
  EXPECT_EQ(conn->Release(), 1u);

  attest::RecordingSink first, second;
  EXPECT_EQ(conn->Advise(&first), S_OK);
  EXPECT_EQ(first.refs, 2);
  EXPECT_EQ(conn->Advise(&second), E_INVALIDARG);
  EXPECT_EQ(second.refs, 1);
  phone_->Inject("\r\nRING\r\n");
  ASSERT_TRUE(first.Wait(1));
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(first.refs, 1);  // the sink is released with the connection
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

// The output pointer is preset to a non-null value to show each failure clears it. A bad or null
// port gives LINK_E_OPEN, ERROR to ATE0 gives MM_E_NOT_SUPPORTED, silence gives LINK_E_TIMEOUT,
// and a refused AT+CMGF=0 gives E_FAIL, each with no descriptor left open.
TEST_F(AtConnect, FailuresLeaveNothingOpen) {
  IMobileConnection* conn = reinterpret_cast<IMobileConnection*>(8);
  EXPECT_EQ(ConnectPhone(ATSerial, u"/nonexistent/ttyQ9", nullptr, 0, &conn), LINK_E_OPEN);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(ConnectPhone(ATSerial, nullptr, nullptr, 0, &conn), LINK_E_OPEN);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);

  phone_->Set("ATE0", "\r\nERROR\r\n");
  EXPECT_EQ(Connect(ATSerial, 0, &conn), MM_E_NOT_SUPPORTED);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);

  phone_->Silent("ATE0");
  EXPECT_EQ(Connect(ATSerial, 0, &conn), LINK_E_TIMEOUT);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);

  // The message format refused: the start-up fails with that answer.
  phone_->Set("ATE0", "\r\nOK\r\n");
  phone_->Set("AT+CMGF=0", "\r\nERROR\r\n");
  EXPECT_EQ(Connect(ATSerial, 0, &conn), E_FAIL);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

TEST_F(AtConnect, NokiaCableOnAnAtPhoneFailsCleanly) {
  // The Nokia cable start-up goes to the Nokia drivers: its AT switch is
  // answered, the FBUS frames after it never are.
  IMobileConnection* conn = nullptr;
  EXPECT_EQ(Connect(NokiaCable, 0, &conn), LINK_E_TIMEOUT);
  EXPECT_EQ(conn, nullptr);
  auto commands = phone_->Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "AT*NOKIAFBUS"), commands.end());
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

// With irmc 1 the connect also probes the OBEX side, which this phone lacks, so it fails; with 0
// it connects and reports feature bits 0x100.
TEST_F(AtConnect, ObexSerialProbesTheIrMCSideOnlyWhenAsked) {
  IMobileConnection* conn = nullptr;
  // The OBEX side is not available: a probing connect fails and closes.
  EXPECT_EQ(Connect(ObexSerial, 1, &conn), E_FAIL);
  EXPECT_EQ(conn, nullptr);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
  ASSERT_EQ(Connect(ObexSerial, 0, &conn), S_OK);
  std::uint32_t features = 0;
  EXPECT_EQ(conn->GetSupportedFeatures(&features), S_OK);
  EXPECT_EQ(features, 0x100u);
  EXPECT_EQ(conn->Release(), 0u);
  EXPECT_EQ(attest::CountOpenFds(), baseline_);
}

}  // namespace
