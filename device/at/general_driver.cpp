/*
 * Drives a phone over an AT command link. Each request drains stale lines, sends one command and
 * reads answer lines until a final OK or ERROR; Query wraps this for information commands and
 * hands every other line to a parser callback. Lines no request claims reach OnUnsolicitedMessage,
 * which turns new-message indications, status reports, call progress and caller ID into sink
 * events, holding +CMTI locations in pending_ while a send or OBEX session runs. OBEX work goes to
 * a sub-driver in irmc_, over its own infrared link, a Bluetooth channel replacing the AT one, or
 * the serial line switched by AT*EOBEX; EndObexSession restores the AT link.
 */
#include "device/at/general_driver.h"

#include "device/at/at_framer.h"
#include "device/at/at_link.h"
#include "device/at/at_parse.h"
#include "device/at/at_timeouts.h"
#include "device/codec/pdu.h"
#include "device/data/contact.h"
#include "device/obex/irmc_phonebook_driver.h"
#include "device/obex/obex_framer.h"
#include "device/obex/obex_link.h"
#include "platform/com/runtime.h"
#include "platform/sync.h"
#include "platform/textconv.h"

namespace {
// Views the caller's buffer as a CString, so an assignment through it replaces the caller's
// string.
CString* TextObject(std::uint8_t* p) { return reinterpret_cast<CString*>(p); }
}  // namespace

std::optional<CString> DialCommand(const CString& typed) {
  // A number that normalizes to empty or fails at::IsSafeNumber gives nothing; otherwise "ATD",
  // the number and ';', the trailing semicolon asking for a voice call.
  const CString number = at::NormalizeNumber(typed);
  if (number.IsEmpty() || !at::IsSafeNumber(number)) return std::nullopt;
  return CString(u"ATD") + number + u';';
}

GeneralDriver::GeneralDriver(std::unique_ptr<PhoneLink> link, bool obex) : link_(std::move(link)), obex_(obex) {
  // Unsolicited +CDS reports are decoded through decoder_, which hands the hex to the PDU codec as
  // UTF-8.
  decoder_ = [](const CString& pduHex, _SSMSMessage& out) { return DecodeSmsPduHex(pduHex.ToUtf8(), out); };
  // The link is told about this driver so it can pass on lines no request claims; a null link is
  // allowed, and requests that need it return LINK_E_NOT_CONNECTED.
  if (link_) link_->SetDriver(this);
}

GeneralDriver::~GeneralDriver() {
  // The sub-driver is reference-counted and released, not deleted.
  if (irmc_) irmc_->Release();
  if (link_) {
    // The reader must not call back into a driver that is going away.
    link_->Close();
    link_->SetDriver(nullptr);
    link_.reset();
  }
}

CString GeneralDriver::ReportRemainder() const {
  // Returns a copy taken under remainderMu_, the lock OnUnsolicitedMessage holds while it stores
  // the text after a +CDS PDU.
  std::lock_guard<std::mutex> l(remainderMu_);
  return remainder_;
}

// --- engine ---------------------------------------------------------------

void GeneralDriver::DrainPendingLines() {
  if (!link_) return;
  link_->SetLongWait(false);
  // Normally only lines already waiting are read; after an answer timed out, each read waits
  // kDrainMs so a late answer is swallowed here instead of being taken by the next command.
  // Example: a GetSMS that timed out sets answerTimedOut_, so the next request drains with the
  // longer wait.
  const std::uint32_t wait = answerTimedOut_ ? ScaledTimeout(at_timeouts::kDrainMs) : 0;
  CString line;
  while (SUCCEEDED(at_link::ReadLine(*link_, line, wait))) {
    if (at::IsFinalOk(at::Folded(line))) {
      // An OK found while draining is taken as the end of an earlier dial command and reported to
      // the sink.
      if (IMobileEvents* sink = Sink()) sink->OnMakeCall(S_OK);
    }
  }
  // The mark is cleared only here, so it lasts until the next request starts.
  answerTimedOut_ = false;
}

