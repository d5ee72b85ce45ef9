// The simulated phone's OBEX server and IrMC phonebook, byte for byte:
// requests are spelled out here from the OBEX and IrMC standards, not made
// by Quillon's drivers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/at_session.h"
#include "sim/control.h"
#include "sim/obex_session.h"
#include "sim/obex_store.h"
#include "sim/state.h"

using namespace phonesim;

namespace {

std::string U16(std::size_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

std::string Packet(std::uint8_t code, const std::string& data) {
  return std::string(1, static_cast<char>(code)) + U16(3 + data.size()) + data;
}

std::string Name(const std::string& ascii) {
  std::string v;
  for (char c : ascii) v += std::string{'\0', c};
  v += std::string(2, '\0');
  return "\x01" + U16(3 + v.size()) + v;
}

// A header with a 16-bit length; Body and EndOfBody use it with the ids 0x48 and 0x49, and
// AppParams with 0x4C.
std::string Bytes(std::uint8_t id, const std::string& v) { return std::string(1, static_cast<char>(id)) + U16(3 + v.size()) + v; }
std::string Body(const std::string& v) { return Bytes(0x48, v); }
std::string EndOfBody(const std::string& v) { return Bytes(0x49, v); }
// An application-parameter triplet of tag, one-byte length and value. Values longer than 255 bytes
// would overflow the length byte.
std::string Param(std::uint8_t tag, const std::string& v) {
  return std::string{static_cast<char>(tag), static_cast<char>(v.size())} + v;
}
std::string AppParams(const std::string& params) { return Bytes(0x4C, params); }

// Version 0x10, flags 0 and a 0x4000-byte maximum packet. These are the three fields that follow
// the head of every CONNECT here.
const std::string kConnectFields = std::string{0x10, 0x00} + U16(0x4000);
const std::string kIrmcConnect = Packet(0x80, kConnectFields + Bytes(0x46, "IRMC-SYNC"));

// One response: its code and everything after the 3-byte head.
struct Response {
  std::uint8_t code = 0;
  std::string data;
};

// Splits what the phone wrote into responses; fails on a cut one.
std::vector<Response> Responses(const std::string& out) {
  std::vector<Response> r;
  std::size_t i = 0;
  // A length under 3 or one that runs past the end stops the walk and fails the test. Fewer than 3
  // leftover bytes are caught by the final check, since i then falls short of the size.
  while (i + 3 <= out.size()) {
    std::size_t len = (static_cast<unsigned char>(out[i + 1]) << 8) | static_cast<unsigned char>(out[i + 2]);
    EXPECT_GE(len, 3u);
    EXPECT_LE(i + len, out.size());
    if (len < 3 || i + len > out.size()) break;
    r.push_back({static_cast<std::uint8_t>(out[i]), out.substr(i + 3, len - 3)});
    i += len;
  }
  EXPECT_EQ(i, out.size()) << "a response was cut";
  return r;
}

// The value of the first header with id `want` in a response.
std::string HeaderValue(const std::string& data, std::uint8_t want) {
  std::size_t i = 0;
  while (i < data.size()) {
    std::uint8_t id = static_cast<std::uint8_t>(data[i]);
    std::size_t size, at;
    // The top two bits of a header id pick its layout. 0x80 means a single-byte value (2 bytes in
    // all), 0xC0 a four-byte value (5 in all), and the rest carry a 16-bit length.
    switch (id & 0xC0) {
      case 0x80: size = 2, at = 1; break;
      case 0xC0: size = 5, at = 1; break;
      default:
        size = (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
        at = 3;
        break;
    }
    if (size < at || i + size > data.size()) break;
    if (id == want) return data.substr(i + at, size - at);
    i += size;
  }
  return std::string("<none>");
}

std::string Luid(const std::string& data) {
  std::string p = HeaderValue(data, 0x4C);
  // Walks the triplets, skipping tag, length and value, and returns the one tagged 0x01.
  for (std::size_t i = 0; i + 2 <= p.size(); i += 2 + static_cast<unsigned char>(p[i + 1]))
    if (p[i] == 0x01) return p.substr(i + 2, static_cast<unsigned char>(p[i + 1]));
  return "<none>";
}

std::string Counter(const std::string& data) {
  std::string p = HeaderValue(data, 0x4C);
  // The same walk as Luid, for tag 0x02.
  for (std::size_t i = 0; i + 2 <= p.size(); i += 2 + static_cast<unsigned char>(p[i + 1]))
    if (p[i] == 0x02) return p.substr(i + 2, static_cast<unsigned char>(p[i + 1]));
  return "<none>";
}

class ObexSessionTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so phone and out exist before session captures them.
  // Everything the session writes lands in out.
  ObexSessionTest() : session(phone, [this](std::string_view b) { out.append(b); }) {}

  std::vector<Response> Send(const std::string& bytes) {
    // Clearing first means each call returns only the responses to the bytes it fed.
    out.clear();
    session.Feed(bytes);
    return Responses(out);
  }
  // A GET and every part of its answer; the object and the parts' codes.
  std::string GetObject(const std::string& name, std::vector<std::uint8_t>* codes = nullptr,
                        std::size_t* largest = nullptr) {
    std::string object;
    auto r = Send(Packet(0x83, Name(name)));
    // Keeps sending empty GETs while the phone answers 0x90 (continue). The guard stops a phone
    // that never finishes after 1000 rounds.
    for (int guard = 0; guard < 1000; ++guard) {
      EXPECT_EQ(r.size(), 1u);
      if (r.size() != 1) return object;
      if (codes) codes->push_back(r[0].code);
      // Counts the 3-byte head, so that the value can be compared with the packet limits.
      if (largest) *largest = std::max(*largest, r[0].data.size() + 3);
      // Any other code becomes its decimal value, for example 0xC4 gives "<196>". This lets a test
      // compare an error and an object with one EXPECT.
      if (r[0].code != 0x90 && r[0].code != 0xA0) return "<" + std::to_string(r[0].code) + ">";
      std::string b = HeaderValue(r[0].data, 0x48);
      // The last part carries End-of-Body instead of Body.
      if (b == "<none>") b = HeaderValue(r[0].data, 0x49);
      object += b;
      if (r[0].code == 0xA0) return object;
      r = Send(Packet(0x83, ""));
    }
    return object;
  }
  std::string CardWith(const std::string& name) { return "BEGIN:VCARD\r\nVERSION:2.1\r\nN:" + name + ";\r\nEND:VCARD\r\n"; }

  Phone phone{DefaultPhone()};
  std::string out;
  ObexSession session;
};

TEST_F(ObexSessionTest, IrmcConnectAnswersWithWhoAndAConnectionId) {
  auto r = Send(kIrmcConnect);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xA0);
  const std::string connectionId("\xCB\x00\x00\x00\x01", 5);
  const std::string fields = std::string{0x10, 0x00} + U16(ObexSession::kMaxPacket);
  // The reply advertises the phone's own limit, echoes the target in a Who header (0x4A), and
  // gives connection id 1 in a four-byte header (0xCB).
  EXPECT_EQ(r[0].data, fields + Bytes(0x4A, "IRMC-SYNC") + connectionId);
  // No target: the inbox, with nothing more to say.
  r = Send(Packet(0x80, kConnectFields));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].data, fields);
  // A service this phone lacks.
  r = Send(Packet(0x80, kConnectFields + Bytes(0x46, std::string("\xF9\xEC\x7B\xC4", 4))));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xC4);
}

