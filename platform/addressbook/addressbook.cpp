/*
 * Keeps a directory of vCard (.vcf) files as an address book, with each card reachable by a
 * nonzero 32-bit identifier and each numbered contact field mapped to a line or component of a
 * card. Logon loads the identifiers kept beside the directory and scans it: LoadFileLocked parses
 * each card and takes its identifier from that side file, then from the card's X-QUILLON-OID line,
 * and gives a fresh one when there is none or another existing file holds it. IContact edits a
 * private copy of a card through Fields and records each edit; SaveCard replays those edits onto
 * the file if it changed on disk meanwhile, completes the card, stamps the identifier and writes
 * it atomically. The index maps are guarded by a recursive mutex shared with an inotify watcher
 * thread, which updates them and reports changes by identifier. Dates are converted between
 * year-month-day and OLE day numbers.
 */
#include "platform/addressbook/addressbook.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/addressbook/card.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

using addressbook::Card;
using addressbook::Line;

// ---------------------------------------------------------------------------
// OLE dates

namespace {
// Days from 1970-01-01 of a proleptic Gregorian date (any month/day values
// are carried arithmetically).
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // Counts years from March, so that a leap day falls at the end of a year: January and February
  // become months 10 and 11 of the previous year, e.g. 2000-02-29 is handled as year 1999.
  y -= m <= 2;
  // Splits the year into 400-year eras of 146097 days; subtracting 399 first makes the division
  // round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year counted from March 1: (153 * month + 2) / 5 sums the month lengths in their
  // repeating 31/30 pattern, e.g. January (month 10) starts at day (1530 + 2) / 5 = 306.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin from 0000-03-01 to 1970-01-01: for 1970-01-01, year 1969 gives era 4,
  // yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: shifts day 0 back to 0000-03-01 and splits off whole 400-year eras,
// rounding down for negative days.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Removes the leap days already counted in the era (one per 1460 days, minus one per 36524, plus
  // one at 146096) so that dividing by 365 gives a year of the era from 0 to 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Month indexes 0-9 are March to December; 10 and 11 are January and February.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next calendar year, because the era's years start in March.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// 1899-12-30 is OLE day 0.
const std::int64_t kOleEpoch = DaysFromCivil(1899, 12, 30);
}  // namespace

// Days since 1899-12-30, e.g. 1970-01-01 gives 25569.
double OleDateFromYmd(int year, int month, int day) {
  return static_cast<double>(DaysFromCivil(year, month, day) - kOleEpoch);
}

bool YmdFromOleDate(double date, int& year, int& month, int& day) {
  // Years 100-9999, the range OLE dates cover.
  if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) return false;
  // floor drops the time of day, so 25569.75 still gives 1970-01-01, and -0.5 gives day -1.
  CivilFromDays(static_cast<std::int64_t>(std::floor(date)) + kOleEpoch, year, month, day);
  return true;
}

// ---------------------------------------------------------------------------
// Field numbers and where they live in a card

