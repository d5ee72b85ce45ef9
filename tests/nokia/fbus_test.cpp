// FBUS framing as bytes: what we send, what we make of what the phone
// sends. Frames are literal byte tables; checksums were worked out by hand.
#include "device/nokia/fbus.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame from the phone: destination 0x0C (us), source 0x00.
Bytes FromPhone(std::uint8_t type, const Bytes& data, std::uint8_t left, std::uint8_t seq,
                std::uint8_t id = fbus::kCableFrameId) {
  // Callers pass the whole sequence byte as the phone would send it (for example 0x42), not only
  // the counter.
  return fbus::BuildFrame(id, fbus::kHandheld, fbus::kPhone, type, data, left, seq);
}

// One entry in kinds for each frame the assembler finishes, one in messages only for kMessage, and
// one (type, sequence) pair in acksToSend for each finished frame that asks for an
// acknowledgement.
struct Fed {
  std::vector<fbus::FrameKind> kinds;
  std::vector<Bytes> messages;
  // Pairs hold FrameType and FrameSequence as the assembler reports them; a frame sent with
  // sequence byte 0x42 shows up here as 0x02.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> acksToSend;
};

// Feeds bytes one at a time and collects everything the assembler reports.
Fed FeedAll(fbus::Assembler& a, const Bytes& bytes) {
  Fed out;
  for (std::uint8_t b : bytes) {
    fbus::FrameKind k = a.Feed(b);
    // kNone means the byte did not finish a frame, so there is nothing to record.
    if (k == fbus::FrameKind::kNone) continue;
    out.kinds.push_back(k);
    // NeedsAck, FrameType and FrameSequence are read right after the Feed that finished the frame,
    // so the pair belongs to that frame and not to a later one.
    if (a.NeedsAck()) out.acksToSend.emplace_back(a.FrameType(), a.FrameSequence());
    // The message is copied out at once because the test reads it after further Feed calls.
    if (k == fbus::FrameKind::kMessage) out.messages.emplace_back(a.Message().begin(), a.Message().end());
  }
  return out;
}

// Joins frames into one stream so a single FeedAll sees them back to back, with no gap between.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(FbusFrameTest, RequestFrameWithOddLengthIsPaddedBeforeTheChecksums) {
  // The version request: 5 data bytes, L = 7, so one 0x00 follows the
  // sequence byte and the checksums sit at offsets 14 (even) and 15 (odd).
  fbus::Sender s(fbus::kCableFrameId);
  const Bytes request = {0x00, 0x01, 0x00, 0x03, 0x00};
  EXPECT_EQ(s.Frame(0xD1, request, 0), (Bytes{0x1E, 0x00, 0x0C, 0xD1, 0x00, 0x07, 0x00, 0x01, 0x00, 0x03, 0x00,
                                               0x01, 0x40, 0x00, 0x52, 0xD5}));
  // Frame size is 6 header bytes, the length field rounded up to even, and 2 checksums: L = 7
  // gives 6 + 8 + 2 = 16, and L = 8 gives 6 + 8 + 2 = 16 too.
  EXPECT_EQ(fbus::FrameSize(7), 16u);
  EXPECT_EQ(fbus::FrameSize(8), 16u);
}

TEST(FbusFrameTest, AcknowledgementOfType14Sequence43) {
  // The acknowledgement is a type 0x7F frame of length 2 carrying the acknowledged type and
  // sequence; the 0x43 passed in comes out as 0x03.
  EXPECT_EQ(fbus::BuildAck(fbus::kCableFrameId, fbus::kPhone, fbus::kHandheld, 0x14, 0x43),
            (Bytes{0x1E, 0x00, 0x0C, 0x7F, 0x00, 0x02, 0x14, 0x03, 0x06, 0x7E}));
}