TEST_F(ObexSessionTest, DemoPhonebookComesFromThePhoneMemory) {
  Send(kIrmcConnect);
  // The demo phone holds three entries, and the change counter stands at 3.
  EXPECT_EQ(GetObject("telecom/pb/luid/cc.log"), "3");
  std::string pb = GetObject("telecom/pb.vcf");
  EXPECT_NE(pb.find("N:Carol Home;\r\nTEL:+4930987654\r\nX-IRMC-LUID:0001\r\nEND:VCARD\r\n"), std::string::npos) << pb;
  // A non-ASCII name is sent as quoted-printable UTF-8.
  EXPECT_NE(pb.find("N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Dentist M=C3=BCller;\r\n"), std::string::npos) << pb;
  // Since counter 0 the log lists every entry as added.
  std::string log = GetObject("telecom/pb/luid/0.log");
  EXPECT_EQ(log,
            "SN:490154203237518\r\nDID:1\r\nTotal-Records:3\r\nMaximum-Records:100\r\n"
            "M:1::0001\r\nM:2::0002\r\nM:3::0003\r\n");
  // Asking since the current counter gives only the head, with no change lines.
  EXPECT_EQ(GetObject("telecom/pb/luid/3.log"),
            "SN:490154203237518\r\nDID:1\r\nTotal-Records:3\r\nMaximum-Records:100\r\n");
  std::string info = GetObject("telecom/pb/info.log");
  EXPECT_NE(info.find("Total-Records:3\r\nMaximum-Records:100\r\n"), std::string::npos) << info;
  EXPECT_NE(info.find("<BEGIN>\r\n"), std::string::npos);
  EXPECT_NE(info.find("N:=24\r\n"), std::string::npos);
  EXPECT_NE(info.find("<END>\r\n"), std::string::npos);
  EXPECT_EQ(GetObject("telecom/pb/luid/0002.vcf").substr(0, 13), "BEGIN:VCARD\r\n");
  EXPECT_EQ(GetObject("telecom/pb/luid/0099.vcf"), "<196>");  // 0xC4 not found
  EXPECT_EQ(GetObject("telecom/nothing"), "<196>");
}

