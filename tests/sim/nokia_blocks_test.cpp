// The simulated 7110, 6310 and 6610 phones, message by message: where the
// byte layouts of typed blocks, message frames and vertical-strip pictures
// can go wrong, and what the phone then keeps in its state.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/nokia_phone.h"
#include "sim/pdu.h"
#include "sim/phone.h"
#include "sim/state.h"
#include "sim/text.h"

namespace phonesim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Wraps one Phone and a NokiaPhone of a chosen family, so each test can send typed messages and
// inspect the resulting state.
class BlockPhone {
 public:
  // phone_ is declared before nokia_, so it is fully built before nokia_ takes it; the given state
  // is moved in, so tests can start from a modified copy.
  explicit BlockPhone(const std::string& protocol, PhoneState state = DefaultPhone())
      : phone_(std::move(state)), nokia_(phone_, *NokiaFamilyFor(protocol)) {}
  // The single reply to a request (fails the test when there is not one).
  NokiaMessage Ask(std::uint8_t type, const Bytes& data) {
    // A single call to Answer; the size check reports a request that got no reply or more than
    // one.
    auto replies = nokia_.Answer({type, data});
    EXPECT_EQ(replies.size(), 1u) << "type " << int(type);
    // On no reply a default message is returned, so the tests' size asserts fail instead of
    // reading from an empty vector.
    return replies.empty() ? NokiaMessage{} : replies.front();
  }
  // Every reply (none for a message the phone takes silently).
  std::vector<NokiaMessage> All(std::uint8_t type, const Bytes& data) { return nokia_.Answer({type, data}); }
  // Gives tests write access to the same state the NokiaPhone works on, both for setup and for
  // checks.
  PhoneState& state() { return phone_.state(); }

 private:
  Phone phone_;
  NokiaPhone nokia_;
};

// Every ASCII character becomes two bytes, a zero byte and then the character, so "Eve" gives six
// bytes.
Bytes Ucs2(const std::string& ascii) {
  Bytes b;
  for (char c : ascii) b.insert(b.end(), {0x00, static_cast<std::uint8_t>(c)});
  return b;
}
// A text block as the PC writes it: id 00 00 len number textlen text 00 00.
Bytes TextBlock(std::uint8_t id, std::uint8_t n, const std::string& text) {
  // The length byte covers the whole block: for "Eve", six header bytes, six text bytes and two
  // terminator bytes make (3+4)*2 = 14. The text length counts the text plus its terminator,
  // (3+1)*2 = 8. Both fit in one byte only while (size+4)*2 stays below 256.
  Bytes b = {id, 0x00, 0x00, static_cast<std::uint8_t>((text.size() + 4) * 2), n,
             static_cast<std::uint8_t>((text.size() + 1) * 2)};
  Bytes t = Ucs2(text);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), {0x00, 0x00});
  return b;
}
Bytes NumberBlock(std::uint8_t n, std::uint8_t type, const std::string& digits) {
  // A ten-byte header here, so the block length is (digits+6)*2: "+4917012" gives 10 + 16 + 2 =
  // 28.
  Bytes b = {0x0B, 0x00, 0x00, static_cast<std::uint8_t>((digits.size() + 6) * 2), n, type, 0x00, 0x00, 0x00,
             static_cast<std::uint8_t>((digits.size() + 1) * 2)};
  Bytes t = Ucs2(digits);
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), {0x00, 0x00});
  return b;
}
// The entry write of the 6310/6610 families: header, memory, index, seven
// zero bytes, the block count at 21, the blocks.
Bytes WriteRequest(std::uint8_t mem, int index, const std::vector<Bytes>& blocks) {
  // The index is big-endian in bytes 12 and 13; 0xFFFF puts 0xFF in both.
  Bytes d = {0x00, 0x01, 0x01, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x02, mem,
             static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF)};
  // Pads the fourteen header bytes with seven zeros, so the block count lands at byte 21 and the
  // blocks start at 22.
  d.resize(21, 0x00);
  d.push_back(static_cast<std::uint8_t>(blocks.size()));
  for (const Bytes& b : blocks) d.insert(d.end(), b.begin(), b.end());
  return d;
}
Bytes ReadRequest(std::uint8_t mem, int index) {
  // Here the big-endian index sits at bytes 14 and 15, two bytes later than in a write.
  return {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, mem, 0x00, 0x00, 0x00, 0x00,
          static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF), 0x00, 0x00};
}

