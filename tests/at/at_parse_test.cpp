/*
 * Checks the pure AT text helpers one by one: reply parsers, number and name filters, final-result
 * classifiers and the timeout table. Most tests are tables of input lines with the expected
 * outcome, looped with the line streamed into each failure message so a broken case names itself.
 * Each parser returns an optional, and tests assert both the parsed fields and the lines that must
 * give no value. None of these tests opens a link or needs a phone.
 */
#include "device/at/at_parse.h"

#include <gtest/gtest.h>

#include "device/at/at_timeouts.h"

namespace {

// Level is rssi * 100 / 31 with integer division: 15 gives 1500 / 31 = 48, 31 gives 100, and 99 is
// not clamped, giving 9900 / 31 = 319.
TEST(AtParse, SignalLevel) {
  struct Case {
    const char* line;
    std::int32_t level;
  } cases[] = {
      {"+CSQ: 31,99", 100},
      {"+CSQ: 15,99", 48},
      {"+csq: 0,0", 0},
      {"+CSQ: 99,99", 319},  // "not known" as the phone reports it
  };
  for (const auto& c : cases) {
    auto v = at::ParseSignalLevel(CString(c.line));
    ASSERT_TRUE(v) << c.line;
    EXPECT_EQ(*v, c.level) << c.line;
  }
  // A line with another prefix, or one with empty fields, must give no value rather than a zero
  // level.
  EXPECT_FALSE(at::ParseSignalLevel(CString("+CBC: 0,80")));
  EXPECT_FALSE(at::ParseSignalLevel(CString("+CSQ: ,")));
}

TEST(AtParse, BatteryLevel) {
  EXPECT_EQ(at::ParseBatteryLevel(CString("+CBC: 0,80")), 80);
  EXPECT_EQ(at::ParseBatteryLevel(CString("+CBC: 1,100")), 100);
  // A lone field still parses, and the level comes out as 0.
  EXPECT_EQ(at::ParseBatteryLevel(CString("+CBC: 55")), 0);
  EXPECT_FALSE(at::ParseBatteryLevel(CString("OK")));
}

TEST(AtParse, ServiceCentre) {
  // The leading plus is kept or added for type 145, so both spellings give the same text; with
  // type 129 no plus is added.
  EXPECT_EQ(*at::ParseServiceCentre(CString("+CSCA: \"447785016005\",145")), CString(u"+447785016005"));
  EXPECT_EQ(*at::ParseServiceCentre(CString("+CSCA: \"+447785016005\",145")), CString(u"+447785016005"));
  EXPECT_EQ(*at::ParseServiceCentre(CString("+CSCA: \"0170760000\",129")), CString(u"0170760000"));
  EXPECT_EQ(*at::ParseServiceCentre(CString("+CSCA: \"\",129")), CString(u""));
  EXPECT_FALSE(at::ParseServiceCentre(CString("+CSQ: 1,2")));
}

TEST(AtParse, CurrentNetwork) {
  // Country is the first three digits of the numeric operator and the rest is the network, so
  // "23415" splits into 234 and 15.
  auto n = at::ParseCurrentNetwork(CString("+COPS: (2,\"Vodafone\",\"Voda\",\"23415\"),(3,\"O2\",\"O2\",\"23410\"),,(0-4),(0-2)"));
  ASSERT_TRUE(n);
  EXPECT_EQ(n->country, CString(u"234"));
  EXPECT_EQ(n->op, CString(u"15"));
  // Only the first listed operator can be the current one.
  n = at::ParseCurrentNetwork(CString("+COPS: (1,\"A\",\"A\",\"26201\"),(2,\"B\",\"B\",\"26202\")"));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->country.IsEmpty());
  EXPECT_TRUE(n->op.IsEmpty());
  // A four-digit operator code is still accepted, but yields no country.
  n = at::ParseCurrentNetwork(CString("+COPS: (2,\"A\",\"A\",\"2620\")"));
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->country.IsEmpty());
}

