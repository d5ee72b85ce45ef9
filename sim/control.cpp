/*
 * Turns one line from the control socket into an action on the phone and a reply. The line is
 * trimmed and split into a verb and the rest. The IrMC control handler sees each verb first. The
 * verbs here inject messages, status reports, rings and call outcomes, or they change signal,
 * battery and dial outcome in the phone state and commit it. Phone methods report a refusal as
 * text, where empty means accepted. Replies are "OK", "OK <state>" or "ERROR <reason>", and only
 * "drop" asks the caller to cut the link.
 */
#include "sim/control.h"

#include <ctime>
#include <sstream>

#include "sim/obex_control.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {
namespace {

ControlReply Ok() { return {"OK", false}; }
ControlReply Err(const std::string& why) { return {"ERROR " + why, false}; }
// An empty refusal becomes "OK"; any other refusal text R becomes "ERROR R".
ControlReply From(const std::string& refusal) { return refusal.empty() ? Ok() : Err(refusal); }

// Takes only plain digits, with no sign or spaces. At most six digits keeps v below 1000000, so
// the int cannot overflow. "007" gives 7; on failure `out` is left untouched.
bool ToInt(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// Takes 1-24 characters of digits, '*' and '#', with '+' allowed only first: "+4412" passes, while
// "44+12" and "" fail.
bool ValidCaller(const std::string& n) {
  if (n.empty() || n.size() > 24) return false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    if (c == '+' && i == 0) continue;
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) return false;
  }
  return true;
}

}  // namespace