TEST(NokiaFrame, PduSurvivesTheFrameBothWays) {
  // at(0) takes the first part; this short text makes only one.
  const Bytes deliver = BuildDeliver("+491710760000", "+4930123456", "Hello there", 1790000000, 0).at(0);
  const Bytes submit = BuildSubmit("+491710760000", 7, "+4915112345678", "Running late");
  const Bytes noCentre = BuildSubmit("", 0, "+4915112345678", "Draft");
  // The submit without a service centre checks that an empty centre also survives both directions.
  for (const Bytes& pdu : {deliver, submit, noCentre}) {
    auto frame = nokia_frame::FromPdu(pdu);
    ASSERT_TRUE(frame);
    auto back = nokia_frame::ToPdu(frame->data(), frame->size());
    ASSERT_TRUE(back);
    // Comparing hex strings makes a mismatch readable in the failure output.
    EXPECT_EQ(ToHex(*back), ToHex(pdu));
  }
}

TEST(NokiaFrame, FieldsStandWhereThePhonesKeepThem) {
  const Bytes deliver = BuildDeliver("+491710760000", "+4930123456", "Hi", 1790000000, 0).at(0);
  auto f = nokia_frame::FromPdu(deliver);
  ASSERT_TRUE(f);
  EXPECT_EQ((*f)[0], 0x00);                      // received
  // The centre "+491710760000" takes a length octet, a type octet and six octets for its twelve
  // digits, so the first octet is byte 8 of the PDU.
  EXPECT_EQ((*f)[2], deliver[8]);                // first octet
  EXPECT_EQ((*f)[15], 3);                        // party, centre, text
  EXPECT_EQ(Bytes(f->begin() + 16, f->begin() + 19), (Bytes{0x82, 0x10, 0x01}));
  EXPECT_EQ((*f)[20], 10);                       // ten digits
  const Bytes submit = BuildSubmit("+491710760000", 9, "+4915112345678", "Hi");
  auto s = nokia_frame::FromPdu(submit);
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)[0], 0x02);  // outgoing
  EXPECT_EQ((*s)[3], 9);     // message reference
  EXPECT_EQ((*s)[5], 0x00);  // data coding, after the protocol identifier
  EXPECT_EQ((*s)[7], 4);     // party, centre, validity, text
}

TEST(NokiaFrame, EveryCutOffFrameIsRefusedWithoutReadingPastIt) {
  const Bytes pdu = BuildDeliver("+491710760000", "+4930123456", "Cut me anywhere", 1790000000, 0).at(0);
  auto frame = nokia_frame::FromPdu(pdu);
  ASSERT_TRUE(frame);
  // Each prefix shorter than the frame minus four bytes is copied into its own vector of exactly n
  // bytes, so any read past the end leaves that allocation.
  for (std::size_t n = 0; n + 4 < frame->size(); ++n) {
    Bytes cut(frame->begin(), frame->begin() + static_cast<long>(n));
    EXPECT_FALSE(nokia_frame::ToPdu(cut.data(), cut.size())) << n;
  }
}

TEST(BlockPhonebook, AnEntryWrittenInBlocksReadsBackWithEveryItem) {
  BlockPhone p("nokia-6310");
  // Five blocks in one write: name, group, two numbers and an e-mail address. Index 0xFFFF asks
  // the phone to choose the location.
  auto reply = p.Ask(0x03, WriteRequest(0x05, 0xFFFF,
                                        {TextBlock(0x07, 1, "Eve"), {0x1E, 0x00, 0x00, 0x08, 2, 0x03, 0x00, 0x00},
                                         NumberBlock(3, 0x03, "+4917012"), NumberBlock(4, 0x02, "030999"),
                                         TextBlock(0x08, 5, "eve@example.org")}));
  ASSERT_GE(reply.data.size(), 15u);
  EXPECT_EQ(reply.data[3], 0x0C);
  EXPECT_NE(reply.data[6], 0x0F);
  // The phone reports its chosen location big-endian in bytes 12 and 13.
  const int index = (reply.data[12] << 8) | reply.data[13];
  EXPECT_EQ(index, 4);  // the first free location of the phone's memory
  const PhonebookEntry& e = p.state().phonebooks["ME"].entries.at(4);
  EXPECT_EQ(e.name, "Eve");
  EXPECT_EQ(e.number, "+4917012");
  EXPECT_EQ(e.numberKind, "mobile");
  // The group value 3 comes from the sixth byte of the second block.
  EXPECT_EQ(e.group, 3);
  // The second number and the e-mail become extra items in block order, while the first number
  // fills number and numberKind.
  EXPECT_EQ(e.items, (std::vector<PhonebookItem>{{"home", "030999"}, {"email", "eve@example.org"}}));

  auto read = p.Ask(0x03, ReadRequest(0x05, 4));
  ASSERT_GE(read.data.size(), 22u);
  EXPECT_EQ(read.data[11], 0x05);
  EXPECT_EQ((read.data[12] << 8) | read.data[13], 4);
  // Five blocks come back: the name and group and all three numbers and texts.
  EXPECT_EQ(read.data[21], 5);
  // The name block first, its text from byte 6 of the block.
  EXPECT_EQ(read.data[22], 0x07);
  // The name block starts at 22, so its six header bytes put the text at 28 to 34, six bytes for
  // "Eve".
  EXPECT_EQ(Bytes(read.data.begin() + 28, read.data.begin() + 34), Ucs2("Eve"));
}