TEST_F(ObexSessionTest, ALargePhonebookTakesSeveralResponses) {
  IrmcStore store(phone.state());
  // Forty extra cards make the phonebook larger than one packet can carry.
  for (int i = 0; i < 40; ++i) store.Add(CardWith("Person " + std::to_string(i)), nullptr);
  // The client can take more than the phone sends: the phone's own limit holds.
  Send(kIrmcConnect);
  std::vector<std::uint8_t> codes;
  std::size_t largest = 0;
  std::string pb = GetObject("telecom/pb.vcf", &codes, &largest);
  EXPECT_EQ(pb, store.PhonebookObject());
  // Each part but the last must be 0x90, and only the last 0xA0.
  ASSERT_GT(codes.size(), 3u);
  EXPECT_EQ(codes.back(), 0xA0);
  for (std::size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], 0x90);
  EXPECT_LE(largest, ObexSession::kMaxPacket);
  // A client announcing 255 bytes gets packets of at most 255.
  Send(Packet(0x80, std::string{0x10, 0x00} + U16(255) + Bytes(0x46, "IRMC-SYNC")));
  largest = 0;
  EXPECT_EQ(GetObject("telecom/pb.vcf", nullptr, &largest), pb);
  EXPECT_LE(largest, 255u);
}

TEST_F(ObexSessionTest, AddChangeAndDeleteThroughLuids) {
  Send(kIrmcConnect);
  // A new contact: the phone gives it a LUID and a change counter.
  auto r = Send(Packet(0x82, Name("telecom/pb/luid/.vcf") + EndOfBody(CardWith("Eve"))));
  ASSERT_EQ(r.size(), 1u);
  ASSERT_EQ(r[0].code, 0xA0);
  EXPECT_EQ(Luid(r[0].data), "0004");
  EXPECT_EQ(Counter(r[0].data), "4");
  EXPECT_NE(GetObject("telecom/pb/luid/0004.vcf").find("N:Eve;"), std::string::npos);

  // A change made with a stale counter is refused; one with the current goes in.
  r = Send(Packet(0x82, Name("telecom/pb/luid/0001.vcf") + AppParams(Param(0x11, "0")) + EndOfBody(CardWith("Carol"))));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xCC);
  r = Send(Packet(0x82, Name("telecom/pb/luid/0001.vcf") + AppParams(Param(0x11, "4")) + EndOfBody(CardWith("Carol"))));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xA0);
  EXPECT_EQ(Luid(r[0].data), "0001");
  // Each accepted change moves the counter on by one: 4 becomes 5.
  EXPECT_EQ(Counter(r[0].data), "5");

  // An empty body deletes.
  r = Send(Packet(0x82, Name("telecom/pb/luid/0002.vcf") + AppParams(Param(0x11, "5")) + EndOfBody("")));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xA0);
  EXPECT_EQ(Counter(r[0].data), "6");
  EXPECT_EQ(GetObject("telecom/pb/luid/0002.vcf"), "<196>");
  // Deleting an entry that no longer exists is answered with 0xC4.
  r = Send(Packet(0x82, Name("telecom/pb/luid/0002.vcf")));
  EXPECT_EQ(r.at(0).code, 0xC4);

  // The log since the demo's counter: each LUID once, at its last change.
  EXPECT_EQ(GetObject("telecom/pb/luid/3.log"),
            "SN:490154203237518\r\nDID:1\r\nTotal-Records:3\r\nMaximum-Records:100\r\n"
            "M:4::0004\r\nM:5::0001\r\nD:6::0002\r\n");
  // Saved with the phone.
  auto back = FromJson(ToJson(phone.state()), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->obex.phonebook.changeCounter, 6u);
  // Three demo entries, plus Eve, minus 0002, leaves three.
  EXPECT_EQ(back->obex.phonebook.entries.size(), 3u);
}

