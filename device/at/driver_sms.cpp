// GeneralDriver's message operations, all in PDU mode: reading, listing,
// deleting, writing to the phone and sending. They run on the connection
// thread like every request; the reader thread only hands lines over.
#include <algorithm>
#include <cstring>

#include "device/at/at_link.h"
#include "device/at/at_parse.h"
#include "device/at/at_timeouts.h"
#include "device/at/general_driver.h"
#include "device/codec/pdu.h"
#include "platform/sync.h"

namespace {

// Callers hand the message record over as a raw byte pointer; this views that buffer as the record
// in place, so every field written below lands in the caller's object.
_SSMSMessage* MessageObject(std::uint8_t* p) { return reinterpret_cast<_SSMSMessage*>(p); }

// Plain substring test; callers pass lower-case needles such as "err" because they test lines
// already passed through at::Folded.
bool Contains(const CString& folded, const char16_t* what) { return folded.Find(what) >= 0; }

// Upper-cases the PDU text and cuts it at the first character that is not a
// hexadecimal digit; what follows goes to `rest`.
CString CutPdu(const CString& line, CString* rest) {
  CString t = line;
  t.Trim();
  t.MakeUpper();
  int n = 0;
  while (n < t.GetLength() && ((t[n] >= u'0' && t[n] <= u'9') || (t[n] >= u'A' && t[n] <= u'F'))) ++n;
  if (rest) *rest = t.Mid(n);
  return t.Left(n);
}

// A record with its fields reset, its location kept.
void ResetKeepingLocation(_SSMSMessage& msg) {
  const std::uint32_t folder = msg.folder;
  const std::uint16_t index = msg.index;
  const std::int16_t memory = msg.memory;
  const std::uint32_t app = msg.appValue;
  // Clear wipes every field, so the location fields are saved first and written back; GetSMS
  // relies on this to keep the location it asked for while the decoder refills the rest.
  msg.Clear();
  msg.folder = folder;
  msg.index = index;
  msg.memory = memory;
  msg.appValue = app;
}

// Octets of the TPDU: everything after the service-centre address.
int TpduLength(const std::string& hex) {
  auto bytes = HexToBytes(hex.substr(0, 2));
  // The first octet counts the service-centre octets after it, so one is added for the length
  // octet itself: "07..." gives sca = 8, and a 40-digit hex (20 octets) yields 12. Unparseable
  // first digits assume one octet; the min keeps a short string at 0 instead of wrapping.
  const std::size_t sca = bytes && !bytes->empty() ? static_cast<std::uint8_t>((*bytes)[0]) + 1u : 1u;
  return static_cast<int>(hex.size() / 2 - std::min(sca, hex.size() / 2));
}

// The number after the ':' of "+CMGW: 7".
int NumberAfterColon(const CString& line) {
  int colon = line.Find(u':');
  if (colon < 0) return 0;
  int pos = colon + 1;
  while (pos < line.GetLength() && line[pos] == u' ') ++pos;
  int v = 0;
  // Spaces after the colon are skipped and digits gathered up to the first non-digit; once v
  // reaches 100000 no further digit is taken. No colon or no digit gives 0.
  while (pos < line.GetLength() && line[pos] >= u'0' && line[pos] <= u'9' && v < 100000)
    v = v * 10 + (line[pos++] - u'0');
  return v;
}

}  // namespace

// --- storage --------------------------------------------------------------

HRESULT GeneralDriver::SelectStorageForWriting(std::int16_t memory) {
  if (IrMCActive()) return E_FAIL;
  if (!link_) return LINK_E_NOT_CONNECTED;
  DrainPendingLines();
  // The two-memory form of AT+CPMS sets both the storage read from and the one written to, unlike
  // SelectStorage; any memory other than kMemoryPhone selects the SIM.
  HRESULT hr = at_link::SendCommand(*link_, 
      CString(memory == kMemoryPhone ? u"AT+CPMS=\"ME\",\"ME\"" : u"AT+CPMS=\"SM\",\"SM\""), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kStorageFirstMs, at_timeouts::kStorageNextMs);
}

void GeneralDriver::SkipToFinal(std::uint32_t lineMs) {
  // Discards lines until a final OK or ERROR or until a read fails, each line with its own scaled
  // timeout, so a leftover final result is not taken as the answer to the next command.
  CString line;
  while (SUCCEEDED(ReadAnswerLine(line, ScaledTimeout(lineMs)))) {
    CString f = at::Folded(line);
    if (at::IsFinalOk(f) || at::IsFinalError(f)) return;
  }
}