namespace {
// Which part of a card holds a field, and so which branch Fields::Get and Fields::Put take.
enum class Kind { None, Date, NPart, OrgPart, AdrPart, Single, Tel, Email };

// Where one field number lives: the property name, the component within it, and the address group.
struct FieldDef {
  Kind kind;
  const char* prop;  // Single and Date: property name
  int part;          // NPart/OrgPart: component; AdrPart: component
  int adr;           // AdrPart: 0 home, 1 other, 2 business
};

// Maps field numbers 1-47 onto their place in a card; any other number gives Kind::None, which Get
// and Put ignore.
FieldDef Def(std::uint32_t f) {
  switch (f) {
    case 1: return {Kind::Date, "ANNIVERSARY", 0, 0};
    case 2: return {Kind::Date, "BDAY", 0, 0};
    // Eleven field numbers share TEL lines; Assign decides which line holds each one.
    case 3: case 7: case 9: case 10: case 12: case 16: case 17: case 18: case 20: case 24: case 25:
      return {Kind::Tel, "TEL", 0, 0};
    case 4: return {Kind::OrgPart, "ORG", 0, 0};
    case 5: return {Kind::OrgPart, "ORG", 1, 0};
    case 6: case 13: case 15: return {Kind::Email, "EMAIL", 0, 0};
    case 8: return {Kind::Single, "X-OFFICE-LOCATION", 0, 0};
    case 11: return {Kind::Single, "TITLE", 0, 0};
    case 14: return {Kind::Single, "X-SPOUSE", 0, 0};
    case 19: return {Kind::Single, "X-ASSISTANT", 0, 0};
    case 21: return {Kind::Single, "X-CHILDREN", 0, 0};
    case 22: return {Kind::Single, "CATEGORIES", 0, 0};
    case 23: return {Kind::Single, "URL", 0, 0};
    case 26: return {Kind::Single, "SORT-STRING", 0, 0};
    case 27: return {Kind::NPart, "N", 3, 0};
    case 28: return {Kind::NPart, "N", 1, 0};
    case 29: return {Kind::NPart, "N", 2, 0};
    case 30: return {Kind::NPart, "N", 0, 0};
    case 31: return {Kind::NPart, "N", 4, 0};
    case 47: return {Kind::Single, "NOTE", 0, 0};
    default: break;
  }
  // Numbers 32-46 are three groups of five address parts: e.g. 39 gives group (39 - 32) / 5 = 1
  // (other) and parts[7 % 5] = ADR component 4.
  if (f >= 32 && f <= 46) {
    static const int parts[5] = {2, 3, 4, 5, 6};  // street, city, state, postal, country
    int group = static_cast<int>((f - 32) / 5);
    return {Kind::AdrPart, "ADR", parts[(f - 32) % 5], group};
  }
  return {Kind::None, nullptr, 0, 0};
}

// The TYPE list a new TEL line gets for a field.
const char* TelTypes(std::uint32_t f) {
  // Every Tel number in Def has its own case here, so VOICE is returned only for numbers that are
  // not Tel fields.
  switch (f) {
    case 3: return "WORK,FAX";
    case 7: return "CELL";
    case 9: return "PAGER";
    case 10: case 24: return "WORK,VOICE";
    case 12: case 16: return "HOME,VOICE";
    case 17: return "HOME,FAX";
    case 18: return "CAR";
    case 20: return "X-ASSISTANT";
    case 25: return "X-RADIO";
    default: return "VOICE";
  }
}

// Fields that share their property with an earlier field; the card keeps
// the field number with them so that the order of lines does not matter.
bool IsSecondSlot(std::uint32_t f) { return f == 13 || f == 15 || f == 16 || f == 24; }

// The fields a TEL line may hold, in order of preference; Assign gives the line the first one
// still free. A fax line is a home fax (17) only when it is HOME and not WORK. An untyped line
// tries the home slots before the work slots.
std::vector<std::uint32_t> TelCandidates(const Line& l) {
  bool fax = l.HasType("FAX"), home = l.HasType("HOME"), work = l.HasType("WORK");
  if (fax) return {home && !work ? 17u : 3u};
  if (l.HasType("CELL")) return {7};
  if (l.HasType("PAGER")) return {9};
  if (l.HasType("CAR")) return {18};
  if (l.HasType("X-ASSISTANT")) return {20};
  if (l.HasType("X-RADIO")) return {25};
  if (work) return {10, 24};
  if (home) return {12, 16};
  return {12, 16, 10, 24};
}

// Reads the X-QUILLON-FIELD parameter as a field number; 0 means the line has no usable marker.
std::uint32_t ExplicitField(const Line& l) {
  auto v = l.GetParam("X-QUILLON-FIELD");
  if (!v) return 0;
  char* end = nullptr;
  unsigned long n = std::strtoul(v->c_str(), &end, 10);
  // Rejects a value with no digits or with anything after them.
  if (end == v->c_str() || *end) return 0;
  Kind k = Def(static_cast<std::uint32_t>(n)).kind;
  // A marker counts only if it names a field of the line's own property, so a TEL line marked with
  // an e-mail number is treated as unmarked.
  if ((l.name == "TEL" && k == Kind::Tel) || (l.name == "EMAIL" && k == Kind::Email))
    return static_cast<std::uint32_t>(n);
  return 0;
}

// HOME wins when a line carries both HOME and WORK; with neither, the address is "other".
int AdrGroup(const Line& l) {
  if (l.HasType("HOME")) return 0;
  if (l.HasType("WORK")) return 2;
  return 1;
}

// Which line holds each TEL and EMAIL field, and the first ADR line of each
// address kind (keys 32, 37, 42).
std::map<std::uint32_t, int> Assign(const Card& card) {
  // Recomputed on every call from the card's current lines, so an index is never kept across a
  // removal that shifts later lines.
  std::map<std::uint32_t, int> at;
  const auto& lines = card.lines();
  std::vector<bool> used(lines.size(), false);
  // First pass: marked lines claim their field; a second line with the same marker is left unused
  // and handled in the next pass as if unmarked.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::uint32_t f = ExplicitField(lines[i]);
    if (f && !at.count(f)) {
      at[f] = static_cast<int>(i);
      used[i] = true;
    }
  }
  // Second pass, in card order: each remaining line takes its first free candidate, e.g. three
  // untyped TEL lines hold 12, 16 and 10. A line whose candidates are all taken holds no field,
  // including any ADR line after the first of its kind.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (used[i]) continue;
    const Line& l = lines[i];
    std::vector<std::uint32_t> cand;
    if (l.name == "TEL")
      cand = TelCandidates(l);
    else if (l.name == "EMAIL")
      cand = {6, 13, 15};
    else if (l.name == "ADR")
      cand = {static_cast<std::uint32_t>(32 + 5 * AdrGroup(l))};
    for (auto f : cand)
      if (!at.count(f)) {
        at[f] = static_cast<int>(i);
        break;
      }
  }
  return at;
}

// Parses the date forms address books write: 1970-01-31, 19700131, with an
// optional time part. A date without a year (--0131) has no OLE form.
bool ParseDate(const std::string& text, int& y, int& m, int& d) {
  // Spaces and tabs are dropped before parsing, so "1970 - 01 - 31" is read as 1970-01-31.
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t') s += c;
  // Reads n decimal digits starting at at; fails if the text is too short or a character is not a
  // digit.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      out = out * 10 + (s[i] - '0');
    }
    return true;
  };
  bool ok;
  // The dashed form needs dashes at offsets 4 and 7; anything after the date, such as a time, is
  // ignored. "--0131" fails because '-' is not a digit.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-')
    ok = digits(0, 4, y) && digits(5, 2, m) && digits(8, 2, d);
  else
    ok = digits(0, 4, y) && digits(4, 2, m) && digits(6, 2, d);
  // Days up to 31 pass for every month; DaysFromCivil carries the excess, so 1970-02-31 becomes
  // 1970-03-03.
  return ok && y >= 100 && m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

