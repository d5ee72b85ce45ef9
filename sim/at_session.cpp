/*
 * Simulates a phone's AT command interface for one serial session. Feed takes raw bytes, echoes
 * them and builds command lines, or hex PDU digits while an SMS prompt is open. ProcessLine parses
 * each line into commands that Execute sends to handlers grouped by command family. Handlers
 * return a Result and info lines, and all output goes through Emit to the Output callback, shaped
 * by the E, V, Q and +CMEE settings. The session listens to the Phone and turns new messages,
 * rings and call events into unsolicited lines, which are held while a prompt is open and sent
 * after the next final result.
 */
#include "sim/at_session.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <ctime>

#include "sim/pdu.h"

namespace phonesim {
namespace {

// Converts byte by byte; the cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// Accepts only unsigned decimal text of 1 to 9 digits, so x*10 cannot overflow an int (at most
// 999999999). Leading zeros are allowed ("007" gives 7), while signs and spaces are rejected. On
// failure `v` is left untouched.
bool ParseInt(const std::string& s, int& v) {
  if (s.empty() || s.size() > 9) return false;
  int x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    x = x * 10 + (c - '0');
  }
  v = x;
  return true;
}

// The text shown for +CME errors when +CMEE=2; codes missing here print "unknown".
const char* CmeText(int code) {
  switch (code) {
    case 0: return "phone failure";
    case 3: return "operation not allowed";
    case 4: return "operation not supported";
    case 10: return "SIM not inserted";
    case 20: return "memory full";
    case 21: return "invalid index";
    case 22: return "not found";
    case 24: return "text string too long";
    case 25: return "invalid characters in text string";
    case 26: return "dial string too long";
    case 27: return "invalid characters in dial string";
    case 30: return "no network service";
    default: return "unknown";
  }
}

// The +CMS counterpart of CmeText, also used only when +CMEE=2.
const char* CmsText(int code) {
  switch (code) {
    case 300: return "ME failure";
    case 302: return "operation not allowed";
    case 303: return "operation not supported";
    case 304: return "invalid PDU mode parameter";
    case 321: return "invalid memory index";
    case 322: return "memory full";
    case 330: return "SMSC address unknown";
    default: return "unknown error";
  }
}

// '+' is allowed only as the first character; otherwise only digits, '*', '#' and p, w, P, W are
// accepted. An empty string passes, so callers that need a number test for emptiness themselves.
bool ValidDialNumber(const std::string& n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    if (c == '+' && i == 0) continue;
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '*' && c != '#' && c != 'p' && c != 'w' && c != 'P' &&
        c != 'W')
      return false;
  }
  return true;
}

// The length AT reports for a PDU, counting TPDU octets only. If InspectPdu cannot read it, the
// first octet is taken as the length of the leading address: 20 octets starting with 0x07 give
// 20-1-7 = 12. Empty or non-hex input gives 0.
int TpduLength(const std::string& pduHex) {
  auto bytes = FromHex(pduHex);
  if (!bytes || bytes->empty()) return 0;
  auto info = InspectPdu(*bytes);
  if (info) return static_cast<int>(info->tpduOctets);
  return static_cast<int>(bytes->size()) - 1 - (*bytes)[0];
}

// A longer line sets overflow_, and at its CR it is answered with ERROR.
constexpr std::size_t kMaxLine = 4096;
// 2*(12+176) = 376 hex digits, or 188 octets; 176 is also the largest length +CMGS and +CMGW
// accept.
constexpr std::size_t kMaxPduDigits = 2 * (12 + 176);
// Caps both the +CNMI mode 0 buffer and the output EmitUnsolicited defers during a prompt; entries
// past the cap are dropped.
constexpr std::size_t kMaxBuffered = 32;
// The call-list phonebooks DC, RC and MC show at most this many of the newest calls.
constexpr int kCallListSize = 30;

}  // namespace

AtSession::AtSession(Phone& phone, Output out, AtFaults faults, bool ericssonStyle)
    : phone_(phone), out_(std::move(out)), faults_(std::move(faults)), ericsson_(ericssonStyle) {
  // The session registers itself with the phone and unregisters in its destructor, so the Phone
  // must outlive it.
  phone_.AddListener(this);
}

AtSession::~AtSession() { phone_.RemoveListener(this); }

// Restores the defaults for ATZ and AT&F. Indications held for +CNMI mode 0 are thrown away, while
// the prompt state, the partial line and deferred_ are left as they are.
void AtSession::Reset() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  cmee_ = 0;
  cscs_ = Charset::Gsm;
  for (int& v : cnmi_) v = 0;
  buffered_.clear();
  cr_ = crc_ = clip_ = 0;
  copsFormat_ = 0;
  creg_ = cgreg_ = 0;
  mem1_ = mem2_ = "SM";
  pbMem_ = "SM";
}

// ---------------------------------------------------------------- input

void AtSession::Feed(std::string_view bytes) {
  // Echo bytes collect here and are flushed before any response, so the echo of a command always
  // comes before its answer.
  std::string echoed;
  auto flushEcho = [&] {
    if (!echoed.empty()) Emit(echoed);
    echoed.clear();
  };
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char ch = bytes[at];
    auto c = static_cast<unsigned char>(ch);
    // While a prompt is open, bytes build the PDU until 0x1A submits it or 0x1B cancels it.
    if (mode_ == Mode::Prompt) {
      if (c == 0x1A || c == 0x1B) {
        flushEcho();
        FinishPrompt(c == 0x1B);
        continue;
      }
      if (echo_) echoed.push_back(ch);
      // Line breaks inside the PDU are tolerated; anything else that is not
      // a hex digit spoils it.
      if (c == '\r' || c == '\n') continue;
      // pduBad_ stays set for the rest of the prompt; a bad character or the 377th digit makes
      // FinishPrompt answer +CMS ERROR 304.
      if (!std::isxdigit(c) || pdu_.size() >= kMaxPduDigits)
        pduBad_ = true;
      else
        pdu_.push_back(static_cast<char>(std::toupper(c)));
      continue;
    }
    if (echo_) echoed.push_back(ch);
    // Only CR ends a command line; LF never does.
    if (c == '\r') {
      flushEcho();
      std::string line;
      line.swap(line_);
      bool overflow = overflow_;
      overflow_ = false;
      // An over-long line is answered with ERROR whatever it holds, and lastLine_ keeps the
      // previous command.
      if (overflow) {
        EmitFinal({Final::Error, 0});
        continue;
      }
      ProcessLine(std::move(line));
      if (obexRequested_) {
        // Whatever follows is already OBEX.
        obexRest_.assign(bytes.substr(at + 1));
        // The echo was already flushed before ProcessLine, so returning here loses no echo.
        return;
      }
      continue;
    }
    // An LF right after a CR arrives on an empty line and is dropped, so terminals that send CRLF
    // work.
    if (c == '\n' && line_.empty()) continue;
    // Backspace and DEL edit the buffer; the echo already repeated the byte itself.
    if (c == 0x08 || c == 0x7F) {
      if (!line_.empty()) line_.pop_back();
      continue;
    }
    // Once the limit is reached, further characters are dropped until the CR.
    if (line_.size() >= kMaxLine) {
      overflow_ = true;
      continue;
    }
    line_.push_back(ch);
    // "A/" repeats the previous command line without waiting for CR.
    if (line_.size() == 2 && (line_[0] == 'A' || line_[0] == 'a') && line_[1] == '/') {
      flushEcho();
      line_.clear();
      // lastLine_ still begins with "AT", so ProcessLine accepts it again. With no earlier
      // command, "A/" does nothing.
      if (!lastLine_.empty()) ProcessLine(lastLine_);
    }
  }
  flushEcho();
}

