// The data messages of the 7110, 6310 and 6610 families, byte by byte:
// requests as the phone must receive them, replies as it sends them.
#include "device/nokia/dct4_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/nokia/dct3_messages.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pairs a request built by the library with the bytes the phone must receive; `what` names the
// case in failure output.
struct RequestCase {
  const char* what;
  Bytes built;
  Bytes expected;
};

// Table-driven, one case per builder. The memory mapping can be read off the cases: SMS memory 0
// goes out as 0x00, 1 as 0x02 and 2 as 0x01. Indexes and locations are sent big-endian, so entry
// 300 becomes 0x01 0x2C and location 0x0102 becomes 0x01 0x02.
TEST(Dct4Requests, BytesOnTheWire) {
  // Three network-code bytes that the clear-logo request copies unchanged after its 0x0C 0x08
  // pair.
  const Bytes code = {0x42, 0xF4, 0x50};
  const RequestCase cases[] = {
      {"signal", dct4::SignalRequest(), {0x00, 0x01, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x00, 0x00}},
      {"battery", dct4::BatteryRequest(), {0x00, 0x01, 0x00, 0x0A, 0x02, 0x00}},
      {"read phone memory 300", dct4::PhonebookReadRequest(dct4::MemoryCode(1), 300),
       {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00}},
      {"read SIM 2", dct4::PhonebookReadRequest(dct4::MemoryCode(2), 2),
       {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {"caller group 3", dct4::PhonebookReadRequest(dct4::kCallerGroupMemory, 3),
       {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {"7110 read SIM 258", dct4::PhonebookReadRequest7110(dct4::MemoryCode(2), 258),
       {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0x02, 0x06, 0x01, 0x02, 0x00, 0x00}},
      {"7110 caller group 2", dct4::CallerGroupReadRequest7110(2),
       {0x00, 0x01, 0x00, 0x07, 0x01, 0x01, 0x00, 0x01, 0xFE, 0x10, 0x00, 0x02, 0x00, 0x00}},
      {"delete phone 5", dct4::PhonebookDeleteRequest(0x05, 5),
       {0x00, 0x01, 0x00, 0x0F, 0x55, 0x01, 0x04, 0x55, 0x00, 0x10, 0xFF, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
        0x05, 0x55, 0x55, 0x55}},
      {"7110 delete SIM 7", dct4::PhonebookDeleteRequest7110(0x06, 7),
       {0x00, 0x01, 0x01, 0x0F, 0x00, 0x01, 0x04, 0x00, 0x00, 0x0C, 0x01, 0xFF, 0x00, 0x07, 0x06, 0x00, 0x00, 0x00}},
      {"memory status", dct4::MemoryStatusRequest(0x06), {0x00, 0x01, 0x00, 0x03, 0x01, 0x06, 0x55, 0x55, 0x55, 0x00}},
      {"7110 memory status", dct4::MemoryStatusRequest7110(0x05), {0x00, 0x01, 0x00, 0x03, 0x02, 0x05}},
      {"SMS memory", dct4::SmsMemoryStatusRequest(), {0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x01}},
      {"SMS folders", dct4::SmsFolderNamesRequest(), {0x00, 0x01, 0x00, 0x12, 0x00, 0x00}},
      {"folder 2 on the SIM", dct4::SmsFolderStatusRequest(dct4::SmsMemoryByte(2), 2),
       {0x00, 0x01, 0x00, 0x0C, 0x01, 0x02, 0x0F, 0x55, 0x55, 0x55}},
      {"read phone message", dct4::SmsReadRequest(1, 3, 0x0102),
       {0x00, 0x01, 0x00, 0x02, 0x02, 0x03, 0x01, 0x02, 0x01, 0x00}},
      {"read SIM message", dct4::SmsReadRequest(2, 2, 4), {0x00, 0x01, 0x00, 0x02, 0x01, 0x02, 0x00, 0x04, 0x01, 0x00}},
      {"delete memory 0", dct4::SmsDeleteRequest(0, 2, 1), {0x00, 0x01, 0x00, 0x04, 0x00, 0x02, 0x00, 0x01, 0x0F, 0x55}},
      {"delete phone", dct4::SmsDeleteRequest(1, 4, 9), {0x00, 0x01, 0x00, 0x04, 0x02, 0x04, 0x00, 0x09, 0x0F, 0x55}},
      {"delete SIM", dct4::SmsDeleteRequest(2, 2, 9), {0x00, 0x01, 0x00, 0x04, 0x01, 0x02, 0x00, 0x09, 0x0F, 0x55}},
      {"operator logo", dct4::OperatorLogoGetRequest(), {0x00, 0x01, 0x00, 0x23, 0x00, 0x00, 0x55, 0x55, 0x55}},
      {"clear operator logo", dct4::OperatorLogoClearRequest(code),
       {0x00, 0x01, 0x00, 0x25, 0x01, 0x55, 0x00, 0x00, 0x55, 0x01, 0x0C, 0x08, 0x42, 0xF4, 0x50, 0x03, 0x55, 0x55}},
      {"startup logo", dct4::StartupLogoGetRequest(), {0x00, 0x01, 0x00, 0x02, 0x0F}},
      {"7110 SMS folders", dct4::SmsFolderNamesRequest7110(), {0x00, 0x01, 0x00, 0x7A, 0x00, 0x00}},
      {"7110 outbox locations", dct4::SmsFolderStatusRequest7110(0x10), {0x00, 0x01, 0x01, 0x6B, 0x10, 0x0F, 0x01}},
      {"7110 read", dct4::SmsReadRequest7110(0x08, 0x0105),
       {0x00, 0x01, 0x01, 0x07, 0x08, 0x01, 0x05, 0x01, 0x65, 0x01}},
      {"7110 delete", dct4::SmsDeleteRequest7110(0x10, 3), {0x00, 0x01, 0x01, 0x0A, 0x10, 0x00, 0x03, 0x01}},
      {"startup logo 2x8", dct4::StartupLogoSetRequest(2, 8, Bytes{0xAA, 0x55}),
       {0x00, 0x01, 0x00, 0x04, 0x0F, 0x00, 0x00, 0x00, 0x04, 0xC0, 0x02, 0x00, 0x08, 0xC0, 0x03, 0x00, 0x02, 0xC0,
        0x04, 0x00, 0x02, 0xAA, 0x55}},
  };
  // EXPECT rather than ASSERT, so every case is checked even after one mismatches, and `what`
  // names the failing one.
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

// The set request copies the network code, gives width and height one byte each, and appends the
// strips unchanged after a 26-byte head.
TEST(Dct4Requests, OperatorLogoCarriesNetworkAndStrips) {
  auto code = dct3::NetworkCode(u"244", u"05");
  // ASSERT because `*code` is dereferenced below; the expected head shows this code as the same
  // 0x42 0xF4 0x50 used in the table above.
  ASSERT_TRUE(code);
  // Every strip covers 8 rows, so 14 rows need two strips; 72 columns times 2 strips makes 144
  // bytes.
  const Bytes strips(72 * 2, 0x81);  // 72 x 14: two strips of 72 columns
  const Bytes r = dct4::OperatorLogoSetRequest(*code, 72, 14, strips);
  ASSERT_EQ(r.size(), strips.size() + 26);
  const Bytes head(r.begin(), r.begin() + 26);
  // Width 72 and height 14 sit at 20 and 21, and the strip length 144 appears twice after them.
  // Byte 9 is 0x02 here, where the clear request has 0x01.
  const Bytes expected = {0x00, 0x01, 0x00, 0x25, 0x01, 0x55, 0x00, 0x00, 0x55, 0x02, 0x0C, 0x08, 0x42,
                          0xF4, 0x50, 0x02, 0x00, 0x00, 0x1A, 152,  72,   14,   0x00, 144,  0x00, 144};
  EXPECT_EQ(head, expected);
  EXPECT_EQ(Bytes(r.begin() + 26, r.end()), strips);
}

// Writes each UTF-16 code unit high byte first and ends with a two-byte zero. u"Jo" becomes 00 4A
// 00 6F 00 00, which is 6 bytes, the length the name block in PhonebookWriteLayout states.
Bytes Ucs2Text(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// A phone's entry reply: memory and index where the 6310 family echoes
// them, the blocks from 22.
Bytes EntryReply(std::uint8_t memory, std::uint16_t index, const std::vector<Bytes>& blocks) {
  // Memory goes at byte 11 and the index at 12–13, high byte first; index 12 gives 0x00 0x0C.
  Bytes r = {0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, memory,
             static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index & 0xFF)};
  // Zero-pads bytes 14 to 20 so that the block count lands at index 21 and the first block starts
  // at 22.
  r.resize(21, 0);
  // The count is a single byte, taken from the number of blocks passed in.
  r.push_back(static_cast<std::uint8_t>(blocks.size()));
  for (const Bytes& b : blocks) r.insert(r.end(), b.begin(), b.end());
  return r;
}

// A text block has a 6-byte head: id, two zeros, the total block length, a 1, then the text length
// in bytes. "Ann Lee" is 7 units plus the terminator, 16 bytes, so the block length is 22.
Bytes TextBlock(std::uint8_t id, const std::u16string& text) {
  Bytes t = Ucs2Text(text);
  Bytes b = {id, 0, 0, static_cast<std::uint8_t>(t.size() + 6), 1, static_cast<std::uint8_t>(t.size())};
  b.insert(b.end(), t.begin(), t.end());
  return b;
}
// A number block has a 10-byte head with the number type at byte 5. "+4917" is 12 bytes of text,
// so the block length is 22.
Bytes NumberBlock(std::uint8_t type, const std::u16string& text) {
  Bytes t = Ucs2Text(text);
  Bytes b = {0x0B, 0, 0, static_cast<std::uint8_t>(t.size() + 10), 1, type, 0, 0, 0, static_cast<std::uint8_t>(t.size())};
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// The expectations fix the mapping. Number types 0x03, 0x02 and 0x0A give kinds 5, 6 and 9, and
// the unlisted 0x99 also gives 9. Text ids 0x08, 0x0A, 0x2C and 0x09 give kinds 10 to 13, and 0x07
// fills the name. The 0x55 block adds nothing, and items keep the reply's order.
TEST(Dct4Replies, PhonebookEntryBlocks) {
  const Bytes reply = EntryReply(0x06, 12,
                                 {TextBlock(0x07, u"Ann Lee"), NumberBlock(0x03, u"+4917"), NumberBlock(0x02, u"030"),
                                  NumberBlock(0x0A, u"1"), NumberBlock(0x99, u"2"), TextBlock(0x08, u"a@b.c"),
                                  TextBlock(0x0A, u"note"), TextBlock(0x2C, u"w.x"), TextBlock(0x09, u"Street"),
                                  Bytes{0x1E, 0, 0, 8, 1, 2, 0, 0}, Bytes{0x55, 0, 0, 6, 1, 0}});
  // Given the memory and index that were asked for, so the parser can compare them with what the
  // reply echoes.
  auto r = dct4::ParsePhonebookEntry(reply, 0x06, 12);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->reply, dct4::EntryReply::kEntry);
  EXPECT_EQ(r->entry.name, CString(u"Ann Lee"));
  // Taken from the 0x1E block, whose byte 5 is 2.
  EXPECT_EQ(r->entry.group, 2);
  const std::vector<std::pair<std::uint16_t, std::u16string>> expected = {
      {5, u"+4917"}, {6, u"030"}, {9, u"1"}, {9, u"2"}, {10, u"a@b.c"}, {11, u"note"}, {12, u"w.x"}, {13, u"Street"}};
  // ASSERT first so that the indexed loop below stays in range.
  ASSERT_EQ(r->entry.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r->entry.items[i].kind, expected[i].first) << i;
    EXPECT_EQ(r->entry.items[i].text, CString(expected[i].second.c_str())) << i;
  }
}

TEST(Dct4Replies, EmptyAndStaleEntries) {
  // A short 11-byte reply still parses and is reported as kEmpty rather than as a failure.
  Bytes empty = {0x01, 0x00, 0x00, 0x08, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x34};
  auto e = dct4::ParsePhonebookEntry(empty, 0x05, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->reply, dct4::EntryReply::kEmpty);
  // A late reply for another index or memory is not this entry.
  const Bytes other = EntryReply(0x06, 11, {TextBlock(0x07, u"Old")});
  // Memory matches but index 11 is not the 12 that was asked, so the reply is kStale.
  auto s = dct4::ParsePhonebookEntry(other, 0x06, 12);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->reply, dct4::EntryReply::kStale);
  // Index matches but memory 0x06 is not the 0x05 that was asked, so this is kStale too.
  auto m = dct4::ParsePhonebookEntry(other, 0x05, 11);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->reply, dct4::EntryReply::kStale);
  // Without a group block there is no group.
  auto g = dct4::ParsePhonebookEntry(other, 0x06, 11);
  ASSERT_TRUE(g);
  // 0xFFFF is the value left when no 0x1E block arrives.
  EXPECT_EQ(g->entry.group, 0xFFFF);
  // A block that claims more bytes than came ends the list, unread.
  Bytes cut = EntryReply(0x06, 1, {TextBlock(0x07, u"Ann")});
  // Byte 25 is the first block's length byte (22 + 3). A claimed 200 exceeds the bytes that
  // follow, so parsing stops there: the reply is accepted and the name is left empty.
  cut[22 + 3] = 200;
  auto c = dct4::ParsePhonebookEntry(cut, 0x06, 1);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->entry.name.IsEmpty());
  // Only four bytes: no result at all, unlike the empty or stale replies.
  EXPECT_FALSE(dct4::ParsePhonebookEntry(Bytes(empty.begin(), empty.begin() + 4), 0x05, 1));
}

TEST(Dct4Requests, PhonebookWriteLayout) {
  dct4::PhonebookEntry e;
  e.name = u"Jo";
  e.group = 3;
  // Kind 3 has no block in the expected bytes, so the writer leaves it out.
  e.items = {{5, u"12"}, {10, u"a"}, {3, u"job title not kept"}};
  // Memory 0x05, index 0xFFFF. Kinds map back to the reply ids: kind 5 goes out as type 0x03 in a
  // 0x0B block, and kind 10 as text block 0x08.
  auto r = dct4::PhonebookWriteRequest(0x05, 0xFFFF, e);
  ASSERT_TRUE(r);
  // Byte 4 of each block counts 1 to 4 across the blocks, which the reply builders above leave at
  // 1.
  const Bytes expected = {
      0x00, 0x01, 0x01, 0x0B, 0x00, 0x01, 0x01, 0x00, 0x00, 0x10, 0x02, 0x05, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0,
      4,  // blocks
      0x07, 0, 0, 12, 1, 6, 0, 'J', 0, 'o', 0, 0,              // name: (2 + 4) * 2, text (2 + 1) * 2
      0x1E, 0, 0, 8, 2, 3, 0, 0,                               // group
      0x0B, 0, 0, 16, 3, 0x03, 0, 0, 0, 6, 0, '1', 0, '2', 0, 0,  // mobile: (2 + 6) * 2
      0x08, 0, 0, 10, 4, 4, 0, 'a', 0, 0};                     // e-mail
  EXPECT_EQ(*r, expected);
  // What is written reads back the same.
  Bytes reply = *r;
  // From byte 11 on, the write request has the reply's layout, with the block count at 21 and
  // blocks from 22. Setting memory 0x05 and index 7 lets it parse as a reply to (0x05, 7).
  reply[11] = 0x05;
  reply[12] = 0x00;
  reply[13] = 0x07;
  auto back = dct4::ParsePhonebookEntry(reply, 0x05, 7);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->reply, dct4::EntryReply::kEntry);
  EXPECT_EQ(back->entry.name, CString(u"Jo"));
  EXPECT_EQ(back->entry.group, 3);
  // Two items come back because kind 3 was never written.
  ASSERT_EQ(back->entry.items.size(), 2u);
  EXPECT_EQ(back->entry.items[0].kind, 5);
  EXPECT_EQ(back->entry.items[1].text, CString(u"a"));
}

