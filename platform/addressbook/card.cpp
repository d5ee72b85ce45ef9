/*
 * Turns the text of one vCard into content lines and back. Parse cuts the text into physical
 * lines, joins folded continuations and quoted-printable soft breaks into logical lines, checks
 * the BEGIN/END framing, and ParseLine splits each line into group, upper-case name, parameters
 * and a value that is still escaped, keeping the raw text beside it. Serialize copies the raw text
 * of every line that is still untouched and rebuilds and folds the rest; SetParam, RemoveParam and
 * SetValue clear raw to mark a line changed. On reading, DecodeOne undoes quoted-printable, then
 * the charset, then backslash escapes; EscapeText prepares new text for writing.
 */
#include "platform/addressbook/card.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "platform/cstring.h"
#include "platform/textconv.h"

namespace addressbook {
namespace {

// Cards with embedded photos run to a few hundred kilobytes; anything far
// beyond that is not an address-book entry.
constexpr std::size_t kMaxCardBytes = 16u << 20;
constexpr std::size_t kFoldAt = 75;

// The cast to unsigned char keeps bytes above 0x7F (negative as char) valid for toupper.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Strips only spaces and tabs, the whitespace that vCard folding and parameters use.
std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Removes one pair only when both ends are quotes; a lone quote such as "\"a" stays as it is.
std::string StripQuotes(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

// Splits at `sep` outside double quotes.
std::vector<std::string> SplitOutsideQuotes(std::string_view s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (c == sep && !quoted) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// -1 marks a character that is not a hex digit, so the caller leaves the '=' sequence alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "=C3=A9" becomes the two bytes C3 A9. A malformed sequence such as "=ZZ", or a '=' with fewer
// than two characters after it, is copied unchanged.
std::string DecodeQuotedPrintable(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '=' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Covers both the ENCODING= parameter and the bare 2.1 word ("TEL;QUOTED-PRINTABLE:").
bool IsQuotedPrintable(const Line& line) {
  auto enc = line.GetParam("ENCODING");
  if (enc && Upper(*enc) == "QUOTED-PRINTABLE") return true;
  return line.HasType("QUOTED-PRINTABLE");
}

// Bytes of a value in the line's declared charset, as UTF-8.
std::string ToUtf8Text(const Line& line, const std::string& bytes) {
  auto cs = line.GetParam("CHARSET");
  if (!cs || Upper(*cs) == "UTF-8") return bytes;
  std::string name = *cs;
  auto wide = textconv::FromCharset(bytes, name.c_str());
  if (!wide) return bytes;
  return ToUtf8(*wide);
}

// The order matters: quoted-printable escapes stand for bytes in the declared charset, so they are
// decoded before conversion, and backslash escapes are undone last on UTF-8 text.
std::string DecodeOne(const Line& line, std::string_view escaped) {
  std::string bytes = IsQuotedPrintable(line) ? DecodeQuotedPrintable(escaped) : std::string(escaped);
  return UnescapeText(ToUtf8Text(line, bytes));
}

// Fails, setting reason, when a line has no ':' outside quotes or its name is empty. The group
// runs up to the last dot: "item1.TEL" gives group "item1" and name TEL. Parameters without '='
// are kept with an empty name, as 2.1 bare words. Parameter names are upper-cased, but their
// values are kept as written.
std::optional<Line> ParseLine(const std::string& unfolded, std::string raw, std::string* reason) {
  // The value starts after the first ':' that is not inside a quoted
  // parameter value.
  bool quoted = false;
  std::size_t colon = std::string::npos;
  for (std::size_t i = 0; i < unfolded.size(); ++i) {
    if (unfolded[i] == '"') quoted = !quoted;
    if (unfolded[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string::npos) {
    if (reason) *reason = "a line without ':'";
    return std::nullopt;
  }
  Line line;
  line.raw = std::move(raw);
  line.value = unfolded.substr(colon + 1);
  auto parts = SplitOutsideQuotes(std::string_view(unfolded).substr(0, colon), ';');
  std::string name = Trim(parts[0]);
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    line.group = name.substr(0, dot);
    name = name.substr(dot + 1);
  }
  if (name.empty()) {
    if (reason) *reason = "a property without a name";
    return std::nullopt;
  }
  line.name = Upper(name);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string p = Trim(parts[i]);
    if (p.empty()) continue;
    std::size_t eq = p.find('=');
    if (eq == std::string::npos)
      line.params.push_back({std::string(), p});
    else
      line.params.push_back({Upper(Trim(std::string_view(p).substr(0, eq))), p.substr(eq + 1)});
  }
  return line;
}

// A 160-byte ASCII line is written as 75 bytes, then " " plus 74, then " " plus 11. Stopping at
// pos + 1 moves every line forward by at least one byte, even when the bytes are continuation
// bytes.
void AppendFolded(std::string& out, const std::string& logical) {
  std::size_t pos = 0;
  std::size_t limit = kFoldAt;
  while (logical.size() - pos > limit) {
    std::size_t cut = pos + limit;
    // Never split a UTF-8 sequence.
    while (cut > pos + 1 && (static_cast<unsigned char>(logical[cut]) & 0xC0) == 0x80) --cut;
    out.append(logical, pos, cut - pos);
    out += "\r\n ";
    pos = cut;
    // Continuation lines begin with the space added above, so they take one byte less.
    limit = kFoldAt - 1;
  }
  out.append(logical, pos, std::string::npos);
  out += "\r\n";
}

// Random bytes in the version-4 UUID layout: the two masks set the version nibble to 4 and the
// variant bits to 10, and the output is grouped 8-4-4-4-12 in lower-case hex.
std::string NewUid() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(rd));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}
}  // namespace

// "TEL;TYPE=WORK,VOICE" gives WORK and VOICE, and 2.1 "TEL;CELL" gives CELL. Quotes are stripped
// around the whole list and around each item.
std::vector<std::string> Line::Types() const {
  std::vector<std::string> out;
  for (const auto& p : params) {
    if (p.name.empty()) {
      out.push_back(Upper(StripQuotes(p.value)));
    } else if (p.name == "TYPE") {
      for (auto& t : SplitOutsideQuotes(StripQuotes(p.value), ',')) out.push_back(Upper(Trim(StripQuotes(t))));
    }
  }
  return out;
}

bool Line::HasType(std::string_view type) const {
  auto t = Types();
  return std::find(t.begin(), t.end(), Upper(type)) != t.end();
}

// Only the first parameter with that name counts, and its value is returned with its quotes
// stripped.
std::optional<std::string> Line::GetParam(std::string_view name) const {
  std::string n = Upper(name);
  for (const auto& p : params)
    if (p.name == n) return StripQuotes(p.value);
  return std::nullopt;
}

// Clearing raw makes Serialize rebuild the line. The first parameter with that name is replaced;
// otherwise one is appended. The value is written exactly as given.
void Line::SetParam(std::string_view name, const std::string& value) {
  std::string n = Upper(name);
  raw.clear();
  for (auto& p : params)
    if (p.name == n) {
      p.value = value;
      return;
    }
  params.push_back({n, value});
}

// raw is cleared only when something was removed, so a line that did not change keeps its original
// bytes.
void Line::RemoveParam(std::string_view name) {
  std::string n = Upper(name);
  auto it = std::remove_if(params.begin(), params.end(), [&](const Param& p) { return p.name == n; });
  if (it != params.end()) {
    params.erase(it, params.end());
    raw.clear();
  }
}

// Backslash pairs are kept whole so that each part can still be unescaped afterwards: "a\;b;c"
// gives "a\;b" and "c".
std::vector<std::string> SplitUnescaped(std::string_view value, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      cur += c;
      cur += value[++i];
    } else if (c == sep) {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  parts.push_back(cur);
  return parts;
}

// Escapes that are not listed, such as "\t", and a trailing lone backslash are kept as they are.
std::string UnescapeText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      char n = text[i + 1];
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
      if (n == '\\' || n == ',' || n == ';' || n == ':') {
        out += n;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// CR LF and a lone CR each become one "\n". When escapeComma is false, commas pass through
// unescaped.
std::string Card::EscapeText(std::string_view text, bool escapeComma) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += escapeComma ? "\\," : ","; break;
      case '\r':
        out += "\\n";
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<Card> Card::Parse(std::string_view text, std::string* reason) {
  // The size check runs before any copying, so oversized text is never split into lines.
  if (text.size() > kMaxCardBytes) {
    if (reason) *reason = "the card is too large";
    return std::nullopt;
  }
  // Some Windows programs start their files with a UTF-8 byte-order mark.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
  // Physical lines, then logical lines (folded continuations and the soft
  // line breaks of quoted-printable values in older cards joined).
  struct Logical {
    std::string unfolded, raw;
    bool qp;  // a quoted-printable value: a final '=' continues it
  };
  std::vector<Logical> logical;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string phys(text.substr(pos, end - pos));
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!phys.empty() && phys.back() == '\r') phys.pop_back();
    // The leading space or tab is dropped from the joined value but kept in raw, so untouched
    // lines are written back folded exactly as read.
    if (!logical.empty() && !phys.empty() && (phys[0] == ' ' || phys[0] == '\t')) {
      logical.back().unfolded += phys.substr(1);
      logical.back().raw += "\r\n" + phys;
      continue;
    }
    // A soft break: the trailing '=' is removed and the next physical line is appended whole, with
    // no whitespace stripped. Folding is checked first.
    if (!logical.empty() && logical.back().qp && !logical.back().unfolded.empty() &&
        logical.back().unfolded.back() == '=') {
      logical.back().unfolded.pop_back();
      logical.back().unfolded += phys;
      logical.back().raw += "\r\n" + phys;
      continue;
    }
    // Blank lines between properties are skipped and are not kept in raw.
    if (Trim(phys).empty()) continue;
    std::size_t colon = phys.find(':');
    // Matches QUOTED-PRINTABLE anywhere in the name and parameters, in any case, which covers both
    // 2.1 and 3.0 spellings.
    bool qp = colon != std::string::npos && Upper(phys.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos;
    logical.push_back({phys, phys, qp});
  }
  if (logical.empty() || Upper(Trim(logical.front().unfolded)) != "BEGIN:VCARD") {
    if (reason) *reason = "no BEGIN:VCARD at the start";
    return std::nullopt;
  }
  Card card;
  bool ended = false;
  // Because ended is checked first, anything after END:VCARD fails, including a second END. A
  // nested BEGIN also fails, so only a file holding exactly one card can be rewritten.
  for (std::size_t i = 1; i < logical.size(); ++i) {
    std::string head = Upper(Trim(logical[i].unfolded));
    if (ended) {
      if (reason) *reason = "text after END:VCARD";
      return std::nullopt;
    }
    if (head == "END:VCARD") {
      ended = true;
      continue;
    }
    if (head == "BEGIN:VCARD") {
      if (reason) *reason = "more than one card in the file";
      return std::nullopt;
    }
    auto line = ParseLine(logical[i].unfolded, logical[i].raw, reason);
    if (!line) return std::nullopt;
    card.lines_.push_back(std::move(*line));
  }
  if (!ended) {
    if (reason) *reason = "no END:VCARD";
    return std::nullopt;
  }
  return card;
}

Card Card::MakeNew() {
  Card card;
  card.Add("VERSION", "3.0");
  card.Add("UID", NewUid());
  return card;
}

std::string Card::Serialize() const {
  std::string out = "BEGIN:VCARD\r\n";
  // Untouched lines are written from raw, already folded with CRLF between their parts. Only
  // changed lines are rebuilt and refolded.
  for (const auto& l : lines_) {
    if (!l.raw.empty()) {
      out += l.raw;
      out += "\r\n";
      continue;
    }
    std::string s;
    if (!l.group.empty()) s += l.group + ".";
    s += l.name;
    for (const auto& p : l.params) {
      s += ';';
      if (!p.name.empty()) s += p.name + "=";
      s += p.value;
    }
    s += ':';
    s += l.value;
    AppendFolded(out, s);
  }
  out += "END:VCARD\r\n";
  return out;
}

// Names are stored upper-case, so the lookup ignores case.
int Card::Find(std::string_view name) const {
  std::string n = Upper(name);
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].name == n) return static_cast<int>(i);
  return -1;
}

