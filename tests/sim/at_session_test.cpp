// The AT interpreter driven directly: command lines in, exact bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/at_session.h"
#include "sim/faults.h"
#include "sim/pdu.h"
#include "sim/state.h"
#include "sim/text.h"

using namespace phonesim;

namespace {

// A demo phone wired to a session whose output callback appends to out, so a test reads everything
// the session wrote.
struct Harness {
  Phone phone{DefaultPhone()};
  std::string out;
  AtSession session;
  // Faults and the flag go straight to the session; the callback captures this, so output always
  // lands in this object's out.
  explicit Harness(AtFaults faults = {}, bool ericsson = false)
      : session(phone, [this](std::string_view b) { out.append(b); }, faults, ericsson) {}
  // Clears out first, so the result holds only what this one feed produced, echo included.
  std::string Say(const std::string& in) {
    out.clear();
    session.Feed(in);
    return out;
  }
};

// One row of the table: name becomes the test name, and expected is the exact output of input
// alone, after the setup lines.
struct Case {
  const char* name;
  std::vector<std::string> setup;  // lines sent first, answers ignored
  std::string input;
  std::string expected;
};

// Each case runs on a fresh demo phone with echo off unless it sets up otherwise.
const std::vector<Case> kCases = {
    {"echo is on after start", {}, "AT\r", "AT\r\r\nOK\r\n"},
    {"ATE0 echoes itself, then stops echoing", {}, "ATE0\r", "ATE0\r\r\nOK\r\n"},
    {"ATE1 brings echo back", {"ATE0\r"}, "ATE1\r", "\r\nOK\r\n"},
    {"lower case prefix", {"ATE0\r"}, "at\r", "\r\nOK\r\n"},
    {"text without the prefix is ignored", {"ATE0\r"}, "hello\r", ""},
    {"empty line after ctrl-z is ignored", {"ATE0\r"}, "\r", ""},
    {"unknown command", {"ATE0\r"}, "AT+XYZZY\r", "\r\nERROR\r\n"},
    {"unknown basic command", {"ATE0\r"}, "ATY\r", "\r\nERROR\r\n"},
    {"unterminated quote", {"ATE0\r"}, "AT+CPBS=\"SM\r", "\r\nERROR\r\n"},
    {"identity", {"ATE0\r"}, "AT+CGMI\r", "\r\nQuillon\r\n\r\nOK\r\n"},
    {"chained identity", {"ATE0\r"}, "AT+CGMM;+CGSN\r", "\r\nQS-100 Demo\r\n\r\n490154203237518\r\n\r\nOK\r\n"},
    {"basic and extended chained", {}, "ATE0+CGMR\r", "ATE0+CGMR\r\r\nQS100 V 1.04\r\n\r\nOK\r\n"},
    {"error stops the line", {"ATE0\r"}, "AT+CGMI;+NOPE;+CGSN\r", "\r\nQuillon\r\n\r\nERROR\r\n"},
    {"signal", {"ATE0\r"}, "AT+CSQ\r", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"battery", {"ATE0\r"}, "AT+CBC\r", "\r\n+CBC: 0,80\r\n\r\nOK\r\n"},
    {"operator long name", {"ATE0\r"}, "AT+COPS?\r", "\r\n+COPS: 0,0,\"Demo Net\"\r\n\r\nOK\r\n"},
    {"operator numeric", {"ATE0\r", "AT+COPS=3,2\r"}, "AT+COPS?\r", "\r\n+COPS: 0,2,\"26201\"\r\n\r\nOK\r\n"},
    {"operator list", {"ATE0\r"}, "AT+COPS=?\r",
     "\r\n+COPS: (2,\"Demo Net\",\"DemoNet\",\"26201\"),,(0-4),(0-2)\r\n\r\nOK\r\n"},
    {"registration with location", {"ATE0\r", "AT+CREG=2\r"}, "AT+CREG?\r",
     "\r\n+CREG: 2,1,\"00A1\",\"1B2C\"\r\n\r\nOK\r\n"},
    {"packet registration", {"ATE0\r"}, "AT+CGREG?\r", "\r\n+CGREG: 0,1\r\n\r\nOK\r\n"},
    {"service centre", {"ATE0\r"}, "AT+CSCA?\r", "\r\n+CSCA: \"+491710760000\",145\r\n\r\nOK\r\n"},
    {"service centre set", {"ATE0\r", "AT+CSCA=\"0123\",129\r"}, "AT+CSCA?\r", "\r\n+CSCA: \"0123\",129\r\n\r\nOK\r\n"},
    {"service centre stays digits in UCS2", {"ATE0\r", "AT+CSCS=\"UCS2\"\r"}, "AT+CSCA?\r",
     "\r\n+CSCA: \"+491710760000\",145\r\n\r\nOK\r\n"},
    {"cnmi offer", {"ATE0\r"}, "AT+CNMI=?\r", "\r\n+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)\r\n\r\nOK\r\n"},
    {"cnmi set and read", {"ATE0\r", "AT+CNMI=2,1,0,1\r"}, "AT+CNMI?\r", "\r\n+CNMI: 2,1,0,1,0\r\n\r\nOK\r\n"},
    {"cnmi value not offered", {"ATE0\r"}, "AT+CNMI=2,1,1\r", "\r\n+CMS ERROR: 303\r\n"},
    {"charset read", {"ATE0\r"}, "AT+CSCS?\r", "\r\n+CSCS: \"GSM\"\r\n\r\nOK\r\n"},
    {"charset unknown", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CSCS=\"KOI8\"\r", "\r\n+CME ERROR: 4\r\n"},
    {"text mode refused", {"ATE0\r"}, "AT+CMGF=1\r", "\r\nERROR\r\n"},
    {"pdu mode", {"ATE0\r"}, "AT+CMGF=0\r", "\r\nOK\r\n"},
    {"phonebook memories", {"ATE0\r"}, "AT+CPBS=?\r", "\r\n+CPBS: (\"ME\",\"SM\",\"DC\",\"RC\",\"MC\")\r\n\r\nOK\r\n"},
    {"phonebook counts", {"ATE0\r"}, "AT+CPBS?\r", "\r\n+CPBS: \"SM\",3,50\r\n\r\nOK\r\n"},
    {"phonebook range", {"ATE0\r", "AT+CPBS=\"ME\"\r"}, "AT+CPBR=?\r", "\r\n+CPBR: (1-100),32,24\r\n\r\nOK\r\n"},
    {"phonebook entries with a gap", {"ATE0\r"}, "AT+CPBR=2,4\r",
     "\r\n+CPBR: 2,\"030123456\",129,\"Bob\"\r\n+CPBR: 4,\"3311\",129,\"Voicemail\"\r\n\r\nOK\r\n"},
    {"phonebook empty location", {"ATE0\r"}, "AT+CPBR=3\r", "\r\nOK\r\n"},
    {"phonebook index beyond capacity", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBR=51\r", "\r\n+CME ERROR: 21\r\n"},
    {"phonebook index zero", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBR=0\r", "\r\n+CME ERROR: 21\r\n"},
    {"phonebook bad range end", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBR=1,51\r", "\r\n+CME ERROR: 21\r\n"},
    {"cme off gives plain error", {"ATE0\r"}, "AT+CPBR=51\r", "\r\nERROR\r\n"},
    {"cme verbose", {"ATE0\r", "AT+CMEE=2\r"}, "AT+CPBR=51\r", "\r\n+CME ERROR: invalid index\r\n"},
    {"phonebook name in GSM set", {"ATE0\r", "AT+CPBS=\"ME\"\r"}, "AT+CPBR=2\r",
     "\r\n+CPBR: 2,\"0891234567\",129,\"Dentist M~ller\"\r\n\r\nOK\r\n"},
    {"phonebook name in UCS2", {"ATE0\r", "AT+CPBS=\"ME\"\r", "AT+CSCS=\"UCS2\"\r"}, "AT+CPBR=1\r",
     "\r\n+CPBR: 1,\"+4930987654\",145,\"004300610072006F006C00200048006F006D0065\"\r\n\r\nOK\r\n"},
    {"phonebook name in 8859-1", {"ATE0\r", "AT+CPBS=\"ME\"\r", "AT+CSCS=\"8859-1\"\r"}, "AT+CPBR=2\r",
     "\r\n+CPBR: 2,\"0891234567\",129,\"Dentist M\xFCller\"\r\n\r\nOK\r\n"},
    {"phonebook write then read", {"ATE0\r", "AT+CPBW=3,\"+4455\",145,\"Eve; x, y\"\r"}, "AT+CPBR=3\r",
     "\r\n+CPBR: 3,\"+4455\",145,\"Eve; x, y\"\r\n\r\nOK\r\n"},
    {"phonebook write plus with national type", {"ATE0\r", "AT+CPBW=3,\"+4455\",129,\"Eve\"\r"}, "AT+CPBR=3\r",
     "\r\n+CPBR: 3,\"+4455\",145,\"Eve\"\r\n\r\nOK\r\n"},
    {"phonebook write to first free", {"ATE0\r", "AT+CPBW=,\"555\",129,\"Free\"\r"}, "AT+CPBR=3\r",
     "\r\n+CPBR: 3,\"555\",129,\"Free\"\r\n\r\nOK\r\n"},
    {"phonebook write UCS2 name", {"ATE0\r", "AT+CSCS=\"UCS2\"\r", "AT+CPBW=3,\"555\",129,\"00DC0062\"\r",
                                   "AT+CSCS=\"8859-1\"\r"},
     "AT+CPBR=3\r", "\r\n+CPBR: 3,\"555\",129,\"\xDC" "b\"\r\n\r\nOK\r\n"},
    {"phonebook write bad UCS2", {"ATE0\r", "AT+CMEE=1\r", "AT+CSCS=\"UCS2\"\r"}, "AT+CPBW=3,\"555\",129,\"00D\"\r",
     "\r\n+CME ERROR: 25\r\n"},
    {"phonebook name too long", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBW=3,\"555\",129,\"ABCDEFGHIJKLMNO\"\r",
     "\r\n+CME ERROR: 24\r\n"},
    {"phonebook number too long", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBW=3,\"123456789012345678901\",129,\"A\"\r",
     "\r\n+CME ERROR: 26\r\n"},
    {"phonebook bad dial characters", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBW=3,\"12ab\",129,\"A\"\r",
     "\r\n+CME ERROR: 27\r\n"},
    {"phonebook delete", {"ATE0\r", "AT+CPBW=1\r"}, "AT+CPBR=1,2\r",
     "\r\n+CPBR: 2,\"030123456\",129,\"Bob\"\r\n\r\nOK\r\n"},
    {"phonebook write beyond capacity", {"ATE0\r", "AT+CMEE=1\r"}, "AT+CPBW=51,\"1\",129,\"A\"\r",
     "\r\n+CME ERROR: 21\r\n"},
    {"dialled calls as a memory", {"ATE0\r", "AT+CPBS=\"DC\"\r"}, "AT+CPBR=1\r",
     "\r\n+CPBR: 1,\"+491701234567\",145,\"Alice\"\r\n\r\nOK\r\n"},
    {"call list is read-only", {"ATE0\r", "AT+CMEE=1\r", "AT+CPBS=\"MC\"\r"}, "AT+CPBW=1,\"1\",129,\"A\"\r",
     "\r\n+CME ERROR: 3\r\n"},
    {"sms storage read", {"ATE0\r"}, "AT+CPMS?\r", "\r\n+CPMS: \"SM\",2,20,\"SM\",2,20,\"SM\",2,20\r\n\r\nOK\r\n"},
    {"sms storage set", {"ATE0\r"}, "AT+CPMS=\"ME\",\"ME\"\r", "\r\n+CPMS: 2,50,2,50,2,20\r\n\r\nOK\r\n"},
    {"sms storage unknown", {"ATE0\r"}, "AT+CPMS=\"XX\"\r", "\r\n+CMS ERROR: 302\r\n"},
    {"sms storage offer", {"ATE0\r"}, "AT+CPMS=?\r",
     "\r\n+CPMS: (\"ME\",\"MT\",\"SM\"),(\"ME\",\"MT\",\"SM\"),(\"ME\",\"MT\",\"SM\")\r\n\r\nOK\r\n"},
    {"read empty sms location", {"ATE0\r"}, "AT+CMGR=5\r", "\r\n+CMS ERROR: 321\r\n"},
    {"read sms beyond capacity", {"ATE0\r"}, "AT+CMGR=21\r", "\r\n+CMS ERROR: 321\r\n"},
    {"combined storage maps phone indexes after the SIM's", {"ATE0\r", "AT+CPMS=\"MT\"\r", "AT+CMGD=22\r"},
     "AT+CPMS?\r", "\r\n+CPMS: \"MT\",3,70,\"SM\",2,20,\"SM\",2,20\r\n\r\nOK\r\n"},
    {"delete then read", {"ATE0\r", "AT+CMGD=1\r"}, "AT+CMGR=1\r", "\r\n+CMS ERROR: 321\r\n"},
    {"send length outside range", {"ATE0\r"}, "AT+CMGS=0\r", "\r\n+CMS ERROR: 304\r\n"},
    {"send prompt", {"ATE0\r"}, "AT+CMGS=12\r", "\r\n> "},
    {"prompt cancelled with escape", {"ATE0\r", "AT+CMGS=12\r", "0011"}, "\x1B", "\r\nOK\r\n"},
    {"numeric results", {"ATE0\r", "ATV0\r"}, "AT\r", "0\r"},
    {"numeric error", {"ATE0\r", "ATV0\r"}, "ATY\r", "4\r"},
    {"quiet", {"ATE0\r", "ATQ1\r"}, "AT\r", ""},
    {"reset restores echo", {"ATE0\r", "ATZ\r"}, "AT\r", "AT\r\r\nOK\r\n"},
    {"backspace edits the line", {"ATE0\r"}, "AT+CGMX\bI\r", "\r\nQuillon\r\n\r\nOK\r\n"},
    {"repeat last line", {"ATE0\r", "AT+CSQ\r"}, "A/", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n"},
    {"clip read", {"ATE0\r", "AT+CLIP=1\r"}, "AT+CLIP?\r", "\r\n+CLIP: 1,1\r\n\r\nOK\r\n"},
    {"answer without a call", {"ATE0\r"}, "ATA\r", "\r\nNO CARRIER\r\n"},
    {"data call refused", {"ATE0\r"}, "ATD123\r", "\r\nNO CARRIER\r\n"},
    {"voice call answered", {"ATE0\r"}, "ATD+4912345;\r", "\r\nOK\r\n"},
    {"call list", {"ATE0\r", "ATD+4912345;\r"}, "AT+CLCC\r", "\r\n+CLCC: 1,0,0,0,0,\"+4912345\",145\r\n\r\nOK\r\n"},
    {"hang up", {"ATE0\r", "ATD+4912345;\r", "ATH\r"}, "AT+CLCC\r", "\r\nOK\r\n"},
    {"dial from phonebook", {"ATE0\r", "ATD>SM2;\r"}, "AT+CLCC\r", "\r\n+CLCC: 1,0,0,0,0,\"030123456\",129\r\n\r\nOK\r\n"},
};

// Each row of kCases runs twice, once fed as whole strings and once one byte per call.
class AtTable : public ::testing::TestWithParam<Case> {};

TEST_P(AtTable, WholeLine) {
  const Case& c = GetParam();
  // A fresh harness per row keeps state changes such as echo or storage from leaking between rows.
  Harness h;
  // Say clears out before each line, so answers to setup lines never reach the comparison.
  for (const auto& s : c.setup) h.Say(s);
  EXPECT_EQ(h.Say(c.input), c.expected);
}

// The interpreter must not care how the bytes are split.
TEST_P(AtTable, ByteByByte) {
  // Passes only if partial lines, backspace, the send prompt and escape are handled across call
  // boundaries the same way as in one feed.
  const Case& c = GetParam();
  Harness h;
  for (const auto& s : c.setup)
    for (char ch : s) h.session.Feed(std::string(1, ch));
  // Setup bytes were fed without Say, so their answers are still in out and must be dropped here.
  h.out.clear();
  for (char ch : c.input) h.session.Feed(std::string(1, ch));
  EXPECT_EQ(h.out, c.expected);
}

// gtest test names allow only letters, digits and underscores, so "cme off gives plain error"
// becomes cme_off_gives_plain_error; names must still differ after this mapping.
INSTANTIATE_TEST_SUITE_P(Commands, AtTable, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  // The cast to unsigned char keeps std::isalnum defined for bytes above 127.
  for (char ch : std::string(info.param.name)) n.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
  return n;
});

// Encodes a submit PDU for the given service centre, destination and text, then returns it as hex,
// the form that follows the send prompt.
std::string SubmitPdu(const std::string& smsc, const std::string& to, const std::string& text) {
  return ToHex(BuildSubmit(smsc, 0, to, text));
}

// AT+CMGS takes the TPDU octet count, which excludes the service centre part, so it is read from
// InspectPdu rather than taken as half the hex length; both results are dereferenced unchecked.
int TpduLen(const std::string& hex) {
  auto b = FromHex(hex);
  return static_cast<int>(InspectPdu(*b)->tpduOctets);
}

// Full send: the right length opens the prompt, and the PDU plus ctrl-z yields +CMGS with the
// message reference while the phone keeps the exact hex.
TEST(AtSend, PromptFlowRecordsTheMessage) {
  Harness h;
  h.Say("ATE0\r");
  std::string pdu = SubmitPdu("", "+4915112345678", "hello");
  EXPECT_EQ(h.Say("AT+CMGS=" + std::to_string(TpduLen(pdu)) + "\r"), "\r\n> ");
  // \x1A is ctrl-z, which ends the PDU and triggers the send.
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  ASSERT_EQ(h.phone.state().sent.size(), 1u);
  EXPECT_EQ(h.phone.state().sent[0].pdu, pdu);
  EXPECT_EQ(h.phone.state().sent[0].mr, 1);
  // The next message gets the next reference; a CR after ctrl-z is harmless.
  h.Say("AT+CMGS=" + std::to_string(TpduLen(pdu)) + "\r");
  EXPECT_EQ(h.Say(pdu + "\x1A\r"), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
}

// With echo still on, the command line and then the PDU characters come back before each answer;
// the ctrl-z itself is not echoed.
TEST(AtSend, EchoedPromptEchoesThePdu) {
  Harness h;
  std::string pdu = SubmitPdu("", "123", "a");
  std::string cmd = "AT+CMGS=" + std::to_string(TpduLen(pdu)) + "\r";
  EXPECT_EQ(h.Say(cmd), cmd + "\r\n> ");
  EXPECT_EQ(h.Say(pdu + "\x1A"), pdu + "\r\n+CMGS: 1\r\n\r\nOK\r\n");
}

// Each bad send still gets the prompt, because length and content are only checked against each
// other after ctrl-z.
TEST(AtSend, RejectsWhatARealPhoneWould) {
  std::string good = SubmitPdu("", "+4915112345678", "hello");
  int len = TpduLen(good);
  struct Bad {
    const char* why;
    std::string command;
    std::string pdu;
    std::string answer;
  } cases[] = {
      {"length one short", "AT+CMGS=" + std::to_string(len - 1) + "\r", good, "\r\n+CMS ERROR: 304\r\n"},
      {"length one long", "AT+CMGS=" + std::to_string(len + 1) + "\r", good, "\r\n+CMS ERROR: 304\r\n"},
      {"truncated user data", "AT+CMGS=" + std::to_string(len - 1) + "\r", good.substr(0, good.size() - 2),
       "\r\n+CMS ERROR: 304\r\n"},
      {"not hex", "AT+CMGS=" + std::to_string(len) + "\r", good.substr(0, good.size() - 1) + "G",
       "\r\n+CMS ERROR: 304\r\n"},
      {"a deliver PDU", "AT+CMGS=", ToHex(BuildDeliver("+49", "+4912", "x", 0, 0)[0]), "\r\n+CMS ERROR: 304\r\n"},
  };
  // The stored service centre is emptied here too, yet each case answers 304 rather than the 330
  // below, so the PDU checks come before the centre check.
  for (auto& c : cases) {
    Harness h;
    h.Say("ATE0\r");
    h.phone.state().smsc = "";
    std::string cmd = c.command;
    // The deliver row leaves its length open; it is filled from that PDU's own TPDU length, so
    // only the PDU type is wrong.
    if (cmd == "AT+CMGS=") cmd += std::to_string(TpduLen(c.pdu)) + "\r";
    EXPECT_EQ(h.Say(cmd), "\r\n> ") << c.why;
    EXPECT_EQ(h.Say(c.pdu + "\x1A"), c.answer) << c.why;
    // A refused send must leave nothing in the sent list.
    EXPECT_TRUE(h.phone.state().sent.empty()) << c.why;
  }
  // No service centre in the PDU and none stored: 330.
  Harness h;
  h.Say("ATE0\r");
  h.phone.state().smsc = "";
  h.Say("AT+CMGS=" + std::to_string(len) + "\r");
  EXPECT_EQ(h.Say(good + "\x1A"), "\r\n+CMS ERROR: 330\r\n");
}

// failSendAt counts attempts from 1: attempt 2 answers with failSendCode, and attempt 3 gets
// reference 2, so the failed attempt used up no reference.
TEST(AtSend, FaultFailsTheNthSend) {
  AtFaults f;
  f.failSendAt = 2;
  f.failSendCode = 38;
  Harness h(f);
  h.Say("ATE0\r");
  std::string pdu = SubmitPdu("", "123", "x");
  std::string cmd = "AT+CMGS=" + std::to_string(TpduLen(pdu)) + "\r";
  h.Say(cmd);
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
  h.Say(cmd);
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMS ERROR: 38\r\n");
  h.Say(cmd);
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMGS: 2\r\n\r\nOK\r\n");
}

// An ignored command silences the whole line, even when chained after a command that succeeded;
// the next plain AT is answered, so the session kept working.
TEST(AtSend, IgnoredCommandIsNeverAnswered) {
  AtFaults f;
  f.ignored = {"+CPBR"};
  Harness h(f);
  h.Say("ATE0\r");
  EXPECT_EQ(h.Say("AT+CPBR=1\r"), "");
  EXPECT_EQ(h.Say("AT+CGMI;+CPBR=1\r"), "");
  EXPECT_EQ(h.Say("AT\r"), "\r\nOK\r\n");
}

// CMGW with status 2 stores the draft at index 3, the first free slot after the demo's messages 1
// and 2; CMGL=2 then lists only that one.
TEST(AtStore, WriteListReadAndMarkRead) {
  Harness h;
  h.Say("ATE0\r");
  std::string pdu = SubmitPdu("", "+4915112345678", "draft");
  EXPECT_EQ(h.Say("AT+CMGW=" + std::to_string(TpduLen(pdu)) + ",2\r"), "\r\n> ");
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMGW: 3\r\n\r\nOK\r\n");
  EXPECT_EQ(h.Say("AT+CMGL=2\r"), "\r\n+CMGL: 3,2,," + std::to_string(TpduLen(pdu)) + "\r\n" + pdu + "\r\n\r\nOK\r\n");
  // Message 2 is unread; reading it once turns it into a read message.
  const std::string unread = h.phone.state().sms.at("SM").messages.at(2).pdu;
  // +CMGR header is the status, an empty alpha field and the TPDU length, followed by the PDU on
  // its own line.
  EXPECT_EQ(h.Say("AT+CMGR=2\r"),
            "\r\n+CMGR: 0,," + std::to_string(TpduLen(unread)) + "\r\n" + unread + "\r\n\r\nOK\r\n");
  EXPECT_EQ(h.phone.state().sms.at("SM").messages.at(2).status, 1);
  // After the read, status 0 has no messages left to list.
  EXPECT_EQ(h.Say("AT+CMGL=0\r"), "\r\nOK\r\n");
  // Delete all read messages; the stored unsent one stays.
  EXPECT_EQ(h.Say("AT+CMGD=1,1\r"), "\r\nOK\r\n");
  EXPECT_EQ(h.phone.state().sms.at("SM").messages.size(), 1u);
  EXPECT_EQ(h.phone.state().sms.at("SM").messages.count(3), 1u);
}

// Capacity is lowered to the two messages already stored, so the write finds no free slot.
TEST(AtStore, FullMemoryRefusesTheWrite) {
  Harness h;
  h.Say("ATE0\r");
  h.phone.state().sms.at("SM").capacity = 2;
  std::string pdu = SubmitPdu("", "1", "x");
  h.Say("AT+CMGW=" + std::to_string(TpduLen(pdu)) + "\r");
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMS ERROR: 322\r\n");
}

// Before any CNMI, a delivery is stored silently; DeliverSms returns an empty string on each call
// here.
TEST(AtEvents, NewMessageIndicationFollowsCnmi) {
  Harness h;
  h.Say("ATE0\r");
  std::string pdu = ToHex(BuildDeliver("+49171", "+4912345", "hi", 0, 0)[0]);
  // mt=0: stored, no indication.
  h.out.clear();
  EXPECT_EQ(h.phone.DeliverSms(pdu), "");
  EXPECT_EQ(h.out, "");
  h.Say("AT+CNMI=2,1,0,1,0\r");
  h.out.clear();
  EXPECT_EQ(h.phone.DeliverSms(pdu), "");
  // Index 4, because the first, silent delivery already took index 3.
  EXPECT_EQ(h.out, "\r\n+CMTI: \"SM\",4\r\n");
  EXPECT_EQ(h.phone.state().sms.at("SM").messages.at(4).pdu, pdu);
  EXPECT_EQ(h.phone.state().sms.at("SM").messages.at(4).status, 0);
  // mt=2 routes the PDU itself.
  h.Say("AT+CNMI=2,2\r");
  h.out.clear();
  h.phone.DeliverSms(pdu);
  // +CMT has an empty alpha field and the TPDU length, then the PDU on its own line.
  EXPECT_EQ(h.out, "\r\n+CMT: ," + std::to_string(TpduLen(pdu)) + "\r\n" + pdu + "\r\n");
}

// A delivery during the open prompt is held back and written right after the OK of the finished
// send, at index 3 since the demo holds 1 and 2.
TEST(AtEvents, IndicationWaitsForThePromptToFinish) {
  Harness h;
  h.Say("ATE0\r");
  h.Say("AT+CNMI=2,1\r");
  std::string pdu = SubmitPdu("", "1", "x");
  h.Say("AT+CMGS=" + std::to_string(TpduLen(pdu)) + "\r");
  h.out.clear();
  h.phone.DeliverSms(ToHex(BuildDeliver("+49", "+4912", "x", 0, 0)[0]));
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.Say(pdu + "\x1A"), "\r\n+CMGS: 1\r\n\r\nOK\r\n\r\n+CMTI: \"SM\",3\r\n");
}

// In mode 0 the indication is buffered, and switching to mode 1 flushes it right after the OK of
// that CNMI line.
TEST(AtEvents, BufferedInModeZeroUntilCnmiEnablesThem) {
  Harness h;
  h.Say("ATE0\r");
  h.Say("AT+CNMI=0,1\r");
  h.out.clear();
  h.phone.DeliverSms(ToHex(BuildDeliver("+49", "+4912", "x", 0, 0)[0]));
  EXPECT_EQ(h.out, "");
  EXPECT_EQ(h.Say("AT+CNMI=1,1\r"), "\r\nOK\r\n\r\n+CMTI: \"SM\",3\r\n");
}

// Before CNMI the report is not routed at all; with 1 as the fourth CNMI field it arrives as +CDS
// with its TPDU length and the PDU.
TEST(AtEvents, StatusReportRoutedWhenAsked) {
  Harness h;
  h.Say("ATE0\r");
  std::string report = ToHex(BuildStatusReport("+49", 7, "+4912", 0, 0, 0));
  h.out.clear();
  EXPECT_EQ(h.phone.DeliverStatusReport(report), "");
  EXPECT_EQ(h.out, "");
  h.Say("AT+CNMI=2,1,0,1\r");
  h.out.clear();
  EXPECT_EQ(h.phone.DeliverStatusReport(report), "");
  EXPECT_EQ(h.out, "\r\n+CDS: " + std::to_string(TpduLen(report)) + "\r\n" + report + "\r\n");
}

// RING alone, then +CLIP once CLIP is on, then +CRING: VOICE once CRC is on; the number type is
// 145 for a leading plus and 129 otherwise.
TEST(AtEvents, RingWithCallerId) {
  Harness h;
  h.Say("ATE0\r");
  h.out.clear();
  h.phone.Ring("+4930123");
  EXPECT_EQ(h.out, "\r\nRING\r\n");
  h.Say("AT+CLIP=1\r");
  h.out.clear();
  h.phone.Ring("+4930123");
  EXPECT_EQ(h.out, "\r\nRING\r\n+CLIP: \"+4930123\",145\r\n");
  h.Say("AT+CRC=1\r");
  h.out.clear();
  h.phone.Ring("0301");
  EXPECT_EQ(h.out, "\r\n+CRING: VOICE\r\n+CLIP: \"0301\",129\r\n");
  // ATA answers the ringing call, makes it active and records it as received.
  EXPECT_EQ(h.Say("ATA\r"), "\r\nOK\r\n");
  EXPECT_EQ(h.phone.call(), CallState::Active);
  EXPECT_EQ(h.phone.state().calls.back().direction, "received");
}

// With dialOutcome "wait", ATD answers nothing at first; CallOutcome later writes the final
// result, and a second outcome fails because the call is already over.
TEST(AtEvents, DialOutcomeArrivesLater) {
  const char* outcomes[][2] = {{"busy", "\r\nBUSY\r\n"}, {"no-carrier", "\r\nNO CARRIER\r\n"}, {"answered", "\r\nOK\r\n"}};
  for (auto& o : outcomes) {
    Harness h;
    h.phone.state().dialOutcome = "wait";
    h.Say("ATE0\r");
    EXPECT_EQ(h.Say("ATD0301234;\r"), "");
    h.out.clear();
    EXPECT_EQ(h.phone.CallOutcome(o[0]), "");
    EXPECT_EQ(h.out, o[1]) << o[0];
    EXPECT_NE(h.phone.CallOutcome(o[0]), "") << "a second outcome has no call to go to";
  }
}

// ParseFault adds to the same plan on each call; an ignore value keeps only the command name in
// upper case, so "AT+CPBR=1" gives "+CPBR" and "atd" gives "D".
TEST(Faults, SpecificationsParseOrExplain) {
  FaultPlan plan;
  std::string error;
  EXPECT_TRUE(ParseFault("drop-after=100,delay=250", plan, &error)) << error;
  EXPECT_TRUE(ParseFault("ignore=AT+CPBR=1", plan, &error)) << error;
  EXPECT_TRUE(ParseFault("ignore=atd", plan, &error)) << error;
  EXPECT_TRUE(ParseFault("fail-cmgs=3:38", plan, &error)) << error;
  EXPECT_EQ(plan.dropAfterBytes, 100);
  EXPECT_EQ(plan.delayMs, 250);
  EXPECT_EQ(plan.at.ignored, (std::set<std::string>{"+CPBR", "D"}));
  EXPECT_EQ(plan.at.failSendAt, 3);
  EXPECT_EQ(plan.at.failSendCode, 38);
  EXPECT_TRUE(CheckFaultsForProtocol(plan, "at", &error));
  // Each bad specification must return false and also leave a non-empty explanation.
  const char* bad[] = {"", "drop-after=0", "delay=x", "ignore=", "fail-cmgs=0", "fail-cmgs=2:999", "explode=1"};
  for (const char* b : bad) {
    FaultPlan p;
    error.clear();
    EXPECT_FALSE(ParseFault(b, p, &error)) << b;
    EXPECT_FALSE(error.empty()) << b;
  }
  // Frame faults are understood but an AT phone has no frames.
  FaultPlan frames;
  // Frame faults parse, but checking them against an AT protocol fails with an error that mentions
  // framed.
  ASSERT_TRUE(ParseFault("corrupt=3", frames, &error));
  EXPECT_FALSE(CheckFaultsForProtocol(frames, "at-ericsson", &error));
  EXPECT_NE(error.find("framed"), std::string::npos);
}

// The second Harness argument selects a dialect whose CPBS read has no counts and whose CPBR range
// reports other lengths.
TEST(AtEricsson, PhonebookStatusWithoutCounts) {
  Harness h({}, true);
  h.Say("ATE0\r");
  EXPECT_EQ(h.Say("AT+CPBS?\r"), "\r\n+CPBS: \"SM\"\r\n\r\nOK\r\n");
  EXPECT_EQ(h.Say("AT+CPBR=?\r"), "\r\n+CPBR: (1-50),20,14\r\n\r\nOK\r\n");
}

}  // namespace