HRESULT GeneralDriver::ReadAnswerLine(CString& line, std::uint32_t timeoutMs) {
  HRESULT hr = at_link::ReadLine(*link_, line, timeoutMs);
  // Only a timeout is marked; other read failures leave answerTimedOut_ as it was.
  if (hr == LINK_E_TIMEOUT) answerTimedOut_ = true;
  return hr;
}

HRESULT GeneralDriver::ReadFinal(std::uint32_t firstMs, std::uint32_t nextMs) {
  // The first line may take firstMs, every later one nextMs; lines that are not a final result are
  // dropped, and a read failure is returned as is.
  std::uint32_t wait = firstMs;
  for (;;) {
    CString line;
    HRESULT hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) return hr;
    wait = nextMs;
    CString f = at::Folded(line);
    if (at::IsFinalOk(f)) return S_OK;
    if (at::IsFinalError(f)) return E_FAIL;
  }
}

HRESULT GeneralDriver::SimpleCommand(const CString& command, std::uint32_t lineMs) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  HRESULT hr = at_link::SendCommand(*link_, command, true);
  if (FAILED(hr)) return hr;
  return ReadFinal(lineMs, lineMs);
}

HRESULT GeneralDriver::SetMessageFormat(int mode) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  HRESULT hr = at_link::SendCommand(*link_, CString::Formatted("AT+CMGF=%d", mode), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kMessageFormatFirstMs, at_timeouts::kMessageFormatNextMs);
}

HRESULT GeneralDriver::SelectStorage(std::int16_t memory) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  // The one-memory form changes only the storage read and deleted from; writing goes through
  // SelectStorageForWriting.
  HRESULT hr = at_link::SendCommand(*link_, CString(memory == kMemoryPhone ? u"AT+CPMS=\"ME\"" : u"AT+CPMS=\"SM\""), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kStorageFirstMs, at_timeouts::kStorageNextMs);
}

HRESULT GeneralDriver::QueryStorage(std::int16_t memory, std::int32_t* used, std::int32_t* total) {
  // The memory stays selected after this call, which GetFullSMSMessages and InitiateConnection
  // depend on.
  HRESULT hr = SelectStorage(memory);
  if (FAILED(hr)) return hr;
  DrainPendingLines();
  hr = at_link::SendCommand(*link_, CString(u"AT+CPMS?"), true);
  if (FAILED(hr)) return hr;
  std::optional<at::StorageCounts> counts;
  std::uint32_t wait = at_timeouts::kStorageFirstMs;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) return hr;
    wait = at_timeouts::kStorageNextMs;
    CString f = at::Folded(line);
    if (at::IsFinalError(f)) return E_FAIL;
    if (at::IsFinalOk(f)) break;
    // Unrecognized lines are ignored and the last parsed counts win; an OK with none parsed gives
    // MM_E_EMPTY_LOCATION.
    if (auto c = at::ParseStorageCounts(line)) counts = c;
  }
  if (!counts) return MM_E_EMPTY_LOCATION;
  if (used) *used = counts->used;
  if (total) *total = counts->total;
  return S_OK;
}

HRESULT GeneralDriver::Query(const CString& command, std::uint32_t firstMs, std::uint32_t nextMs,
                             const std::function<bool(const CString& line)>& onLine, bool misfitFails) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  HRESULT hr = at_link::SendCommand(*link_, command, true);
  if (FAILED(hr)) return hr;
  // seen marks a line onLine accepted, misfit one it rejected; onLine also stores what it parsed,
  // so outputs change only for recognized lines.
  bool seen = false;
  bool misfit = false;
  std::uint32_t wait = firstMs;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(wait));
    if (FAILED(hr)) return hr;
    wait = nextMs;
    CString f = at::Folded(line);
    if (at::IsFinalError(f)) return E_FAIL;
    if (at::IsFinalOk(f)) {
      // Example: a query sent while a dial is open gets the dial's OK, then its own line, then OK;
      // the first OK goes to the sink, the second returns S_OK. Without misfitFails, a command
      // that never gets a recognized line ends only when a read times out.
      if (seen) return S_OK;
      // The phone answered, but not what this command asks for.
      if (misfit && misfitFails) return E_FAIL;
      // An OK before the answer finished an earlier dial command.
      if (IMobileEvents* sink = Sink()) sink->OnMakeCall(S_OK);
      continue;
    }
    if (onLine(line))
      seen = true;
    else
      misfit = true;
  }
}