// Byte 14 chooses the layout. With 0x10 the size is 16-bit at 18–19 (0x01F4 = 500). With 0x02 it
// is the single byte 22, even though 18–19 still hold 500. Used is byte 21 in both cases.
TEST(Dct4Replies, MemoryStatusByKind) {
  Bytes r(23, 0);
  r[14] = 0x10;
  r[18] = 0x01;
  r[19] = 0xF4;  // 500
  r[21] = 7;
  auto a = dct4::ParseMemoryStatus(r);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 500);
  EXPECT_EQ(a->used, 7);
  r[14] = 0x02;
  r[21] = 3;
  r[22] = 250;
  auto b = dct4::ParseMemoryStatus(r);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size, 250);
  EXPECT_EQ(b->used, 3);
  // Fourteen bytes are too few for either layout.
  EXPECT_FALSE(dct4::ParseMemoryStatus(Bytes(14, 0)));
}

// Here byte 10 chooses the layout. With 0x10 the size is 16-bit at 14–15 (0x012C = 300); with 0x00
// it is the single byte 18. Used is byte 17 in both.
TEST(Dct4Replies, The7110MemoryStatusAndFolders) {
  Bytes m(19, 0);
  m[10] = 0x10;
  m[14] = 0x01;
  m[15] = 0x2C;  // 300
  m[17] = 12;
  auto a = dct4::ParseMemoryStatus7110(m);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->size, 300);
  EXPECT_EQ(a->used, 12);
  m[10] = 0x00;
  m[18] = 150;
  EXPECT_EQ(dct4::ParseMemoryStatus7110(m)->size, 150);
  // Byte 10 is zero, so the size is read from byte 18, one past the end: refused.
  EXPECT_FALSE(dct4::ParseMemoryStatus7110(Bytes(18, 0)));
  // The 16-bit form ends with the used count.
  Bytes sixteen(18, 0);
  // With 0x10, 18 bytes are enough because nothing past the used count at 17 is read; the size is
  // 0x00C8 = 200.
  sixteen[10] = 0x10;
  sixteen[15] = 200;
  sixteen[17] = 3;
  ASSERT_TRUE(dct4::ParseMemoryStatus7110(sixteen));
  EXPECT_EQ(dct4::ParseMemoryStatus7110(sixteen)->size, 200);

  // Folder count at 4. Each folder is an id byte followed by a zero-terminated UTF-16 name; id
  // 0x08 maps to kind 1 and 0x10 to kind 2.
  Bytes f = {0x01, 0x00, 0x00, 0x7B, 2, 0x08, 0, 'I', 0, 'n', 0, 0, 0x10, 0, 'O', 0, 0};
  auto folders = dct4::ParseSmsFolderNames7110(f);
  ASSERT_TRUE(folders);
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ((*folders)[0].id, 0x08);
  EXPECT_EQ((*folders)[0].name, CString(u"In"));
  EXPECT_EQ((*folders)[0].kind, 1);
  EXPECT_EQ((*folders)[1].id, 0x10);
  EXPECT_EQ((*folders)[1].kind, 2);
  // A list announcing more folders than came is cut short.
  f[4] = 3;
  // Three folders are announced but two came, and the whole list is refused rather than shortened.
  EXPECT_FALSE(dct4::ParseSmsFolderNames7110(f));
  // Count 2 at 4–5, then 16-bit locations 0x0007 and 0x0100, which is 256.
  const Bytes l = {0x01, 0x00, 0x01, 0x6C, 0x00, 0x02, 0x00, 0x07, 0x01, 0x00};
  EXPECT_EQ(*dct4::ParseSmsFolderStatus7110(l), (std::vector<std::uint16_t>{7, 256}));
}

