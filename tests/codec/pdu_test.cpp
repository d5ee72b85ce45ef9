/*
 * Tests the SMS PDU codec from several sides: hex PDUs from JSON fixtures are decoded and checked
 * field by field, malformed hex must be refused with a specific error code, and addresses and
 * stored PDUs are encoded. Most tests chain the builders into the decoder. Text is split into
 * transfer units by BuildTextTransferUnits, TransferUnitPart cuts out one part, BuildSubmitPdu
 * wraps it, and DecodeSmsPduHex must give the text back. A fault in any link therefore shows up as
 * a mismatch. One fixture also pins the SUBMIT octets to an independent encoder, and a table pins
 * the data coding octet chosen for each kind and alphabet.
 */
#include "device/codec/pdu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "device/codec/outgoing.h"

namespace {
// Fixture values are UTF-8 JSON strings, so decoded text is converted before it is compared.
std::string Utf8(const CString& s) { return s.ToUtf8(); }
// A null time maps to the empty string, so a fixture entry with an empty time matches a message
// that carries no timestamp.
std::string Iso(const CTime& t) { return t.IsNull() ? std::string() : t.FormatIso().ToUtf8(); }
}  // namespace

// Every PDU of the fixture decodes to what python-gammu read from it
// (make_pdu_fixture.py keeps the fixture honest against the live library).
TEST(PduDecode, AgreesWithIndependentDecoder) {
  // The fixture path comes from a build macro. The test stops at once if the file cannot be
  // opened, instead of passing over zero cases.
  std::ifstream in(QUILLON_PDU_FIXTURE);
  ASSERT_TRUE(in) << QUILLON_PDU_FIXTURE;
  nlohmann::json cases = nlohmann::json::parse(in);
  // A floor of ten cases makes a truncated or emptied fixture fail rather than pass.
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    // Each failure is tagged with the fixture case's name, since all cases run in one test.
    SCOPED_TRACE(c["name"].get<std::string>());
    const auto& e = c["expected"];
    _SSMSMessage m;
    ASSERT_EQ(DecodeSmsPduHex(c["pdu"].get<std::string>(), m), S_OK);
    EXPECT_EQ(m.kind, e["kind"].get<int>());
    EXPECT_EQ(Utf8(m.serviceCentre), e["service_centre"].get<std::string>());
    // Every fixture message carries exactly one number, so index 0 is the only one to compare.
    ASSERT_EQ(m.numbers.size(), 1u);
    EXPECT_EQ(Utf8(m.numbers[0]), e["number"].get<std::string>());
    EXPECT_EQ(m.reference, e["reference"].get<int>());
    EXPECT_EQ(m.partNumber, e["part_number"].get<int>());
    EXPECT_EQ(m.partCount, e["part_count"].get<int>());
    // Status reports have no text or coding to compare. Only the two times and the delivery state
    // are checked, and the loop moves on.
    if (m.kind == SMS_KIND_STATUS_REPORT) {
      EXPECT_EQ(Iso(m.sentTime), e["sent_time"].get<std::string>());
      EXPECT_EQ(Iso(m.time), e["time"].get<std::string>());
      const int st = e["delivery_status"].get<int>();
      // Maps the fixture's status octet to the decoder's flag, with bit 0x40 tested first: 0x00
      // gives delivered, 0x21 gives pending, and 0x41 or 0x60 give failed.
      const int expected = st & 0x40 ? SMS_REPORT_FAILED : st & 0x20 ? SMS_REPORT_PENDING : SMS_REPORT_DELIVERED;
      EXPECT_EQ(m.flags, expected);
      continue;
    }
    EXPECT_EQ(m.coding, e["coding"].get<int>());
    // Flags are compared by equality, so any extra flag bit next to the concatenation flag would
    // read as not concatenated.
    EXPECT_EQ(m.flags == SMS_FLAG_CONCATENATED, e["concatenated"].get<bool>());
    // Eight-bit text holds one octet per UTF-16 unit. Only the low byte of each unit is printed as
    // two uppercase hex digits, so the unit 0x00A5 becomes "A5", matching the fixture's hex text.
    if (m.coding == SMS_CODING_8BIT) {
      std::string hex;
      for (int i = 0; i < m.text.GetLength(); ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", m.text.GetAt(i) & 0xFF);
        hex += b;
      }
      EXPECT_EQ(hex, e["text"].get<std::string>());
    } else {
      EXPECT_EQ(Utf8(m.text), e["text"].get<std::string>());
    }
    // Only DELIVER messages carry a timestamp to compare. A decoded SUBMIT is expected to come
    // back marked as sent.
    if (m.kind == SMS_KIND_DELIVER) EXPECT_EQ(Iso(m.time), e["time"].get<std::string>());
    if (m.kind == SMS_KIND_SUBMIT) EXPECT_EQ(m.status, SMS_STATUS_SENT);
  }
}