TEST(FbusFrameTest, ChecksumsCatchAnyFlippedByte) {
  const Bytes good = {0x1E, 0x0C, 0x00, 0xD2, 0x00, 0x08, 0x00, 0x01, 0x00, 0x03,
                      0x41, 0x42, 0x01, 0x42, 0x5E, 0xD4};
  EXPECT_TRUE(fbus::ChecksumsValid(good));
  // Every position is tried, header and both checksum bytes included.
  for (std::size_t i = 0; i < good.size(); ++i) {
    Bytes bad = good;
    // XOR with 0x10 always changes the byte, and changes only that one.
    bad[i] ^= 0x10;
    EXPECT_FALSE(fbus::ChecksumsValid(bad)) << "byte " << i;
  }
}

// A message length, how many acknowledgements the sender has seen before the first frame, and per
// frame the expected data byte count, frames-left byte and sequence byte.
struct SplitCase {
  std::uint32_t length;
  std::uint8_t startSequence;
  std::vector<std::uint32_t> dataPerFrame;
  std::vector<std::uint8_t> framesLeft;
  std::vector<std::uint8_t> sequenceBytes;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class FbusSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FbusSplitTest, MessageGoesOutInFramesOf122) {
  const SplitCase& c = GetParam();
  Bytes message(c.length);
  // Filling with 0, 1, 2, … lets each frame's slice be checked against its position in the
  // message.
  std::iota(message.begin(), message.end(), 0);
  fbus::Sender s(fbus::kInfraredFrameId);
  // Each Acknowledged advances the sender's counter, so startSequence 5 makes the first sequence
  // byte 0x45.
  for (std::uint8_t i = 0; i < c.startSequence; ++i) s.Acknowledged();
  ASSERT_EQ(fbus::Sender::FrameCount(c.length), c.dataPerFrame.size());
  std::uint32_t offset = 0;
  for (std::uint32_t i = 0; i < c.dataPerFrame.size(); ++i) {
    // Frame is handed the whole message and the frame index and picks the slice for that index
    // itself.
    Bytes f = s.Frame(0x40, message, i);
    const std::uint32_t n = c.dataPerFrame[i];
    // The length field counts the data plus the frames-left and sequence bytes: 122 data bytes
    // give 124.
    const std::uint32_t lengthField = n + 2;
    ASSERT_EQ(f.size(), fbus::FrameSize(static_cast<std::uint16_t>(lengthField))) << "frame " << i;
    EXPECT_EQ(f[0], 0x1C);
    EXPECT_EQ(f[1], 0x00);
    EXPECT_EQ(f[2], 0x0C);
    EXPECT_EQ(f[3], 0x40);
    // The length is big-endian in bytes 4 and 5.
    EXPECT_EQ((f[4] << 8) | f[5], static_cast<int>(lengthField));
    EXPECT_TRUE(std::equal(message.begin() + offset, message.begin() + offset + n, f.begin() + 6));
    EXPECT_EQ(f[6 + n], c.framesLeft[i]) << "frame " << i;
    EXPECT_EQ(f[7 + n], c.sequenceBytes[i]) << "frame " << i;
    // An odd length gets one 0x00 after the sequence byte; n = 1 gives L = 3 and the pad at f[9].
    if (lengthField % 2) {
      EXPECT_EQ(f[8 + n], 0x00) << "padding of frame " << i;
    }
    EXPECT_TRUE(fbus::ChecksumsValid(f));
    offset += n;
    // Acknowledging after each frame is what moves the next frame to the next sequence number.
    s.Acknowledged();
  }
  EXPECT_EQ(offset, c.length);
}

// 123 bytes still fit in one frame while 124 split into 122 and 2; 244 ends with sequence byte
// 0x00 because the counter passes 7 and wraps; 245 needs a third frame for its last byte.
INSTANTIATE_TEST_SUITE_P(
    Lengths, FbusSplitTest,
    ::testing::Values(SplitCase{1, 0, {1}, {1}, {0x40}},
                      SplitCase{123, 3, {123}, {1}, {0x43}},
                      // 124 bytes: 122 and 2, frames-left 2 then 1, 0x40+s then s+1.
                      SplitCase{124, 5, {122, 2}, {2, 1}, {0x45, 0x06}},
                      SplitCase{244, 7, {122, 122}, {2, 1}, {0x47, 0x00}},
                      SplitCase{245, 0, {122, 122, 1}, {3, 2, 1}, {0x40, 0x01, 0x02}}));