// Intended to be called after Feed. It returns true once for each *EOBEX switch and hands over the
// bytes that followed that line; a null `rest` discards them.
bool AtSession::TakeObexSwitch(std::string* rest) {
  if (!obexRequested_) return false;
  obexRequested_ = false;
  if (rest) rest->swap(obexRest_);
  obexRest_.clear();
  return true;
}

// Leading spaces, LF and NUL are skipped, and a line that then does not start with AT gets no
// reply at all.
void AtSession::ProcessLine(std::string line) {
  std::size_t start = 0;
  while (start < line.size() && (line[start] == ' ' || line[start] == '\n' || line[start] == '\0')) ++start;
  // Anything that does not begin with the attention prefix is not a command.
  if (line.size() < start + 2 || std::toupper(static_cast<unsigned char>(line[start])) != 'A' ||
      std::toupper(static_cast<unsigned char>(line[start + 1])) != 'T')
    return;
  line.erase(0, start);
  // The line is saved before parsing, so "A/" repeats even a line that failed. A bare "AT" parses
  // to no commands and is answered OK.
  lastLine_ = line;
  std::vector<Command> cmds;
  // A syntax error anywhere rejects the whole line before any command runs.
  if (!Parse(std::string_view(line).substr(2), cmds)) {
    EmitFinal({Final::Error, 0});
    return;
  }
  for (const Command& c : cmds)
    if (faults_.ignored.count(c.name)) return;
  // Commands run in order, and the first result other than OK ends the line and is its answer;
  // earlier commands keep their effect. For example, "ATE0+CMGF=1" turns echo off and then answers
  // ERROR.
  for (const Command& c : cmds) {
    std::vector<std::string> info;
    Result r = Execute(c, info);
    EmitInfo(info);
    // Commands after +CMGS or +CMGW on the same line are dropped; the prompt's final result comes
    // later from FinishPrompt.
    if (r.final == Final::Prompt) {
      mode_ = Mode::Prompt;
      pdu_.clear();
      pduBad_ = false;
      Emit("\r\n> ");
      return;
    }
    // A Final::None result from a dial still waiting for the far end ends the line silently, since
    // EmitFinal ignores None; OnCallEvent sends the result later.
    if (r.final != Final::Ok) {
      EmitFinal(r);
      return;
    }
  }
  EmitFinal({Final::Ok, 0});
}

// Splits the text after "AT" into commands. An extended name (+, *, $, %, ^, #, !) takes "=?" as
// Test, "=args" as Set and "?" as Read; with no suffix the kind stays as Command constructs it.
// Letters, &-commands and S registers are basic commands and may follow one another without ';'.
bool AtSession::Parse(std::string_view text, std::vector<Command>& cmds) {
  std::size_t i = 0, n = text.size();
  auto skipSpaces = [&] {
    while (i < n && text[i] == ' ') ++i;
  };
  auto digits = [&] {
    std::string d;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) d.push_back(text[i++]);
    return d;
  };
  while (true) {
    skipSpaces();
    if (i >= n) break;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    Command cmd;
    if (std::strchr("+*$%^#!", c)) {
      cmd.name.push_back(c);
      ++i;
      while (i < n && (std::isalnum(static_cast<unsigned char>(text[i])) || std::strchr("!%-./:_", text[i])))
        cmd.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++]))));
      // A prefix must be followed by at least one name character: "AT+" alone is rejected.
      if (cmd.name.size() < 2) return false;
      skipSpaces();
      if (i < n && text[i] == '=') {
        ++i;
        skipSpaces();
        if (i < n && text[i] == '?') {
          cmd.kind = Command::Test;
          ++i;
        } else {
          cmd.kind = Command::Set;
          bool quoted = false;
          std::size_t b = i;
          // A ';' inside quotes does not end the arguments, and a quote left open rejects the
          // line.
          while (i < n && (quoted || text[i] != ';')) {
            if (text[i] == '"') quoted = !quoted;
            ++i;
          }
          if (quoted) return false;
          cmd.raw = std::string(text.substr(b, i - b));
          if (!SplitArgs(cmd.raw, cmd.args)) return false;
        }
      } else if (i < n && text[i] == '?') {
        cmd.kind = Command::Read;
        ++i;
      }
      skipSpaces();
      // After an extended command only ';' or the end of the line may follow, because name
      // characters would have been read as part of the name.
      if (i < n) {
        if (text[i] != ';') return false;
        ++i;
      }
    } else if (c == 'D') {
      cmd.name = "D";
      // D takes the rest of the line, ';' included, so it must be last: "ATD123;" passes "123;" to
      // Dial.
      cmd.raw = std::string(text.substr(i + 1));
      i = n;
    } else if (c == 'S') {
      ++i;
      cmd.name = "S";
      std::string reg = digits();
      if (reg.empty()) return false;
      // "S7?" reads and "S7=30" sets; "S7" alone is a syntax error. "S7=" gives a present argument
      // with empty text.
      if (i < n && text[i] == '?') {
        cmd.kind = Command::Read;
        ++i;
      } else if (i < n && text[i] == '=') {
        ++i;
        cmd.kind = Command::Set;
        cmd.args.push_back(Arg{digits(), false, true});
      } else {
        return false;
      }
      cmd.raw = reg;
    } else if (c == '&') {
      ++i;
      // A letter must follow '&', as in "&F" or "&C1".
      if (i >= n || !std::isalpha(static_cast<unsigned char>(text[i]))) return false;
      cmd.name = std::string("&") + static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
      cmd.raw = digits();
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      ++i;
      cmd.name = std::string(1, c);
      // A single letter takes any digits that follow as its value, as in "E0" or "I3", so "E0V1"
      // gives two commands.
      cmd.raw = digits();
      if (i < n && text[i] == '?') {
        cmd.kind = Command::Read;
        ++i;
      }
    } else if (c == ';') {
      // Empty commands between semicolons are skipped.
      ++i;
      continue;
    } else {
      return false;
    }
    cmds.push_back(std::move(cmd));
  }
  return true;
}

// Splits on commas outside quotes; quoted text is kept as written, commas included, and spaces
// outside quotes are dropped. For example `1,,"a,b"` gives "1" present, an absent slot, and "a,b"
// quoted. All-blank text gives no arguments, and a trailing comma adds a final absent one.
bool AtSession::SplitArgs(std::string_view text, std::vector<Arg>& args) {
  args.clear();
  if (text.find_first_not_of(' ') == std::string_view::npos) return true;
  Arg cur;
  bool quoted = false;
  for (char c : text) {
    if (quoted) {
      if (c == '"')
        quoted = false;
      else
        cur.text.push_back(c);
      continue;
    }
    if (c == '"') {
      quoted = true;
      cur.quoted = true;
      cur.present = true;
    } else if (c == ',') {
      args.push_back(cur);
      cur = Arg{};
    } else if (c != ' ') {
      cur.text.push_back(c);
      cur.present = true;
    }
  }
  if (quoted) return false;
  args.push_back(cur);
  return true;
}

// ---------------------------------------------------------------- output

void AtSession::Emit(const std::string& bytes) {
  // Empty strings are never passed on, and without an Output callback nothing is sent.
  if (!bytes.empty() && out_) out_(bytes);
}

