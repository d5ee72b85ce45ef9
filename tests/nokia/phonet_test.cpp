// PhoNet framing as bytes, for both media.
#include "device/nokia/phonet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame from the phone to us.
Bytes FromPhone(std::uint8_t id, std::uint8_t us, std::uint8_t type, const Bytes& data) {
  // Lays out a frame as the phone sends it: byte 0 is the frame id, byte 1 the id passed as `us`,
  // byte 2 zero, byte 3 the message type, and bytes 4 and 5 the data length high byte first, so
  // 300 data bytes give 0x01 0x2C. Bytes 1 and 2 are the other way round from the frames
  // BuildFrame makes.
  Bytes f(6 + data.size());
  f[0] = id;
  f[1] = us;
  f[2] = 0x00;
  f[3] = type;
  f[4] = static_cast<std::uint8_t>(data.size() >> 8);
  f[5] = static_cast<std::uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), f.begin() + 6);
  return f;
}

// One frame as FeedAll saw it; the defaulted comparison lets a whole run of frames be checked with
// a single EXPECT_EQ.
struct Got {
  phonet::FrameKind kind;
  std::uint8_t type;
  Bytes data;
  bool operator==(const Got&) const = default;
};

// Feeds one byte at a time and keeps only the bytes whose Feed reports a kind, so header bytes and
// data bytes leave no entry.
std::vector<Got> FeedAll(phonet::Assembler& a, const Bytes& bytes) {
  std::vector<Got> out;
  for (std::uint8_t b : bytes) {
    phonet::FrameKind k = a.Feed(b);
    // Type and message are copied out right after the Feed that finished the frame, while the
    // assembler still holds that frame.
    if (k != phonet::FrameKind::kNone) out.push_back({k, a.Type(), Bytes(a.Message().begin(), a.Message().end())});
  }
  return out;
}

TEST(PhonetFrameTest, FramesWeSend) {
  const Bytes request = {0x00, 0x01, 0x00, 0x03, 0x00};
  // The five request bytes give length 00 05; byte 1 is zero and byte 2 is the handheld id, the
  // reverse of what FromPhone writes.
  EXPECT_EQ(phonet::BuildFrame(phonet::kInfraredFrameId, phonet::kInfraredHandheld, 0xD1, request),
            (Bytes{0x14, 0x00, 0x0C, 0xD1, 0x00, 0x05, 0x00, 0x01, 0x00, 0x03, 0x00}));
  EXPECT_EQ(phonet::BuildFrame(phonet::kBluetoothFrameId, phonet::kBluetoothHandheld, 0xD1, request),
            (Bytes{0x19, 0x00, 0x10, 0xD1, 0x00, 0x05, 0x00, 0x01, 0x00, 0x03, 0x00}));
  // kMaxDataBytes of data plus the six header bytes come to exactly 0x4000 = 16384, so one byte
  // more is the first size BuildFrame refuses with an empty result.
  Bytes largest(phonet::kMaxDataBytes, 0x33);
  EXPECT_EQ(phonet::BuildFrame(0x19, 0x10, 0x7A, largest).size(), 0x4000u);
  largest.push_back(0x33);
  EXPECT_TRUE(phonet::BuildFrame(0x19, 0x10, 0x7A, largest).empty()) << "over 16384 bytes in all";
}

struct MediumCase {
  std::uint8_t id;
  std::uint8_t us;
};

void PrintTo(const MediumCase& c, std::ostream* os) { *os << "frame id " << int(c.id); }

class PhonetMediumTest : public ::testing::TestWithParam<MediumCase> {};

TEST_P(PhonetMediumTest, TwoFramesInOneBufferComeOutInOrder) {
  const MediumCase m = GetParam();
  phonet::Assembler a(m.id, m.us);
  Bytes both = FromPhone(m.id, m.us, 0xD2, {0x00, 0x01, 0x00, 0x03, 'V'});
  Bytes second = FromPhone(m.id, m.us, 0x1B, {0x00, 0x01, 0x00, 0x02, '4', '9', 0x00});
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(FeedAll(a, both),
            (std::vector<Got>{{phonet::FrameKind::kMessage, 0xD2, {0x00, 0x01, 0x00, 0x03, 'V'}},
                              {phonet::FrameKind::kMessage, 0x1B, {0x00, 0x01, 0x00, 0x02, '4', '9', 0x00}}}));
}

TEST_P(PhonetMediumTest, FrameSplitAtEveryPointComesOutOnce) {
  const MediumCase m = GetParam();
  const Bytes frame = FromPhone(m.id, m.us, 0x14, {0x00, 0x01, 0x00, 0x37, 0x09, 0x08});
  // The cut runs from 0 to the full size inclusive, so an empty first or second half is tried too;
  // each cut gets a fresh assembler and must yield exactly one frame.
  for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
    phonet::Assembler a(m.id, m.us);
    auto first = FeedAll(a, Bytes(frame.begin(), frame.begin() + cut));
    auto rest = FeedAll(a, Bytes(frame.begin() + cut, frame.end()));
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(first.size(), 1u) << cut;
    EXPECT_EQ(first[0].data, (Bytes{0x00, 0x01, 0x00, 0x37, 0x09, 0x08}));
  }
}

