/*
 * Holds the phone's saved state and its live call state, and turns injected events into listener
 * callbacks. SMS storage is a map of named memories, where "MT" is virtual: SM first, then ME with
 * its indexes shifted up by SM's capacity. Each persistent change ends in Commit, which writes the
 * state as JSON atomically to path_, or does nothing when the path is empty. Event methods check
 * their input, update the state, commit, then notify a copy of the listener list, so a listener
 * may remove itself during its callback. Calls move between Idle, Dialling, Incoming and Active
 * through Dial, Ring, Answer, CallOutcome and HangUp, with LogCall keeping the call list.
 */
#include "sim/phone.h"

#include <algorithm>
#include <cstdio>

#include "platform/paths.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {

Phone::Phone(PhoneState state, std::string path) : state_(std::move(state)), path_(std::move(path)) {}

// The error message is printed once per run of failures; a later successful write clears
// reportedSaveError_ so the next failure is reported again.
bool Phone::Commit() {
  if (path_.empty()) return true;
  if (qpaths::WriteFileAtomically(path_, ToJson(state_))) {
    reportedSaveError_ = false;
    return true;
  }
  if (!reportedSaveError_) std::fprintf(stderr, "quillon-phonesim: cannot write the state to %s\n", path_.c_str());
  reportedSaveError_ = true;
  return false;
}

void Phone::AddListener(PhoneListener* l) { listeners_.push_back(l); }

void Phone::RemoveListener(PhoneListener* l) {
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), l), listeners_.end());
  // Forgetting the dialler keeps a later CallOutcome from passing a removed listener to the
  // others.
  if (dialler_ == l) dialler_ = nullptr;
}

bool Phone::HasMemory(const std::string& mem) const {
  // MT exists only when both SM and ME exist with nonzero capacity.
  if (mem == "MT") return HasMemory("SM") && HasMemory("ME");
  auto it = state_.sms.find(mem);
  return it != state_.sms.end() && it->second.capacity > 0;
}

int Phone::Capacity(const std::string& mem) const {
  if (!HasMemory(mem)) return 0;
  if (mem == "MT") return Capacity("SM") + Capacity("ME");
  return state_.sms.at(mem).capacity;
}

int Phone::Used(const std::string& mem) const {
  if (!HasMemory(mem)) return 0;
  if (mem == "MT") return Used("SM") + Used("ME");
  return static_cast<int>(state_.sms.at(mem).messages.size());
}

// For MT with SM capacity 10, index 10 looks in SM slot 10 and index 12 in ME slot 2.
StoredSms* Phone::Find(const std::string& mem, int index) {
  if (!HasMemory(mem)) return nullptr;
  if (mem == "MT") {
    int sim = Capacity("SM");
    return index > sim ? Find("ME", index - sim) : Find("SM", index);
  }
  // HasMemory has already proved the key exists, so operator[] inserts nothing here.
  auto& msgs = state_.sms[mem].messages;
  auto it = msgs.find(index);
  return it == msgs.end() ? nullptr : &it->second;
}

bool Phone::Erase(const std::string& mem, int index) {
  if (!HasMemory(mem)) return false;
  if (mem == "MT") {
    int sim = Capacity("SM");
    return index > sim ? Erase("ME", index - sim) : Erase("SM", index);
  }
  return state_.sms[mem].messages.erase(index) > 0;
}

// Scans slots 1..capacity for the first gap, so freed slots are reused. MT fills SM first; with SM
// full at capacity 10 and ME slot 3 free, it returns 13.
int Phone::Store(const std::string& mem, int status, const std::string& pduHex) {
  if (!HasMemory(mem)) return 0;
  if (mem == "MT") {
    int i = Store("SM", status, pduHex);
    if (i) return i;
    i = Store("ME", status, pduHex);
    return i ? i + Capacity("SM") : 0;
  }
  SmsMemory& m = state_.sms[mem];
  for (int i = 1; i <= m.capacity; ++i) {
    if (!m.messages.count(i)) {
      m.messages[i] = StoredSms{i, status, pduHex};
      return i;
    }
  }
  return 0;
}

// Map order gives ascending indexes; for MT the ME entries follow SM's, shifted by SM's capacity.
std::vector<std::pair<int, StoredSms*>> Phone::List(const std::string& mem) {
  std::vector<std::pair<int, StoredSms*>> out;
  if (!HasMemory(mem)) return out;
  if (mem == "MT") {
    out = List("SM");
    int sim = Capacity("SM");
    for (auto& [i, m] : List("ME")) out.emplace_back(i + sim, m);
    return out;
  }
  for (auto& [i, m] : state_.sms[mem].messages) out.emplace_back(i, &m);
  return out;
}

