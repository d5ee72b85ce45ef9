// The link base: hand-off between reader and requester, message splitting,
// the operations a plain link refuses, log files, time-outs and statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "device/link/link_status.h"
#include "device/link/link_timeouts.h"
#include "device/link/phone_link.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"

namespace {

// A link without a medium: enough to drive the base class.
class BareLink : public PhoneLink {
 public:
  explicit BareLink(const char* log = "QDL_Test.log", LogMode mode = LogMode::kCreate)
      : PhoneLink(LinkKind::kBase, log, mode) {}
  ~BareLink() override { Close(); }
  HRESULT Read(std::uint8_t*, std::uint32_t, std::uint32_t) override { return LINK_E_TIMEOUT; }
  HRESULT Write(const std::uint8_t*, std::uint32_t) override {
    SetLongWait(false);
    return S_OK;
  }
  HRESULT Close() override {
    SetConnected(false);
    StopReader();
    return S_OK;
  }

  struct Frame {
    std::uint8_t type;
    std::vector<std::uint8_t> data;
    std::uint8_t framesLeft;
    bool first;
  };
  HRESULT SendFrame(std::uint8_t type, const std::uint8_t* data, std::uint32_t length, std::uint8_t framesLeft,
                    bool first) override {
    frames.push_back({type, std::vector<std::uint8_t>(data, data + length), framesLeft, first});
    return failFrame >= 0 && static_cast<int>(frames.size()) == failFrame + 1 ? LINK_E_TIMEOUT : S_OK;
  }
  bool AcceptPartial(const LinkMessage&) override { return acceptPartial; }

  std::vector<Frame> frames;
  int failFrame = -1;
  bool acceptPartial = false;
};

class PhoneLinkTest : public ::testing::Test {
 protected:
  linktest::TempHome home;
};

TEST_F(PhoneLinkTest, TimeoutTableHoldsTheLinkWaits) {
  EXPECT_EQ(link_timeouts::kSerialAttemptMs, 15u);
  EXPECT_EQ(link_timeouts::kSerialReadFailSleepMs, 10u);
  EXPECT_EQ(link_timeouts::kSerialSettleMs, 500u);
  EXPECT_EQ(link_timeouts::kIrdaMinReadMs, 1000u);
  EXPECT_EQ(link_timeouts::kIrdaWritableMs, 2000u);
  EXPECT_EQ(link_timeouts::kIrdaRetrySleepMs, 10u);
  EXPECT_EQ(link_timeouts::kNonDataSleepMs, 15u);
  EXPECT_EQ(link_timeouts::kBtPollMs, 15u);
  EXPECT_EQ(link_timeouts::kBtWriteFailSleepMs, 10u);
  EXPECT_EQ(link_timeouts::kBtInquiryReadyMs, 2000u);
  EXPECT_EQ(link_timeouts::kBtInquiryStepMs, 10000u);
  EXPECT_EQ(link_timeouts::kBtDiscoveryMs, 10000u);
  EXPECT_EQ(link_timeouts::kBtSppConnectMs, 10000u);
  EXPECT_EQ(link_timeouts::kBtSppReleaseMs, 1000u);
  EXPECT_EQ(link_timeouts::kBtRfcommConnectMs, 10000u);
}

TEST_F(PhoneLinkTest, ErrnoMapsToLinkStatusByOperation) {
  struct Case {
    LinkOp op;
    int err;
    HRESULT want;
  } cases[] = {
      {LinkOp::kOpen, ENOENT, LINK_E_OPEN},         {LinkOp::kOpen, EACCES, LINK_E_OPEN},
      {LinkOp::kOpen, ECONNREFUSED, LINK_E_OPEN},   {LinkOp::kSocket, EMFILE, LINK_E_SOCKET},
      {LinkOp::kThread, EAGAIN, LINK_E_THREAD},     {LinkOp::kRead, EAGAIN, LINK_E_TIMEOUT},
      {LinkOp::kRead, ETIMEDOUT, LINK_E_TIMEOUT},   {LinkOp::kRead, EIO, E_FAIL},
      {LinkOp::kWrite, EPIPE, E_FAIL},              {LinkOp::kWrite, EBADF, LINK_E_NOT_CONNECTED},
      {LinkOp::kRead, ENOTCONN, LINK_E_NOT_CONNECTED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LinkStatusFromErrno(c.op, c.err), c.want) << "op " << static_cast<int>(c.op) << " errno " << c.err;
}

TEST_F(PhoneLinkTest, StatusValuesAreTheSharedOnes) {
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_SOCKET), 0x80000001u);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_OPEN), 0x80000003u);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_TIMEOUT), 0x8000000Bu);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_NOT_CONNECTED), 0x8000000Cu);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_THREAD), 0x8000000Eu);
  EXPECT_EQ(static_cast<std::uint32_t>(MM_E_NO_DEVICE), 0x81000002u);
  EXPECT_EQ(static_cast<std::uint32_t>(BT_E_NO_DEVICE), 0x81000003u);
}