TEST(BlockPhonebook, TheSimRefusesWhatItCannotKeepRatherThanDropIt) {
  BlockPhone p("nokia-6610");
  // The entry count is taken first, so a refused write can be shown to leave the SIM book
  // unchanged.
  const std::size_t before = p.state().phonebooks["SM"].entries.size();
  auto reply = p.Ask(0x03, WriteRequest(0x06, 0xFFFF,
                                        {TextBlock(0x07, 1, "Two"), NumberBlock(2, 0x0A, "111"),
                                         NumberBlock(3, 0x03, "222")}));
  ASSERT_GE(reply.data.size(), 11u);
  EXPECT_EQ(reply.data[6], 0x0F);
  EXPECT_EQ(reply.data[10], 0x36);
  EXPECT_EQ(p.state().phonebooks["SM"].entries.size(), before);
}

TEST(BlockPhonebook, EmptyAndTooHighLocationsAreTold) {
  struct Case {
    int index;
    std::uint8_t cause;
  };
  // Location 3 and location 51 give different causes in byte 10; each case uses a fresh phone.
  for (const Case& c : {Case{3, 0x33}, Case{51, 0x34}}) {
    BlockPhone p("nokia-6310");
    auto reply = p.Ask(0x03, ReadRequest(0x06, c.index));
    ASSERT_GE(reply.data.size(), 14u);
    EXPECT_EQ(reply.data[6], 0x0F);
    EXPECT_EQ(reply.data[10], c.cause) << c.index;
  }
}

TEST(BlockPhonebook, The7110EchoesMemoryAndIndexEarlier) {
  BlockPhone p("nokia-7110");
  // A 7110 read carries its big-endian index at bytes 10 and 11, four bytes earlier than the 6310
  // form, and has no trailing bytes.
  auto reply = p.Ask(0x03, {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, 0x06, 0x00, 0x04, 0x00, 0x00});
  ASSERT_GE(reply.data.size(), 19u);
  EXPECT_EQ(reply.data[9], 0x06);
  EXPECT_EQ((reply.data[10] << 8) | reply.data[11], 4);
  // The block count sits at byte 17 here, against 21 on the 6310.
  EXPECT_EQ(reply.data[17], 2);  // name and number of "Voicemail"
  EXPECT_EQ(reply.data[18], 0x07);
}

TEST(BlockPhonebook, ACallerGroupIsWrittenAndReadAsBlocks) {
  BlockPhone p("nokia-6310");
  // A 72 by 14 picture has 72 * 14 / 8 = 126 bytes, so the block length is 10 header bytes plus
  // 126. Only the top-left bit is set, which makes the stored hex start with "8000".
  Bytes logo = {0x1B, 0x00, 0x00, 10 + 126, 3, 72, 14, 0x00, 0x00, 126};
  for (int i = 0; i < 126; ++i) logo.push_back(i == 0 ? 0x80 : 0x00);
  auto reply = p.Ask(0x03, WriteRequest(0x10, 2,
                                        {TextBlock(0x07, 1, "Mates"), {0x0C, 0x00, 0x00, 0x08, 2, 0x00, 0x00, 0x07},
                                         logo}));
  EXPECT_EQ(reply.data[3], 0x0C);
  // Location 2 of the group memory is kept at callerGroups[1].
  const CallerGroupState& g = p.state().callerGroups[1];
  EXPECT_EQ(g.name, "Mates");
  // The ringtone 7 comes from the last byte of the second block.
  EXPECT_EQ(g.ringtone, 7);
  EXPECT_EQ(g.logo.substr(0, 4), "8000");
  auto read = p.Ask(0x03, ReadRequest(0x10, 2));
  ASSERT_GE(read.data.size(), 22u);
  EXPECT_EQ(read.data[11], 0x10);
  EXPECT_EQ(read.data[21], 5);  // name, ringtone, logo on, group, logo
}

