#pragma once
// One vCard as the address book keeps it: its content lines in file order,
// each remembered exactly as it was read until we change it, so that a
// rewrite leaves every property we do not map byte for byte as it was.
// Pure data: no I/O, any thread (one at a time per object).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addressbook {

struct Param {
  std::string name;   // upper case; empty for a bare 2.1 word ("CELL")
  std::string value;  // as written (for TYPE: a comma list)
};

struct Line {
  std::string raw;  // the original text, folded as read; empty once changed
  std::string group;
  std::string name;  // upper case
  std::vector<Param> params;
  std::string value;  // escaped value as written (unfolded)

  // TYPE values and bare words, upper case.
  std::vector<std::string> Types() const;
  bool HasType(std::string_view type) const;
  // The first value of a parameter, or nullopt.
  std::optional<std::string> GetParam(std::string_view name) const;
  void SetParam(std::string_view name, const std::string& value);
  void RemoveParam(std::string_view name);
};

class Card {
 public:
  // Parses one vCard (any version). nullopt with a reason when the text is
  // not a single card we can safely rewrite.
  static std::optional<Card> Parse(std::string_view text, std::string* reason);
  // A fresh version 3.0 card with a random UID.
  static Card MakeNew();

  std::string Serialize() const;

  std::vector<Line>& lines() { return lines_; }
  const std::vector<Line>& lines() const { return lines_; }
  // Index of the first line with this name, or -1.
  int Find(std::string_view name) const;
  // Appends a new line (before nothing: END is written by Serialize).
  Line& Add(std::string name, std::string value);
  void Remove(int index);
  std::string Version() const;

  // Text of a line's value: escapes undone, quoted-printable and charset
  // of older cards decoded. Components split at unescaped ';'.
  static std::string DecodeText(const Line& line);
  static std::vector<std::string> DecodeComponents(const Line& line);
  static std::string EscapeText(std::string_view text, bool escapeComma);
  // Marks a line changed and sets its value; encoding parameters of older
  // cards are dropped since the value is now plain UTF-8.
  static void SetValue(Line& line, std::string escapedValue);

 private:
  std::vector<Line> lines_;  // without BEGIN and END
};

// Splits an escaped value at ';' not preceded by a backslash.
std::vector<std::string> SplitUnescaped(std::string_view value, char sep);
std::string UnescapeText(std::string_view text);

}  // namespace addressbook