TEST_F(ObexSessionTest, RefusesWhatAPhoneWould) {
  Send(kIrmcConnect);
  // Capacity equals the three demo entries, so the first case finds the phonebook full.
  phone.state().obex.phonebook.capacity = 3;
  struct Case {
    const char* what;
    std::string request;
    std::uint8_t code;
  } cases[] = {
      {"full", Packet(0x82, Name("telecom/pb/luid/.vcf") + EndOfBody(CardWith("X"))), 0xE0},
      {"not a vCard", Packet(0x82, Name("telecom/pb/luid/0001.vcf") + EndOfBody("hello")), 0xC0},
      {"bad counter", Packet(0x82, Name("telecom/pb/luid/0001.vcf") + AppParams(Param(0x11, "x1")) + EndOfBody("")), 0xC0},
      {"whole phonebook", Packet(0x82, Name("telecom/pb.vcf") + EndOfBody(CardWith("X"))), 0xC3},
      {"broken header", Packet(0x82, std::string("\x48\x00\x09", 3) + "ab"), 0xC0},
      {"set path", Packet(0x85, std::string{0x02, 0x00}), 0xD1},
  };
  for (const auto& c : cases) {
    auto r = Send(c.request);
    ASSERT_EQ(r.size(), 1u) << c.what;
    EXPECT_EQ(r[0].code, c.code) << c.what;
  }
  // The counter is still 3 after all six requests, so no refusal counted as a change.
  EXPECT_EQ(phone.state().obex.phonebook.changeCounter, 3u);
}

TEST_F(ObexSessionTest, ForgottenOrForeignCountersAskForEverything) {
  Send(kIrmcConnect);
  IrmcStore store(phone.state());
  const std::string head = "SN:490154203237518\r\nDID:1\r\nTotal-Records:3\r\nMaximum-Records:100\r\n";
  // A counter the phone never handed out is answered with "*", which asks the client to fetch
  // everything.
  EXPECT_EQ(GetObject("telecom/pb/luid/7.log"), head + "*\r\n");  // never given out
  store.ForgetLog();
  // After ForgetLog, earlier counters get "*" as well, while the current counter 3 still gets an
  // empty log.
  EXPECT_EQ(GetObject("telecom/pb/luid/2.log"), head + "*\r\n");
  EXPECT_EQ(GetObject("telecom/pb/luid/3.log"), head);
  // The log keeps a bounded number of changes.
  for (std::size_t i = 0; i < IrmcStore::kMaxLog + 5; ++i) store.Update("0001", CardWith(std::to_string(i)), std::nullopt);
  for (std::size_t i = 0; i < IrmcStore::kMaxLog + 5; ++i) store.Add(CardWith("n"), nullptr);
  EXPECT_LE(phone.state().obex.phonebook.log.size(), IrmcStore::kMaxLog);
}