TEST_F(PhoneLinkTest, PlainLinkRefusesProtocolOperations) {
  BareLink link;
  CString text;
  std::uint32_t len = 0;
  EXPECT_EQ(link.Reserved(), E_INVALIDARG);
  EXPECT_EQ(link.SendCommand(CString("AT"), true), E_INVALIDARG);
  EXPECT_EQ(link.ReadLine(text, 10), E_INVALIDARG);
  EXPECT_EQ(link.AfterConnect(), E_INVALIDARG);
  EXPECT_EQ(link.Open(), E_INVALIDARG);
  EXPECT_EQ(link.Pause(), E_INVALIDARG);
  EXPECT_EQ(link.Resume(), E_INVALIDARG);
  EXPECT_EQ(link.Refresh(), E_INVALIDARG);
  EXPECT_EQ(link.RemoveFramePrefix(nullptr, &len), E_INVALIDARG);
  EXPECT_EQ(link.Kind(), LinkKind::kBase);
}

TEST_F(PhoneLinkTest, LogFileIsPrivateAndNamedAsAsked) {
  std::string path;
  {
    BareLink link("QDL_GeneralSerial.log");
    path = link.LogPath();
    EXPECT_EQ(path, qpaths::Join(qpaths::LogDirectory(), "QDL_GeneralSerial.log"));
    link.Log("number %s", "+4912345");
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(linktest::ReadFile(path).find("number +4912345"), std::string::npos);
}

TEST_F(PhoneLinkTest, LogIsCreatedAnewOrAppendedTo) {
  {
    BareLink first("QDL_GeneralBT.log", LogMode::kCreate);
    first.Log("first");
  }
  {
    BareLink appended("QDL_GeneralBT.log", LogMode::kAppend);
    appended.Log("second");
  }
  std::string path = PhoneLink::LogFilePath("QDL_GeneralBT.log");
  std::string text = linktest::ReadFile(path);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
  {
    BareLink fresh("QDL_GeneralBT.log", LogMode::kCreate);
    fresh.Log("third");
  }
  text = linktest::ReadFile(path);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("third"), std::string::npos);
}

TEST_F(PhoneLinkTest, LogNarrowsTheModeOfAnOlderFile) {
  std::string path = PhoneLink::LogFilePath("QDL_GeneralInfra.log");
  ASSERT_TRUE(qpaths::WriteFileAtomically(path, "old\n", 0644));
  { BareLink link("QDL_GeneralInfra.log", LogMode::kAppend); }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PhoneLinkTest, MessageOfUpTo123BytesGoesInOneFrame) {
  BareLink link;
  link.SetConnected(true);
  std::vector<std::uint8_t> data(123, 0xAB);
  EXPECT_EQ(link.SendMessage(0x40, 123, data.data()), S_OK);
  ASSERT_EQ(link.frames.size(), 1u);
  EXPECT_EQ(link.frames[0].data.size(), 123u);
  EXPECT_EQ(link.frames[0].framesLeft, 1);
  EXPECT_TRUE(link.frames[0].first);
  EXPECT_EQ(link.frames[0].type, 0x40);
}