void AtSession::EmitInfo(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::string s;
  // In verbose mode the block starts with CRLF; with V0 the lines go out without it.
  if (verbose_) s = "\r\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    s += lines[k];
    s += "\r\n";
  }
  Emit(s);
}

// With Q1 nothing is printed, but deferred output is still flushed. V0 prints the numeric code and
// a CR; +CME and +CMS have no numeric code, so their text is printed instead. With +CMEE=1, CME 21
// reads "+CME ERROR: 21", and with +CMEE=2 it reads "+CME ERROR: invalid index".
void AtSession::EmitFinal(const Result& r) {
  if (r.final == Final::None) return;
  if (!quiet_) {
    std::string text;
    int numeric = -1;
    switch (r.final) {
      case Final::Ok: text = "OK", numeric = 0; break;
      case Final::Error: text = "ERROR", numeric = 4; break;
      case Final::Busy: text = "BUSY", numeric = 7; break;
      case Final::NoCarrier: text = "NO CARRIER", numeric = 3; break;
      case Final::NoAnswer: text = "NO ANSWER", numeric = 8; break;
      case Final::Connect: text = "CONNECT", numeric = 1; break;
      case Final::Cme:
        text = cmee_ == 2 ? std::string("+CME ERROR: ") + CmeText(r.code) : "+CME ERROR: " + std::to_string(r.code);
        break;
      case Final::Cms:
        text = cmee_ == 2 ? std::string("+CMS ERROR: ") + CmsText(r.code) : "+CMS ERROR: " + std::to_string(r.code);
        break;
      default: break;
    }
    if (verbose_)
      Emit("\r\n" + text + "\r\n");
    else
      Emit(numeric >= 0 ? std::to_string(numeric) + "\r" : text + "\r");
  }
  // Unsolicited output held during a command or prompt is sent only after its final result, so it
  // never splits an answer.
  FlushDeferred();
}

void AtSession::EmitUnsolicited(const std::vector<std::string>& lines) {
  std::string s;
  if (verbose_) s = "\r\n";
  for (const std::string& l : lines) s += l + "\r\n";
  // While a prompt is open, output would mix with the PDU the TE is typing, so it waits for
  // FinishPrompt's final result.
  if (mode_ == Mode::Prompt) {
    // A TE that never finishes its PDU must not make the phone hoard.
    if (deferred_.size() < kMaxBuffered) deferred_.push_back(s);
  } else {
    Emit(s);
  }
}

void AtSession::FlushDeferred() {
  // The queue is moved out and then cleared, because a moved-from vector is not guaranteed to be
  // empty.
  auto d = std::move(deferred_);
  deferred_.clear();
  for (const std::string& s : d) Emit(s);
}

// Text goes out in the +CSCS character set chosen for this session.
std::string AtSession::Quote(const std::string& utf8) const { return "\"" + EncodeForTe(utf8, cscs_) + "\""; }

AtSession::Result AtSession::CmeError(int code) const {
  // With +CMEE=0 only a plain ERROR is shown and the code is dropped.
  if (cmee_ == 0) return {Final::Error, 0};
  return {Final::Cme, code};
}

// +CMS errors keep their code whatever +CMEE says.
AtSession::Result AtSession::CmsError(int code) const { return {Final::Cms, code}; }

// ---------------------------------------------------------------- events

void AtSession::OnNewMessage(const std::string& mem, int index, const std::string& pduHex) {
  std::vector<std::string> lines;
  // The second +CNMI value decides the form: 1 gives +CMTI with the storage index, 2 or 3 gives
  // +CMT with the whole PDU, and 0 gives nothing.
  if (cnmi_[1] == 1)
    lines = {"+CMTI: \"" + mem + "\"," + std::to_string(index)};
  else if (cnmi_[1] == 2 || cnmi_[1] == 3)
    lines = {"+CMT: ," + std::to_string(TpduLength(pduHex)), pduHex};
  if (lines.empty()) return;
  if (cnmi_[0] == 0) {
    // Mode 0 keeps indications in the phone until the TE asks for them.
    std::string s = "\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    // The stored text is already framed with CRLF and is released when +CNMI is set to a nonzero
    // mode.
    if (buffered_.size() < kMaxBuffered) buffered_.push_back(s);
    return;
  }
  EmitUnsolicited(lines);
}

void AtSession::OnStatusReport(const std::string& pduHex, const std::string& mem, int index) {
  std::vector<std::string> lines;
  // The fourth +CNMI value decides the form: 1 gives +CDS with the PDU, and 2 gives +CDSI only
  // when the report was stored (index above 0).
  if (cnmi_[3] == 1)
    lines = {"+CDS: " + std::to_string(TpduLength(pduHex)), pduHex};
  else if (cnmi_[3] == 2 && index > 0)
    lines = {"+CDSI: \"" + mem + "\"," + std::to_string(index)};
  if (lines.empty()) return;
  if (cnmi_[0] == 0) {
    std::string s = "\r\n";
    for (const auto& l : lines) s += l + "\r\n";
    if (buffered_.size() < kMaxBuffered) buffered_.push_back(s);
    return;
  }
  EmitUnsolicited(lines);
}

void AtSession::OnRing(const std::string& number, int type) {
  std::vector<std::string> lines;
  // With V0 and no +CRC, the numeric form "2" is sent on its own. During a prompt it goes straight
  // into deferred_, bypassing EmitUnsolicited's cap.
  if (!verbose_ && !crc_) {
    if (mode_ == Mode::Prompt)
      deferred_.push_back("2\r");
    else
      Emit("2\r");
  } else {
    // With +CRC=1 the ring is reported as +CRING with the call type.
    lines.push_back(crc_ ? "+CRING: VOICE" : "RING");
  }
  // With +CLIP=1 the caller's number and its type follow the ring.
  if (clip_) lines.push_back("+CLIP: \"" + number + "\"," + std::to_string(type));
  if (!lines.empty()) EmitUnsolicited(lines);
}

void AtSession::OnCallEvent(const std::string& event, PhoneListener* dialler) {
  // A hangup is reported to every session, even with Q1 set.
  if (event == "hangup") {
    EmitUnsolicited({verbose_ ? "NO CARRIER" : "3"});
    return;
  }
  if (dialler != this) return;
  // The late final result of this session's dial command.
  const char* text = event == "answered" ? "OK" : event == "busy" ? "BUSY" : "NO CARRIER";
  const char* num = event == "answered" ? "0" : event == "busy" ? "7" : "3";
  if (quiet_) return;
  EmitUnsolicited({verbose_ ? text : num});
}

// ---------------------------------------------------------------- commands

AtSession::Result AtSession::Execute(const Command& c, std::vector<std::string>& info) {
  const std::string& n = c.name;
  // Single-letter and & names, including D and S, are handled by Basic; names in none of the sets
  // below end in Settings or in ERROR.
  if (n.size() == 1 || n[0] == '&') return Basic(c, info);
  static const std::set<std::string> identity = {"+CGMI", "+GMI", "+CGMM", "+GMM", "+CGMR",
                                                 "+GMR",  "+CGSN", "+GSN", "+CIMI"};
  static const std::set<std::string> network = {"+CSQ",  "+CBC",  "+COPS", "+CREG",
                                                "+CGREG", "+CPIN", "+CFUN", "+CCLK"};
  static const std::set<std::string> phonebook = {"+CPBS", "+CPBR", "+CPBW"};
  static const std::set<std::string> sms = {"+CMGR", "+CMGL", "+CMGW", "+CMGS", "+CMGD"};
  static const std::set<std::string> calls = {"+CLCC", "+CHUP"};
  if (identity.count(n)) return Identity(c, info);
  if (network.count(n)) return Network(c, info);
  if (phonebook.count(n)) return Phonebook(c, info);
  if (sms.count(n)) return Sms(c, info);
  if (calls.count(n)) return CallCommands(c, info);
  if (n == "*EOBEX" && ericsson_) {
    // Ericsson's switch to OBEX on the same line: CONNECT, then OBEX until
    // the client disconnects.
    if (c.kind == Command::Test) return {Final::Ok, 0};
    if (c.kind != Command::Exec) return {Final::Error, 0};
    obexRequested_ = true;
    return {Final::Connect, 0};
  }
  bool handled = false;
  Result r = Settings(c, info, handled);
  // Settings reports through `handled` whether it owns the name, since an ERROR result alone
  // cannot tell an unknown command from a refused one.
  if (handled) return r;
  return {Final::Error, 0};
}