TEST(Dct4Replies, FolderNamesAndLocations) {
  // The folder count sits at byte 5.
  Bytes r = {0x01, 0x00, 0x00, 0x13, 0x00, 3};
  auto folder = [&](std::uint8_t id, const std::u16string& name) {
    Bytes t = Ucs2Text(name);
    // Record: 0x01, record length (text bytes + 4), id, name length in characters, then the text.
    // "Inbox" has 12 text bytes, so the record length is 16.
    Bytes b = {0x01, static_cast<std::uint8_t>(t.size() + 4), id, static_cast<std::uint8_t>(name.size())};
    b.insert(b.end(), t.begin(), t.end());
    r.insert(r.end(), b.begin(), b.end());
  };
  folder(2, u"Inbox");
  folder(3, u"Outbox");
  folder(6, u"Mine");
  auto f = dct4::ParseSmsFolderNames(r);
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 3u);
  EXPECT_EQ((*f)[0].name, CString(u"Inbox"));
  EXPECT_EQ((*f)[0].kind, 1);
  EXPECT_EQ((*f)[1].kind, 2);
  EXPECT_EQ((*f)[2].id, 6);
  EXPECT_EQ((*f)[2].kind, 11);
  // Ids with a kind of their own: 2→1, 3→2, 4→3, 5→6. Id 1 gives 0, and the others tried, 6 and 7,
  // give 11.
  const std::pair<std::uint16_t, std::uint16_t> kinds[] = {{2, 1}, {3, 2}, {4, 3}, {5, 6}, {1, 0}, {7, 11}};
  for (auto [id, kind] : kinds) EXPECT_EQ(dct4::FolderKind(id), kind) << id;

  // Count 3 at 6–7, then 16-bit locations from 8: 1, 4, 256.
  const Bytes status = {0x01, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x04, 0x01, 0x00};
  auto l = dct4::ParseSmsFolderStatus(status);
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, (std::vector<std::uint16_t>{1, 4, 256}));
  // Cut short: the locations that came.
  auto cut = dct4::ParseSmsFolderStatus(Bytes(status.begin(), status.end() - 2));
  // Unlike the 7110 folder names, a short list here keeps the locations that did arrive.
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (std::vector<std::uint16_t>{1, 4}));
}

