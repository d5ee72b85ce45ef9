/*
 * Keeps the IrMC view of the phone's contacts inside PhoneState and converts it to and from JSON.
 * Loading goes through ObexFromJson, which checks every field and runs each vCard through
 * NormaliseCard; a state with no saved section is built from the ME phonebook instead. IrmcStore's
 * readers render entries and logs as text objects. Add, Update and Delete change the entries and
 * go through Record, which bumps the shared change counter and rewrites the log. Stored cards
 * never hold an X-IRMC-LUID line; EntryObject adds it back on each read.
 */
#include "sim/obex_store.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "sim/obex_json.h"
#include "sim/state.h"

namespace phonesim {
namespace {

using nlohmann::json;

// Every load error ends here; the callers build `what` from a path such as obex.phonebook.entries,
// so the message points at the field.
[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

// Lowers ASCII letters only, so the bytes of multibyte UTF-8 text pass through unchanged.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Case-insensitive prefix test; `prefix` must already be lower case, since only `line` is lowered.
bool StartsNoCase(const std::string& line, const char* prefix) {
  std::string p(prefix);
  return line.size() >= p.size() && Lower(line.substr(0, p.size())) == p;
}

// A vCard 2.1 value with ';' inside it escaped.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    // Only ';' is escaped: for the name "A;B", CardFor writes N:A\;B; so the separator still falls
    // between family and given name.
    if (c == ';') out += "\\;";
    else out.push_back(c);
  }
  return out;
}

// A property line; a value with anything outside printable ASCII goes as
// UTF-8 in quoted-printable, with the parameters that say so.
std::string Property(const std::string& name, const std::string& value) {
  bool plain = true;
  // '=' counts as not plain because it starts a quoted-printable escape, and so does any control
  // byte or any byte of a multibyte UTF-8 sequence.
  for (unsigned char c : value) plain = plain && c >= 0x20 && c < 0x80 && c != '=';
  if (plain) return name + ":" + value + "\r\n";
  std::string qp;
  char buf[4];
  for (unsigned char c : value) {
    // Each such byte becomes =XX, so "Zoë" goes out as Zo=C3=AB. Lines are not folded, so a long
    // value stays on one line.
    if (c >= 0x80 || c < 0x20 || c == '=') {
      std::snprintf(buf, sizeof buf, "=%02X", c);
      qp += buf;
    } else {
      qp.push_back(static_cast<char>(c));
    }
  }
  return name + ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + qp + "\r\n";
}

// The ME name fills only the family-name field, hence the trailing ';'. TEL is left out when the
// number is empty.
std::string CardFor(const PhonebookEntry& e) {
  std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  card += Property("N", Escaped(e.name) + ";");
  if (!e.number.empty()) card += "TEL:" + e.number + "\r\n";
  return card + "END:VCARD\r\n";
}

// Zero-padded to four digits: 7 gives "0007", while 12345 stays "12345". The 16-byte buffer holds
// any uint32.
std::string LuidText(std::uint32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04u", n);
  return buf;
}

// Throws rather than letting json::at fail, so a missing key reports `where`.
const json& Member(const json& j, const char* key, const std::string& where) {
  if (!j.is_object() || !j.contains(key)) Bad(where + ": missing \"" + key + "\"");
  return j.at(key);
}

std::string String(const json& j, const char* key, const std::string& where) {
  const json& v = Member(j, key, where);
  if (!v.is_string()) Bad(where + "." + key + ": expected a string");
  return v.get<std::string>();
}

std::uint32_t Counter(const json& j, const char* key, const std::string& where) {
  const json& v = Member(j, key, where);
  // Accepts signed or unsigned JSON integers and rejects floats. The range check turns -1 or
  // 4294967296 into a load error instead of a wrapped counter.
  if (!v.is_number_unsigned() && !v.is_number_integer()) Bad(where + "." + key + ": expected a number");
  long long x = v.get<long long>();
  if (x < 0 || x > 0xFFFFFFFFLL) Bad(where + "." + key + ": out of range");
  return static_cast<std::uint32_t>(x);
}

// Takes pairs of upper- or lower-case digits, high nibble first, so "4A" gives the byte 0x4A. An
// empty string yields empty data.
std::string FromHexText(const std::string& hex, const std::string& where) {
  if (hex.size() % 2) Bad(where + ": odd number of hex digits");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = hex[i + static_cast<std::size_t>(k)];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) Bad(where + ": not hexadecimal");
      v = v * 16 + d;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}