// The error code tells the failures apart. Hex that is syntactically bad, and the reserved message
// type, give E_FAIL. A PDU that is well formed hex but too short for its own length fields gives
// SMS_E_BAD_PDU, as does the empty string.
TEST(PduDecode, MalformedInputIsRefusedWithoutReadingPastTheEnd) {
  struct Case {
    std::string hex;
    HRESULT expected;
  } cases[] = {
      {"", SMS_E_BAD_PDU},
      {"079", E_FAIL},                        // odd number of digits
      {"07ZZ", E_FAIL},                       // not hexadecimal
      {"07914477009000", SMS_E_BAD_PDU},      // ends inside the service centre
      {"0003", E_FAIL},                       // reserved message type
      {"0004", SMS_E_BAD_PDU},                // deliver without originator
      {"00040C914477", SMS_E_BAD_PDU},        // originator cut short
      {"00040C91447700091032000052304151906240", SMS_E_BAD_PDU},  // no user-data length
      {"00040C9144770009103200005230415190624010C8", SMS_E_BAD_PDU},  // 16 septets claimed, one octet there
      {"0006420C914477000910325212411800000052", SMS_E_BAD_PDU},    // report without discharge time
      {"00440C914477000910320000523041519062400C0A0003", SMS_E_BAD_PDU},  // header longer than user data
  };
  for (const auto& c : cases) {
    // A fresh record for every case, so nothing decoded from an earlier case can mask a failure.
    _SSMSMessage m;
    EXPECT_EQ(DecodeSmsPduHex(c.hex, m), c.expected) << c.hex;
  }
}

TEST(PduDecode, UnknownHeaderElementMakesTheTextUndisplayable) {
  // A port-addressed (application port) element instead of concatenation.
  _SSMSMessage m;
  ASSERT_EQ(DecodeSmsPduHex("00440C9144770009103200045230415190624009060504158200000A0B", m), S_OK);
  // Any header element other than concatenation leaves the coding as NONE and replaces the text
  // with the kSmsNotDisplayable constant, instead of showing the payload.
  EXPECT_EQ(m.coding, SMS_CODING_NONE);
  EXPECT_EQ(m.text, CString(kSmsNotDisplayable));
}

TEST(PduDecode, UnsupportedFirstOctetBitsGiveAnEmptyReadMessage) {
  _SSMSMessage m;
  // The service centre is decoded before the first octet is judged. It therefore survives even
  // though number and text are skipped and the call still returns S_OK.
  ASSERT_EQ(DecodeSmsPduHex("07914477000900100C0C914477000910320000523041519062400141", m), S_OK);
  EXPECT_EQ(m.kind, SMS_KIND_DELIVER);
  EXPECT_EQ(m.status, SMS_STATUS_READ);
  EXPECT_TRUE(m.text.IsEmpty());
  EXPECT_TRUE(m.numbers.empty());
  EXPECT_EQ(m.serviceCentre, CString(u"+447700900001"));
}

TEST(AddressEncoding, Forms) {
  // True selects the service-centre form, whose length octet counts octets (07 = type octet + 6
  // digit octets). False gives the address form, whose length counts digits (0C = 12). Type 91
  // marks a leading '+'.
  EXPECT_EQ(EncodeAddressHex(CString(u"+447700900123"), true).value(), "0791447700091032");
  EXPECT_EQ(EncodeAddressHex(CString(u"+447700900123"), false).value(), "0C91447700091032");
  // Digits are nibble-swapped, and an odd count is padded with F: "12345" gives 21 43 F5, with
  // type 81 because there is no plus.
  EXPECT_EQ(EncodeAddressHex(CString(u"12345"), false).value(), "05812143F5");
  // '*' and '#' are encoded as the nibbles A and B: the pairs (*,1), (0,0) and (#,F) give 1A 00
  // FB.
  EXPECT_EQ(EncodeAddressHex(CString(u"*100#"), false).value(), "05811A00FB");
  // An empty number, or a lone '+', encodes as a bare zero length octet in either form.
  EXPECT_EQ(EncodeAddressHex(CString(), true).value(), "00");
  EXPECT_EQ(EncodeAddressHex(CString(u"+"), false).value(), "00");
  // Quotes, line ends, Ctrl-Z and letters never reach the phone.
  for (const char16_t* bad : {u"123\"", u"12\r\nAT+CMGD=1", u"12\x1A", u"0800-FLOWERS", u"1+2"})
    EXPECT_FALSE(EncodeAddressHex(CString(bad), false)) << CString(bad).ToUtf8();
}

