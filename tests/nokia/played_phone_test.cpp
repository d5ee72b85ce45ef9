// The Nokia drivers against a phone the test plays message by message over
// an in-memory cable: the stale-reply check, the SMS read across the 6310
// and 7110 families' folders, the 8210's picture slots, and an operator
// logo carried from a 6310-family phone to a 3310-family phone.
#include <gtest/gtest.h>

#include <condition_variable>

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <mutex>
#include <vector>

#include "device/codec/pdu.h"
#include "device/codec/sms.h"
#include "device/core/records.h"
#include "device/data/contact.h"
#include "device/media/IGSMBitmap.h"
#include "device/nokia/dct3_messages.h"
#include "device/nokia/dct4_messages.h"
#include "device/nokia/fbus.h"
#include "device/nokia/nokia_driver.h"
#include "tests/link/link_test_util.h"
#include "tests/link/memory_medium.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Message {
  std::uint8_t type;
  Bytes data;
};

// A phone on the far end of an FBUS cable: acknowledges every frame and
// answers each whole message with what `answer` returns.
class ScriptedPhone {
 public:
  using Answer = std::function<std::vector<Message>(const Message&)>;

  template <class Driver>
  Driver* Connect(Answer answer) {
    answer_ = std::move(answer);
    auto medium = std::make_unique<MemoryMedium>();
    medium_ = medium.get();
    auto link = std::make_unique<NokiaLink>(NokiaCable, std::move(medium), "QDL_NokiaTest.log");
    EXPECT_EQ(link->Link().OpenMedium(), S_OK);
    EXPECT_EQ(link->Link().Start(), S_OK);
    link->Link().SetConnected(true);
    auto assembler = std::make_shared<fbus::Assembler>(fbus::kCableFrameId);
    medium_->SetResponder([this, assembler](std::string_view piece) {
      for (char c : piece) {
        const fbus::FrameKind k = assembler->Feed(static_cast<std::uint8_t>(c));
        if (!assembler->NeedsAck()) continue;
        Feed(fbus::BuildAck(fbus::kCableFrameId, fbus::kHandheld, fbus::kPhone, assembler->FrameType(),
                            assembler->FrameSequence()));
        if (k != fbus::FrameKind::kMessage) continue;
        Message m{assembler->Type(), Bytes(assembler->Message().begin(), assembler->Message().end())};
        std::vector<Message> replies;
        {
          std::lock_guard<std::mutex> g(mu_);
          received_.push_back(m);
        }
        replies = answer_(m);
        for (const Message& r : replies) {
          Feed(fbus::BuildFrame(fbus::kCableFrameId, fbus::kHandheld, fbus::kPhone, r.type, r.data, 1,
                                static_cast<std::uint8_t>(0x40 | (seq_++ & 7))));
        }
      }
    });
    driver_ = new Driver(std::move(link));
    return static_cast<Driver*>(driver_);
  }
  ~ScriptedPhone() {
    if (driver_) driver_->Release();
  }
  std::vector<Message> Received() {
    std::lock_guard<std::mutex> g(mu_);
    return received_;
  }

 private:
  void Feed(const Bytes& b) { medium_->Feed({reinterpret_cast<const char*>(b.data()), b.size()}); }
  Answer answer_;
  MemoryMedium* medium_ = nullptr;
  NokiaDriver* driver_ = nullptr;
  std::mutex mu_;
  std::vector<Message> received_;
  std::uint8_t seq_ = 0;
};

// A contact of a phone profile, as the services hand them to a driver.
CProfileItem Profile() {
  CProfileItem p;
  p.m_nId = 1;
  p.m_nNameOrder = 1;
  return p;
}

std::uint16_t Function(const Message& m) { return m.data.size() > 3 ? m.data[3] : 0xFFFF; }