std::string Joined(const std::vector<std::string>& parts, char sep) {
  std::string s;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += sep;
    s += parts[i];
  }
  return s;
}

// Escaped components of a structured line, each still as written unless
// the line uses an older encoding (then decoded and escaped afresh).
std::vector<std::string> EscapedComponents(const Line& l) {
  // Any ENCODING or CHARSET parameter, or a QUOTED-PRINTABLE type, marks the older encoding.
  bool old = l.GetParam("ENCODING") || l.GetParam("CHARSET") || l.HasType("QUOTED-PRINTABLE");
  // Splits only on unescaped semicolons and keeps each component's escapes, so components that are
  // not edited are written back exactly as they were.
  if (!old) return addressbook::SplitUnescaped(l.value, ';');
  std::vector<std::string> out;
  for (auto& c : Card::DecodeComponents(l)) out.push_back(Card::EscapeText(c, false));
  return out;
}

// Drops CR and LF; TEL and URL values are stored this way instead of being escaped.
std::string PlainValue(const std::string& utf8) {
  std::string s;
  for (char c : utf8)
    if (c != '\r' && c != '\n') s += c;
  return s;
}

// Returns empty text for a date outside the OLE range, which PutDate treats as removing the date.
std::string FormatDate(double date) {
  int y, m, d;
  if (!YmdFromOleDate(date, y, m, d)) return std::string();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// Needs at least one character before ".vcf" and no leading dot, so ".vcf" itself and hidden files
// are skipped.
bool IsVcfName(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".vcf") == 0 && name[0] != '.';
}

bool ReadWholeFile(const std::string& path, std::string& out, std::int64_t* mtime, unsigned* mode) {
  // A named pipe (or anything but a regular file) must never block a read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // Refuses anything that is not a regular file or is larger than 32 << 20 bytes (32 MiB).
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (32 << 20)) {
    close(fd);
    return false;
  }
  // Nanoseconds, the same unit as FileMtime, so the two can be compared for equality.
  if (mtime) *mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (mode) *mode = st.st_mode & 0777;
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried; end of file or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// -1 when the path cannot be stat'ed; callers take a negative value to mean the file is gone.
std::int64_t FileMtime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// 0 means the card has no identifier; the line must hold a whole decimal number from 1 to
// 0xFFFFFFFF.
std::uint32_t CardOid(const Card& card) {
  int i = card.Find("X-QUILLON-OID");
  if (i < 0) return 0;
  const std::string& v = card.lines()[static_cast<std::size_t>(i)].value;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v.c_str(), &end, 10);
  if (end == v.c_str() || *end || n == 0 || n > 0xFFFFFFFFull) return 0;
  return static_cast<std::uint32_t>(n);
}

// Rewrites the first X-QUILLON-OID line if there is one; otherwise appends a new one.
void SetCardOid(Card& card, std::uint32_t oid) {
  std::string v = std::to_string(oid);
  int i = card.Find("X-QUILLON-OID");
  if (i >= 0)
    Card::SetValue(card.lines()[static_cast<std::size_t>(i)], v);
  else
    card.Add("X-QUILLON-OID", v);
}
}  // namespace

namespace addressbook {
// Field access on a card, shared by IContact.
struct Fields {
  // Decodes the requested field from the card; a missing line or component gives empty text.
  static std::string Get(const Card& card, std::uint32_t f) {
    FieldDef def = Def(f);
    const auto& lines = card.lines();
    switch (def.kind) {
      case Kind::NPart:
      case Kind::OrgPart: {
        int i = card.Find(def.prop);
        if (i < 0) return std::string();
        auto comps = Card::DecodeComponents(lines[static_cast<std::size_t>(i)]);
        return static_cast<std::size_t>(def.part) < comps.size() ? comps[static_cast<std::size_t>(def.part)]
                                                                 : std::string();
      }
      case Kind::AdrPart: {
        // Addresses go through Assign so that Get reads the same ADR line that Put writes.
        auto at = Assign(card);
        auto it = at.find(static_cast<std::uint32_t>(32 + 5 * def.adr));
        if (it == at.end()) return std::string();
        auto comps = Card::DecodeComponents(lines[static_cast<std::size_t>(it->second)]);
        return static_cast<std::size_t>(def.part) < comps.size() ? comps[static_cast<std::size_t>(def.part)]
                                                                 : std::string();
      }
      case Kind::Single: {
        int i = card.Find(def.prop);
        return i < 0 ? std::string() : Card::DecodeText(lines[static_cast<std::size_t>(i)]);
      }
      case Kind::Tel:
      case Kind::Email: {
        auto at = Assign(card);
        auto it = at.find(f);
        return it == at.end() ? std::string() : Card::DecodeText(lines[static_cast<std::size_t>(it->second)]);
      }
      default: return std::string();
    }
  }

