/*
 * Checks the OBEX request builder, header parser, response reader and byte-at-a-time packet reader
 * against hand-written wire bytes. BuildRequest turns an opcode, a list of encoded headers and an
 * optional body into RequestPacket values, and the tests check each packet's bytes and final flag.
 * ParseHeaders and ReadResponse decode runs of headers, ParseConnectData decodes a connect answer,
 * and PacketReader cuts a byte stream into packets. The helpers Hex, NameHex and Wire let each
 * case state its expected packets as hex text. ExpectBytes compares those packets through HexDump,
 * so a mismatch prints both sides.
 */
#include "device/obex/obex_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/obex/obex_timeouts.h"

namespace {

using obex::Bytes;
using obex::ByteSpan;

// "80 00 07" → bytes; spaces are ignored.
Bytes Hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (c != ' ') digits.push_back(c);
  // Digits are taken in pairs from the left. The loop needs two digits left, so an odd trailing
  // digit is dropped: "8" yields no bytes.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Name header bytes for ASCII text, spelled out without the encoder.
std::string NameHex(const std::string& ascii) {
  char buf[8];
  std::string out = "01";
  // The length counts the 3-byte id and length prefix plus two bytes per UTF-16 unit, including
  // the closing zero unit. For "ab" that is 3 + 2 * 3 = 9, written as "0009".
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(3 + 2 * (ascii.size() + 1)));
  out += buf;
  for (char c : ascii) {
    std::snprintf(buf, sizeof buf, "00%02X", static_cast<unsigned char>(c));
    out += buf;
  }
  // The zero unit that ends the text, already counted in the length above.
  return out + "0000";
}

Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Keeps only each packet's bytes so that whole packet lists compare at once; the final flags are
// checked separately.
std::vector<Bytes> Wire(const std::vector<obex::RequestPacket>& packets) {
  std::vector<Bytes> out;
  for (const auto& p : packets) out.push_back(p.bytes);
  return out;
}

// Comparing hex dumps instead of vectors makes a failure print both sides as readable hex.
void ExpectBytes(const Bytes& got, const Bytes& want) {
  EXPECT_EQ(obex::HexDump(got), obex::HexDump(want));
}