Bytes Ucs2(const std::u16string& s) {
  Bytes out;
  for (char16_t c : s) {
    out.push_back(static_cast<std::uint8_t>(c >> 8));
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// An entry reply for `memory`/`index` holding a name and one number.
Bytes EntryReply(std::uint8_t memory, std::uint16_t index, const std::u16string& name, const std::u16string& number) {
  Bytes r = {0x01, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, memory,
             static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
  r.resize(21, 0);
  r.push_back(2);
  const Bytes n = Ucs2(name), d = Ucs2(number);
  r.insert(r.end(), {0x07, 0, 0, static_cast<std::uint8_t>(n.size() + 6), 1, static_cast<std::uint8_t>(n.size())});
  r.insert(r.end(), n.begin(), n.end());
  r.insert(r.end(),
           {0x0B, 0, 0, static_cast<std::uint8_t>(d.size() + 10), 2, 0x03, 0, 0, 0, static_cast<std::uint8_t>(d.size())});
  r.insert(r.end(), d.begin(), d.end());
  return r;
}

TEST(Dct4Driver, StaleEntryReplyIsAskedAgain) {
  ScriptedPhone phone;
  int asked = 0;
  auto* driver = phone.Connect<Nokia6310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type != 0x03 || Function(m) != 0x07) return {};
    // The first answer is a late one for the entry before.
    if (asked++ == 0) return {{0x03, EntryReply(0x06, 4, u"Old", u"1")}};
    return {{0x03, EntryReply(0x06, 5, u"Ann", u"+4917")}};
  });
  CContact contact(Profile());
  contact.m_strLocation = GetStringFromLocation(2, 5);
  ASSERT_EQ(driver->GetPhonebookEntry(reinterpret_cast<std::uint8_t*>(&contact)), S_OK);
  EXPECT_EQ(contact.GetFullName(), CString(u"Ann"));
  ASSERT_EQ(contact.GetItemsCount(), 1);
  EXPECT_EQ(contact.GetItemTypeAt(0), 5);
  EXPECT_EQ(contact.GetItemTextAt(0, false), CString(u"+4917"));
  EXPECT_TRUE(contact.IsDefault(0));
  EXPECT_EQ(asked, 2);
}

TEST(Dct4Driver, EmptyLocationAndNewEntryIndex) {
  ScriptedPhone phone;
  auto* driver = phone.Connect<Nokia6310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type != 0x03) return {};
    if (Function(m) == 0x07) return {{0x03, {0x01, 0x00, 0x00, 0x08, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x34}}};
    // The write: the phone places it at 9 of the same memory.
    if (Function(m) == 0x0B) return {{0x03, {0x01, 0x00, 0x00, 0x0C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             m.data[11], 0x00, 0x09, 0x00}}};
    return {};
  });
  CContact empty(Profile());
  empty.m_strLocation = GetStringFromLocation(1, 3);
  EXPECT_EQ(driver->GetPhonebookEntry(reinterpret_cast<std::uint8_t*>(&empty)), MM_E_EMPTY_LOCATION);
  CContact fresh(Profile());
  fresh.m_strLocation = GetStringFromLocation(1, 0);
  fresh.SetName(u"Bo");
  fresh.AddItem(PIT_MOBILE, u"123", true);
  ASSERT_EQ(driver->SavePhonebookEntry(reinterpret_cast<std::uint8_t*>(&fresh)), S_OK);
  std::int16_t memory = 0;
  std::uint16_t index = 0;
  GetLocationFromString(fresh.m_strLocation, memory, index);
  EXPECT_EQ(memory, 1);
  EXPECT_EQ(index, 9);
  // Sent once: a new entry is never written twice.
  int writes = 0;
  for (const Message& m : phone.Received())
    if (m.type == 0x03 && Function(m) == 0x0B) {
      ++writes;
      EXPECT_EQ(m.data[11], 0x05);
      EXPECT_EQ(m.data[12], 0xFF);
      EXPECT_EQ(m.data[13], 0xFF);
    }
  EXPECT_EQ(writes, 1);
}

