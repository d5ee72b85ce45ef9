// Scripted exchanges between GeneralDriver and a phone on the far end of a
// socket pair: bytes the driver sends, bytes the phone answers, events the
// driver reports.
#include <gtest/gtest.h>

#include <cstring>

#include "device/at/general_driver.h"
#include "device/codec/pdu.h"
#include "device/data/contact.h"
#include "platform/com/runtime.h"
#include "platform/sync.h"
#include "tests/at/at_harness.h"

namespace {

using attest::RecordingSink;
using attest::ScriptPhone;

// Drives GeneralDriver against ScriptPhone, a scripted peer on the other end of a Unix socket
// pair, and checks the commands written, the results returned and the records collected by
// RecordingSink. Each test gets a fresh pair: SetUp scripts the three handshake answers, builds a
// link with a phonebook property and hands the link to a new driver, keeping only a raw pointer to
// it. Start opens the link, which sends the handshake, and then registers the sink, so tests that
// script their own handshake call Open directly instead. Requests go through the driver's methods,
// while lines the phone injects unasked come back as sink records. DialCommand and the stored-PDU
// helpers are tested as free functions, without a phone.
class AtDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    attest::UseTempHome();
    int sv[2];
    // sv[1] goes to the scripted phone and sv[0] to the link; a failed socketpair ends the test
    // here, before anything is built.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    phone_ = std::make_unique<ScriptPhone>(sv[1]);
    // The handshake is answered in the order AT, ATE0, AT+CMGF=0; tests that want another
    // handshake rescript or silence one of these before opening.
    phone_->On("AT", "\r\nOK\r\n");
    phone_->On("ATE0", "\r\nOK\r\n");
    phone_->On("AT+CMGF=0", "\r\nOK\r\n");
    // medium_ is filled in through its address so tests can read the raw bytes written to the
    // socket.
    auto link = attest::MakeSocketLink(sv[0], &medium_);
    link->SetPhonebookProperty(std::make_shared<CPhonebookProperty>());
    // The raw pointer is valid only while the driver, which now owns the link, is alive.
    link_ = link.get();
    driver_ = new GeneralDriver(std::move(link), false);
  }
  void TearDown() override {
    // Release instead of delete: the driver is reference counted, as Release returning 0 in the
    // no-link test shows, and it is released before the phone stops.
    if (driver_) driver_->Release();
    phone_->Stop();
  }
  // Opens the link (handshake) and registers the sink.
  void Start() {
    // A fatal assertion inside this helper returns only from Start, so the calling test carries on
    // after a failed open.
    ASSERT_EQ(at_link::Open(*link_), S_OK);
    ASSERT_EQ(driver_->Advise(&sink_), S_OK);
  }

  std::unique_ptr<ScriptPhone> phone_;
  PhoneLink* link_ = nullptr;
  attest::SocketMedium* medium_ = nullptr;
  GeneralDriver* driver_ = nullptr;
  RecordingSink sink_;
};

TEST_F(AtDriver, HandshakeSetsPduMode) {
  Start();
  // Commands holds each command the phone received, in order, so the first three must be the
  // handshake.
  auto cmds = phone_->Commands();
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], "AT");  // the resynchronisation
  EXPECT_EQ(cmds[1], "ATE0");
  EXPECT_EQ(cmds[2], "AT+CMGF=0");
  // Writes keeps the raw writes: each command ends with a bare carriage return, no line feed.
  EXPECT_EQ(medium_->Writes().at(1), "ATE0\r");
}

// A phone still answering a command of a session that was killed (a long
// phonebook read) must not answer this session's commands: once, its
// "+CPBR" lines were taken for the handshake's answer and the model.
TEST_F(AtDriver, StartUpWaitsOutWhatAnEarlierSessionLeftOnTheLine) {
  std::string stale;
  // Lines +CPBR 4 to 39, 36 in all, then an OK, are injected before Start so they are already on
  // the line when the handshake begins.
  for (int i = 4; i < 40; ++i) stale += "\r\n+CPBR: " + std::to_string(i) + ",\"0301234\",129,\"Name\"\r\n";
  stale += "\r\nOK\r\n";
  phone_->Inject(stale);
  phone_->On("AT+CGMM", "\r\nQuillon Sim 1\r\n\r\nOK\r\n");
  Start();
  CString model;
  // The getters take a byte pointer to an object of the type they fill, here a CString.
  EXPECT_EQ(driver_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&model)), S_OK);
  EXPECT_EQ(model, CString(u"Quillon Sim 1"));
}

// Answers of another form are not taken for the model or the serial number.
TEST_F(AtDriver, InformationAnswersMustHaveTheirCommandsForm) {
  Start();
  // The answers are well formed phonebook lines; only their +CPBR form is wrong for these
  // commands.
  phone_->On("AT+CGMM", "\r\n+CPBR: 4,\"0301234\",129,\"Bob\"\r\n\r\nOK\r\n");
  phone_->On("AT+CGSN", "\r\n+CPBR: 5,\"0301234\",129,\"Eve\"\r\n\r\nOK\r\n");
  CString text(u"unchanged");
  EXPECT_EQ(driver_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&text)), E_FAIL);
  EXPECT_EQ(driver_->GetIMEI(reinterpret_cast<std::uint8_t*>(&text)), E_FAIL);
  // Both failures left the target as it was.
  EXPECT_EQ(text, CString(u"unchanged"));
  // Set replaces the scripted answer; the prefix, the space after it and the model's quotes are
  // all taken off.
  phone_->Set("AT+CGMM", "\r\n+CGMM: \"Sim 2\"\r\n\r\nOK\r\n");
  phone_->Set("AT+CGSN", "\r\n+CGSN: 490154203237518\r\n\r\nOK\r\n");
  EXPECT_EQ(driver_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&text)), S_OK);
  EXPECT_EQ(text, CString(u"Sim 2"));
  EXPECT_EQ(driver_->GetIMEI(reinterpret_cast<std::uint8_t*>(&text)), S_OK);
  EXPECT_EQ(text, CString(u"490154203237518"));
}

TEST_F(AtDriver, HandshakeAcceptsAnEchoingPhone) {
  // An echoing phone repeats each command before answering, and the handshake must still find its
  // OK.
  phone_->SetEcho(true);
  EXPECT_EQ(at_link::Open(*link_), S_OK);
}

