// SMS PDU checks and the PDUs the simulated network produces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sim/pdu.h"
#include "sim/text.h"

using namespace phonesim;

namespace {

// value() throws on a bad hex string, so every literal here has to be valid hex.
std::vector<std::uint8_t> Hex(const std::string& h) { return FromHex(h).value(); }

TEST(Pdu, InspectsAKnownSubmit) {
  // No service centre, MR 0, to +46708251358, 7-bit, relative validity,
  // "hellohello".
  auto info = InspectPdu(Hex("0011000B916407281553F80000AA0AE8329BFD4697D9EC37"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, PduType::Submit);
  // The service-centre part is only its zero length octet, and the 23 remaining octets of the 24
  // form the TPDU.
  EXPECT_EQ(info->scaOctets, 1u);
  EXPECT_EQ(info->tpduOctets, 23u);
  EXPECT_EQ(info->address, "+46708251358");
  EXPECT_EQ(info->messageReference, 0);
  EXPECT_EQ(info->scaNumber, "");
}

TEST(Pdu, RejectsMalformedPdus) {
  const char* bad[] = {
      "",                                                   // nothing
      "07",                                                 // service centre longer than the PDU
      "0011000B916407281553F80000AA0AE8329BFD4697D9EC",     // user data one octet short
      "0011000B916407281553F80000AA0AE8329BFD4697D9EC3700", // one octet too many
      "0013000B916407281553F80000AA0AE8329BFD4697D9EC37",   // reserved message type 3
      "0011001B916407281553F80000AA0AE8329BFD4697D9EC37",   // address longer than 20 digits
  };
  for (const char* h : bad) {
    std::string why;
    EXPECT_FALSE(InspectPdu(Hex(h), &why)) << h;
    // Each rejection must also come with a reason.
    EXPECT_FALSE(why.empty()) << h;
  }
}

class UtcZone : public ::testing::Test {
 protected:
  // The PDU time stamp follows local time, so the zone is forced to UTC. The previous TZ is saved,
  // including whether it was set at all.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    had_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    // tzset is called after each change so that the C library reads the restored zone.
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(UtcZone, DeliverCarriesEveryField) {
  std::time_t when = 1796294400;  // 2026-12-03 10:40:00 UTC
  auto parts = BuildDeliver("+491710760000", "+4930123456", "Hi @ home", when, 0);
  ASSERT_EQ(parts.size(), 1u);
  const auto& p = parts[0];
  auto info = InspectPdu(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, PduType::Deliver);
  EXPECT_EQ(info->scaNumber, "+491710760000");
  EXPECT_EQ(info->address, "+4930123456");
  // SCA 07 91 947101670000, first octet 04, OA 0A 91 ..., PID 00, DCS 00.
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(p.begin(), p.begin() + 8)), "0791947101670000");
  std::size_t o = 8;
  EXPECT_EQ(p[o], 0x04);
  // The address length counts digits: the 10 digits of 4930123456, swapped in pairs, fill 5
  // octets.
  EXPECT_EQ(p[o + 1], 10);  // digits
  EXPECT_EQ(p[o + 2], 0x91);
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(p.begin() + static_cast<long>(o + 3), p.begin() + static_cast<long>(o + 8))),
            "9403214365");
  std::size_t pid = o + 3 + 5;
  EXPECT_EQ(p[pid], 0x00);
  EXPECT_EQ(p[pid + 1], 0x00);
  // Time stamp: 26-12-03 10:40:00, zone 0, as swapped semi-octets.
  EXPECT_EQ(ToHex(std::vector<std::uint8_t>(p.begin() + static_cast<long>(pid + 2), p.begin() + static_cast<long>(pid + 9))),
            "62213001040000");
  std::uint8_t udl = p[pid + 9];
  // 9 characters with no extension symbols give 9 septets.
  EXPECT_EQ(udl, 9);
  auto septets = UnpackSeptets(&p[pid + 10], p.size() - pid - 10, udl);
  EXPECT_EQ(Utf32ToUtf8(FromGsmSeptets(septets)), "Hi @ home");
}