// A record reply: a received 8-bit message "t<n>" from folder `folder`.
Bytes SmsRecord(char text) {
  Bytes r(30, 0);
  r[3] = 0x03;
  r[5] = 0x01;
  r[14] = 0x00;
  r[18] = 0x04;
  r[29] = 1;
  r.insert(r.end(), {0x80, 6, 2, 2, 't', static_cast<std::uint8_t>(text)});
  return r;
}

TEST(Dct4Driver, SmsReadAcrossFoldersGivesDistinctIndices) {
  ScriptedPhone phone;
  auto* driver = phone.Connect<Nokia6310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type != 0x14) return {};
    switch (Function(m)) {
      case 0x12: {  // folders: Inbox (2), Outbox (3)
        Bytes r = {0x01, 0x00, 0x00, 0x13, 0x00, 2};
        for (auto [id, name] : {std::pair<std::uint8_t, std::u16string>{2, u"Inbox"}, {3, u"Outbox"}}) {
          const Bytes n = Ucs2(name);
          r.insert(r.end(), {0x01, static_cast<std::uint8_t>(n.size() + 4), id, static_cast<std::uint8_t>(name.size())});
          r.insert(r.end(), n.begin(), n.end());
        }
        return {{0x14, r}};
      }
      case 0x0C:  // both folders hold location 1; the inbox also 2
        if (m.data[5] == 2) return {{0x14, {0x01, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02}}};
        return {{0x14, {0x01, 0x00, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01}}};
      case 0x02: return {{0x14, SmsRecord(static_cast<char>('0' + m.data[5] * 10 + m.data[7]))}};
      case 0x04: return {{0x14, {0x01, 0x00, 0x00, 0x05}}};
    }
    return {};
  });
  _SSMSMessage msg;
  msg.Clear();
  std::vector<_SSMSMessage> read;
  HRESULT hr = driver->GetFullSMSMessages(1, reinterpret_cast<std::uint8_t*>(&msg));
  while (hr == S_OK) {
    read.push_back(msg);
    msg.Clear();
    hr = driver->GetNextSMS(reinterpret_cast<std::uint8_t*>(&msg));
  }
  ASSERT_EQ(hr, MM_S_NO_MORE);
  ASSERT_EQ(read.size(), 3u);
  // The phone's inbox (2) and outbox (3) are the services' folders 1 and 2.
  EXPECT_EQ(read[0].folder, 1u);
  EXPECT_EQ(read[2].folder, 2u);
  EXPECT_NE(read[0].index, read[2].index);  // location 1 of two folders
  EXPECT_EQ(read[0].text, CString(std::u16string(u"t") + char16_t('0' + 21)));
  EXPECT_EQ(read[2].text, CString(std::u16string(u"t") + char16_t('0' + 31)));
  // Deleting the outbox's message asks for that folder and location.
  SSMSLocation loc;
  loc.folder = read[2].folder;
  loc.index = read[2].index;
  loc.memory = 1;
  ASSERT_EQ(driver->DeleteSMS(reinterpret_cast<std::uint8_t*>(&loc)), S_OK);
  const Message last = phone.Received().back();
  EXPECT_EQ(last.data, (Bytes{0x00, 0x01, 0x00, 0x04, 0x02, 0x03, 0x00, 0x01, 0x0F, 0x55}));
}

// One dark pixel at (x, y) of a 72 x 14 picture, in vertical strips: the
// byte of column x in strip y / 8, bit y % 8 from the top.
Bytes StripsWithPixel(int x, int y) {
  Bytes b(72 * 2, 0);
  b[static_cast<std::size_t>((y / 8) * 72 + x)] = static_cast<std::uint8_t>(1u << (y % 8));
  return b;
}

