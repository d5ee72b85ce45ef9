/*
 * Implements the call lists, the number editor with its delete-key repeat, and the Dialer state
 * machine. Show puts the Dialer into Holding until a deadline, OnIncomingCall puts it into Ringing
 * for the ring timeout, and Advance returns it to the keypad once the front end's clock passes
 * until_. While Holding, every user action returns S_OK without effect, so a status stays visible
 * for its whole hold. NextDeadline merges that deadline with the editor's next repeat tick, so the
 * front end knows when to call Advance.
 */
#include "app/core/dialer.h"

#include <algorithm>

#include "device/codec/sms.h"
#include "platform/status.h"

namespace quillon {

bool AddToCallList(std::vector<SCallEntry>& list, const CString& number, CTime when) {
  if (number.IsEmpty()) return false;
  // Removal comes before insertion, so a repeated number moves to the front instead of appearing
  // twice; a full list of 50 without the number drops its oldest entry after the insert.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const SCallEntry& e) { return IsSameNumber(e.number, number, true); }),
             list.end());
  SCallEntry entry;
  entry.number = number;
  entry.added = when;
  entry.second = CTime(0);
  list.insert(list.begin(), entry);
  if (list.size() > kCallListLimit) list.resize(kCallListLimit);
  return true;
}

// ------------------------------------------------------------ the number

void NumberEditor::SetNumber(const CString& number) {
  number_ = number;
  cursor_ = number_.GetLength();
}

void NumberEditor::SetCursor(int cursor) { cursor_ = std::clamp(cursor, 0, number_.GetLength()); }

// Digits set c first and the switch only sets the special keys, so any other key leaves c at 0 and
// is rejected. For example, "123" with the cursor at 1 and key 17 becomes "1+23" with the cursor
// at 2.
bool NumberEditor::InsertKey(int key) {
  char16_t c = 0;
  if (key >= 0 && key <= 9) c = static_cast<char16_t>(u'0' + key);
  switch (key) {
    case 10: c = u'*'; break;
    case 11: c = u'#'; break;
    case 14: c = u'p'; break;
    case 15: c = u'w'; break;
    case 17: c = u'+'; break;
    default: break;
  }
  if (!c) return false;
  number_ = number_.Left(cursor_) + CString(c) + number_.Mid(cursor_);
  ++cursor_;
  return true;
}

void NumberEditor::DeleteBeforeCursor() {
  // At the start of the number nothing is deleted.
  if (cursor_ <= 0) return;
  number_ = number_.Left(cursor_ - 1) + number_.Mid(cursor_);
  --cursor_;
}

// Each press restarts the repeat from scratch; nothing is deleted until the first tick or the
// release.
void NumberEditor::PressDelete(std::uint64_t now) {
  held_ = true;
  ticks_ = 0;
  interval_ = kDeleteRepeatMs;
  nextTick_ = now + interval_;
}

// Catches up on every tick due by now, in order. With a press at 0, the ticks at 150, 285 and 405
// each delete one character (gaps of 150, 135 and 120), and the tick at 510 clears the number.
void NumberEditor::Advance(std::uint64_t now) {
  while (held_ && now >= nextTick_) {
    ++ticks_;
    if (ticks_ >= 4) {
      number_.Empty();
      cursor_ = 0;
      held_ = false;
      return;
    }
    interval_ = interval_ > 30 ? interval_ - 15 : 15;
    DeleteBeforeCursor();
    nextTick_ += interval_;
  }
}

void NumberEditor::ReleaseDelete(std::uint64_t now) {
  if (!held_) return;
  // Due ticks run first, so a late release still gets the clear the held key had reached.
  Advance(now);
  if (!held_) return;  // the fourth tick came first
  held_ = false;
  if (ticks_ == 0) DeleteBeforeCursor();
}

std::optional<std::uint64_t> NumberEditor::NextTick() const {
  if (!held_) return std::nullopt;
  return nextTick_;
}

// ------------------------------------------------------------ the dialer

CString CallOutcomeText(HRESULT status) {
  // Any other status, other successes included, reads as a connection error.
  if (status == S_OK) return CString(u"CONNECTED");
  if (status == CALL_E_BUSY) return CString(u"LINE BUSY");
  if (status == CALL_E_NO_CARRIER) return CString(u"CALL REJECTED");
  return CString(u"CONNECTION ERROR");
}

Dialer::Dialer(CProfileItem& profile, DialerPhone& phone, DialerCallbacks cb)
    : profile_(profile), phone_(phone), cb_(std::move(cb)) {}

// The contact's name wins when the callback finds one; otherwise the number, or "No number" for an
// empty one.
CString Dialer::CallerText(const CString& number) const {
  if (!number.IsEmpty() && cb_.nameOf) {
    CString name = cb_.nameOf(number);
    if (!name.IsEmpty()) return name;
  }
  return number.IsEmpty() ? CString(u"No number") : number;
}

void Dialer::Show(const CString& line1, const CString& line2, std::uint64_t holdMs) {
  line1_ = line1;
  line2_ = line2;
  state_ = DialerState::Holding;
  until_ = Now() + holdMs;
}

void Dialer::BackToKeypad() {
  state_ = DialerState::Idle;
  line1_.Empty();
  line2_.Empty();
}