HRESULT GeneralDriver::WaitForPrompt(const CString& command) {
  HRESULT hr = E_FAIL;
  // Each attempt resends the command; a line containing "err" or a read failure ends that attempt,
  // other lines are ignored, and a line starting with '>' is the PDU prompt. A failed send returns
  // at once without retrying.
  for (int attempt = 0; attempt < at_timeouts::kPromptAttempts; ++attempt) {
    hr = at_link::SendCommand(*link_, command, true);
    if (FAILED(hr)) return hr;
    for (;;) {
      CString line;
      hr = ReadAnswerLine(line, ScaledTimeout(at_timeouts::kPromptMs));
      if (FAILED(hr)) break;
      CString f = at::Folded(line);
      if (Contains(f, u"err")) {
        hr = E_FAIL;
        break;
      }
      if (!f.IsEmpty() && f[0] == u'>') return S_OK;
    }
  }
  return hr;
}

// --- reading --------------------------------------------------------------

HRESULT GeneralDriver::GetSMS(std::uint8_t* pData) {
  if (IrMCActive()) return E_FAIL;
  if (!pData) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  _SSMSMessage& msg = *MessageObject(pData);
  HRESULT hr = SelectStorage(msg.memory);
  if (FAILED(hr)) return hr;
  DrainPendingLines();
  hr = at_link::SendCommand(*link_, CString::Formatted("AT+CMGR=%d", msg.index), true);
  if (FAILED(hr)) return hr;
  bool header = false;
  HRESULT decoded = E_FAIL;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(at_timeouts::kReadMessageMs));
    if (FAILED(hr)) return hr;
    CString f = at::Folded(line);
    // The PDU comes on the line after the +CMGR header; a second header resets and decodes the
    // record again, so the last one wins.
    if (at::StartsWith(f, "+cmgr:")) {
      CString pduLine;
      hr = ReadAnswerLine(pduLine, ScaledTimeout(at_timeouts::kReadMessageMs));
      if (FAILED(hr)) return hr;
      header = true;
      ResetKeepingLocation(msg);
      decoded = DecodeSmsPduHex(CutPdu(pduLine, nullptr).ToUtf8(), msg);
      continue;
    }
    if (at::IsFinalOk(f)) break;
    // Any line containing "err", not only a recognised final ERROR, ends the read as a failure.
    if (at::IsFinalError(f) || Contains(f, u"err")) return E_FAIL;
  }
  if (!header) return E_FAIL;
  // A rejected PDU still leaves the record consistent: content fields get empty defaults, while
  // SMS_E_BAD_PDU is returned so the caller knows the body is missing.
  if (decoded == SMS_E_BAD_PDU) {
    msg.coding = SMS_CODING_GSM;
    msg.numbers.clear();
    msg.text.Empty();
    msg.partNumber = msg.partCount = 1;
    msg.serviceCentre.Empty();
    msg.kind = SMS_KIND_DELIVER;
  }
  return decoded;
}

// --- listing --------------------------------------------------------------

HRESULT GeneralDriver::GetFullSMSMessages(std::int16_t Memory, std::uint8_t* pbSMS) {
  if (IrMCActive()) return E_FAIL;
  if (!pbSMS) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  link_->SetLongWait(false);
  listRemainder_.Empty();
  std::int32_t used = 0, total = 0;
  // QueryStorage selects this memory on the phone; GetNextSMS sends AT+CMGR without selecting
  // storage, so it relies on this call coming first. On failure the cursor fields keep their
  // earlier values.
  HRESULT hr = QueryStorage(Memory, &used, &total);
  if (FAILED(hr)) return hr;
  listMemory_ = Memory;
  listNext_ = 1;
  listFound_ = 0;
  listUsed_ = used;
  listTotal_ = total;
  DrainPendingLines();
  return GetNextSMS(pbSMS);
}