TEST(Dct4Driver, OperatorLogoFromA6310ArrivesRowMajorOnA3310) {
  ScriptedPhone from;
  auto* dct4 = from.Connect<Nokia6310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type != 0x0A || Function(m) != 0x23) return {};
    Bytes r(26, 0);
    r[3] = 0x24;
    r[12] = 0x42;
    r[13] = 0xF4;
    r[14] = 0x50;
    r[20] = 72;
    r[21] = 14;
    const Bytes strips = StripsWithPixel(9, 10);
    r.insert(r.end(), strips.begin(), strips.end());
    return {{0x0A, r}};
  });
  SOperatorLogo logo;
  ASSERT_EQ(dct4->GetOperatorLogo(reinterpret_cast<std::uint8_t*>(&logo)), S_OK);
  EXPECT_EQ(logo.country, CString(u"244"));
  EXPECT_EQ(logo.network, CString(u"05"));
  ASSERT_TRUE(logo.bitmap);
  EXPECT_EQ(logo.bitmap->GetLogoType(), OperatorLogo);
  EXPECT_EQ(logo.bitmap->GetSizeX(), 72);
  EXPECT_EQ(logo.bitmap->GetSizeY(), 14);
  EXPECT_TRUE(logo.bitmap->GetPixel(9, 10));
  EXPECT_FALSE(logo.bitmap->GetPixel(10, 9));

  ScriptedPhone to;
  auto* dct3 = to.Connect<Nokia3310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type == 0x05 && Function(m) == 0x30) return {{0x05, {0x01, 0x00, 0x00, 0x31}}};
    return {};
  });
  ASSERT_EQ(dct3->SetOperatorLogo(reinterpret_cast<std::uint8_t*>(&logo)), S_OK);
  const Message sent = to.Received().back();
  // 00 01 00 30 01, code, size, 00, width, height, 01, then the rows.
  ASSERT_EQ(sent.data.size(), 14u + 126u);
  EXPECT_EQ(Bytes(sent.data.begin() + 5, sent.data.begin() + 8), (Bytes{0x42, 0xF4, 0x50}));
  Bytes rows(sent.data.begin() + 14, sent.data.end());
  // Row-major, most significant bit first: pixel (9, 10) is bit 10 * 72 + 9.
  const std::size_t bit = 10 * 72 + 9;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint8_t want = i == bit / 8 ? static_cast<std::uint8_t>(0x80u >> (bit % 8)) : 0;
    EXPECT_EQ(rows[i], want) << i;
  }
  // The picture handed over is still an operator logo.
  EXPECT_EQ(logo.bitmap->GetLogoType(), OperatorLogo);
}

}  // namespace

namespace {

// The 7110 family's message reply: status at 4, type at 8, the older
// families' block from 9.
Bytes Reply7110(std::uint8_t status, const std::string& pduHex) {
  auto pdu = HexToBytes(pduHex);
  EXPECT_TRUE(pdu);
  auto block = dct3::SmsPduToBlock(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(pdu->data()), pdu->size()));
  EXPECT_TRUE(block);
  Bytes r = {0x01, 0x00, 0x01, 0x08, status, 0x00, 0x00, 0x00, 0x00};
  r.insert(r.end(), block->begin(), block->end());
  return r;
}