// Only SMS-DELIVER PDUs are accepted and stored with status 0 in receiveMemory, or SM when that
// memory is gone; if SM is missing too, Store gives 0 and the answer is "memory full".
std::string Phone::DeliverSms(const std::string& pduHex) {
  auto bytes = FromHex(pduHex);
  std::string why;
  if (!bytes) return "not a hexadecimal PDU";
  auto info = InspectPdu(*bytes, &why);
  if (!info) return "invalid PDU: " + why;
  if (info->type != PduType::Deliver) return "not an SMS-DELIVER PDU";
  std::string mem = HasMemory(receiveMemory) ? receiveMemory : "SM";
  int index = Store(mem, 0, ToHex(*bytes));
  if (!index) return "memory full";
  Commit();
  // A copy, so that callbacks may add or remove listeners while the loop runs.
  auto ls = listeners_;
  for (PhoneListener* l : ls) l->OnNewMessage(mem, index, ToHex(*bytes));
  return "";
}

std::string Phone::DeliverStatusReport(const std::string& pduHex) {
  auto bytes = FromHex(pduHex);
  std::string why;
  if (!bytes) return "not a hexadecimal PDU";
  auto info = InspectPdu(*bytes, &why);
  if (!info) return "invalid PDU: " + why;
  if (info->type != PduType::StatusReport) return "not an SMS-STATUS-REPORT PDU";
  std::string hex = ToHex(*bytes);
  // Routed to every session that wants it routed; stored once if any
  // session asked for stored reports.
  bool store = false;
  for (PhoneListener* l : listeners_) store |= l->StatusReportMode() == 2;
  std::string mem;
  int index = 0;
  // When no session stores reports, listeners get an empty memory name and index 0.
  if (store) {
    mem = HasMemory(receiveMemory) ? receiveMemory : "SM";
    index = Store(mem, 0, hex);
    if (!index) return "memory full";
    Commit();
  }
  auto ls = listeners_;
  for (PhoneListener* l : ls) l->OnStatusReport(hex, mem, index);
  return "";
}

std::string Phone::Ring(const std::string& number) {
  // An incoming ring is refused only during a dialled or active call; a second ring while one is
  // still incoming replaces the number.
  if (call_ == CallState::Dialling || call_ == CallState::Active) return "a call is in progress";
  call_ = CallState::Incoming;
  callNumber_ = number;
  outgoing_ = false;
  // Type 145 for numbers that start with "+", 129 otherwise.
  int type = number.starts_with("+") ? 145 : 129;
  auto ls = listeners_;
  for (PhoneListener* l : ls) l->OnRing(number, type);
  return "";
}

std::string Phone::CallOutcome(const std::string& outcome) {
  if (outcome == "hangup") {
    if (call_ == CallState::Idle) return "no call in progress";
    if (call_ == CallState::Incoming) {
      // The caller gave up before anyone answered.
      LogCall("missed", callNumber_);
      call_ = CallState::Idle;
      return "";
    }
    call_ = CallState::Idle;
  } else {
    if (call_ != CallState::Dialling) return "no dialled call is waiting for an outcome";
    call_ = outcome == "answered" ? CallState::Active : CallState::Idle;
  }
  // The dialler is captured before it is cleared, so listeners still learn which session made the
  // call that just ended.
  PhoneListener* dialler = dialler_;
  if (call_ == CallState::Idle) dialler_ = nullptr;
  auto ls = listeners_;
  for (PhoneListener* l : ls) l->OnCallEvent(outcome, dialler);
  return "";
}

// Does not check the current call state; the outcome comes from state_.dialOutcome and is returned
// as is. "wait" leaves the call Dialling until CallOutcome decides it.
std::string Phone::Dial(const std::string& number, PhoneListener* dialler) {
  LogCall("dialled", number);
  callNumber_ = number;
  outgoing_ = true;
  const std::string& outcome = state_.dialOutcome;
  if (outcome == "wait") {
    call_ = CallState::Dialling;
    dialler_ = dialler;
  } else {
    call_ = outcome == "answered" ? CallState::Active : CallState::Idle;
    dialler_ = call_ == CallState::Active ? dialler : nullptr;
  }
  return outcome;
}

bool Phone::Answer() {
  if (call_ != CallState::Incoming) return false;
  call_ = CallState::Active;
  LogCall("received", callNumber_);
  return true;
}

void Phone::HangUp() {
  // Hanging up an unanswered incoming call records it as missed.
  if (call_ == CallState::Incoming) LogCall("missed", callNumber_);
  call_ = CallState::Idle;
  dialler_ = nullptr;
}

void Phone::LogCall(const std::string& direction, const std::string& number) {
  state_.calls.push_back(CallRecord{direction, number, UtcNow()});
  // A phone keeps a bounded call list; drop the oldest.
  if (state_.calls.size() > 100) state_.calls.erase(state_.calls.begin());
  Commit();
}

}  // namespace phonesim
