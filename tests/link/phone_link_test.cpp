// PhoneLink: the reader loop over a medium and a framer, the hand-off
// between reader and requester, what the loop does with each kind of unit,
// pausing, swapping the framer, log files, time-outs and statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>

#include "device/link/link_status.h"
#include "device/link/link_timeouts.h"
#include "device/link/phone_link.h"
#include "platform/paths.h"
#include "tests/link/line_framer.h"
#include "tests/link/link_test_util.h"
#include "tests/link/memory_medium.h"

namespace {

// A link over the in-memory medium with the test line framer; `medium`
// stays valid as long as the link.
struct MemLink {
  // Takes the raw medium and framer pointers before the unique_ptrs are moved into the link. The
  // link then owns both objects, so the pointers are valid only while `link` lives.
  explicit MemLink(const char* log = "QDL_Test.log", LogMode mode = LogMode::kCreate,
                   std::uint32_t readMs = 1000) {
    auto m = std::make_unique<MemoryMedium>();
    medium = m.get();
    auto f = std::make_unique<LineFramer>(readMs);
    framer = f.get();
    link = std::make_unique<PhoneLink>(std::move(m), std::move(f), log, mode);
  }
  PhoneLink* operator->() { return link.get(); }
  PhoneLink& operator*() { return *link; }
  std::unique_ptr<PhoneLink> link;
  MemoryMedium* medium = nullptr;
  LineFramer* framer = nullptr;
};

// A driver stand-in: consumes units that begin with '+', accepts partial
// units when told to.
class TestClient : public LinkClient {
 public:
  int OnUnsolicitedUnit(const FrameUnit& unit) override {
    std::string text(unit.bytes.begin(), unit.bytes.end());
    std::lock_guard<std::mutex> g(mu);
    offered.push_back(text);
    // A unit is consumed only if it is non-empty and starts with '+'. Every unit offered is
    // recorded, consumed or not.
    return !text.empty() && text[0] == '+' ? kUnitConsumed : kUnitNotConsumed;
  }
  bool AcceptPartialUnit(const LinkMessage&) override { return acceptPartial; }
  std::vector<std::string> Offered() {
    std::lock_guard<std::mutex> g(mu);
    return offered;
  }
  std::mutex mu;
  std::vector<std::string> offered;
  bool acceptPartial = false;
};

std::string AsText(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class PhoneLinkTest : public ::testing::Test {
 protected:
  linktest::TempHome home;
};

// Pins each link wait to its value, so any change to the timeout table fails here.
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
  // Each case pairs an operation with an errno. The same errno can map to different statuses:
  // EAGAIN gives LINK_E_THREAD for kThread but LINK_E_TIMEOUT for kRead.
  for (const Case& c : cases)
    EXPECT_EQ(LinkStatusFromErrno(c.op, c.err), c.want) << "op " << static_cast<int>(c.op) << " errno " << c.err;
}

TEST_F(PhoneLinkTest, StatusValuesAreTheSharedOnes) {
  // Compared as unsigned 32-bit values, so the high failure bit takes part in the comparison.
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_SOCKET), 0x80000001u);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_OPEN), 0x80000003u);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_TIMEOUT), 0x8000000Bu);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_NOT_CONNECTED), 0x8000000Cu);
  EXPECT_EQ(static_cast<std::uint32_t>(LINK_E_THREAD), 0x8000000Eu);
  EXPECT_EQ(static_cast<std::uint32_t>(MM_E_NO_DEVICE), 0x81000002u);
  EXPECT_EQ(static_cast<std::uint32_t>(BT_E_NO_DEVICE), 0x81000003u);
}

TEST_F(PhoneLinkTest, LogFileIsPrivateAndNamedAsAsked) {
  std::string path;
  {
    MemLink link("QDL_GeneralSerial.log");
    path = link->LogPath();
    EXPECT_EQ(path, qpaths::Join(qpaths::LogDirectory(), "QDL_GeneralSerial.log"));
    link->Log("number %s", "+4912345");
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits; 0600 means the owner can read and write and
  // no one else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(linktest::ReadFile(path).find("number +4912345"), std::string::npos);
}

TEST_F(PhoneLinkTest, LogIsCreatedAnewOrAppendedTo) {
  {
    MemLink first("QDL_GeneralBT.log", LogMode::kCreate);
    first->Log("first");
  }
  {
    MemLink appended("QDL_GeneralBT.log", LogMode::kAppend);
    appended->Log("second");
  }
  std::string path = PhoneLink::LogFilePath("QDL_GeneralBT.log");
  std::string text = linktest::ReadFile(path);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
  {
    MemLink fresh("QDL_GeneralBT.log", LogMode::kCreate);
    fresh->Log("third");
  }
  text = linktest::ReadFile(path);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("third"), std::string::npos);
}