TEST(Dct4Driver, The7110ReadsItsFoldersWithTheUnreadInbox) {
  const std::string howAreYou = "07911326040000F0040B911346610089F60000208062917314080CC8F71D14969741F977FD07";
  ScriptedPhone phone;
  std::vector<Bytes> asked;
  auto* driver = phone.Connect<Nokia7110Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type != 0x14) return {};
    if (m.data[3] == 0x7A) {  // folders: Inbox 0x08, Outbox 0x10
      Bytes r = {0x01, 0x00, 0x00, 0x7B, 2, 0x08};
      const Bytes in = Ucs2(u"Inbox"), out = Ucs2(u"Outbox");
      r.insert(r.end(), in.begin(), in.end());
      r.push_back(0x10);
      r.insert(r.end(), out.begin(), out.end());
      return {{0x14, r}};
    }
    if (m.data[3] == 0x6B) {
      asked.push_back(m.data);
      if (m.data[4] == 0x08) return {{0x14, {0x01, 0x00, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x02}}};
      if (m.data[4] == 0xF8) return {{0x14, {0x01, 0x00, 0x01, 0x6C, 0x00, 0x01, 0x00, 0x05}}};
      return {{0x14, {0x01, 0x00, 0x01, 0x6C, 0x00, 0x00}}};
    }
    if (m.data[3] == 0x07) return {{0x14, Reply7110(m.data[6] == 5 ? 0x03 : 0x01, howAreYou)}};
    if (m.data[3] == 0x0A) return {{0x14, {0x01, 0x00, 0x01, 0x0B}}};
    return {};
  });
  _SSMSMessage msg;
  msg.Clear();
  std::vector<_SSMSMessage> read;
  HRESULT hr = driver->GetFullSMSMessages(2, reinterpret_cast<std::uint8_t*>(&msg));
  while (hr == S_OK) {
    read.push_back(msg);
    msg.Clear();
    hr = driver->GetNextSMS(reinterpret_cast<std::uint8_t*>(&msg));
  }
  ASSERT_EQ(hr, MM_S_NO_MORE);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].folder, 1u);  // the phone's inbox, 0x08
  EXPECT_EQ(read[0].status, SMS_STATUS_READ);
  EXPECT_EQ(read[1].status, SMS_STATUS_UNREAD);
  EXPECT_EQ(read[0].text, CString(u"How are you?"));
  ASSERT_EQ(read[0].numbers.size(), 1u);
  EXPECT_EQ(read[0].numbers[0], CString(u"+31641600986"));
  // Both inbox lists and the outbox's were asked for, in the 7110 form.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (Bytes{0x00, 0x01, 0x01, 0x6B, 0x08, 0x0F, 0x01}));
  EXPECT_EQ(asked[1][4], 0xF8);
  EXPECT_EQ(asked[2][4], 0x10);
  // The unread one stands at location 5 of the inbox, and is deleted there.
  EXPECT_EQ(Nokia7110Driver::SmsIndex(0x08, 5), read[1].index);
  SSMSLocation loc;
  loc.folder = read[1].folder;
  loc.index = read[1].index;
  loc.memory = 2;
  ASSERT_EQ(driver->DeleteSMS(reinterpret_cast<std::uint8_t*>(&loc)), S_OK);
  EXPECT_EQ(phone.Received().back().data, (Bytes{0x00, 0x01, 0x01, 0x0A, 0x08, 0x00, 0x05, 0x01}));
}

}  // namespace

namespace {

// The 8210's picture slots as the phone keeps them: the write request's
// fields, answered in the read reply's layout.
struct PictureSlots {
  static constexpr int kSlots = 3;
  std::vector<Bytes> writes;
  Bytes slot[kSlots];  // the reply of each slot; empty: blank

