/*
 * These tests check the AT reply parser by feeding it bytes one at a time. It must frame
 * CR/LF-terminated lines and drop empty ones. It reports a '>' prompt at once. It joins a +CDS
 * header with the line after it. After a set number of read timeouts it drops a partial line, and
 * it drops an overlong line whole. It must give the same lines however the input is split.
 */
#include "device/at/at_syntax.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One reported event, so that the whole output of a feed can be compared with a single EXPECT_EQ
// on vectors.
struct Item {
  AtLineSyntax::Result kind;
  std::string text;
  bool operator==(const Item& o) const { return kind == o.kind && text == o.text; }
};

// Feeds one byte at a time, as a serial read loop would, and records text only when Feed reports
// something. The text is copied at once, so each record keeps what was reported at that moment.
std::vector<Item> FeedAll(AtLineSyntax& s, const std::string& bytes) {
  std::vector<Item> out;
  for (unsigned char b : bytes) {
    auto r = s.Feed(b);
    if (r != AtLineSyntax::Result::kNone) out.push_back({r, std::string(s.Text())});
  }
  return out;
}

const auto kLine = AtLineSyntax::Result::kLine;
const auto kPrompt = AtLineSyntax::Result::kPrompt;

// The leading CRLF and the empty line between the two replies yield no items. Pending of 0 shows
// that the final LF left nothing buffered.
TEST(AtLineSyntax, FramesLinesAndSkipsEmptyOnes) {
  AtLineSyntax s;
  auto items = FeedAll(s, "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
  std::vector<Item> want = {{kLine, "+CSQ: 15,99"}, {kLine, "OK"}};
  EXPECT_EQ(items, want);
  EXPECT_EQ(s.Pending(), 0u);
}

TEST(AtLineSyntax, EchoedCommandIsALineOfItsOwn) {
  // A phone that echoes sends "ATE0\r" and then its reply: the echo ends at
  // the reply's LF and keeps its own CR.
  AtLineSyntax s;
  auto items = FeedAll(s, "ATE0\r\r\nOK\r\n");
  std::vector<Item> want = {{kLine, "ATE0\r"}, {kLine, "OK"}};
  EXPECT_EQ(items, want);
}

// The prompt comes with no line end after it, so it must be reported on the '>' byte itself.
TEST(AtLineSyntax, PromptIsReportedAtOnce) {
  AtLineSyntax s;
  auto items = FeedAll(s, "\r\n>");
  std::vector<Item> want = {{kPrompt, ">"}};
  EXPECT_EQ(items, want);
  // The space after the prompt starts an ordinary line.
  EXPECT_TRUE(FeedAll(s, " ").empty());
  EXPECT_EQ(s.Pending(), 1u);
}

// A '>' counts as a prompt only at the start of a line; in the middle it is ordinary text.
TEST(AtLineSyntax, GreaterThanInsideALineIsNoPrompt) {
  AtLineSyntax s;
  auto items = FeedAll(s, "a>b\r\n");
  std::vector<Item> want = {{kLine, "a>b"}};
  EXPECT_EQ(items, want);
}

// The header "+CDS: 25" yields nothing by itself. The next line is reported as "+cds:" plus the
// PDU, so the count after the colon is dropped and the tag is lowercased.
TEST(AtLineSyntax, StatusReportHeaderJoinsItsPduLine) {
  AtLineSyntax s;
  auto items = FeedAll(s, "\r\n+CDS: 25\r\n0791448720003023\r\nOK\r\n");
  std::vector<Item> want = {{kLine, "+cds:0791448720003023"}, {kLine, "OK"}};
  EXPECT_EQ(items, want);
}

TEST(AtLineSyntax, HeaderAloneProducesNothing) {
  AtLineSyntax s;
  // A lowercase header is recognised too. After it the parser waits for the PDU line and emits
  // nothing.
  EXPECT_TRUE(FeedAll(s, "+cds: 25\r\n").empty());
  EXPECT_TRUE(s.AwaitingReportPdu());
}

// With "+CS" buffered, each of the first kPartialLineTimeouts-1 timeouts returns false and keeps
// the 3 bytes. The next one returns true and clears them, and a fresh "OK" still frames cleanly.
TEST(AtLineSyntax, SevenTimeoutsDropThePartialLine) {
  AtLineSyntax s;
  FeedAll(s, "+CS");
  for (int i = 1; i < at_timeouts::kPartialLineTimeouts; ++i) EXPECT_FALSE(s.OnReadTimeout()) << i;
  EXPECT_EQ(s.Pending(), 3u);
  EXPECT_TRUE(s.OnReadTimeout());
  EXPECT_EQ(s.Pending(), 0u);
  auto items = FeedAll(s, "OK\r\n");
  std::vector<Item> want = {{kLine, "OK"}};
  EXPECT_EQ(items, want);
}

// Feeding "S" after kPartialLineTimeouts-1 timeouts starts the count again. Another
// kPartialLineTimeouts-1 timeouts are then all false, and all 3 bytes stay pending.
TEST(AtLineSyntax, AByteRestartsTheTimeoutCount) {
  AtLineSyntax s;
  FeedAll(s, "+C");
  for (int i = 0; i < at_timeouts::kPartialLineTimeouts - 1; ++i) s.OnReadTimeout();
  FeedAll(s, "S");
  for (int i = 0; i < at_timeouts::kPartialLineTimeouts - 1; ++i) EXPECT_FALSE(s.OnReadTimeout());
  EXPECT_EQ(s.Pending(), 3u);
}

TEST(AtLineSyntax, OverlongLineIsDroppedWhole) {
  // Under a parser built with 16, the 40 'x' bytes produce no truncated line, and the "OK" after
  // them is still framed.
  AtLineSyntax s(16);
  auto items = FeedAll(s, std::string(40, 'x') + "\r\nOK\r\n");
  std::vector<Item> want = {{kLine, "OK"}};
  EXPECT_EQ(items, want);
}

TEST(AtLineSyntax, SplitAtEveryPositionGivesTheSameLines) {
  const std::string input = "\r\n+CMTI: \"SM\",3\r\nRING\r\n> \r\n+CDS: 6\r\nABCD\r\nOK\r\n";
  AtLineSyntax whole;
  // The six items are the +CMTI line, RING, the prompt, the " " before the CRLF, "+cds:ABCD" and
  // OK.
  auto want = FeedAll(whole, input);
  ASSERT_EQ(want.size(), 6u);  // the blank after the prompt is a line too
  // The cut runs up to and including input.size(), so an empty first piece and an empty second
  // piece are both covered.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    AtLineSyntax s;
    auto a = FeedAll(s, input.substr(0, cut));
    s.OnReadTimeout();  // a pause between the pieces changes nothing
    auto b = FeedAll(s, input.substr(cut));
    a.insert(a.end(), b.begin(), b.end());
    EXPECT_EQ(a, want) << "cut at " << cut;
  }
}

}  // namespace
