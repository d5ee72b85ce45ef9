// The data messages of the 5110, 3310 and 8210 families, byte by byte:
// requests as the phone must receive them, replies as it sends them.
#include "device/nokia/dct3_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/nokia/nokia_text.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One request case: a label for failure messages, the bytes the builder returned, and the bytes
// the phone expects.
struct RequestCase {
  const char* what;
  Bytes built;
  Bytes expected;
};

TEST(Dct3Requests, BytesOnTheWire) {
  const Bytes ann = {'A', 'n', 'n'};
  // Every request starts 0x00 0x01 0x00. The fourth byte is 0x01 for a read, 0x04 for a write or
  // delete, and 0x10 for a caller group. Memory 1 gives 0x02 and memory 2 or any other gives 0x03,
  // followed by the location. A write then carries the name length and name, the number length and
  // number, and the group byte. A delete uses the same layout with both lengths 0 and group byte
  // 5.
  const RequestCase cases[] = {
      {"read phone memory 7", dct3::PhonebookReadRequest(1, 7), {0x00, 0x01, 0x00, 0x01, 0x02, 0x07, 0x00}},
      {"read SIM 200", dct3::PhonebookReadRequest(2, 200), {0x00, 0x01, 0x00, 0x01, 0x03, 0xC8, 0x00}},
      {"any other memory is the SIM", dct3::PhonebookReadRequest(5, 1), {0x00, 0x01, 0x00, 0x01, 0x03, 0x01, 0x00}},
      {"delete SIM 3", dct3::PhonebookDeleteRequest(2, 3), {0x00, 0x01, 0x00, 0x04, 0x03, 0x03, 0x00, 0x00, 0x05}},
      {"write group 2",
       dct3::PhonebookWriteRequest(1, 4, ann, "+4917", dct3::GroupByte(2)),
       {0x00, 0x01, 0x00, 0x04, 0x02, 0x04, 0x03, 'A', 'n', 'n', 0x05, '+', '4', '9', '1', '7', 0x01}},
      {"write without group",
       dct3::PhonebookWriteRequest(2, 9, {}, "1", dct3::GroupByte(0xFFFF)),
       {0x00, 0x01, 0x00, 0x04, 0x03, 0x09, 0x00, 0x01, '1', 0x05}},
      {"caller group 2", dct3::CallerGroupRequest(2), {0x00, 0x01, 0x00, 0x10, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(Dct3Requests, GroupBytes) {
  // Groups 1 to 5 give bytes 0 to 4 (the group minus one). Groups 0, 6 and 0xFFFF all give 5, the
  // byte the reply tests read as no group.
  const std::pair<std::uint16_t, std::uint8_t> cases[] = {{1, 0}, {5, 4}, {0, 5}, {6, 5}, {0xFFFF, 5}};
  for (auto [group, byte] : cases) EXPECT_EQ(dct3::GroupByte(group), byte) << group;
}

// The expected result of parsing one reply; when ok is false, parsing must fail and the other
// fields are not checked.
struct EntryCase {
  const char* what;
  Bytes reply;
  bool ok;
  std::u16string name, number;
  bool unicode;
  std::uint16_t group;
};

TEST(Dct3Replies, PhonebookEntries) {
  // In these replies the name length sits at index 5, followed by the name, the number length, the
  // number and the group byte. Group bytes 0 to 4 read as groups 1 to 5, while 5 and 9 read as
  // 0xFFFF. A zero at an even offset of the name makes it big-endian UCS-2 pairs, while a zero at
  // an odd offset is the GSM @. 0x7B and 0x1E are the GSM codes for ä and ß.
  const EntryCase cases[] = {
      {"GSM name, group byte 0",
       {0x00, 0x01, 0x00, 0x02, 0x03, 0x03, 'B', 'o', 'b', 0x04, '0', '3', '0', '1', 0x00},
       true, u"Bob", u"0301", false, 1},
      {"UCS-2 name",
       {0x00, 0x01, 0x00, 0x02, 0x02, 0x04, 0x00, 'A', 0x04, 0x1F, 0x01, '5', 0x04},
       true, u"A\u041F", u"5", true, 5},
      {"group byte 5 is no group",
       {0x00, 0x01, 0x00, 0x02, 0x03, 0x01, 'X', 0x01, '1', 0x05},
       true, u"X", u"1", false, 0xFFFF},
      {"a zero at an odd offset stays GSM (the @ sign)",
       {0x00, 0x01, 0x00, 0x02, 0x03, 0x02, 'A', 0x00, 0x01, '1', 0x09},
       true, u"A@", u"1", false, 0xFFFF},
      {"GSM letters outside ASCII",
       {0x00, 0x01, 0x00, 0x02, 0x03, 0x02, 0x7B, 0x1E, 0x01, '+', 0x00},
       true, u"\u00E4\u00DF", u"+", false, 1},
      {"empty location", {0x00, 0x01, 0x00, 0x02, 0x03, 0x00, 0x00, 0x05}, true, u"", u"", false, 0xFFFF},
      {"name runs past the end", {0x00, 0x01, 0x00, 0x02, 0x03, 0x0A, 'A', 'B'}, false, u"", u"", false, 0},
      {"number runs past the end", {0x00, 0x01, 0x00, 0x02, 0x03, 0x01, 'A', 0x05, '1'}, false, u"", u"", false, 0},
      {"no name length", {0x00, 0x01, 0x00, 0x02, 0x03}, false, u"", u"", false, 0},
  };
  for (const auto& c : cases) {
    auto e = dct3::ParsePhonebookEntry(c.reply);
    // The ASSERT ends the test at the first case whose success is wrong; fields are compared only
    // for cases that parsed.
    ASSERT_EQ(e.has_value(), c.ok) << c.what;
    if (!e) continue;
    EXPECT_EQ(e->name.str(), c.name) << c.what;
    EXPECT_EQ(e->number.str(), c.number) << c.what;
    EXPECT_EQ(e->unicodeName, c.unicode) << c.what;
    EXPECT_EQ(e->group, c.group) << c.what;
    EXPECT_EQ(e->Empty(), c.name.empty() && c.number.empty()) << c.what;
  }
}

TEST(Dct3Replies, NamesWrittenAreReadBack) {
  // (A name of Cyrillic letters alone has no zero high byte: the phones'
  // own rule reads it as GSM characters, so a Latin letter is mixed in.)
  const CString names[] = {CString(u"Dentist M\u00FCller"), CString(u"\u041E\u043B\u044F Nokia"), CString(u"@home")};
  for (const CString& n : names)
    for (bool unicode : {false, true}) {
      if (!unicode && n[0] == u'\u041E') continue;  // not in the GSM alphabet
      Bytes bytes = EncodeNokiaName(n, unicode);
      // seen starts at the opposite of the expected value, so the check proves DecodeNokiaName set
      // it rather than leaving it alone.
      bool seen = !unicode;
      CString back = DecodeNokiaName(bytes, &seen);
      EXPECT_EQ(back, n) << n.ToUtf8();
      EXPECT_EQ(seen, unicode) << n.ToUtf8();
    }
}

TEST(Dct3Replies, MemoryStatusAndLevels) {
  // The free count 0x5F (95) and the used count 5 add up to the maximum of 100. Without the used
  // byte the reply is refused.
  auto m = dct3::ParseMemoryStatus(Bytes{0x00, 0x01, 0x00, 0x08, 0x02, 0x5F, 0x05});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->max, 100);
  EXPECT_EQ(m->count, 5);
  EXPECT_FALSE(dct3::ParseMemoryStatus(Bytes{0x00, 0x01, 0x00, 0x08, 0x02, 0x5F}));

  // mode, signal bars, power source, battery bars
  const std::pair<std::uint8_t, int> bars[] = {{4, 100}, {3, 75}, {1, 25}, {0, 0}};
  // The same bar count sits at index 5 for signal and index 8 for battery. Each bar is 25 percent,
  // so 3 bars give 75.
  for (auto [b, percent] : bars) {
    Bytes status = {0x00, 0x01, 0x00, 0x02, 0x01, b, 0x01, 0x01, b};
    EXPECT_EQ(dct3::SignalPercent(status), percent);
    EXPECT_EQ(dct3::BatteryPercent(status), percent);
  }
  // A status cut off after the signal byte has no battery value.
  EXPECT_FALSE(dct3::BatteryPercent(Bytes{0x00, 0x01, 0x00, 0x02, 0x01, 0x04}));
}

TEST(Dct3Replies, CallerGroups) {
  // Group 2, name "Mates", ringtone 3, logo on, a 72 x 14 picture.
  Bytes reply = {0x00, 0x01, 0x00, 0x11, 0x01, 0x05, 'M', 'a', 't', 'e', 's', 0x03, 0x01, 0x00, 130, 0x00, 72, 14, 0x01};
  Bytes bits(126, 0x00);
  bits[0] = 0x80;  // the top left pixel
  reply.insert(reply.end(), bits.begin(), bits.end());
  auto g = dct3::ParseCallerGroup(reply);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, CString(u"Mates"));
  EXPECT_EQ(g->ringtone, 3);
  EXPECT_EQ(g->width, 72);
  EXPECT_EQ(g->height, 14);
  ASSERT_EQ(g->bitmap.size(), 126u);
  EXPECT_EQ(g->bitmap[0], 0x80);

  // One byte of the picture missing.
  Bytes cut(reply.begin(), reply.end() - 1);
  EXPECT_FALSE(dct3::ParseCallerGroup(cut));
  // A block of fewer than 7 bytes holds no picture.
  Bytes none = {0x00, 0x01, 0x00, 0x11, 0x00, 0x00, 0x10, 0x00, 0x00, 0x04};
  auto n = dct3::ParseCallerGroup(none);
  ASSERT_TRUE(n);
  EXPECT_LT(n->blockSize, 7);
  EXPECT_TRUE(n->bitmap.empty());

  EXPECT_EQ(dct3::DefaultCallerGroupName(2), CString(u"VIP"));
  EXPECT_EQ(dct3::DefaultCallerGroupName(5), CString(u"Other"));
}

Bytes FromHex(const std::string& hex) {
  auto s = HexToBytes(hex);
  return s ? Bytes(s->begin(), s->end()) : Bytes{};
}

TEST(Dct3Sms, RequestsOnTheWire) {
  EXPECT_EQ(dct3::SmsMemoryStatusRequest(), (Bytes{0x00, 0x01, 0x00, 0x36, 0x64}));
  EXPECT_EQ(dct3::SmsReadRequest(3), (Bytes{0x00, 0x01, 0x00, 0x07, 0x02, 0x03, 0x01, 0x64}));
  EXPECT_EQ(dct3::SmsDeleteRequest(9), (Bytes{0x00, 0x01, 0x00, 0x0A, 0x02, 0x09}));
  // Capacity is read from index 7 and the used count from index 10; the reply cut before index 10
  // is refused.
  auto st = dct3::ParseSmsMemoryStatus(Bytes{0x00, 0x01, 0x00, 0x37, 0x64, 0, 0, 20, 0, 0, 3, 1});
  ASSERT_TRUE(st);
  EXPECT_EQ(st->capacity, 20);
  EXPECT_EQ(st->used, 3);
  EXPECT_FALSE(dct3::ParseSmsMemoryStatus(Bytes{0x00, 0x01, 0x00, 0x37, 0x64, 0, 0, 20, 0, 0}));
}

TEST(Dct3Sms, SubmitHeadIs42BytesBeforeTheUserData) {
  dct3::SubmitHead h;
  h.serviceCentre = FromHex("0791947101670000");
  h.recipient = FromHex("0A91941111111F");
  h.report = true;
  h.header = true;
  h.dcs = 0x08;
  h.validity = 0xA7;
  const Bytes ud = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, 0x00, 0x41};
  Bytes r = dct3::SubmitRequest(h, ud, 8);
  // The head is 42 bytes: 6 leading bytes, 12 for the centre padded with zeros, 5 for the first
  // octet, MR, PID, DCS and UDL, 12 for the recipient padded with zeros, and 7 from the validity
  // byte on. The third argument, 8, becomes the UDL.
  Bytes expected = {0x00, 0x01, 0x00, 0x01, 0x02, 0x00,
                    0x07, 0x91, 0x94, 0x71, 0x01, 0x67, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // centre, 12 bytes
                    0x71, 0x00, 0x00, 0x08, 0x08,                                            // 0x31 + header, MR, PID, DCS, UDL
                    0x0A, 0x91, 0x94, 0x11, 0x11, 0x11, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,  // recipient, 12 bytes
                    0xA7, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  expected.insert(expected.end(), ud.begin(), ud.end());
  EXPECT_EQ(r, expected);
  EXPECT_EQ(r.size(), 42u + ud.size());
  h.report = h.header = false;
  // Clearing both the report and the header flags drops the first octet from 0x71 to 0x11.
  EXPECT_EQ(dct3::SubmitRequest(h, ud, 8)[18], 0x11);
}

TEST(Dct3Sms, StoredMessagesDecodeWithStatusAndFolder) {
  // A received message as the shared PDU form writes it, laid out as the
  // phone keeps it, and read back.
  _SSMSMessage in;
  in.Clear();
  in.kind = SMS_KIND_DELIVER;
  in.status = SMS_STATUS_READ;
  in.coding = SMS_CODING_GSM;
  in.text = CString(u"Hello from the SIM");
  in.numbers = {CString(u"+491701234567")};
  in.serviceCentre = CString(u"+491710760000");
  in.time = CTime(2026, 11, 28, 10, 15, 0);
  auto hex = BuildStoredPdu(in);
  ASSERT_TRUE(hex);
  auto block = dct3::SmsPduToBlock(FromHex(*hex));
  ASSERT_TRUE(block);
  // The low two bits of byte 12 are 0 for this received message and 1 for the draft below.
  EXPECT_EQ((*block)[12] & 0x03, 0);
  // 12 is the digit count of +491701234567.
  EXPECT_EQ((*block)[16], 12) << "the sender's digits at 16";

  struct StatusCase {
    std::uint8_t byte;
    std::int16_t status;
    std::uint32_t folder;
  };
  // Bit 0x02 of the status byte separates unread from read and unsent from sent; bit 0x04 moves
  // the message from folder 1 to folder 2.
  const StatusCase cases[] = {{0x01, SMS_STATUS_READ, 1}, {0x03, SMS_STATUS_UNREAD, 1},
                              {0x05, SMS_STATUS_SENT, 2}, {0x07, SMS_STATUS_UNSENT, 2}};
  for (const auto& c : cases) {
    // The reply is four head bytes, the status byte and three zero bytes, followed by the block.
    Bytes reply = {0x00, 0x01, 0x00, 0x08, c.byte, 0x00, 0x00, 0x00};
    reply.insert(reply.end(), block->begin(), block->end());
    _SSMSMessage out;
    out.Clear();
    ASSERT_EQ(dct3::DecodeStoredSms(reply, out), S_OK);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.folder, c.folder);
    EXPECT_EQ(out.text, in.text);
    ASSERT_EQ(out.numbers.size(), 1u);
    EXPECT_EQ(out.numbers[0], in.numbers[0]);
    EXPECT_EQ(out.serviceCentre, in.serviceCentre);
    EXPECT_EQ(out.time, in.time);
  }
  // Cut inside the sender's field: refused, nothing read past the end.
  Bytes cut = {0x00, 0x01, 0x00, 0x08, 0x01, 0x00, 0x00, 0x00};
  // Only 20 block bytes are kept, so the data ends inside the sender field that starts at 16.
  cut.insert(cut.end(), block->begin(), block->begin() + 20);
  _SSMSMessage out;
  out.Clear();
  EXPECT_EQ(dct3::DecodeStoredSms(cut, out), SMS_E_BAD_PDU);

  // An outgoing message keeps its recipient, reference and text.
  _SSMSMessage draft;
  draft.Clear();
  draft.kind = SMS_KIND_SUBMIT;
  draft.status = SMS_STATUS_UNSENT;
  draft.coding = SMS_CODING_GSM;
  draft.text = CString(u"Running late");
  draft.numbers = {CString(u"+4915112345678")};
  auto dhex = BuildStoredPdu(draft);
  ASSERT_TRUE(dhex);
  auto dblock = dct3::SmsPduToBlock(FromHex(*dhex));
  ASSERT_TRUE(dblock);
  EXPECT_EQ((*dblock)[12] & 0x03, 1);
  // Turning the block back into a PDU must give bytes that DecodeSmsPdu reads as the same submit
  // message.
  auto back = dct3::SmsBlockToPdu(*dblock);
  ASSERT_TRUE(back);
  _SSMSMessage read;
  read.Clear();
  ASSERT_EQ(DecodeSmsPdu(back->data(), back->size(), read), S_OK);
  EXPECT_EQ(read.kind, SMS_KIND_SUBMIT);
  EXPECT_EQ(read.text, draft.text);
  ASSERT_EQ(read.numbers.size(), 1u);
  EXPECT_EQ(read.numbers[0], draft.numbers[0]);
}

TEST(Dct3Logos, NetworkCodes) {
  struct Case {
    const char16_t *country, *network;
    std::optional<Bytes> bytes;
  };
  // Digits are stored as nibble pairs with the first digit low. For 244 and 05 that gives 0x42 (4
  // high, 2 low), 0xF4 (filler F, then 4) and 0x50 (5 high, 0 low). A country code that is not
  // three digits, a network code that is not two, or any non-digit gives nullopt.
  const Case cases[] = {{u"244", u"05", Bytes{0x42, 0xF4, 0x50}},
                        {u"262", u"01", Bytes{0x62, 0xF2, 0x10}},
                        {u"000", u"00", Bytes{0x00, 0xF0, 0x00}},
                        {u"24", u"05", std::nullopt},
                        {u"244", u"5", std::nullopt},
                        {u"24x", u"05", std::nullopt}};
  for (const auto& c : cases) {
    auto code = dct3::NetworkCode(CString(c.country), CString(c.network));
    EXPECT_EQ(code, c.bytes) << CString(c.country).ToUtf8();
    if (!code) continue;
    CString country, network;
    // NetworkCodeText turns the three bytes back into the same two strings.
    dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(code->data(), 3), country, network);
    EXPECT_EQ(country, CString(c.country));
    EXPECT_EQ(network, CString(c.network));
  }
}