HRESULT Dialer::Call() {
  if (state_ == DialerState::Holding) return S_OK;  // input waits for the status to go
  // While Ringing, Call answers the phone instead of dialling whatever is in the editor.
  if (state_ == DialerState::Ringing) {
    // Answering ends the ring timeout: the status below replaces it.
    HRESULT hr = phone_.PickIncomingCall();
    if (SUCCEEDED(hr))
      Show(CString(u"Call asnwered"), CString(u"CONNECTION OK"), kStatusHoldMs);
    else
      Show(CString(u"Ended"), CString(u"CONNECTION ERROR"), kStatusHoldMs);
    return hr;
  }
  const CString number = editor_.Number();
  // An empty number does nothing and adds nothing to the dialled list.
  if (number.IsEmpty()) return S_OK;
  // The list is stored before the phone is asked: a number dialled is
  // remembered even when the call cannot be made.
  if (AddToCallList(profile_.m_dialledNumbers, number, CTime::GetCurrentTime()) && cb_.listsChanged)
    cb_.listsChanged();
  // A call still in progress would keep the phone from dialling.
  phone_.HangUp();
  // lastCaller_ is kept for OnCallOutcome, which reports the later outcome under the same caller
  // text.
  lastCaller_ = CallerText(number);
  // "Dialing" has no hold of its own: the result replaces it as soon as MakeCall returns, and both
  // leave the dialer Holding.
  Show(CString(u"Dialing"), lastCaller_, 0);
  HRESULT hr = phone_.MakeCall(number);
  if (FAILED(hr))
    Show(lastCaller_, CString(u"CONNECTION ERROR"), kFailureHoldMs);
  else
    Show(lastCaller_, CString(u"CONNECTION OK"), kStatusHoldMs);
  return hr;
}

HRESULT Dialer::Dial(const CString& number) {
  if (state_ == DialerState::Holding) return S_OK;
  // The picked number replaces the edited one, even if the dial then fails.
  editor_.SetNumber(number);
  return Call();
}

HRESULT Dialer::HangUp() {
  if (state_ == DialerState::Holding) return S_OK;
  // While ringing, hanging up rejects the call and shows "Ended"; otherwise the phone is told to
  // hang up and the display does not change.
  if (state_ == DialerState::Ringing) {
    Show(CString(u"Ended"), CString(), kStatusHoldMs);
    return phone_.HangUp();
  }
  return phone_.HangUp();
}

HRESULT Dialer::Key(int key) {
  if (state_ == DialerState::Holding) return S_OK;
  if (key == 12) return Call();
  if (key == 13) return HangUp();
  if (key == 16) {
    editor_.PressDelete(Now());
    return S_OK;
  }
  // Keys other than 12, 13 and 16 go to the editor; a key that inserts nothing gives E_INVALIDARG.
  return editor_.InsertKey(key) ? S_OK : E_INVALIDARG;
}

void Dialer::ReleaseDelete() { editor_.ReleaseDelete(Now()); }

bool Dialer::OnIncomingCall(const CString& number) {
  if (state_ == DialerState::Holding) return false;  // busy with a call of its own
  // A repeated ring refreshes the timeout and moves the number to the front of the received list
  // again, but raise is called only when the dialer was idle.
  const bool wasIdle = state_ == DialerState::Idle;
  // Every ring restarts the timeout; a call that stops ringing ends it.
  state_ = DialerState::Ringing;
  line1_ = CString(u"Incoming call");
  line2_ = CallerText(number);
  until_ = Now() + kRingTimeoutMs;
  if (AddToCallList(profile_.m_receivedCalls, number, CTime::GetCurrentTime()) && cb_.listsChanged)
    cb_.listsChanged();
  if (wasIdle && cb_.raise) cb_.raise();
  return true;
}

void Dialer::OnCallOutcome(HRESULT status) {
  // Otherwise the outcome replaces any status shown; a failure stays for 3000 ms against 1500 ms
  // for a success.
  if (state_ == DialerState::Ringing) return;  // the incoming call stays on the display
  Show(lastCaller_.IsEmpty() ? CString(u"Call") : lastCaller_, CallOutcomeText(status),
       SUCCEEDED(status) ? kStatusHoldMs : kFailureHoldMs);
}

void Dialer::Advance() {
  const std::uint64_t now = Now();
  // Editor ticks run in every state, so a held delete key keeps repeating while a status is shown.
  editor_.Advance(now);
  if (state_ != DialerState::Idle && now >= until_) BackToKeypad();
}

std::optional<std::uint64_t> Dialer::NextDeadline() const {
  std::optional<std::uint64_t> next = editor_.NextTick();
  // The earlier of the editor's next tick and, outside Idle, the state deadline; nothing when
  // neither is pending.
  if (state_ != DialerState::Idle) next = next ? std::min(*next, until_) : until_;
  return next;
}

std::vector<CString> Dialer::Display(int width) const {
  if (state_ != DialerState::Idle) return {line1_, line2_};
  const CString& n = editor_.Number();
  if (n.IsEmpty()) return {CString(u"Quillon")};
  if (width > 0 && n.GetLength() > width) {
    // The end of the number stays in view on the second line.
    const int second = std::min(width, n.GetLength() - width);
    // For example, width 10 and a 25-digit number give second = 10, split = 15 and first = 10, so
    // the lines hold characters 5-14 and 15-24 and the first five are not shown.
    const int split = n.GetLength() - second;
    const int first = std::min(split, width);
    return {n.Mid(split - first, first), n.Mid(split)};
  }
  return {n};
}

}  // namespace quillon