HRESULT GeneralDriver::GetNextSMS(std::uint8_t* pbSMS) {
  if (IrMCActive()) return E_FAIL;
  if (!pbSMS) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  _SSMSMessage& msg = *MessageObject(pbSMS);
  // Stops once as many messages were returned as the phone reported used, without probing the
  // remaining locations.
  if (listFound_ == listUsed_) return MM_S_NO_MORE;
  while (listNext_ <= listTotal_) {
    const std::int32_t index = listNext_;
    HRESULT hr = at_link::SendCommand(*link_, CString::Formatted("AT+CMGR=%d", index), true);
    if (FAILED(hr)) return hr;
    bool message = false;
    bool empty = false;
    std::uint32_t wait = at_timeouts::kListFirstMs;
    for (;;) {
      CString line;
      hr = ReadAnswerLine(line, ScaledTimeout(wait));
      // The location is skipped even on timeout, so the next call moves on instead of asking for
      // the same index again.
      if (FAILED(hr)) {
        ++listNext_;
        return LINK_E_TIMEOUT;
      }
      wait = at_timeouts::kListNextMs;
      CString f = at::Folded(line);
      if (at::StartsWith(f, "+cmgr:")) {
        auto head = at::ParseMessageHeader(line);
        if (!head) {
          // Its final result must not answer the next command.
          ++listNext_;
          SkipToFinal(at_timeouts::kListNextMs);
          return E_FAIL;
        }
        // Status 0 with length 0 is taken as an empty location: no PDU line is read, and the
        // following OK moves on to the next index.
        if (head->status == 0 && head->length == 0) {
          empty = true;
          continue;
        }
        CString pduLine;
        hr = ReadAnswerLine(pduLine, ScaledTimeout(at_timeouts::kListNextMs));
        if (FAILED(hr)) {
          ++listNext_;
          return LINK_E_TIMEOUT;
        }
        link_->SetLongWait(true);
        msg.Clear();
        // Text after the hex digits is kept in listRemainder_, which GetFullSMSMessages empties
        // when a listing starts.
        HRESULT decoded = DecodeSmsPduHex(CutPdu(pduLine, &listRemainder_).ToUtf8(), msg);
        msg.index = static_cast<std::uint16_t>(index);
        msg.memory = listMemory_;
        // A PDU that fails to decode is still returned, filed as an unsent outgoing message with
        // cleared times, numbers and service centre.
        if (FAILED(decoded)) {
          msg.time = CTime();
          msg.sentTime = CTime();
          msg.coding = SMS_CODING_GSM;
          msg.partNumber = msg.partCount = 1;
          msg.numbers.clear();
          msg.serviceCentre.Empty();
          msg.kind = SMS_KIND_SUBMIT;
          msg.status = SMS_STATUS_UNSENT;
          msg.folder = kFolderOutbox;
        } else {
          static const std::int16_t kStatus[4] = {SMS_STATUS_UNREAD, SMS_STATUS_READ, SMS_STATUS_UNSENT,
                                                  SMS_STATUS_SENT};
          // Statuses 0 to 3 map through kStatus; any other value is treated as 1. Example: status
          // 2 gives Outbox and SMS_STATUS_UNSENT, status 7 gives Inbox and SMS_STATUS_READ.
          const int s = head->status >= 0 && head->status <= 3 ? head->status : 1;
          msg.folder = s <= 1 ? kFolderInbox : kFolderOutbox;
          msg.status = kStatus[s];
        }
        message = true;
        continue;
      }
      if (at::IsFinalOk(f)) {
        ++listNext_;
        // A message counts toward listFound_ only once its final OK arrives; without one the
        // location was empty and the next index is tried.
        if (message) {
          ++listFound_;
          return S_OK;
        }
        break;  // empty location
      }
      if (Contains(f, u"err") || at::IsFinalError(f)) {
        ++listNext_;
        if (index > listTotal_) return E_FAIL;
        break;
      }
    }
    (void)empty;
  }
  return MM_S_NO_MORE;
}

// --- deleting -------------------------------------------------------------

HRESULT GeneralDriver::DeleteSMS(std::uint8_t* pData) {
  if (IrMCActive()) return E_FAIL;
  if (!pData) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  const SSMSLocation& loc = *reinterpret_cast<const SSMSLocation*>(pData);
  HRESULT hr = SelectStorage(loc.memory);
  if (FAILED(hr)) return hr;
  DrainPendingLines();
  hr = at_link::SendCommand(*link_, CString::Formatted("AT+CMGD=%d", loc.index), true);
  if (FAILED(hr)) return hr;
  return ReadFinal(at_timeouts::kDeleteFirstMs, at_timeouts::kDeleteNextMs);
}

// --- writing --------------------------------------------------------------