TEST(FbusSenderTest, EmptyMessageHasNoFrames) {
  fbus::Sender s(fbus::kCableFrameId);
  EXPECT_EQ(fbus::Sender::FrameCount(0), 0u);
  // An empty message gives no frame at all, not a frame with no data.
  EXPECT_TRUE(s.Frame(0xD1, {}, 0).empty());
}

TEST(FbusSenderTest, UnacknowledgedFrameKeepsTheSequenceNumber) {
  fbus::Sender s(fbus::kCableFrameId);
  const Bytes m = {0x00, 0x01, 0x00, 0x03, 0x00};
  // One acknowledgement first, so the counter is 1 and the sequence byte 0x41.
  s.Acknowledged();
  Bytes first = s.Frame(0xD1, m, 0);
  Bytes retry = s.Frame(0xD1, m, 0);  // no acknowledgement in between
  EXPECT_EQ(first, retry);
  // Byte 12 is the sequence byte here: 6 header bytes and 5 data bytes put frames-left at 11 and
  // the sequence at 12.
  EXPECT_EQ(first[12], 0x41);
  s.Acknowledged();
  EXPECT_EQ(s.Frame(0xD1, m, 0)[12], 0x42);
  // 2 acknowledgements so far plus 6 more make 8, which brings the counter back to 0.
  for (int i = 0; i < 6; ++i) s.Acknowledged();
  EXPECT_EQ(s.Sequence(), 0) << "the counter wraps at 8";
}

TEST(FbusAssemblerTest, ReplyIsDeliveredAndAcknowledged) {
  fbus::Assembler a(fbus::kCableFrameId);
  // The same frame that ChecksumsCatchAnyFlippedByte checks, now fed to the reader one byte at a
  // time.
  Fed fed = FeedAll(a, {0x1E, 0x0C, 0x00, 0xD2, 0x00, 0x08, 0x00, 0x01, 0x00, 0x03, 0x41, 0x42, 0x01, 0x42,
                        0x5E, 0xD4});
  ASSERT_EQ(fed.kinds, std::vector<fbus::FrameKind>{fbus::FrameKind::kMessage});
  EXPECT_EQ(a.Type(), 0xD2);
  EXPECT_EQ(fed.messages[0], (Bytes{0x00, 0x01, 0x00, 0x03, 0x41, 0x42}));
  EXPECT_EQ(fed.acksToSend, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0xD2, 0x02}}));
  // The acknowledgement we then write for it:
  EXPECT_EQ(fbus::BuildAck(fbus::kCableFrameId, fbus::kPhone, fbus::kHandheld, 0xD2, 0x42),
            (Bytes{0x1E, 0x00, 0x0C, 0x7F, 0x00, 0x02, 0xD2, 0x02, 0xC0, 0x7F}));
}

TEST(FbusAssemblerTest, FrameSplitAtEveryPointIsStillAssembled) {
  // The reader keeps its fill count across read time-outs, so however the
  // phone's bytes are cut the frame comes out whole, once.
  const Bytes frame = FromPhone(0x14, {0x00, 0x01, 0x00, 0x37, 0x01, 0x02, 0x03}, 1, 0x45);
  // Both cuts run over every position, ends included, so some of the three pieces may be empty.
  for (std::size_t cut1 = 0; cut1 <= frame.size(); ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= frame.size(); ++cut2) {
      // A fresh assembler for each split, so no state carries over from one split to the next.
      fbus::Assembler a(fbus::kCableFrameId);
      Fed all;
      for (auto [from, to] : {std::pair{std::size_t{0}, cut1}, std::pair{cut1, cut2}, std::pair{cut2, frame.size()}}) {
        Fed part = FeedAll(a, Bytes(frame.begin() + from, frame.begin() + to));
        all.kinds.insert(all.kinds.end(), part.kinds.begin(), part.kinds.end());
        all.messages.insert(all.messages.end(), part.messages.begin(), part.messages.end());
      }
      // Exactly one, so no piece boundary makes the frame come out twice.
      ASSERT_EQ(all.messages.size(), 1u) << cut1 << "/" << cut2;
      EXPECT_EQ(all.messages[0], (Bytes{0x00, 0x01, 0x00, 0x37, 0x01, 0x02, 0x03}));
    }
  }
}