  // Writes one component of a structured line. A negative index means the line does not exist:
  // empty text then changes nothing, and otherwise a line is created from create, written as
  // "NAME" or "NAME;TYPE".
  static void PutComponent(Card& card, int index, const char* create, int part, int count, const std::string& text,
                           bool keepWhenEmpty) {
    if (index < 0) {
      if (text.empty()) return;
      std::string name = create;
      std::string type;
      std::size_t semi = name.find(';');
      if (semi != std::string::npos) {
        type = name.substr(semi + 1);
        name = name.substr(0, semi);
      }
      // count - 1 semicolons give count empty components, e.g. ADR;WORK becomes ADR with six
      // semicolons and TYPE=WORK.
      Line& l = card.Add(name, std::string(static_cast<std::size_t>(count - 1), ';'));
      if (!type.empty()) l.SetParam("TYPE", type);
      // Takes the new line to be the card's last.
      index = static_cast<int>(card.lines().size()) - 1;
    }
    Line& l = card.lines()[static_cast<std::size_t>(index)];
    auto comps = EscapedComponents(l);
    // Pads with empty components so that part can be written even on a short line.
    if (comps.size() < static_cast<std::size_t>(part + 1)) comps.resize(static_cast<std::size_t>(part + 1));
    comps[static_cast<std::size_t>(part)] = Card::EscapeText(text, true);
    bool any = std::any_of(comps.begin(), comps.end(), [](const std::string& c) { return !c.empty(); });
    // A line whose components are all empty is removed unless keepWhenEmpty is set; N passes true
    // because Complete requires an N line.
    if (!any && !keepWhenEmpty) {
      card.Remove(index);
      return;
    }
    Card::SetValue(l, Joined(comps, ';'));
  }

  static void Put(Card& card, std::uint32_t f, const std::string& text) {
    FieldDef def = Def(f);
    switch (def.kind) {
      // N has five components, ORG two and ADR seven.
      case Kind::NPart: PutComponent(card, card.Find("N"), "N", def.part, 5, text, true); return;
      case Kind::OrgPart: PutComponent(card, card.Find("ORG"), "ORG", def.part, 2, text, false); return;
      case Kind::AdrPart: {
        auto at = Assign(card);
        auto it = at.find(static_cast<std::uint32_t>(32 + 5 * def.adr));
        static const char* creates[3] = {"ADR;HOME", "ADR", "ADR;WORK"};
        PutComponent(card, it == at.end() ? -1 : it->second, creates[def.adr], def.part, 7, text, false);
        return;
      }
      case Kind::Single: {
        int i = card.Find(def.prop);
        std::string name = def.prop;
        // URL is stored plain; CATEGORIES is escaped with the flag false, every other single value
        // with true.
        std::string value = name == "URL" ? PlainValue(text) : Card::EscapeText(text, name != "CATEGORIES");
        // Empty text removes the first line of the property; otherwise that line is rewritten, or
        // a new line is added.
        if (text.empty()) {
          if (i >= 0) card.Remove(i);
        } else if (i >= 0) {
          Card::SetValue(card.lines()[static_cast<std::size_t>(i)], value);
        } else {
          card.Add(name, value);
        }
        return;
      }
      case Kind::Tel:
      case Kind::Email: {
        // The line found for f is its current holder, possibly chosen by type or order rather than
        // by a marker.
        auto at = Assign(card);
        auto it = at.find(f);
        std::string value = def.kind == Kind::Tel ? PlainValue(text) : Card::EscapeText(text, true);
        if (text.empty()) {
          if (it != at.end()) card.Remove(it->second);
        } else if (it != at.end()) {
          Card::SetValue(card.lines()[static_cast<std::size_t>(it->second)], value);
        } else {
          Line& l = card.Add(def.prop, value);
          l.SetParam("TYPE", def.kind == Kind::Tel ? TelTypes(f) : "INTERNET");
          // Only the second slots of a shared property get a marker; the first slots are found
          // again by their types and order.
          if (IsSecondSlot(f)) l.SetParam("X-QUILLON-FIELD", std::to_string(f));
        }
        return;
      }
      default: return;
    }
  }

  // The anniversary falls back to an X-ANNIVERSARY line; a missing line or unparsable text gives
  // kNoOleDate.
  static double GetDate(const Card& card, std::uint32_t f) {
    int i = card.Find(Def(f).prop);
    if (i < 0 && f == 1) i = card.Find("X-ANNIVERSARY");
    if (i < 0) return kNoOleDate;
    int y, m, d;
    if (!ParseDate(Card::DecodeText(card.lines()[static_cast<std::size_t>(i)]), y, m, d)) return kNoOleDate;
    return OleDateFromYmd(y, m, d);
  }

  static void PutDate(Card& card, std::uint32_t f, double date) {
    // kNoOleDate, or a date FormatDate refuses, gives empty text, which removes every line of both
    // names.
    std::string text = date == kNoOleDate ? std::string() : FormatDate(date);
    // For the anniversary both ANNIVERSARY and X-ANNIVERSARY are handled; only one line keeps the
    // date, and it is written under the first name present.
    const char* names[2] = {Def(f).prop, f == 1 ? "X-ANNIVERSARY" : nullptr};
    bool written = false;
    for (const char* n : names) {
      if (!n) continue;
      int i;
      while ((i = card.Find(n)) >= 0 && (text.empty() || written)) card.Remove(i);
      if (!text.empty() && !written) {
        if (i >= 0) {
          Line& l = card.lines()[static_cast<std::size_t>(i)];
          // Any VALUE parameter is dropped so that only the new yyyy-mm-dd text remains on the
          // line.
          l.RemoveParam("VALUE");
          Card::SetValue(l, text);
        } else {
          card.Add(Def(f).prop, text);
        }
        written = true;
      }
    }
  }

