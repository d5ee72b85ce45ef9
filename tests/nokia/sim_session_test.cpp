// The simulated Nokia phone's link side, bytes in and bytes out, on a clock
// the test turns by hand: what the phone acknowledges, repeats, answers,
// and how each fault switch bends that.
#include "sim/nokia_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/nokia/fbus.h"
#include "device/nokia/phonet.h"
#include "sim/faults.h"
#include "sim/state.h"

namespace phonesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One write from the session, with the clock value it was written at; the split tests compare
// these times.
struct Sent {
  Bytes bytes;
  std::uint64_t at;
};

// Frames from the PC to the phone.
Bytes ToPhone(std::uint8_t type, const Bytes& data, std::uint8_t left, std::uint8_t seq,
              std::uint8_t id = fbus::kCableFrameId) {
  // Frames from the PC have kPhone as destination and kHandheld as source, the reverse of the
  // phone's replies; `left` is the frames-left byte and `seq` the byte whose low three bits SeqOf
  // reads back.
  return fbus::BuildFrame(id, fbus::kPhone, fbus::kHandheld, type, data, left, seq);
}
const Bytes kVersionRequest = {0x00, 0x01, 0x00, 0x03, 0x00};

// The sequence number of a complete FBUS frame.
std::uint8_t SeqOf(const Bytes& f) {
  // The length at bytes 4 and 5 counts the frames-left and sequence bytes, with the sequence byte
  // last, so it sits at 5 + length: a length of 122 puts it at 127, that is 6 + 121.
  const std::size_t length = (static_cast<std::size_t>(f[4]) << 8) | f[5];
  return static_cast<std::uint8_t>(f[5 + length] & 0x07);
}

class NokiaSessionTest : public ::testing::Test {
 protected:
  // A session must be made before Feed or Tick; the last argument is the wait before an
  // unacknowledged frame is sent again, 100 ms as the resend test shows.
  void Make(const std::string& protocol, NokiaMedium medium, NokiaFaults faults = {}) {
    state_ = DefaultPhone();
    ApplyNokiaIdentity(state_, *NokiaFamilyFor(protocol));
    phone_ = std::make_unique<Phone>(state_);
    session_ = std::make_unique<NokiaSession>(
        *phone_, *NokiaFamilyFor(protocol), medium,
        [this](std::string_view b, std::uint64_t at) { out_.push_back({Bytes(b.begin(), b.end()), at}); }, faults,
        100);
  }
  // Feeding does not move the clock; only Tick does.
  void Feed(const Bytes& b) { session_->Feed(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), now_); }
  // The clock is moved before the timer fires, so a resend due exactly at now_ goes out in this
  // tick.
  void Tick(std::uint64_t ms) {
    now_ += ms;
    session_->OnTimer(now_);
  }
  // Everything the phone wrote, parsed back into FBUS frames by our own
  // assembler (which checks the checksums).
  std::vector<std::pair<fbus::FrameKind, Bytes>> FbusOut(std::uint8_t id = fbus::kCableFrameId) {
    // A fresh assembler reparses all of out_ from its start, so frame positions count from the
    // session's first write; an acknowledgement is kept as its acknowledged type and sequence.
    fbus::Assembler a(id);
    std::vector<std::pair<fbus::FrameKind, Bytes>> frames;
    for (const Sent& s : out_)
      for (std::uint8_t b : s.bytes) {
        auto k = a.Feed(b);
        if (k == fbus::FrameKind::kNone) continue;
        frames.push_back({k, k == fbus::FrameKind::kMessage ? Bytes(a.Message().begin(), a.Message().end())
                                                            : Bytes{a.FrameType(), a.FrameSequence()}});
      }
    return frames;
  }
  static std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

  PhoneState state_;
  std::unique_ptr<Phone> phone_;
  std::unique_ptr<NokiaSession> session_;
  std::vector<Sent> out_;
  // Starts above zero; a NextDeadline of 0 stands for no pending resend.
  std::uint64_t now_ = 1000;
};