// --- information queries --------------------------------------------------

HRESULT GeneralDriver::GetSignalInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  // *Level is written only when the parser recognizes a line, so on failure it keeps the caller's
  // value.
  return Query(CString(u"AT+CSQ"), at_timeouts::kSignalMs, at_timeouts::kSignalMs, [&](const CString& line) {
    auto v = at::ParseSignalLevel(line);
    if (v) *Level = *v;
    return v.has_value();
  });
}

HRESULT GeneralDriver::GetBatteryInfo(std::int32_t* Level) {
  if (!Level) return E_POINTER;
  return Query(CString(u"AT+CBC"), at_timeouts::kBatteryMs, at_timeouts::kBatteryMs, [&](const CString& line) {
    auto v = at::ParseBatteryLevel(line);
    if (v) *Level = *v;
    return v.has_value();
  });
}

HRESULT GeneralDriver::ReadModel(CString* out) {
  HRESULT hr = E_FAIL;
  // Retries up to kModelAttempts times with misfits failing; once an OBEX session is active Query
  // fails at once, so retrying stops.
  for (int attempt = 0; attempt < at_timeouts::kModelAttempts; ++attempt) {
    CString answer;
    hr = Query(
        CString(u"AT+CGMM"), at_timeouts::kModelMs, at_timeouts::kModelMs,
        [&](const CString& line) {
          auto model = at::ParseModelAnswer(line);
          if (model) answer = *model;
          return model.has_value();
        },
        true);
    if (SUCCEEDED(hr)) {
      *out = answer;
      return hr;
    }
    if (IrMCActive()) break;
  }
  return hr;
}

HRESULT GeneralDriver::GetModelVersion(std::uint8_t* pbName) {
  if (!pbName) return E_POINTER;
  CString model;
  HRESULT hr = ReadModel(&model);
  // On success both the caller's string and model_ receive the model; on failure neither changes.
  if (SUCCEEDED(hr)) {
    *TextObject(pbName) = model;
    model_ = model;
  }
  return hr;
}

HRESULT GeneralDriver::GetModelName(std::uint8_t* pbName) { return GetModelVersion(pbName); }

HRESULT GeneralDriver::GetIdentity(SPhoneIdentity* identity) {
  if (!identity) return E_POINTER;
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // Each identity query uses the IMEI timeouts and fails on a misfit line; the target field is
  // written only when its parser recognizes a line.
  auto ask = [&](const char16_t* command, std::optional<CString> (*parse)(const CString&), CString& out) {
    return Query(
        CString(command), at_timeouts::kImeiFirstMs, at_timeouts::kImeiNextMs,
        [&](const CString& line) {
          auto answer = parse(line);
          if (answer) out = *answer;
          return answer.has_value();
        },
        true);
  };
  HRESULT hr = ask(u"AT+CGMI", at::ParseManufacturerAnswer, identity->manufacturer);
  if (FAILED(hr)) return hr;
  // The firmware and the SIM are extras: a phone without a SIM (or with
  // it locked) answers ERROR, which leaves that field empty.
  HRESULT more = ask(u"AT+CGMR", at::ParseRevisionAnswer, identity->firmware);
  // Only a lost link or a timeout ends the call early; any other failure of these two queries
  // still returns S_OK.
  if (more == LINK_E_NOT_CONNECTED || more == LINK_E_TIMEOUT) return more;
  more = ask(u"AT+CIMI", at::ParseSubscriberAnswer, identity->imsi);
  if (more == LINK_E_NOT_CONNECTED || more == LINK_E_TIMEOUT) return more;
  return S_OK;
}

HRESULT GeneralDriver::GetIMEI(std::uint8_t* pbName) {
  if (!pbName) return E_POINTER;
  CString answer;
  HRESULT hr = Query(
      CString(u"AT+CGSN"), at_timeouts::kImeiFirstMs, at_timeouts::kImeiNextMs,
      [&](const CString& line) {
        auto serial = at::ParseSerialNumberAnswer(line);
        if (serial) answer = *serial;
        return serial.has_value();
      },
      true);
  // The caller's string is left untouched unless the query succeeds.
  if (SUCCEEDED(hr)) *TextObject(pbName) = answer;
  return hr;
}