  // Makes the card complete before writing: N and FN are required in
  // version 3.0. Lines of other programs keep their parameters: an
  // unmarked second e-mail or number is found again by its order.
  static void Complete(Card& card, bool namesChanged) {
    // Four semicolons make five empty components.
    if (card.Find("N") < 0) card.Add("N", ";;;;");
    int fn = card.Find("FN");
    // FN is rebuilt from N in field order 27-31, i.e. components 3, 1, 2, 0, 4: N
    // "Doe;John;Q;Dr.;Jr." gives "Dr. John Q Doe Jr.".
    if (fn < 0 || namesChanged) {
      std::vector<std::string> parts;
      for (std::uint32_t f : {27u, 28u, 29u, 30u, 31u}) {
        std::string p = Get(card, f);
        if (!p.empty()) parts.push_back(p);
      }
      std::string full = Joined(parts, ' ');
      // With no name parts, FN falls back to the company (field 4, ORG component 0).
      if (full.empty()) full = Get(card, 4);
      std::string value = Card::EscapeText(full, true);
      // An existing FN is rewritten only when its decoded text differs, so an equal FN keeps its
      // own form and parameters.
      if (fn < 0)
        card.Add("FN", value);
      else if (Card::DecodeText(card.lines()[static_cast<std::size_t>(fn)]) != full)
        Card::SetValue(card.lines()[static_cast<std::size_t>(fn)], value);
    }
  }
};
}  // namespace addressbook

using addressbook::Fields;

// ---------------------------------------------------------------------------
// IContact

namespace {
// Text fields include the address parts 32-46 and the note 47; 1 and 2 are the only date fields.
bool IsTextField(std::uint32_t f) { return f >= 3 && f <= 47; }
bool IsDateField(std::uint32_t f) { return f == 1 || f == 2; }
}  // namespace

// app may be null (see FromText); such a contact cannot be saved or deleted.
IContact::IContact(IPOutlookApp* app, std::unique_ptr<Card> card, std::string file, std::uint32_t oid)
    : app_(app), card_(std::move(card)), file_(std::move(file)), oid_(oid) {}

IContact::~IContact() = default;

HRESULT IContact::GetText(std::uint32_t field, CString* value) const {
  if (!IsTextField(field) || !value) return E_INVALIDARG;
  *value = CString::FromUtf8(Fields::Get(*card_, field));
  return S_OK;
}

// The edit is applied at once and also recorded, so that SaveCard can replay it onto a newer
// version of the file.
HRESULT IContact::PutText(std::uint32_t field, const CString& value) {
  if (!IsTextField(field)) return E_INVALIDARG;
  std::string text = value.ToUtf8();
  Fields::Put(*card_, field, text);
  edits_.push_back({field, text, 0.0});
  // Changing a name part makes Complete rebuild FN on the next save or Serialize.
  if (Def(field).kind == Kind::NPart) namesChanged_ = true;
  return S_OK;
}

HRESULT IContact::GetDate(std::uint32_t field, double* value) const {
  if (!IsDateField(field) || !value) return E_INVALIDARG;
  *value = Fields::GetDate(*card_, field);
  return S_OK;
}

HRESULT IContact::PutDate(std::uint32_t field, double value) {
  if (!IsDateField(field)) return E_INVALIDARG;
  Fields::PutDate(*card_, field, value);
  edits_.push_back({field, std::string(), value});
  return S_OK;
}

// Lists every non-empty field from 1 to 47; each Tel, Email and address field runs Assign again.
std::vector<IContact::Property> IContact::GetProperties() const {
  std::vector<Property> out;
  for (std::uint32_t f = 1; f <= 47; ++f) {
    if (IsDateField(f)) {
      double d = Fields::GetDate(*card_, f);
      if (d != kNoOleDate) out.push_back({f, true, CString(), d});
    } else {
      std::string t = Fields::Get(*card_, f);
      if (!t.empty()) out.push_back({f, false, CString::FromUtf8(t), 0.0});
    }
  }
  return out;
}

// Works on a copy, so completing the card and stamping its identifier do not alter the contact
// itself.
std::string IContact::Serialize() const {
  Card copy = *card_;
  Fields::Complete(copy, namesChanged_);
  if (oid_) SetCardOid(copy, oid_);
  return copy.Serialize();
}

// The contact has no address book and no file; its identifier comes only from the card's own
// X-QUILLON-OID line.
std::unique_ptr<IContact> IContact::FromText(const std::string& text, std::string* reason) {
  auto card = Card::Parse(text, reason);
  if (!card) return nullptr;
  std::uint32_t oid = CardOid(*card);
  return std::unique_ptr<IContact>(new IContact(nullptr, std::make_unique<Card>(std::move(*card)), std::string(), oid));
}

HRESULT IContact::Save() { return app_ ? app_->SaveCard(*this) : E_FAIL; }

// On success the contact loses its identifier and file, so a later Save writes a new file under a
// new identifier.
HRESULT IContact::Delete() {
  if (!oid_ || !app_) return E_FAIL;
  HRESULT hr = app_->RemoveFile(file_, oid_);
  if (SUCCEEDED(hr)) {
    oid_ = 0;
    file_.clear();
  }
  return hr;
}

// ---------------------------------------------------------------------------
// IPOutlookApp

IPOutlookApp::IPOutlookApp(std::string directory) : dir_(directory.empty() ? DefaultDirectory() : directory) {}

// Joins the watcher thread before the maps and the mutex it uses are destroyed.
IPOutlookApp::~IPOutlookApp() { StopWatching(); }

std::string IPOutlookApp::DefaultDirectory() { return qpaths::Join(qpaths::DataDirectory(), "contacts"); }