Line& Card::Add(std::string name, std::string value) {
  Line l;
  l.name = Upper(name);
  l.value = std::move(value);
  lines_.push_back(std::move(l));
  return lines_.back();
}

// An index out of range, including Find's -1, is ignored.
void Card::Remove(int index) {
  if (index >= 0 && static_cast<std::size_t>(index) < lines_.size()) lines_.erase(lines_.begin() + index);
}

// Empty when the card has no VERSION line.
std::string Card::Version() const {
  int i = Find("VERSION");
  return i < 0 ? std::string() : Trim(lines_[static_cast<std::size_t>(i)].value);
}

std::string Card::DecodeText(const Line& line) { return DecodeOne(line, line.value); }

// An N value "Doe;John;;;" gives five components, "Doe", "John" and three empty ones, each decoded
// separately.
std::vector<std::string> Card::DecodeComponents(const Line& line) {
  std::vector<std::string> out;
  for (const auto& part : SplitUnescaped(line.value, ';')) out.push_back(DecodeOne(line, part));
  return out;
}

// Clearing raw makes Serialize write the new value refolded instead of the text that was read.
void Card::SetValue(Line& line, std::string escapedValue) {
  line.raw.clear();
  line.value = std::move(escapedValue);
  line.RemoveParam("ENCODING");
  line.RemoveParam("CHARSET");
  auto it = std::remove_if(line.params.begin(), line.params.end(), [](const Param& p) {
    return p.name.empty() && Upper(p.value) == "QUOTED-PRINTABLE";
  });
  line.params.erase(it, line.params.end());
}

}  // namespace addressbook
