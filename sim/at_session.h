#pragma once
// The AT command interpreter of one link session (GSM 07.07 / 07.05 over a
// V.25ter command line). A pure byte-fed state machine: Feed() takes what
// the TE wrote, the output callback receives what the phone answers. No
// I/O, no threads; the server (or a test) owns the bytes and the timing.
//
// Runs on the thread that owns the Phone. The session registers itself as
// a listener of the phone for unsolicited results and unregisters when
// destroyed.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone.h"
#include "sim/text.h"

namespace phonesim {

struct AtFaults {
  // Command names (upper case, without "AT": "+CPBR", "D", "E") whose
  // command lines are swallowed without any answer.
  std::set<std::string> ignored;
  // Fail the Nth +CMGS (counting from 1, over the phone's lifetime) with
  // +CMS ERROR: failSendCode. 0 = never.
  int failSendAt = 0;
  int failSendCode = 500;
};

class AtSession : public PhoneListener {
 public:
  using Output = std::function<void(std::string_view)>;
  // ericssonStyle reproduces what older Ericsson phones do differently: a
  // "+CPBS?" answer that names the memory without its counts, so the TE has
  // to size the memory with "+CPBR=?".
  AtSession(Phone& phone, Output out, AtFaults faults = {}, bool ericssonStyle = false);
  ~AtSession() override;
  AtSession(const AtSession&) = delete;
  AtSession& operator=(const AtSession&) = delete;

  void Feed(std::string_view bytes);
  // True once after "AT*EOBEX" switched this connection to OBEX (Ericsson
  // style only); `rest` receives what the TE sent after that command line.
  bool TakeObexSwitch(std::string* rest);

  // PhoneListener
  void OnNewMessage(const std::string& mem, int index, const std::string& pduHex) override;
  void OnStatusReport(const std::string& pduHex, const std::string& mem, int index) override;
  void OnRing(const std::string& number, int type) override;
  void OnCallEvent(const std::string& event, PhoneListener* dialler) override;
  int StatusReportMode() const override { return cnmi_[3]; }

  bool echo() const { return echo_; }

 private:
  enum class Mode { Command, Prompt };
  enum class PromptFor { Send, Write };

  struct Arg {
    std::string text;
    bool quoted = false;
    bool present = false;
  };
  struct Command {
    std::string name;  // upper case: "E", "&F", "S", "D", "+CPBR"
    enum Kind { Exec, Set, Read, Test } kind = Exec;
    std::string raw;   // number of a basic command, parameters of a set
    std::vector<Arg> args;
  };
  enum class Final { Ok, Error, Cme, Cms, None, Prompt, Busy, NoCarrier, NoAnswer, Connect };
  struct Result {
    Final final = Final::Ok;
    int code = 0;
  };

  void ProcessLine(std::string line);
  bool Parse(std::string_view text, std::vector<Command>& cmds);
  static bool SplitArgs(std::string_view text, std::vector<Arg>& args);
  Result Execute(const Command& c, std::vector<std::string>& info);
  void FinishPrompt(bool cancelled);
  void Reset();

  // Output shaping (V.25ter verbose or numeric).
  void Emit(const std::string& bytes);
  void EmitInfo(const std::vector<std::string>& lines);
  void EmitFinal(const Result& r);
  void EmitUnsolicited(const std::vector<std::string>& lines);
  void FlushDeferred();
  std::string Quote(const std::string& utf8) const;

  // Command groups.
  Result Basic(const Command& c, std::vector<std::string>& info);
  Result Dial(const std::string& dialString);
  Result Identity(const Command& c, std::vector<std::string>& info);
  Result Network(const Command& c, std::vector<std::string>& info);
  Result Settings(const Command& c, std::vector<std::string>& info, bool& handled);
  Result Phonebook(const Command& c, std::vector<std::string>& info);
  Result Sms(const Command& c, std::vector<std::string>& info);
  Result CallCommands(const Command& c, std::vector<std::string>& info);

  Result CmeError(int code) const;
  Result CmsError(int code) const;

  Phone& phone_;
  Output out_;
  AtFaults faults_;
  bool ericsson_;

  Mode mode_ = Mode::Command;
  std::string line_;
  bool overflow_ = false;
  std::string lastLine_;
  // Prompt state.
  PromptFor promptFor_ = PromptFor::Send;
  int promptLength_ = 0;
  int promptStatus_ = 2;
  std::string pdu_;
  bool pduBad_ = false;
  std::vector<std::string> deferred_;

  // Settings of this session.
  bool echo_ = true;
  bool verbose_ = true;
  bool quiet_ = false;
  int cmee_ = 0;
  Charset cscs_ = Charset::Gsm;
  int cnmi_[5] = {0, 0, 0, 0, 0};
  std::vector<std::string> buffered_;  // indications held while +CNMI mode is 0
  int cr_ = 0, crc_ = 0, clip_ = 0;
  int copsFormat_ = 0;
  int creg_ = 0, cgreg_ = 0;
  std::string mem1_ = "SM", mem2_ = "SM";
  std::string pbMem_ = "SM";
  // Set by "AT*EOBEX" until the server takes the connection over.
  bool obexRequested_ = false;
  std::string obexRest_;
};

}  // namespace phonesim