TEST_F(AtDriver, HandshakeErrorMeansNotAnAtPhone) {
  // The fixture's phone is replaced, so TearDown stops the new one; the fixture's driver is never
  // opened here.
  phone_ = nullptr;  // replaced below with a phone that refuses
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  phone_ = std::make_unique<ScriptPhone>(sv[1]);
  // ATE0 answered with ERROR is reported as MM_E_NOT_SUPPORTED rather than as a link failure.
  phone_->On("ATE0", "\r\nERROR\r\n");
  // No medium pointer is passed, as no raw writes are read here.
  auto link = attest::MakeSocketLink(sv[0]);
  PhoneLink* raw = link.get();
  auto* d = new GeneralDriver(std::move(link), false);
  EXPECT_EQ(at_link::Open(*raw), MM_E_NOT_SUPPORTED);
  // A refused handshake does not leave the link's reader running.
  EXPECT_FALSE(raw->ReaderRunning());
  d->Release();
}

TEST_F(AtDriver, HandshakeWithoutAnswerTimesOut) {
  // Silent makes the phone take ATE0 and never answer it.
  phone_->Silent("ATE0");
  EXPECT_EQ(at_link::Open(*link_), LINK_E_TIMEOUT);
  EXPECT_FALSE(link_->ReaderRunning());
}

TEST_F(AtDriver, SignalAndBatteryOneByteAtATime) {
  Start();
  // Each answer byte arrives on its own, so lines must be assembled across many reads.
  phone_->SetByteByByte(true);
  phone_->On("AT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
  phone_->On("AT+CBC", "\r\n+CBC: 0,80\r\n\r\nOK\r\n");
  std::int32_t level = -1;
  EXPECT_EQ(driver_->GetSignalInfo(&level), S_OK);
  // 15 on the 0 to 31 scale reads as 48: 15*100/31 is 48.4, cut to 48; 31 gives 100 below.
  EXPECT_EQ(level, 48);
  EXPECT_EQ(driver_->GetBatteryInfo(&level), S_OK);
  // The second +CBC field, 80, is taken as the level unchanged.
  EXPECT_EQ(level, 80);
}

TEST_F(AtDriver, ModelIsTrimmedAndRetried) {
  Start();
  // Two answers for one command: the first ask gets ERROR, the retry gets the padded name.
  phone_->On("AT+CGMM", "\r\nERROR\r\n");
  phone_->On("AT+CGMM", "\r\n  Nokia 6310i \r\n\r\nOK\r\n");
  CString model;
  EXPECT_EQ(driver_->GetModelName(reinterpret_cast<std::uint8_t*>(&model)), S_OK);
  // Spaces around the name are trimmed, and the value is also kept as the driver's Model.
  EXPECT_EQ(model, CString(u"Nokia 6310i"));
  EXPECT_EQ(driver_->Model(), CString(u"Nokia 6310i"));
  int asked = 0;
  for (const auto& c : phone_->Commands()) asked += c == "AT+CGMM";
  // One failure and one success make two asks.
  EXPECT_EQ(asked, 2);
}

TEST_F(AtDriver, ModelGivesUpAfterFiveFailures) {
  Start();
  // Every ask gets ERROR, so the retries run out.
  phone_->On("AT+CGMM", "\r\nERROR\r\n");
  CString model(u"unchanged");
  EXPECT_EQ(driver_->GetModelVersion(reinterpret_cast<std::uint8_t*>(&model)), E_FAIL);
  EXPECT_EQ(model, CString(u"unchanged"));
  int asked = 0;
  for (const auto& c : phone_->Commands()) asked += c == "AT+CGMM";
  // Five asks in all, then E_FAIL with the target untouched.
  EXPECT_EQ(asked, 5);
}

TEST_F(AtDriver, ImeiAndServiceCentre) {
  Start();
  phone_->On("AT+CGSN", "\r\n350123456789012\r\n\r\nOK\r\n");
  // Type 145 marks an international number, so the driver puts '+' in front.
  phone_->On("AT+CSCA?", "\r\n+CSCA: \"447785016005\",145\r\n\r\nOK\r\n");
  CString imei, centre;
  EXPECT_EQ(driver_->GetIMEI(reinterpret_cast<std::uint8_t*>(&imei)), S_OK);
  EXPECT_EQ(imei, CString(u"350123456789012"));
  EXPECT_EQ(driver_->GetSMSCenterNumber(reinterpret_cast<std::uint8_t*>(&centre)), S_OK);
  EXPECT_EQ(centre, CString(u"+447785016005"));
}

TEST_F(AtDriver, CurrentNetworkAsSystemStrings) {
  Start();
  // The operator with status 2 is the current one; its numeric code 23415 splits into the
  // three-digit country code 234 and the rest, 15, while the status 1 entry is ignored.
  phone_->On("AT+COPS=?", "\r\n+COPS: (2,\"Vodafone UK\",\"Voda\",\"23415\"),(1,\"O2\",\"O2\",\"23410\")\r\n\r\nOK\r\n");
  char16_t *country = nullptr, *op = nullptr;
  ASSERT_EQ(driver_->GetCurrentNetwork(&country, &op), S_OK);
  EXPECT_EQ(std::u16string(country), u"234");
  EXPECT_EQ(std::u16string(op), u"15");
  // The strings are system strings handed to the caller, freed with SysFreeString.
  SysFreeString(country);
  SysFreeString(op);
}

TEST_F(AtDriver, ErrorAndSilence) {
  Start();
  // +CME ERROR ends the command as a failure, as ERROR does.
  phone_->On("AT+CSQ", "\r\n+CME ERROR: 10\r\n");
  std::int32_t level = 7;
  EXPECT_EQ(driver_->GetSignalInfo(&level), E_FAIL);
  phone_->Silent("AT+CBC");
  EXPECT_EQ(driver_->GetBatteryInfo(&level), LINK_E_TIMEOUT);
  // Neither failure wrote to level.
  EXPECT_EQ(level, 7);
}

TEST_F(AtDriver, OkBeforeTheAnswerIsALateDialResult) {
  Start();
  // The first OK is taken for a late dial result and reported; the +CSQ line and its own OK then
  // answer the request, and 31 gives 100.
  phone_->On("AT+CSQ", "\r\nOK\r\n\r\n+CSQ: 31,99\r\n\r\nOK\r\n");
  std::int32_t level = 0;
  EXPECT_EQ(driver_->GetSignalInfo(&level), S_OK);
  EXPECT_EQ(level, 100);
  auto r = sink_.Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].what, "call");
  EXPECT_EQ(r[0].hr, S_OK);
}