// Writes two upper-case digits per byte, the inverse of FromHexText.
std::string ToHexText(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Allows 1 to 50 bytes of visible ASCII. '/' and ':' would clash with the
// telecom/pb/luid/<LUID>.vcf path and with the ':'-separated fields that ChangeLogSince writes.
bool ValidLuid(const std::string& luid) {
  if (luid.empty() || luid.size() > 50) return false;
  for (unsigned char c : luid)
    if (c <= 0x20 || c >= 0x7F || c == '/' || c == ':' || c == '\\') return false;
  return true;
}

}  // namespace

// Splits at LF and drops a CR just before it, so CR LF, bare LF and a last line with no end all
// work. A lone CR stays inside its line.
std::optional<std::string> NormaliseCard(const std::string& text) {
  // Lines, whatever their ends.
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  std::string card;
  bool inside = false;
  // Lines before BEGIN:VCARD are skipped, and later lines are copied verbatim until END:VCARD. For
  // example, "begin:vcard\nN:A;\nX-IRMC-LUID:7\nend:vcard" gives
  // "BEGIN:VCARD\r\nN:A;\r\nEND:VCARD\r\n". A second card is ignored, and a card that is never
  // closed gives nullopt.
  for (const std::string& line : lines) {
    if (!inside) {
      if (Lower(line) == "begin:vcard") {
        inside = true;
        card = "BEGIN:VCARD\r\n";
      }
      continue;
    }
    if (Lower(line) == "end:vcard") return card + "END:VCARD\r\n";
    // Matches by prefix, so an X-IRMC-LUID line with parameters is dropped as well.
    if (StartsNoCase(line, "x-irmc-luid")) continue;
    card += line + "\r\n";
  }
  return std::nullopt;
}

// Entries are taken in the ME map's iteration order, each one a change of its own. Three entries
// get counters 1 to 3 and LUIDs 0001 to 0003, with one M log line each. logStart stays 0, so a
// client asking for changes since 0 gets the whole log.
ObexState ObexStateFromPhonebook(const PhoneState& state) {
  ObexState o;
  auto me = state.phonebooks.find("ME");
  if (me != state.phonebooks.end()) {
    // Raised to the entry count, so the result passes ObexFromJson's capacity check when it is
    // saved and read back.
    o.phonebook.capacity = std::max(me->second.capacity, static_cast<int>(me->second.entries.size()));
    for (const auto& [index, e] : me->second.entries) {
      std::uint32_t cc = ++o.phonebook.changeCounter;
      std::string luid = LuidText(o.phonebook.nextLuid++);
      o.phonebook.entries.push_back(IrmcEntry{luid, cc, CardFor(e)});
      o.phonebook.log.push_back(IrmcChange{cc, 'M', luid});
    }
  }
  return o;
}

// The inverse of ObexFromJson. "size" is written for readers of the file; loading restores the
// data from the hex text alone.
json ObexToJson(const ObexState& s) {
  const IrmcPhonebook& pb = s.phonebook;
  json entries = json::array();
  for (const IrmcEntry& e : pb.entries)
    entries.push_back({{"luid", e.luid}, {"change_counter", e.changeCounter}, {"vcard", e.vcard}});
  json log = json::array();
  for (const IrmcChange& c : pb.log)
    log.push_back({{"change_counter", c.changeCounter}, {"kind", std::string(1, c.kind)}, {"luid", c.luid}});
  json files = json::array();
  for (const ReceivedFile& f : s.files)
    files.push_back({{"name", f.name}, {"time", f.time}, {"size", f.data.size()}, {"data", ToHexText(f.data)}});
  return json{{"phonebook",
               {{"capacity", pb.capacity},
                {"database_id", pb.databaseId},
                {"change_counter", pb.changeCounter},
                {"next_luid", pb.nextLuid},
                {"log_start", pb.logStart},
                {"entries", entries},
                {"log", log}}},
              {"files", files}};
}

