/*
 * Builds the built-in demo phone, writes a PhoneState out as indented JSON and reads one back with
 * checks on each field. FromJson reads the parsed document one section at a time through the small
 * helpers Need, Str and Int. They throw std::runtime_error with a dotted path such as
 * "signal.rssi", and a single catch turns any throw, parse errors included, into nullopt plus that
 * message. Sections that are left out keep the PhoneState defaults, but both memory names always
 * end up in the phonebook and SMS maps. OBEX state is read or derived last, because deriving it
 * needs the phonebooks loaded first.
 */
#include "sim/state.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/obex_json.h"
#include "sim/pdu.h"
#include "sim/text.h"

namespace phonesim {
namespace {

using nlohmann::json;

// The only memory names FromJson reads; any other key under "phonebook" or "sms" is ignored.
const char* kMemories[] = {"ME", "SM"};

// Local time in the given day of November (tm_mon counts from 0). tm_isdst = -1 lets mktime decide
// whether daylight saving applies.
std::time_t DemoTime(int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 10;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Type is 145 for a number with a leading '+' and 129 otherwise, the same default FromJson uses.
// The entry has no group, kind "general" and no items, and it replaces any entry already at that
// index.
void AddEntry(Phonebook& pb, int index, const std::string& number, const std::string& name) {
  pb.entries[index] = PhonebookEntry{index, number, number.starts_with("+") ? 145 : 129, name, 0, "general", {}};
}

// The PDU is kept as hex text, the form FromJson reads back from "pdu".
void AddSms(SmsMemory& mem, int index, int status, const std::vector<std::uint8_t>& pdu) {
  mem.messages[index] = StoredSms{index, status, ToHex(pdu)};
}

// Every validation failure goes through here, so FromJson's catch reports the message as the
// error.
[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// Throws both when the key is absent and when j is not an object. The result is a reference into
// j.
const json& Need(const json& j, const char* key, const std::string& where) {
  if (!j.is_object() || !j.contains(key)) Bad(where + ": missing \"" + key + "\"");
  return j.at(key);
}

// An absent key, or a j that is not an object, gives `def` without error. A present value of any
// type other than string throws.
std::string Str(const json& j, const char* key, const std::string& where, const std::string& def = "") {
  if (!j.is_object() || !j.contains(key)) return def;
  if (!j.at(key).is_string()) Bad(where + "." + key + ": expected a string");
  return j.at(key).get<std::string>();
}

// Only JSON integers pass, so 3.0 or "3" throws. The range is inclusive and checked on the long
// long before narrowing, so huge values are rejected rather than wrapped. Example: rssi 120 with
// hi 99 gives "signal.rssi: 120 is out of range". A missing key returns `def` without the range
// check.
int Int(const json& j, const char* key, const std::string& where, int def, int lo, int hi) {
  if (!j.is_object() || !j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_number_integer()) Bad(where + "." + key + ": expected an integer");
  long long x = v.get<long long>();
  if (x < lo || x > hi) Bad(where + "." + key + ": " + std::to_string(x) + " is out of range");
  return static_cast<int>(x);
}

// Allows digits, '*', '#' and p/w in either case, with '+' only as the first character. "+49*31"
// passes, "49+1" fails, and an empty number passes.
bool ValidNumber(const std::string& n) {
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    if (c == '+' && i == 0) continue;
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == 'p' || c == 'w' || c == 'P' || c == 'W'))
      return false;
  }
  return true;
}

}  // namespace

// Current time in UTC as YYYY-MM-DDTHH:MM:SSZ, using POSIX gmtime_r. The 20 characters fit easily
// in buf.
std::string UtcNow() {
  std::time_t t = std::time(nullptr);
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &g);
  return buf;
}

