/*
 * Parses the AT answer lines the drivers read and builds the text they send. Most parsers fold the
 * line (ASCII letters lowered, blanks trimmed), check the command's prefix with StartsWith, then
 * find fields by commas and quotes and take integers with NumberAt. A wrong prefix gives nullopt;
 * missing fields give nullopt in some parsers and default values in others. The remaining
 * functions normalise numbers, keep quoted arguments free of quotes and control characters, and
 * map names between text and the GSM alphabet.
 */
#include "device/at/at_parse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "device/codec/gsm.h"

namespace at {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Leading integer of `s` from `pos` on, after blanks; nullopt without one.
std::optional<int> NumberAt(const CString& s, int pos) {
  while (pos < s.GetLength() && (s[pos] == u' ' || s[pos] == u'\t')) ++pos;
  // A leading '+' is accepted and ignored; only '-' negates the value.
  bool neg = false;
  if (pos < s.GetLength() && (s[pos] == u'-' || s[pos] == u'+')) neg = s[pos++] == u'-';
  if (pos >= s.GetLength() || !IsDigit(s[pos])) return std::nullopt;
  long v = 0;
  while (pos < s.GetLength() && IsDigit(s[pos])) {
    v = v * 10 + (s[pos++] - u'0');
    // Values above 10^9 give nullopt before the int cast: "2000000000" fails at its tenth digit,
    // while "1000000000" still passes.
    if (v > 1000000000L) return std::nullopt;
  }
  return static_cast<int>(neg ? -v : v);
}

// Text after a prefix of `n` characters once the line is folded.
bool HasPrefix(const CString& line, const char* prefix) { return StartsWith(Folded(line), prefix); }

// True when `s` from `pos` is nothing but ",field" repeats, each field a
// number or a quoted string without quotes inside (or empty).
bool OnlyFieldsFollow(const CString& s, int pos) {
  const int n = s.GetLength();
  auto skipBlanks = [&](int i) {
    while (i < n && s[i] == u' ') ++i;
    return i;
  };
  int i = skipBlanks(pos);
  // At least one field is needed: the end of the string, or blanks alone, after pos gives false.
  if (i >= n || s[i] != u',') return false;
  while (i < n) {
    if (s[i] != u',') return false;
    i = skipBlanks(i + 1);
    // A quoted field ends at the next quote, so it cannot hold quotes; an unquoted field is digits
    // and minus signs only, so ",abc" fails when 'a' is not a comma. Empty fields, as in ",,",
    // pass.
    if (i < n && s[i] == u'"') {
      int end = s.Find(u'"', i + 1);
      if (end < 0) return false;
      i = end + 1;
    } else {
      while (i < n && (IsDigit(s[i]) || s[i] == u'-')) ++i;
    }
    i = skipBlanks(i);
  }
  return true;
}
}  // namespace

// Only ASCII A to Z are lowered and other letters stay, so every prefix compared against the
// result must be lower-case ASCII.
CString Folded(const CString& line) {
  CString f = line;
  for (int i = 0; i < f.GetLength(); ++i) {
    char16_t c = f[i];
    if (c >= u'A' && c <= u'Z') f.SetAt(i, static_cast<char16_t>(c - u'A' + u'a'));
  }
  f.Trim();
  return f;
}

// The prefix is compared character by character as char16_t, so it must be ASCII; a line shorter
// than the prefix fails, and an empty prefix always matches.
bool StartsWith(const CString& folded, const char* prefix) {
  int i = 0;
  for (; prefix[i]; ++i)
    if (i >= folded.GetLength() || folded[i] != static_cast<char16_t>(prefix[i])) return false;
  return true;
}

// Only the prefix is checked, so any folded line starting with "ok" counts.
bool IsFinalOk(const CString& folded) { return StartsWith(folded, "ok"); }

// "err" covers "error"; the codes after "+cme error" and "+cms error" are not read here.
bool IsFinalError(const CString& folded) {
  return StartsWith(folded, "err") || StartsWith(folded, "+cme error") || StartsWith(folded, "+cms error");
}

std::optional<std::int32_t> ParseSignalLevel(const CString& line) {
  CString f = Folded(line);
  if (!StartsWith(f, "+csq:")) return std::nullopt;
  auto rssi = NumberAt(f, 5);
  if (!rssi) return std::nullopt;
  // Scales the first number from 0..31 to a percentage by integer division: "+CSQ: 15,99" gives 15
  // * 100 / 31 = 48.
  return *rssi * 100 / 31;
}