TEST_F(AtDriver, DrainReportsAStrayOkAndDiscardsTheRest) {
  Start();
  // The phone finishes an earlier dial late: an OK and some noise arrive
  // while nothing waits for them.
  link_->SetLongWait(true);
  phone_->Inject("\r\nOK\r\n\r\n+CSQ: 1,99\r\n");
  // Records reach the sink asynchronously, so the drain is repeated, at most 50 times, until the
  // stray OK shows up.
  for (int i = 0; i < 50 && sink_.Records().empty(); ++i) driver_->DrainPendingLines();
  auto r = sink_.Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].what, "call");
  EXPECT_EQ(r[0].hr, S_OK);
  // The drained +CSQ line is not taken for the next request's answer.
  driver_->DrainPendingLines();
  phone_->On("AT+CSQ", "\r\n+CSQ: 31,99\r\n\r\nOK\r\n");
  std::int32_t level = 0;
  EXPECT_EQ(driver_->GetSignalInfo(&level), S_OK);
  // 100 comes from the fresh +CSQ: 31; the drained +CSQ: 1 would have given 1*100/31, cut to 3.
  EXPECT_EQ(level, 100);
}

TEST_F(AtDriver, NewMessageIndicationBecomesALocation) {
  Start();
  // +CMTI names the storage and the index of a new message.
  phone_->Inject("\r\n+CMTI: \"SM\",3\r\n");
  ASSERT_TRUE(sink_.Wait(1));
  auto r = sink_.Records();
  ASSERT_EQ(r[0].what, "location");
  // Folder 1 is the Inbox ID of the fixed folder list; SM storage maps to memory 2 and ME to
  // memory 1.
  EXPECT_EQ(r[0].location.folder, 1u);
  EXPECT_EQ(r[0].location.index, 3);
  EXPECT_EQ(r[0].location.memory, 2);
}

TEST_F(AtDriver, RingThenCallerIdGiveTwoIncomingCalls) {
  Start();
  // RING carries no number, so its record has hr 0 and empty text; +CLIP adds a second record with
  // hr 1 and the caller's number.
  phone_->Inject("\r\nRING\r\n\r\n+CLIP: \"12345\",129\r\n");
  ASSERT_TRUE(sink_.Wait(2));
  auto r = sink_.Records();
  EXPECT_EQ(r[0].what, "incoming");
  EXPECT_EQ(r[0].hr, 0);
  EXPECT_EQ(r[0].text, u"");
  EXPECT_EQ(r[1].what, "incoming");
  EXPECT_EQ(r[1].hr, 1);
  EXPECT_EQ(r[1].text, u"12345");
}

TEST_F(AtDriver, CallProgressEvents) {
  Start();
  // BUSY and NO CARRIER become call results with their error codes; +CRING is an incoming call
  // like RING.
  phone_->Inject("\r\nBUSY\r\n\r\nNO CARRIER\r\n\r\n+CRING: VOICE\r\n");
  ASSERT_TRUE(sink_.Wait(3));
  auto r = sink_.Records();
  EXPECT_EQ(r[0].what, "call");
  EXPECT_EQ(r[0].hr, CALL_E_BUSY);
  EXPECT_EQ(r[1].what, "call");
  EXPECT_EQ(r[1].hr, CALL_E_NO_CARRIER);
  EXPECT_EQ(r[2].what, "incoming");
}

TEST_F(AtDriver, LocationsWaitWhileASendIsInProgress) {
  Start();
  // While a send is in progress, new-message locations are held back but call results still pass.
  driver_->SetSendInProgress(true);
  phone_->Inject("\r\n+CMTI: \"ME\",7\r\n\r\n+CMTI: \"SM\",2\r\n\r\nBUSY\r\n");
  ASSERT_TRUE(sink_.Wait(1));
  auto r = sink_.Records();
  ASSERT_EQ(r.size(), 1u);  // only the call event got through
  EXPECT_EQ(r[0].what, "call");
  driver_->SetSendInProgress(false);
  // The first line after the flag is cleared lets the held locations out ahead of it.
  phone_->Inject("\r\nRING\r\n");
  ASSERT_TRUE(sink_.Wait(4));
  r = sink_.Records();
  // Queued locations go out in arrival order, before the next line.
  EXPECT_EQ(r[1].what, "location");
  EXPECT_EQ(r[1].location.index, 7);
  // ME storage maps to memory 1.
  EXPECT_EQ(r[1].location.memory, 1);
  EXPECT_EQ(r[2].what, "location");
  EXPECT_EQ(r[2].location.index, 2);
  EXPECT_EQ(r[3].what, "incoming");
}

TEST_F(AtDriver, PromptIsHandedOffWithoutLineEnd) {
  Start();
  // The send prompt has no line end, so the reader must hand it over without waiting for CR LF.
  phone_->Inject("\r\n> ");
  CString line;
  // ReadLine gives the prompt back without its trailing space.
  ASSERT_EQ(at_link::ReadLine(*link_, line, ScaledTimeout(1500)), S_OK);
  EXPECT_EQ(line, CString(u">"));
}

TEST_F(AtDriver, PartialLineIsDroppedAfterSevenTimeouts) {
  Start();
  // A fragment with no line end stays in the buffer until enough read time-outs have passed.
  phone_->Inject("ERR");
  // Seven one-second read time-outs (scaled) and some room.
  Sleep(ScaledTimeout(7 * 1000) + 300);
  // The phone's answer starts with OR, the rest of ERROR.
  phone_->On("AT+CSQ", "OR\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
  std::int32_t level = 0;
  // Had "ERR" survived, the phone's "OR" would have made it an ERROR.
  EXPECT_EQ(driver_->GetSignalInfo(&level), S_OK);
  EXPECT_EQ(level, 48);
}

TEST_F(AtDriver, StatusReportGoesThroughTheDecoder) {
  CString seenPdu;
  // The decoder is set before Start so it is in place for the first +CDS; it records the PDU it
  // gets, fails on an empty one and calls 0006 a deliver.
  driver_->SetReportDecoder([&](const CString& pdu, _SSMSMessage& out) {
    seenPdu = pdu;
    if (pdu.IsEmpty()) return SMS_E_BAD_PDU;
    out.kind = pdu == CString(u"0006") ? SMS_KIND_DELIVER : SMS_KIND_STATUS_REPORT;
    return S_OK;
  });
  Start();
  // The line after the +CDS header is the PDU: the part before the comma, in upper case, goes to
  // the decoder, and the rest is kept as the remainder.
  phone_->Inject("\r\n+CDS: 25\r\n0791ab,rest\r\n");
  ASSERT_TRUE(sink_.Wait(1));
  auto r = sink_.Records();
  EXPECT_EQ(r[0].what, "sms");
  EXPECT_EQ(r[0].hr, 1);  // the record's new-location flag
  EXPECT_EQ(seenPdu, CString(u"0791AB"));
  EXPECT_EQ(driver_->ReportRemainder(), CString(u",REST"));
  // A PDU that is no status report gives no event; a header takes the next
  // line as its PDU whatever it is, so the first RING is swallowed.
  phone_->Inject("\r\n+CDS: 2\r\n0006\r\n\r\n+CDS: 25\r\n\r\nRING\r\n\r\nRING\r\n");
  // Two records so far: the first report and the second RING's incoming call.
  ASSERT_TRUE(sink_.Wait(2));
  // Waiting 300 more for a third record must time out.
  EXPECT_FALSE(sink_.Wait(3, 300));
  r = sink_.Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].what, "incoming");
}