TEST_F(PhoneLinkTest, LongerMessageIsSplitInto122BytePieces) {
  struct Case {
    std::uint32_t length;
    std::vector<std::size_t> sizes;
  } cases[] = {{124, {122, 2}}, {244, {122, 122}}, {245, {122, 122, 1}}};
  for (const Case& c : cases) {
    BareLink link;
    link.SetConnected(true);
    std::vector<std::uint8_t> data(c.length);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    ASSERT_EQ(link.SendMessage(0x02, c.length, data.data()), S_OK);
    ASSERT_EQ(link.frames.size(), c.sizes.size()) << c.length;
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      EXPECT_EQ(link.frames[i].data.size(), c.sizes[i]);
      EXPECT_EQ(link.frames[i].framesLeft, c.sizes.size() - i);
      EXPECT_EQ(link.frames[i].first, i == 0);
      joined.insert(joined.end(), link.frames[i].data.begin(), link.frames[i].data.end());
    }
    EXPECT_EQ(joined, data);
  }
}

TEST_F(PhoneLinkTest, SendMessageStopsAtTheFirstFailedFrame) {
  BareLink link;
  link.SetConnected(true);
  link.failFrame = 1;
  std::vector<std::uint8_t> data(300);
  EXPECT_EQ(link.SendMessage(0x02, 300, data.data()), LINK_E_TIMEOUT);
  EXPECT_EQ(link.frames.size(), 2u);
}

TEST_F(PhoneLinkTest, SendMessageNeedsAConnectedLinkAndData) {
  BareLink link;
  std::uint8_t b = 1;
  EXPECT_EQ(link.SendMessage(0x02, 1, &b), LINK_E_NOT_CONNECTED);
  link.SetConnected(true);
  EXPECT_EQ(link.SendMessage(0x02, 0, nullptr), S_OK);
  EXPECT_TRUE(link.frames.empty());
}

// The reader hands items to a request waiting with TakeMessage.
TEST_F(PhoneLinkTest, HandOffDeliversToAWaitingRequest) {
  BareLink link;
  const std::uint8_t payload[] = {0x00, 0x01, 0x00, 0x03, 0x55};
  std::atomic<bool> taken{false};
  ASSERT_EQ(link.StartReader([&] {
              LinkMessage m{0x17, payload, sizeof payload, S_OK};
              taken = link.HandOff(m, 5000);
            }),
            S_OK);
  std::vector<std::uint8_t> got;
  std::uint8_t type = 0;
  EXPECT_EQ(link.WaitForAnyMessage(got, &type, 5000), S_OK);
  link.StopReader();
  EXPECT_TRUE(taken);
  EXPECT_EQ(type, 0x17);
  EXPECT_EQ(got, std::vector<std::uint8_t>(payload, payload + sizeof payload));
}

TEST_F(PhoneLinkTest, UntakenItemIsDroppedAndNotSeenByALaterRequest) {
  BareLink link;
  const std::uint8_t stale[] = {1, 2, 3};
  std::atomic<int> result{-1};
  ASSERT_EQ(link.StartReader([&] {
              LinkMessage m{0x01, stale, sizeof stale, S_OK};
              result = link.HandOff(m, 20) ? 1 : 0;
            }),
            S_OK);
  link.StopReader();
  EXPECT_EQ(result, 0);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(link.WaitForAnyMessage(got, nullptr, 50), LINK_E_TIMEOUT);
  EXPECT_TRUE(got.empty());
}

TEST_F(PhoneLinkTest, RequestTimesOutWithoutAnItem) {
  BareLink link;
  std::vector<std::uint8_t> got;
  EXPECT_EQ(link.WaitForReply(got, 0x14, 30, 0x0003), LINK_E_TIMEOUT);
}