TEST_F(NokiaSessionTest, FrameIsAcknowledgedAndTheVersionAnswered) {
  Make("nokia-3310", NokiaMedium::kSerial);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  ASSERT_GE(out_.size(), 2u);
  // The acknowledgement first, exactly as the PC expects it.
  EXPECT_EQ(out_[0].bytes, fbus::BuildAck(0x1E, fbus::kHandheld, fbus::kPhone, 0xD1, 0x00));
  auto frames = FbusOut();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].first, fbus::FrameKind::kMessage);
  EXPECT_EQ(Text(frames[1].second), std::string("\x00\x01\x00\x03", 4) + "V 06.01\n14-08-01\nNHM-5\n(c) NMP.");
}

TEST_F(NokiaSessionTest, AnswersWithTheFrameIdThePcUsed) {
  Make("nokia-7110", NokiaMedium::kSerial);
  // The PC uses the infrared frame id on the cable, and the replies must be read back with that
  // same id.
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40, fbus::kInfraredFrameId));
  auto frames = FbusOut(fbus::kInfraredFrameId);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].first, fbus::FrameKind::kMessage);
}

TEST_F(NokiaSessionTest, CableSpeaksAtUntilSwitchedToFbus) {
  Make("nokia-6310", NokiaMedium::kSerial);
  Feed(Bytes{'A', 'T', '\r'});
  Feed(Bytes{'A', 'T', 'E', '0', '\r'});
  Feed(Bytes{'A', 'T', '+', 'C', 'G', 'M', 'M', '\r'});
  Feed(Bytes{'A', 'T', '*', 'N', 'O', 'K', 'I', 'A', 'F', 'B', 'U', 'S', '\r'});
  // One write per command: echo and OK for AT and ATE0, no echo after ATE0, an error for AT+CGMM,
  // and a bare OK for the switch to FBUS.
  ASSERT_EQ(out_.size(), 4u);
  EXPECT_EQ(Text(out_[0].bytes), "AT\r\r\nOK\r\n");
  EXPECT_EQ(Text(out_[1].bytes), "ATE0\r\r\nOK\r\n");
  EXPECT_EQ(Text(out_[2].bytes), "\r\nERROR\r\n") << "no echo after ATE0";
  EXPECT_EQ(Text(out_[3].bytes), "\r\nOK\r\n");
  EXPECT_TRUE(session_->inFbusMode());
  // The synchronisation train is noise; the request after it is answered.
  Feed(Bytes(128, 0x55));
  Feed(ToPhone(0x1B, {0x00, 0x01, 0x00, 0x00, 0x41}, 1, 0x40));
  auto frames = FbusOut();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(Text(frames[1].second).substr(10, 15), "351234109876543");
}

TEST_F(NokiaSessionTest, RepeatedRequestIsAcknowledgedButAnsweredOnce) {
  Make("nokia-5110", NokiaMedium::kSerial);
  Bytes req = ToPhone(0x04, {0x00, 0x01, 0x00, 0x03}, 1, 0x45);
  Feed(req);
  // The same sequence byte 0x45 marks the repetition, which gets a second acknowledgement but no
  // second reply.
  Feed(req);  // the PC missed our acknowledgement
  auto frames = FbusOut();
  int acks = 0, messages = 0;
  for (auto& f : frames) {
    acks += f.first == fbus::FrameKind::kAcknowledgement;
    messages += f.first == fbus::FrameKind::kMessage;
  }
  EXPECT_EQ(acks, 2);
  EXPECT_EQ(messages, 1);
}

TEST_F(NokiaSessionTest, UnacknowledgedReplyIsSentAgainThenGivenUp) {
  Make("nokia-3310", NokiaMedium::kSerial);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  ASSERT_EQ(out_.size(), 2u);  // acknowledgement, reply
  // Wait of 100 ms: one resend at +100, another at +200, none at +300, after which nothing is
  // pending.
  EXPECT_EQ(session_->NextDeadline(), now_ + 100);
  Tick(99);
  EXPECT_EQ(out_.size(), 2u) << "not before the wait is over";
  Tick(1);
  ASSERT_EQ(out_.size(), 3u);
  EXPECT_EQ(out_[2].bytes, out_[1].bytes) << "the same frame, same sequence number";
  Tick(100);
  ASSERT_EQ(out_.size(), 4u);
  Tick(100);
  EXPECT_EQ(out_.size(), 4u) << "three tries in all";
  EXPECT_EQ(session_->NextDeadline(), 0u);
}