std::optional<std::int32_t> ParseBatteryLevel(const CString& line) {
  CString f = Folded(line);
  if (!StartsWith(f, "+cbc:")) return std::nullopt;
  int comma = f.Find(u',', 5);
  // A line without a comma gives 0, not nullopt; otherwise the level is the second field, so
  // "+cbc: 0,85" gives 85.
  if (comma < 0) return 0;
  return NumberAt(f, comma + 1).value_or(0);
}

std::optional<CString> ParseServiceCentre(const CString& line) {
  if (!HasPrefix(line, "+csca:")) return std::nullopt;
  CString t = line;
  t.Trim();
  // Without a closing quote the answer is an empty number rather than nullopt.
  int q1 = t.Find(u'"');
  int q2 = q1 < 0 ? -1 : t.Find(u'"', q1 + 1);
  if (q2 < 0) return CString();
  CString number = t.Mid(q1 + 1, q2 - q1 - 1);
  int comma = t.Find(u',', q2 + 1);
  if (comma >= 0) {
    auto type = NumberAt(t, comma + 1);
    // Type 145 adds a missing '+': "+CSCA: \"4930123\",145" gives "+4930123"; an empty number
    // stays empty.
    if (type && *type == 145 && number.Find(u'+') < 0 && !number.IsEmpty()) number = CString(u"+") + number;
  }
  return number;
}

std::optional<NetworkCodes> ParseCurrentNetwork(const CString& line) {
  if (!HasPrefix(line, "+cops:")) return std::nullopt;
  CString t = line;
  t.Trim();
  NetworkCodes codes;
  int paren = t.Find(u'(');
  // Answers of another shape give empty codes, not nullopt.
  if (paren < 0) return codes;
  auto stat = NumberAt(t, paren + 1);
  // Only a first listed operator with status 2 is used.
  if (!stat || *stat != 2) return codes;
  // The numeric code is the fourth field of the first listed operator.
  int comma = -1;
  // The third comma from the start comes before the fourth field: in (2,"Long","Short","26201") it
  // is the comma after "Short".
  for (int i = 0; i < 3; ++i) {
    comma = t.Find(u',', comma + 1);
    if (comma < 0) return codes;
  }
  if (t[comma + 1] != u'"') return codes;
  int end = t.Find(u'"', comma + 2);
  if (end < 0) return codes;
  CString numeric = t.Mid(comma + 2, end - comma - 2);
  numeric.Trim();
  // Only a five-character code is split, into three country characters and two operator
  // characters: "26201" gives "262" and "01"; other lengths leave both empty.
  if (numeric.GetLength() == 5) {
    codes.country = numeric.Left(3);
    codes.op = numeric.Right(2);
  }
  return codes;
}

// Reads at most four parenthesised lists, searching from position 5, just after "+cnmi".
std::optional<std::vector<std::vector<int>>> ParseCnmiRanges(const CString& line) {
  CString f = Folded(line);
  if (!StartsWith(f, "+cnmi")) return std::nullopt;
  std::vector<std::vector<int>> lists;
  int pos = 5;
  while (lists.size() < 4) {
    int open = f.Find(u'(', pos);
    if (open < 0) break;
    int close = f.Find(u')', open + 1);
    if (close < 0) break;
    std::vector<int> values;
    CString body = f.Mid(open + 1, close - open - 1);
    int start = 0;
    // Each comma-separated item is one number or a lo-hi range: "(0-3)" gives 0,1,2,3, while
    // "(0-99)" keeps only 0 and 99; an item without a number adds nothing, so "()" gives an empty
    // list.
    while (start <= body.GetLength()) {
      int comma = body.Find(u',', start);
      CString item = comma < 0 ? body.Mid(start) : body.Mid(start, comma - start);
      item.Trim();
      int dash = item.Find(u'-');
      auto lo = NumberAt(item, 0);
      if (lo && dash > 0) {
        auto hi = NumberAt(item, dash + 1);
        // A range wider than any CNMI parameter is malformed; keep its ends.
        if (hi && *hi >= *lo && *hi - *lo <= 16) {
          for (int v = *lo; v <= *hi; ++v) values.push_back(v);
        } else if (hi) {
          values.push_back(*lo);
          values.push_back(*hi);
        }
      } else if (lo) {
        values.push_back(*lo);
      }
      if (comma < 0) break;
      start = comma + 1;
    }
    lists.push_back(std::move(values));
    pos = close + 1;
  }
  return lists;
}