AtSession::Result AtSession::Basic(const Command& c, std::vector<std::string>& info) {
  const std::string& n = c.name;
  if (n == "D") return Dial(c.raw);
  int v = 0;
  bool hasValue = ParseInt(c.raw, v);
  // For letters the parser puts only digits in raw, so this fails only for values of more than 9
  // digits, such as "E0000000001".
  if (!c.raw.empty() && !hasValue) return {Final::Error, 0};
  if (!hasValue) v = 0;
  const PhoneState& s = phone_.state();
  // '?' is accepted only for S registers.
  if (c.kind == Command::Read && n != "S") return {Final::Error, 0};
  if (n == "E") {
    if (v > 1) return {Final::Error, 0};
    echo_ = v == 1;
  } else if (n == "V") {
    if (v > 1) return {Final::Error, 0};
    verbose_ = v == 1;
  } else if (n == "Q") {
    if (v > 1) return {Final::Error, 0};
    quiet_ = v == 1;
  } else if (n == "Z" || n == "&F") {
    if (v != 0) return {Final::Error, 0};
    Reset();
  } else if (n == "I") {
    // ATI and ATI0 give manufacturer and model, ATI3 gives the revision, and any other number
    // gives the model.
    if (v == 0)
      info = {s.manufacturer, s.model};
    else if (v == 3)
      info = {s.revision};
    else
      info = {s.model};
  } else if (n == "A") {
    // If nothing can be answered the result is NO CARRIER; otherwise the changed state is
    // committed.
    if (!phone_.Answer()) return {Final::NoCarrier, 0};
    phone_.Commit();
  } else if (n == "H") {
    if (v != 0) return {Final::Error, 0};
    phone_.HangUp();
  } else if (n == "S") {
    // Registers are accepted but not modelled beyond their usual values.
    int reg = 0;
    // If the register number cannot be parsed it stays 0, and values set are accepted and dropped.
    ParseInt(c.raw, reg);
    if (c.kind == Command::Read) {
      static const int defaults[] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14};
      char buf[8];
      // Registers 0 to 10 read from the table as three digits, so S3? gives "013"; higher
      // registers read "000".
      std::snprintf(buf, sizeof buf, "%03d", reg < 11 ? defaults[reg] : 0);
      info = {buf};
    }
  } else if (n == "X" || n == "L" || n == "M" || n == "&C" || n == "&D" || n == "&K" || n == "&W" ||
             n == "&V") {
    // Modem conveniences that a phone accepts and ignores.
  } else {
    return {Final::Error, 0};
  }
  return {Final::Ok, 0};
}

AtSession::Result AtSession::Dial(const std::string& dialString) {
  std::string d;
  for (char ch : dialString)
    if (ch != ' ') d.push_back(ch);
  // A trailing ';' asks for a voice call and is removed before the number is checked.
  bool voice = !d.empty() && d.back() == ';';
  if (voice) d.pop_back();
  if (!d.empty() && d[0] == '>') {
    // Dialling a phonebook location: ">SM3" or ">3" (current memory).
    std::string rest = d.substr(1), mem = pbMem_;
    // A two-letter memory name is taken only when the first character is a letter: ">sm3" means SM
    // entry 3, while ">12" means entry 12 of the current memory.
    if (rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
      mem = Upper(rest.substr(0, 2));
      rest = rest.substr(2);
    }
    int idx = 0;
    auto it = phone_.state().phonebooks.find(mem);
    // An unknown memory or an unreadable index gives CME 21; an empty slot gives CME 22.
    if (!ParseInt(rest, idx) || it == phone_.state().phonebooks.end()) return CmeError(21);
    auto e = it->second.entries.find(idx);
    if (e == it->second.entries.end()) return CmeError(22);
    d = e->second.number;
  } else {
    std::string cleaned;
    for (char ch : d)
      if (ch != 'T' && ch != 't' && ch != 'P' && ch != ',' && ch != '-') cleaned.push_back(ch);
    d = cleaned;
  }
  if (d.empty() || !ValidDialNumber(d)) return {Final::Error, 0};
  // Data calls are not offered by this phone.
  if (!voice) return {Final::NoCarrier, 0};
  // A second call while one exists is refused with CME 3.
  if (phone_.call() != CallState::Idle) return CmeError(3);
  std::string outcome = phone_.Dial(d, this);
  if (outcome == "answered") return {Final::Ok, 0};
  if (outcome == "busy") return {Final::Busy, 0};
  if (outcome == "no-carrier") return {Final::NoCarrier, 0};
  // Any other outcome means the call is still pending; no final result is given now, and
  // OnCallEvent sends it to this session later.
  return {Final::None, 0};
}

AtSession::Result AtSession::Identity(const Command& c, std::vector<std::string>& info) {
  if (c.kind == Command::Test) return {Final::Ok, 0};
  // Identity commands take no arguments; only the plain and test forms are accepted.
  if (c.kind != Command::Exec) return {Final::Error, 0};
  const PhoneState& s = phone_.state();
  const std::string& n = c.name;
  if (n == "+CGMI" || n == "+GMI") info = {s.manufacturer};
  if (n == "+CGMM" || n == "+GMM") info = {s.model};
  if (n == "+CGMR" || n == "+GMR") info = {s.revision};
  if (n == "+CGSN" || n == "+GSN") info = {s.imei};
  if (n == "+CIMI") {
    // Without an IMSI, +CIMI answers CME 10 (SIM not inserted).
    if (s.imsi.empty()) return CmeError(10);
    info = {s.imsi};
  }
  return {Final::Ok, 0};
}