// s.smsc must be set before the BuildDeliver calls that use it. obex is derived at the end, once
// the phonebooks are filled. Each .at(0) takes the first PDU BuildDeliver returns and throws if
// there is none.
PhoneState DefaultPhone() {
  PhoneState s;
  s.manufacturer = "Quillon";
  s.model = "QS-100 Demo";
  s.revision = "QS100 V 1.04";
  s.imei = "490154203237518";
  s.imsi = "262019876543210";
  s.rssi = 23;
  s.ber = 99;
  s.batteryStatus = 0;
  s.batteryLevel = 80;
  s.mcc = "262";
  s.mnc = "01";
  s.operatorName = "Demo Net";
  s.operatorShortName = "DemoNet";
  s.smsc = "+491710760000";
  s.smscType = 145;

  // The SIM entries use indices 1, 2 and 4; entries live in a map, so gaps are allowed.
  Phonebook& sim = s.phonebooks["SM"];
  sim.capacity = 50;
  sim.numberLength = 20;
  sim.textLength = 14;
  AddEntry(sim, 1, "+491701234567", "Alice");
  AddEntry(sim, 2, "030123456", "Bob");
  AddEntry(sim, 4, "3311", "Voicemail");
  Phonebook& me = s.phonebooks["ME"];
  me.capacity = 100;
  me.numberLength = 32;
  me.textLength = 24;
  AddEntry(me, 1, "+4930987654", "Carol Home");
  AddEntry(me, 2, "0891234567", "Dentist Müller");
  AddEntry(me, 3, "+441632960123", "Dave (UK)");

  SmsMemory& smsSim = s.sms["SM"];
  smsSim.capacity = 20;
  // The SMS statuses follow StoredSms: 1 read, 0 unread, and below 2 stored unsent.
  AddSms(smsSim, 1, 1,
         BuildDeliver(s.smsc, "+491701234567", "Welcome to the demo phone!", DemoTime(28, 10, 15), 0).at(0));
  AddSms(smsSim, 2, 0, BuildDeliver(s.smsc, "+4930123456", "See you at 8? Bring the keys.", DemoTime(29, 18, 2), 0).at(0));
  SmsMemory& smsMe = s.sms["ME"];
  smsMe.capacity = 50;
  AddSms(smsMe, 1, 1, BuildDeliver(s.smsc, "DemoNet", "Your balance is 12,50 €.", DemoTime(30, 9, 41), 0).at(0));
  AddSms(smsMe, 2, 2, BuildSubmit("", 0, "+4915112345678", "Running late, call you back later."));

  s.calls.push_back(CallRecord{"dialled", "+491701234567", "2026-11-28T10:20:00Z"});
  s.calls.push_back(CallRecord{"missed", "+4930123456", "2026-11-29T17:55:00Z"});
  s.calls.push_back(CallRecord{"received", "+4930987654", "2026-11-30T08:03:00Z"});
  s.nextMessageReference = 1;
  s.obex = ObexStateFromPhonebook(s);
  return s;
}

// Uses the same keys FromJson reads. Phonebook extras (group, number_kind, items) and the gallery
// and picture_messages sections are written only when they differ from the defaults FromJson would
// apply anyway.
std::string ToJson(const PhoneState& s) {
  json j;
  j["identity"] = {{"manufacturer", s.manufacturer}, {"model", s.model}, {"revision", s.revision},
                   {"imei", s.imei},                 {"imsi", s.imsi}};
  j["signal"] = {{"rssi", s.rssi}, {"ber", s.ber}};
  j["battery"] = {{"status", s.batteryStatus}, {"level", s.batteryLevel}};
  j["network"] = {{"mcc", s.mcc}, {"mnc", s.mnc}, {"name", s.operatorName}, {"short_name", s.operatorShortName}};
  j["smsc"] = {{"number", s.smsc}, {"type", s.smscType}};
  json pbs = json::object();
  for (const auto& [mem, pb] : s.phonebooks) {
    json entries = json::array();
    // Map iteration writes the entries in ascending index order.
    for (const auto& [i, e] : pb.entries) {
      json ej = {{"index", e.index}, {"number", e.number}, {"type", e.type}, {"name", e.name}};
      if (e.group != 0) ej["group"] = e.group;
      if (e.numberKind != "general") ej["number_kind"] = e.numberKind;
      if (!e.items.empty()) {
        json items = json::array();
        for (const PhonebookItem& item : e.items) items.push_back({{"kind", item.kind}, {"text", item.text}});
        ej["items"] = items;
      }
      entries.push_back(ej);
    }
    pbs[mem] = {{"capacity", pb.capacity},
                {"number_length", pb.numberLength},
                {"text_length", pb.textLength},
                {"entries", entries}};
  }
  j["phonebook"] = pbs;
  json sms = json::object();
  for (const auto& [mem, m] : s.sms) {
    json msgs = json::array();
    for (const auto& [i, msg] : m.messages)
      msgs.push_back({{"index", msg.index}, {"status", msg.status}, {"pdu", msg.pdu}});
    sms[mem] = {{"capacity", m.capacity}, {"messages", msgs}};
  }
  j["sms"] = sms;
  json sent = json::array();
  for (const auto& m : s.sent) sent.push_back({{"mr", m.mr}, {"pdu", m.pdu}, {"time", m.time}});
  j["sent"] = sent;
  json calls = json::array();
  for (const auto& c : s.calls) calls.push_back({{"direction", c.direction}, {"number", c.number}, {"time", c.time}});
  j["calls"] = calls;
  j["next_message_reference"] = s.nextMessageReference;
  j["dial_outcome"] = s.dialOutcome;
  json groups = json::array();
  for (const auto& g : s.callerGroups)
    groups.push_back({{"name", g.name}, {"ringtone", g.ringtone}, {"width", g.width}, {"height", g.height},
                      {"logo", g.logo}});
  j["caller_groups"] = groups;
  if (!s.gallery.empty()) {
    json folders = json::array();
    for (const GalleryFolder& f : s.gallery) {
      json files = json::array();
      for (const GalleryFile& file : f.files) files.push_back({{"id", file.id}, {"name", file.name}, {"data", file.data}});
      folders.push_back({{"id", f.id}, {"name", f.name}, {"files", files}});
    }
    j["gallery"] = folders;
  }
  if (!s.pictures.empty()) {
    json pictures = json::array();
    // The map key becomes "location", the field FromJson needs to place the picture.
    for (const auto& [i, pm] : s.pictures)
      pictures.push_back({{"location", i}, {"sender", pm.sender}, {"text", pm.text}, {"width", pm.width},
                          {"height", pm.height}, {"bits", pm.bits}});
    j["picture_messages"] = pictures;
  }
  j["logos"] = {{"operator", {{"mcc", s.logoMcc}, {"mnc", s.logoMnc}, {"width", s.operatorLogoWidth},
                              {"height", s.operatorLogoHeight}, {"bits", s.operatorLogo}}},
                {"startup", {{"width", s.startupWidth}, {"height", s.startupHeight}, {"strips", s.startupLogo},
                             {"welcome", s.welcomeNote}, {"dealer", s.dealerNote}}},
                {"ringtone", s.ringtone}};
  j["obex"] = ObexToJson(s.obex);
  // Indented by two spaces, with a trailing newline.
  return j.dump(2) + "\n";
}