// Every section is optional. Inside a phonebook that is present, capacity, database_id,
// change_counter and next_luid are required. A missing phonebook leaves IrmcPhonebook's defaults.
ObexState ObexFromJson(const json& j) {
  ObexState s;
  if (!j.is_object()) Bad("obex: expected an object");
  if (j.contains("phonebook")) {
    const json& pj = j.at("phonebook");
    const std::string where = "obex.phonebook";
    IrmcPhonebook& pb = s.phonebook;
    // Capacity is capped at 9999, and a larger value is not an error.
    pb.capacity = static_cast<int>(std::min<std::uint32_t>(Counter(pj, "capacity", where), 9999));
    pb.databaseId = String(pj, "database_id", where);
    pb.changeCounter = Counter(pj, "change_counter", where);
    pb.nextLuid = Counter(pj, "next_luid", where);
    pb.logStart = pj.contains("log_start") ? Counter(pj, "log_start", where) : 0;
    if (pj.contains("entries")) {
      if (!pj.at("entries").is_array()) Bad(where + ".entries: expected an array");
      for (const json& ej : pj.at("entries")) {
        IrmcEntry e;
        e.luid = String(ej, "luid", where + ".entries");
        if (!ValidLuid(e.luid)) Bad(where + ".entries: invalid LUID \"" + e.luid + "\"");
        e.changeCounter = Counter(ej, "change_counter", where + ".entries");
        auto card = NormaliseCard(String(ej, "vcard", where + ".entries"));
        if (!card) Bad(where + ".entries: " + e.luid + " is not a vCard");
        e.vcard = *card;
        // A linear scan per entry, so loading n entries takes about n²/2 comparisons.
        for (const IrmcEntry& other : pb.entries)
          if (other.luid == e.luid) Bad(where + ".entries: LUID " + e.luid + " is used twice");
        pb.entries.push_back(std::move(e));
      }
    }
    if (pj.contains("log")) {
      if (!pj.at("log").is_array()) Bad(where + ".log: expected an array");
      for (const json& lj : pj.at("log")) {
        IrmcChange c;
        c.changeCounter = Counter(lj, "change_counter", where + ".log");
        std::string kind = String(lj, "kind", where + ".log");
        // Log lines are checked for kind only. Their LUID need not match a stored entry, since
        // deleted entries stay in the log.
        if (kind != "M" && kind != "D" && kind != "H") Bad(where + ".log: kind must be M, D or H");
        c.kind = kind[0];
        c.luid = String(lj, "luid", where + ".log");
        s.phonebook.log.push_back(c);
      }
    }
    // Checked once all entries are read, so the count includes every one of them.
    if (static_cast<int>(pb.entries.size()) > pb.capacity) Bad(where + ": more entries than capacity");
  }
  if (j.contains("files")) {
    if (!j.at("files").is_array()) Bad("obex.files: expected an array");
    for (const json& fj : j.at("files")) {
      ReceivedFile f;
      f.name = String(fj, "name", "obex.files");
      f.time = fj.contains("time") ? String(fj, "time", "obex.files") : "";
      f.data = FromHexText(String(fj, "data", "obex.files"), "obex.files." + f.name);
      s.files.push_back(std::move(f));
    }
  }
  return s;
}

IrmcStore::IrmcStore(PhoneState& state) : state_(state) {}

std::uint32_t IrmcStore::ChangeCounter() const { return state_.obex.phonebook.changeCounter; }