AtSession::Result AtSession::Network(const Command& c, std::vector<std::string>& info) {
  const PhoneState& s = phone_.state();
  const std::string& n = c.name;
  auto argInt = [&](std::size_t k, int& v) {
    return k < c.args.size() && c.args[k].present && !c.args[k].quoted && ParseInt(c.args[k].text, v);
  };
  // The phone counts as registered only when both MCC and MNC are set.
  bool registered = !s.mcc.empty() && !s.mnc.empty();
  if (n == "+CSQ") {
    if (c.kind == Command::Test) info = {"+CSQ: (0-31,99),(0-7,99)"};
    else if (c.kind == Command::Exec) info = {"+CSQ: " + std::to_string(s.rssi) + "," + std::to_string(s.ber)};
    else return {Final::Error, 0};
  } else if (n == "+CBC") {
    if (c.kind == Command::Test) info = {"+CBC: (0-3),(0-100)"};
    else if (c.kind == Command::Exec)
      info = {"+CBC: " + std::to_string(s.batteryStatus) + "," + std::to_string(s.batteryLevel)};
    else return {Final::Error, 0};
  } else if (n == "+COPS") {
    // The numeric operator is MCC followed by MNC, for example "262" and "01" give "26201".
    std::string numeric = s.mcc + s.mnc;
    if (c.kind == Command::Test) {
      std::string list;
      if (registered)
        list = "(2," + Quote(s.operatorName) + "," + Quote(s.operatorShortName) + ",\"" + numeric + "\")";
      info = {"+COPS: " + list + ",,(0-4),(0-2)"};
    } else if (c.kind == Command::Read) {
      if (!registered) {
        info = {"+COPS: 0"};
      } else {
        std::string oper = copsFormat_ == 0   ? Quote(s.operatorName)
                           : copsFormat_ == 1 ? Quote(s.operatorShortName)
                                              : "\"" + numeric + "\"";
        info = {"+COPS: 0," + std::to_string(copsFormat_) + "," + oper};
      }
    } else if (c.kind == Command::Set) {
      // The format defaults to the current one. Mode 3 only stores the format. Modes 1 and 4
      // compare the requested operator with the current one in that format, and a mismatch fails
      // only in mode 1, with CME 30. Mode 0 needs registration. No mode changes the registration
      // itself.
      int mode = 0, format = copsFormat_;
      if (!argInt(0, mode) || mode > 4) return CmeError(4);
      if (c.args.size() > 1 && c.args[1].present && (!argInt(1, format) || format > 2)) return CmeError(4);
      if (mode == 3) {
        copsFormat_ = format;
      } else if (mode == 1 || mode == 4) {
        if (c.args.size() < 3 || !c.args[2].present) return CmeError(4);
        const std::string& want = c.args[2].text;
        bool match = format == 2 ? want == numeric
                                 : DecodeFromTe(want, cscs_).value_or("") ==
                                       (format == 0 ? s.operatorName : s.operatorShortName);
        if (!match && mode == 1) return CmeError(30);
      } else if (mode == 0 && !registered) {
        return CmeError(30);
      }
    } else {
      return {Final::Error, 0};
    }
  } else if (n == "+CREG" || n == "+CGREG") {
    // +CREG and +CGREG share this code but each keeps its own mode; a set with no value resets it
    // to 0.
    int& mode = n == "+CREG" ? creg_ : cgreg_;
    if (c.kind == Command::Test) info = {n + ": (0-2)"};
    else if (c.kind == Command::Read) {
      std::string text = n + ": " + std::to_string(mode) + "," + (registered ? "1" : "0");
      // Location area and cell of the one simulated cell.
      if (mode == 2 && registered) text += ",\"00A1\",\"1B2C\"";
      info = {text};
    } else if (c.kind == Command::Set) {
      int v = 0;
      if (!c.args.empty() && c.args[0].present && (!argInt(0, v) || v > 2)) return CmeError(4);
      mode = v;
    } else return {Final::Error, 0};
  } else if (n == "+CPIN") {
    if (c.kind == Command::Read) info = {"+CPIN: READY"};
    else if (c.kind == Command::Test) return {Final::Ok, 0};
    else return CmeError(3);  // no PIN is asked for
  } else if (n == "+CFUN") {
    if (c.kind == Command::Read) info = {"+CFUN: 1"};
    else if (c.kind == Command::Test) info = {"+CFUN: (0,1),(0,1)"};
    else if (c.kind == Command::Set) {
      int v = 0;
      // 0 and 1 are accepted, but the phone's state does not change, and a read always reports 1.
      if (!argInt(0, v) || v > 1) return CmeError(4);
    } else return {Final::Error, 0};
  } else if (n == "+CCLK") {
    if (c.kind == Command::Read) {
      std::time_t t = std::time(nullptr);
      std::tm lt{};
      localtime_r(&t, &lt);
      // tm_gmtoff is in seconds, and dividing by 900 gives quarter-hours, truncated toward zero:
      // +3600 gives "+04" and -16200 gives "-18".
      long q = lt.tm_gmtoff / 900;
      char buf[96];
      std::snprintf(buf, sizeof buf, "+CCLK: \"%02d/%02d/%02d,%02d:%02d:%02d%c%02ld\"", lt.tm_year % 100,
                    lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, q < 0 ? '-' : '+', q < 0 ? -q : q);
      info = {buf};
    } else if (c.kind == Command::Set || c.kind == Command::Test) {
      // The simulated clock follows the host's; setting it is accepted.
    } else {
      return {Final::Error, 0};
    }
  }
  return {Final::Ok, 0};
}