// A received message: status read, a concatenation header, 7-bit text,
// the sender and the centre.
TEST(Dct4Replies, ReceivedSmsRecord) {
  // Record layout used here: status at 5, message kind at 14, first octet at 16, DCS at 18, the
  // time stamp at 19–25, and the block count at 29.
  Bytes r(30, 0);
  r[3] = 0x03;
  r[5] = 0x01;   // read
  r[14] = 0x00;  // received
  r[16] = 0x44;  // user-data header
  r[18] = 0x00;  // 7-bit
  const Bytes stamp = {0x42, 0x21, 0x31, 0x21, 0x43, 0x65, 0x00};  // 24-12-13 12:34:56
  std::copy(stamp.begin(), stamp.end(), r.begin() + 19);
  r[29] = 3;  // blocks
  // Text "Hi": header 05 00 03 2A 02 01 (6 octets = 48 bits, one fill bit
  // to 49 = 7 septets), then 'H' 'i' as septets 7 and 8.
  Bytes ud = {0x05, 0x00, 0x03, 0x2A, 0x02, 0x01, 0x90, 0x69};
  // Text block: 0x80, block length (8 + 4 = 12), user-data length 8, then the septet count. That
  // count is 9: seven septets of header and fill, then 'H' and 'i' at 7 and 8.
  Bytes text = {0x80, static_cast<std::uint8_t>(ud.size() + 4), static_cast<std::uint8_t>(ud.size()), 9};
  text.insert(text.end(), ud.begin(), ud.end());
  r.insert(r.end(), text.begin(), text.end());
  // 0x82 address blocks give their own total length: 0x0C is this block's 12 bytes and 0x0A is the
  // centre's 10. The third byte tells sender (0x01) from centre (0x02).
  const Bytes sender = {0x82, 0x0C, 0x01, 0x06, 0x08, 0x91, 0x94, 0x71, 0x32, 0x54, 0x00, 0x00};  // +49172345
  r.insert(r.end(), sender.begin(), sender.end());
  const Bytes centre = {0x82, 0x0A, 0x02, 0x00, 0x04, 0x91, 0x94, 0x71, 0x10, 0x00};
  r.insert(r.end(), centre.begin(), centre.end());
  _SSMSMessage msg;
  msg.Clear();
  dct4::SmsPicture pic;
  ASSERT_EQ(dct4::DecodeSmsRecord(r, msg, pic), S_OK);
  EXPECT_EQ(msg.kind, SMS_KIND_DELIVER);
  EXPECT_EQ(msg.status, SMS_STATUS_READ);
  EXPECT_EQ(msg.text, CString(u"Hi"));
  // Reference, part count and part number come from the header's 2A 02 01.
  EXPECT_EQ(msg.reference, 0x2A);
  EXPECT_EQ(msg.partCount, 2);
  EXPECT_EQ(msg.partNumber, 1);
  EXPECT_TRUE(msg.flags & SMS_FLAG_CONCATENATED);
  ASSERT_EQ(msg.numbers.size(), 1u);
  EXPECT_EQ(msg.numbers[0], CString(u"+49172345"));
  EXPECT_EQ(msg.serviceCentre, CString(u"+491701"));
  EXPECT_EQ(msg.time, CTime(2024, 12, 13, 12, 34, 56));
  // No picture is present, so `pic` stays empty.
  EXPECT_TRUE(pic.bits.empty());
}

