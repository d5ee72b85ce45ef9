// The Nokia framers in the link's framer slot: which units a frame turns
// into, in which order, offered for how long.
#include "device/nokia/nokia_framers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = FrameUnit::Kind;

Bytes FromPhone(std::uint8_t type, const Bytes& data, std::uint8_t left, std::uint8_t seq,
                std::uint8_t id = fbus::kCableFrameId) {
  // Builds a frame as the phone sends it, so the framer sees real FBUS bytes.
  return fbus::BuildFrame(id, fbus::kHandheld, fbus::kPhone, type, data, left, seq);
}

TEST(FbusFramerTest, ReplyIsAcknowledgedBeforeItIsOffered) {
  FbusFramer framer(fbus::kCableFrameId);
  auto units = FeedAndCollect(framer, FromPhone(0x14, {0x00, 0x01, 0x00, 0x37, 0x05}, 1, 0x43));
  ASSERT_EQ(units.size(), 2u);
  // The acknowledgement comes out as a kTransmit unit ahead of the message, so it is written
  // before the message is handled.
  EXPECT_EQ(units[0].kind, Kind::kTransmit);
  // The same bytes as the acknowledgement for type 0x14 and sequence 0x43 in the FBUS tests.
  EXPECT_EQ(units[0].bytes, (Bytes{0x1E, 0x00, 0x0C, 0x7F, 0x00, 0x02, 0x14, 0x03, 0x06, 0x7E}));
  EXPECT_EQ(units[1].kind, Kind::kMessage);
  EXPECT_EQ(units[1].type, 0x14);
  EXPECT_EQ(units[1].bytes, (Bytes{0x00, 0x01, 0x00, 0x37, 0x05}));
  EXPECT_EQ(units[1].status, S_OK);
  EXPECT_TRUE(units[1].offer);
  // An FBUS message is offered for 2000 ms.
  EXPECT_EQ(units[1].takeMs, 2000u);
}

TEST(FbusFramerTest, DirectInfraredAcknowledgesWithItsOwnFrameId) {
  FbusFramer framer(fbus::kInfraredFrameId);
  auto units = FeedAndCollect(framer, FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03}, 1, 0x40, fbus::kInfraredFrameId));
  ASSERT_EQ(units.size(), 2u);
  // The acknowledgement starts with the infrared id 0x1C, not the cable id 0x1E.
  EXPECT_EQ(units[0].bytes[0], 0x1C);
  EXPECT_TRUE(fbus::ChecksumsValid(units[0].bytes));
}

TEST(FbusFramerTest, RepeatedFrameIsAcknowledgedAgainAndNotOfferedTwice) {
  FbusFramer framer(fbus::kCableFrameId);
  Bytes frame = FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03}, 1, 0x41);
  Bytes twice = frame;
  twice.insert(twice.end(), frame.begin(), frame.end());
  auto units = FeedAndCollect(framer, twice);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].kind, Kind::kTransmit);
  EXPECT_EQ(units[1].kind, Kind::kMessage);
  // The repeat gives a second kTransmit with identical acknowledgement bytes and no second
  // kMessage.
  EXPECT_EQ(units[2].kind, Kind::kTransmit);
  EXPECT_EQ(units[2].bytes, units[0].bytes);
}

TEST(FbusFramerTest, PhonesAcknowledgementWakesTheSender) {
  FbusFramer framer(fbus::kCableFrameId);
  auto units = FeedAndCollect(framer, fbus::BuildAck(0x1E, fbus::kHandheld, fbus::kPhone, 0xD1, 0x04));
  ASSERT_EQ(units.size(), 1u);
  // The phone's acknowledgement turns into a kAcknowledged unit carrying the acknowledged type,
  // with nothing sent back.
  EXPECT_EQ(units[0].kind, Kind::kAcknowledged);
  EXPECT_EQ(units[0].type, 0xD1);
}

