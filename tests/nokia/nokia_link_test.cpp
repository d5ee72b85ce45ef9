// The Nokia links: sending and receiving on an in-memory medium where the
// test plays the phone byte by byte, then the four link types against the
// simulated phone, clean and with each of its fault switches.
#include "device/nokia/nokia_link.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>

#include "device/link/bluetooth_medium.h"
#include "device/nokia/fbus.h"
#include "device/nokia/nokia_driver.h"
#include "device/nokia/phonet.h"
#include "platform/bluetooth/bluetooth.h"
#include "platform/paths.h"
#include "tests/link/link_test_util.h"
#include "tests/link/memory_medium.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Views the bytes as characters without copying, in the form MemoryMedium takes.
std::string_view View(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Waits (bounded) until `ready` holds.
bool WaitFor(const std::function<bool()>& ready, int ms = 5000) {
  // Polls every 5 ms up to ms and checks once more after the last sleep.
  for (int waited = 0; waited < ms; waited += 5) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

// ------------------------------------------------ on an in-memory medium

class NokiaMemoryLinkTest : public ::testing::Test {
 protected:
  // A started link of `type` whose phone end the test holds.
  NokiaLink& Make(ConnectionType type) {
    auto medium = std::make_unique<MemoryMedium>();
    // The link takes ownership of the medium; the raw pointer stays valid while link_ lives.
    phone_ = medium.get();
    link_ = std::make_unique<NokiaLink>(type, std::move(medium), "QDL_NokiaTest.log");
    EXPECT_EQ(link_->Link().OpenMedium(), S_OK);
    EXPECT_EQ(link_->Link().Start(), S_OK);
    // Marks the link connected so sends are not refused with LINK_E_NOT_CONNECTED.
    link_->Link().SetConnected(true);
    return *link_;
  }
  // The phone acknowledges every frame written to it (as an FBUS phone
  // must), recording the frames.
  void AcknowledgeFrames(std::uint8_t id) {
    // Shared so that every call of the responder feeds one assembler, and a frame split across
    // several writes is still put together.
    auto assembler = std::make_shared<fbus::Assembler>(id);
    phone_->SetResponder([this, assembler, id](std::string_view piece) {
      for (char c : piece) {
        fbus::FrameKind k = assembler->Feed(static_cast<std::uint8_t>(c));
        // Only frames that want an acknowledgement are recorded and answered.
        if (!assembler->NeedsAck()) continue;
        {
          std::lock_guard<std::mutex> g(mu_);
          framesSeen_.push_back({k, assembler->FrameSequence()});
        }
        // The acknowledgement goes back into the medium as if the phone had sent it.
        phone_->Feed(View(fbus::BuildAck(id, fbus::kHandheld, fbus::kPhone, assembler->FrameType(),
                                         assembler->FrameSequence())));
      }
    });
  }
  std::string LogText() { return linktest::ReadFile(link_->Link().LogPath()); }

  linktest::TempHome home_;
  MemoryMedium* phone_ = nullptr;
  std::unique_ptr<NokiaLink> link_;
  std::mutex mu_;
  std::vector<std::pair<fbus::FrameKind, std::uint8_t>> framesSeen_;
};

TEST_F(NokiaMemoryLinkTest, SendingWhileNotConnectedIsRefused) {
  auto medium = std::make_unique<MemoryMedium>();
  // This link is never opened, started or marked connected.
  NokiaLink link(NokiaCable, std::move(medium), "QDL_NokiaTest.log");
  const Bytes m = {0x00, 0x01, 0x00, 0x03, 0x00};
  EXPECT_EQ(link.SendMessage(0xD1, m), LINK_E_NOT_CONNECTED);
  NokiaLink phonet(NokiaBluetooth, std::make_unique<MemoryMedium>(), "QDL_NokiaTest.log");
  EXPECT_EQ(phonet.SendMessage(0xD1, m), LINK_E_NOT_CONNECTED);
}

TEST_F(NokiaMemoryLinkTest, LongMessageGoesOutAsAcknowledgedFrames) {
  NokiaLink& link = Make(NokiaCable);
  AcknowledgeFrames(fbus::kCableFrameId);
  // 124 bytes go out as 122 and 2, as in the split test.
  Bytes message(124);
  std::iota(message.begin(), message.end(), 0);
  ASSERT_EQ(link.SendMessage(0x40, message), S_OK);
  // The two frames, 122 and 2 bytes, in order. (A frame whose
  // acknowledgement was slow to be read may legitimately go out again.)
  fbus::Sender expected(fbus::kCableFrameId);
  const Bytes first = expected.Frame(0x40, message, 0);
  expected.Acknowledged();
  const Bytes second = expected.Frame(0x40, message, 1);
  std::vector<Bytes> frames;
  const std::string written = phone_->Written();
  // Walks the written bytes frame by frame, taking each frame's size from its length field in
  // bytes 4 and 5.
  for (std::size_t at = 0; at < written.size();) {
    const std::size_t size = fbus::FrameSize(static_cast<std::uint16_t>(
        (static_cast<std::uint8_t>(written[at + 4]) << 8) | static_cast<std::uint8_t>(written[at + 5])));
    Bytes f(written.begin() + static_cast<std::ptrdiff_t>(at),
            written.begin() + static_cast<std::ptrdiff_t>(at + size));
    // Back-to-back identical frames are counted once, since a resent frame is allowed.
    if (frames.empty() || frames.back() != f) frames.push_back(f);
    at += size;
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{first, second}));
  // Two acknowledged frames move the sequence to 2.
  EXPECT_EQ(link.Sequence(), 2);
  // Every write to the medium is at most 32 bytes.
  for (std::size_t piece : phone_->WrittenPieces()) EXPECT_LE(piece, 32u);
}

TEST_F(NokiaMemoryLinkTest, FrameNeverAcknowledgedIsTriedThreeTimesAndKeepsTheSequence) {
  NokiaLink& link = Make(NokiaDirectIR);
  const Bytes m = {0x00, 0x01, 0x00, 0x03, 0x00};
  // No responder is set, so nothing is acknowledged and the send times out.
  EXPECT_EQ(link.SendMessage(0xD1, m), LINK_E_TIMEOUT);
  fbus::Sender expected(fbus::kInfraredFrameId);
  const Bytes frame = expected.Frame(0xD1, m, 0);
  std::string thrice;
  for (int i = 0; i < 3; ++i) thrice += View(frame);
  EXPECT_EQ(phone_->Written(), thrice);
  // The same frame is written three times and the sequence stays 0.
  EXPECT_EQ(link.Sequence(), 0);
}

TEST_F(NokiaMemoryLinkTest, ReceivedFrameIsAcknowledgedAndHandedToTheRequest) {
  NokiaLink& link = Make(NokiaCable);
  phone_->Feed(View(fbus::BuildFrame(0x1E, fbus::kHandheld, fbus::kPhone, 0xD2, Bytes{0x00, 0x01, 0x00, 0x03, 'x'},
                                     1, 0x44)));
  Bytes reply;
  const std::uint16_t sub[] = {0x0003};
  ASSERT_EQ(link.WaitForReply(reply, 0xD2, 2000, sub), S_OK);
  EXPECT_EQ(reply, (Bytes{0x00, 0x01, 0x00, 0x03, 'x'}));
  // 10 bytes is the size of one acknowledgement frame.
  ASSERT_TRUE(phone_->WaitForWritten(10, 2000));
  // Sequence byte 0x44 is acknowledged as 0x04.
  EXPECT_EQ(phone_->Written(), std::string(View(fbus::BuildAck(0x1E, 0x00, 0x0C, 0xD2, 0x04))));
}

struct DropCase {
  ConnectionType type;
  const char* name;
};

class UnconsumedMessageTest : public NokiaMemoryLinkTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(UnconsumedMessageTest, MessageNobodyTakesIsDroppedAndDoesNotAnswerALaterRequest) {
  NokiaLink& link = Make(GetParam().type);
  Bytes stale = {0x00, 0x01, 0x00, 0x03, 'o', 'l', 'd'};
  Bytes fresh = {0x00, 0x01, 0x00, 0x03, 'n', 'e', 'w'};
  auto frame = [&](const Bytes& d) {
    // The FBUS sequence byte comes from the fifth data byte: 'o' & 7 = 7 gives 0x47, 'n' & 7 = 6
    // gives 0x46, so the fresh frame is not taken for a repeat of the stale one.
    return link.IsFbus() ? fbus::BuildFrame(0x1E, fbus::kHandheld, fbus::kPhone, 0xD2, d, 1, 0x40 | (d[4] & 7))
                         : Bytes(phonet::BuildFrame(0x19, 0x10, 0xD2, d));
  };
  Bytes f = frame(stale);
  if (!link.IsFbus()) f[1] = 0x10, f[2] = 0x00;  // from the phone to us
  phone_->Feed(View(f));
  // The reader offers it for its take time and gives up.
  ASSERT_TRUE(WaitFor([&] { return LogText().find("not taken, dropped") != std::string::npos; }));
  Bytes reply;
  const std::uint16_t sub[] = {0x0003};
  // The stale message is gone, so a short wait finds nothing.
  EXPECT_EQ(link.WaitForReply(reply, 0xD2, 50, sub), LINK_E_TIMEOUT);
  // A message that comes while the request waits is its answer.
  std::thread phone([&] {
    Bytes g = frame(fresh);
    if (!link.IsFbus()) g[1] = 0x10, g[2] = 0x00;
    phone_->Feed(View(g));
  });
  EXPECT_EQ(link.WaitForReply(reply, 0xD2, 5000, sub), S_OK);
  phone.join();
  EXPECT_EQ(reply, fresh);
}

INSTANTIATE_TEST_SUITE_P(Framings, UnconsumedMessageTest,
                         ::testing::Values(DropCase{NokiaCable, "FBUS"}, DropCase{NokiaBluetooth, "PhoNet"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NokiaMemoryLinkTest, PauseAndResumeArePhonetOnly) {
  NokiaLink& fbusLink = Make(NokiaCable);
  EXPECT_EQ(fbusLink.Pause(), E_INVALIDARG);
  EXPECT_EQ(fbusLink.Resume(), E_INVALIDARG);
  EXPECT_FALSE(fbusLink.Link().Paused());
  // Make again replaces link_ and phone_.
  NokiaLink& phonetLink = Make(NokiaInfrared);
  EXPECT_EQ(phonetLink.Pause(), S_OK);
  EXPECT_TRUE(phonetLink.Link().Paused());
  EXPECT_EQ(phonetLink.Resume(), S_OK);
}

TEST_F(NokiaMemoryLinkTest, PhonetSendCounterStartsOverAfterFiftyMessages) {
  NokiaLink& link = Make(NokiaBluetooth);
  const Bytes m = {0x00, 0x01, 0x00, 0x03, 0x00};
  for (int i = 0; i < 50; ++i) ASSERT_EQ(link.SendMessage(0xD1, m), S_OK);
  EXPECT_EQ(link.SendCounter(), 50);
  ASSERT_EQ(link.SendMessage(0xD1, m), S_OK);
  EXPECT_EQ(link.SendCounter(), 0) << "the 51st send refreshes the link first";
  // Each send of 5 data bytes writes a 6-byte header and the data, 11 bytes, so 51 sends write 561
  // bytes.
  EXPECT_EQ(phone_->Written().size(), 51u * 11u);
  // A message longer than one frame may hold is refused, nothing written.
  EXPECT_EQ(link.SendMessage(0x7A, Bytes(phonet::kMaxDataBytes + 1, 0)), E_FAIL);
  EXPECT_EQ(phone_->Written().size(), 51u * 11u);
}

}  // namespace