// Expected picks from each offered list: for mode, 1 out of (0-2) and 3 out of (0-3); for mt, 1
// out of (0-3) and 2 out of (0,2). A list holding one value gives that value, and an empty reply
// gives all zeros.
TEST(AtParse, CnmiChoice) {
  struct Case {
    const char* line;
    int mode, mt, bm, ds;
  } cases[] = {
      {"+CNMI: (0-2),(0-3),(0),(0-2)", 1, 1, 0, 1},
      {"+CNMI: (0-3),(0,2),(0),(0)", 3, 2, 0, 0},
      {"+CNMI: (2),(0),(0),(0)", 2, 0, 0, 0},
      {"+CNMI: (0),(0),(0),(0)", 0, 0, 0, 0},
      {"+CNMI: ", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto lists = at::ParseCnmiRanges(CString(c.line));
    ASSERT_TRUE(lists) << c.line;
    auto ch = at::ChooseCnmi(*lists);
    EXPECT_EQ(ch.mode, c.mode) << c.line;
    EXPECT_EQ(ch.mt, c.mt) << c.line;
    EXPECT_EQ(ch.bm, c.bm) << c.line;
    EXPECT_EQ(ch.ds, c.ds) << c.line;
  }
}

// With a known SIM capacity, "mt" indices above it move to phone memory (25 with capacity 20 gives
// index 5, memory 1), while 20 stays in memory 2. An unknown capacity (-1) refuses "mt", and index
// 0, "sr" or a missing index give no location.
TEST(AtParse, NewMessageIndication) {
  struct Case {
    const char* line;
    std::int32_t capacity;
    bool queued;
    std::uint16_t index;
    std::int16_t memory;
  } cases[] = {
      {"+cmti: \"sm\",3", -1, true, 3, 2},
      {"+cmti: \"me\",12", -1, true, 12, 1},
      {"+cmti: \"mt\",25", 20, true, 5, 1},
      {"+cmti: \"mt\",20", 20, true, 20, 2},
      {"+cmti: \"mt\",25", -1, false, 0, 0},
      {"+cmti: \"sm\",0", -1, false, 0, 0},
      {"+cmti: \"sr\",4", -1, false, 0, 0},
      {"+cmti: \"sm\"", -1, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Each line goes through at::Folded before it is parsed.
    auto loc = at::ParseNewMessageIndication(at::Folded(CString(c.line)), c.capacity);
    ASSERT_EQ(loc.has_value(), c.queued) << c.line;
    if (!loc) continue;
    EXPECT_EQ(loc->folder, 1u);
    EXPECT_EQ(loc->index, c.index) << c.line;
    EXPECT_EQ(loc->memory, c.memory) << c.line;
  }
}

TEST(AtParse, CallerId) {
  // An empty quoted number is still a caller id, but an unquoted number is refused.
  EXPECT_EQ(*at::ParseCallerId(CString("+CLIP: \"12345\",129")), CString(u"12345"));
  EXPECT_EQ(*at::ParseCallerId(CString("+CLIP: \"\",128")), CString(u""));
  EXPECT_FALSE(at::ParseCallerId(CString("+CLIP: 12345")));
}

// Digits, plus, star, hash and p pass; quotes, CR, LF, Ctrl-Z, ESC, semicolons and spaces are
// refused, since any of them could end the quoted dial string.
TEST(AtParse, NumbersThatCouldInjectCommandsAreRefused) {
  for (const char16_t* ok : {u"+4917012345", u"*100#", u"0301234p56", u"112"}) EXPECT_TRUE(at::IsSafeNumber(ok)) << ToUtf8(ok);
  for (const char16_t* bad : {u"123\";+CMGD=1", u"123\r", u"123\nATH", u"12\x1A", u"12;", u"12 34", u"12\x1B"})
    EXPECT_FALSE(at::IsSafeNumber(bad));
}

// Spaces, brackets, dashes, dots and no-break spaces are dropped, but quotes, semicolons and CR
// survive, so a normalized number must still pass IsSafeNumber.
TEST(AtParse, NumbersLoseTheFormattingPeopleType) {
  struct Case {
    const char16_t* typed;
    const char16_t* normal;
  } cases[] = {
      {u"+49 170 1234567", u"+491701234567"}, {u"(030) 123-456", u"030123456"}, {u"030.123.456", u"030123456"},
      {u"[030] 12\u00A034", u"0301234"},       {u"12\"34", u"12\"34"},          {u"12;34\r", u"12;34\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(at::NormalizeNumber(CString(c.typed)), CString(c.normal)) << ToUtf8(c.typed);
}

// A bare line of digits counts as both a model and a serial number, bare text counts only as a
// model, and an echoed command or an empty line counts as neither.
TEST(AtParse, ModelAndSerialNumberAnswers) {
  struct Case {
    const char* line;
    const char16_t* model;   // null: not a model answer
    const char16_t* serial;  // null: not a serial number answer
  } cases[] = {
      {"Nokia 6310i", u"Nokia 6310i", nullptr},
      {"+CGMM: \"Sim 2\"", u"Sim 2", nullptr},
      {"490154203237518", u"490154203237518", u"490154203237518"},
      {"+CGSN: 490154203237518", nullptr, u"490154203237518"},
      {"+CPBR: 4,\"0301234\",129,\"Bob\"", nullptr, nullptr},
      {"AT+CGMM", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    auto model = at::ParseModelAnswer(CString(c.line));
    auto serial = at::ParseSerialNumberAnswer(CString(c.line));
    if (c.model)
      EXPECT_EQ(model, std::optional<CString>(CString(c.model))) << c.line;
    else
      EXPECT_FALSE(model) << c.line;
    if (c.serial)
      EXPECT_EQ(serial, std::optional<CString>(CString(c.serial))) << c.line;
    else
      EXPECT_FALSE(serial) << c.line;
  }
}

TEST(AtParse, QuotedNamesLoseQuotesAndControls) {
  // Double quotes become apostrophes and CR, LF, Ctrl-Z and ESC are removed, while letters beyond
  // ASCII are kept.
  EXPECT_EQ(at::SanitizeQuotedText(CString(u"Ann \"Bo\"\r\n\x1A\x1B End")), CString(u"Ann 'Bo' End"));
  EXPECT_EQ(at::SanitizeQuotedText(CString(u"Müller")), CString(u"Müller"));
}

// Pins every timing constant, so changing one value means changing this table too.
TEST(AtTimeouts, TableHoldsTheProtocolValues) {
  using namespace at_timeouts;
  EXPECT_EQ(kDrainMs, 100u);
  EXPECT_EQ(kReaderReadMs, 1000u);
  EXPECT_EQ(kPartialLineTimeouts, 7);
  EXPECT_EQ(kPromptTakeMs, 1500u);
  EXPECT_EQ(kResponseTakeMs, 500u);
  EXPECT_EQ(kLongWaitOkTakeMs, 3000u);
  EXPECT_EQ(kLineBufferBytes, 16384u);
  EXPECT_EQ(kSimpleCommandMs, 1000u);
  EXPECT_EQ(kMessageFormatFirstMs, 3000u);
  EXPECT_EQ(kMessageFormatNextMs, 1000u);
  EXPECT_EQ(kHandshakeLineMs, 2000u);
  EXPECT_EQ(kBluetoothHandshakeLineMs, 1000u);
  EXPECT_EQ(kInfraConnectAttempts, 2);
  EXPECT_EQ(kSerialSettleMs, 500u);
  EXPECT_EQ(kSignalMs, 1000u);
  EXPECT_EQ(kBatteryMs, 1000u);
  EXPECT_EQ(kModelMs, 1500u);
  EXPECT_EQ(kModelAttempts, 5);
  EXPECT_EQ(kImeiFirstMs, 3000u);
  EXPECT_EQ(kImeiNextMs, 1000u);
  EXPECT_EQ(kCentreFirstMs, 3000u);
  EXPECT_EQ(kCentreNextMs, 1000u);
  EXPECT_EQ(kNetworkFirstMs, 20000u);
  EXPECT_EQ(kNetworkNextMs, 1000u);
  EXPECT_EQ(kCharsetMs, 3000u);
  EXPECT_EQ(kCnmiFirstMs, 3000u);
  EXPECT_EQ(kCnmiNextMs, 1000u);
  EXPECT_EQ(kCnmiAttempts, 3);
  EXPECT_EQ(kObexSwitchFirstMs, 3000u);
  EXPECT_EQ(kObexSwitchNextMs, 1000u);
}

}  // namespace

namespace {
TEST(AtParse, FinalResults) {
  // Error results match in any case and with surrounding spaces, and lines that only begin like
  // +CMEE or +CMS are not final errors.
  for (const char* e : {"ERROR", "error", "+CME ERROR: 10", "+CMS ERROR: 500", " ERROR "})
    EXPECT_TRUE(at::IsFinalError(at::Folded(CString(e)))) << e;
  for (const char* n : {"OK", "+CMEE: 1", "+CMS: 3", "RING"}) EXPECT_FALSE(at::IsFinalError(at::Folded(CString(n)))) << n;
  EXPECT_TRUE(at::IsFinalOk(at::Folded(CString("ok"))));
  EXPECT_FALSE(at::IsFinalOk(at::Folded(CString("+CSQ: 1,2"))));
}
// Numbers keep only their digits plus the type's sign, so "030-12 34" becomes 0301234.
TEST(AtParse, PhonebookEntry) {
  struct Case {
    const char* line;
    int index;
    const char16_t* number;
    int type;
    const char16_t* name;
  } cases[] = {
      // The digit filter drops a plus; type 145 puts exactly one back.
      {"+CPBR: 1,\"+491701234567\",145,\"Alice\"", 1, u"+491701234567", 145, u"Alice"},
      {"+CPBR: 2,\"491701234567\",145,\"Bob\"", 2, u"+491701234567", 145, u"Bob"},
      {"+CPBR: 3,\"+491701234567\",129,\"Carol\"", 3, u"491701234567", 129, u"Carol"},
      {"+cpbr:  12,\"030-12 34\",129,  \"Dave\"  ", 12, u"0301234", 129, u"Dave"},
      // Inner quotes and commas stay; only the outer pair goes.
      {"+CPBR: 4,\"1\",129,\"Ed \"the\" Smith, Jr\"", 4, u"1", 129, u"Ed \"the\" Smith, Jr"},
      {"+CPBR: 5,\"\",129,\"\"", 5, u"", 129, u""},
      // Fields after the name on newer phones: hidden, group, e-mail.
      {"+CPBR: 6,\"0301234\",129,\"Alice\",0", 6, u"0301234", 129, u"Alice"},
      {"+CPBR: 7,\"0301234\",129,\"Bob\",0,\"\",0,\"bob@example.org\"", 7, u"0301234", 129, u"Bob"},
      {"+CPBR: 8,\"0301234\",129,\"Lee, Ann\" , 1 ,\"Friends\"", 8, u"0301234", 129, u"Lee, Ann"},
      {"+CPBR: 9,\"0301234\",129,Plain,1", 9, u"0301234", 129, u"Plain"},
  };
  for (const auto& c : cases) {
    auto e = at::ParsePhonebookEntry(CString(c.line));
    ASSERT_TRUE(e) << c.line;
    EXPECT_EQ(e->index, c.index) << c.line;
    EXPECT_EQ(e->number, CString(c.number)) << c.line;
    EXPECT_EQ(e->type, c.type) << c.line;
    EXPECT_EQ(e->name, CString(c.name)) << c.line;
  }
  // Refused lines: fewer than four fields, a non-numeric index, a +CPBS prefix and a bare prefix.
  for (const char* bad : {"+CPBR: 1", "+CPBR: 1,\"123\"", "+CPBR: 1,\"123\",129", "+CPBR: x,\"1\",129,\"A\"",
                          "+CPBS: 1,\"1\",129,\"A\"", "+CPBR"})
    EXPECT_FALSE(at::ParsePhonebookEntry(CString(bad))) << bad;
}

TEST(AtParse, PhonebookStatusAndRange) {
  auto st = at::ParsePhonebookStatus(CString("+CPBS: \"SM\",12,250"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->hasCounts);
  EXPECT_EQ(st->used, 12);
  EXPECT_EQ(st->total, 250);
  // A status with only the memory name still parses but reports no counts.
  st = at::ParsePhonebookStatus(CString("+CPBS: \"ME\""));
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->hasCounts);
  EXPECT_FALSE(at::ParsePhonebookStatus(CString("+CPMS: \"SM\",1,2")));

  auto r = at::ParsePhonebookRange(CString("+CPBR: (1-200),20,14"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->min, 1);
  EXPECT_EQ(r->max, 200);
  r = at::ParsePhonebookRange(CString("+CPBR: (0-9)"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->min, 0);
  EXPECT_EQ(r->max, 9);
  // The range needs the +CPBR prefix and a parenthesized min-max pair; reversed brackets, a
  // missing bound or a single number fail.
  for (const char* bad : {"+CPBR: 1-200", "+CPBR: )1-200(", "+CPBR: (-200)", "+CPBR: (1)", "+CPBR: (1-)", "(1-2)"})
    EXPECT_FALSE(at::ParsePhonebookRange(CString(bad))) << bad;
}

TEST(AtParse, MessageHeader) {
  struct Case {
    const char* line;
    int status, length;
  } cases[] = {
      {"+CMGR: 1,,25", 1, 25},
      {"+CMGR: 0,\"Alice\",40", 0, 40},
      {"+cmgr: 3,,17,extra", 3, 17},
      {"+CMGR: 0,0", 0, 0},
  };
  for (const auto& c : cases) {
    auto h = at::ParseMessageHeader(CString(c.line));
    ASSERT_TRUE(h) << c.line;
    EXPECT_EQ(h->status, c.status) << c.line;
    EXPECT_EQ(h->length, c.length) << c.line;
  }
  // One field is too few, and a +CMGL line is not a read header.
  EXPECT_FALSE(at::ParseMessageHeader(CString("+CMGR: 1")));
  EXPECT_FALSE(at::ParseMessageHeader(CString("+CMGL: 1,,25")));
}

}  // namespace

TEST(PhonebookNames, GsmCharacterSetBothWays) {
  // What a phone in the GSM character set sends for "Müller", "Ærø", "Δ".
  EXPECT_EQ(at::GsmNameToText(CString(u"M\x7Eller")), CString(u"M\u00FCller"));
  // Decoding keeps plain ASCII and 8-bit text unchanged, mapping only the GSM codes.
  EXPECT_EQ(at::GsmNameToText(CString(u"\x1C" "r\x0C")), CString(u"\u00C6r\u00F8"));
  EXPECT_EQ(at::GsmNameToText(CString(u"Dave (UK)")), CString(u"Dave (UK)"));
  EXPECT_EQ(at::GsmNameToText(CString(u"caf\u00E9")), CString(u"caf\u00E9"));  // 8-bit text is kept
  struct Case {
    const char16_t* text;
    const char16_t* sent;
  } cases[] = {
      {u"M\u00FCller", u"M\x7Eller"},
      {u"Jos\u00E9", u"Jose"},  // e-acute is code 0x05, a control code on the line: plain e
      {u"Say \"hi\"", u"Say 'hi'"},
      {u"a\r\nb", u"ab"},
      {u"\u00C7a", u"Ca"},       // not in the alphabet: the plain letter
      {u"\u0416x", u"?x"},       // no plain form
      {u"\u00C4rger", u"\x5Brger"},
  };
  for (const auto& c : cases) EXPECT_EQ(at::TextToGsmName(CString(c.text)), CString(c.sent)) << CString(c.text).ToUtf8();
  // Whatever the name, nothing below 0x20 and no double quote goes out.
  std::u16string all;
  // Sweeps every code from 1 to 0x2FF through one call, so any character that slips through as a
  // control code or a double quote fails the loop below.
  for (char16_t ch = 1; ch < 0x300; ++ch) all += ch;
  CString sent = at::TextToGsmName(CString(all));
  for (int i = 0; i < sent.GetLength(); ++i) {
    EXPECT_GE(sent[i], 0x20);
    EXPECT_NE(sent[i], u'"');
  }
}