AtSession::Result AtSession::Settings(const Command& c, std::vector<std::string>& info, bool& handled) {
  const std::string& n = c.name;
  handled = true;
  auto argInt = [&](std::size_t k, int& v) {
    return k < c.args.size() && c.args[k].present && !c.args[k].quoted && ParseInt(c.args[k].text, v);
  };
  // Handles a 0/1 setting: test lists (0,1), read prints the text given, and a set with no value
  // resets the setting to 0.
  auto flag = [&](int& setting, const std::string& readText) -> Result {
    if (c.kind == Command::Test) {
      info = {n + ": (0,1)"};
    } else if (c.kind == Command::Read) {
      info = {n + ": " + readText};
    } else if (c.kind == Command::Set) {
      int v = 0;
      if (!c.args.empty() && c.args[0].present && (!argInt(0, v) || v > 1)) return {Final::Error, 0};
      setting = v;
    } else {
      return {Final::Error, 0};
    }
    return {Final::Ok, 0};
  };
  PhoneState& s = phone_.state();
  if (n == "+CMEE") {
    if (c.kind == Command::Test) info = {"+CMEE: (0-2)"};
    else if (c.kind == Command::Read) info = {"+CMEE: " + std::to_string(cmee_)};
    else if (c.kind == Command::Set) {
      int v = 0;
      // A set without a value resets +CMEE to 0, which means plain ERROR results.
      if (!c.args.empty() && c.args[0].present && (!argInt(0, v) || v > 2)) return {Final::Error, 0};
      cmee_ = v;
    } else return {Final::Error, 0};
    return {Final::Ok, 0};
  }
  if (n == "+CSCS") {
    if (c.kind == Command::Test) info = {"+CSCS: (\"GSM\",\"IRA\",\"8859-1\",\"UCS2\")"};
    else if (c.kind == Command::Read) info = {std::string("+CSCS: \"") + CharsetName(cscs_) + "\""};
    else if (c.kind == Command::Set) {
      // Exactly one quoted name is required; a name CharsetFromName does not know gives CME 4,
      // which is plain ERROR when +CMEE=0.
      if (c.args.size() != 1 || !c.args[0].quoted) return {Final::Error, 0};
      auto cs = CharsetFromName(c.args[0].text);
      if (!cs) return CmeError(4);
      cscs_ = *cs;
    } else return {Final::Error, 0};
    return {Final::Ok, 0};
  }
  if (n == "+CR") return flag(cr_, std::to_string(cr_));
  if (n == "+CRC") return flag(crc_, std::to_string(crc_));
  // The second +CLIP read value is always 1.
  if (n == "+CLIP") return flag(clip_, std::to_string(clip_) + ",1");
  if (n == "+CMGF") {
    if (c.kind == Command::Test) info = {"+CMGF: (0)"};
    else if (c.kind == Command::Read) info = {"+CMGF: 0"};
    else if (c.kind == Command::Set) {
      int v = 0;
      // Text mode is not offered: the phone speaks PDU mode only.
      if (!c.args.empty() && c.args[0].present && (!argInt(0, v) || v != 0)) return {Final::Error, 0};
    } else return {Final::Error, 0};
    return {Final::Ok, 0};
  }
  if (n == "+CSMS") {
    if (c.kind == Command::Test) info = {"+CSMS: (0)"};
    else if (c.kind == Command::Read) info = {"+CSMS: 0,1,1,1"};
    else if (c.kind == Command::Set) {
      int v = 0;
      // Only service 0 is accepted, and the set answers with the supported service types.
      if (!argInt(0, v) || v != 0) return CmsError(303);
      info = {"+CSMS: 1,1,1"};
    } else return {Final::Error, 0};
    return {Final::Ok, 0};
  }
  if (n == "+CSCA") {
    if (c.kind == Command::Test) return {Final::Ok, 0};
    if (c.kind == Command::Read) {
      info = {"+CSCA: \"" + s.smsc + "\"," + std::to_string(s.smscType)};
      return {Final::Ok, 0};
    }
    if (c.kind != Command::Set || c.args.empty() || !c.args[0].quoted || c.args.size() > 2) return {Final::Error, 0};
    // Numbers travel as plain digits whatever the character set.
    auto number = DecodeFromTe(c.args[0].text, Charset::Ira);
    // The number may be at most 21 characters, '+' included.
    if (!number || !ValidDialNumber(*number) || number->size() > 21) return CmsError(304);
    int type = number->starts_with("+") ? 145 : 129;
    if (c.args.size() == 2 && c.args[1].present && (!argInt(1, type) || type > 255)) return CmsError(304);
    // An explicit type 145 adds the '+': "4412",145 is stored as "+4412".
    if (type == 145 && !number->empty() && !number->starts_with("+")) number->insert(0, "+");
    s.smsc = *number;
    s.smscType = type;
    phone_.Commit();
    return {Final::Ok, 0};
  }
  if (n == "+CNMI") {
    // Allowed values for each of the five positions; the third, for example, takes only 0 or 2.
    static const std::vector<std::set<int>> allowed = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 2}, {0, 1, 2}, {0, 1}};
    if (c.kind == Command::Test) info = {"+CNMI: (0-3),(0-3),(0,2),(0-2),(0,1)"};
    else if (c.kind == Command::Read) {
      info = {"+CNMI: " + std::to_string(cnmi_[0]) + "," + std::to_string(cnmi_[1]) + "," + std::to_string(cnmi_[2]) +
              "," + std::to_string(cnmi_[3]) + "," + std::to_string(cnmi_[4])};
    } else if (c.kind == Command::Set) {
      // Missing or absent positions become 0, so "+CNMI=2,1" sets 2,1,0,0,0. Nothing is changed
      // unless every value given is allowed.
      if (c.args.size() > 5) return CmsError(303);
      int v[5] = {0, 0, 0, 0, 0};
      for (std::size_t k = 0; k < c.args.size(); ++k) {
        if (!c.args[k].present) continue;
        if (!argInt(k, v[k]) || !allowed[k].count(v[k])) return CmsError(303);
      }
      for (int k = 0; k < 5; ++k) cnmi_[k] = v[k];
      // Leaving mode 0 releases the held indications: with the fifth value 0 they are queued for
      // after the OK, and with 1 they are discarded.
      if (cnmi_[0] != 0) {
        auto held = std::move(buffered_);
        buffered_.clear();
        if (cnmi_[4] == 0) {
          // Flushed after this command's OK, as the indications are not
          // part of its answer.
          for (auto& h : held) deferred_.push_back(h);
        }
      }
    } else return {Final::Error, 0};
    return {Final::Ok, 0};
  }
  if (n == "+CPMS") {
    std::vector<std::string> mems;
    // Only memories the phone has are offered, in the order ME, MT, SM.
    for (const char* m : {"ME", "MT", "SM"})
      if (phone_.HasMemory(m)) mems.push_back(m);
    if (c.kind == Command::Test) {
      std::string list = "(";
      for (std::size_t k = 0; k < mems.size(); ++k) list += (k ? ",\"" : "\"") + mems[k] + "\"";
      list += ")";
      info = {"+CPMS: " + list + "," + list + "," + list};
      return {Final::Ok, 0};
    }
    auto counts = [&](const std::string& m) {
      return std::to_string(phone_.Used(m)) + "," + std::to_string(phone_.Capacity(m));
    };
    if (c.kind == Command::Read) {
      // The third memory, where new messages go, is kept on the Phone, so it is shared by all
      // sessions; mem1_ and mem2_ belong to this session.
      const std::string& m3 = phone_.receiveMemory;
      info = {"+CPMS: \"" + mem1_ + "\"," + counts(mem1_) + ",\"" + mem2_ + "\"," + counts(mem2_) + ",\"" + m3 +
              "\"," + counts(m3)};
      return {Final::Ok, 0};
    }
    // One to three memories may be given, and absent ones keep their value. An unquoted or unknown
    // memory gives CMS 302, and nothing changes unless all are valid.
    if (c.kind != Command::Set || c.args.empty() || c.args.size() > 3) return {Final::Error, 0};
    std::string chosen[3] = {mem1_, mem2_, phone_.receiveMemory};
    for (std::size_t k = 0; k < c.args.size(); ++k) {
      if (!c.args[k].present) continue;
      std::string m = Upper(c.args[k].text);
      if (!c.args[k].quoted || !phone_.HasMemory(m)) return CmsError(302);
      chosen[k] = m;
    }
    mem1_ = chosen[0];
    mem2_ = chosen[1];
    phone_.receiveMemory = chosen[2];
    info = {"+CPMS: " + counts(mem1_) + "," + counts(mem2_) + "," + counts(chosen[2])};
    return {Final::Ok, 0};
  }
  handled = false;
  return {Final::Error, 0};
}

// A read-only view of the call log as the phonebook memories DC, RC, MC.
static bool CallListView(const PhoneState& s, const std::string& mem, phonesim::Phonebook& view) {
  // Only DC, RC and MC are call lists; any other name gives false and leaves the view untouched.
  const char* dir = mem == "DC" ? "dialled" : mem == "RC" ? "received" : mem == "MC" ? "missed" : nullptr;
  if (!dir) return false;
  view.capacity = kCallListSize;
  view.numberLength = 32;
  view.textLength = 24;
  int index = 0;
  // Walks the log from its end, so index 1 is the newest call of that direction, and stops after
  // 30.
  for (auto it = s.calls.rbegin(); it != s.calls.rend() && index < kCallListSize; ++it) {
    if (it->direction != dir) continue;
    ++index;
    PhonebookEntry e{index, it->number, it->number.starts_with("+") ? 145 : 129, "", 0, "general", {}};
    // Show the name the phonebook knows for the number, as phones do.
    for (const auto& [m, pb] : s.phonebooks)
      for (const auto& [i, known] : pb.entries)
        if (e.name.empty() && known.number == it->number) e.name = known.name;
    // The name is taken from the first matching entry, in the phonebooks' map order.
    view.entries[index] = e;
  }
  return true;
}

