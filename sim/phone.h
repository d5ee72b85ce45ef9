#pragma once
// The simulated phone shared by every link session: its state, where that
// state is saved, and what is happening right now (a call, the storage for
// received messages). Events that a test injects go through here and are
// passed on to every connected session, which words them for its own TE.
//
// Not thread-safe: everything runs on the simulator's event-loop thread (or
// a test's thread).
#include <functional>
#include <string>
#include <vector>

#include "sim/state.h"

namespace phonesim {

class PhoneListener {
 public:
  virtual ~PhoneListener() = default;
  // A message was stored in memory `mem` (as the TE names it) at `index`.
  virtual void OnNewMessage(const std::string& mem, int index, const std::string& pduHex) = 0;
  // A status report arrived; stored is true when it went to storage at index.
  virtual void OnStatusReport(const std::string& pduHex, const std::string& mem, int index) = 0;
  virtual void OnRing(const std::string& number, int type) = 0;
  // The outcome of a dial that is waiting for one: "answered", "busy",
  // "no-carrier"; or "hangup" when the other side ends a call.
  virtual void OnCallEvent(const std::string& event, PhoneListener* dialler) = 0;
  // How the session wants its status reports: 0 none, 1 routed, 2 stored.
  virtual int StatusReportMode() const = 0;
};

enum class CallState { Idle, Dialling, Incoming, Active };

class Phone {
 public:
  // An empty path keeps the state in memory only.
  explicit Phone(PhoneState state, std::string path = "");

  PhoneState& state() { return state_; }
  const PhoneState& state() const { return state_; }
  // Saves the state after a change; false (and a message on stderr) when
  // the file cannot be written.
  bool Commit();

  void AddListener(PhoneListener* l);
  void RemoveListener(PhoneListener* l);

  // SMS storage seen through the names the TE uses: "SM", "ME" and "MT"
  // (SIM then phone, indexes of the phone following the SIM's).
  bool HasMemory(const std::string& mem) const;
  int Capacity(const std::string& mem) const;
  int Used(const std::string& mem) const;
  StoredSms* Find(const std::string& mem, int index);
  bool Erase(const std::string& mem, int index);
  // First free index, or 0 when the memory is full.
  int Store(const std::string& mem, int status, const std::string& pduHex);
  std::vector<std::pair<int, StoredSms*>> List(const std::string& mem);

  // Storage for messages the network delivers (+CPMS <mem3>).
  std::string receiveMemory = "SM";
  // +CMGS attempts seen so far (for the fail-the-Nth fault).
  int sendAttempts = 0;
  // Reference of the next concatenated message the network delivers.
  unsigned char nextConcatReference = 1;

  // Events; each returns an empty string or the reason it was refused.
  std::string DeliverSms(const std::string& pduHex);
  std::string DeliverStatusReport(const std::string& pduHex);
  std::string Ring(const std::string& number);
  std::string CallOutcome(const std::string& outcome);  // answered, busy, no-carrier, hangup

  // Call control from a session.
  CallState call() const { return call_; }
  const std::string& callNumber() const { return callNumber_; }
  bool callOutgoing() const { return outgoing_; }
  // Returns the immediate outcome ("answered", "busy", "no-carrier") or
  // "wait" when the control socket decides.
  std::string Dial(const std::string& number, PhoneListener* dialler);
  bool Answer();
  void HangUp();

 private:
  void LogCall(const std::string& direction, const std::string& number);

  PhoneState state_;
  std::string path_;
  std::vector<PhoneListener*> listeners_;
  CallState call_ = CallState::Idle;
  std::string callNumber_;
  bool outgoing_ = false;
  PhoneListener* dialler_ = nullptr;
  bool reportedSaveError_ = false;
};

}  // namespace phonesim