// A record is built into a stored PDU and decoded again, covering each kind, status and coding
// once.
TEST(StoredPdu, RoundTripsThroughTheDecoder) {
  struct Case {
    std::int16_t kind, status;
    std::uint8_t coding;
    const char16_t* text;
    std::uint16_t parts;
  } cases[] = {
      {SMS_KIND_DELIVER, SMS_STATUS_UNREAD, SMS_CODING_GSM, u"Stored hello", 1},
      {SMS_KIND_DELIVER, SMS_STATUS_READ, SMS_CODING_UCS2, u"\u041F\u0440\u0438\u0432\u0435\u0442", 1},
      {SMS_KIND_SUBMIT, SMS_STATUS_UNSENT, SMS_CODING_GSM, u"part two text", 2},
      {SMS_KIND_SUBMIT, SMS_STATUS_SENT, SMS_CODING_8BIT, u"bytes", 1},
  };
  for (const auto& c : cases) {
    _SSMSMessage m;
    m.kind = c.kind;
    m.status = c.status;
    m.coding = c.coding;
    m.text = c.text;
    m.serviceCentre = u"+447700900001";
    m.numbers.push_back(u"+447700900123");
    // A last-second leap-day stamp exercises the widest digit values of the swapped-nibble time.
    // Only DELIVER gets it back.
    m.time = CTime(2024, 2, 29, 23, 59, 58);
    m.reference = 0x1A5;
    m.partCount = c.parts;
    // The part number equals the count, so the two-part case is stored as the last part.
    m.partNumber = c.parts;
    auto hex = BuildStoredPdu(m);
    ASSERT_TRUE(hex);
    _SSMSMessage back;
    ASSERT_EQ(DecodeSmsPduHex(*hex, back), S_OK) << *hex;
    EXPECT_EQ(back.kind, c.kind);
    EXPECT_EQ(back.text, m.text);
    EXPECT_EQ(back.coding, c.coding);
    EXPECT_EQ(back.numbers, m.numbers);
    EXPECT_EQ(back.serviceCentre, m.serviceCentre);
    EXPECT_EQ(back.partCount, c.parts);
    if (c.parts > 1) EXPECT_EQ(back.reference, 0xA5);  // only the low octet is stored
    if (c.kind == SMS_KIND_DELIVER) EXPECT_EQ(back.time, m.time);
  }
  _SSMSMessage report;
  report.kind = SMS_KIND_STATUS_REPORT;
  // A status report has no stored form: the builder returns an empty optional.
  EXPECT_FALSE(BuildStoredPdu(report));
}

// Length octets of the first and second part. For 7-bit text they count septets, and a split adds
// a 6-octet header worth 7 septets: 161 characters give 153 + 7 = 160 and 8 + 7 = 15. For UCS2
// they count octets: 71 characters give 67 × 2 + 6 = 140 and 4 × 2 + 6 = 14.
TEST(TransferUnits, TextPartsAndLengthOctets) {
  struct Case {
    int chars;
    std::uint16_t alphabet;
    std::vector<int> lengthOctets;
  } cases[] = {
      {160, 1, {160}}, {161, 1, {160, 15}}, {70, 4, {140}}, {71, 4, {140, 14}}, {140, 2, {140}}, {141, 2, {140, 13}},
  };
  for (const auto& c : cases) {
    // Zhe is outside the 7-bit alphabet, so text for alphabet 4 cannot be reduced and must go as
    // two-octet units.
    CString text(std::u16string(static_cast<std::size_t>(c.chars), c.alphabet == 4 ? u'\u0416' : u'a'));
    TransferUnits t = BuildTextTransferUnits(text, c.alphabet, 0x1234);
    ASSERT_EQ(t.partCount, c.lengthOctets.size()) << c.chars;
    EXPECT_EQ(t.hasHeader, c.lengthOctets.size() > 1);
    for (std::size_t p = 0; p < c.lengthOctets.size(); ++p) {
      std::size_t size = 0;
      const std::uint8_t* part = TransferUnitPart(t.block.data(), t.block.size(), static_cast<std::uint16_t>(p + 1),
                                                  t.partCount, &size);
      ASSERT_NE(part, nullptr);
      EXPECT_EQ(part[0], c.lengthOctets[p]) << c.chars << " part " << p + 1;
      // The concatenation header follows the length octet: its length 05, then element, element
      // length, the reference's low octet at index 4, the part count, and the part number at index
      // 6.
      if (t.partCount > 1) {
        EXPECT_EQ(part[1], 0x05);
        EXPECT_EQ(part[4], 0x34);  // low octet of the reference
        EXPECT_EQ(part[6], p + 1);
      }
    }
    // A single 160-character 7-bit part is one length octet followed by 160 × 7 / 8 = 140 packed
    // octets.
    if (c.chars == 160) EXPECT_EQ(t.block.size(), 141u);
  }
}

