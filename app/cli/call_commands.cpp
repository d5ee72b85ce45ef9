// quillon call: dial, answer and hang up through the connected phone, and
// the profile's lists of dialled numbers and received calls. The rules are
// the application core's dialer; this file parses and prints.
#include <cstdio>
#include <memory>

#include "app/cli/cli.h"
#include "app/cli/commands.h"
#include "app/core/dialer.h"
#include "app/core/requests.h"
#include "app/phonebook/dialer_session.h"
#include "platform/status.h"
#include "platform/sync.h"

namespace quillon::cli {
namespace {

// How long `call dial` waits for the phone to say how the call went.
constexpr std::uint32_t kOutcomeWaitMs = 60000;

// The connected profile's dialer (names from its phonebook, the call
// lists written back), as the core's dialer session keeps it.
class CallSession {
 public:
  // The session is opened for writing because the dialer writes the call lists back.
  explicit CallSession(const GlobalOptions& g) : g_(g), session_(g, Access::Write) {}

  // The order is required: the session opens, ConnectForCommand sets index_, and only then can the
  // dialer be built for that profile's id. Profile() and Phone() are usable only after Open
  // returned kExitOk.
  int Open() {
    if (int rc = session_.Open()) return rc;
    if (int rc = ConnectForCommand(session_, g_, index_)) return rc;
    dialer_ = std::make_unique<DialerSession>(App(), Profile().m_nId, std::function<void()>(),
                                              [](const std::string& why) {
                                                Error("the call list could not be stored: " + why);
                                              });
    return kExitOk;
  }

  AppCore& App() { return session_.App(); }
  // A reference into the profile list, chosen by the index that ConnectForCommand set.
  CProfileItem& Profile() { return App().Profiles().Items()[static_cast<std::size_t>(index_)]; }
  Dialer& Phone() { return dialer_->Phone(); }

  // The phone's display lines are joined into one, e.g. "Calling" and "555" give "Calling / 555";
  // JSON output skips this. The flush makes the line appear before any wait.
  void PrintStatus() {
    if (g_.json) return;
    std::vector<CString> lines = Phone().Display(0);
    std::string text;
    for (const CString& l : lines) text += (text.empty() ? "" : " / ") + U8(l);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }

 private:
  const GlobalOptions& g_;
  Session session_;
  int index_ = -1;
  std::unique_ptr<DialerSession> dialer_;
};

int RunDial(const GlobalOptions& g, const std::string& number, bool wait) {
  if (number.empty()) {
    Error("no number to dial");
    return kExitUsage;
  }
  CallSession s(g);
  if (int rc = s.Open()) return rc;
  // Events of the phone wait in this thread's queue; the outcome of the
  // dial is one of them.
  HRESULT hr = s.Phone().Dial(CString::FromUtf8(number));
  s.PrintStatus();
  // E_INVALIDARG, a number the phone cannot dial, is a usage error; the status has already been
  // printed.
  if (hr == E_INVALIDARG) {
    Error("the phone cannot dial \"" + number + "\"");
    return kExitUsage;
  }
  // Other failures are turned into exit codes by ExitFor(HRESULT).
  if (FAILED(hr)) return ExitFor(hr);
  if (!wait) return kExitOk;
  AppCore& app = s.App();
  MessageQueue& queue = MessageQueue::Current();
  const std::uint32_t start = GetTickCount();
  Message m;
  // The unsigned subtraction stays correct when the tick count wraps. Each Get waits at most 500
  // ms or until cancellation, so the deadline and Ctrl-C are both checked regularly.
  while (GetTickCount() - start < ScaledTimeout(kOutcomeWaitMs)) {
    if (!queue.Get(m, 500, &app.CancelEvent())) {
      if (app.CancelEvent().IsSet()) return kExitOk;  // the call goes on; only the wait ended
      continue;
    }
    if (m.code == kMsgMakeCall) {
      // The outcome HRESULT travels in wParam; going through uint32 keeps its 32 bits when the
      // wider parameter is narrowed.
      const HRESULT outcome = static_cast<HRESULT>(static_cast<std::uint32_t>(m.wParam));
      s.Phone().OnCallOutcome(outcome);
      s.PrintStatus();
      if (g.json) PrintJson({{"number", number}, {"outcome", U8(CallOutcomeText(outcome))}});
      // A failed outcome means the phone or network refused the call, so the exit code is
      // kExitPhoneRefused.
      return SUCCEEDED(outcome) ? kExitOk : kExitPhoneRefused;
    }
    if (m.code == kMsgLinkLost) {
      Error("the connection to the phone was lost");
      return kExitConnection;
    }
    // Messages other than the outcome and a lost link are handed to DisposeMessage and the wait
    // goes on.
    DisposeMessage(m);
  }
  // The deadline passed without an outcome; the call was dialled, so this still exits with
  // kExitOk.
  Note("the phone has not said how the call went");
  return kExitOk;
}

int RunHangUp(const GlobalOptions& g) {
  CallSession s(g);
  if (int rc = s.Open()) return rc;
  // The failure text uses StatusText's default operation.
  HRESULT hr = s.Phone().HangUp();
  if (FAILED(hr)) {
    Error("hanging up failed: " + StatusText(hr));
    return ExitFor(hr);
  }
  if (!g.json) std::printf("Ended\n");
  return kExitOk;
}

int RunAnswer(const GlobalOptions& g) {
  CallSession s(g);
  if (int rc = s.Open()) return rc;
  // The call rang before this command connected: the dialer takes it as
  // ringing, so that key 12 answers it.
  s.Phone().OnIncomingCall(CString());
  // The status is printed whether or not answering failed.
  HRESULT hr = s.Phone().Call();
  s.PrintStatus();
  if (FAILED(hr)) return ExitFor(hr);
  return kExitOk;
}

// Only reads the stored lists, so a read-only session is used and no phone connection is made.
int RunList(const GlobalOptions& g, bool dialled, bool received) {
  Session s(g, Access::Read);
  if (int rc = s.Open()) return rc;
  AppCore& app = s.App();
  int index = ResolveProfile(app, g.profile);
  if (index < 0) {
    Error(g.profile.empty() ? "no phone profile yet: connect a phone first" : "no profile " + g.profile);
    return kExitUsage;
  }
  const CProfileItem& p = app.Profiles().Items()[static_cast<std::size_t>(index)];
  // Neither flag means both lists; the registrar stops the two flags from being given together.
  if (!dialled && !received) dialled = received = true;
  auto json = [](const std::vector<SCallEntry>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const SCallEntry& e : list) out.push_back({{"number", U8(e.number)}, {"time", TimeText(e.added)}});
    return out;
  };
  if (g.json) {
    nlohmann::json out = nlohmann::json::object();
    if (dialled) out["dialled"] = json(p.m_dialledNumbers);
    if (received) out["received"] = json(p.m_receivedCalls);
    PrintJson(out);
    return kExitOk;
  }
  auto print = [&](const char* title, const std::vector<SCallEntry>& list) {
    // A heading is printed only when both lists are shown.
    if (dialled && received) std::printf("%s:\n", title);
    for (const SCallEntry& e : list) std::printf("  %-24s %s\n", U8(e.number).c_str(), TimeText(e.added).c_str());
  };
  if (dialled) print("Dialled numbers", p.m_dialledNumbers);
  if (received) print("Received calls", p.m_receivedCalls);
  return kExitOk;
}

CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  auto* call = app.add_subcommand("call", "Dial, answer and hang up through the phone; the profile's call lists");
  call->require_subcommand(1);

  static std::string number;
  static bool noWait = false;
  auto* dial = call->add_subcommand("dial", "Dial a number (ends any call in progress first)");
  dial->add_option("NUMBER", number, "The number to call")->required();
  dial->add_flag("--no-wait", noWait, "Return once the phone dials instead of waiting for how the call went");
  dial->callback([&] { code = RunDial(g, number, !noWait); });

  call->add_subcommand("hangup", "End the call in progress")->callback([&] { code = RunHangUp(g); });
  call->add_subcommand("answer", "Answer the ringing call")->callback([&] { code = RunAnswer(g); });

  // Static for the same reason as above: the list callback reads them after parsing.
  static bool dialled = false, received = false;
  auto* list = call->add_subcommand("list", "The profile's dialled numbers and received calls, newest first");
  auto* d = list->add_flag("--dialled", dialled, "Only the dialled numbers");
  list->add_flag("--received", received, "Only the received calls")->excludes(d);
  list->callback([&] { code = RunList(g, dialled, received); });
});

}  // namespace
}  // namespace quillon::cli