// Each record is 40 zero bytes with a zero block count at 29, so only kind, status and DCS vary.
TEST(Dct4Replies, SmsRecordKindsAndStatus) {
  struct Case {
    std::uint8_t kind, status, dcs;
    std::int16_t wantKind, wantStatus;
    std::uint8_t wantCoding;
  };
  const Case cases[] = {
      {0x02, 0x05, 0x08, SMS_KIND_SUBMIT, SMS_STATUS_SENT, SMS_CODING_UCS2},
      {0x02, 0x07, 0x04, SMS_KIND_SUBMIT, SMS_STATUS_UNSENT, SMS_CODING_8BIT},
      {0x00, 0x03, 0x0C, SMS_KIND_DELIVER, SMS_STATUS_UNREAD, SMS_CODING_NONE},
  };
  for (const Case& c : cases) {
    Bytes r(40, 0);
    r[5] = c.status;
    r[14] = c.kind;
    r[18] = c.dcs;
    _SSMSMessage msg;
    msg.Clear();
    dct4::SmsPicture pic;
    ASSERT_EQ(dct4::DecodeSmsRecord(r, msg, pic), S_OK);
    EXPECT_EQ(msg.kind, c.wantKind);
    EXPECT_EQ(msg.status, c.wantStatus);
    EXPECT_EQ(msg.coding, c.wantCoding);
    // When the coding is not one of those shown, the text becomes the not-displayable placeholder.
    if (c.wantCoding == SMS_CODING_NONE) EXPECT_EQ(msg.text, CString(kSmsNotDisplayable));
  }
  _SSMSMessage msg;
  msg.Clear();
  dct4::SmsPicture pic;
  // Twenty bytes do not reach the block count at 29, so the record is refused.
  EXPECT_NE(dct4::DecodeSmsRecord(Bytes(20, 0), msg, pic), S_OK);
}