TEST(Dct3Logos, OperatorLogoBytes) {
  const Bytes bits(126, 0xAA);
  const Bytes code = {0x42, 0xF4, 0x50};
  Bytes r = dct3::OperatorLogoRequest(code, 72, 14, bits);
  // After the code come 0x00, the block size 130, then 0x00, width, height, 0x01 and the 126
  // bitmap bytes.
  Bytes head = {0x00, 0x01, 0x00, 0x30, 0x01, 0x42, 0xF4, 0x50, 0x00, 130, 0x00, 72, 14, 0x01};
  ASSERT_EQ(r.size(), head.size() + 126);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), r.begin()));

  Bytes restore = dct3::RestoreOperatorLogoRequest();
  Bytes rhead = {0x00, 0x01, 0x00, 0x30, 0x01, 0x00, 0xF0, 0x00, 0x00, 0x82, 0x00, 0x48, 0x0E, 0x01};
  // The restore request writes the code of 000 and 00 (0x00 0xF0 0x00, as NetworkCodes shows) with
  // an all-zero 72 x 14 bitmap: 14 head bytes + 126 = 140.
  ASSERT_EQ(restore.size(), 140u);
  EXPECT_TRUE(std::equal(rhead.begin(), rhead.end(), restore.begin()));
  EXPECT_TRUE(std::all_of(restore.begin() + 14, restore.end(), [](std::uint8_t b) { return b == 0; }));

  // The phone's reply: code, block size 130, 72 x 14, the bits; a block
  // of 4 or less holds no picture; a picture cut short is refused.
  Bytes reply = {0x00, 0x01, 0x00, 0x34, 0x01, 0x42, 0xF4, 0x50, 0x00, 130, 0x00, 72, 14, 0x01};
  reply.insert(reply.end(), bits.begin(), bits.end());
  auto logo = dct3::ParseOperatorLogo(reply);
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->picture.width, 72);
  EXPECT_EQ(logo->picture.height, 14);
  EXPECT_EQ(Bytes(logo->picture.bits.begin(), logo->picture.bits.end()), bits);
  EXPECT_EQ(logo->code[0], 0x42);
  // Dropping one bitmap byte makes the reply refused.
  reply.pop_back();
  EXPECT_FALSE(dct3::ParseOperatorLogo(reply));
  auto none = dct3::ParseOperatorLogo(Bytes{0x00, 0x01, 0x00, 0x34, 0x01, 0x00, 0xF0, 0x00, 0x00, 0x00});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->picture.bits.empty());
}