TEST(FbusAssemblerTest, RepeatedFrameIsAcknowledgedTwiceAndDeliveredOnce) {
  // The phone lost our acknowledgement and sent the frame again.
  fbus::Assembler a(fbus::kCableFrameId);
  const Bytes frame = FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03, 0x41, 0x42}, 1, 0x42);
  Fed fed = FeedAll(a, Concat({frame, frame}));
  // The second copy has the same sequence and is reported as kDuplicate; it is acknowledged again
  // so the phone stops repeating it, but it is not delivered.
  EXPECT_EQ(fed.kinds, (std::vector<fbus::FrameKind>{fbus::FrameKind::kMessage, fbus::FrameKind::kDuplicate}));
  EXPECT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.acksToSend, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0xD2, 2}, {0xD2, 2}}));
  // The next frame in sequence is a new message again.
  fed = FeedAll(a, FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03, 0x41, 0x42}, 1, 0x43));
  EXPECT_EQ(fed.messages.size(), 1u);
}

TEST(FbusAssemblerTest, BadChecksumIsDroppedWithoutAcknowledgementAndTheRepeatArrives) {
  fbus::Assembler a(fbus::kCableFrameId);
  Bytes frame = FromPhone(0x14, {0x00, 0x01, 0x00, 0x37, 0x01, 0x02}, 1, 0x41);
  Bytes corrupt = frame;
  // The last byte is the second checksum, and XOR 0xFF changes it.
  corrupt[corrupt.size() - 1] ^= 0xFF;
  Fed fed = FeedAll(a, corrupt);
  EXPECT_EQ(fed.kinds, std::vector<fbus::FrameKind>{fbus::FrameKind::kBadChecksum});
  EXPECT_TRUE(fed.acksToSend.empty());
  // The rejected frame did not count as seen, so the clean repeat with the same sequence is
  // delivered and acknowledged.
  fed = FeedAll(a, frame);
  EXPECT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.acksToSend.size(), 1u);
}

TEST(FbusAssemblerTest, NoiseBetweenFramesIsSkipped) {
  fbus::Assembler a(fbus::kInfraredFrameId);
  Bytes noise(40, 0x55);
  noise.push_back(0xC1);
  // Infrared frames begin with 0x1C (as the split test checks at f[0]), so the 0x55 run, 0xC1, the
  // text and 0x1E are all passed over until the real frame starts.
  noise.insert(noise.end(), {'\r', '\n', 'O', 'K', '\r', '\n', 0x1E});  // a cable frame id is noise on infrared
  Fed fed = FeedAll(a, Concat({noise, FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03}, 1, 0x40, fbus::kInfraredFrameId)}));
  ASSERT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.messages[0], (Bytes{0x00, 0x01, 0x00, 0x03}));
}

// A frame type, the kind the assembler should report for it, and whether it should be
// acknowledged.
struct SpecialTypeCase {
  std::uint8_t type;
  fbus::FrameKind kind;
  bool acknowledged;
};

void PrintTo(const SpecialTypeCase& c, std::ostream* os) { *os << "type " << int(c.type); }

class FbusSpecialTypeTest : public ::testing::TestWithParam<SpecialTypeCase> {};

TEST_P(FbusSpecialTypeTest, NothingIsDelivered) {
  const SpecialTypeCase& c = GetParam();
  fbus::Assembler a(fbus::kCableFrameId);
  Fed fed = FeedAll(a, FromPhone(c.type, {0x00, 0x01, 0x00, 0x05}, 1, 0x44));
  EXPECT_EQ(fed.kinds, std::vector<fbus::FrameKind>{c.kind});
  EXPECT_TRUE(fed.messages.empty());
  EXPECT_EQ(fed.acksToSend.size(), c.acknowledged ? 1u : 0u);
}