TEST(FolderSms, FoldersListReadAndDeleteAgainstTheState) {
  BlockPhone p("nokia-6310");
  // The SIM's inbox holds the demo phone's two received messages.
  auto list = p.Ask(0x14, {0x00, 0x01, 0x01, 0x0C, 0x01, 0x02, 0x0F, 0x55, 0x55, 0x55});
  // The reply lists the two SIM locations that hold messages, 1 and 2.
  EXPECT_EQ(list.data, (Bytes{0x00, 0x01, 0x00, 0x0D, 0x01, 0x02, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02}));
  // Reading the unread one marks it read.
  auto read = p.Ask(0x14, {0x00, 0x01, 0x00, 0x02, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00});
  ASSERT_GT(read.data.size(), 30u);
  EXPECT_EQ(read.data[5], 0x03);   // unread when it was read
  EXPECT_EQ(read.data[14], 0x00);  // a received message
  EXPECT_EQ(read.data[29], 3);     // its blocks
  // Reading location 2 changes its stored status from unread to 1.
  EXPECT_EQ(p.state().sms["SM"].messages.at(2).status, 1);
  // The outbox does not hold it; deleting it there is refused.
  auto wrong = p.Ask(0x14, {0x00, 0x01, 0x00, 0x04, 0x01, 0x03, 0x00, 0x02, 0x0F, 0x55});
  EXPECT_EQ(wrong.data[3], 0x06);
  // The refused delete in the wrong folder must leave the message in place; the delete in the
  // right folder below removes it.
  EXPECT_EQ(p.state().sms["SM"].messages.count(2), 1u);
  auto gone = p.Ask(0x14, {0x00, 0x01, 0x00, 0x04, 0x01, 0x02, 0x00, 0x02, 0x0F, 0x55});
  EXPECT_EQ(gone.data[3], 0x05);
  EXPECT_EQ(p.state().sms["SM"].messages.count(2), 0u);
}

TEST(FolderSms, ASavedMessageTakesTheFirstFreeLocationUntilTheMemoryIsFull) {
  PhoneState s = DefaultPhone();
  // With the default messages at 1 and 2, a capacity of 3 leaves exactly one free location.
  s.sms["SM"].capacity = 3;
  BlockPhone p("nokia-6610", s);
  const Bytes pdu = BuildSubmit("+491710760000", 0, "+4915100000001", "Saved");
  auto frame = nokia_frame::FromPdu(pdu);
  ASSERT_TRUE(frame);
  Bytes save = {0x00, 0x01, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x07, 0x01};
  // The save request is a ten-byte header followed by the message frame built from the PDU.
  save.insert(save.end(), frame->begin(), frame->end());
  auto ok = p.Ask(0x14, save);
  EXPECT_EQ(ok.data, (Bytes{0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x03}));
  // The saved message lands at location 3, keeps the PDU unchanged as hex, and gets status 2.
  EXPECT_EQ(p.state().sms["SM"].messages.at(3).status, 2);
  EXPECT_EQ(p.state().sms["SM"].messages.at(3).pdu, ToHex(pdu));
  // Repeating the same save finds no free location and gets the short five-byte refusal.
  auto full = p.Ask(0x14, save);
  EXPECT_EQ(full.data, (Bytes{0x00, 0x01, 0x00, 0x01, 0x03}));
}