TEST_F(ObexSessionTest, InboxTakesFilesInSeveralPackets) {
  Send(Packet(0x80, kConnectFields));
  std::string data(300, 'q');
  // The Name goes only in the first packet, and non-final PUTs (0x02) are answered with 0x90 until
  // the final 0x82.
  auto r = Send(Packet(0x02, Name("notes.txt") + Body(data.substr(0, 100))));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0x90);
  r = Send(Packet(0x02, Body(data.substr(100, 100))));
  EXPECT_EQ(r.at(0).code, 0x90);
  r = Send(Packet(0x82, EndOfBody(data.substr(200))));
  EXPECT_EQ(r.at(0).code, 0xA0);
  ASSERT_EQ(phone.state().obex.files.size(), 1u);
  EXPECT_EQ(phone.state().obex.files[0].name, "notes.txt");
  EXPECT_EQ(phone.state().obex.files[0].data, data);
  // Sent again: replaced, not doubled. A PUT without a body deletes.
  Send(Packet(0x82, Name("notes.txt") + EndOfBody("v2")));
  ASSERT_EQ(phone.state().obex.files.size(), 1u);
  EXPECT_EQ(phone.state().obex.files[0].data, "v2");
  auto back = FromJson(ToJson(phone.state()), nullptr);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->obex.files.at(0).data, "v2");
  EXPECT_EQ(Send(Packet(0x82, Name("notes.txt"))).at(0).code, 0xA0);
  EXPECT_TRUE(phone.state().obex.files.empty());
  // A PUT with no Name has nothing to store under and is answered with 0xC0.
  EXPECT_EQ(Send(Packet(0x82, EndOfBody("nameless"))).at(0).code, 0xC0);
  // A PUT to a LUID outside the sync service is an ordinary file.
  EXPECT_EQ(Send(Packet(0x82, Name("telecom/pb/luid/.vcf") + EndOfBody(CardWith("X")))).at(0).code, 0xA0);
  EXPECT_EQ(phone.state().obex.phonebook.changeCounter, 3u);
}

TEST_F(ObexSessionTest, ByteByByteGivesTheSameAnswers) {
  const std::string script = kIrmcConnect + Packet(0x83, Name("telecom/pb/luid/cc.log")) +
                             Packet(0x82, Name("telecom/pb/luid/.vcf") + EndOfBody(CardWith("Zed"))) + Packet(0x81, "");
  Phone other{DefaultPhone()};
  std::string whole, split;
  {
    ObexSession s(other, [&](std::string_view b) { whole.append(b); });
    s.Feed(script);
  }
  ObexSession s(phone, [&](std::string_view b) { split.append(b); });
  // Feeding one byte at a time must buffer partial packets and give output identical to the whole
  // script.
  for (char c : script) s.Feed(std::string_view(&c, 1));
  EXPECT_EQ(split, whole);
  // Four requests (connect, get, put and disconnect), each with one response.
  EXPECT_EQ(Responses(whole).size(), 4u);
  EXPECT_TRUE(s.Ended());
}

TEST_F(ObexSessionTest, DisconnectEndsAndKeepsWhatFollowed) {
  Send(kIrmcConnect);
  // The AT text after the disconnect must not be read as OBEX.
  auto r = Send(Packet(0x81, "") + "AT\r");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xA0);
  EXPECT_TRUE(session.Ended());
  // Bytes fed after the end are added to the kept rest, and TakeRest returns them all in order.
  session.Feed("E0\r");
  EXPECT_EQ(session.TakeRest(), "AT\rE0\r");
}

TEST_F(ObexSessionTest, ImpossiblePacketsAreAnsweredAsBadRequests) {
  // A declared length of 2 is shorter than the 3-byte head, so the packet cannot be valid.
  auto r = Send(std::string("\x83\x00\x02", 3));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].code, 0xC0);
  // Longer than this phone takes: read whole, then refused once.
  std::string big = Packet(0x82, Name("x") + EndOfBody(std::string(ObexSession::kMaxPacket, 'z')));
  // The length field already exceeds kMaxPacket, yet the first 100 bytes draw no answer. The
  // packet is consumed whole before a single 0xC0, and the GET after it is answered normally.
  r = Send(big.substr(0, 100));
  EXPECT_TRUE(r.empty());
  r = Send(big.substr(100) + Packet(0x83, Name("telecom/pb/luid/cc.log")));
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].code, 0xC0);
  EXPECT_EQ(r[1].code, 0xA0);
}