TEST_P(PhonetMediumTest, ForeignHeadersAreDiscarded) {
  const MediumCase m = GetParam();
  // The handheld id of the other medium: byte 1 then holds a real id, just not this assembler's.
  const std::uint8_t otherUs = m.us == 0x0C ? 0x10 : 0x0C;
  phonet::Assembler a(m.id, m.us);
  Bytes junk = {0x55, 0x55, m.id, otherUs, 0x00, m.id, m.us, 0x01, m.id};  // wrong id, wrong zero byte, restart
  Bytes good = FromPhone(m.id, m.us, 0x0A, {0x00, 0x01, 0x00, 0x82});
  // The junk ends with a lone frame id, and the good frame starts with another, so the id that
  // breaks the junk header must be taken as the start of a new header; otherwise the good frame is
  // lost.
  junk.insert(junk.end(), good.begin(), good.end());
  auto got = FeedAll(a, junk);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 0x0A);
}

// Each parameterised test runs once with the infrared ids and once with the Bluetooth ids.
INSTANTIATE_TEST_SUITE_P(Media, PhonetMediumTest,
                         ::testing::Values(MediumCase{phonet::kInfraredFrameId, phonet::kInfraredHandheld},
                                           MediumCase{phonet::kBluetoothFrameId, phonet::kBluetoothHandheld}));

TEST(PhonetAssemblerTest, OversizedFrameIsRejected) {
  phonet::Assembler a(0x14, 0x0C);
  // N = 16379: one more than fits.
  auto got = FeedAll(a, {0x14, 0x0C, 0x00, 0x7A, 0x3F, 0xFB});
  // Length bytes 0x3F 0xFB announce 16379, so the rejection comes with the sixth byte and no data
  // is waited for; a Fill of 0 shows none of that header is kept.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, phonet::FrameKind::kRejected);
  EXPECT_EQ(a.Fill(), 0u);
  // N = 16378 is the largest frame.
  Bytes largest = FromPhone(0x14, 0x0C, 0x7A, Bytes(phonet::kMaxDataBytes, 0x01));
  // The same assembler is reused, which checks that the rejection left it ready for the next
  // header.
  got = FeedAll(a, largest);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, phonet::FrameKind::kMessage);
  EXPECT_EQ(got[0].data.size(), 16378u);
}

TEST(PhonetAssemblerTest, FrameTooShortForAMessageIsDiscarded) {
  phonet::Assembler a(0x19, 0x10);
  // The phone's answer to the Bluetooth start frame is 7 bytes: no message.
  auto got = FeedAll(a, {0x19, 0x10, 0x00, 0xD0, 0x00, 0x01, 0x05});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, phonet::FrameKind::kDiscarded);
}

TEST(PhonetAssemblerTest, IncompleteFrameIsHandedOutAsPartialAfterATimeout) {
  phonet::Assembler a(0x14, 0x0C);
  // A folder listing announced with 40 bytes of which 9 came.
  FeedAll(a, {0x14, 0x0C, 0x00, 0x14, 0x00, 0x28, 0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0x01});
  // The timeout hands out the 9 bytes that came, as kPartial, with the type 0x14 from the header,
  // even though the header announced 0x28 = 40 bytes.
  EXPECT_EQ(a.OnReadTimeout(), phonet::FrameKind::kPartial);
  EXPECT_EQ(a.Type(), 0x14);
  EXPECT_EQ(Bytes(a.Message().begin(), a.Message().end()),
            (Bytes{0x00, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0x01}));
  EXPECT_EQ(a.Fill(), 0u);
  // Less than a header is simply dropped.
  FeedAll(a, {0x14, 0x0C, 0x00, 0x14});
  EXPECT_EQ(a.OnReadTimeout(), phonet::FrameKind::kNone);
  EXPECT_EQ(a.Fill(), 0u);
  // Nothing gathered: nothing to hand out.
  EXPECT_EQ(a.OnReadTimeout(), phonet::FrameKind::kNone);
}

TEST(PhonetAssemblerTest, WantedFollowsTheReader) {
  phonet::Assembler a(0x19, 0x10);
  // Wanted is how many bytes the reader should ask for next: one at a time through id, us and the
  // zero byte, then 3 for type and length, then the whole announced data, here 0x01 0x00 = 256.
  EXPECT_EQ(a.Wanted(), 1u);
  a.Feed(0x19);
  a.Feed(0x10);
  EXPECT_EQ(a.Wanted(), 1u);
  a.Feed(0x00);
  EXPECT_EQ(a.Wanted(), 3u);
  a.Feed(0x02);
  a.Feed(0x01);
  a.Feed(0x00);
  EXPECT_EQ(a.Wanted(), 256u);
}

}  // namespace