// One try block covers parsing and every check, so the first bad field ends the load.
std::optional<PhoneState> FromJson(const std::string& text, std::string* error) {
  try {
    json j = json::parse(text);
    if (!j.is_object()) Bad("the state must be a JSON object");
    PhoneState s;
    // "identity" is the only required section, and each of its fields defaults to an empty string.
    const json& id = Need(j, "identity", "state");
    s.manufacturer = Str(id, "manufacturer", "identity");
    s.model = Str(id, "model", "identity");
    s.revision = Str(id, "revision", "identity");
    s.imei = Str(id, "imei", "identity");
    s.imsi = Str(id, "imsi", "identity");
    if (j.contains("signal")) {
      // These defaults only apply when "signal" is present but lacks a key; a missing section
      // keeps PhoneState's own values.
      s.rssi = Int(j["signal"], "rssi", "signal", 20, 0, 99);
      s.ber = Int(j["signal"], "ber", "signal", 99, 0, 99);
    }
    if (j.contains("battery")) {
      s.batteryStatus = Int(j["battery"], "status", "battery", 0, 0, 3);
      s.batteryLevel = Int(j["battery"], "level", "battery", 80, 0, 100);
    }
    if (j.contains("network")) {
      const json& n = j["network"];
      // mcc and mnc fall back to the PhoneState defaults. short_name falls back to the name read
      // on the line before, so these two lines must stay in order.
      s.mcc = Str(n, "mcc", "network", s.mcc);
      s.mnc = Str(n, "mnc", "network", s.mnc);
      s.operatorName = Str(n, "name", "network");
      s.operatorShortName = Str(n, "short_name", "network", s.operatorName);
    }
    if (j.contains("smsc")) {
      s.smsc = Str(j["smsc"], "number", "smsc");
      // The default type depends on the number read first: "+49..." gives 145, "0171..." gives
      // 129.
      s.smscType = Int(j["smsc"], "type", "smsc", s.smsc.starts_with("+") ? 145 : 129, 0, 255);
    }
    for (const char* mem : kMemories) {
      Phonebook& pb = s.phonebooks[mem];
      // Capacity is set to 0 before any skip, so an absent memory still exists, empty and with no
      // room.
      pb.capacity = 0;
      if (!j.contains("phonebook") || !j["phonebook"].contains(mem)) continue;
      const json& pj = j["phonebook"][mem];
      std::string where = std::string("phonebook.") + mem;
      pb.capacity = Int(pj, "capacity", where, 0, 0, 9999);
      pb.numberLength = Int(pj, "number_length", where, 20, 1, 80);
      pb.textLength = Int(pj, "text_length", where, 14, 1, 255);
      if (pj.contains("entries")) {
        if (!pj["entries"].is_array()) Bad(where + ".entries: expected an array");
        for (const json& ej : pj["entries"]) {
          PhonebookEntry e;
          // Index must lie in 1..capacity, using the capacity read above; with capacity 0 every
          // present index fails. A missing index returns 0 without a range check, which the next
          // line catches.
          e.index = Int(ej, "index", where, 0, 1, pb.capacity);
          if (!ej.contains("index")) Bad(where + ": an entry without \"index\"");
          e.number = Str(ej, "number", where);
          e.name = Str(ej, "name", where);
          e.type = Int(ej, "type", where, e.number.starts_with("+") ? 145 : 129, 0, 255);
          e.group = Int(ej, "group", where, 0, 0, 5);
          e.numberKind = Str(ej, "number_kind", where, "general");
          if (ej.contains("items")) {
            if (!ej["items"].is_array()) Bad(where + ".items: expected an array");
            for (const json& ij : ej["items"])
              e.items.push_back(PhonebookItem{Str(ij, "kind", where + ".items"), Str(ij, "text", where + ".items")});
          }
          // The number is checked before a '+' is added, so "4930123" with type 145 passes and is
          // stored as "+4930123".
          if (!ValidNumber(e.number)) Bad(where + ": entry " + std::to_string(e.index) + " has an invalid number");
          if (e.type == 145 && !e.number.starts_with("+") && !e.number.empty()) e.number.insert(0, "+");
          // A duplicate index fails instead of silently replacing the earlier entry.
          if (pb.entries.count(e.index)) Bad(where + ": index " + std::to_string(e.index) + " is used twice");
          pb.entries[e.index] = e;
        }
      }
    }
    if (j.contains("logos")) {
      const json& l = j["logos"];
      if (l.contains("operator")) {
        const json& o = l["operator"];
        s.logoMcc = Str(o, "mcc", "logos.operator");
        s.logoMnc = Str(o, "mnc", "logos.operator");
        s.operatorLogoWidth = Int(o, "width", "logos.operator", 72, 1, 255);
        s.operatorLogoHeight = Int(o, "height", "logos.operator", 14, 1, 255);
        s.operatorLogo = Str(o, "bits", "logos.operator");
        // Only checks that the bits decode as hex; the text itself is kept in s.
        if (!FromHex(s.operatorLogo)) Bad("logos.operator.bits: expected hex");
      }
      if (l.contains("startup")) {
        const json& st = l["startup"];
        s.startupWidth = Int(st, "width", "logos.startup", 84, 1, 255);
        s.startupHeight = Int(st, "height", "logos.startup", 48, 1, 255);
        s.startupLogo = Str(st, "strips", "logos.startup");
        if (!FromHex(s.startupLogo)) Bad("logos.startup.strips: expected hex");
        s.welcomeNote = Str(st, "welcome", "logos.startup");
        s.dealerNote = Str(st, "dealer", "logos.startup");
      }
      s.ringtone = Str(l, "ringtone", "logos");
    }
    if (j.contains("caller_groups")) {
      const json& gj = j["caller_groups"];
      // Groups are written by position into the five-element vector. Positions not given keep
      // their defaults, so three entries set groups 0 to 2.
      if (!gj.is_array() || gj.size() > 5) Bad("caller_groups: expected an array of at most 5 groups");
      for (std::size_t i = 0; i < gj.size(); ++i) {
        const std::string where = "caller_groups[" + std::to_string(i) + "]";
        CallerGroupState& g = s.callerGroups[i];
        g.name = Str(gj[i], "name", where);
        g.ringtone = Int(gj[i], "ringtone", where, 0, 0, 255);
        g.width = Int(gj[i], "width", where, 72, 1, 255);
        g.height = Int(gj[i], "height", where, 14, 1, 255);
        g.logo = Str(gj[i], "logo", where);
        if (!FromHex(g.logo)) Bad(where + ".logo: expected hex");
      }
    }
    if (j.contains("gallery")) {
      const json& gj = j["gallery"];
      if (!gj.is_array()) Bad("gallery: expected an array of folders");
      for (const json& fj : gj) {
        GalleryFolder f;
        f.id = Int(fj, "id", "gallery", 0, 1, 0xFFFF);
        f.name = Str(fj, "name", "gallery");
        if (fj.contains("files")) {
          if (!fj["files"].is_array()) Bad("gallery.files: expected an array");
          for (const json& file : fj["files"]) {
            GalleryFile g{Int(file, "id", "gallery.files", 0, 1, 0xFFFF), Str(file, "name", "gallery.files"),
                          Str(file, "data", "gallery.files")};
            if (!FromHex(g.data)) Bad("gallery.files.data: expected hex");
            f.files.push_back(g);
          }
        }
        s.gallery.push_back(f);
      }
    }
    if (j.contains("picture_messages")) {
      const json& pj = j["picture_messages"];
      if (!pj.is_array()) Bad("picture_messages: expected an array");
      for (const json& e : pj) {
        const std::string where = "picture_messages";
        // The location must be 1..kPictureSlots (10). A missing location returns 0 and is rejected
        // next. A repeated location overwrites the fields of the earlier picture.
        const int at = Int(e, "location", where, 0, 1, PhoneState::kPictureSlots);
        if (at == 0) Bad(where + ": a picture without \"location\"");
        PictureMessage& pm = s.pictures[at];
        pm.sender = Str(e, "sender", where);
        pm.text = Str(e, "text", where);
        pm.width = Int(e, "width", where, 72, 1, 255);
        pm.height = Int(e, "height", where, 28, 1, 255);
        pm.bits = Str(e, "bits", where);
        if (!FromHex(pm.bits)) Bad(where + ".bits: expected hex");
      }
    }
    for (const char* mem : kMemories) {
      SmsMemory& m = s.sms[mem];
      m.capacity = 0;
      if (!j.contains("sms") || !j["sms"].contains(mem)) continue;
      const json& mj = j["sms"][mem];
      std::string where = std::string("sms.") + mem;
      m.capacity = Int(mj, "capacity", where, 0, 0, 9999);
      if (mj.contains("messages")) {
        if (!mj["messages"].is_array()) Bad(where + ".messages: expected an array");
        for (const json& msj : mj["messages"]) {
          StoredSms msg;
          // Here the index is checked for presence before Int, so the missing-index error comes
          // first.
          if (!msj.contains("index")) Bad(where + ": a message without \"index\"");
          msg.index = Int(msj, "index", where, 0, 1, m.capacity);
          msg.status = Int(msj, "status", where, 1, 0, 3);
          msg.pdu = Str(msj, "pdu", where);
          // The hex is upper-cased before decoding, so the stored pdu has the upper-case form
          // StoredSms documents. InspectPdu's reason, when it gives one, is appended in
          // parentheses.
          for (char& c : msg.pdu) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          auto bytes = FromHex(msg.pdu);
          std::string why;
          if (!bytes || !InspectPdu(*bytes, &why))
            Bad(where + ": message " + std::to_string(msg.index) + " has an invalid PDU" +
                (why.empty() ? std::string() : " (" + why + ")"));
          if (m.messages.count(msg.index)) Bad(where + ": index " + std::to_string(msg.index) + " is used twice");
          m.messages[msg.index] = msg;
        }
      }
    }
    if (j.contains("sent")) {
      // Only the types are checked: mr must be 0..255, and pdu and time are taken as given.
      for (const json& sj : j["sent"])
        s.sent.push_back(SentSms{Int(sj, "mr", "sent", 0, 0, 255), Str(sj, "pdu", "sent"), Str(sj, "time", "sent")});
    }
    if (j.contains("calls")) {
      for (const json& cj : j["calls"]) {
        CallRecord c{Str(cj, "direction", "calls"), Str(cj, "number", "calls"), Str(cj, "time", "calls")};
        // Any other direction fails, matching the three values CallRecord documents.
        if (c.direction != "dialled" && c.direction != "received" && c.direction != "missed")
          Bad("calls: direction must be dialled, received or missed");
        s.calls.push_back(c);
      }
    }
    // Top-level fields use "state" as their path in error messages.
    s.nextMessageReference = Int(j, "next_message_reference", "state", 1, 0, 255);
    s.dialOutcome = Str(j, "dial_outcome", "state", "answered");
    if (s.dialOutcome != "answered" && s.dialOutcome != "busy" && s.dialOutcome != "no-carrier" &&
        s.dialOutcome != "wait")
      Bad("dial_outcome must be answered, busy, no-carrier or wait");
    // Must come after the phonebook loop, because without an "obex" section the OBEX state is
    // derived from the phonebooks just loaded.
    s.obex = j.contains("obex") ? ObexFromJson(j["obex"]) : ObexStateFromPhonebook(s);
    return s;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace phonesim