TEST(Pdu, NonGsmTextGoesUcs2) {
  auto parts = BuildDeliver("", "123", "Привет", 0, 0);
  ASSERT_EQ(parts.size(), 1u);
  auto info = InspectPdu(parts[0]);
  ASSERT_TRUE(info);
  const auto& p = parts[0];
  // The user data sits at the end of the PDU, so offsets are taken from the back. Six UCS-2
  // characters are 12 octets.
  std::uint8_t udl = p[p.size() - 12 - 1];
  EXPECT_EQ(udl, 12);
  EXPECT_EQ(p[p.size() - 12 - 1 - 8], 0x08);  // DCS before the 7 time-stamp octets
  EXPECT_EQ(p[p.size() - 12], 0x04);
  EXPECT_EQ(p[p.size() - 11], 0x1F);  // П = U+041F
}

TEST(Pdu, LongTextBecomesAConcatenatedMessage) {
  std::string text(200, 'x');
  // Splitting at 153 septets would cut the two-septet escape for '{'. The builder must move the
  // whole pair into the second part.
  text[152] = '{';  // an escape pair straddling the 153-septet boundary
  auto parts = BuildDeliver("+49", "+4912", text, 0, 42);
  ASSERT_EQ(parts.size(), 2u);
  std::string joined;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const auto& p = parts[k];
    auto info = InspectPdu(p);
    ASSERT_TRUE(info) << k;
    std::size_t o = info->scaOctets;
    EXPECT_EQ(p[o] & 0x40, 0x40);  // user-data header present
    // first octet, OA of 4 digits (4 octets), PID, DCS, time stamp: 14 octets.
    std::size_t udlAt = info->scaOctets + 14;
    std::uint8_t udl = p[udlAt];
    const std::uint8_t* ud = &p[udlAt + 1];
    EXPECT_EQ(ToHex(std::vector<std::uint8_t>(ud, ud + 6)),
              ToHex({0x05, 0x00, 0x03, 42, 2, static_cast<std::uint8_t>(k + 1)}));
    // The 6-octet header plus 1 fill bit fill 7 septets. Those are skipped from udl, and the text
    // starts one bit in.
    auto septets = UnpackSeptets(ud + 6, p.size() - udlAt - 7, udl - 7, 1);
    joined += Utf32ToUtf8(FromGsmSeptets(septets));
  }
  EXPECT_EQ(joined, text);
}

TEST(Pdu, StatusReportIsWellFormed) {
  auto p = BuildStatusReport("+491710760000", 17, "+4915112345678", 0, 0, 0x41);
  auto info = InspectPdu(p);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, PduType::StatusReport);
  EXPECT_EQ(info->messageReference, 17);
  EXPECT_EQ(info->address, "+4915112345678");
  // The status byte passed in is the last octet of the report.
  EXPECT_EQ(p.back(), 0x41);
}

TEST(Text, SeptetPackingRoundTripsWithFill) {
  std::vector<std::uint8_t> s;
  for (int i = 0; i < 20; ++i) s.push_back(static_cast<std::uint8_t>((i * 37) & 0x7F));
  for (int fill = 0; fill < 7; ++fill) {
    auto packed = PackSeptets(s, fill);
    // The packed size is the bit total rounded up to whole octets: with fill 0, 20 septets give
    // 140 bits, which is 18 octets.
    EXPECT_EQ(packed.size(), (fill + s.size() * 7 + 7) / 8);
    EXPECT_EQ(UnpackSeptets(packed.data(), packed.size(), s.size(), fill), s) << fill;
  }
  // "hellohello" as 03.40's own example packs it.
  auto hello = ToGsmSeptets(U"hellohello").value();
  EXPECT_EQ(ToHex(PackSeptets(hello)), "E8329BFD4697D9EC37");
}

TEST(Text, CharsetsRoundTrip) {
  const std::string name = "Zoé {x} €5";
  for (Charset c : {Charset::Gsm, Charset::Ucs2}) {
    // The name holds an accented letter, braces and the euro sign to test the round trip in both
    // charsets.
    auto back = DecodeFromTe(EncodeForTe(name, c), c);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, name) << CharsetName(c);
  }
  // Latin-1 has no euro sign, so it becomes '?'.
  EXPECT_EQ(EncodeForTe("€", Charset::Latin1), "?");
  // '@' is septet 0 in the GSM alphabet.
  EXPECT_EQ(EncodeForTe("@", Charset::Gsm), std::string(1, '\0'));
  EXPECT_EQ(EncodeForTe("é", Charset::Ucs2), "00E9");
  // UCS-2 text is four hex digits per unit, so three digits are refused, and 0x80 is above any
  // septet value.
  EXPECT_FALSE(DecodeFromTe("00E", Charset::Ucs2));
  EXPECT_FALSE(DecodeFromTe("\x80", Charset::Gsm));
}

}  // namespace