std::string IrmcStore::PhonebookObject() const {
  std::string out;
  // The LUIDs come from the store's own list, so EntryObject finds each one and the dereference
  // holds.
  for (const IrmcEntry& e : state_.obex.phonebook.entries) out += *EntryObject(e.luid);
  return out;
}

std::optional<std::string> IrmcStore::EntryObject(const std::string& luid) const {
  for (const IrmcEntry& e : state_.obex.phonebook.entries) {
    if (e.luid != luid) continue;
    // The LUID line goes just before END:VCARD.
    std::string card = e.vcard;
    // 11 is the length of "END:VCARD\r\n", which NormaliseCard puts at the end of every stored
    // card. A 40-byte card gets the LUID line at offset 29.
    std::size_t end = card.size() >= 11 ? card.size() - 11 : 0;
    card.insert(end, "X-IRMC-LUID:" + e.luid + "\r\n");
    return card;
  }
  return std::nullopt;
}

std::string IrmcStore::InfoLog() const {
  const IrmcPhonebook& pb = state_.obex.phonebook;
  // The field lengths default to 24 and 32 when there is no ME phonebook. They fill the
  // <BEGIN>…<END> template, with one N line and five TEL lines.
  int nameLength = 24, numberLength = 32;
  auto me = state_.phonebooks.find("ME");
  if (me != state_.phonebooks.end()) {
    nameLength = me->second.textLength;
    numberLength = me->second.numberLength;
  }
  const std::string n = std::to_string(nameLength), t = std::to_string(numberLength);
  const int used = static_cast<int>(pb.entries.size());
  // Free-Records is clamped at 0 for the case where capacity is below the entry count.
  return "Total-Records:" + std::to_string(used) + "\r\n" +
         "Maximum-Records:" + std::to_string(pb.capacity) + "\r\n" +
         "Free-Records:" + std::to_string(std::max(0, pb.capacity - used)) + "\r\n" +
         "IEL:0x08\r\n"
         "DID:" + pb.databaseId + "\r\n" +
         "HD:YES\r\n"
         "<BEGIN>\r\n"
         "BEGIN:VCARD\r\n"
         "VERSION:2.1\r\n"
         "N:=" + n + "\r\n" +
         "TEL;TYPE=CELL:=" + t + "\r\n" +
         "TEL;TYPE=HOME:=" + t + "\r\n" +
         "TEL;TYPE=WORK:=" + t + "\r\n" +
         "TEL;TYPE=FAX:=" + t + "\r\n" +
         "TEL:=" + t + "\r\n" +
         "EMAIL:=60\r\n"
         "END:VCARD\r\n"
         "<END>\r\n";
}

std::string IrmcStore::ChangeCounterText() const { return std::to_string(ChangeCounter()); }

std::string IrmcStore::ChangeLogSince(std::uint32_t since) const {
  const IrmcPhonebook& pb = state_.obex.phonebook;
  std::string out = "SN:" + state_.imei + "\r\n" + "DID:" + pb.databaseId + "\r\n" +
                    "Total-Records:" + std::to_string(pb.entries.size()) + "\r\n" +
                    "Maximum-Records:" + std::to_string(pb.capacity) + "\r\n";
  // A counter from before the log, or one this phone never gave out (the
  // client met another phone, or this one was reset): only a full read helps.
  if (since < pb.logStart || since > pb.changeCounter) return out + "*\r\n";
  // Lists only changes after `since`, one line each, such as M:12::0003. When `since` equals
  // changeCounter, only the header lines are sent.
  for (const IrmcChange& c : pb.log)
    if (c.changeCounter > since)
      out += std::string(1, c.kind) + ":" + std::to_string(c.changeCounter) + "::" + c.luid + "\r\n";
  return out;
}

std::string IrmcStore::DeviceInfo() const {
  return "MANU:" + state_.manufacturer + "\r\n" + "MOD:" + state_.model + "\r\n" + "SN:" + state_.imei + "\r\n" +
         "IRMC-VERSION:1.1\r\n"
         "PB-TYPE-TX:VCARD2.1\r\n"
         "PB-TYPE-RX:VCARD2.1\r\n";
}