// A picture written to a 6310 in vertical strips is the same picture when
// a 3310 reads it from the same state, row by row.
TEST(StripMedia, AnOperatorLogoFromA6310ReadsRowMajorOnA3310) {
  BlockPhone p6310("nokia-6310");
  const int w = 72, h = 14;
  // Vertical strips take eight rows per byte: (14 + 7) / 8 = 2 strips of 72 bytes, 144 in all.
  Bytes strips(static_cast<std::size_t>((h + 7) / 8 * w), 0x00);
  strips[0] = 0x01;        // pixel (0, 0)
  // Byte w + 5 is column 5 of the second strip, which holds rows 8 to 15; bit 0x20 is the sixth
  // row of it, row 13.
  strips[w + 5] = 0x20;    // pixel (5, 13)
  Bytes set = {0x00, 0x01, 0x00, 0x25, 0x01, 0x55, 0x00, 0x00, 0x55, 0x02, 0x0C, 0x08, 0x42, 0xF4, 0x50,
               0x02, 0x00, 0x00, 0x1A, static_cast<std::uint8_t>(strips.size() + 8), w, h, 0x00,
               static_cast<std::uint8_t>(strips.size()), 0x00, static_cast<std::uint8_t>(strips.size())};
  set.insert(set.end(), strips.begin(), strips.end());
  EXPECT_EQ(p6310.Ask(0x0A, set).data[3], 0x26);
  EXPECT_EQ(p6310.state().logoMcc, "244");
  EXPECT_EQ(p6310.state().logoMnc, "05");

  // The 3310 starts from a copy of the 6310's state, so it reads the picture the 6310 stored.
  BlockPhone p3310("nokia-3310", p6310.state());
  auto get = p3310.Ask(0x05, {0x00, 0x01, 0x00, 0x33, 0x01});
  // Row by row the picture takes 72 * 14 / 8 = 126 bytes after a 14-byte header.
  ASSERT_EQ(get.data.size(), 14u + 126u);
  EXPECT_EQ(Bytes(get.data.begin() + 5, get.data.begin() + 8), (Bytes{0x42, 0xF4, 0x50}));
  Bytes rows(get.data.begin() + 14, get.data.end());
  Bytes expected(126, 0x00);
  expected[0] = 0x80;                       // (0, 0)
  // Pixel (5, 13) is bit 13 * 72 + 5 = 941 in row order, which is byte 117 with 0x80 >> 5 = 0x04.
  expected[(13 * 72 + 5) / 8] = 0x80 >> ((13 * 72 + 5) % 8);  // (5, 13)
  EXPECT_EQ(rows, expected);

  // And back: the 6310 sends what the state holds in strips again.
  auto back = p6310.Ask(0x0A, {0x00, 0x01, 0x00, 0x23, 0x00, 0x00, 0x55, 0x55, 0x55});
  // The 6310 reply carries the same 144 strip bytes after a 26-byte header, with width and height
  // at 20 and 21.
  ASSERT_EQ(back.data.size(), 26u + strips.size());
  EXPECT_EQ(back.data[20], w);
  EXPECT_EQ(back.data[21], h);
  EXPECT_EQ(Bytes(back.data.begin() + 26, back.data.end()), strips);
}