  std::vector<Message> Answer(const Message& m) {
    if (m.type != 0x47 || m.data.size() < 5) return {};
    const int s = m.data[4];
    if (s >= kSlots) return {{0x47, {0x01, 0x00, 0x00, m.data[3] == 0x01 ? std::uint8_t(0x06) : std::uint8_t(0x05)}}};
    if (m.data[3] == 0x01) {
      if (!slot[s].empty()) return {{0x47, slot[s]}};
      Bytes blank = {0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 72, 28, 0x00, 0x00};
      blank.resize(blank.size() + 252, 0);
      return {{0x47, blank}};
    }
    if (m.data[3] == 0x03) {
      writes.push_back(m.data);
      // Kept as read back: sender field, 00, text, then width, height, two
      // bytes and the rows.
      Bytes r = {0x01, 0x00, 0x00, 0x02, 0x00};
      std::size_t pos = 5;
      const std::size_t sender = m.data[5] ? (m.data[5] + 1) / 2 + 2 : 2;
      r.insert(r.end(), m.data.begin() + 5, m.data.begin() + static_cast<std::ptrdiff_t>(5 + sender));
      pos += sender;
      r.push_back(0x00);
      ++pos;
      const std::size_t text = m.data[pos];
      r.insert(r.end(), m.data.begin() + static_cast<std::ptrdiff_t>(pos),
               m.data.begin() + static_cast<std::ptrdiff_t>(pos + 1 + text));
      pos += 1 + text;
      r.insert(r.end(), {m.data[pos + 1], m.data[pos + 2], 0x00, 0x00});
      r.insert(r.end(), m.data.begin() + static_cast<std::ptrdiff_t>(pos + 4), m.data.end());
      slot[s] = r;
      return {{0x47, {0x01, 0x00, 0x00, 0x04}}};
    }
    return {};
  }
};

TEST(Dct3Driver, The8210KeepsPictureMessagesInSlots) {
  ScriptedPhone phone;
  PictureSlots slots;
  auto* driver = phone.Connect<Nokia8210Driver>([&](const Message& m) { return slots.Answer(m); });
  // Slot 1 is taken by the phone's own picture.
  slots.slot[0] = {0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x02, 'H', 'i', 72, 28, 0x00, 0x00};
  slots.slot[0].resize(slots.slot[0].size() + 252, 0);
  slots.slot[0][15] = 0x80;  // the top-left pixel

  _SSMSMessage msg;
  msg.Clear();
  msg.kind = SMS_KIND_PICTURE;
  msg.memory = 1;
  msg.newLocation = 1;
  msg.text = u"Yo";
  msg.numbers.push_back(u"+4917");
  ASSERT_EQ(CreateGSMBitmap(&msg.picture), S_OK);
  ASSERT_EQ(msg.picture->CreateBitmap(72, 28, PictureImage), S_OK);
  msg.picture->SetPixel(71, 27, 1);
  ASSERT_EQ(driver->SaveSMS(reinterpret_cast<std::uint8_t*>(&msg)), S_OK);
  EXPECT_EQ(msg.index, 2);  // the first empty slot
  ASSERT_EQ(slots.writes.size(), 1u);
  const Bytes head(slots.writes[0].begin(), slots.writes[0].begin() + 17);
  EXPECT_EQ(head, (Bytes{0x00, 0x01, 0x00, 0x03, 0x01, 0x04, 0x91, 0x94, 0x71, 0x00, 0x02, 'Y', 'o', 0x00, 72, 28, 0x01}));
  EXPECT_EQ(slots.writes[0].size(), 17u + 252u);
  EXPECT_EQ(slots.writes[0].back(), 0x01);  // the bottom-right pixel, last of the rows

  // Reading the phone's memory gives both pictures, in folder 3.
  std::vector<_SSMSMessage> read;
  _SSMSMessage m;
  m.Clear();
  HRESULT hr = driver->GetFullSMSMessages(1, reinterpret_cast<std::uint8_t*>(&m));
  while (hr == S_OK) {
    read.push_back(m);
    m.Clear();
    hr = driver->GetNextSMS(reinterpret_cast<std::uint8_t*>(&m));
  }
  ASSERT_EQ(hr, MM_S_NO_MORE);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].text, CString(u"Hi"));
  EXPECT_TRUE(read[0].numbers.empty());
  ASSERT_TRUE(read[0].picture);
  EXPECT_TRUE(read[0].picture->GetPixel(0, 0));
  EXPECT_EQ(read[1].index, 2);
  EXPECT_EQ(read[1].folder, 3u);
  EXPECT_EQ(read[1].kind, SMS_KIND_PICTURE);
  EXPECT_EQ(read[1].text, CString(u"Yo"));
  ASSERT_EQ(read[1].numbers.size(), 1u);
  EXPECT_EQ(read[1].numbers[0], CString(u"+4917"));
  EXPECT_TRUE(read[1].picture->GetPixel(71, 27));

  // Deleting slot 1 writes it blank; it then reads as empty.
  SSMSLocation loc;
  loc.folder = 3;
  loc.index = 1;
  loc.memory = 1;
  ASSERT_EQ(driver->DeleteSMS(reinterpret_cast<std::uint8_t*>(&loc)), S_OK);
  _SSMSMessage gone;
  gone.Clear();
  gone.memory = 1;
  gone.index = 1;
  EXPECT_EQ(driver->GetSMS(reinterpret_cast<std::uint8_t*>(&gone)), MM_E_EMPTY_LOCATION);
}

}  // namespace