// Missing lists read as empty, and an empty list yields 0.
CnmiChoice ChooseCnmi(const std::vector<std::vector<int>>& lists) {
  auto list = [&](std::size_t i) -> const std::vector<int>& {
    static const std::vector<int> empty;
    return i < lists.size() ? lists[i] : empty;
  };
  auto has = [](const std::vector<int>& l, int v) { return std::find(l.begin(), l.end(), v) != l.end(); };
  auto last = [](const std::vector<int>& l) { return l.empty() ? 0 : l.back(); };
  CnmiChoice c;
  const auto& mode = list(0);
  // mode prefers 3, then 1, then 2, else the last listed value; mt and ds prefer 1; bm is always
  // 0. For (0-2),(0-3),(0),(0,1) the choice is mode 1, mt 1, bm 0, ds 1.
  c.mode = has(mode, 3) ? 3 : has(mode, 1) ? 1 : has(mode, 2) ? 2 : last(mode);
  c.mt = has(list(1), 1) ? 1 : last(list(1));
  c.bm = 0;
  c.ds = has(list(3), 1) ? 1 : last(list(3));
  return c;
}

std::optional<StorageCounts> ParseStorageCounts(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+cpms:")) return std::nullopt;
  // used and total are the fields after the first storage name: "+CPMS: \"SM\",5,20,..." gives 5
  // and 20. The comma search starts at 6, past the prefix.
  int c1 = t.Find(u',', 6);
  if (c1 < 0) return std::nullopt;
  int c2 = t.Find(u',', c1 + 1);
  if (c2 < 0) return std::nullopt;
  StorageCounts counts;
  counts.used = NumberAt(t, c1 + 1).value_or(0);
  counts.total = NumberAt(t, c2 + 1).value_or(0);
  return counts;
}

std::optional<MessageHeader> ParseMessageHeader(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+cmgr:")) return std::nullopt;
  int c1 = t.Find(u',', 6);
  if (c1 < 0) return std::nullopt;
  MessageHeader h;
  // Status is the first field, -1 when it is absent. "+CMGR: 1,,24" and "+CMGR: 1,24" both give
  // status 1 and length 24.
  h.status = NumberAt(t, 6).value_or(-1);
  int c2 = t.Find(u',', c1 + 1);
  // Without the alpha field the length follows the first comma.
  h.length = NumberAt(t, (c2 < 0 ? c1 : c2) + 1).value_or(0);
  return h;
}

std::optional<PhonebookStatus> ParsePhonebookStatus(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+cpbs")) return std::nullopt;
  PhonebookStatus st;
  int c1 = t.Find(u',');
  // Without a comma the status comes back with hasCounts, used and total left unset.
  if (c1 < 0) return st;
  int c2 = t.Find(u',', c1 + 1);
  st.hasCounts = true;
  // used follows the first comma and total the second: "+CPBS: \"ME\",12,250" gives 12 and 250; a
  // missing second comma makes total 0.
  st.used = NumberAt(t, c1 + 1).value_or(0);
  st.total = c2 < 0 ? 0 : NumberAt(t, c2 + 1).value_or(0);
  return st;
}

std::optional<IndexRange> ParsePhonebookRange(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+cpbr")) return std::nullopt;
  int open = t.Find(u'(');
  int close = t.Find(u')');
  if (open <= 0 || close <= 0 || close < open) return std::nullopt;
  CString range = t.Mid(open + 1, close - open - 1);
  range.TrimLeft();
  // lo is read by hand and stops once it reaches 10^8. "+CPBR: (1-250),32,24" gives lo 1; the
  // range's next character is skipped unchecked, and hi is read after it as 250.
  int n = 0;
  long lo = 0;
  while (n < range.GetLength() && IsDigit(range[n]) && lo < 100000000L) lo = lo * 10 + (range[n++] - u'0');
  // At least one digit is needed, and at least one character after them.
  if (n == 0 || n >= range.GetLength()) return std::nullopt;
  auto hi = NumberAt(range, n + 1);
  if (!hi) return std::nullopt;
  return IndexRange{static_cast<std::int32_t>(lo), *hi};
}

