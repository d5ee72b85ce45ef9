// The fake medium other protocol tests build on: a scripted exchange through
// a reader thread and the hand-off, and the failures it can be told to make.
#include "tests/link/fake_link.h"

#include <gtest/gtest.h>

#include "tests/link/link_test_util.h"

namespace {

// A minimal line reader: hands every line ending in LF to the requester.
void LineReader(FakeLink& link) {
  // Reads one byte at a time with a one-second wait, so a stop request is seen within about a
  // second, and hands off each complete line with its LF.
  std::string line;
  while (!link.StopRequested()) {
    std::uint8_t b;
    if (link.Read(&b, 1, 1000) != 1) continue;
    line.push_back(static_cast<char>(b));
    if (b != '\n') continue;
    LinkMessage m{0, reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<std::uint32_t>(line.size()), S_OK};
    // The message points into line, which is cleared only after HandOff returns.
    link.HandOff(m, 2000);
    line.clear();
  }
}

// Returns the line taken, or the failing status in angle brackets so a mismatch shows the code.
std::string TakeLine(FakeLink& link, std::uint32_t timeoutMs) {
  std::string out;
  HRESULT hr = link.TakeMessage(timeoutMs, [&](const LinkMessage& m, HRESULT* result) {
    out.assign(reinterpret_cast<const char*>(m.data), m.length);
    *result = S_OK;
    return true;
  });
  return hr == S_OK ? out : "<" + std::to_string(hr) + ">";
}

TEST(FakeLinkTest, ScriptedPhoneAnswersThroughTheReader) {
  linktest::TempHome home;
  FakeLink link;
  link.SetResponder([&](const std::string& in) {
    if (in == "AT+CSQ\r") link.Feed("+CSQ: 15,99\r\nOK\r\n");
  });
  ASSERT_EQ(link.StartReader([&] { LineReader(link); }), S_OK);
  const std::string cmd = "AT+CSQ\r";
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(cmd.data()), 7), S_OK);
  // The responder's single feed arrives as two messages, one per line.
  EXPECT_EQ(TakeLine(link, 2000), "+CSQ: 15,99\r\n");
  EXPECT_EQ(TakeLine(link, 2000), "OK\r\n");
  // Nothing is left, so a 30 ms wait ends in LINK_E_TIMEOUT.
  EXPECT_EQ(TakeLine(link, 30), "<" + std::to_string(LINK_E_TIMEOUT) + ">");
  link.Close();
  EXPECT_FALSE(link.ReaderRunning());
  EXPECT_EQ(link.Written(), cmd);
}

TEST(FakeLinkTest, WritesAreRecordedInPiecesOf32) {
  linktest::TempHome home;
  FakeLink link;
  std::string data(70, 'w');
  ASSERT_EQ(link.Write(reinterpret_cast<const std::uint8_t*>(data.data()), 70), S_OK);
  EXPECT_EQ(link.WrittenPieces(), (std::vector<std::size_t>{32, 32, 6}));
}

TEST(FakeLinkTest, FailsTheNthWriteAndReadAndWhenDropped) {
  linktest::TempHome home;
  FakeLink link;
  std::uint8_t b = 'x';
  link.FailWriteAt(2);
  EXPECT_EQ(link.Write(&b, 1), S_OK);
  // The failing second write records nothing, so only two x bytes are written in three calls.
  EXPECT_EQ(link.Write(&b, 1), E_FAIL);
  EXPECT_EQ(link.Write(&b, 1), S_OK);
  EXPECT_EQ(link.Written(), "xx");
  link.Feed("ab");
  link.FailReadAt(1);
  // The failing first read takes nothing from the queue, so the next read still gets a.
  EXPECT_EQ(link.Read(&b, 1, 100), E_FAIL);
  EXPECT_EQ(link.Read(&b, 1, 100), 1);
  EXPECT_EQ(b, 'a');
  link.Drop();
  EXPECT_EQ(link.Read(&b, 1, 100), E_FAIL);
  EXPECT_EQ(link.Write(&b, 1), E_FAIL);
}

}  // namespace