TEST(StripMedia, StartupPictureSizeFieldOfEitherWidth) {
  // The same upload is sent with a size field of two bytes and of three bytes; both must yield a
  // 16-byte picture.
  for (bool threeByteSize : {false, true}) {
    BlockPhone p("nokia-6310");
    Bytes set = {0x00, 0x01, 0x00, 0x04, 0x0F, 0x00, 0x00, 0x00, 0x04, 0xC0, 0x02, 0x00, 16, 0xC0, 0x03, 0x00, 8,
                 0xC0, 0x04};
    if (threeByteSize) set.push_back(0x00);
    set.insert(set.end(), {0x00, 16});
    // Bytes 1 to 16 make each position distinguishable, so the stored hex shows both order and
    // length.
    for (int i = 0; i < 16; ++i) set.push_back(static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(p.Ask(0x7A, set).data, (Bytes{0x00, 0x01, 0x00, 0x05, 0x0F, 0x00}));
    EXPECT_EQ(p.state().startupWidth, 8);
    EXPECT_EQ(p.state().startupHeight, 16);
    EXPECT_EQ(p.state().startupLogo, "0102030405060708090A0B0C0D0E0F10");
    auto get = p.Ask(0x7A, {0x00, 0x01, 0x00, 0x02, 0x0F});
    ASSERT_EQ(get.data.size(), 22u + 16u);
    EXPECT_EQ(get.data[22], 0x01);
    // The read reply gives the size big-endian at 20 and 21 and the picture from byte 22.
    EXPECT_EQ((get.data[20] << 8) | get.data[21], 16);
  }
}

TEST(StripMedia, ARingtoneUploadKeepsTheSongAfterEitherHeader) {
  BlockPhone p("nokia-6310");
  // The first request asks for a slot; the id the phone returns at byte 15 starts both uploads
  // that follow.
  auto slot = p.Ask(0xDB, {0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xFF, 0x06, 0xE1, 0x00, 0xFF, 0x06, 0xE1});
  ASSERT_EQ(slot.data.size(), 16u);
  const std::uint8_t id = slot.data[15];
  const Bytes song = {0x02, 0x4A, 0x3A, 0x51, 0xD1, 0x95};
  // Short header: the id and ten more bytes, with the song length at byte 10, then the song.
  Bytes shortForm = {id, 0x01, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(song.size())};
  shortForm.insert(shortForm.end(), song.begin(), song.end());
  EXPECT_TRUE(p.state().ringtone.empty());
  // The phone takes an upload silently, so All rather than Ask is used and an empty reply is
  // expected.
  EXPECT_TRUE(p.All(0x00, shortForm).empty());
  EXPECT_EQ(p.state().ringtone, ToHex(song));
  Bytes longForm(33, 0x00);
  longForm[0] = id;
  // The long form has a 33-byte header; the song is reversed so the stored value differs and shows
  // that the second upload replaced the first.
  longForm.insert(longForm.end(), song.rbegin(), song.rend());
  EXPECT_TRUE(p.All(0x00, longForm).empty());
  EXPECT_EQ(p.state().ringtone, ToHex(Bytes(song.rbegin(), song.rend())));
}

TEST(Sms7110, FoldersSplitTheInboxByReadAndUnread) {
  BlockPhone p("nokia-7110");
  auto read = p.Ask(0x14, {0x00, 0x01, 0x01, 0x6B, 0x08, 0x0F, 0x01});
  auto unread = p.Ask(0x14, {0x00, 0x01, 0x01, 0x6B, 0xF8, 0x0F, 0x01});
  auto outbox = p.Ask(0x14, {0x00, 0x01, 0x01, 0x6B, 0x10, 0x0F, 0x01});
  // SIM 1 (read) and the phone's 1 (read, after the SIM's 20 locations).
  EXPECT_EQ(read.data, (Bytes{0x00, 0x01, 0x01, 0x6C, 0x00, 0x02, 0x00, 0x01, 0x00, 21}));
  EXPECT_EQ(unread.data, (Bytes{0x00, 0x01, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x02}));
  EXPECT_EQ(outbox.data, (Bytes{0x00, 0x01, 0x01, 0x6C, 0x00, 0x01, 0x00, 22}));
  // Reading location 22 from the outbox returns an outgoing message; byte 9 + 12 is checked for
  // the kind of PDU.
  auto msg = p.Ask(0x14, {0x00, 0x01, 0x01, 0x07, 0x10, 0x00, 22, 0x01, 0x65, 0x01});
  ASSERT_GT(msg.data.size(), 9u + 36u);
  EXPECT_EQ(msg.data[3], 0x08);
  EXPECT_EQ(msg.data[8], 0x02);                 // outgoing
  EXPECT_EQ(msg.data[9 + 12] & 0x03, 0x01);     // an SMS-SUBMIT block
  // Location 5 holds nothing, so the reply is the short five-byte form.
  auto empty = p.Ask(0x14, {0x00, 0x01, 0x01, 0x07, 0x10, 0x00, 5, 0x01, 0x65, 0x01});
  EXPECT_EQ(empty.data, (Bytes{0x00, 0x01, 0x01, 0x09, 0x07}));
}

}  // namespace
}  // namespace phonesim