TEST_F(PhoneLinkTest, LogNarrowsTheModeOfAnOlderFile) {
  std::string path = PhoneLink::LogFilePath("QDL_GeneralInfra.log");
  // Creates the file as 0644 first, so the test shows that opening it in append mode narrows it to
  // 0600.
  ASSERT_TRUE(qpaths::WriteFileAtomically(path, "old\n", 0644));
  { MemLink link("QDL_GeneralInfra.log", LogMode::kAppend); }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The reader loop feeds the framer; its units reach a waiting request.
TEST_F(PhoneLinkTest, ReaderFeedsTheFramerAndHandsUnitsToTheRequest) {
  MemLink link;
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  // "sec" has no LF yet, so the framer holds it until "ond\n" completes "second".
  link.medium->Feed("first\nsec");
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "first");
  link.medium->Feed("ond\n");
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "second");
  // Start is refused with LINK_E_THREAD while the reader thread is already running.
  EXPECT_EQ(link->Start(), LINK_E_THREAD) << "one reader per link";
  link->Close();
  EXPECT_FALSE(link->ReaderRunning());
}

TEST_F(PhoneLinkTest, SilenceReachesTheFramerAsReadTimeouts) {
  // A 20 ms read wait turns silence into framer time-outs almost at once.
  MemLink link("QDL_Test.log", LogMode::kCreate, 20);
  std::promise<void> timedOut;
  std::atomic<bool> once{false};
  link.framer->onTimeout = [&] {
    // exchange lets only the first time-out set the promise; calling set_value a second time would
    // throw.
    if (!once.exchange(true)) timedOut.set_value();
  };
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  EXPECT_EQ(timedOut.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  link->Close();
}

// Units the driver consumes never reach a request; the rest do.
TEST_F(PhoneLinkTest, DriverIsOfferedEveryUnitFirst) {
  MemLink link;
  TestClient client;
  link->SetDriver(&client);
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  // "+RING" is consumed by the client, so "OK" is the first unit a request receives.
  link.medium->Feed("+RING\nOK\n");
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "OK");
  EXPECT_EQ(client.Offered(), (std::vector<std::string>{"+RING", "OK"}));
  link->Close();
}

// A framer's kTransmit unit goes back to the phone at once; kAcknowledged
// wakes a sender.
class AnsweringFramer : public Framer {
 public:
  void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override {
    for (std::uint8_t b : bytes) {
      FrameUnit u;
      if (b == 'F') {
        // Static, so the span in the emitted unit points at storage that outlives Feed.
        static const std::uint8_t kAck[] = {'a', 'c', 'k'};
        u.kind = FrameUnit::Kind::kTransmit;
        u.bytes = kAck;
        emit(u);
        u.kind = FrameUnit::Kind::kMessage;
        // The 'F' byte is emitted as a message of type 0x42 right after the "ack" transmit unit.
        u.type = 0x42;
        u.bytes = std::span<const std::uint8_t>(&b, 1);
        emit(u);
      } else if (b == 'A') {
        u.kind = FrameUnit::Kind::kAcknowledged;
        emit(u);
      }
    }
  }
  void Reset() override {}
  std::uint32_t ReadTimeoutMs() const override { return 1000; }
  const char* Name() const override { return "test frames"; }
};

TEST_F(PhoneLinkTest, TransmitUnitsAreWrittenAndAcknowledgementsWakeTheSender) {
  auto m = std::make_unique<MemoryMedium>();
  MemoryMedium* medium = m.get();
  PhoneLink link(std::move(m), std::make_unique<AnsweringFramer>(), "QDL_Test.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenMedium(), S_OK);
  ASSERT_EQ(link.Start(), S_OK);
  // Clears any acknowledgement first, so the zero wait below reports false until 'A' is fed.
  link.ResetAcknowledgement();
  medium->Feed("F");
  std::vector<std::uint8_t> got;
  std::uint8_t type = 0;
  ASSERT_EQ(link.WaitForAnyMessage(got, &type, 5000), S_OK);
  EXPECT_EQ(type, 0x42);
  EXPECT_EQ(medium->Written(), "ack") << "answered before the message was handed off";
  // A zero wait only checks the flag and does not block.
  EXPECT_FALSE(link.WaitForAcknowledgement(0));
  medium->Feed("A");
  EXPECT_TRUE(link.WaitForAcknowledgement(5000));
  link.Close();
}

// A unit marked lateTakeMs waits longer only while the long-wait flag is set.
TEST_F(PhoneLinkTest, LongWaitLetsALateRequestCollectTheFinalUnit) {
  class LateFramer : public LineFramer {
   public:
    void Feed(std::span<const std::uint8_t> bytes, const FrameEmit& emit) override {
      LineFramer::Feed(bytes, [&](const FrameUnit& u) {
        FrameUnit late = u;
        // The unit is offered for only 1 ms normally, or for 60000 ms when the long-wait flag is
        // set.
        late.takeMs = 1;
        late.lateTakeMs = 60000;
        emit(late);
      });
    }
  };
  auto m = std::make_unique<MemoryMedium>();
  MemoryMedium* medium = m.get();
  PhoneLink link(std::move(m), std::make_unique<LateFramer>(), "QDL_Test.log", LogMode::kCreate);
  ASSERT_EQ(link.OpenMedium(), S_OK);
  ASSERT_EQ(link.Start(), S_OK);
  // Set before Feed, so the flag is already set when the reader offers the unit.
  link.SetLongWait(true);
  medium->Feed("OK\n");
  // Without the flag a 1 ms offer would be gone by now; with it the unit
  // waits for us, and the flag is spent.
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link.WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "OK");
  EXPECT_FALSE(link.LongWait());
  link.Close();
}

