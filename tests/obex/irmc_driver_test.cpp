// The IrMC phonebook driver against a scripted OBEX phone on the in-memory
// medium: what it does with answers a well-behaved simulator never gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/data/contact.h"
#include "device/obex/irmc_phonebook_driver.h"
#include "device/obex/obex_framer.h"
#include "device/obex/obex_link.h"
#include "tests/at/at_harness.h"
#include "tests/link/memory_medium.h"

namespace {

// Writes the low 16 bits of v as two big-endian bytes, e.g. 8 becomes "\x00\x08", the form of
// every OBEX length field built here.
std::string U16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
// The length field counts the opcode and its own two bytes as well as the data, so Packet(0xA0,
// "") is exactly "\xA0\x00\x03".
std::string Packet(std::uint8_t code, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + U16(3 + data.size()) + data;
}
// These are the OBEX End-of-Body (0x49), Body (0x48) and Application Parameters (0x4C) headers,
// each with a length that includes its own three-byte prefix.
std::string EndOfBody(const std::string& v) { return "\x49" + U16(3 + v.size()) + v; }
std::string Body(const std::string& v) { return "\x48" + U16(3 + v.size()) + v; }
std::string AppParams(const std::string& v) { return "\x4C" + U16(3 + v.size()) + v; }
// A successful CONNECT answer: version 0x10, no flags and a maximum packet length of 0x0200, or
// 512 bytes.
const std::string kConnected = Packet(0xA0, std::string{0x10, 0x00, 0x02, 0x00});

// A phone that answers each complete request packet from a script: the
// request's opcode and its name (empty when it has none) in, the answer out.
class ScriptedObexPhone {
 public:
  using Script = std::function<std::string(std::uint8_t opcode, const std::string& name)>;

  // The driver may write a packet in several pieces, so bytes gather in pending_ until the
  // big-endian length in bytes 1 and 2 says a packet is whole; one piece may also complete several
  // packets, hence the loop.
  explicit ScriptedObexPhone(MemoryMedium* medium) : medium_(medium) {
    medium_->SetResponder([this](std::string_view piece) {
      pending_.append(piece);
      while (pending_.size() >= 3) {
        std::size_t len = (static_cast<unsigned char>(pending_[1]) << 8) | static_cast<unsigned char>(pending_[2]);
        if (pending_.size() < len) break;
        std::string packet = pending_.substr(0, len);
        pending_.erase(0, len);
        requests.push_back(packet);
        // Every complete packet gets exactly one answer, so script must be set before the driver
        // sends anything.
        medium_->Feed(script(static_cast<std::uint8_t>(packet[0]), NameOf(packet)));
      }
    });
  }
  // A CONNECT (0x00 once the final bit 0x80 is masked off) carries four more bytes before its
  // headers, so headers start at 7 instead of 3; only a Name header (0x01) in first place counts.
  // The UTF-16 name keeps each nonzero low byte: 01 00 07 00 61 00 00 gives len 7, takes 'a' and
  // drops the terminating zero.
  static std::string NameOf(const std::string& packet) {
    std::size_t at = (static_cast<std::uint8_t>(packet[0]) & 0x7F) == 0x00 ? 7 : 3;
    if (packet.size() < at + 3 || packet[at] != 0x01) return "";
    std::size_t len = (static_cast<unsigned char>(packet[at + 1]) << 8) | static_cast<unsigned char>(packet[at + 2]);
    std::string name;
    for (std::size_t i = at + 3; i + 1 < at + len; i += 2)
      if (packet[i + 1]) name.push_back(packet[i + 1]);
    return name;
  }

  Script script;
  std::vector<std::string> requests;

 private:
  MemoryMedium* medium_;
  std::string pending_;
};

class IrmcDriverTest : public ::testing::Test {
 protected:
  // The link takes ownership of the medium, so its raw pointer is kept before the move; the phone
  // is attached first so it is already answering when the link opens.
  void SetUp() override {
    attest::UseTempHome();
    auto medium = std::make_unique<MemoryMedium>();
    medium_ = medium.get();
    phone_ = std::make_unique<ScriptedObexPhone>(medium_);
    auto link = obex_link::MakeLink(std::move(medium), nullptr, LogMode::kCreate);
    ASSERT_EQ(obex_link::Open(*link), S_OK);
    driver_ = new IrmcPhonebookDriver(nullptr, std::move(link));
  }
  // The driver is reference counted and is let go through Release, not delete.
  void TearDown() override { driver_->Release(); }