HRESULT GeneralDriver::SaveSMS(std::uint8_t* pSMSData) {
  if (IrMCActive()) return E_FAIL;
  if (!pSMSData) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  _SSMSMessage& msg = *MessageObject(pSMSData);
  HRESULT hr = SelectStorageForWriting(msg.memory);
  if (FAILED(hr)) return hr;
  if (msg.kind != SMS_KIND_DELIVER && msg.kind != SMS_KIND_STATUS_REPORT && msg.kind != SMS_KIND_SUBMIT)
    return E_FAIL;
  // Status reports are accepted but never written; the storage has already been selected by then.
  if (msg.kind == SMS_KIND_STATUS_REPORT) return S_OK;
  DrainPendingLines();
  // Numbers that cannot be put in an address field never reach the phone.
  auto pdu = BuildStoredPdu(msg);
  if (!pdu) return E_INVALIDARG;
  // Maps the status to the numeric stat of AT+CMGW in PDU mode: 0 unread, 2 unsent, 3 sent, and 1
  // (read) for anything else.
  int stat = 1;
  if (msg.status == SMS_STATUS_UNREAD) stat = 0;
  else if (msg.status == SMS_STATUS_UNSENT) stat = 2;
  else if (msg.status == SMS_STATUS_SENT) stat = 3;
  // The length given to AT+CMGW counts only the TPDU octets, not the service-centre part, hence
  // TpduLength rather than the hex length.
  hr = WaitForPrompt(CString::Formatted("AT+CMGW=%d,%d", TpduLength(*pdu), stat));
  if (FAILED(hr)) return hr;
  // Ctrl-Z (0x1A) after the hex tells the phone the PDU is complete.
  hr = at_link::SendCommand(*link_, CString::FromUtf8(*pdu) + u'\x1a', true);
  if (FAILED(hr)) return hr;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(at_timeouts::kWriteResultMs));
    if (FAILED(hr)) return LINK_E_TIMEOUT;
    CString f = at::Folded(line);
    if (Contains(f, u"err")) return E_FAIL;
    // Lines of four characters or fewer, such as blanks or a lone "ok", are skipped while waiting
    // for the +CMGW line.
    if (f.GetLength() <= 4) continue;
    if (at::StartsWith(f, "+cmgw")) {
      // The index the phone chose is written back into the caller's record, and the trailing OK is
      // consumed so it cannot answer a later command.
      msg.index = static_cast<std::uint16_t>(NumberAfterColon(f));
      SkipToFinal(at_timeouts::kTrailingOkMs);
      return S_OK;
    }
  }
}

// --- sending --------------------------------------------------------------

HRESULT GeneralDriver::SendSMS(std::uint8_t* pData, std::uint8_t Validity) {
  if (IrMCActive()) return E_FAIL;
  if (!pData) return E_POINTER;
  if (!link_) return LINK_E_NOT_CONNECTED;
  const SOutgoingSMS& out = *reinterpret_cast<const SOutgoingSMS*>(pData);
  std::size_t offset = 0, userData = 0;
  if (!OutgoingPartSpan(out, offset, userData)) return E_INVALIDARG;

  SubmitPart part;
  part.serviceCentre = out.serviceCentre;
  part.recipient = out.recipient;
  part.reportRequested = out.deliveryReport != 0;
  part.hasHeader = out.hasHeader != 0;
  part.dcs = OutgoingDcs(out.kind, out.alphabet, out.flash != 0);
  part.validity = Validity;
  part.userData = out.data + offset;
  part.userDataSize = userData + 1;
  // A number with anything but digits, '*', '#' and a leading '+' is
  // refused before it can end the PDU line early.
  auto pdu = BuildSubmitPdu(part);
  if (!pdu) return E_INVALIDARG;

  // Clears the send-in-progress state on every return below, including early failures, so it
  // cannot stay set after a failed send.
  struct SendingFlag {
    GeneralDriver* d;
    ~SendingFlag() { d->SetSendInProgress(false); }
  } flag{this};
  SetSendInProgress(true);
  DrainPendingLines();

  HRESULT hr = WaitForPrompt(CString::Formatted("AT+CMGS=%d", pdu->tpduLength));
  if (FAILED(hr)) return hr;
  hr = at_link::SendCommand(*link_, CString::FromUtf8(pdu->hex) + u'\x1a', true);
  if (FAILED(hr)) return hr;
  for (;;) {
    CString line;
    hr = ReadAnswerLine(line, ScaledTimeout(at_timeouts::kSendResultMs));
    if (FAILED(hr)) return LINK_E_TIMEOUT;
    CString f = at::Folded(line);
    if (Contains(f, u"err")) return E_FAIL;
    // Short lines are skipped; only a +CMGS line means the message was accepted, and its trailing
    // OK is consumed before MM_S_SENT is returned.
    if (f.GetLength() < 5) continue;
    if (at::StartsWith(f, "+cmgs")) {
      SkipToFinal(at_timeouts::kTrailingOkMs);
      return MM_S_SENT;
    }
  }
}