// Pause parks the reader between reads; bytes that arrive meanwhile wait
// in the medium; Resume goes on with them.
TEST_F(PhoneLinkTest, PausedReaderLeavesBytesInTheMedium) {
  MemLink link;
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  // Paused before any bytes arrive, so "held\n" stays queued in the medium.
  link->Pause();
  EXPECT_TRUE(link->Paused());
  link.medium->Feed("held\n");
  std::vector<std::uint8_t> got;
  // A 50 ms wait sees nothing, because the reader does not read while paused.
  EXPECT_EQ(link->WaitForAnyMessage(got, nullptr, 50), LINK_E_TIMEOUT);
  link->Resume();
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "held");
  link->Close();
}

// Switching protocols on one medium: the new framer reads what comes next.
TEST_F(PhoneLinkTest, ReplacedFramerReadsTheBytesThatFollow) {
  MemLink link;
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  link.medium->Feed("CONNECT\n");
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  // The framer is swapped while the reader runs; the next bytes, "F", are framed as 'F' messages
  // of type 0x42.
  ASSERT_EQ(link->ReplaceFramer(std::make_unique<AnsweringFramer>()), S_OK);
  EXPECT_TRUE(link->ReaderRunning());
  link.medium->Feed("F");
  std::uint8_t type = 0;
  ASSERT_EQ(link->WaitForAnyMessage(got, &type, 5000), S_OK);
  EXPECT_EQ(type, 0x42);
  link->Close();
}

// The reader hands items to a request waiting with TakeMessage.
TEST_F(PhoneLinkTest, HandOffDeliversToAWaitingRequest) {
  MemLink link;
  const std::uint8_t payload[] = {0x00, 0x01, 0x00, 0x03, 0x55};
  std::atomic<bool> taken{false};
  std::thread reader([&] {
    // The fields are, in order: type 0x17, the payload pointer, its length and status S_OK. This
    // thread stands in for the reader.
    LinkMessage m{0x17, payload, sizeof payload, S_OK};
    taken = link->HandOff(m, 5000);
  });
  std::vector<std::uint8_t> got;
  std::uint8_t type = 0;
  EXPECT_EQ(link->WaitForAnyMessage(got, &type, 5000), S_OK);
  reader.join();
  EXPECT_TRUE(taken);
  EXPECT_EQ(type, 0x17);
  EXPECT_EQ(got, std::vector<std::uint8_t>(payload, payload + sizeof payload));
}

TEST_F(PhoneLinkTest, UntakenItemIsDroppedAndNotSeenByALaterRequest) {
  MemLink link;
  const std::uint8_t stale[] = {1, 2, 3};
  std::atomic<int> result{-1};
  std::thread reader([&] {
    LinkMessage m{0x01, stale, sizeof stale, S_OK};
    // HandOff returns false when no request takes the item within 20 ms.
    result = link->HandOff(m, 20) ? 1 : 0;
  });
  reader.join();
  EXPECT_EQ(result, 0);
  std::vector<std::uint8_t> got;
  // The dropped item is not queued, so a later request times out and `got` stays empty.
  EXPECT_EQ(link->WaitForAnyMessage(got, nullptr, 50), LINK_E_TIMEOUT);
  EXPECT_TRUE(got.empty());
}

TEST_F(PhoneLinkTest, RequestTimesOutWithoutAnItem) {
  MemLink link;
  std::vector<std::uint8_t> got;
  // No thread hands anything off, so the wait ends after 30 ms.
  EXPECT_EQ(link->WaitForReply(got, 0x14, 30, 0x0003), LINK_E_TIMEOUT);
}