namespace phonesim {
namespace {

// The 8210's picture folder: a picture written is read back the same, an
// empty or out-of-range location is told apart, and a blank write empties
// the location.
TEST(PictureFolder, WriteReadAndEmptyALocation) {
  BlockPhone p("nokia-8210");
  // A 72 by 28 picture is 72 * 28 / 8 = 252 bytes; setting the first and last bytes catches a
  // shifted or shortened copy.
  Bytes bits(252, 0x00);
  bits[0] = 0xF0;
  bits[251] = 0x01;
  const Bytes sender = EncodeAddress("+4930123");
  // Byte 4 selects the location; the encoded sender follows, then the text length and text, a
  // zero, width, height and the picture.
  Bytes write = {0x00, 0x01, 0x00, 0x03, 0x02};  // location 3
  write.insert(write.end(), sender.begin(), sender.end());
  write.insert(write.end(), {0x00, 0x02, 'H', 'i', 0x00, 72, 28, 0x01});
  write.insert(write.end(), bits.begin(), bits.end());
  EXPECT_EQ(p.Ask(0x47, write).data, (Bytes{0x00, 0x01, 0x00, 0x04, 0x02}));
  const PictureMessage& pm = p.state().pictures.at(3);
  EXPECT_EQ(pm.sender, "+4930123");
  EXPECT_EQ(pm.text, "Hi");

  auto read = p.Ask(0x47, {0x00, 0x01, 0x00, 0x01, 0x02});
  Bytes expected = {0x00, 0x01, 0x00, 0x02, 0x02};
  expected.insert(expected.end(), sender.begin(), sender.end());
  // The read reply orders the fields differently: width and height come right after the text, then
  // a zero and the picture size 252.
  expected.insert(expected.end(), {0x00, 0x02, 'H', 'i', 72, 28, 0x00, 252});
  expected.insert(expected.end(), bits.begin(), bits.end());
  EXPECT_EQ(read.data, expected);

  // Location 0 and location 10 are both out of range for reads and get the same reply kind,
  // echoing the location.
  EXPECT_EQ(p.Ask(0x47, {0x00, 0x01, 0x00, 0x01, 0x00}).data, (Bytes{0x00, 0x01, 0x00, 0x06, 0x00}));
  EXPECT_EQ(p.Ask(0x47, {0x00, 0x01, 0x00, 0x01, 0x0A}).data, (Bytes{0x00, 0x01, 0x00, 0x06, 0x0A}));
  Bytes beyond = write;
  beyond[4] = 0x0A;
  // A write to location 10 and a write one byte short both get the refusal kind 0x05.
  EXPECT_EQ(p.Ask(0x47, beyond).data, (Bytes{0x00, 0x01, 0x00, 0x05, 0x0A}));
  Bytes cut(write.begin(), write.end() - 1);
  EXPECT_EQ(p.Ask(0x47, cut).data[3], 0x05);

  // A write with an empty sender and no text counts as blank and removes location 3 instead of
  // storing it.
  Bytes blank = {0x00, 0x01, 0x00, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 72, 28, 0x01};
  blank.resize(blank.size() + 252, 0x00);
  EXPECT_EQ(p.Ask(0x47, blank).data[3], 0x04);
  EXPECT_EQ(p.state().pictures.count(3), 0u);
}

TEST(PictureFolder, OnlyThe8210HasOne) {
  BlockPhone p("nokia-3310");
  // Other families give no reply at all to this message type.
  EXPECT_TRUE(p.All(0x47, {0x00, 0x01, 0x00, 0x01, 0x00}).empty());
}

}  // namespace
}  // namespace phonesim