TEST_F(AtDriver, StatusReportDecodedByTheSmsCodec) {
  Start();
  // A delivery report for message reference 14 to +31628870634, delivered.
  phone_->Inject("\r\n+CDS: 25\r\n07911326040000F0060E0B911326880736F4111011715503401110117155044000\r\n");
  // Not a report: a deliver PDU gives no event.
  phone_->Inject("\r\n+CDS: 20\r\n07911326040000F0040B911326880736F40000111011715503400141\r\n\r\nRING\r\n");
  // The report gives one sms record and the deliver none, so the RING's incoming call is the
  // second record.
  ASSERT_TRUE(sink_.Wait(2));
  auto r = sink_.Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].what, "sms");
  EXPECT_EQ(r[0].kind, SMS_KIND_STATUS_REPORT);
  EXPECT_EQ(r[0].hr, 1);
  EXPECT_EQ(r[0].number, u"+31628870634");
  EXPECT_EQ(r[1].what, "incoming");
}

TEST_F(AtDriver, InitiateConnectionChoosesIndicationsAndReadsSimCapacity) {
  Start();
  phone_->On("AT+CSCS=\"GSM\"", "\r\nOK\r\n");
  // The offered ranges decide the AT+CNMI that follows: with these ones, 1,1,0,1.
  phone_->On("AT+CNMI=?", "\r\n+CNMI: (0-2),(0-3),(0),(0-2)\r\n\r\nOK\r\n");
  phone_->On("AT+CNMI=1,1,0,1", "\r\nOK\r\n");
  // +CPMS answers used and total for each storage; the total of 20 becomes the SIM capacity.
  phone_->On("AT+CPMS=\"SM\"", "\r\n+CPMS: 3,20,3,20\r\n\r\nOK\r\n");
  phone_->On("AT+CPMS?", "\r\n+CPMS: \"SM\",3,20,\"SM\",3,20\r\n\r\nOK\r\n");
  phone_->On("AT+CRC=1", "\r\nOK\r\n");
  phone_->On("AT+CR=1", "\r\nOK\r\n");
  phone_->On("AT+CLIP=1", "\r\nOK\r\n");
  EXPECT_EQ(driver_->InitiateConnection(), S_OK);
  EXPECT_EQ(driver_->SimCapacity(), 20);
  std::vector<std::string> want = {"AT", "ATE0", "AT+CMGF=0", "AT+CSCS=\"GSM\"", "AT+CNMI=?",
                                   "AT+CNMI=1,1,0,1", "AT+CPMS=\"SM\"", "AT+CPMS?", "AT+CRC=1",
                                   "AT+CR=1", "AT+CLIP=1"};
  // The full order: handshake, character set, indication test and choice, storage, then the
  // call-report and caller-ID switches.
  EXPECT_EQ(phone_->Commands(), want);
  // With the capacity known, combined storage indexes are split.
  phone_->Inject("\r\n+CMTI: \"MT\",25\r\n");
  ASSERT_TRUE(sink_.Wait(1));
  auto r = sink_.Records();
  EXPECT_EQ(r[0].location.index, 5);
  EXPECT_EQ(r[0].location.memory, 1);
}

TEST_F(AtDriver, InitiateConnectionFallsBackAndStillSucceeds) {
  Start();
  // These ranges lead to a first try of 3,2,0,0.
  phone_->On("AT+CNMI=?", "\r\n+CNMI: (0-3),(0,2),(0),(0)\r\n\r\nOK\r\n");
  // AT+CNMI=3,2,0,0 and the fixed fallbacks all fail (unknown → ERROR).
  EXPECT_EQ(driver_->InitiateConnection(), S_OK);
  // The unscripted storage commands fail too, so the capacity stays -1.
  EXPECT_EQ(driver_->SimCapacity(), -1);
  auto cmds = phone_->Commands();
  std::vector<std::string> cnmi;
  for (const auto& c : cmds)
    if (c.rfind("AT+CNMI=", 0) == 0) cnmi.push_back(c);
  std::vector<std::string> want = {"AT+CNMI=?", "AT+CNMI=3,2,0,0", "AT+CNMI=3,1,0,1", "AT+CNMI=1,1,0,1"};
  // After the first choice fails, the fixed fallbacks 3,1,0,1 and 1,1,0,1 are tried in that order,
  // and the call still succeeds.
  EXPECT_EQ(cnmi, want);
}

TEST_F(AtDriver, MemoryStatFillsDefaultsForZeroCapacities) {
  Start();
  phone_->On("AT+CPMS=\"SM\"", "\r\nOK\r\n");
  phone_->On("AT+CPMS=\"ME\"", "\r\nOK\r\n");
  // The SIM is read first, then phone memory; both report a capacity of 0.
  phone_->On("AT+CPMS?", "\r\n+CPMS: \"SM\",2,0,\"SM\",2,0\r\n\r\nOK\r\n");
  phone_->On("AT+CPMS?", "\r\n+CPMS: \"ME\",4,0,\"ME\",4,0\r\n\r\nOK\r\n");
  SSMSMemoryStat stat;
  ASSERT_EQ(driver_->GetSMSMemoryStat(reinterpret_cast<std::uint8_t*>(&stat)), S_OK);
  // Zero capacities are replaced by defaults, 10 for the SIM and 150 for the phone, while the used
  // counts 2 and 4 are kept.
  EXPECT_EQ(stat.simCapacity, 10);
  EXPECT_EQ(stat.simUsed, 2);
  EXPECT_EQ(stat.phoneCapacity, 150);
  EXPECT_EQ(stat.phoneUsed, 4);
  EXPECT_EQ(stat.reserved, 0);
}