ControlReply HandleControlLine(Phone& phone, const std::string& rawLine) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.pop_back();
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in, rest);
  std::size_t lead = rest.find_first_not_of(' ');
  // `rest` is everything after the verb minus leading spaces. It is kept whole so sms-text can
  // keep the spaces inside its text.
  rest = lead == std::string::npos ? "" : rest.substr(lead);
  std::istringstream args(rest);
  PhoneState& s = phone.state();

  if (verb.empty()) return Err("empty command");
  // The IrMC handler gets first claim, so any verb it takes shadows a verb of the same name below.
  if (ControlReply irmc; HandleIrmcControl(phone, verb, rest, &irmc)) return irmc;
  if (verb == "sms") {
    std::string pdu;
    args >> pdu;
    if (pdu.empty()) return Err("usage: sms <hex PDU>");
    // The hex is upper-cased before delivery, so "0791ab" and "0791AB" deliver the same PDU.
    for (char& c : pdu) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return From(phone.DeliverSms(pdu));
  }
  if (verb == "sms-text") {
    std::string number;
    args >> number;
    std::string text;
    std::getline(args, text);
    // Only the single separating space is dropped: "sms-text +441 hi  there" gives sender "+441"
    // and text "hi  there".
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    if (number.empty()) return Err("usage: sms-text <sender> <text>");
    // Every part of one text shares a concatenation reference, and the counter advances once per
    // call, not once per part.
    auto parts = BuildDeliver(s.smsc, number, text, std::time(nullptr), phone.nextConcatReference++);
    if (parts.empty()) return Err("text too long");
    // Parts are delivered in order. The first refusal stops the loop, and parts already delivered
    // stay delivered.
    for (const auto& p : parts) {
      std::string refusal = phone.DeliverSms(ToHex(p));
      if (!refusal.empty()) return Err(refusal);
    }
    return Ok();
  }
  if (verb == "report") {
    std::string pdu;
    args >> pdu;
    if (pdu.empty()) return Err("usage: report <hex PDU>");
    for (char& c : pdu) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return From(phone.DeliverStatusReport(pdu));
  }
  if (verb == "report-ref") {
    std::string mrText, outcome;
    args >> mrText >> outcome;
    int mr = 0, st = 0;
    // The outcome is a word (delivered 0x00, pending 0x20, failed 0x41) or a raw TP-ST number from
    // 0 to 255.
    if (!ToInt(mrText, 0, 255, mr)) return Err("usage: report-ref <reference> delivered|pending|failed|<TP-ST>");
    if (outcome == "delivered")
      st = 0x00;
    else if (outcome == "pending")
      st = 0x20;
    else if (outcome == "failed")
      st = 0x41;
    else if (!ToInt(outcome, 0, 255, st))
      return Err("outcome must be delivered, pending, failed or a TP-ST value");
    const SentSms* sent = nullptr;
    // The search runs newest first, so if a reference has been reused after wrapping, the latest
    // message with it is reported on.
    for (auto it = s.sent.rbegin(); it != s.sent.rend() && !sent; ++it)
      if (it->mr == mr) sent = &*it;
    if (!sent) return Err("no sent message has reference " + std::to_string(mr));
    auto bytes = FromHex(sent->pdu);
    auto info = bytes ? InspectPdu(*bytes) : std::nullopt;
    if (!info) return Err("the sent message cannot be read back");
    std::time_t now = std::time(nullptr);
    // The report's recipient is read back from the stored PDU. Its submit time is five seconds
    // before its discharge time, which is now.
    auto report = BuildStatusReport(s.smsc, static_cast<std::uint8_t>(mr), info->address, now - 5, now,
                                    static_cast<std::uint8_t>(st));
    return From(phone.DeliverStatusReport(ToHex(report)));
  }
  if (verb == "ring") {
    std::string number;
    args >> number;
    // The caller is optional, and an empty number goes to Ring unchecked.
    if (!number.empty() && !ValidCaller(number)) return Err("the caller must be a phone number");
    return From(phone.Ring(number));
  }
  if (verb == "call") {
    std::string outcome;
    args >> outcome;
    if (outcome != "answered" && outcome != "busy" && outcome != "no-carrier")
      return Err("usage: call answered|busy|no-carrier");
    return From(phone.CallOutcome(outcome));
  }
  if (verb == "hangup") return From(phone.CallOutcome("hangup"));
  if (verb == "call-state") {
    // What the phone is doing now, for a client that dialled, answered or
    // hung up to be checked against.
    const char* names[] = {"idle", "dialling", "incoming", "active"};
    // The array is indexed by the CallState value, so its order has to follow that enum's order.
    std::string answer = std::string("OK ") + names[static_cast<int>(phone.call())];
    if (phone.call() != CallState::Idle) {
      answer += phone.callOutgoing() ? " outgoing" : " incoming";
      if (!phone.callNumber().empty()) answer += " " + phone.callNumber();
    }
    return {answer, false};
  }
  // This is the only verb that sets dropLink.
  if (verb == "drop") return {"OK", true};
  if (verb == "signal") {
    std::string a, b;
    args >> a >> b;
    int rssi = 0, ber = s.ber;
    // A missing second argument keeps the current ber: "signal 20" sets rssi to 20 and leaves ber
    // as it was.
    if (!ToInt(a, 0, 99, rssi) || (!b.empty() && !ToInt(b, 0, 99, ber))) return Err("usage: signal <rssi 0-31|99> [ber]");
    s.rssi = rssi;
    s.ber = ber;
    phone.Commit();
    return Ok();
  }
  if (verb == "battery") {
    std::string a, b;
    args >> a >> b;
    // As with signal, a missing status keeps the current battery status.
    int level = 0, status = s.batteryStatus;
    if (!ToInt(a, 0, 100, level) || (!b.empty() && !ToInt(b, 0, 3, status)))
      return Err("usage: battery <level 0-100> [status 0-3]");
    s.batteryLevel = level;
    s.batteryStatus = status;
    phone.Commit();
    return Ok();
  }
  if (verb == "dial-outcome") {
    std::string o;
    args >> o;
    if (o != "answered" && o != "busy" && o != "no-carrier" && o != "wait")
      return Err("usage: dial-outcome answered|busy|no-carrier|wait");
    // The outcome is only stored here; it takes effect on a later dial.
    s.dialOutcome = o;
    phone.Commit();
    return Ok();
  }
  return Err("unknown command \"" + verb + "\"");
}

}  // namespace phonesim