TEST_F(NokiaSessionTest, AcknowledgedReplyIsNotRepeatedAndTheNextOneFollows) {
  Make("nokia-3310", NokiaMedium::kSerial);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  // The PC's acknowledgement swaps the addresses and names the reply type 0xD2 with the reply's
  // sequence, which clears the resend deadline.
  Feed(fbus::BuildAck(0x1E, fbus::kPhone, fbus::kHandheld, 0xD2, SeqOf(out_[1].bytes)));
  EXPECT_EQ(session_->NextDeadline(), 0u);
  Tick(1000);
  EXPECT_EQ(out_.size(), 2u);
}

TEST_F(NokiaSessionTest, LongReplyIsSplitIntoFramesSentOneAckAtATime) {
  Make("nokia-6310", NokiaMedium::kSerial);
  // A long firmware text makes the version reply longer than one frame.
  phone_->state().revision = std::string(150, 'V');
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  ASSERT_EQ(out_.size(), 2u) << "only the first frame goes before its acknowledgement";
  Bytes first = out_[1].bytes;
  EXPECT_EQ(first[6 + 120], 2) << "frames left";
  EXPECT_EQ(first[6 + 121] & 0x40, 0x40);
  // Acknowledging the first frame's sequence releases the second frame.
  Feed(fbus::BuildAck(0x1E, fbus::kPhone, fbus::kHandheld, 0xD2, first[6 + 121] & 0x07));
  ASSERT_EQ(out_.size(), 3u);
  auto frames = FbusOut();
  ASSERT_EQ(frames.back().first, fbus::FrameKind::kMessage);
  EXPECT_EQ(frames.back().second.size(), 4 + 150 + 1 + 8 + 1 + 5 + 1 + 8u);
}

TEST_F(NokiaSessionTest, DropAckLeavesTheFrameUnacknowledgedButAnswered) {
  NokiaFaults f;
  // A count of 1 withholds the first acknowledgement only; the reply still goes out.
  f.dropAck = 1;
  Make("nokia-3310", NokiaMedium::kSerial, f);
  Bytes req = ToPhone(0xD1, kVersionRequest, 1, 0x40);
  Feed(req);
  auto frames = FbusOut();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, fbus::FrameKind::kMessage);
  // The PC repeats the frame: acknowledged now, not answered again.
  Feed(req);
  frames = FbusOut();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].first, fbus::FrameKind::kAcknowledgement);
}

TEST_F(NokiaSessionTest, CorruptFrameFailsItsChecksumAndItsRepetitionIsGood) {
  NokiaFaults f;
  // A count of 1 breaks the first reply's checksum; the resend 100 ms later is good.
  f.corrupt = 1;
  Make("nokia-3310", NokiaMedium::kSerial, f);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_FALSE(fbus::ChecksumsValid(out_[1].bytes));
  Tick(100);
  ASSERT_EQ(out_.size(), 3u);
  EXPECT_TRUE(fbus::ChecksumsValid(out_[2].bytes));
}

TEST_F(NokiaSessionTest, RepeatSendsTheFrameTwice) {
  NokiaFaults f;
  f.repeat = 1;
  Make("nokia-3310", NokiaMedium::kSerial, f);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  ASSERT_EQ(out_.size(), 3u);
  EXPECT_EQ(out_[1].bytes, out_[2].bytes);
}

TEST_F(NokiaSessionTest, SplitSendsEachFrameInTimedPieces) {
  NokiaFaults f;
  // Only the reply is cut into pieces, 40 ms apart, the first at the same time as the 10-byte
  // acknowledgement.
  f.splitMs = 40;
  Make("nokia-3310", NokiaMedium::kSerial, f);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  // The acknowledgement whole (the PC waits for it), then the reply in
  // three pieces, each 40 ms after the one before.
  ASSERT_EQ(out_.size(), 4u);
  EXPECT_EQ(out_[0].bytes.size(), 10u);
  EXPECT_EQ(out_[1].at, out_[0].at);
  EXPECT_EQ(out_[2].at, out_[1].at + 40);
  EXPECT_EQ(out_[3].at, out_[2].at + 40);
  auto frames = FbusOut();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].first, fbus::FrameKind::kMessage);
}