// 0xF4 is ignored without acknowledgement; 0xDA is acknowledged yet still not delivered as a
// message.
INSTANTIATE_TEST_SUITE_P(Types, FbusSpecialTypeTest,
                         ::testing::Values(SpecialTypeCase{0xF4, fbus::FrameKind::kIgnored, false},
                                           SpecialTypeCase{0xDA, fbus::FrameKind::kNotAMessage, true}));

TEST(FbusAssemblerTest, AcknowledgementFromThePhoneNamesTypeAndSequence) {
  fbus::Assembler a(fbus::kInfraredFrameId);
  // An acknowledgement is a type 0x7F frame of length 2 whose data names the acknowledged type and
  // sequence.
  Fed fed = FeedAll(a, {0x1C, 0x0C, 0x00, 0x7F, 0x00, 0x02, 0xD1, 0x00, 0xCD, 0x71});
  ASSERT_EQ(fed.kinds, std::vector<fbus::FrameKind>{fbus::FrameKind::kAcknowledgement});
  EXPECT_EQ(a.AckedType(), 0xD1);
  EXPECT_EQ(a.AckedSequence(), 0);
  EXPECT_TRUE(fed.acksToSend.empty()) << "an acknowledgement is never acknowledged";
}

TEST(FbusAssemblerTest, MultiFrameMessageIsReassembled) {
  Bytes message(300);
  std::iota(message.begin(), message.end(), 0);
  fbus::Assembler a(fbus::kCableFrameId);
  const Bytes part1(message.begin(), message.begin() + 122);
  const Bytes part2(message.begin() + 122, message.begin() + 244);
  const Bytes part3(message.begin() + 244, message.end());
  // 300 bytes go as 122, 122 and 56 with frames-left 3, 2, 1; only the first sequence byte carries
  // 0x40, and the counter then runs 6, 7, 0.
  Fed fed = FeedAll(a, Concat({FromPhone(0x03, part1, 3, 0x46), FromPhone(0x03, part2, 2, 0x07),
                               FromPhone(0x03, part3, 1, 0x00)}));
  EXPECT_EQ(fed.kinds, (std::vector<fbus::FrameKind>{fbus::FrameKind::kPartial, fbus::FrameKind::kPartial,
                                                     fbus::FrameKind::kMessage}));
  ASSERT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.messages[0], message);
  // Every frame is acknowledged, the two partial ones as well as the last.
  EXPECT_EQ(fed.acksToSend.size(), 3u);
  EXPECT_EQ(a.Gathered(), 300u);
}

TEST(FbusAssemblerTest, FramesThatDoNotContinueTheMessageAreNotGluedToIt) {
  fbus::Assembler a(fbus::kCableFrameId);
  // A middle frame without a first one.
  Fed fed = FeedAll(a, FromPhone(0x03, {1, 2, 3}, 1, 0x03));
  EXPECT_EQ(fed.kinds, std::vector<fbus::FrameKind>{fbus::FrameKind::kOutOfOrder});
  EXPECT_EQ(fed.acksToSend.size(), 1u);
  // A message abandoned half-way, then a fresh one: only the fresh one comes out.
  fed = FeedAll(a, Concat({FromPhone(0x03, {0xAA, 0xAA}, 2, 0x44), FromPhone(0x03, {0x00, 0x01, 0x00, 0x08}, 1, 0x45)}));
  ASSERT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.messages[0], (Bytes{0x00, 0x01, 0x00, 0x08}));
  // A frame of another type, or with the wrong count, inside a message drops it.
  fed = FeedAll(a, Concat({FromPhone(0x03, {0xAA}, 3, 0x46), FromPhone(0x14, {0xBB}, 2, 0x07),
                           FromPhone(0x03, {0xCC}, 1, 0x00)}));
  EXPECT_TRUE(fed.messages.empty());
  // Frames-left jumps from 3 to 1, skipping 2, so the message is dropped.
  fed = FeedAll(a, Concat({FromPhone(0x03, {0xAA}, 3, 0x41), FromPhone(0x03, {0xCC}, 1, 0x02)}));
  EXPECT_TRUE(fed.messages.empty());
}

