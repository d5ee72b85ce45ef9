/*
 * Handles the irmc-* control commands by building an IrmcStore over the phone's state, turning the
 * one-line card into vCard text and calling the store's add, update or delete. Add, set and delete
 * commit the phone only when the store answers kOk, and irmc-forget-log commits every time. The
 * store's outcome becomes the reply text, and a verb not listed returns false with `reply`
 * untouched.
 */
#include "sim/obex_control.h"

#include "sim/obex_store.h"

namespace phonesim {
namespace {

std::string CardFromLine(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == '\\')) {
      text += line[i + 1] == 'n' ? std::string("\r\n") : std::string("\\");
      ++i;
    } else {
      text.push_back(line[i]);
    }
  }
  if (NormaliseCard(text)) return text;
  return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + text + "\r\nEND:VCARD\r\n";
}

// `ok` is used only for kOk, so irmc-add can put the new LUID after OK; every reply here carries
// false.
ControlReply Answer(IrmcStore::Outcome outcome, const std::string& ok = "OK") {
  switch (outcome) {
    case IrmcStore::Outcome::kOk: return {ok, false};
    case IrmcStore::Outcome::kNotFound: return {"ERROR no contact with that LUID", false};
    case IrmcStore::Outcome::kFull: return {"ERROR the phonebook is full", false};
    case IrmcStore::Outcome::kConflict: return {"ERROR changed meanwhile", false};
    case IrmcStore::Outcome::kBadCard: return {"ERROR not a vCard", false};
  }
  return {"ERROR", false};
}

}  // namespace

bool HandleIrmcControl(Phone& phone, const std::string& verb, const std::string& rest, ControlReply* reply) {
  IrmcStore store(phone.state());
  if (verb == "irmc-add") {
    if (rest.empty()) {
      *reply = {"ERROR usage: irmc-add <vCard>", false};
      return true;
    }
    std::string luid;
    IrmcStore::Outcome o = store.Add(CardFromLine(rest), &luid);
    if (o == IrmcStore::Outcome::kOk) phone.Commit();
    *reply = Answer(o, "OK " + luid);
    return true;
  }
  if (verb == "irmc-set") {
    // The LUID ends at the first space and everything after it is the card, so the card itself may
    // hold spaces; sp == 0 means an empty LUID.
    std::size_t sp = rest.find(' ');
    if (sp == std::string::npos || sp == 0) {
      *reply = {"ERROR usage: irmc-set <LUID> <vCard>", false};
      return true;
    }
    // No maximum change counter is passed here, unlike an IrMC PUT, which may carry one in its
    // application parameters.
    IrmcStore::Outcome o = store.Update(rest.substr(0, sp), CardFromLine(rest.substr(sp + 1)), std::nullopt);
    if (o == IrmcStore::Outcome::kOk) phone.Commit();
    *reply = Answer(o);
    return true;
  }
  if (verb == "irmc-delete") {
    if (rest.empty() || rest.find(' ') != std::string::npos) {
      *reply = {"ERROR usage: irmc-delete <LUID>", false};
      return true;
    }
    // Passes false for the hard-delete flag, which an IrMC PUT sets only when it carries the
    // hard-delete tag.
    IrmcStore::Outcome o = store.Delete(rest, std::nullopt, false);
    if (o == IrmcStore::Outcome::kOk) phone.Commit();
    *reply = Answer(o);
    return true;
  }
  // Commits without looking at any outcome, since ForgetLog returns none.
  if (verb == "irmc-forget-log") {
    store.ForgetLog();
    phone.Commit();
    *reply = {"OK", false};
    return true;
  }
  return false;
}

}  // namespace phonesim