std::optional<PhonebookEntry> ParsePhonebookEntry(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+cpbr") || t.GetLength() < 6) return std::nullopt;
  // Mid(6) drops "+cpbr" and the character after it, normally ':'.
  CString rest = t.Mid(6);
  rest.TrimLeft();
  int c1 = rest.Find(u',');
  if (c1 < 0) return std::nullopt;
  PhonebookEntry e;
  auto index = NumberAt(rest, 0);
  if (!index) return std::nullopt;
  e.index = *index;
  int c2 = rest.Find(u',', c1 + 1);
  if (c2 < 0) return std::nullopt;
  // Only digits of the number field are kept, so quotes and '+' are dropped; type 145 then puts
  // one '+' back, so "\"+49301234\"",145 gives "+49301234".
  for (int i = c1 + 1; i < c2; ++i)
    if (IsDigit(rest[i])) e.number += rest[i];
  int c3 = rest.Find(u',', c2 + 1);
  if (c3 < 0) return std::nullopt;
  e.type = NumberAt(rest, c2 + 1).value_or(0);
  if (e.type == 145 && e.number.Find(u'+') < 0) e.number = CString(u"+") + e.number;
  CString name = rest.Mid(c3 + 1);
  name.Trim();
  if (name.GetLength() > 0 && name[0] == u'"') {
    // Quoted: up to the first quote that only further fields follow (a
    // hidden flag, a group, an e-mail address); quotes inside a name that
    // has no such fields after it stay.
    int close = -1;
    for (int q = name.Find(u'"', 1); q >= 0; q = name.Find(u'"', q + 1)) {
      // For "Jo "J" Doe",1 the quotes after "Jo " and after "J" are each followed by text that is
      // not a field, so the closing quote is the one before ",1", and the name is Jo "J" Doe.
      if (q == name.GetLength() - 1 || OnlyFieldsFollow(name, q + 1)) {
        close = q;
        break;
      }
    }
    // If no quote qualifies, everything after the opening quote is kept.
    name = close < 0 ? name.Mid(1) : name.Mid(1, close - 1);
  } else {
    // An unquoted name ends at its first comma.
    int comma = name.Find(u',');
    if (comma >= 0) name = name.Left(comma);
    name.Trim();
  }
  e.name = name;
  return e;
}

std::optional<SSMSLocation> ParseNewMessageIndication(const CString& folded, std::int32_t simCapacity) {
  // Expects an already folded line, so the storage name is compared in lower case.
  if (!StartsWith(folded, "+cmti")) return std::nullopt;
  CString rest = folded.Mid(6);
  int q1 = rest.Find(u'"');
  int q2 = q1 < 0 ? -1 : rest.Find(u'"', q1 + 1);
  if (q2 < 0) return std::nullopt;
  CString storage = rest.Mid(q1 + 1, q2 - q1 - 1);
  int comma = rest.Find(u',', q2 + 1);
  if (comma < 0) return std::nullopt;
  int pos = comma + 1;
  while (pos < rest.GetLength() && rest[pos] == u' ') ++pos;
  long index = 0;
  bool any = false;
  while (pos < rest.GetLength() && IsDigit(rest[pos])) {
    index = index * 10 + (rest[pos++] - u'0');
    any = true;
    // Indexes above 2 * 65535 are rejected while the digits are read; no digits or index 0 are
    // rejected after.
    if (index > 0xFFFF * 2L) return std::nullopt;
  }
  if (!any || index == 0) return std::nullopt;
  SSMSLocation loc;
  loc.folder = kFolderInbox;
  if (storage == u"me") {
    loc.memory = kMemoryPhone;
  } else if (storage == u"sm") {
    loc.memory = kMemorySim;
  } else if (storage == u"mt") {
    // For "mt" the index counts SIM places first and phone places after them: with simCapacity 10,
    // index 7 is SIM place 7 and index 12 is phone place 2; a negative simCapacity drops the
    // indication.
    if (simCapacity < 0) return std::nullopt;
    if (index > simCapacity) {
      loc.memory = kMemoryPhone;
      index -= simCapacity;
    } else {
      loc.memory = kMemorySim;
    }
  } else {
    return std::nullopt;
  }
  // Checked after the "mt" subtraction, so the stored value fits the 16-bit index.
  if (index > 0xFFFF) return std::nullopt;
  loc.index = static_cast<std::uint16_t>(index);
  return loc;
}

std::optional<CString> ParseCallerId(const CString& line) {
  CString t = line;
  t.Trim();
  if (!StartsWith(Folded(t), "+clip")) return std::nullopt;
  // The number is the first quoted string after the prefix, kept as it stands; without a closing
  // quote the result is nullopt.
  int q1 = t.Find(u'"', 5);
  int q2 = q1 < 0 ? -1 : t.Find(u'"', q1 + 1);
  if (q2 < 0) return std::nullopt;
  return t.Mid(q1 + 1, q2 - q1 - 1);
}

// Drops blanks, no-break spaces and the separators - . ( ) [ ]: "+49 (30) 123-45" becomes
// "+493012345".
CString NormalizeNumber(const CString& number) {
  CString out;
  for (int i = 0; i < number.GetLength(); ++i) {
    char16_t c = number[i];
    if (c == u' ' || c == u'\u00A0' || c == u'-' || c == u'.' || c == u'(' || c == u')' || c == u'[' || c == u']')
      continue;
    out += c;
  }
  return out;
}