TEST(Dct4Replies, DeliveryReportOutcome) {
  const std::pair<std::uint8_t, std::uint16_t> cases[] = {{0x40, SMS_REPORT_FAILED}, {0x20, SMS_REPORT_PENDING},
                                                          {0x00, SMS_REPORT_DELIVERED}, {0x02, SMS_REPORT_DELIVERED},
                                                          {0x05, 0}};
  for (auto [st, want] : cases) {
    Bytes r(40, 0);
    // Kind 0x01 is a status report, and byte 18 is read as the report's outcome.
    r[14] = 0x01;
    r[18] = st;
    _SSMSMessage msg;
    msg.Clear();
    dct4::SmsPicture pic;
    ASSERT_EQ(dct4::DecodeSmsRecord(r, msg, pic), S_OK);
    EXPECT_EQ(msg.kind, SMS_KIND_STATUS_REPORT);
    // `flags` is compared whole, so only the outcome flag is set. 0x05 gives none of the three
    // outcomes.
    EXPECT_EQ(msg.flags, want) << int(st);
  }
}

TEST(Dct4Replies, OperatorAndStartupLogos) {
  Bytes r(26, 0);
  r[12] = 0x42;
  r[13] = 0xF4;
  r[14] = 0x50;
  // Width at 20 and height at 21; the network code is at 12–14.
  r[20] = 8;
  r[21] = 8;
  r.insert(r.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto l = dct4::ParseOperatorLogo(r);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->width, 8);
  EXPECT_EQ(l->height, 8);
  // Eight bytes are kept and the ninth is ignored. This matches width times the number of 8-row
  // strips (8 × 1), as 72 × 14 gave 144 above.
  EXPECT_EQ(Bytes(l->strips.begin(), l->strips.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  CString country, network;
  dct3::NetworkCodeText(std::span<const std::uint8_t, 3>(l->code, 3), country, network);
  EXPECT_EQ(country, CString(u"244"));
  EXPECT_EQ(network, CString(u"05"));
  // Too short for a picture: the network code only.
  auto n = dct4::ParseOperatorLogo(Bytes(r.begin(), r.begin() + 18));
  // Eighteen bytes hold the code but reach no picture: accepted, with no strips.
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->strips.empty());

  // The startup reply as the request lays it out, read back.
  Bytes s = dct4::StartupLogoSetRequest(3, 9, Bytes{1, 2, 3, 4, 5, 6});
  // Changes the request's type byte 0x04 into the reply's 0x03; the rest of the layout is shared.
  s[3] = 0x03;
  auto st = dct4::ParseStartupLogo(s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->width, 3);
  EXPECT_EQ(st->height, 9);
  // A 3 × 9 image needs 3 columns × 2 strips = 6 bytes.
  EXPECT_EQ(Bytes(st->strips.begin(), st->strips.end()), (Bytes{1, 2, 3, 4, 5, 6}));
  // The type byte alone, with no image blocks, is refused.
  EXPECT_FALSE(dct4::ParseStartupLogo(Bytes{0x01, 0x00, 0x00, 0x03, 0x0F}));
}

TEST(Dct4Replies, Levels) {
  Bytes sig(9, 0);
  sig[8] = 64;
  // Byte 8 is returned as the percentage unchanged.
  EXPECT_EQ(dct4::SignalPercent(sig), 64);
  Bytes bat(10, 0);
  bat[8] = 7;
  bat[9] = 7;
  // Byte 9 over byte 8 as a percentage: 7/7 gives 100, and 3/7 gives 300/7, truncated to 42.
  EXPECT_EQ(dct4::BatteryPercent(bat), 100);
  bat[9] = 3;
  EXPECT_EQ(dct4::BatteryPercent(bat), 42);
  bat[8] = 0;
  // A zero maximum gives no value.
  EXPECT_FALSE(dct4::BatteryPercent(bat));
  // Eight bytes do not reach byte 8.
  EXPECT_FALSE(dct4::SignalPercent(Bytes(8, 0)));
}

}  // namespace