TEST(Dct3Logos, StartupBlocksKeepTheWelcomeTexts) {
  // Two picture columns of 8 rows, a welcome note "Hi" and a dealer note.
  const Bytes reply = {0x00, 0x01, 0x00, 0x17, 0x03, 0x01, 0x08, 0x02, 0xFF, 0x01,
                       0x02, 0x02, 'H', 'i', 0x03, 0x01, 'D'};
  // The reply holds a block count of 3 and then a picture block: kind 0x01, height 8, width 2, and
  // 2 strip bytes, one 8-row byte per column. Two text blocks follow, each as kind, length and
  // bytes.
  auto blocks = dct3::ParseStartupBlocks(reply);
  ASSERT_TRUE(blocks);
  ASSERT_EQ(blocks->size(), 3u);
  EXPECT_EQ((*blocks)[0].width, 2);
  EXPECT_EQ((*blocks)[0].height, 8);
  std::vector<dct3::StartupBlock> texts = {(*blocks)[1], (*blocks)[2]};
  const Bytes strips = {0x0F, 0xF0};
  // The request, type 0x18, carries the new strips in place of the old ones and the texts
  // unchanged.
  EXPECT_EQ(dct3::StartupLogoRequest(2, 8, strips, texts),
            (Bytes{0x00, 0x01, 0x00, 0x18, 0x03, 0x01, 0x08, 0x02, 0x0F, 0xF0, 0x02, 0x02, 'H', 'i', 0x03, 0x01, 'D'}));
  // Another block kind ends the parsing; so does a text cut short.
  EXPECT_FALSE(dct3::ParseStartupBlocks(Bytes{0x00, 0x01, 0x00, 0x17, 0x01, 0x04, 0x00}));
  EXPECT_FALSE(dct3::ParseStartupBlocks(Bytes{0x00, 0x01, 0x00, 0x17, 0x01, 0x02, 0x05, 'a'}));
}