TEST(FbusFramerTest, ReadSizeAndTimeOutFollowTheReader) {
  FbusFramer framer(fbus::kCableFrameId);
  EXPECT_EQ(framer.ReadTimeoutMs(), 500u);
  EXPECT_EQ(framer.ReadSize(), 1u);
  Bytes frame = FromPhone(0x14, Bytes(200, 0x00), 1, 0x40);
  FeedAndCollect(framer, Bytes(frame.begin(), frame.begin() + 3));
  // After 3 of the 6 header bytes, 3 are still wanted.
  EXPECT_EQ(framer.ReadSize(), 3u);
  FeedAndCollect(framer, Bytes(frame.begin() + 3, frame.begin() + 6));
  // The header gives L = 202, so 204 bytes remain, capped at 100.
  EXPECT_EQ(framer.ReadSize(), 100u);
  // A read time-out in the middle keeps the frame.
  framer.OnReadTimeout([](const FrameUnit&) { FAIL() << "nothing to emit on a time-out"; });
  auto units = FeedAndCollect(framer, Bytes(frame.begin() + 6, frame.end()));
  ASSERT_EQ(units.size(), 2u);
  // The rest completes the frame: the acknowledgement, then the 200-byte message.
  EXPECT_EQ(units[1].bytes.size(), 200u);
}

TEST(PhonetFramerTest, EveryFrameIsAMessageOfferedFor300ms) {
  PhonetFramer framer(phonet::kBluetoothFrameId, phonet::kBluetoothHandheld);
  EXPECT_EQ(framer.ReadTimeoutMs(), 1100u);
  // PhoNet frames here carry only a 6-byte header with a big-endian length (4, then 5) followed by
  // the data, with no sequence or checksum bytes.
  Bytes frames = {0x19, 0x10, 0x00, 0xD2, 0x00, 0x04, 0x00, 0x01, 0x00, 0x03,
                  0x19, 0x10, 0x00, 0x1B, 0x00, 0x05, 0x00, 0x01, 0x00, 0x02, '9'};
  auto units = FeedAndCollect(framer, frames);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].type, 0xD2);
  EXPECT_EQ(units[1].type, 0x1B);
  EXPECT_EQ(units[1].Text(), std::string("\x00\x01\x00\x02" "9", 5));
  for (const auto& u : units) {
    EXPECT_EQ(u.kind, Kind::kMessage);
    // PhoNet messages are offered for 300 ms.
    EXPECT_EQ(u.takeMs, 300u);
    EXPECT_EQ(u.status, S_OK);
  }
}

TEST(PhonetFramerTest, IncompleteFrameIsHandedOutPartialOnATimeOut) {
  PhonetFramer framer(phonet::kInfraredFrameId, phonet::kInfraredHandheld);
  // The header claims 0x20 = 32 data bytes but only 5 arrive.
  FeedAndCollect(framer, Bytes{0x14, 0x0C, 0x00, 0x14, 0x00, 0x20, 0x00, 0x01, 0x00, 0x0D, 0x00});
  std::vector<CollectedUnit> units;
  framer.OnReadTimeout([&](const FrameUnit& u) { units.push_back(CollectUnit(u)); });
  ASSERT_EQ(units.size(), 1u);
  // On the time-out the unfinished frame is handed out with LINK_S_PARTIAL, its type, and the data
  // read so far.
  EXPECT_EQ(units[0].status, LINK_S_PARTIAL);
  EXPECT_EQ(units[0].type, 0x14);
  EXPECT_EQ(units[0].bytes, (Bytes{0x00, 0x01, 0x00, 0x0D, 0x00}));
  // One stray byte is not worth a hand-off.
  FeedAndCollect(framer, Bytes{0x14});
  units.clear();
  framer.OnReadTimeout([&](const FrameUnit& u) { units.push_back(CollectUnit(u)); });
  EXPECT_TRUE(units.empty());
}

}  // namespace
