#pragma once
// The telephone of the application, shared by every front end: the number
// being edited (with the delete key's repeat), dialling, answering and
// hanging up through the connection thread, the incoming-call event with
// its ring timeout, and the two call lists each profile keeps.
//
// Time is whatever the front end's clock says (milliseconds, the `now`
// callback): the dialer never sleeps and owns no timer. A front end calls
// Advance() when the next deadline (NextDeadline()) has come, so tests
// drive it with a fake clock.
//
// Thread rules: a Dialer belongs to one thread (the front end's); the phone
// work goes through its DialerPhone, which blocks that thread until the
// connection thread answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/core/phone_client.h"
#include "device/data/contact.h"
#include "platform/cstring.h"

namespace quillon {

inline constexpr std::size_t kCallListLimit = 50;
inline constexpr std::uint64_t kRingTimeoutMs = 10000;
inline constexpr std::uint64_t kStatusHoldMs = 1500;
inline constexpr std::uint64_t kFailureHoldMs = 3000;
inline constexpr std::uint64_t kDeleteRepeatMs = 150;  // first interval of the delete key's repeat

// Puts `number` at the front of a call list: entries with the same number
// (compared as phone numbers, so "+49 170 1234567" and "01701234567" are
// one) go, and the list keeps its newest kCallListLimit entries. An empty
// number changes nothing; the return says whether the list changed.
bool AddToCallList(std::vector<SCallEntry>& list, const CString& number, CTime when);

// The phone as the dialer uses it. ClientDialerPhone is the real one.
class DialerPhone {
 public:
  virtual ~DialerPhone() = default;
  virtual HRESULT MakeCall(const CString& number) = 0;
  virtual HRESULT HangUp() = 0;
  virtual HRESULT PickIncomingCall() = 0;
};

class ClientDialerPhone : public DialerPhone {
 public:
  explicit ClientDialerPhone(PhoneClient client) : c_(std::move(client)) {}
  HRESULT MakeCall(const CString& number) override { return c_.MakeCall(number); }
  HRESULT HangUp() override { return c_.HangUp(); }
  HRESULT PickIncomingCall() override { return c_.PickIncomingCall(); }

 private:
  PhoneClient c_;
};

// The number being edited and the delete key's repeat: a press starts a
// 150 ms timer; each of the first three ticks deletes the character before
// the cursor and shortens the interval by 15 ms (never below 15); the
// fourth clears the whole number. A release before any tick deletes one.
class NumberEditor {
 public:
  const CString& Number() const { return number_; }
  int Cursor() const { return cursor_; }
  void SetNumber(const CString& number);
  void SetCursor(int cursor);
  // Keys 0-9 and 10 '*', 11 '#', 14 'p', 15 'w', 17 '+' insert their
  // character at the cursor; false for keys that insert nothing.
  bool InsertKey(int key);
  void PressDelete(std::uint64_t now);
  void ReleaseDelete(std::uint64_t now);
  // Runs the repeat ticks due by `now`.
  void Advance(std::uint64_t now);
  // When the next tick is due; nothing when the key is up.
  std::optional<std::uint64_t> NextTick() const;

 private:
  void DeleteBeforeCursor();

  CString number_;
  int cursor_ = 0;
  bool held_ = false;
  int ticks_ = 0;
  std::uint64_t interval_ = kDeleteRepeatMs;
  std::uint64_t nextTick_ = 0;
};

enum class DialerState {
  Idle,     // the keypad
  Ringing,  // an incoming call is announced
  Holding,  // a status is shown for a while after a call action
};

struct DialerCallbacks {
  // The front end's clock in milliseconds.
  std::function<std::uint64_t()> now;
  // The name of the contact with this number, empty when none has it.
  std::function<CString(const CString& number)> nameOf;
  // The profile's call lists changed: store them.
  std::function<void()> listsChanged;
  // An incoming call found the dialer idle: bring it to the front (and
  // play the call sound).
  std::function<void()> raise;
};

class Dialer {
 public:
  Dialer(CProfileItem& profile, DialerPhone& phone, DialerCallbacks cb);

  NumberEditor& Editor() { return editor_; }
  DialerState State() const { return state_; }
  // The two status lines while a status is shown; empty on the keypad.
  const CString& Line1() const { return line1_; }
  const CString& Line2() const { return line2_; }
  // What the display shows: the two status lines, or the number (split
  // over two lines when wider than `width` characters), or "Quillon".
  std::vector<CString> Display(int width) const;

  // Key 12: answers a ringing call, or dials the edited number. Returns
  // what the phone said (S_OK when there was nothing to do).
  HRESULT Call();
  // Picks `number` from a call list and dials it at once.
  HRESULT Dial(const CString& number);
  // Key 13.
  HRESULT HangUp();
  // A key of the keypad (0-17); the delete key (16) is pressed here and
  // let go with ReleaseDelete.
  HRESULT Key(int key);
  void ReleaseDelete();

  // The phone reports a call (its number, possibly empty). True when the
  // dialer took it (it was idle or already ringing).
  bool OnIncomingCall(const CString& number);
  // The outcome of the last MakeCall arrived (S_OK, CALL_E_BUSY,
  // CALL_E_NO_CARRIER …): shown with the caller text.
  void OnCallOutcome(HRESULT status);

  // Runs what is due by `now`: the ring timeout, the end of a held status,
  // the delete key's repeat.
  void Advance();
  std::optional<std::uint64_t> NextDeadline() const;

 private:
  std::uint64_t Now() const { return cb_.now ? cb_.now() : 0; }
  CString CallerText(const CString& number) const;
  void Show(const CString& line1, const CString& line2, std::uint64_t holdMs);
  void BackToKeypad();

  CProfileItem& profile_;
  DialerPhone& phone_;
  DialerCallbacks cb_;
  NumberEditor editor_;
  DialerState state_ = DialerState::Idle;
  CString line1_, line2_;
  CString lastCaller_;  // caller text of the last dial, for its outcome
  std::uint64_t until_ = 0;  // end of the ring timeout or of the held status
};

// Words for a call outcome as the dialer shows it.
CString CallOutcomeText(HRESULT status);

}  // namespace quillon