// WaitForReply drops items of another type or subtype and keeps waiting.
TEST_F(PhoneLinkTest, WaitForReplyFiltersByTypeAndSubtype) {
  BareLink link;
  const std::uint8_t wrongType[] = {0x00, 0x01, 0x00, 0x03};
  const std::uint8_t wrongSub[] = {0x00, 0x01, 0x00, 0x09};
  const std::uint8_t right[] = {0x00, 0x01, 0x00, 0x03, 0x42};
  std::atomic<int> delivered{0};
  ASSERT_EQ(link.StartReader([&] {
              const LinkMessage ms[] = {{0x40, wrongType, sizeof wrongType, S_OK},
                                        {0x14, wrongSub, sizeof wrongSub, S_OK},
                                        {0x14, right, sizeof right, S_OK}};
              for (const LinkMessage& m : ms) delivered += link.HandOff(m, 5000) ? 1 : 0;
            }),
            S_OK);
  std::vector<std::uint8_t> got;
  const std::uint16_t subs[] = {0x0002, 0x0003};
  EXPECT_EQ(link.WaitForReply(got, 0x14, 5000, true, subs), S_OK);
  link.StopReader();
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(got, std::vector<std::uint8_t>(right, right + sizeof right));
}

TEST_F(PhoneLinkTest, WaitForReplyWith8BitSubtype) {
  BareLink link;
  const std::uint8_t reply[] = {0x01, 0x08, 0x07, 0x00};
  ASSERT_EQ(link.StartReader([&] { link.HandOff({0x0A, reply, sizeof reply, S_OK}, 5000); }), S_OK);
  std::vector<std::uint8_t> got;
  const std::uint16_t subs[] = {0x07};
  EXPECT_EQ(link.WaitForReply(got, 0x0A, 5000, false, subs), S_OK);
  link.StopReader();
  EXPECT_EQ(got.size(), 4u);
}

TEST_F(PhoneLinkTest, PartialReplyNeedsTheDriversConsent) {
  const std::uint8_t part[] = {0x00, 0x01, 0x00, 0x03, 0x11};
  for (bool accept : {false, true}) {
    BareLink link;
    link.acceptPartial = accept;
    ASSERT_EQ(link.StartReader([&] { link.HandOff({0x14, part, sizeof part, LINK_S_PARTIAL}, 5000); }), S_OK);
    std::vector<std::uint8_t> got;
    HRESULT hr = link.WaitForReply(got, 0x14, 5000, 0x0003);
    link.StopReader();
    if (accept) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(got.size(), sizeof part);
    } else {
      EXPECT_EQ(hr, LINK_S_PARTIAL);
      EXPECT_TRUE(got.empty());
    }
  }
}

// The reader body sees the stop request; StopReader returns once it ended.
TEST_F(PhoneLinkTest, StopReaderEndsTheReaderAndAllowsANewOne) {
  BareLink link;
  std::atomic<int> runs{0};
  auto body = [&] {
    ++runs;
    while (!link.StopRequested()) link.SleepUnlessStopped(60000);
  };
  ASSERT_EQ(link.StartReader(body), S_OK);
  EXPECT_EQ(link.StartReader(body), LINK_E_THREAD);  // one reader per link
  link.StopReader();
  EXPECT_FALSE(link.ReaderRunning());
  ASSERT_EQ(link.StartReader(body), S_OK);
  EXPECT_TRUE(link.ReaderRunning());
  EXPECT_FALSE(link.StopRequested());
  link.StopReader();
  EXPECT_EQ(runs.load(), 2);
}

TEST_F(PhoneLinkTest, WriteClearsTheLongWaitFlag) {
  BareLink link;
  link.SetLongWait(true);
  std::uint8_t b = 'A';
  link.Write(&b, 1);
  EXPECT_FALSE(link.LongWait());
}

}  // namespace