  // The driver takes contacts as raw byte pointers.
  std::uint8_t* Bytes(void* p) { return reinterpret_cast<std::uint8_t*>(p); }

  MemoryMedium* medium_ = nullptr;
  std::unique_ptr<ScriptedObexPhone> phone_;
  IrmcPhonebookDriver* driver_ = nullptr;
};

const std::string kCard = "BEGIN:VCARD\r\nN:A;\r\nX-IRMC-LUID:1\r\nEND:VCARD\r\n";

// The first answer is CONTINUE (0x90) with one whole card and the start of a second; the final
// answer ends the body empty. The whole card reads as location "B" plus its LUID "1", and the
// unfinished one must not count as a contact.
TEST_F(IrmcDriverTest, PhonebookThatEndsInsideACardIsNotTakenForTheEnd) {
  int part = 0;
  phone_->script = [&](std::uint8_t op, const std::string&) -> std::string {
    ++part;
    if (part == 1) return Packet(0x90, Body(kCard + "BEGIN:VCARD\r\nN:B;\r\n"));
    return Packet(0xA0, EndOfBody(""));
  };
  CContact c;
  ASSERT_EQ(driver_->GetFullPhonebook(kMemoryPhone, Bytes(&c)), S_OK);
  EXPECT_EQ(c.m_strLocation.ToUtf8(), "B1");
  EXPECT_EQ(driver_->GetNextContact(Bytes(&c)), E_FAIL);
  // The second request asked for the next part: GET without a name.
  ASSERT_EQ(phone_->requests.size(), 2u);
  // 0x83 is GET with the final bit and no headers, three bytes in all.
  EXPECT_EQ(phone_->requests[1], std::string("\x83\x00\x03", 3));
}

TEST_F(IrmcDriverTest, EmptyPhonebookAndEmptyEntries) {
  struct Case {
    const char* what;
    std::string answer;
    HRESULT entry;
  } cases[] = {
      {"an empty object", Packet(0xA0, EndOfBody("")), IRMC_S_ENTRY_EMPTY},
      {"no body at all", Packet(0xA0, ""), IRMC_S_ENTRY_EMPTY},
      {"not found", Packet(0xC4, ""), IRMC_S_ENTRY_EMPTY},
      {"half a card", Packet(0xA0, EndOfBody("BEGIN:VCARD\r\nN:x;\r\n")), IRMC_S_INCOMPLETE},
      {"no card", Packet(0xA0, EndOfBody("hello")), E_FAIL},
      {"forbidden", Packet(0xC3, ""), OBEX_E_REFUSED},
      {"broken headers", Packet(0xA0, std::string("\x49\x00\x09", 3) + "ab"), E_FAIL},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // k is captured by reference; it stays valid for this iteration, which is the only time the
    // script runs.
    phone_->script = [&](std::uint8_t, const std::string&) { return k.answer; };
    CContact c;
    c.m_strLocation = u"B0003";
    EXPECT_EQ(driver_->GetPhonebookEntry(Bytes(&c)), k.entry);
    // The location "B0003" is turned into the LUID "0003" and from that into the object name,
    // whatever the answer was.
    EXPECT_EQ(ScriptedObexPhone::NameOf(phone_->requests.back()), "telecom/pb/luid/0003.vcf");
  }
  // A phonebook holding only a line break has no card in it.
  phone_->script = [&](std::uint8_t, const std::string&) { return Packet(0xA0, EndOfBody("\r\n")); };
  CContact c;
  EXPECT_EQ(driver_->GetFullPhonebook(kMemoryPhone, Bytes(&c)), IRMC_S_NO_MORE);
}

// In the answer, tag 0x01 carries the LUID "77" and tag 0x02 the value "12"; when both are present
// the save returns 12 and the location becomes "B77", and when either is missing it fails.
TEST_F(IrmcDriverTest, SavingNeedsTheLuidAndCounterInTheAnswer) {
  struct Case {
    const char* what;
    std::string answer;
    HRESULT status;
    const char* location;
  } cases[] = {
      {"both", Packet(0xA0, AppParams(std::string("\x01\x02" "77" "\x02\x02" "12", 8))), 12, "B77"},
      {"no parameters", Packet(0xA0, ""), E_FAIL, ""},
      {"no LUID", Packet(0xA0, AppParams(std::string("\x02\x02" "12", 4))), E_FAIL, ""},
      {"no counter", Packet(0xA0, AppParams(std::string("\x01\x02" "77", 4))), E_FAIL, ""},
      {"full", Packet(0xE0, ""), OBEX_E_REFUSED, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    phone_->script = [&](std::uint8_t, const std::string&) { return k.answer; };
    CProfileItem profile;
    profile.m_nId = 1;
    CContact c(profile);
    c.m_strLastName = u"New";
    c.m_bNew = true;
    c.m_strLocation = u"B?";
    EXPECT_EQ(driver_->SavePhonebookEntry(Bytes(&c)), k.status);
    // The location changes only to a LUID the phone gave.
    EXPECT_EQ(c.m_strLocation.ToUtf8(), *k.location ? k.location : "B?");
    // A new contact has no LUID yet, so it is sent under the empty one.
    EXPECT_EQ(ScriptedObexPhone::NameOf(phone_->requests.back()), "telecom/pb/luid/.vcf");
  }
}

// A 200-character last name makes the PUT longer than one packet. The first packet gets CONTINUE
// and the second gets 0xC3, so a count of two shows that nothing followed the refusal; the first
// request's 0x02 is PUT without the final bit.
TEST_F(IrmcDriverTest, AnEarlyRefusalStopsALongPut) {
  // The phone refuses the second packet of a change: nothing more is sent.
  int packets = 0;
  phone_->script = [&](std::uint8_t op, const std::string&) {
    return Packet(++packets == 1 ? 0x90 : 0xC3, "");
  };
  CProfileItem profile;
  profile.m_nId = 1;
  CContact c(profile);
  c.m_strLocation = u"B5";
  c.m_bNew = false;
  c.m_strLastName = CString(std::u16string(200, u'x'));
  EXPECT_EQ(driver_->SavePhonebookEntry(Bytes(&c)), E_FAIL);
  EXPECT_EQ(packets, 2);
  EXPECT_EQ(static_cast<std::uint8_t>(phone_->requests[0][0]), 0x02);
}

TEST_F(IrmcDriverTest, ConnectNeedsTheServiceAndTheCounterButNotTheInfoLog) {
  std::string counter = "17";
  phone_->script = [&](std::uint8_t op, const std::string& name) -> std::string {
    // Masking the final bit turns the CONNECT opcode 0x80 into 0x00.
    if ((op & 0x7F) == 0x00) return kConnected;
    if (name == "telecom/pb/info.log") return Packet(0xC4, "");
    if (name == "telecom/pb/luid/cc.log") return Packet(0xA0, EndOfBody(counter));
    return Packet(0xD0, "");
  };
  EXPECT_EQ(driver_->ObexConnect(), S_OK);
  EXPECT_EQ(driver_->LastChangeCounter(), "17");
  // The info log was not found, so no phonebook items are known, yet the connect still succeeds.
  EXPECT_TRUE(driver_->Property().m_items.empty());
  // The connect names the IrMC service.
  EXPECT_NE(phone_->requests[0].find("IRMC-SYNC"), std::string::npos);
  counter = "seventeen";
  // A counter that is not decimal makes the whole connect fail.
  EXPECT_EQ(driver_->ObexConnect(), OBEX_E_SESSION);
  phone_->script = [&](std::uint8_t, const std::string&) { return Packet(0xC3, std::string{0x10, 0x00, 0x02, 0x00}); };
  EXPECT_EQ(driver_->ObexConnect(), OBEX_E_SESSION);
  // Disconnecting after a failed connect reports the same session error.
  EXPECT_EQ(driver_->ObexDisconnect(), OBEX_E_SESSION);
}

// The framer first asks for the three-byte header; the length 8 then leaves five bytes to read,
// and after a whole packet it goes back to asking for three, so it never reads into the next
// response.
TEST(ObexFramer, ReadsNoFurtherThanTheResponse) {
  ObexFramer f;
  EXPECT_EQ(f.ReadSize(), 3u);
  const std::uint8_t head[] = {0xA0, 0x00, 0x08};
  EXPECT_TRUE(FeedAndCollect(f, head).empty());
  EXPECT_EQ(f.ReadSize(), 5u);
  const std::uint8_t rest[] = {0x49, 0x00, 0x05, 'h', 'i'};
  auto units = FeedAndCollect(f, rest);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0].type, 0xA0);
  EXPECT_EQ(units[0].Text(), std::string("\x49\x00\x05hi", 5));
  EXPECT_FALSE(units[0].offer);
  EXPECT_EQ(f.ReadSize(), 3u);
}

}  // namespace