namespace {

TEST(Dct3Pictures, ReadReplyAndWriteRequest) {
  // Locations are sent one lower: 3 goes out as 0x02, and the write requests below send 1 as 0x00
  // and 2 as 0x01.
  EXPECT_EQ(dct3::PictureReadRequest(3), (Bytes{0x00, 0x01, 0x00, 0x01, 0x02}));
  // With a sender (+4917: four digits), the text "Hi", a 8 x 2 picture.
  const Bytes reply = {0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x91, 0x94, 0x71, 0x00, 0x02,
                       'H',  'i',  8,    2,    0x00, 0x00, 0xF0, 0x0F};
  // Sender as a digit count with type and packed digits, then a text length of 2 and the text,
  // width 8, height 2, and 8 × 2 / 8 = 2 picture bytes.
  auto p = dct3::ParsePictureMessage(reply);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->sender, CString(u"+4917"));
  EXPECT_EQ(p->text, CString(u"Hi"));
  EXPECT_EQ(p->picture.width, 8);
  EXPECT_EQ(p->picture.height, 2);
  EXPECT_EQ(Bytes(p->picture.bits.begin(), p->picture.bits.end()), (Bytes{0xF0, 0x0F}));
  EXPECT_FALSE(p->Empty());
  // Without a sender, no text, blank: an empty slot.
  const Bytes blank = {0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 8, 2, 0x00, 0x00, 0x00, 0x00};
  auto b = dct3::ParsePictureMessage(blank);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->Empty());
  // A reply cut inside its text is refused.
  EXPECT_FALSE(dct3::ParsePictureMessage(Bytes(reply.begin(), reply.begin() + 12)));

  const Bytes sender = {0x04, 0x91, 0x94, 0x71};
  // The euro sign has no single-byte form and goes out as '?', making the text length 3.
  auto w = dct3::PictureWriteRequest(1, sender, u"Hi\u20AC", 8, 2, Bytes{0xF0, 0x0F});
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, (Bytes{0x00, 0x01, 0x00, 0x03, 0x00, 0x04, 0x91, 0x94, 0x71, 0x00, 0x03, 'H', 'i', '?', 0x00, 8, 2,
                       0x01, 0xF0, 0x0F}));
  auto none = dct3::PictureWriteRequest(2, {}, u"", 8, 2, Bytes{0, 0});
  ASSERT_TRUE(none);
  // An empty sender writes a zero-length address; location 2 goes out as 0x01.
  EXPECT_EQ(Bytes(none->begin(), none->begin() + 9), (Bytes{0x00, 0x01, 0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

}  // namespace

namespace {

Bytes FromHex(const std::string& hex) {
  // HexToBytes decodes the text; the test only records a failure if it cannot.
  auto s = HexToBytes(hex);
  EXPECT_TRUE(s);
  return Bytes(s->begin(), s->end());
}

TEST(Dct4Frames, ReceivedMessageFrameReadsBack) {
  // Centre +31624000000, sender +31641600986, "How are you?" in 7-bit.
  const Bytes pdu = FromHex("07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07");
  auto frame = dct4::SmsFrameFromPdu(pdu);
  ASSERT_TRUE(frame);
  // Byte 1 holds the frame size minus 2. The 0x03 at frame index 15 lands on record byte 29, where
  // ReceivedSmsRecord keeps its block count.
  const Bytes head(frame->begin(), frame->begin() + 16);
  // Kind, length, first octet, PID, DCS, the time stamp as it came.
  EXPECT_EQ(head, (Bytes{0x00, static_cast<std::uint8_t>(frame->size() - 2), 0x04, 0x00, 0x00, 0x20, 0x80, 0x62,
                         0x91, 0x73, 0x14, 0x08, 0x55, 0x55, 0x55, 0x03}));
  // As the phone gives it back in a record: status at 5, frame from 14.
  Bytes record(14, 0);
  // Status byte 0x03, the code SmsRecordKindsAndStatus reads as unread.
  record[3] = 0x03;
  record[5] = 0x03;
  record.insert(record.end(), frame->begin(), frame->end());
  _SSMSMessage msg;
  msg.Clear();
  dct4::SmsPicture pic;
  ASSERT_EQ(dct4::DecodeSmsRecord(record, msg, pic), S_OK);
  EXPECT_EQ(msg.kind, SMS_KIND_DELIVER);
  EXPECT_EQ(msg.status, SMS_STATUS_UNREAD);
  EXPECT_EQ(msg.text, CString(u"How are you?"));
  ASSERT_EQ(msg.numbers.size(), 1u);
  EXPECT_EQ(msg.numbers[0], CString(u"+31641600986"));
  EXPECT_EQ(msg.serviceCentre, CString(u"+31624000000"));
  // This time comes from the stamp bytes copied into the frame unchanged.
  EXPECT_EQ(msg.time, CTime(2002, 8, 26, 19, 37, 41));
}

TEST(Dct4Frames, OutgoingFrameCarriesValidityAndUcs2) {
  // No centre, to +4917, relative validity 0xA7, UCS-2 "Hé".
  const Bytes pdu = {0x00, 0x11, 0x00, 0x04, 0x91, 0x94, 0x71, 0x00, 0x08, 0xA7, 0x04, 0x00, 'H', 0x00, 0xE9};
  auto frame = dct4::SmsFrameFromPdu(pdu);
  ASSERT_TRUE(frame);
  // Kind 0x02 (submit), first octet 0x11, then 0x04, which matches the four blocks that follow.
  // The address blocks have a fixed length of 16 and are zero-padded; the empty centre has length
  // 0. Validity rides in its own 0x08 block, then a 0x80 text block with 4 UCS-2 bytes.
  const Bytes expected = {0x02, static_cast<std::uint8_t>(frame->size() - 2), 0x11, 0x00, 0x00, 0x08, 0x00, 0x04,
                          0x82, 0x10, 0x01, 0x04, 0x04, 0x91, 0x94, 0x71, 0, 0, 0, 0, 0, 0, 0, 0,
                          0x82, 0x10, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0x08, 0x04, 0x01, 0xA7, 0x80, 0x08, 0x04, 0x04, 0x00, 'H', 0x00, 0xE9};
  EXPECT_EQ(*frame, expected);
  // A 10-byte head followed by the frame, unchanged.
  const Bytes send = dct4::SmsSendRequest(*frame);
  EXPECT_EQ(Bytes(send.begin(), send.begin() + 10), (Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x55, 0x55, 0x01}));
  EXPECT_EQ(Bytes(send.begin() + 10, send.end()), *frame);
  // The arguments 0x02, 0x03 and 0x07 appear at bytes 4, 5 and 8 of the head.
  const Bytes save = dct4::SmsSaveRequest(0x02, 0x03, 0, 0x07, *frame);
  EXPECT_EQ(Bytes(save.begin(), save.begin() + 10), (Bytes{0x00, 0x01, 0x00, 0x00, 0x02, 0x03, 0x00, 0x00, 0x07, 0x01}));
  // A status report has no frame; a PDU cut short neither.
  EXPECT_FALSE(dct4::SmsFrameFromPdu(Bytes{0x00, 0x02, 0x00}));
  // Cut inside the addresses, so no frame.
  EXPECT_FALSE(dct4::SmsFrameFromPdu(Bytes(pdu.begin(), pdu.begin() + 8)));
  // Location as 16 bits at 6–7 (0x0007) and folder at 8; five bytes are too few.
  auto at = dct4::ParseSaveReply(Bytes{0x01, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x03});
  ASSERT_TRUE(at);
  EXPECT_EQ(at->location, 7);
  EXPECT_EQ(at->folder, 3);
  EXPECT_FALSE(dct4::ParseSaveReply(Bytes{0x01, 0x00, 0x00, 0x01, 0x03}));
}

}  // namespace

namespace {

TEST(Dct4Ringtones, SlotAndUpload) {
  EXPECT_EQ(dct4::RingtoneSlotRequest().size(), 14u);
  Bytes reply(16, 0);
  reply[3] = 0x02;
  // The slot is read from byte 15, so 15 bytes are refused.
  reply[15] = 0x8C;
  EXPECT_EQ(dct4::ParseRingtoneSlot(reply), 0x8C);
  EXPECT_FALSE(dct4::ParseRingtoneSlot(Bytes(15, 0)));
  const Bytes coded(300, 0x5A);
  const Bytes up = dct4::RingtoneUploadRequest(0x8C, coded);
  // A 33-byte head plus the coded tone.
  ASSERT_EQ(up.size(), 33u + 300u);
  // The head begins with the slot from ParseRingtoneSlot.
  EXPECT_EQ(Bytes(up.begin(), up.begin() + 4), (Bytes{0x8C, 0x01, 0x00, 0x0D}));
  EXPECT_EQ(up[31], 0x01);
  // The tone length 300 is stored big-endian at 31–32 as 0x01 0x2C.
  EXPECT_EQ(up[32], 0x2C);
  EXPECT_EQ(Bytes(up.begin() + 33, up.end()), coded);
}

}  // namespace