void IPOutlookApp::SetProblemCallback(ProblemCallback cb) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  problem_ = std::move(cb);
}

// Called with lock_ held from LoadFileLocked; without a callback, the problem goes to stderr and
// the file is not changed.
void IPOutlookApp::Report(const std::string& file, const std::string& reason) {
  if (problem_)
    problem_(file, reason);
  else
    std::fprintf(stderr, "address book: %s: %s; left as it is\n", qpaths::Join(dir_, file).c_str(), reason.c_str());
}

// Trailing slashes are stripped, so "/d/contacts/" gives "/d/contacts.quillon-ids", a file beside
// the directory rather than inside it.
std::string IPOutlookApp::SidePath() const {
  std::string d = dir_;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d + ".quillon-ids";
}

// Each line is "identifier name"; '#' lines, identifier 0, values above 32 bits, and names that
// are not .vcf or contain '/' are skipped. emplace keeps the first entry when a name appears
// twice.
void IPOutlookApp::LoadSideLocked(std::map<std::string, std::uint32_t>& into) const {
  std::string text;
  if (!qfile::ReadFile(SidePath(), text)) return;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream l(line);
    unsigned long long oid = 0;
    std::string name;
    if (!(l >> oid) || !std::getline(l >> std::ws, name) || oid == 0 || oid > 0xFFFFFFFFull || !IsVcfName(name) ||
        name.find('/') != std::string::npos)
      continue;
    into.emplace(name, static_cast<std::uint32_t>(oid));
  }
}

void IPOutlookApp::SaveSideLocked() {
  // Another process may have given identifiers meanwhile: theirs stay for
  // cards this one does not know.
  std::map<std::string, std::uint32_t> merged;
  LoadSideLocked(merged);
  // Entries this process holds override those read from disk.
  for (const auto& [name, oid] : sideOid_) merged[name] = oid;
  std::string text = "# Identifiers Quillon gave to address-book cards that carry none\n";
  for (const auto& [name, oid] : merged) {
    if (FileMtime(qpaths::Join(dir_, name)) < 0) continue;  // the card is gone
    // A name indexed here but not in sideOid_ has its identifier in the card, so another process's
    // side entry for it is dropped.
    if (!sideOid_.count(name) && oidByFile_.count(name)) continue;  // this process knows better
    text += std::to_string(oid) + " " + name + "\n";
  }
  qfile::ReplaceFile(SidePath(), text, 0600);
}

// The side identifier takes precedence over the card's own line, so a copied card keeps the fresh
// identifier it was given.
std::uint32_t IPOutlookApp::EffectiveOidLocked(const addressbook::Card& card, const std::string& name) const {
  auto side = sideOid_.find(name);
  if (side != sideOid_.end()) return side->second;
  return CardOid(card);
}

// Creates the directory if needed and checks that it opens, then replaces the in-memory side
// identifiers with the file's contents and scans.
HRESULT IPOutlookApp::Logon() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!qpaths::EnsureDirectory(dir_)) return E_FAIL;
  DIR* d = opendir(dir_.c_str());
  if (!d) return E_FAIL;
  closedir(d);
  sideOid_.clear();
  LoadSideLocked(sideOid_);
  loggedOn_ = true;
  RescanLocked();
  return S_OK;
}

// Stops the watcher before taking lock_: WatchLoop takes lock_ too, so joining it while holding
// the mutex could wait forever.
void IPOutlookApp::Logoff() {
  StopWatching();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  loggedOn_ = false;
}

// Draws until the value is nonzero and no indexed file uses it.
std::uint32_t IPOutlookApp::NewOidLocked() {
  // Per thread: several address books may hand out identifiers at once.
  thread_local std::mt19937 gen{std::random_device{}()};
  for (;;) {
    std::uint32_t v = static_cast<std::uint32_t>(gen());
    if (v != 0 && !fileByOid_.count(v)) return v;
  }
}

// Makes a new card each attempt and uses the value of its second line as the name, until no file
// of that name exists.
std::string IPOutlookApp::NewFileNameLocked() const {
  for (;;) {
    Card c = Card::MakeNew();
    std::string name = c.lines()[1].value + ".vcf";
    struct stat st {};
    if (stat(qpaths::Join(dir_, name).c_str(), &st) != 0) return name;
  }
}

// Reads, parses and indexes one card file, giving it a fresh identifier when it has none or a copy
// holds the same one; returns false when the file cannot be read or parsed.
bool IPOutlookApp::LoadFileLocked(const std::string& name, std::uint32_t* oidOut) {
  std::string path = qpaths::Join(dir_, name);
  std::string text;
  std::int64_t mtime = 0;
  unsigned mode = 0600;
  if (!ReadWholeFile(path, text, &mtime, &mode)) return false;
  // The time is recorded before parsing, so an unparsable file is reported once and not again on
  // each rescan until it changes.
  seenMtime_[name] = mtime;
  std::string reason;
  auto card = Card::Parse(text, &reason);
  if (!card) {
    Report(name, reason);
    return false;
  }
  (void)mode;
  std::uint32_t oid = EffectiveOidLocked(*card, name);
  auto owner = fileByOid_.find(oid);
  // Taken only while the other file still exists; an entry left by a deleted file does not count.
  bool taken = owner != fileByOid_.end() && owner->second != name &&
               FileMtime(qpaths::Join(dir_, owner->second)) >= 0;
  if (oid == 0 || taken) {
    // First sight of a card another program made (or a copy of another
    // card): it gets its own identifier, kept beside the directory. Reading
    // never rewrites a user's file; the identifier moves into the card the
    // first time Quillon itself writes it.
    oid = NewOidLocked();
    sideOid_[name] = oid;
    SaveSideLocked();
  }
  auto old = oidByFile_.find(name);
  // If the file held another identifier before, that identifier's reverse entry is released.
  if (old != oidByFile_.end() && old->second != oid) fileByOid_.erase(old->second);
  oidByFile_[name] = oid;
  fileByOid_[oid] = name;
  if (oid > lastOid_) lastOid_ = oid;
  if (oidOut) *oidOut = oid;
  return true;
}