TEST_F(NokiaSessionTest, StallSilencesThePhoneFromTheNthFrame) {
  NokiaFaults f;
  // With a value of 2, the acknowledgement and the reply get out; the acknowledgement and the
  // reply to the next request are held back.
  f.stallAfter = 2;
  Make("nokia-3310", NokiaMedium::kSerial, f);
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x40));
  const std::size_t before = out_.size();
  EXPECT_EQ(before, 2u);
  Feed(fbus::BuildAck(0x1E, fbus::kPhone, fbus::kHandheld, 0xD2, SeqOf(out_[1].bytes)));
  Feed(ToPhone(0xD1, kVersionRequest, 1, 0x41));
  EXPECT_EQ(out_.size(), before);
}

TEST_F(NokiaSessionTest, PhonetAnswersTheStartFrameAndRequests) {
  Make("nokia-6610", NokiaMedium::kBluetooth);
  // The 7-byte answer is the one the phonet tests treat as too short to carry a message.
  Feed(Bytes(std::begin(phonet::kBluetoothStartFrame), std::end(phonet::kBluetoothStartFrame)));
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].bytes, (Bytes{0x19, 0x10, 0x00, 0xD0, 0x00, 0x01, 0x05}));
  Feed(phonet::BuildFrame(0x19, 0x10, 0xD1, kVersionRequest));
  ASSERT_EQ(out_.size(), 2u);
  phonet::Assembler a(0x19, 0x10);
  phonet::FrameKind k = phonet::FrameKind::kNone;
  for (std::uint8_t b : out_[1].bytes) k = a.Feed(b);
  ASSERT_EQ(k, phonet::FrameKind::kMessage);
  EXPECT_NE(Text(Bytes(a.Message().begin(), a.Message().end())).find("NHL-4U"), std::string::npos);
}

TEST_F(NokiaSessionTest, PhonetOnInfraredUsesItsOwnIds) {
  NokiaFaults f;
  f.corrupt = 1;
  // PhoNet frames have no checksum, so corruption shows in the frame id byte; each request brings
  // exactly one write, since no acknowledgement is sent.
  Make("nokia-5110", NokiaMedium::kInfrared, f);
  Feed(phonet::BuildFrame(0x14, 0x0C, 0x04, Bytes{0x00, 0x01, 0x00, 0x03}));
  Feed(phonet::BuildFrame(0x14, 0x0C, 0x04, Bytes{0x00, 0x01, 0x00, 0x03}));
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_NE(out_[0].bytes[0], 0x14) << "the first reply's frame id is broken";
  EXPECT_EQ(Bytes(out_[1].bytes.begin(), out_[1].bytes.begin() + 3), (Bytes{0x14, 0x0C, 0x00}));
}

TEST_F(NokiaSessionTest, UnknownRequestsGetAnAcknowledgementOnly) {
  Make("nokia-8210", NokiaMedium::kSerial);
  // Function 0xEE of type 0x7A has no answer, so only the acknowledgement is written.
  Feed(ToPhone(0x7A, {0x00, 0x01, 0x00, 0xEE, 0x15}, 1, 0x40));
  auto frames = FbusOut();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, fbus::FrameKind::kAcknowledgement);
}

TEST(NokiaFaultSpecTest, FrameFaultsParseAndAreRefusedForAtPhones) {
  FaultPlan plan;
  std::string error;
  // Faults given as a comma list, and across several calls, add up in one plan; a split of 0 and a
  // value that is not a number are refused, and frame faults are allowed for a Nokia protocol but
  // not for "at".
  ASSERT_TRUE(ParseFault("drop-ack=2,split=30", plan, &error)) << error;
  ASSERT_TRUE(ParseFault("stall=4", plan, &error)) << error;
  EXPECT_EQ(plan.dropAck, 2);
  EXPECT_EQ(plan.splitMs, 30);
  EXPECT_EQ(plan.stallAfter, 4);
  EXPECT_TRUE(CheckFaultsForProtocol(plan, "nokia-3310", &error));
  EXPECT_FALSE(CheckFaultsForProtocol(plan, "at", &error));
  FaultPlan bad;
  EXPECT_FALSE(ParseFault("split=0", bad, &error));
  EXPECT_FALSE(ParseFault("drop-ack=x", bad, &error));
}

}  // namespace
}  // namespace phonesim