TEST(ObexRequest, ByteTables) {
  // For a 14-character name the header is 3 + 2 * 15 = 33 bytes, so the GET below is 3 + 33 = 36 =
  // 0x24 bytes long. The connect data is a version byte, one more byte and a two-byte maximum
  // packet length, in the order ParseConnectData reads them further down. In the Length case 0x1C
  // = 28 = 3 + 15 (name) + 5 (Length) + 5 (End of body with "hi"). The empty PUT is 3 + 7 + 3 = 13
  // = 0x0D.
  const Bytes name = obex::TextHeader(obex::kName, u"telecom/pb.vcf");
  struct Case {
    const char* what;
    std::vector<obex::RequestPacket> packets;
    std::vector<std::string> want;
  } cases[] = {
      {"plain connect",
       obex::BuildRequest(obex::kConnect, {obex::ConnectData("")}, std::nullopt),
       {"80 0007 10 00 4000"}},
      {"IrMC connect: a 12-byte Target header",
       obex::BuildRequest(obex::kConnect, {obex::ConnectData(obex::kIrmcTarget)}, std::nullopt),
       {"80 0013 10 00 4000 46 000C 49524D432D53594E43"}},
      {"disconnect", obex::BuildRequest(obex::kDisconnect, {}, std::nullopt), {"81 0003"}},
      {"get with a name", obex::BuildRequest(obex::kGet, {name}, std::nullopt),
       {"83 0024 " + NameHex("telecom/pb.vcf")}},
      {"get the next part", obex::BuildRequest(obex::kGet, {}, std::nullopt), {"83 0003"}},
      {"put of an empty object: one final packet, empty End of body",
       obex::BuildRequest(obex::kPut, {obex::TextHeader(obex::kName, u"a")}, ByteSpan()),
       {"82 000D 01 0007 0061 0000 49 0003"}},
      {"put with a Length header",
       obex::BuildRequest(obex::kPut, {obex::TextHeader(obex::kName, u"x.txt"), obex::FourByteHeader(obex::kLength, 2)},
                          ByteSpan(Ascii("hi"))),
       {"82 001C " + NameHex("x.txt") + " C3 00000002 49 0005 6869"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto wire = Wire(c.packets);
    // An assert, not an expect, so the loop below never indexes past the wanted list.
    ASSERT_EQ(wire.size(), c.want.size());
    for (std::size_t i = 0; i < wire.size(); ++i) ExpectBytes(wire[i], Hex(c.want[i]));
    // However many packets a request takes, its last one carries the final flag.
    EXPECT_TRUE(c.packets.back().final);
  }
}

TEST(ObexRequest, ABodyAloneFills119BytesPerPacket) {
  // Sizes around the room of one packet: 122 bytes after opcode and length,
  // 3 of them for the Body header.
  struct Case {
    std::size_t size;
    std::vector<std::size_t> pieces;
  } cases[] = {{0, {0}}, {1, {1}}, {119, {119}}, {120, {119, 1}}, {238, {119, 119}}, {239, {119, 119, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes body(c.size);
    // Bytes that depend on their position, so any reordering or repetition across packets shows in
    // the joined comparison at the end.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
    auto packets = obex::BuildRequest(obex::kPut, {}, ByteSpan(body));
    ASSERT_EQ(packets.size(), c.pieces.size());
    Bytes joined;
    for (std::size_t i = 0; i < packets.size(); ++i) {
      const Bytes& p = packets[i].bytes;
      bool last = i + 1 == packets.size();
      EXPECT_EQ(packets[i].final, last);
      // The final bit is set on the PUT opcode only in the last packet.
      EXPECT_EQ(p[0], last ? 0x82 : 0x02);
      // 6 is the opcode, the two packet-length bytes, the body header id and its two length bytes.
      ASSERT_EQ(p.size(), 6 + c.pieces[i]);
      // The big-endian packet length field must equal the real size of the packet.
      EXPECT_EQ((p[1] << 8) | p[2], static_cast<int>(p.size()));
      EXPECT_EQ(p[3], last ? obex::kEndOfBody : obex::kBody);
      // A header's length includes its own 3-byte id and length prefix.
      EXPECT_EQ((p[4] << 8) | p[5], static_cast<int>(3 + c.pieces[i]));
      // Ties the room per packet to obex::kRequestData, counted after opcode and length.
      EXPECT_LE(p.size() - 3, obex::kRequestData);
      joined.insert(joined.end(), p.begin() + 6, p.end());
    }
    EXPECT_EQ(joined, body);
  }
}

TEST(ObexRequest, HeadersShareTheFirstPacketWithTheBody) {
  // Name (9 bytes) + application parameters (3 + 4) + Length (5): 21 bytes,
  // so 122 - 21 - 3 = 98 body bytes ride along.
  Bytes params = Hex("11 02 3132");
  Bytes body(200, 'x');
  auto packets = obex::BuildRequest(
      obex::kPut,
      {obex::TextHeader(obex::kName, u"ab"), obex::BytesHeader(obex::kAppParameters, params),
       obex::FourByteHeader(obex::kLength, 200)},
      ByteSpan(body));
  ASSERT_EQ(packets.size(), 2u);
  // 0x7D = 125 bytes in all. After 3 + 9 + 7 + 5 = 24 bytes of prefix and headers comes the Body
  // header, and 125 - 24 - 3 = 98 body bytes. The Length value is 200 = 0xC8.
  ExpectBytes(Bytes(packets[0].bytes.begin(), packets[0].bytes.begin() + 24),
              Hex("02 007D 01 0009 0061 0062 0000 4C 0007 11023132 C3 000000C8"));
  EXPECT_EQ(packets[0].bytes.size(), 125u);
  EXPECT_EQ(packets[0].bytes[24], obex::kBody);
  // The remaining 200 - 98 = 102 bytes travel in the final End of body.
  EXPECT_EQ(packets[1].bytes.size(), 3u + 3u + 102u);
  EXPECT_EQ(packets[1].bytes[3], obex::kEndOfBody);
}

TEST(ObexRequest, HeadersAreNeverCutAcrossPackets) {
  // A name whose header alone exceeds the room of a packet travels in a
  // packet of its own rather than half in one and half in the next.
  std::u16string longName(70, u'n');  // 3 + 142 bytes
  Bytes body(10, 'b');
  auto packets = obex::BuildRequest(
      obex::kPut, {obex::TextHeader(obex::kName, longName), obex::FourByteHeader(obex::kLength, 10)}, ByteSpan(body));
  ASSERT_EQ(packets.size(), 2u);
  // The 145-byte Name fills the first packet alone. Neither the Length header nor any body byte
  // joins it.
  EXPECT_EQ(packets[0].bytes.size(), 3u + 145u);
  EXPECT_EQ(packets[0].bytes[0], obex::kPut);
  EXPECT_EQ(packets[1].bytes[0], obex::kPut | obex::kFinal);
  // Length moved into the final packet together with the whole 10-byte body: 3 + 5 + 13 = 21 =
  // 0x15.
  ExpectBytes(packets[1].bytes, Hex("82 0015 C3 0000000A 49 000D 62626262626262626262"));
  // Every packet parses into whole headers.
  for (const auto& p : packets) EXPECT_TRUE(obex::ParseHeaders(ByteSpan(p.bytes).subspan(3)).has_value());

  // A GET whose headers do not fit one packet goes out in non-final GETs.
  auto get = obex::BuildRequest(obex::kGet,
                                {obex::TextHeader(obex::kName, std::u16string(40, u'a')),
                                 obex::BytesHeader(obex::kType, Ascii(std::string(60, 't')))},
                                std::nullopt);
  // Name (3 + 82 = 85) and Type (3 + 60 = 63) together exceed the 122 bytes of room. Each goes in
  // its own packet, and only the second GET is final.
  ASSERT_EQ(get.size(), 2u);
  EXPECT_EQ(get[0].bytes[0], obex::kGet);
  EXPECT_EQ(get[1].bytes[0], obex::kGet | obex::kFinal);
}

TEST(ObexHeaders, ParseEveryEncodingAndRefuseBrokenOnes) {
  // As in OBEX, the top two bits of each id pick the form: text with a length, a byte sequence
  // with a length, one byte, or four bytes. The last header is an End of body with no data.
  Bytes ok = Hex("01 0007 0061 0000  C3 00000010  CB 00000001  48 0005 6869  97 01  49 0003");
  auto hs = obex::ParseHeaders(ByteSpan(ok));
  ASSERT_TRUE(hs);
  ASSERT_EQ(hs->size(), 6u);
  EXPECT_EQ(*obex::TextValue((*hs)[0]), u"a");
  EXPECT_EQ(obex::FourByteValue((*hs)[1]), 16u);
  EXPECT_EQ(obex::FourByteValue((*hs)[2]), 1u);
  EXPECT_EQ((*hs)[3].value.size(), 2u);
  EXPECT_EQ((*hs)[4].value[0], 0x01);
  EXPECT_TRUE((*hs)[5].value.empty());

  // In order: a cut length field, a length below the 3-byte minimum, a length past the data, a
  // four-byte value with three bytes, a one-byte header with no byte, and a lone id after a whole
  // header.
  for (const char* bad : {"01 00", "48 0002", "48 0010 6869", "C3 000000", "97", "49 0003 48"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(obex::ParseHeaders(ByteSpan(Hex(bad))));
  }
  // Empty input is an empty header list, not a failure.
  EXPECT_TRUE(obex::ParseHeaders(ByteSpan())->empty());
}

TEST(ObexResponse, BodyComesFromTheFirstBodyHeader) {
  struct Case {
    const char* data;
    bool hasBody;
    std::string body;
  } cases[] = {
      {"48 0006 616263", true, "abc"},
      {"C3 00000003 49 0006 616263", true, "abc"},
      {"CB 00000001 01 0005 0000 4C 0006 020137 48 0004 78 49 0004 79", true, "x"},
      {"C3 00000000", false, ""},
      {"", false, ""},
  };
  // The third case holds a Body "x" before an End of body "y", and only the first counts. Without
  // any body header, hasBody is false and the body is empty, even when other headers are present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    Bytes data = Hex(c.data);
    auto r = obex::ReadResponse(obex::kSuccess, ByteSpan(data));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hasBody, c.hasBody);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
  }
  // A length of 9 claims more than the one data byte, so the whole response fails instead of
  // yielding a short body.
  Bytes broken = Hex("48 0009 61");
  EXPECT_FALSE(obex::ReadResponse(obex::kSuccess, ByteSpan(broken)));
}

TEST(ObexResponse, ConnectAnswer) {
  // Four fixed bytes: version 0x10, one more byte and the maximum packet length 0x0400. The
  // remaining 5 bytes (CB plus four) are kept as raw header bytes.
  Bytes data = Hex("10 00 0400 CB 00000001");
  auto info = obex::ParseConnectData(ByteSpan(data));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->version, 0x10);
  EXPECT_EQ(info->maxPacketLength, 0x400);
  EXPECT_EQ(info->headers.size(), 5u);
  // Fewer than the four fixed bytes, so refused.
  Bytes shortData = Hex("10 00 04");
  EXPECT_FALSE(obex::ParseConnectData(ByteSpan(shortData)));
}

struct Framed {
  std::uint8_t code;
  // Holds the data as a hex dump so that == and test failures work on readable text.
  std::string data;  // hex
  bool operator==(const Framed& o) const { return code == o.code && data == o.data; }
};

// Feeds one byte at a time. Code and Data are read as soon as a packet completes, before later
// bytes replace them. kDropped results are counted only when a counter is passed.
std::vector<Framed> FeedAll(obex::PacketReader& r, const Bytes& bytes, int* dropped = nullptr) {
  std::vector<Framed> out;
  for (std::uint8_t b : bytes) {
    auto res = r.Feed(b);
    if (res == obex::PacketReader::Result::kPacket) out.push_back({r.Code(), obex::HexDump(r.Data())});
    if (res == obex::PacketReader::Result::kDropped && dropped) ++*dropped;
  }
  return out;
}

TEST(ObexPacketReader, FramesBackToBackPackets) {
  obex::PacketReader r;
  // A length of 3 means no data. Packets follow each other with no separator.
  auto got = FeedAll(r, Hex("A0 0003  90 0008 48 0005 6869  A0 0007 10 00 0400"));
  std::vector<Framed> want = {{0xA0, ""}, {0x90, "48 00 05 68 69"}, {0xA0, "10 00 04 00"}};
  EXPECT_EQ(got, want);
  // No byte is left over once the last packet completes.
  EXPECT_EQ(r.Pending(), 0u);
}

TEST(ObexPacketReader, ImpossibleLengthsAreDroppedAndReadingGoesOn) {
  int dropped = 0;
  obex::PacketReader r(16);
  // A length of 2, then a packet longer than the buffer (skipped whole,
  // even though its bytes look like a packet), then a good one.
  auto got = FeedAll(r, Hex("A0 0002  A0 0014 A0 0003 A0 0003 A0 0003 A0 0003 A0 0003 00 00  A0 0004 01"), &dropped);
  std::vector<Framed> want = {{0xA0, "01"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(dropped, 2);
}

TEST(ObexPacketReader, ReadTimeOutsDropAPartialPacketOnlyAfterSevenInARow) {
  obex::PacketReader r;
  // 4 bytes of an 8-byte packet are now pending.
  FeedAll(r, Hex("A0 0008 48"));
  // Every timeout short of the limit keeps the partial bytes.
  for (int i = 1; i < obex_timeouts::kPartialPacketTimeouts; ++i) EXPECT_FALSE(r.OnReadTimeout()) << i;
  EXPECT_EQ(r.Pending(), 4u);
  // A byte restarts the count.
  FeedAll(r, Hex("00"));
  for (int i = 1; i < obex_timeouts::kPartialPacketTimeouts; ++i) EXPECT_FALSE(r.OnReadTimeout()) << i;
  // The timeout that reaches the limit drops the 5 pending bytes and reports it.
  EXPECT_TRUE(r.OnReadTimeout());
  EXPECT_EQ(r.Pending(), 0u);
  auto got = FeedAll(r, Hex("A0 0003"));
  ASSERT_EQ(got.size(), 1u);
  // With nothing pending, a timeout drops nothing.
  EXPECT_FALSE(r.OnReadTimeout());
}

TEST(ObexPacketReader, RequestsRoundTripThroughTheReader) {
  Bytes body(300);
  // i * 7 wraps modulo 256, so bytes differ along the body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 7);
  // 300 body bytes plus a name need several packets, which are then sent as one stream.
  auto packets = obex::BuildRequest(obex::kPut, {obex::TextHeader(obex::kName, u"file.bin")}, ByteSpan(body));
  Bytes stream;
  for (const auto& p : packets) stream.insert(stream.end(), p.bytes.begin(), p.bytes.end());
  obex::PacketReader r;
  Bytes joined;
  std::size_t seen = 0;
  for (std::uint8_t b : stream) {
    if (r.Feed(b) != obex::PacketReader::Result::kPacket) continue;
    ++seen;
    auto hs = obex::ParseHeaders(r.Data());
    ASSERT_TRUE(hs);
    for (const auto& h : *hs)
      if (h.id == obex::kBody || h.id == obex::kEndOfBody) joined.insert(joined.end(), h.value.begin(), h.value.end());
  }
  EXPECT_EQ(seen, packets.size());
  EXPECT_EQ(joined, body);
}

}  // namespace