TEST_F(AtDriver, FixedAnswers) {
  Start();
  // The array starts with three entries and ends up holding only the two fixed folders.
  CSMSFolderArray folders(3);
  ASSERT_EQ(driver_->GetSMSFolderNames(reinterpret_cast<std::uint8_t*>(&folders)), S_OK);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].id, 1);
  EXPECT_EQ(folders[0].name, CString(u"Inbox"));
  EXPECT_EQ(folders[0].kind, 1);
  EXPECT_EQ(folders[1].id, 2);
  EXPECT_EQ(folders[1].name, CString(u"Outbox"));
  EXPECT_EQ(folders[1].kind, 2);
  std::uint16_t in = 0, out = 0;
  EXPECT_EQ(driver_->GetInboxOutboxFolderID(&in, &out), S_OK);
  EXPECT_EQ(in, 1);
  EXPECT_EQ(out, 2);
  // The starting 7 is overwritten with 0.
  std::uint32_t features = 7;
  EXPECT_EQ(driver_->GetSupportedFeatures(&features), S_OK);
  EXPECT_EQ(features, 0u);
  EXPECT_EQ(driver_->GetSecurityCode(), MM_E_NOT_SUPPORTED);
  EXPECT_EQ(driver_->GetMaxChangedLog(), E_INVALIDARG);
  EXPECT_EQ(driver_->SetRingtone(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(driver_->ConnectToIrMC(), E_FAIL);
  EXPECT_EQ(driver_->AcceptPartialMessage(), MM_E_NOT_SUPPORTED);
  std::uint16_t a = 0, b = 0;
  EXPECT_EQ(driver_->GetDriverRevision(&a, &b), S_OK);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
}

TEST_F(AtDriver, StartUpDescribesTheAtPhonebook) {
  // An item left on the shared property before Start; the start-up description replaces it.
  link_->PhonebookProperty()->AddItem(PIT_EMAIL, 60, 2);  // stale, from before
  Start();
  CPhonebookProperty copy;
  // The m_nMemory of 2 is overwritten with the link property's value.
  copy.m_nMemory = 2;
  ASSERT_EQ(driver_->GetPhonebookProperty(reinterpret_cast<std::uint8_t*>(&copy)), S_OK);
  ASSERT_EQ(copy.m_items.size(), 1u);
  EXPECT_EQ(copy.m_items[0].type, PIT_GENERAL);
  // One general item of length 48, with room for a single number and no other fields.
  EXPECT_EQ(copy.m_items[0].maxLength, 48);
  EXPECT_EQ(copy.m_items[0].count, 1);
  EXPECT_EQ(copy.m_nMaxNumbers, 1);
  EXPECT_EQ(copy.m_nMaxOthers, 0);
  EXPECT_EQ(copy.m_nMemory, link_->PhonebookProperty()->m_nMemory);
}

TEST(AtDriverWithoutLink, RequestsReportNoConnection) {
  // Built with a null link and never opened.
  auto* d = new GeneralDriver(nullptr, false);
  std::int32_t level = 5;
  EXPECT_EQ(d->GetSignalInfo(&level), LINK_E_NOT_CONNECTED);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(d->InitiateConnection(), LINK_E_NOT_CONNECTED);
  EXPECT_EQ(d->SetMessageFormat(0), LINK_E_NOT_CONNECTED);
  // GetNumberOfRingtones returns a count, 0 here, not an HRESULT.
  EXPECT_EQ(d->GetNumberOfRingtones(), 0);
  // Release gives the remaining reference count; 0 means this was the only reference.
  EXPECT_EQ(d->Release(), 0u);
}

TEST(AtDial, CommandTakesNumbersAsTypedAndRefusesInjectedText) {
  // Each case pairs typed text with the expected ATD command, or with null where DialCommand must
  // give no value.
  struct Case {
    const char16_t* typed;
    const char16_t* command;  // null: refused
  } cases[] = {
      {u"+4917012345", u"ATD+4917012345;"},
      {u"+49 170 1234567", u"ATD+491701234567;"},
      {u"(030) 123-456", u"ATD030123456;"},
      {u"030.123.456", u"ATD030123456;"},
      {u"[0]30 12\u00A034", u"ATD0301234;"},
      {u"*100#", u"ATD*100#;"},
      {u"123;+CMGD=1", nullptr},
      {u"123\r\nATH", nullptr},
      {u"12\"34", nullptr},
      {u"12\x1A", nullptr},
      {u"12,34", nullptr},
      {u"", nullptr},
      {u" - ", nullptr},
  };
  // Spaces, brackets, dots, dashes and the no-break space are dropped, '+', '*' and '#' are kept,
  // and ';' is appended; semicolons, line ends, quotes, Ctrl-Z, commas and text with no digits
  // left are refused.
  for (const Case& c : cases) {
    auto command = DialCommand(CString(c.typed));
    if (c.command)
      EXPECT_EQ(command, std::optional<CString>(CString(c.command))) << ToUtf8(c.typed);
    else
      EXPECT_FALSE(command) << ToUtf8(c.typed);
  }
}

// --- messages, phonebook, calls ---------------------------------------------

TEST_F(AtDriver, SendTakesTheLastPartFromItsSlotAndSwallowsTheFinalOk) {
  Start();
  // Two parts; the second begins at 141 and runs to the end of the block.
  std::vector<std::uint8_t> block(141 + 5, 0x11);
  block[0] = 160;
  const std::uint8_t second[] = {0x0A, 0xAA, 0xBB, 0xCC, 0xDD};
  std::memcpy(block.data() + 141, second, sizeof second);
  SOutgoingSMS rec;
  rec.serviceCentre = CString(u"+4912");
  rec.recipient = CString(u"+4934");
  rec.deliveryReport = 1;
  rec.hasHeader = 1;
  rec.data = block.data();
  rec.dataLength = static_cast<std::uint32_t>(block.size());
  rec.partCount = 2;
  // currentPart 2 selects the slot at 141.
  rec.currentPart = 2;
  // Report requested and a header: first octet 0x71.
  const std::string pdu = "03919421" "71" "00" "04919443" "00" "00" "A7" "0AAABBCCDD";
  // The announced length leaves out the service-centre field: 36 hex digits are 18 octets, less
  // its length octet and the 3 octets that octet counts, giving 14.
  phone_->On("AT+CMGS=14", "\r\n> ");
  // The PDU is followed by Ctrl-Z; the +CMGS answer and the final OK arrive together.
  phone_->On(pdu + "\x1a", "\r\n+CMGS: 7\r\n\r\nOK\r\n");
  phone_->On("AT+CSQ", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
  // The 0xA7 argument appears in the PDU as the A7 octet before the user data.
  EXPECT_EQ(driver_->SendSMS(reinterpret_cast<std::uint8_t*>(&rec), 0xA7), MM_S_SENT);
  std::int32_t level = 0;
  // Had the send left its final OK on the line, this request would read it and a call record would
  // appear.
  EXPECT_EQ(driver_->GetSignalInfo(&level), S_OK);
  for (const auto& r : sink_.Records()) EXPECT_NE(r.what, "call");
}

TEST_F(AtDriver, SendGivesUpAfterThreeRefusedPrompts) {
  Start();
  // One part, and no prompt is scripted, so each AT+CMGS gets ERROR.
  std::uint8_t block[5] = {4, 0xC8, 0x34, 0x1B, 0x0D};
  SOutgoingSMS rec;
  rec.recipient = CString(u"4934");
  rec.data = block;
  rec.dataLength = sizeof block;
  rec.partCount = 1;
  EXPECT_EQ(driver_->SendSMS(reinterpret_cast<std::uint8_t*>(&rec), 0xA7), E_FAIL);
  int attempts = 0;
  for (const auto& c : phone_->Commands()) {
    if (c.rfind("AT+CMGS=", 0) == 0) ++attempts;
    // No command carried Ctrl-Z, so no PDU was ever sent.
    EXPECT_EQ(c.find('\x1a'), std::string::npos);
  }
  EXPECT_EQ(attempts, 3);
}

TEST_F(AtDriver, UndecodableMessageIsMarked) {
  Start();
  // SIM storage is selected before the read.
  phone_->On("AT+CPMS=\"SM\"", "\r\n+CPMS: 1,10,1,10,1,10\r\n\r\nOK\r\n");
  // +CMGR with status 1 and a PDU of 00 that cannot be decoded.
  phone_->On("AT+CMGR=3", "\r\n+CMGR: 1,,1\r\n00\r\n\r\nOK\r\n");
  _SSMSMessage msg;
  msg.memory = kMemorySim;
  msg.index = 3;
  msg.kind = SMS_KIND_SUBMIT;
  msg.text = CString(u"old");
  msg.numbers.push_back(CString(u"123"));
  EXPECT_EQ(driver_->GetSMS(reinterpret_cast<std::uint8_t*>(&msg)), SMS_E_BAD_PDU);
  // The message is reset to an empty GSM-coded deliver, but its index is kept.
  EXPECT_EQ(msg.kind, SMS_KIND_DELIVER);
  EXPECT_EQ(msg.coding, SMS_CODING_GSM);
  EXPECT_TRUE(msg.text.IsEmpty());
  EXPECT_TRUE(msg.numbers.empty());
  EXPECT_EQ(msg.partCount, 1);
  EXPECT_EQ(msg.index, 3);
}

TEST_F(AtDriver, ListingSubstitutesAPlaceholderForAnUndecodablePdu) {
  Start();
  phone_->On("AT+CPMS=\"ME\"", "\r\nOK\r\n");
  phone_->On("AT+CPMS?", "\r\n+CPMS: \"ME\",1,5,\"ME\",1,5\r\n\r\nOK\r\n");
  // Place 1 fails and is skipped; place 2 holds the only used message.
  phone_->On("AT+CMGR=1", "\r\n+CMS ERROR: 321\r\n");
  phone_->On("AT+CMGR=2", "\r\n+CMGR: 1,,3\r\n0004\r\n\r\nOK\r\n");
  _SSMSMessage msg;
  ASSERT_EQ(driver_->GetFullSMSMessages(kMemoryPhone, reinterpret_cast<std::uint8_t*>(&msg)), S_OK);
  EXPECT_EQ(msg.index, 2);
  EXPECT_EQ(msg.memory, kMemoryPhone);
  EXPECT_EQ(msg.kind, SMS_KIND_SUBMIT);
  // Status 3 in the +CMGR answer gives an unsent submit filed in the Outbox.
  EXPECT_EQ(msg.status, SMS_STATUS_UNSENT);
  EXPECT_EQ(msg.folder, kFolderOutbox);
  EXPECT_EQ(driver_->GetNextSMS(reinterpret_cast<std::uint8_t*>(&msg)), MM_S_NO_MORE);
  // With the used count of 1 reached, place 3 is never read.
  for (const auto& c : phone_->Commands()) EXPECT_NE(c, "AT+CMGR=3");
}

TEST_F(AtDriver, MalformedEntryFailsThatReadOnly) {
  Start();
  phone_->On("AT+CPBS=\"SM\"", "\r\nOK\r\n");
  phone_->On("AT+CPBS?", "\r\n+CPBS: \"SM\",2,5\r\n\r\nOK\r\n");
  // Entry 1 has only its index, so it is malformed.
  phone_->On("AT+CPBR=1", "\r\n+CPBR: 1\r\n\r\nOK\r\n");
  phone_->On("AT+CPBR=2", "\r\n+CPBR: 2,\"0301234\",129,\"Bob\"\r\n\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  CContact c(profile);
  // The first read fails on entry 1, but the walk through the phonebook goes on.
  EXPECT_EQ(driver_->GetFullPhonebook(kMemorySim, reinterpret_cast<std::uint8_t*>(&c)), E_FAIL);
  // The entry after it is read, not lost to the malformed one's OK.
  ASSERT_EQ(driver_->GetNextContact(reinterpret_cast<std::uint8_t*>(&c)), S_OK);
  EXPECT_EQ(c.m_strLocation, GetStringFromLocation(kMemorySim, 2));
  EXPECT_EQ(c.GetFullName(), CString(u"Bob"));
  // The used count of 2 is reached at place 2.
  for (const auto& cmd : phone_->Commands()) EXPECT_NE(cmd, "AT+CPBR=3");
}

// The phone is read a range of places per command; a line of the answer
// that cannot be read fails in its place, the entries after it still come.
TEST_F(AtDriver, PhonebookIsReadByRange) {
  Start();
  phone_->On("AT+CPBS=\"SM\"", "\r\nOK\r\n");
  phone_->On("AT+CPBS?", "\r\n+CPBS: \"SM\",3,5\r\n\r\nOK\r\n");
  // One range covers all 5 places; place 2 is cut short and place 3 is absent.
  phone_->On("AT+CPBR=1,5",
             "\r\n+CPBR: 1,\"0301\",129,\"Ann\"\r\n+CPBR: 2\r\n+CPBR: 4,\"+4930\",145,\"Bob\"\r\n"
             "+CPBR: 5,\"0305\",129,\"Cy\"\r\n\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  CContact c(profile);
  std::vector<std::string> read;
  HRESULT hr = driver_->GetFullPhonebook(kMemorySim, reinterpret_cast<std::uint8_t*>(&c));
  std::vector<HRESULT> results;
  // The guard of ten ends a walk that never reaches MM_S_NO_MORE.
  for (int guard = 0; guard < 10 && hr != MM_S_NO_MORE; ++guard) {
    results.push_back(hr);
    if (hr == S_OK) read.push_back(c.m_strLocation.ToUtf8() + " " + c.GetFullName().ToUtf8());
    hr = driver_->GetNextContact(reinterpret_cast<std::uint8_t*>(&c));
  }
  // Place 3 is missing from the answer, so it gets no result of its own.
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, E_FAIL, S_OK, S_OK}));
  EXPECT_EQ(read, (std::vector<std::string>{GetStringFromLocation(kMemorySim, 1).ToUtf8() + " Ann",
                                            GetStringFromLocation(kMemorySim, 4).ToUtf8() + " Bob",
                                            GetStringFromLocation(kMemorySim, 5).ToUtf8() + " Cy"}));
  int reads = 0;
  for (const auto& cmd : phone_->Commands()) reads += cmd.rfind("AT+CPBR", 0) == 0;
  // The whole phonebook came from one read command.
  EXPECT_EQ(reads, 1);
}

// A phone that refuses a range is read one place per command, where an
// error is an empty place; the reading stops at the used count.
TEST_F(AtDriver, PhoneWithoutRangesIsReadPlaceByPlace) {
  Start();
  phone_->On("AT+CPBS=\"ME\"", "\r\nOK\r\n");
  phone_->On("AT+CPBS?", "\r\n+CPBS: \"ME\",2,9\r\n\r\nOK\r\n");
  // The range read fails, so the driver falls back to single places.
  phone_->On("AT+CPBR=1,9", "\r\n+CME ERROR: 21\r\n");
  // Place 1's error counts as empty, and place 3's bare OK is empty too.
  phone_->On("AT+CPBR=1", "\r\n+CME ERROR: 22\r\n");
  phone_->On("AT+CPBR=2", "\r\n+CPBR: 2,\"0302\",129,\"Dee\"\r\n\r\nOK\r\n");
  phone_->On("AT+CPBR=3", "\r\nOK\r\n");
  phone_->On("AT+CPBR=4", "\r\n+CPBR: 4,\"0304\",129,\"Eve\"\r\n\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  CContact c(profile);
  ASSERT_EQ(driver_->GetFullPhonebook(kMemoryPhone, reinterpret_cast<std::uint8_t*>(&c)), S_OK);
  EXPECT_EQ(c.GetFullName(), CString(u"Dee"));
  ASSERT_EQ(driver_->GetNextContact(reinterpret_cast<std::uint8_t*>(&c)), S_OK);
  EXPECT_EQ(c.m_strLocation, GetStringFromLocation(kMemoryPhone, 4));
  EXPECT_EQ(driver_->GetNextContact(reinterpret_cast<std::uint8_t*>(&c)), MM_S_NO_MORE);
  std::vector<std::string> reads;
  for (const auto& cmd : phone_->Commands())
    if (cmd.rfind("AT+CPBR", 0) == 0) reads.push_back(cmd);
  // Dee and Eve make up the used count of 2, so place 5 is never asked.
  EXPECT_EQ(reads, (std::vector<std::string>{"AT+CPBR=1,9", "AT+CPBR=1", "AT+CPBR=2", "AT+CPBR=3", "AT+CPBR=4"}));
}

TEST_F(AtDriver, SavingWithoutANumberSendsAnEmptyNationalOne) {
  Start();
  phone_->On("AT+CPBS=\"ME\"", "\r\nOK\r\n");
  // The expected command: an empty number with type 129, the name's double quotes turned into
  // single ones and its line end dropped.
  phone_->On("AT+CPBW=3,\"\",129,\"Ann 'A' Lee\"", "\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  CContact c(profile);
  c.m_strLocation = GetStringFromLocation(kMemoryPhone, 3);
  c.SetName(CString(u"Ann \"A\"\r\n Lee"));
  // The e-mail item is not sent; only the number and the name go into AT+CPBW.
  c.AddItem(PIT_EMAIL, CString(u"ann@example.org"), false);
  EXPECT_EQ(driver_->SavePhonebookEntry(reinterpret_cast<std::uint8_t*>(&c)), S_OK);
}

// Numbers as address books keep them are saved; text that could end the
// command is refused before anything is sent.
TEST_F(AtDriver, SavingTakesFormattedNumbersAndRefusesInjectedOnes) {
  Start();
  phone_->On("AT+CPBS=\"SM\"", "\r\nOK\r\n");
  // Type 145 for the number with '+', 129 for the national one, with spaces, brackets and dashes
  // removed.
  phone_->On("AT+CPBW=3,\"+491701234567\",145,\"Alice\"", "\r\nOK\r\n");
  phone_->On("AT+CPBW=4,\"030123456\",129,\"Bob\"", "\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  struct Case {
    int index;
    const char16_t* name;
    const char16_t* number;
    HRESULT want;
  } cases[] = {
      {3, u"Alice", u"+49 170 1234567", S_OK},
      {4, u"Bob", u"(030) 123-456", S_OK},
      {5, u"Mallory", u"12\",129,\"x\";+CPBW=1", E_INVALIDARG},
      {6, u"Trent", u"12\r\nAT+CMGD=1", E_INVALIDARG},
  };
  // The last two cases carry a quote or a line end and must fail with E_INVALIDARG.
  for (const Case& c : cases) {
    CContact contact(profile);
    contact.m_strLocation = GetStringFromLocation(kMemorySim, static_cast<std::uint16_t>(c.index));
    contact.SetName(CString(c.name));
    contact.AddItem(PIT_GENERAL, CString(c.number), true);
    EXPECT_EQ(driver_->SavePhonebookEntry(reinterpret_cast<std::uint8_t*>(&contact)), c.want) << ToUtf8(c.name);
  }
  // No refused text reached the phone in any command.
  for (const auto& cmd : phone_->Commands()) {
    EXPECT_EQ(cmd.find("CMGD"), std::string::npos) << cmd;
    EXPECT_EQ(cmd.find("x\""), std::string::npos) << cmd;
  }
}

// Names travel as GSM codes only when the phone took AT+CSCS="GSM"; a phone
// that refused it reads and writes them in its own set.
TEST_F(AtDriver, NamesFollowTheCharacterSetThePhoneAccepted) {
  Start();
  phone_->On("AT+CPBS=\"SM\"", "\r\nOK\r\n");
  phone_->On("AT+CPBS?", "\r\n+CPBS: \"SM\",1,5\r\n\r\nOK\r\n");
  phone_->On("AT+CPBR=1", "\r\n+CPBR: 1,\"0301234\",129,\"A_B@C\"\r\n\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  for (bool gsm : {true, false}) {
    // Set rescripts the character-set answer before each connection.
    phone_->Set("AT+CSCS=\"GSM\"", gsm ? "\r\nOK\r\n" : "\r\nERROR\r\n");
    EXPECT_EQ(driver_->InitiateConnection(), S_OK);
    // GsmNames tracks whether the phone accepted AT+CSCS="GSM".
    EXPECT_EQ(driver_->GsmNames(), gsm);
    CContact read(profile);
    ASSERT_EQ(driver_->GetFullPhonebook(kMemorySim, reinterpret_cast<std::uint8_t*>(&read)), S_OK);
    // In the GSM set '_' is the code of the section sign and '@' of the
    // inverted exclamation mark.
    EXPECT_EQ(read.GetFullName(), CString(gsm ? u"A\u00A7B\u00A1C" : u"A_B@C"));
    // '@' has code 0 in the GSM set, which cannot travel in a quoted
    // argument: it goes as '?' there, and as itself in the phone's own set.
    const std::string write = gsm ? "AT+CPBW=2,\"1\",129,\"x?y\"" : "AT+CPBW=2,\"1\",129,\"x@y\"";
    phone_->Set(write, "\r\nOK\r\n");
    CContact saved(profile);
    saved.m_strLocation = GetStringFromLocation(kMemorySim, 2);
    saved.SetName(CString(u"x@y"));
    saved.AddItem(PIT_GENERAL, CString(u"1"), true);
    EXPECT_EQ(driver_->SavePhonebookEntry(reinterpret_cast<std::uint8_t*>(&saved)), S_OK) << write;
  }
}

// Newer phones add a hidden flag, a group or an e-mail address after the
// name; none of it belongs to the name.
TEST_F(AtDriver, FieldsAfterTheNameStayOutOfIt) {
  Start();
  phone_->On("AT+CPBS=\"SM\"", "\r\nOK\r\n");
  phone_->On("AT+CPBS?", "\r\n+CPBS: \"SM\",1,5\r\n\r\nOK\r\n");
  // More fields follow the name, and parsing must stop before them.
  phone_->On("AT+CPBR=1", "\r\n+CPBR: 1,\"0301234\",129,\"Alice\",0,\"\",0,\"alice@example.org\"\r\n\r\nOK\r\n");
  CProfileItem profile;
  profile.m_nId = 1;
  CContact read(profile);
  ASSERT_EQ(driver_->GetFullPhonebook(kMemorySim, reinterpret_cast<std::uint8_t*>(&read)), S_OK);
  EXPECT_EQ(read.GetFullName(), CString(u"Alice"));
}

// A message from an alphanumeric sender goes back to a phone with an
// alphanumeric address (type 0xD0, the name packed in 7 bits).
TEST_F(AtDriver, MessageFromANamedSenderCanBeSavedBack) {
  Start();
  _SSMSMessage msg;
  msg.kind = SMS_KIND_DELIVER;
  msg.status = SMS_STATUS_READ;
  msg.memory = kMemorySim;
  msg.coding = SMS_CODING_GSM;
  msg.numbers.push_back(CString(u"MyBank"));
  msg.text = CString(u"Hello");
  // BuildStoredPdu gives no value when the message cannot be encoded.
  auto pdu = BuildStoredPdu(msg);
  // MyBank packs 6 letters of 7 bits into 42 bits, which round up to 11 semi-octets, hence the 0B
  // length.
  ASSERT_TRUE(pdu);
  // 11 semi-octets, type D0, "MyBank" packed: what gammu decodes as MyBank.
  EXPECT_NE(pdu->find("0BD0CDBC30EC5E03"), std::string::npos) << *pdu;
  _SSMSMessage back;
  ASSERT_EQ(DecodeSmsPduHex(*pdu, back), S_OK);
  ASSERT_EQ(back.numbers.size(), 1u);
  EXPECT_EQ(back.numbers[0], CString(u"MyBank"));
  EXPECT_EQ(back.text, CString(u"Hello"));

  // Saving selects SIM storage first.
  phone_->On("AT+CPMS=\"SM\",\"SM\"", "\r\nOK\r\n");
  // The length the command announces leaves out the service-centre field.
  const int tpdu = static_cast<int>(pdu->size() / 2) - 1 - std::stoi(pdu->substr(0, 2), nullptr, 16);
  // The ,1 after the length matches the message's read status.
  phone_->On("AT+CMGW=" + std::to_string(tpdu) + ",1", "\r\n> ");
  phone_->On(*pdu + "\x1a", "\r\n+CMGW: 7\r\n\r\nOK\r\n");
  EXPECT_EQ(driver_->SaveSMS(reinterpret_cast<std::uint8_t*>(&msg)), S_OK);
  // The index from +CMGW is written back into the message.
  EXPECT_EQ(msg.index, 7);
  // A name that the alphabet cannot carry, or one too long, is still refused.
  for (const char16_t* bad : {u"Bank\u20AC", u"TwelveLetter"}) {
    msg.numbers = {CString(bad)};
    // TwelveLetter needs 84 bits, that is 21 semi-octets.
    EXPECT_FALSE(BuildStoredPdu(msg)) << ToUtf8(bad);
  }
}

TEST_F(AtDriver, DialResults) {
  Start();
  // ATD123 gets no answer at all, which still counts as success.
  phone_->Silent("ATD123;");
  EXPECT_EQ(driver_->MakeCall(u"123"), S_OK);
  phone_->On("ATD456;", "\r\nERROR\r\n");
  EXPECT_EQ(driver_->MakeCall(u"456"), E_FAIL);
  // Neither dial has reported anything yet.
  EXPECT_TRUE(sink_.Records().empty());
  // The late OK of the first call comes with the next request's drain.
  phone_->Inject("\r\nOK\r\n");
  phone_->On("ATH", "\r\nERROR\r\n");
  // HangUp succeeds though ATH answered ERROR; the OK injected before it is drained and reported
  // as the first call result.
  EXPECT_EQ(driver_->HangUp(), S_OK);
  ASSERT_TRUE(sink_.Wait(1));
  EXPECT_EQ(sink_.Records()[0].what, "call");
  EXPECT_EQ(sink_.Records()[0].hr, S_OK);
  // A number with a line end is refused before anything is sent.
  EXPECT_EQ(driver_->MakeCall(u"123\r+CMGD=1"), E_INVALIDARG);
  // A call set up at once is reported as a later OK would be.
  phone_->On("ATD789;", "\r\nOK\r\n");
  // The immediate OK reaches the sink as the second record.
  EXPECT_EQ(driver_->MakeCall(u"789"), S_OK);
  ASSERT_TRUE(sink_.Wait(2));
  EXPECT_EQ(sink_.Records()[1].what, "call");
  EXPECT_EQ(sink_.Records()[1].hr, S_OK);
}

}  // namespace