TEST(TransferUnits, SubmitPdusOfALongTextDecodeBackToIt) {
  std::u16string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char16_t>(u'A' + i % 26);
  // 300 letters exceed 160 septets, so they go as 153 + 147 characters in two parts.
  TransferUnits t = BuildTextTransferUnits(CString(text), 1, 77);
  ASSERT_EQ(t.partCount, 2);
  CString joined;
  for (std::uint16_t p = 1; p <= t.partCount; ++p) {
    std::size_t size = 0;
    const std::uint8_t* ud = TransferUnitPart(t.block.data(), t.block.size(), p, t.partCount, &size);
    SubmitPart part;
    part.serviceCentre = u"+447700900001";
    part.recipient = u"+447700900123";
    // Only the last part asks for a status report, which the first-octet check below depends on.
    part.reportRequested = p == t.partCount;
    part.hasHeader = t.hasHeader;
    part.dcs = OutgoingDcs(SMS_KIND_SUBMIT, 1, false);
    part.validity = 167;
    part.userData = ud;
    part.userDataSize = size;
    auto pdu = BuildSubmitPdu(part);
    ASSERT_TRUE(pdu);
    // tpduLength counts the octets after the service-centre field. "+447700900001" takes 8 octets
    // (07 91 + 6 digit octets), which is 16 hex digits.
    EXPECT_EQ(pdu->tpduLength * 2 + 16, static_cast<int>(pdu->hex.size()));  // 16 = service-centre digits
    if (part.reportRequested) EXPECT_EQ(pdu->hex.substr(16, 2), "71");  // report + header
    _SSMSMessage m;
    ASSERT_EQ(DecodeSmsPduHex(pdu->hex, m), S_OK);
    EXPECT_EQ(m.partNumber, p);
    EXPECT_EQ(m.partCount, 2);
    joined += m.text;
  }
  EXPECT_EQ(joined, CString(text));
}

// Texts with characters of the extension table, as python-gammu encodes them
// (make_pdu_fixture.py --text): our encoder writes the same SUBMIT PDUs,
// part for part, and our decoder reads the text back.
TEST(GsmExtensionPdus, SameOctetsAsIndependentEncoder) {
  std::ifstream in(QUILLON_GSM_TEXT_FIXTURE);
  ASSERT_TRUE(in) << QUILLON_GSM_TEXT_FIXTURE;
  nlohmann::json cases = nlohmann::json::parse(in);
  ASSERT_GE(cases.size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const CString text = CString::FromUtf8(c["text"].get<std::string>());
    const auto& pdus = c["pdus"];
    // The encoder draws its reference at random: take it from its first part.
    _SSMSMessage first;
    ASSERT_EQ(DecodeSmsPduHex(pdus[0].get<std::string>(), first), S_OK);
    // The header carries the reference, so the encoder's random one is reused and the octets can
    // match exactly.
    TransferUnits t = BuildTextTransferUnits(text, SMS_CODING_GSM, first.reference);
    EXPECT_EQ(t.text, text);  // nothing needed replacing
    // Our split must yield as many parts as the other encoder wrote.
    ASSERT_EQ(t.partCount, pdus.size());
    CString joined;
    for (std::uint16_t p = 1; p <= t.partCount; ++p) {
      const std::string expected = pdus[p - 1].get<std::string>();
      std::size_t size = 0;
      const std::uint8_t* ud = TransferUnitPart(t.block.data(), t.block.size(), p, t.partCount, &size);
      ASSERT_NE(ud, nullptr);
      SubmitPart part;
      part.serviceCentre = u"+447700900001";
      part.recipient = u"+447700900123";
      part.hasHeader = t.hasHeader;
      part.dcs = OutgoingDcs(SMS_KIND_SUBMIT, SMS_CODING_GSM, false);
      part.validity = 0;  // what the other encoder writes when none is asked for
      part.userData = ud;
      part.userDataSize = size;
      auto pdu = BuildSubmitPdu(part);
      ASSERT_TRUE(pdu);
      // Exact hex equality, part for part. The fixture's PDU, not ours, is then decoded, so the
      // decoder is checked independently of our encoder.
      EXPECT_EQ(pdu->hex, expected) << "part " << p;
      _SSMSMessage m;
      ASSERT_EQ(DecodeSmsPduHex(expected, m), S_OK);
      EXPECT_EQ(m.coding, SMS_CODING_GSM);
      joined += m.text;
    }
    EXPECT_EQ(joined, text);
  }
}