// Returns a pointer into `entries`, which stays valid only until that vector changes.
IrmcEntry* IrmcStore::Find(const std::string& luid) {
  for (IrmcEntry& e : state_.obex.phonebook.entries)
    if (e.luid == luid) return &e;
  return nullptr;
}

// Bumps the counter, then replaces any earlier log line for the LUID, so the log keeps one line
// per LUID in the order of their latest changes. Past kMaxLog, the oldest lines drop and logStart
// takes the counter of the last one dropped. A client that knows that counter misses nothing,
// because ChangeLogSince lists only later changes.
void IrmcStore::Record(char kind, const std::string& luid) {
  IrmcPhonebook& pb = state_.obex.phonebook;
  ++pb.changeCounter;
  pb.log.erase(std::remove_if(pb.log.begin(), pb.log.end(), [&](const IrmcChange& c) { return c.luid == luid; }),
               pb.log.end());
  pb.log.push_back(IrmcChange{pb.changeCounter, kind, luid});
  while (pb.log.size() > kMaxLog) {
    pb.logStart = pb.log.front().changeCounter;
    pb.log.erase(pb.log.begin());
  }
}

// The card is checked before capacity, so a bad card gives kBadCard even when the phonebook is
// full.
IrmcStore::Outcome IrmcStore::Add(const std::string& vcard, std::string* luid) {
  IrmcPhonebook& pb = state_.obex.phonebook;
  auto card = vcard.size() <= kMaxCard ? NormaliseCard(vcard) : std::nullopt;
  if (!card) return Outcome::kBadCard;
  if (static_cast<int>(pb.entries.size()) >= pb.capacity) return Outcome::kFull;
  std::string id;
  // Skips numbers already used as LUIDs, such as entries loaded from JSON whose next_luid is below
  // their own.
  do {
    id = LuidText(pb.nextLuid++);
  } while (Find(id));
  // Record runs first, so the new entry takes the counter of its own change.
  Record('M', id);
  pb.entries.push_back(IrmcEntry{id, pb.changeCounter, *card});
  if (luid) *luid = id;
  return Outcome::kOk;
}

IrmcStore::Outcome IrmcStore::Update(const std::string& luid, const std::string& vcard,
                                     std::optional<std::uint32_t> maxChangeCounter) {
  IrmcEntry* e = Find(luid);
  if (!e) return Outcome::kNotFound;
  // The conflict test comes before the card is parsed. An entry changed at counter 9, with a
  // client that knows only 7, gives kConflict whatever card was sent.
  if (maxChangeCounter && e->changeCounter > *maxChangeCounter) return Outcome::kConflict;
  auto card = vcard.size() <= kMaxCard ? NormaliseCard(vcard) : std::nullopt;
  if (!card) return Outcome::kBadCard;
  Record('M', luid);
  e->vcard = *card;
  e->changeCounter = state_.obex.phonebook.changeCounter;
  return Outcome::kOk;
}

IrmcStore::Outcome IrmcStore::Delete(const std::string& luid, std::optional<std::uint32_t> maxChangeCounter,
                                     bool hard) {
  IrmcEntry* e = Find(luid);
  if (!e) return Outcome::kNotFound;
  if (maxChangeCounter && e->changeCounter > *maxChangeCounter) return Outcome::kConflict;
  auto& entries = state_.obex.phonebook.entries;
  // The index comes from the pointer's offset in the vector. After the erase `e` no longer names
  // this entry, so Record is given `luid`.
  entries.erase(entries.begin() + (e - entries.data()));
  Record(hard ? 'H' : 'D', luid);
  return Outcome::kOk;
}

// Setting logStart to the current counter makes ChangeLogSince answer "*" for any older counter. A
// client already at the current counter gets an empty list.
void IrmcStore::ForgetLog() {
  IrmcPhonebook& pb = state_.obex.phonebook;
  pb.log.clear();
  pb.logStart = pb.changeCounter;
}

}  // namespace phonesim