TEST(ObexControl, ThePhoneOwnerChangesContacts) {
  Phone phone{DefaultPhone()};
  // The \n escapes become CRLF lines, and the card is wrapped with BEGIN, VERSION and END and
  // stamped with its new LUID.
  EXPECT_EQ(HandleControlLine(phone, "irmc-add N:Frank;\\nTEL;CELL:+4917012").text, "OK 0004");
  IrmcStore store(phone.state());
  auto card = store.EntryObject("0004");
  ASSERT_TRUE(card);
  EXPECT_EQ(*card, "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Frank;\r\nTEL;CELL:+4917012\r\nX-IRMC-LUID:0004\r\nEND:VCARD\r\n");
  // A doubled backslash in the line stores a single backslash in the card.
  EXPECT_EQ(HandleControlLine(phone, "irmc-set 0001 BEGIN:VCARD\\nN:Carol\\\\x;\\nEND:VCARD").text, "OK");
  EXPECT_NE(store.EntryObject("0001")->find("N:Carol\\x;\r\n"), std::string::npos);
  EXPECT_EQ(HandleControlLine(phone, "irmc-delete 0002").text, "OK");
  EXPECT_EQ(HandleControlLine(phone, "irmc-delete 0002").text, "ERROR no contact with that LUID");
  EXPECT_EQ(HandleControlLine(phone, "irmc-set 0001").text, "ERROR usage: irmc-set <LUID> <vCard>");
  EXPECT_EQ(HandleControlLine(phone, "irmc-forget-log").text, "OK");
  EXPECT_EQ(store.ChangeLogSince(5).substr(store.ChangeLogSince(5).size() - 3), "*\r\n");
  // The add, the set and the first delete move the counter 3 to 6. The failed delete and
  // forget-log leave it there.
  EXPECT_EQ(store.ChangeCounter(), 6u);
}

TEST(ObexState, LoadsWhatItSavesAndNamesBadFields) {
  PhoneState s = DefaultPhone();
  // A client's X-IRMC-LUID line and bare LF line ends go in here to test how they are loaded.
  IrmcStore(s).Add("BEGIN:VCARD\nN:Unix;\nX-IRMC-LUID:evil\nEND:VCARD\n", nullptr);
  s.obex.files.push_back({"a.bin", "2026-01-01T00:00:00Z", std::string("\0\xFF", 2)});
  std::string json = ToJson(s);
  auto back = FromJson(json, nullptr);
  ASSERT_TRUE(back);
  // Saving what was loaded gives the same JSON text again.
  EXPECT_EQ(ToJson(*back), json);
  // Line ends normalised, the client's LUID line dropped.
  EXPECT_EQ(back->obex.phonebook.entries.back().vcard, "BEGIN:VCARD\r\nN:Unix;\r\nEND:VCARD\r\n");
  EXPECT_EQ(back->obex.files.at(0).data, std::string("\0\xFF", 2));

  std::string error;
  std::string broken = json;
  // 14 is the length of "luid": "0001" with its quotes. A LUID with a slash must fail the load and
  // be named in the error.
  broken.replace(broken.find("\"luid\": \"0001\""), 14, "\"luid\": \"a/b\"");
  EXPECT_FALSE(FromJson(broken, &error));
  EXPECT_NE(error.find("invalid LUID"), std::string::npos) << error;
}

TEST(AtObexSwitch, EricssonPhonesSwitchTheLineToObex) {
  Phone phone{DefaultPhone()};
  std::string out;
  // The last argument turns on the Ericsson commands, which a plain session lacks.
  AtSession ericsson(phone, [&](std::string_view b) { out.append(b); }, {}, true);
  ericsson.Feed("ATE0\r");
  out.clear();
  ericsson.Feed("AT*EOBEX=?\r");
  EXPECT_EQ(out, "\r\nOK\r\n");
  out.clear();
  std::string rest;
  // There is no switch pending until *EOBEX has been answered.
  EXPECT_FALSE(ericsson.TakeObexSwitch(&rest));
  ericsson.Feed(std::string("AT*EOBEX\r") + kIrmcConnect);
  EXPECT_EQ(out, "\r\nCONNECT\r\n");
  ASSERT_TRUE(ericsson.TakeObexSwitch(&rest));
  // Bytes that came after the command line are handed over for the OBEX side. The switch is taken
  // once, so the second call returns false.
  EXPECT_EQ(rest, kIrmcConnect);
  EXPECT_FALSE(ericsson.TakeObexSwitch(&rest));

  // A phone of the plain AT kind has no such command.
  out.clear();
  AtSession plain(phone, [&](std::string_view b) { out.append(b); });
  plain.Feed("AT*EOBEX\r");
  EXPECT_EQ(out, "AT*EOBEX\r\r\nERROR\r\n");
  EXPECT_FALSE(plain.TakeObexSwitch(&rest));
}

}  // namespace