// Syncs the index with the directory: drops files that are gone and reloads files that are new or
// whose modification time changed.
void IPOutlookApp::RescanLocked() {
  DIR* d = opendir(dir_.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (IsVcfName(n)) names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  // Forget files that went away.
  for (auto it = oidByFile_.begin(); it != oidByFile_.end();) {
    if (!std::binary_search(names.begin(), names.end(), it->first)) {
      auto f = fileByOid_.find(it->second);
      // The reverse entry is erased only if it still points to this file, since another file may
      // have taken the identifier.
      if (f != fileByOid_.end() && f->second == it->first) fileByOid_.erase(f);
      seenMtime_.erase(it->first);
      it = oidByFile_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& n : names) {
    auto seen = seenMtime_.find(n);
    if (seen != seenMtime_.end() && seen->second == FileMtime(qpaths::Join(dir_, n))) continue;
    LoadFileLocked(n, nullptr);
  }
}

// Takes no lock and touches no file; identifier 0 and an empty file name make the first Save
// create a file.
HRESULT IPOutlookApp::CreateContact(std::unique_ptr<IContact>& out) {
  out.reset(new IContact(this, std::make_unique<Card>(Card::MakeNew()), std::string(), 0));
  return S_OK;
}

// Tries the index, then rescans and tries once more; the file must still parse and carry the same
// effective identifier.
HRESULT IPOutlookApp::GetItemFromOid(std::uint32_t oid, std::unique_ptr<IContact>& out) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!loggedOn_ && FAILED(Logon())) return E_FAIL;
  if (oid == 0) return E_FAIL;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = fileByOid_.find(oid);
    if (it != fileByOid_.end()) {
      std::string text;
      std::int64_t mtime = -1;
      if (ReadWholeFile(qpaths::Join(dir_, it->second), text, &mtime, nullptr)) {
        auto card = Card::Parse(text, nullptr);
        if (card && EffectiveOidLocked(*card, it->second) == oid) {
          out.reset(new IContact(this, std::make_unique<Card>(std::move(*card)), it->second, oid));
          // SaveCard compares this time with the file's to notice changes made by other programs.
          out->loadedMtime_ = mtime;
          return S_OK;
        }
      }
    }
    RescanLocked();
  }
  return E_FAIL;
}

// The indexed name wins over file, since the file may have been renamed since the contact was
// read.
HRESULT IPOutlookApp::RemoveFile(const std::string& file, std::uint32_t oid) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = fileByOid_.find(oid);
  std::string name = it != fileByOid_.end() ? it->second : file;
  if (name.empty()) return E_FAIL;
  if (!qfile::Remove(qpaths::Join(dir_, name))) return E_FAIL;
  if (sideOid_.erase(name)) SaveSideLocked();
  fileByOid_.erase(oid);
  oidByFile_.erase(name);
  seenMtime_.erase(name);
  return S_OK;
}

// Rescans once if the identifier is not indexed, e.g. for a file created after the last scan.
HRESULT IPOutlookApp::DeleteItem(std::uint32_t oid) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!loggedOn_ && FAILED(Logon())) return E_FAIL;
  if (!fileByOid_.count(oid)) RescanLocked();
  if (!fileByOid_.count(oid)) return E_FAIL;
  return RemoveFile(std::string(), oid);
}

HRESULT IPOutlookApp::SaveCard(IContact& contact) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!loggedOn_ && FAILED(Logon())) return E_FAIL;
  std::uint32_t oid = contact.oid_;
  std::string name = contact.file_;
  if (oid == 0) {
    oid = NewOidLocked();
    // Named after the card's UID, as sync tools name their files.
    name.clear();
    int uid = contact.card_->Find("UID");
    if (uid >= 0) {
      const std::string& v = contact.card_->lines()[static_cast<std::size_t>(uid)].value;
      bool safe = !v.empty() && v.size() < 200 && std::all_of(v.begin(), v.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '@';
      });
      if (safe && v[0] != '.' && FileMtime(qpaths::Join(dir_, v + ".vcf")) < 0) name = v + ".vcf";
    }
    if (name.empty()) name = NewFileNameLocked();
  } else {
    // A sync tool may have renamed the file since the contact was read.
    auto it = fileByOid_.find(oid);
    if (it != fileByOid_.end()) name = it->second;
    std::string path = qpaths::Join(dir_, name);
    // If the file changed since the contact was read, the card on disk is reloaded and this
    // contact's edits are replayed onto it in order, so fields other programs changed meanwhile
    // survive. If the file is gone, cannot be parsed or holds another identifier, the contact's
    // own card is written.
    std::int64_t now = FileMtime(path);
    std::string text;
    if (now >= 0 && now != contact.loadedMtime_ && ReadWholeFile(path, text, nullptr, nullptr)) {
      auto current = Card::Parse(text, nullptr);
      if (current && EffectiveOidLocked(*current, name) == oid) {
        for (const auto& e : contact.edits_) {
          if (Def(e.field).kind == Kind::Date)
            Fields::PutDate(*current, e.field, e.date);
          else
            Fields::Put(*current, e.field, e.text);
        }
        *contact.card_ = std::move(*current);
      }
    }
  }
  // Completes the card and stamps the identifier into it, which makes any side entry for the file
  // unneeded.
  Fields::Complete(*contact.card_, contact.namesChanged_);
  SetCardOid(*contact.card_, oid);
  std::string path = qpaths::Join(dir_, name);
  if (!qpaths::WriteFileAtomically(path, contact.card_->Serialize(), 0600)) return E_FAIL;
  // The card now carries its identifier itself.
  if (sideOid_.erase(name)) SaveSideLocked();
  contact.oid_ = oid;
  contact.file_ = name;
  contact.namesChanged_ = false;
  contact.edits_.clear();
  // Records the written file's time so that the next save sees only later outside changes.
  contact.loadedMtime_ = FileMtime(path);
  auto old = oidByFile_.find(name);
  if (old != oidByFile_.end() && old->second != oid) fileByOid_.erase(old->second);
  oidByFile_[name] = oid;
  fileByOid_[oid] = name;
  seenMtime_[name] = FileMtime(path);
  return S_OK;
}