TEST(GsmExtensionPdus, ReceivedMessagesReadAsSent) {
  // Deliver PDUs from a centre: "12,50 \u20AC" and "{ok}" (7 + 1 and 4 + 2 septets).
  struct Case {
    const char* hex;
    const char16_t* text;
  } cases[] = {
      {"0791447700090010" "04" "0C91447700091032" "0000" "52304151906240" "08" "3119AB06036DCA", u"12,50 \u20AC"},
      {"0791447700090010" "04" "0C91447700091032" "0000" "52304151906240" "06" "1BD47BBD4901", u"{ok}"},
  };
  for (const auto& c : cases) {
    _SSMSMessage m;
    ASSERT_EQ(DecodeSmsPduHex(c.hex, m), S_OK) << c.hex;
    EXPECT_EQ(m.kind, SMS_KIND_DELIVER);
    EXPECT_EQ(m.text, CString(c.text));
  }
}

TEST(GsmExtensionPdus, StoredMessagesCountSeptets) {
  // A stored 7-bit message: the user-data length counts two septets for the
  // euro sign, and a character the alphabet lacks goes as its replacement.
  _SSMSMessage m;
  m.kind = SMS_KIND_SUBMIT;
  m.status = SMS_STATUS_UNSENT;
  m.coding = SMS_CODING_GSM;
  m.text = u"5 \u20AC \u0416";
  m.numbers.push_back(u"+447700900123");
  auto hex = BuildStoredPdu(m);
  ASSERT_TRUE(hex);
  // ... 00 (PID) 00 (DCS) A7 (validity) then the length: 5 characters, 6 septets.
  const std::size_t udl = hex->find("0000A7");
  ASSERT_NE(udl, std::string::npos);
  EXPECT_EQ(hex->substr(udl + 6, 2), "06");
  _SSMSMessage back;
  ASSERT_EQ(DecodeSmsPduHex(*hex, back), S_OK);
  // Zhe was replaced by '?' before packing, so the decoder can only return the replacement.
  EXPECT_EQ(back.text, CString(u"5 \u20AC ?"));
}

// Every smart kind is binary data whatever alphabet its record names; only
// text follows the alphabet.
TEST(OutgoingDcs, SmartKindsAreEightBitWhateverTheAlphabet) {
  struct Case {
    std::int16_t kind;
    std::uint16_t alphabet;
    bool flash;
    std::uint8_t dcs;
  } cases[] = {
      {SMS_KIND_SUBMIT, SMS_CODING_NONE, false, 0x00}, {SMS_KIND_SUBMIT, SMS_CODING_8BIT, false, 0x04},
      {SMS_KIND_SUBMIT, SMS_CODING_UCS2, true, 0x18},  {4, SMS_CODING_NONE, false, 0x04},
      {4, SMS_CODING_UCS2, false, 0x04},               {5, SMS_CODING_NONE, false, 0x04},
      {6, SMS_CODING_NONE, false, 0x04},               {7, SMS_CODING_GSM, true, 0x14},
  };
  // Flash adds 0x10 to the octet: UCS2 (0x08) with flash gives 0x18, and kind 7 with flash gives
  // 0x04 | 0x10 = 0x14 even though its alphabet names GSM.
  for (const Case& c : cases)
    EXPECT_EQ(c.dcs, OutgoingDcs(c.kind, c.alphabet, c.flash)) << "kind " << c.kind << " alphabet " << c.alphabet;
}