AtSession::Result AtSession::Phonebook(const Command& c, std::vector<std::string>& info) {
  PhoneState& s = phone_.state();
  const std::string& n = c.name;
  auto argInt = [&](std::size_t k, int& v) {
    return k < c.args.size() && c.args[k].present && !c.args[k].quoted && ParseInt(c.args[k].text, v);
  };
  auto writable = [&](const std::string& m) {
    auto it = s.phonebooks.find(m);
    return it != s.phonebooks.end() && it->second.capacity > 0;
  };
  phonesim::Phonebook view;
  const phonesim::Phonebook* pb = nullptr;
  // The current memory is either a phonebook with room for entries or a call list built on the
  // fly; `pb` stays null when it is neither.
  if (writable(pbMem_))
    pb = &s.phonebooks[pbMem_];
  else if (CallListView(s, pbMem_, view))
    pb = &view;
  if (n == "+CPBS") {
    if (c.kind == Command::Test) {
      std::string list;
      for (const char* m : {"ME", "SM"})
        if (writable(m)) list += std::string(list.empty() ? "" : ",") + "\"" + m + "\"";
      list += std::string(list.empty() ? "" : ",") + "\"DC\",\"RC\",\"MC\"";
      info = {"+CPBS: (" + list + ")"};
    } else if (c.kind == Command::Read) {
      // The Ericsson style reports only the memory name; otherwise the entry count and capacity
      // follow.
      if (ericsson_ || !pb)
        info = {"+CPBS: \"" + pbMem_ + "\""};
      else
        info = {"+CPBS: \"" + pbMem_ + "\"," + std::to_string(pb->entries.size()) + "," + std::to_string(pb->capacity)};
    } else if (c.kind == Command::Set) {
      if (c.args.empty() || !c.args[0].quoted) return {Final::Error, 0};
      std::string m = Upper(c.args[0].text);
      phonesim::Phonebook probe;
      // A call-list name is accepted here even though those memories cannot be written; "dc" is
      // stored as "DC".
      if (!writable(m) && !CallListView(s, m, probe)) return CmeError(3);
      pbMem_ = m;
    } else {
      return {Final::Error, 0};
    }
    return {Final::Ok, 0};
  }
  // +CPBR and +CPBW need a usable current memory and answer CME 3 otherwise.
  if (!pb) return CmeError(3);
  auto entryLine = [&](const PhonebookEntry& e) {
    return "+CPBR: " + std::to_string(e.index) + ",\"" + e.number + "\"," + std::to_string(e.type) + "," +
           Quote(e.name);
  };
  if (n == "+CPBR") {
    if (c.kind == Command::Test) {
      info = {"+CPBR: (1-" + std::to_string(pb->capacity) + ")," + std::to_string(pb->numberLength) + "," +
              std::to_string(pb->textLength)};
      return {Final::Ok, 0};
    }
    if (c.kind != Command::Set || c.args.empty() || c.args.size() > 2) return {Final::Error, 0};
    int first = 0, last = 0;
    if (!argInt(0, first)) return {Final::Error, 0};
    last = first;
    if (c.args.size() == 2 && !argInt(1, last)) return {Final::Error, 0};
    // With capacity 250, "+CPBR=1,300" gives CME 21, and "+CPBR=5" reads only slot 5; empty slots
    // in range are skipped.
    if (first < 1 || first > pb->capacity || last < first || last > pb->capacity) return CmeError(21);
    for (auto it = pb->entries.lower_bound(first); it != pb->entries.end() && it->first <= last; ++it)
      info.push_back(entryLine(it->second));
    return {Final::Ok, 0};
  }
  // +CPBW
  if (c.kind == Command::Test) {
    info = {"+CPBW: (1-" + std::to_string(pb->capacity) + ")," + std::to_string(pb->numberLength) + ",(129,145)," +
            std::to_string(pb->textLength)};
    return {Final::Ok, 0};
  }
  if (c.kind != Command::Set || c.args.empty() || c.args.size() > 4) return {Final::Error, 0};
  // Call lists are read only.
  if (pb == &view) return CmeError(3);
  phonesim::Phonebook& book = s.phonebooks[pbMem_];
  int index = 0;
  bool hasIndex = c.args[0].present;
  if (hasIndex && !argInt(0, index)) return {Final::Error, 0};
  if (hasIndex && (index < 1 || index > book.capacity)) return CmeError(21);
  // An index with no number and no name erases: "5" and "5," both erase slot 5, while "5,,,\"x\""
  // does not.
  bool erase = c.args.size() == 1 || (c.args.size() >= 2 && !c.args[1].present && (c.args.size() < 4 || !c.args[3].present));
  if (erase) {
    // Erasing needs an index; erasing an empty slot still answers OK.
    if (!hasIndex) return {Final::Error, 0};
    if (book.entries.erase(index)) phone_.Commit();
    return {Final::Ok, 0};
  }
  if (!c.args[1].quoted) return {Final::Error, 0};
  // Numbers are read as plain IRA text whatever +CSCS says.
  auto number = DecodeFromTe(c.args[1].text, Charset::Ira);
  if (!number || !ValidDialNumber(*number)) return CmeError(27);
  int type = number->starts_with("+") ? 145 : 129;
  if (c.args.size() >= 3 && c.args[2].present) {
    if (!argInt(2, type) || type < 128 || type > 255) return {Final::Error, 0};
  }
  std::string digits = number->starts_with("+") ? number->substr(1) : *number;
  // The length limit counts digits only, not the '+'.
  if (static_cast<int>(digits.size()) > book.numberLength) return CmeError(26);
  // Either a leading '+' or type 145 gives "+digits" with type 145: "123",145 is stored as "+123".
  if (type == 145 || number->starts_with("+")) {
    type = 145;
    *number = "+" + digits;
  }
  std::string name;
  if (c.args.size() == 4 && c.args[3].present) {
    if (!c.args[3].quoted) return {Final::Error, 0};
    auto decoded = DecodeFromTe(c.args[3].text, cscs_);
    if (!decoded) return CmeError(25);
    name = *decoded;
  }
  // The limit counts characters, not encoded bytes, so names with multi-byte characters are not
  // cut short.
  if (static_cast<int>(CharacterCount(name)) > book.textLength) return CmeError(24);
  // Without an index the lowest free slot from 1 is used, and a full book gives CME 20.
  if (!hasIndex) {
    for (int i = 1; i <= book.capacity && !index; ++i)
      if (!book.entries.count(i)) index = i;
    if (!index) return CmeError(20);
  }
  // Writing to an index that is already used replaces its entry.
  book.entries[index] = PhonebookEntry{index, *number, type, name, 0, "general", {}};
  phone_.Commit();
  return {Final::Ok, 0};
}