// Accepts only digits, + * #, p or P, w or W, and A to D in either case; an empty number passes.
bool IsSafeNumber(const CString& number) {
  for (int i = 0; i < number.GetLength(); ++i) {
    char16_t c = number[i];
    bool ok = IsDigit(c) || c == u'+' || c == u'*' || c == u'#' || c == u'p' || c == u'P' || c == u'w' ||
              c == u'W' || (c >= u'A' && c <= u'D') || (c >= u'a' && c <= u'd');
    if (!ok) return false;
  }
  return true;
}

// Double quotes become single quotes, and C0 controls and DEL are dropped, so the text cannot end
// or break a quoted argument: say "hi" followed by a newline becomes say 'hi'.
CString SanitizeQuotedText(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      out += u'\'';
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else {
      out += c;
    }
  }
  return out;
}

// Units below 0x80 are taken as GSM codes and looked up in kGsmAlphabet; all others pass through
// unchanged.
CString GsmNameToText(const CString& raw) {
  CString out;
  for (int i = 0; i < raw.GetLength(); ++i) {
    char16_t c = raw[i];
    out += c < 0x80 ? kGsmAlphabet[c] : c;
  }
  return out;
}

CString TextToGsmName(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c == u'"') c = u'\'';
    if (c < 0x20) continue;  // control characters never reach the line
    // A result of 0x20 for anything but a space is taken as not found.
    unsigned char code = FindCharInGSM(c);
    const bool missing = code == 0x20 && c != u' ';
    if (missing || code < 0x20 || code == 0x22) {
      // Not in the alphabet, or a code that would read as a control
      // character or end the quoted argument: the letter without its accent.
      CString one(c);
      CString plain = RemoveAccentedCharacters(one);
      // Falls back to the code of the unaccented letter, and to '?' when that is also missing, a
      // control code or 0x22.
      code = plain.IsEmpty() ? '?' : FindCharInGSM(plain[0]);
      if (code < 0x20 || code == 0x22 || (code == 0x20 && plain[0] != u' ')) code = '?';
    }
    out += static_cast<char16_t>(code);
  }
  return out;
}

namespace {
// The answer text without an optional "+XXXX:" prefix of the command's
// own and without surrounding quotes; nullopt for the echo of a command or
// a result code of another command.
std::optional<CString> OwnAnswer(const CString& line, const char* ownPrefix) {
  CString t = line;
  t.Trim();
  CString f = Folded(t);
  // Any folded line starting with "at" is taken as an echo.
  if (StartsWith(f, "at")) return std::nullopt;  // an echo
  // The prefix is matched on the folded copy, but the cut is made on t, so the answer keeps its
  // original case.
  if (StartsWith(f, ownPrefix)) {
    t = t.Mid(static_cast<int>(std::strlen(ownPrefix)));
    t.Trim();
  } else if (t.GetLength() > 0 && t[0] == u'+') {
    return std::nullopt;  // another command's result
  }
  // One pair of surrounding quotes is removed: "+CGMM: \"Model A\"" gives Model A; an answer that
  // ends up empty gives nullopt.
  if (t.GetLength() >= 2 && t[0] == u'"' && t[t.GetLength() - 1] == u'"') t = t.Mid(1, t.GetLength() - 2);
  if (t.IsEmpty()) return std::nullopt;
  return t;
}
}  // namespace

std::optional<CString> ParseModelAnswer(const CString& line) { return OwnAnswer(line, "+cgmm:"); }

namespace {
std::optional<CString> DigitsAnswer(const CString& line, const char* ownPrefix) {
  auto t = OwnAnswer(line, ownPrefix);
  if (!t) return std::nullopt;
  // Every character must be a digit, so an answer with blanks or letters inside is rejected.
  for (int i = 0; i < t->GetLength(); ++i)
    if (!IsDigit((*t)[i])) return std::nullopt;
  return t;
}
}  // namespace

// A serial number (IMEI, IMEISV, ESN) is digits.
std::optional<CString> ParseSerialNumberAnswer(const CString& line) { return DigitsAnswer(line, "+cgsn:"); }
// The manufacturer and revision answers are free text like the model; only the serial number and
// the subscriber answers must be digits.
std::optional<CString> ParseManufacturerAnswer(const CString& line) { return OwnAnswer(line, "+cgmi:"); }
std::optional<CString> ParseRevisionAnswer(const CString& line) { return OwnAnswer(line, "+cgmr:"); }
std::optional<CString> ParseSubscriberAnswer(const CString& line) { return DigitsAnswer(line, "+cimi:"); }

}  // namespace at