HRESULT GeneralDriver::GetSMSCenterNumber(std::uint8_t* pbText) {
  if (!pbText) return E_POINTER;
  CString number;
  HRESULT hr = Query(CString(u"AT+CSCA?"), at_timeouts::kCentreFirstMs, at_timeouts::kCentreNextMs,
                     [&](const CString& line) {
                       auto n = at::ParseServiceCentre(line);
                       if (n) number = *n;
                       return n.has_value();
                     });
  if (SUCCEEDED(hr)) *TextObject(pbText) = number;
  return hr;
}

HRESULT GeneralDriver::GetCurrentNetwork(char16_t** ppCountryCode, char16_t** ppOperatorCode) {
  // Both outputs are nulled first, so every failure path leaves them null.
  if (!ppCountryCode || !ppOperatorCode) return E_POINTER;
  *ppCountryCode = nullptr;
  *ppOperatorCode = nullptr;
  at::NetworkCodes codes;
  HRESULT hr = Query(CString(u"AT+COPS=?"), at_timeouts::kNetworkFirstMs, at_timeouts::kNetworkNextMs,
                     [&](const CString& line) {
                       auto c = at::ParseCurrentNetwork(line);
                       if (c) codes = *c;
                       return c.has_value();
                     });
  if (FAILED(hr)) return hr;
  *ppCountryCode = SysAllocString(codes.country.c_str());
  *ppOperatorCode = SysAllocString(codes.op.c_str());
  // The caller must free both strings with SysFreeString; if either allocation fails, both are
  // freed (SysFreeString accepts null) and nulled again.
  if (!*ppCountryCode || !*ppOperatorCode) {
    SysFreeString(*ppCountryCode);
    SysFreeString(*ppOperatorCode);
    *ppCountryCode = *ppOperatorCode = nullptr;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT GeneralDriver::InitiateConnection() {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // A phone that will not switch to the GSM set keeps its own for names.
  gsmNames_ = SimpleCommand(CString(u"AT+CSCS=\"GSM\""), at_timeouts::kCharsetMs) == S_OK;

  // lists stays empty unless AT+CNMI=? succeeds, so ChooseCnmi never sees a partly parsed answer.
  std::vector<std::vector<int>> lists;
  std::vector<std::vector<int>> answer;
  HRESULT hr = Query(CString(u"AT+CNMI=?"), at_timeouts::kCnmiFirstMs, at_timeouts::kCnmiNextMs,
                     [&](const CString& line) {
                       auto l = at::ParseCnmiRanges(line);
                       if (l) answer = *l;
                       return l.has_value();
                     });
  if (SUCCEEDED(hr)) lists = answer;
  at::CnmiChoice c = at::ChooseCnmi(lists);

  // -1 marks the SIM capacity unknown until a CNMI setting is accepted and the SIM is counted;
  // ParseNewMessageIndication receives this value for each +CMTI.
  simCapacity_.store(-1);
  const CString attempts[at_timeouts::kCnmiAttempts] = {
      CString::Formatted("AT+CNMI=%d,%d,%d,%d", c.mode, c.mt, c.bm, c.ds),
      CString(u"AT+CNMI=3,1,0,1"),
      CString(u"AT+CNMI=1,1,0,1"),
  };
  // Tried in order: the setting chosen from the phone's ranges, then two fixed ones; the first
  // whose final result is exactly S_OK wins, and its QueryStorage leaves the SIM selected.
  for (const CString& command : attempts) {
    DrainPendingLines();
    if (FAILED(at_link::SendCommand(*link_, command, true))) continue;
    if (ReadFinal(at_timeouts::kCnmiFirstMs, at_timeouts::kCnmiNextMs) != S_OK) continue;
    std::int32_t used = 0, total = 0;
    simCapacity_.store(SUCCEEDED(QueryStorage(kMemorySim, &used, &total)) ? total : -1);
    break;
  }

  // AT+CRC=1 and AT+CLIP=1 turn on the +CRING and +CLIP lines OnUnsolicitedMessage handles; all
  // three results are ignored, and S_OK is returned regardless.
  SimpleCommand(CString(u"AT+CRC=1"), at_timeouts::kSimpleCommandMs);
  SimpleCommand(CString(u"AT+CR=1"), at_timeouts::kSimpleCommandMs);
  SimpleCommand(CString(u"AT+CLIP=1"), at_timeouts::kSimpleCommandMs);
  return S_OK;
}

HRESULT GeneralDriver::GetSMSMemoryStat(std::uint8_t* pbStat) {
  if (!pbStat) return E_POINTER;
  if (IrMCActive()) return E_FAIL;
  SSMSMemoryStat stat;
  // SIM counts are required, phone counts optional; a reported capacity of 0 becomes 10 for the
  // SIM and 150 for the phone, a failed phone query gives zeros, and the caller's buffer is
  // written only at the end.
  HRESULT hr = QueryStorage(kMemorySim, &stat.simUsed, &stat.simCapacity);
  if (FAILED(hr)) return hr;
  if (stat.simCapacity == 0) stat.simCapacity = 10;
  if (SUCCEEDED(QueryStorage(kMemoryPhone, &stat.phoneUsed, &stat.phoneCapacity))) {
    if (stat.phoneCapacity == 0) stat.phoneCapacity = 150;
  } else {
    stat.phoneUsed = stat.phoneCapacity = 0;
  }
  *reinterpret_cast<SSMSMemoryStat*>(pbStat) = stat;
  return S_OK;
}

// --- unsolicited results --------------------------------------------------

void GeneralDriver::FlushPendingLocations() {
  // Nothing is delivered during an OBEX session or a send; the locations stay queued for a later
  // call.
  if (IrMCActive() || sending_.load()) return;
  while (!pending_.empty()) {
    // Oldest first; each location is copied out and removed before the sink sees it, and dropped
    // when there is no sink.
    SSMSLocation loc = pending_.front();
    pending_.erase(pending_.begin());
    if (IMobileEvents* sink = Sink()) sink->OnSMSLocationReceived(reinterpret_cast<std::uint8_t*>(&loc));
  }
}

int GeneralDriver::OnUnsolicitedUnit(const FrameUnit& unit) {
  // Units that did not arrive intact are not consumed; the bytes are converted from the ANSI code
  // page and handled like any unsolicited line.
  if (unit.status != S_OK) return kUnitNotConsumed;
  return OnUnsolicitedMessage(CString(
      textconv::FromAnsi(std::string_view(reinterpret_cast<const char*>(unit.bytes.data()), unit.bytes.size()))));
}

int GeneralDriver::OnUnsolicitedMessage(const CString& line) {
  // Flushing first lets locations held back during a send or OBEX session go out on the next
  // unsolicited line.
  FlushPendingLocations();
  CString f = at::Folded(line);
  if (f.GetLength() >= 4 && at::StartsWith(f, "+cmti")) {
    // A +CMTI line is consumed even when no location parses from it.
    if (auto loc = at::ParseNewMessageIndication(f, simCapacity_.load())) pending_.push_back(*loc);
    FlushPendingLocations();
    return kLineConsumed;
  }
  IMobileEvents* sink = Sink();
  if (at::StartsWith(f, "+cds:")) {
    // The PDU follows "+CDS:" on the same line; its hex digits are cut as in CutPdu and the rest
    // is kept for ReportRemainder.
    CString rest = line;
    rest.Trim();
    rest = rest.Mid(5);
    rest.MakeUpper();
    int n = 0;
    while (n < rest.GetLength() &&
           ((rest[n] >= u'0' && rest[n] <= u'9') || (rest[n] >= u'A' && rest[n] <= u'F')))
      ++n;
    CString pdu = rest.Left(n);
    {
      std::lock_guard<std::mutex> l(remainderMu_);
      remainder_ = rest.Mid(n);
    }
    if (decoder_ && sink) {
      _SSMSMessage record;
      // Only a PDU decoding as a status report reaches the sink, marked as new; the line is
      // consumed either way.
      if (SUCCEEDED(decoder_(pdu, record)) && record.kind == SMS_KIND_STATUS_REPORT) {
        record.newLocation = 1;
        sink->OnSMSReceived(reinterpret_cast<std::uint8_t*>(&record));
      }
    }
    return kLineConsumed;
  }
  // NO CARRIER and BUSY end a dial and reach the sink as failures through OnMakeCall.
  if (at::StartsWith(f, "no ca")) {
    if (sink) sink->OnMakeCall(CALL_E_NO_CARRIER);
    return kLineConsumed;
  }
  if (at::StartsWith(f, "busy")) {
    if (sink) sink->OnMakeCall(CALL_E_BUSY);
    return kLineConsumed;
  }
  // Ring indications report an incoming call without a number; a +CLIP line reports it with the
  // caller's number when one parses.
  if (at::StartsWith(f, "ring") || at::StartsWith(f, "+ring") || at::StartsWith(f, "+cring")) {
    if (sink) sink->OnIncomingCall(0, u"");
    return kLineConsumed;
  }
  if (at::StartsWith(f, "+clip")) {
    if (auto number = at::ParseCallerId(line)) {
      if (sink) sink->OnIncomingCall(1, number->c_str());
    }
    return kLineConsumed;
  }
  return kLineNotConsumed;
}

// --- fixed answers --------------------------------------------------------

HRESULT GeneralDriver::GetSecurityCode() { return MM_E_NOT_SUPPORTED; }
// These entry points do no phone I/O and return fixed codes: MM_E_NOT_SUPPORTED for logos and
// caller groups, E_NOTIMPL for folders and ringtone sending, E_INVALIDARG or zero for the rest.
HRESULT GeneralDriver::GetOperatorLogo(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::GetStartupLogo(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::SetOperatorLogo(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::GetCallerGroup(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::RestoreOperatorLogo() { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::SetStartupLogo(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::SetCallerGroup(std::uint8_t*) { return MM_E_NOT_SUPPORTED; }
HRESULT GeneralDriver::GetSMSFolderStatus(std::uint16_t, std::uint8_t*) { return E_NOTIMPL; }
HRESULT GeneralDriver::SaveSMSFolder(std::uint8_t*) { return E_NOTIMPL; }
HRESULT GeneralDriver::DeleteSMSFolder(std::uint16_t) { return E_NOTIMPL; }
HRESULT GeneralDriver::GetSMSMemoryStatus(std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                                          std::uint16_t*) {
  return E_NOTIMPL;
}
HRESULT GeneralDriver::SendRingtone(const char16_t*, const char16_t*, std::int32_t, const char16_t*, std::int32_t,
                                    std::uint8_t*) {
  return E_NOTIMPL;
}
HRESULT GeneralDriver::SetRingtone(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT GeneralDriver::GetSMSFolderStat(std::uint16_t) { return E_INVALIDARG; }
HRESULT GeneralDriver::GetRootGaleryDir(std::uint8_t*) { return E_INVALIDARG; }
HRESULT GeneralDriver::GetGaleryDir(std::int32_t, std::uint8_t*) { return E_INVALIDARG; }
HRESULT GeneralDriver::GetNumberOfCallerGroups() { return 0; }
HRESULT GeneralDriver::GetNumberOfRingtones() { return 0; }

HRESULT GeneralDriver::GetInboxOutboxFolderID(std::uint16_t* Inbox, std::uint16_t* Outbox) {
  // Either pointer may be null; only the given ones are filled.
  if (Inbox) *Inbox = kFolderInbox;
  if (Outbox) *Outbox = kFolderOutbox;
  return S_OK;
}

HRESULT GeneralDriver::GetFlags(std::uint16_t* PhonebookFlags, std::uint16_t* SMSFlags) {
  if (PhonebookFlags) *PhonebookFlags = 0;
  if (SMSFlags) *SMSFlags = 0;
  return S_OK;
}

HRESULT GeneralDriver::GetSupportedFeatures(std::uint32_t* dwFlags) {
  if (!dwFlags) return E_POINTER;
  *dwFlags = obex_ ? 0x100 : 0;
  return S_OK;
}

HRESULT GeneralDriver::GetSMSFolderNames(std::uint8_t* ppSMSFolders) {
  if (!ppSMSFolders) return E_POINTER;
  auto& folders = *reinterpret_cast<CSMSFolderArray*>(ppSMSFolders);
  // The array is emptied first, so it holds exactly the two fixed folders, each with its id as
  // kind.
  folders.clear();
  for (std::uint16_t id : {kFolderInbox, kFolderOutbox}) {
    SSMSFolder f;
    f.id = id;
    f.name = CString(id == kFolderInbox ? u"Inbox" : u"Outbox");
    f.kind = id;
    folders.push_back(f);
  }
  return S_OK;
}

// The IrMC connection serves these; without one the driver has none.
HRESULT GeneralDriver::GetPhonebookEntry(std::uint8_t* pItem) {
  return irmc_ ? irmc_->GetPhonebookEntry(pItem) : E_INVALIDARG;
}
HRESULT GeneralDriver::GetMaxChangedLog() { return irmc_ ? irmc_->GetMaxChangedLog() : E_INVALIDARG; }
HRESULT GeneralDriver::GetChangedLog(std::int32_t Number, std::uint8_t* pbChangedLog) {
  return irmc_ ? irmc_->GetChangedLog(Number, pbChangedLog) : E_INVALIDARG;
}

HRESULT GeneralDriver::GetPhonebookProperty(std::uint8_t* pbFlags) {
  if (!pbFlags) return E_POINTER;
  // With OBEX the property copied at the last phonebook session is used; otherwise the link's own,
  // and E_FAIL without a link.
  const CPhonebookProperty* source = obex_ ? &phonebook_ : (link_ ? link_->PhonebookProperty() : nullptr);
  if (!source) return E_FAIL;
  *reinterpret_cast<CPhonebookProperty*>(pbFlags) = *source;
  return S_OK;
}
HRESULT GeneralDriver::SaveFile(std::uint8_t* pbWnd, const char16_t* lpFilename) {
  // The file goes over a non-phonebook session that is closed whatever happens; the save's result
  // is returned and the disconnect's dropped.
  HRESULT hr = OpenObexSession(false);
  if (FAILED(hr)) return hr;
  const HRESULT stored = irmc_->SaveFile(pbWnd, lpFilename);
  DisconnectFromIrMC();
  return stored;
}

// The phonebook session stays open until DisconnectFromIrMC.
HRESULT GeneralDriver::ConnectToIrMC() { return OpenObexSession(true); }

HRESULT GeneralDriver::OpenObexSession(bool phonebook) {
  // Only one session at a time: opening fails while irmc_ is set.
  if (irmc_) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  // nothrow new turns an allocation failure into null; the first argument is a link the sub-driver
  // borrows, the second one it owns.
  auto makeDriver = [phonebook](PhoneLink* borrowed, std::unique_ptr<PhoneLink> own) -> ObexDriver* {
    if (phonebook) return new (std::nothrow) IrmcPhonebookDriver(borrowed, std::move(own));
    return new (std::nothrow) ObexDriver(borrowed, std::move(own));
  };
  const LinkKind kind = link_->Kind();
  HRESULT hr = S_OK;
  bool opened = true;
  switch (kind) {
    case LinkKind::kIrda:
      // The phone's OBEX service is a socket of its own; the AT one stays.
      irmc_ = makeDriver(nullptr, obex_link::MakeInfraLink());
      if (!irmc_) return E_OUTOFMEMORY;
      hr = obex_link::Open(*irmc_->Link());
      // opened records whether the link itself came up, which decides whether EndObexSession sends
      // an OBEX disconnect.
      opened = SUCCEEDED(hr);
      break;
    case LinkKind::kBluetooth:
      // One channel at a time: the AT channel goes, the OBEX one comes.
      link_->Close();
      link_->SetDriver(nullptr);
      link_.reset();
      // The service class follows the session: IrMC sync for the phonebook, object push for files.
      irmc_ = makeDriver(nullptr, obex_link::MakeBluetoothLink(nullptr, phonebook ? qbt::kServiceClassIrMcSync
                                                                                  : qbt::kServiceClassObexObjectPush));
      if (irmc_) {
        hr = obex_link::Open(*irmc_->Link());
        opened = SUCCEEDED(hr);
      } else {
        // The AT channel is already gone here; obexFrom_ is still set below, so EndObexSession
        // reopens it.
        hr = E_OUTOFMEMORY;
        opened = false;
      }
      break;
    default: {
      // A serial line switches over: "AT*EOBEX", CONNECT, then OBEX until
      // the session ends.
      DrainPendingLines();
      hr = at_link::SendCommand(*link_, CString(u"AT*EOBEX"), true);
      if (FAILED(hr)) return hr;
      std::uint32_t wait = at_timeouts::kObexSwitchFirstMs;
      for (bool switched = false; !switched; wait = at_timeouts::kObexSwitchNextMs) {
        CString line;
        hr = ReadAnswerLine(line, ScaledTimeout(wait));
        if (FAILED(hr)) return hr;
        CString f = at::Folded(line);
        // Reads until a line containing "connect"; ERROR fails, and a read failure returns without
        // switching.
        if (f.Find(u"connect") >= 0) switched = true;
        else if (at::IsFinalError(f)) return E_FAIL;
      }
      // The sub-driver borrows the AT link, whose framer is then swapped for an OBEX one.
      irmc_ = makeDriver(link_.get(), nullptr);
      if (!irmc_) return E_OUTOFMEMORY;
      hr = link_->ReplaceFramer(std::make_unique<ObexFramer>());
      break;
    }
  }
  // Recorded before connecting so that EndObexSession, on failure now or later, knows how to
  // restore the AT channel.
  obexFrom_ = kind;
  if (SUCCEEDED(hr)) hr = irmc_->ObexConnect();
  if (FAILED(hr)) {
    EndObexSession(opened);
    return hr;
  }
  // The cast matches makeDriver, which builds an IrmcPhonebookDriver whenever phonebook is set;
  // GetPhonebookProperty reports this copy.
  if (phonebook) phonebook_ = static_cast<IrmcPhonebookDriver*>(irmc_)->Property();
  return S_OK;
}

HRESULT GeneralDriver::DisconnectFromIrMC() {
  if (!irmc_) return S_OK;
  return EndObexSession(true);
}

HRESULT GeneralDriver::EndObexSession(bool sayGoodbye) {
  HRESULT hr = S_OK;
  // A failed OBEX disconnect is reported but does not stop the teardown.
  if (irmc_ && sayGoodbye) hr = irmc_->ObexDisconnect();
  // The sub-driver goes first: it may borrow the serial line, and on
  // Bluetooth its channel must close before the AT one opens again.
  ObexDriver* sub = irmc_;
  irmc_ = nullptr;
  if (sub) sub->Release();
  HRESULT restored = S_OK;
  // IrDA kept the AT link, so nothing is restored; Bluetooth reopens an AT channel only if the old
  // one was torn down; a serial line gets its AT framer back.
  switch (obexFrom_) {
    case LinkKind::kIrda:
      break;
    case LinkKind::kBluetooth:
      if (!link_) {
        link_ = at_link::MakeBluetoothLink(nullptr, LogMode::kAppend);
        link_->SetPhonebookProperty(std::make_shared<CPhonebookProperty>());
        link_->SetDriver(this);
        restored = at_link::Open(*link_);
      }
      break;
    default:
      if (link_) restored = link_->ReplaceFramer(std::make_unique<AtFramer>());
      break;
  }
  // Example: if the OBEX disconnect succeeds but reopening the Bluetooth AT link fails, the open's
  // failure is returned.
  return FAILED(hr) ? hr : restored;
}

HRESULT GeneralDriver::ReadPhonebookProperty(CPhonebookProperty* description) {
  // An AT phone is described as one number of up to 48 characters per
  // entry and nothing else.
  if (!description) return S_OK;
  // Earlier items are cleared, so the description holds exactly this one.
  description->Clear();
  description->AddItem(PIT_GENERAL, 48, 1);
  description->m_nMaxNumbers = 1;
  description->m_nMaxOthers = 0;
  return S_OK;
}

// These three likewise return fixed codes without contacting the phone.
HRESULT GeneralDriver::PostConnectInit() { return E_INVALIDARG; }
HRESULT GeneralDriver::ReservedOperation() { return E_INVALIDARG; }
HRESULT GeneralDriver::AcceptPartialMessage() { return MM_E_NOT_SUPPORTED; }