TEST(FbusAssemblerTest, HeadersTheReaderCannotTakeAreDroppedAndTheNextFrameFound) {
  const Bytes good = FromPhone(0xD2, {0x00, 0x01, 0x00, 0x03}, 1, 0x40);
  struct Case {
    const char* what;
    Bytes header;
  } cases[] = {
      {"length 0", {0x1E, 0x0C, 0x00, 0xD2, 0x00, 0x00}},
      {"length 1", {0x1E, 0x0C, 0x00, 0xD2, 0x00, 0x01}},
      {"larger than the buffer", {0x1E, 0x0C, 0x00, 0xD2, 0x40, 0x00}},
  };
  for (const Case& c : cases) {
    fbus::Assembler a(fbus::kCableFrameId);
    Fed fed = FeedAll(a, Concat({c.header, good}));
    ASSERT_FALSE(fed.kinds.empty()) << c.what;
    // The bad header is reported first, and the good frame behind it is still found and delivered.
    EXPECT_EQ(fed.kinds.front(), fbus::FrameKind::kDroppedHeader) << c.what;
    ASSERT_EQ(fed.messages.size(), 1u) << c.what;
  }
  // The largest frame that fits is taken.
  fbus::Assembler a(fbus::kCableFrameId);
  // Data of kBufferBytes - 10 gives a length field of kBufferBytes - 8, so the frame is 6 + that +
  // 2, which is kBufferBytes when that length is even.
  Bytes big(fbus::kBufferBytes - 10, 0x5A);
  big[0] = 0x00;
  Fed fed = FeedAll(a, FromPhone(0x03, big, 1, 0x40));
  ASSERT_EQ(fed.messages.size(), 1u);
  EXPECT_EQ(fed.messages[0].size(), big.size());
}

TEST(FbusAssemblerTest, ReassembledMessageLargerThanTheBufferIsDropped) {
  fbus::Assembler a(fbus::kCableFrameId);
  Bytes chunk(9000, 0x11);
  // The second 9000-byte chunk would bring the gathered total to 18000, so it is reported as
  // kOutOfOrder and nothing is delivered.
  Fed fed = FeedAll(a, Concat({FromPhone(0x03, chunk, 2, 0x40), FromPhone(0x03, chunk, 1, 0x01)}));
  EXPECT_EQ(fed.kinds, (std::vector<fbus::FrameKind>{fbus::FrameKind::kPartial, fbus::FrameKind::kOutOfOrder}));
  EXPECT_TRUE(fed.messages.empty());
}

TEST(FbusAssemblerTest, WantedFollowsTheReader) {
  fbus::Assembler a(fbus::kCableFrameId);
  // While the reader hunts for a frame id it asks for one byte at a time.
  EXPECT_EQ(a.Wanted(), 1u);
  a.Feed(0x55);
  // Noise does not move the reader on, so it still wants 1.
  EXPECT_EQ(a.Wanted(), 1u);
  a.Feed(0x1E);
  // After the id byte, 5 more complete the 6-byte header.
  EXPECT_EQ(a.Wanted(), 5u);
  for (std::uint8_t b : {0x0C, 0x00, 0x03}) a.Feed(b);
  EXPECT_EQ(a.Wanted(), 2u);
  a.Feed(0x01);
  a.Feed(0x2C);  // L = 300: 6 + 300 + 2 = 308 bytes in all
  // With the header done, 300 + 2 = 302 bytes remain, and the request is capped at 100.
  EXPECT_EQ(a.Wanted(), 100u) << "capped";
  for (int i = 0; i < 250; ++i) a.Feed(0);
  // 302 - 250 = 52 bytes are left.
  EXPECT_EQ(a.Wanted(), 52u);
}

}  // namespace