AtSession::Result AtSession::Sms(const Command& c, std::vector<std::string>& info) {
  const std::string& n = c.name;
  auto argInt = [&](std::size_t k, int& v) {
    return k < c.args.size() && c.args[k].present && !c.args[k].quoted && ParseInt(c.args[k].text, v);
  };
  if (n == "+CMGR") {
    if (c.kind == Command::Test) return {Final::Ok, 0};
    int index = 0;
    if (c.kind != Command::Set || c.args.size() != 1 || !argInt(0, index)) return CmsError(304);
    StoredSms* m = phone_.Find(mem1_, index);
    if (!m) return CmsError(321);
    // The answer is the status, an empty alpha field, the TPDU length and then the PDU; reading an
    // unread message (0) marks it read (1).
    info = {"+CMGR: " + std::to_string(m->status) + ",," + std::to_string(TpduLength(m->pdu)), m->pdu};
    if (m->status == 0) {
      m->status = 1;
      phone_.Commit();
    }
    return {Final::Ok, 0};
  }
  if (n == "+CMGL") {
    if (c.kind == Command::Test) {
      info = {"+CMGL: (0-4)"};
      return {Final::Ok, 0};
    }
    // Status 0 (unread) is the default for the plain form, and 4 lists everything; listing also
    // marks unread messages as read.
    int stat = 0;
    if (c.kind == Command::Set) {
      if (c.args.size() > 1 || (c.args.size() == 1 && c.args[0].present && (!argInt(0, stat) || stat > 4)))
        return CmsError(304);
    } else if (c.kind != Command::Exec) {
      return {Final::Error, 0};
    }
    bool changed = false;
    for (auto& [index, m] : phone_.List(mem1_)) {
      if (stat != 4 && m->status != stat) continue;
      info.push_back("+CMGL: " + std::to_string(index) + "," + std::to_string(m->status) + ",," +
                     std::to_string(TpduLength(m->pdu)));
      info.push_back(m->pdu);
      if (m->status == 0) {
        m->status = 1;
        changed = true;
      }
    }
    if (changed) phone_.Commit();
    return {Final::Ok, 0};
  }
  if (n == "+CMGD") {
    int cap = phone_.Capacity(mem1_);
    if (c.kind == Command::Test) {
      std::string used;
      for (auto& [index, m] : phone_.List(mem1_)) used += (used.empty() ? "" : ",") + std::to_string(index);
      info = {"+CMGD: (" + used + "),(0-4)"};
      return {Final::Ok, 0};
    }
    int index = 0, flag = 0;
    if (c.kind != Command::Set || c.args.empty() || c.args.size() > 2) return CmsError(304);
    if (c.args.size() == 2 && c.args[1].present && (!argInt(1, flag) || flag > 4)) return CmsError(304);
    // The index may be left out only when a nonzero flag deletes by status.
    if (!c.args[0].present && flag == 0) return CmsError(304);
    if (c.args[0].present && !argInt(0, index)) return CmsError(304);
    // A single deletion needs an index from 1 to the memory's capacity; deleting an empty slot
    // still answers OK.
    if (flag == 0) {
      if (index < 1 || index > cap) return CmsError(321);
      if (phone_.Erase(mem1_, index)) phone_.Commit();
      return {Final::Ok, 0};
    }
    // Delete-flag forms: 1 read, 2 read+sent, 3 read+sent+unsent, 4 all.
    std::vector<int> doomed;
    for (auto& [i, m] : phone_.List(mem1_)) {
      // Flag 1 deletes status 1 only, 2 adds status 3, 3 adds status 2, and 4 deletes everything.
      bool gone = flag == 4 || m->status == 1 || (flag >= 2 && m->status == 3) || (flag >= 3 && m->status == 2);
      if (gone) doomed.push_back(i);
    }
    // Indexes are collected first and erased afterwards, so the list is not changed while it is
    // being walked.
    for (int i : doomed) phone_.Erase(mem1_, i);
    if (!doomed.empty()) phone_.Commit();
    return {Final::Ok, 0};
  }
  // +CMGS and +CMGW open the PDU prompt.
  if (c.kind == Command::Test) return {Final::Ok, 0};
  // +CMGS takes just the TPDU length; +CMGW may add a status, which defaults to 2.
  if (c.kind != Command::Set || c.args.empty() || c.args.size() > 2) return CmsError(304);
  int length = 0, stat = 2;
  if (!argInt(0, length) || length < 1 || length > 176) return CmsError(304);
  if (n == "+CMGS" && c.args.size() != 1) return CmsError(304);
  if (c.args.size() == 2 && c.args[1].present && (!argInt(1, stat) || stat > 3)) return CmsError(304);
  // The prompt's purpose, length and status are kept for FinishPrompt, which runs when the PDU
  // ends.
  promptFor_ = n == "+CMGS" ? PromptFor::Send : PromptFor::Write;
  promptLength_ = length;
  promptStatus_ = stat;
  return {Final::Prompt, 0};
}

void AtSession::FinishPrompt(bool cancelled) {
  // The session returns to command mode first, so the final result below is formatted normally and
  // flushes deferred output.
  mode_ = Mode::Command;
  std::string pdu;
  pdu.swap(pdu_);
  if (cancelled) {
    // A cancelled prompt stores and sends nothing, yet still answers OK.
    EmitFinal({Final::Ok, 0});
    return;
  }
  auto bytes = FromHex(pdu);
  std::optional<PduInfo> pi;
  if (!pduBad_ && bytes) pi = InspectPdu(*bytes);
  // The length given with the command must equal the TPDU octets InspectPdu counts; any bad digit,
  // odd hex or mismatch gives CMS 304.
  if (!pi || static_cast<int>(pi->tpduOctets) != promptLength_) {
    EmitFinal(CmsError(304));
    return;
  }
  PhoneState& s = phone_.state();
  if (promptFor_ == PromptFor::Send) {
    if (pi->type != PduType::Submit) {
      EmitFinal(CmsError(304));
      return;
    }
    // Attempts are counted on the Phone across all sessions, failures included. With failSendAt 2,
    // only the second send fails, with failSendCode.
    ++phone_.sendAttempts;
    if (faults_.failSendAt > 0 && phone_.sendAttempts == faults_.failSendAt) {
      EmitFinal(CmsError(faults_.failSendCode));
      return;
    }
    // A service centre is needed either inside the PDU or from +CSCA; with neither, the answer is
    // CMS 330.
    if (pi->scaNumber.empty() && s.smsc.empty()) {
      EmitFinal(CmsError(330));
      return;
    }
    if (pi->address.empty()) {
      EmitFinal(CmsError(304));
      return;
    }
    // The message reference wraps within 0..255: after 255 the next one is 0.
    int mr = s.nextMessageReference & 0xFF;
    s.nextMessageReference = (mr + 1) & 0xFF;
    s.sent.push_back(SentSms{mr, ToHex(*bytes), UtcNow()});
    phone_.Commit();
    EmitInfo({"+CMGS: " + std::to_string(mr)});
    EmitFinal({Final::Ok, 0});
    return;
  }
  if (pi->type == PduType::StatusReport) {
    EmitFinal(CmsError(304));
    return;
  }
  // Any PDU except a status report is stored in the write memory with the requested status; Store
  // gives 0 when the memory is full, which becomes CMS 322.
  int index = phone_.Store(mem2_, promptStatus_, ToHex(*bytes));
  if (!index) {
    EmitFinal(CmsError(322));
    return;
  }
  phone_.Commit();
  EmitInfo({"+CMGW: " + std::to_string(index)});
  EmitFinal({Final::Ok, 0});
}

AtSession::Result AtSession::CallCommands(const Command& c, std::vector<std::string>& info) {
  if (c.kind == Command::Test) return {Final::Ok, 0};
  if (c.kind != Command::Exec) return {Final::Error, 0};
  // +CHUP answers OK even when there is no call.
  if (c.name == "+CHUP") {
    phone_.HangUp();
    return {Final::Ok, 0};
  }
  // +CLCC
  CallState st = phone_.call();
  if (st == CallState::Idle) return {Final::Ok, 0};
  // +CLCC reports a single call with index 1. Direction 0 means outgoing and 1 incoming; status 0
  // is active, 2 is dialling, and any other non-idle state is 4. No line is given when the phone
  // is idle.
  int stat = st == CallState::Active ? 0 : st == CallState::Dialling ? 2 : 4;
  const std::string& num = phone_.callNumber();
  info = {"+CLCC: 1," + std::string(phone_.callOutgoing() ? "0" : "1") + "," + std::to_string(stat) + ",0,0,\"" + num +
          "\"," + (num.starts_with("+") ? "145" : "129")};
  return {Final::Ok, 0};
}

}  // namespace phonesim
