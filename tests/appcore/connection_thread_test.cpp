#include "app/core/connection_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "device/core/mobile_module.h"
#include "device/codec/sms.h"
#include "device/core/records.h"
#include "platform/com/registry.h"
#include "platform/com/runtime.h"
#include "platform/paths.h"
#include "app/core/simulated_phone.h"

using namespace quillon;

namespace {
// Runs each test with its own data, config and log directories, so the
// component registration the thread performs lands in a scratch place.
class ConnectionThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_HOME", home_.c_str(), 1);
    ASSERT_TRUE(sim_.Start());
    ASSERT_TRUE(thread_.Start(MessageQueue::CurrentThreadId())) << std::hex << thread_.CreationStatus();
  }
  void TearDown() override {
    thread_.Stop();
    Drain();
    sim_.Stop();
    unsetenv("QUILLON_HOME");
    std::system(("rm -rf '" + home_ + "'").c_str());
  }
  PhoneClient Client(Event* cancel = nullptr) {
    return PhoneClient(thread_.ThreadId(), cancel, [this](const Message& m) { seen_.push_back(m); });
  }
  HRESULT ConnectSim() {
    SConnectRequest req;
    req.type = ATSerial;
    req.port = CString::FromUtf8(sim_.Link());
    return Client().Connect(req);
  }
  // Waits for a notification from the connection thread.
  bool WaitFor(std::uint32_t code, std::uint32_t ms) {
    for (auto& m : seen_)
      if (m.code == code) return true;
    std::uint32_t start = GetTickCount();
    while (GetTickCount() - start < ms) {
      Message m;
      if (!MessageQueue::Current().Get(m, 100)) continue;
      seen_.push_back(m);
      if (m.code == code) return true;
    }
    return false;
  }
  void Drain() {
    for (auto& m : seen_) DisposeMessage(m);
    seen_.clear();
    Message m;
    while (MessageQueue::Current().Get(m, 0)) DisposeMessage(m);
  }

  std::string home_;
  SimulatedPhone sim_;
  CConnectionThread thread_;
  std::vector<Message> seen_;
};
}  // namespace

TEST_F(ConnectionThreadTest, RequestsNeedAConnection) {
  CString text;
  EXPECT_EQ(Client().GetIMEI(text), APP_E_NOT_CONNECTED);
  EXPECT_EQ(Client().DriverFamily(), APP_E_NOT_CONNECTED);
  // The module itself answers without a phone.
  EXPECT_EQ(Client().IsSupportedBluetooth(), S_OK);
}

TEST_F(ConnectionThreadTest, ConnectQueryAndDisconnect) {
  ASSERT_EQ(ConnectSim(), S_OK);
  EXPECT_TRUE(thread_.IsConnected());
  CString imei, model, smsc;
  PhoneClient phone = Client();
  EXPECT_EQ(phone.GetIMEI(imei), S_OK);
  EXPECT_EQ(imei, CString(u"490154203237518"));
  EXPECT_EQ(phone.GetModelName(model), S_OK);
  EXPECT_NE(model.Find(CString(u"QS-100")), -1) << model.ToUtf8();
  EXPECT_GE(phone.GetSMSCenterNumber(smsc), 0);
  EXPECT_FALSE(smsc.IsEmpty());
  EXPECT_EQ(phone.DriverFamily(), kFamilyAT);
  CString country, network;
  ASSERT_EQ(phone.GetCurrentNetwork(country, network), S_OK);
  EXPECT_EQ(country.GetLength(), 3);

  EXPECT_EQ(phone.Disconnect(), S_OK);
  EXPECT_FALSE(thread_.IsConnected());
  EXPECT_TRUE(WaitFor(kMsgLinkLost, 1000));  // status displays reset
  EXPECT_EQ(phone.GetIMEI(imei), APP_E_NOT_CONNECTED);
}

TEST_F(ConnectionThreadTest, PollingNoticesAVanishedPhone) {
  ASSERT_EQ(ConnectSim(), S_OK);
  EXPECT_TRUE(WaitFor(kMsgModel, 5000));  // polling reports the model while all is well
  sim_.Kill();
  EXPECT_TRUE(WaitFor(kMsgLinkLost, 20000));
  EXPECT_FALSE(thread_.IsConnected());
}

TEST_F(ConnectionThreadTest, IncomingMessageIsForwardedAsALocation) {
  ASSERT_EQ(ConnectSim(), S_OK);
  std::string answer = sim_.Control("sms-text +447700900999 Hello from the control socket");
  ASSERT_EQ(answer.rfind("OK", 0), 0u) << answer;
  ASSERT_TRUE(WaitFor(kMsgSmsLocation, 10000));
  for (auto& m : seen_) {
    if (m.code != kMsgSmsLocation) continue;
    auto* location = reinterpret_cast<SSMSLocation*>(m.lParam);
    EXPECT_EQ(location->folder, 1u);
    EXPECT_GT(location->index, 0);
  }
}

TEST_F(ConnectionThreadTest, ConnectFailureLeavesTheThreadUsable) {
  SConnectRequest req;
  req.type = ATSerial;
  req.port = CString::FromUtf8(home_ + "/no-such-port");
  EXPECT_LT(Client().Connect(req), 0);
  EXPECT_FALSE(thread_.IsConnected());
  ASSERT_EQ(ConnectSim(), S_OK);
}

// A wait that ends before the phone answered: the caller's record may go
// at once, the connection thread finishes on the request's own copy, and
// its late answer is never taken for the answer to a later request.
TEST_F(ConnectionThreadTest, CancelledWaitLeavesTheRequestToTheThread) {
  ASSERT_EQ(ConnectSim(), S_OK);
  Event cancelled(true);
  cancelled.Set();
  for (int i = 0; i < 5; ++i) {
    auto model = std::make_unique<CString>(u"a text long enough to live on the heap, not in the object");
    EXPECT_EQ(Client(&cancelled).GetModelName(*model), APP_E_CANCELLED);
    model.reset();  // freed while the thread may still be asking the phone
    auto imei = std::make_unique<CString>();
    ASSERT_EQ(Client().GetIMEI(*imei), S_OK);
    EXPECT_EQ(*imei, CString(u"490154203237518"));  // its own answer, not the late one
  }
  // Every request that was let go is freed by whoever sees its reply last.
  Drain();
}

TEST(ConnectionThreadRegistration, AStaleRegistrationIsReplacedByOurModule) {
  std::string home = qpaths::MakePrivateTempDirectory();
  setenv("QUILLON_HOME", home.c_str(), 1);
  // Left behind by another copy that is gone now.
  qreg::SetString(qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32", "", home + "/old/libveldrin.so");
  {
    CConnectionThread thread;
    ASSERT_TRUE(thread.Start(MessageQueue::CurrentThreadId())) << std::hex << thread.CreationStatus();
    thread.Stop();
  }
  auto path = qreg::GetString(qcom::ClassKey(CLSID_MobileModule) + "\\InprocServer32");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, veldrin::ModulePathOf(reinterpret_cast<const void*>(&CoCreateInstance)));
  unsetenv("QUILLON_HOME");
  std::system(("rm -rf '" + home + "'").c_str());
}