// WaitForReply drops items of another type or subtype and keeps waiting.
TEST_F(PhoneLinkTest, WaitForReplyFiltersByTypeAndSubtype) {
  MemLink link;
  const std::uint8_t wrongType[] = {0x00, 0x01, 0x00, 0x03};
  // In this payload, bytes 2 and 3 hold 0x00 0x09 where `right` holds 0x00 0x03, so only the
  // subtype differs between the two.
  const std::uint8_t wrongSub[] = {0x00, 0x01, 0x00, 0x09};
  const std::uint8_t right[] = {0x00, 0x01, 0x00, 0x03, 0x42};
  std::atomic<int> delivered{0};
  std::thread reader([&] {
    const LinkMessage ms[] = {{0x40, wrongType, sizeof wrongType, S_OK},
                              {0x14, wrongSub, sizeof wrongSub, S_OK},
                              {0x14, right, sizeof right, S_OK}};
    // All three hand-offs are taken: WaitForReply takes the items it does not want and drops them,
    // rather than leaving them untaken.
    for (const LinkMessage& m : ms) delivered += link->HandOff(m, 5000) ? 1 : 0;
  });
  std::vector<std::uint8_t> got;
  const std::uint16_t subs[] = {0x0002, 0x0003};
  // true selects 16-bit subtypes; any subtype listed in `subs` is accepted.
  EXPECT_EQ(link->WaitForReply(got, 0x14, 5000, true, subs), S_OK);
  reader.join();
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(got, std::vector<std::uint8_t>(right, right + sizeof right));
}

TEST_F(PhoneLinkTest, WaitForReplyWith8BitSubtype) {
  MemLink link;
  const std::uint8_t reply[] = {0x01, 0x08, 0x07, 0x00};
  std::thread reader([&] { link->HandOff({0x0A, reply, sizeof reply, S_OK}, 5000); });
  std::vector<std::uint8_t> got;
  // With 8-bit subtypes, 0x07 matches byte 2 of `reply`.
  const std::uint16_t subs[] = {0x07};
  EXPECT_EQ(link->WaitForReply(got, 0x0A, 5000, false, subs), S_OK);
  reader.join();
  EXPECT_EQ(got.size(), 4u);
}

TEST_F(PhoneLinkTest, PartialReplyNeedsTheDriversConsent) {
  const std::uint8_t part[] = {0x00, 0x01, 0x00, 0x03, 0x11};
  for (bool accept : {false, true}) {
    MemLink link;
    TestClient client;
    client.acceptPartial = accept;
    link->SetDriver(&client);
    // The item carries LINK_S_PARTIAL instead of S_OK, so the request asks the driver's
    // AcceptPartialUnit.
    std::thread reader([&] { link->HandOff({0x14, part, sizeof part, LINK_S_PARTIAL}, 5000); });
    std::vector<std::uint8_t> got;
    HRESULT hr = link->WaitForReply(got, 0x14, 5000, 0x0003);
    reader.join();
    if (accept) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(got.size(), sizeof part);
    } else {
      // Without the driver's consent, the partial status is returned and no bytes are copied.
      EXPECT_EQ(hr, LINK_S_PARTIAL);
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST_F(PhoneLinkTest, StopEndsTheReaderAndAllowsANewOne) {
  MemLink link;
  ASSERT_EQ(link->OpenMedium(), S_OK);
  ASSERT_EQ(link->Start(), S_OK);
  link->Stop();
  EXPECT_FALSE(link->ReaderRunning());
  ASSERT_EQ(link->Start(), S_OK);
  EXPECT_TRUE(link->ReaderRunning());
  // A new Start clears the stop request left by Stop.
  EXPECT_FALSE(link->StopRequested());
  link.medium->Feed("again\n");
  std::vector<std::uint8_t> got;
  ASSERT_EQ(link->WaitForAnyMessage(got, nullptr, 5000), S_OK);
  EXPECT_EQ(AsText(got), "again");
  link->Close();
}

TEST_F(PhoneLinkTest, WriteClearsTheLongWaitFlagAndNeedsAnOpenMedium) {
  MemLink link;
  std::uint8_t b = 'A';
  // Before OpenMedium, Write fails with LINK_E_NOT_CONNECTED.
  EXPECT_EQ(link->Write(&b, 1), LINK_E_NOT_CONNECTED);
  ASSERT_EQ(link->OpenMedium(), S_OK);
  link->SetLongWait(true);
  EXPECT_EQ(link->Write(&b, 1), S_OK);
  EXPECT_FALSE(link->LongWait());
  EXPECT_EQ(link.medium->Written(), "A");
}

}  // namespace