namespace {

// Keeps what the driver reports.
class EventSink : public IMobileEvents {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = static_cast<IMobileEvents*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnSMSReceived(std::uint8_t*) override { return S_OK; }
  HRESULT OnSMSSent(ULONG result) override {
    std::lock_guard<std::mutex> g(mu);
    sent.push_back(result);
    changed.notify_all();
    return S_OK;
  }
  HRESULT OnSMSLocationReceived(std::uint8_t*) override { return S_OK; }
  HRESULT OnInboxChanged() override { return S_OK; }
  HRESULT OnMakeCall(HRESULT) override { return S_OK; }
  HRESULT OnIncomingCall(HRESULT, const char16_t* number) override {
    std::lock_guard<std::mutex> g(mu);
    callers.push_back(CString(number ? number : u""));
    changed.notify_all();
    return S_OK;
  }
  std::mutex mu;
  std::condition_variable changed;
  std::vector<ULONG> sent;
  std::vector<CString> callers;
};

TEST(Dct4Driver, SentReportsAndIncomingCallsReachTheSink) {
  // The sink outlives the driver, which lets it go when it is released.
  EventSink sink;
  ScriptedPhone phone;
  bool refuse = false;
  auto* driver = phone.Connect<Nokia6310Driver>([&](const Message& m) -> std::vector<Message> {
    if (m.type == 0x02 && m.data.size() > 3 && m.data[3] == 0x02) {
      // The network's answer: 0 at byte 8 when it took the message. Then
      // the phone rings with a caller's number in UCS-2.
      const std::uint8_t cause = refuse ? 0x2A : 0x00;
      return {{0x02, {0x01, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, cause, 0x00, 0x07}},
              {0x01, {0x01, 0x00, 0x00, 0x05, 0x04, 0x03, 0x03, 0x00, '1', 0x00, '2', 0x00, '3'}}};
    }
    return {};
  });
  ASSERT_EQ(driver->Advise(&sink), S_OK);
  SOutgoingSMS out{};
  const std::uint8_t data[] = {0x02, 0xE8, 0x32};  // one part: "hi" in 7-bit
  out.data = const_cast<std::uint8_t*>(data);
  out.dataLength = sizeof data;
  out.partCount = 1;
  out.recipient = u"+4917";
  for (bool r : {false, true}) {
    refuse = r;
    ASSERT_EQ(driver->SendSMS(reinterpret_cast<std::uint8_t*>(&out), 0xFF), S_OK);
  }
  // Both answers and both calls arrive on the reader thread.
  std::unique_lock<std::mutex> g(sink.mu);
  sink.changed.wait_for(g, std::chrono::seconds(5),
                        [&] { return sink.sent.size() == 2 && sink.callers.size() == 2; });
  EXPECT_EQ(sink.sent, (std::vector<ULONG>{0, 0xF000002Au}));
  ASSERT_EQ(sink.callers.size(), 2u);
  EXPECT_EQ(sink.callers[0], CString(u"123"));
  // Hanging up names the call the phone announced.
  ASSERT_EQ(driver->HangUp(), S_OK);
  EXPECT_EQ(phone.Received().back().data, (Bytes{0x00, 0x01, 0x00, 0x08, 0x04, 0x85}));
}

}  // namespace