namespace phonesim {
namespace {

Bytes SaveFilePart(int folder, std::uint8_t flags, const std::string& name, const Bytes& part) {
  // Eight header bytes hold the folder as big-endian bytes 4 and 5, the part flags and the name
  // length in characters.
  Bytes d = {0x00, 0x01, 0x00, 0x40, static_cast<std::uint8_t>(folder >> 8), static_cast<std::uint8_t>(folder & 0xFF),
             flags, static_cast<std::uint8_t>(name.size())};
  Bytes n = Ucs2(name);
  // The name is padded to 80 bytes, so it holds at most 40 characters and the part size always
  // lands at bytes 88 and 89.
  n.resize(80, 0x00);
  d.insert(d.end(), n.begin(), n.end());
  d.insert(d.end(), {static_cast<std::uint8_t>(part.size() >> 8), static_cast<std::uint8_t>(part.size() & 0xFF)});
  d.insert(d.end(), part.begin(), part.end());
  // Every request is padded to 246 bytes, whatever the part size.
  d.resize(246, 0x00);
  return d;
}

class GalleryTest : public ::testing::Test {
 protected:
  // The 6610 identity is applied to the state so the gallery has its folders and default file
  // before the phone is built.
  static PhoneState Seeded() {
    PhoneState s = DefaultPhone();
    ApplyNokiaIdentity(s, *NokiaFamilyFor("nokia-6610"));
    return s;
  }
  // gtest builds a new fixture for each test, so each test starts from a freshly seeded gallery.
  BlockPhone p{"nokia-6610", Seeded()};
};

TEST_F(GalleryTest, RootAndFolderListings) {
  Bytes root = {0x00, 0x01, 0x00, 0x30};
  root.resize(28, 0x00);
  // The root listing gives the folder count 2, then for each folder its big-endian number, its
  // name length and its UCS-2 name.
  Bytes expected = {0x00, 0x01, 0x00, 0x31, 2, 0x00, 0x01, 6};
  Bytes images = Ucs2("Images"), tones = Ucs2("Tones");
  expected.insert(expected.end(), images.begin(), images.end());
  expected.insert(expected.end(), {0x00, 0x02, 5});
  expected.insert(expected.end(), tones.begin(), tones.end());
  EXPECT_EQ(p.Ask(0x6D, root).data, expected);

  auto images1 = p.Ask(0x6D, {0x00, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01});
  // Folder 1 holds one file, listed with its name length 9 and the UCS-2 name.
  Bytes file = {0x00, 0x01, 0x00, 0x15, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 9};
  Bytes name = Ucs2("Nokia.bmp");
  file.insert(file.end(), name.begin(), name.end());
  EXPECT_EQ(images1.data, file);
  // Folder 7 does not exist and gets the short reply that echoes its number.
  EXPECT_EQ(p.Ask(0x6D, {0x00, 0x01, 0x00, 0x14, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07}).data,
            (Bytes{0x00, 0x01, 0x00, 0x16, 0x00, 0x07}));
}

TEST_F(GalleryTest, AFileInPartsLandsOnlyWhenWhole) {
  const Bytes first(156, 0xAA), last = {0x01, 0x02, 0x03};
  // Flag 0x01 opens a file in parts; the first part is acknowledged but not yet stored.
  EXPECT_EQ(p.Ask(0x6D, SaveFilePart(2, 0x01, "ring.mid", first)).data,
            (Bytes{0x00, 0x01, 0x00, 0x41, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_TRUE(p.state().gallery[1].files.empty());  // nothing kept from half a file
  auto done = p.Ask(0x6D, SaveFilePart(2, 0x02, "ring.mid", last));
  // Flag 0x02 closes the file; only then does it appear in folder 2, which is kept at gallery[1],
  // with both parts joined: 156 + 3 bytes.
  EXPECT_EQ(done.data, (Bytes{0x00, 0x01, 0x00, 0x41, 0x00, 0x02, 0x00, 0x02}));
  ASSERT_EQ(p.state().gallery[1].files.size(), 1u);
  Bytes whole = first;
  whole.insert(whole.end(), last.begin(), last.end());
  EXPECT_EQ(p.state().gallery[1].files[0].data, ToHex(whole));
  // The same name again replaces the file, in one part.
  p.Ask(0x6D, SaveFilePart(2, 0x03, "ring.mid", {0x07}));
  ASSERT_EQ(p.state().gallery[1].files.size(), 1u);
  EXPECT_EQ(p.state().gallery[1].files[0].data, "07");
}

TEST_F(GalleryTest, PartsOutOfOrderAndUnknownFoldersAreRefused) {
  // A closing part with no opened file and an unknown folder 9 are refused with different causes
  // in byte 4.
  EXPECT_EQ(p.Ask(0x6D, SaveFilePart(2, 0x02, "late.bmp", {0x01})).data, (Bytes{0x00, 0x01, 0x00, 0x42, 0x02}));
  EXPECT_EQ(p.Ask(0x6D, SaveFilePart(9, 0x03, "x.bmp", {0x01})).data, (Bytes{0x00, 0x01, 0x00, 0x42, 0x01}));
  Bytes lying = SaveFilePart(2, 0x03, "x.bmp", {0x01});
  // The size's high byte at 88 turns 1 into 0x0101 = 257, more than the 158 bytes left after the
  // header and name.
  lying[88] = 0x01;  // claims 257 bytes in a 246-byte request
  EXPECT_EQ(p.Ask(0x6D, lying).data, (Bytes{0x00, 0x01, 0x00, 0x42, 0x02}));
  EXPECT_TRUE(p.state().gallery[1].files.empty());
  BlockPhone p6310("nokia-6310");
  // The 6310 family does not answer gallery requests at all.
  EXPECT_TRUE(p6310.All(0x6D, SaveFilePart(2, 0x03, "x.bmp", {0x01})).empty());
}

}  // namespace
}  // namespace phonesim