// Rescans on each call; the identifiers come out in ascending order, as fileByOid_ is an ordered
// map.
std::vector<std::uint32_t> IPOutlookApp::EnumerateOids() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!loggedOn_ && FAILED(Logon())) return {};
  RescanLocked();
  std::vector<std::uint32_t> out;
  for (auto& [oid, file] : fileByOid_) out.push_back(oid);
  return out;
}

// The directory's own time reflects removals and renames; the newest of it and every card is
// returned in seconds, or CTime() if none can be stat'ed.
CTime IPOutlookApp::GetModificationTime() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::int64_t newest = FileMtime(dir_);
  DIR* d = opendir(dir_.c_str());
  if (d) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (IsVcfName(n)) newest = std::max(newest, FileMtime(qpaths::Join(dir_, n)));
    }
    closedir(d);
  }
  return newest < 0 ? CTime() : CTime(newest / 1000000000);
}

// Replaces any running watcher; watches for finished writes, moves in and out, and deletions.
bool IPOutlookApp::StartWatching(ChangeCallback cb) {
  StopWatching();
  {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!loggedOn_ && FAILED(Logon())) return false;
  }
  int in = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return false;
  if (inotify_add_watch(in, dir_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0) {
    close(in);
    return false;
  }
  int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    close(in);
    return false;
  }
  inotifyFd_ = in;
  stopFd_ = stop;
  onChange_ = std::move(cb);
  // The thread gets the descriptors by value, so it never reads the members that StopWatching
  // resets.
  watcher_ = std::thread([this, in, stop] { WatchLoop(in, stop); });
  return true;
}

// Writing to the eventfd wakes the thread's poll; the descriptors are closed only after the thread
// has ended.
void IPOutlookApp::StopWatching() {
  if (!watcher_.joinable()) return;
  std::uint64_t one = 1;
  ssize_t ignored = write(stopFd_, &one, sizeof one);
  (void)ignored;
  watcher_.join();
  close(inotifyFd_);
  close(stopFd_);
  inotifyFd_ = stopFd_ = -1;
}

void IPOutlookApp::WatchLoop(int in, int stop) {
  alignas(inotify_event) char buf[16384];
  for (;;) {
    pollfd fds[2] = {{stop, POLLIN, 0}, {in, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request wins over pending file events.
    if (fds[0].revents) return;
    if (!(fds[1].revents & POLLIN)) continue;
    ssize_t n = read(in, buf, sizeof buf);
    if (n <= 0) continue;
    std::vector<std::pair<Change, std::uint32_t>> events;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      // Events have variable length: a header plus len bytes of name.
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + ev->len;
        // Events were lost, so the whole directory is rescanned; no change is reported for it.
        if (ev->mask & IN_Q_OVERFLOW) {
          RescanLocked();
          continue;
        }
        std::string name = ev->len ? std::string(ev->name) : std::string();
        if (!IsVcfName(name)) continue;
        // A card removed or moved away leaves the index and is reported deleted under its
        // identifier; files never indexed are ignored.
        if (ev->mask & (IN_DELETE | IN_MOVED_FROM)) {
          auto it = oidByFile_.find(name);
          if (it == oidByFile_.end()) continue;
          std::uint32_t oid = it->second;
          auto f = fileByOid_.find(oid);
          if (f != fileByOid_.end() && f->second == name) fileByOid_.erase(f);
          oidByFile_.erase(it);
          seenMtime_.erase(name);
          events.push_back({kDeleted, oid});
        } else {
          // A written or moved-in card is reloaded; one that cannot be read or parsed gives no
          // event.
          std::uint32_t oid = 0;
          // Our own saves have already been indexed; reading them again is
          // cheap and keeps one code path.
          if (LoadFileLocked(name, &oid)) events.push_back({kChanged, oid});
        }
      }
    }
    // Callbacks run after lock_ is released, so a callback that waits on another thread using this
    // address book does not hold up that thread.
    for (auto& [kind, oid] : events)
      if (onChange_) onChange_(kind, oid);
  }
}