TEST(Dct3Logos, CallerGroupAndRingtoneRequests) {
  const Bytes name = {'V', 'I', 'P'};
  const Bytes bits(126, 0x00);
  // The head uses the same layout the reply parser reads, under type byte 0x13, with ringtone 0x04
  // and the 130-byte picture block.
  Bytes r = dct3::CallerGroupWriteRequest(2, name, 0x04, 72, 14, bits);
  const Bytes head = {0x00, 0x01, 0x00, 0x13, 0x01, 0x03, 'V', 'I', 'P', 0x04, 0x01, 0x00, 130, 0x00, 72, 14, 0x01};
  ASSERT_EQ(r.size(), head.size() + 126);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), r.begin()));
  // What the phone then reports for the group reads back the same way.
  Bytes reply = r;
  // Rewriting only byte 3 to the reply type 0x11 is enough for ParseCallerGroup, so the write and
  // the reply share the rest of the layout.
  reply[3] = 0x11;
  auto g = dct3::ParseCallerGroup(reply);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, CString(u"VIP"));
  EXPECT_EQ(g->ringtone, 0x04);
  EXPECT_EQ(g->width, 72);

  const Bytes coded = {0x02, 0x4A, 0x3A};
  // After 0x0C 0x01 come the same seven header bytes the smart message test expects for
  // kPortRingtone, then the coded tune unchanged.
  EXPECT_EQ(dct3::RingtoneRequest(coded),
            (Bytes{0x0C, 0x01, 0x06, 0x05, 0x04, 0x15, 0x81, 0x00, 0x00, 0x02, 0x4A, 0x3A}));
}

}  // namespace
