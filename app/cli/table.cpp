/*
 * Lays out plain-text columns whose widths are counted in terminal cells of UTF-8 text, not bytes.
 * A Table holds a header and optional per-column limits. Add cuts each cell to its column's limit
 * with an ellipsis. Print sizes each column to its widest cell, header included, before writing
 * any line.
 */
#include "app/cli/table.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>

namespace quillon::cli {

namespace {
// The widths are those of UTF-8 text whatever the user's locale says: the
// program's output is UTF-8.
locale_t Utf8Locale() {
  // Built once. If C.UTF-8 is unavailable, loc is null and NextChar measures under the current
  // locale instead.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

// Decodes one character at `text[at]`: its byte length and cells.
void NextChar(std::string_view text, std::size_t at, std::size_t& bytes, int& cells) {
  locale_t loc = Utf8Locale();
  locale_t old = loc ? uselocale(loc) : static_cast<locale_t>(nullptr);
  mbstate_t st{};
  wchar_t wc = 0;
  std::size_t n = mbrtowc(&wc, text.data() + at, text.size() - at, &st);
  // Invalid, cut-off or NUL bytes count as one byte and one cell, so callers always advance.
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
    bytes = 1;
    cells = 1;
  } else {
    bytes = n;
    int w = wcwidth(wc);
    // Non-printing characters, for which wcwidth returns a negative value, also take one cell.
    cells = w < 0 ? 1 : w;
  }
  if (loc) uselocale(old);
}
}  // namespace

int DisplayWidth(std::string_view utf8) {
  int width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t bytes;
    int cells;
    NextChar(utf8, at, bytes, cells);
    width += cells;
    at += bytes;
  }
  return width;
}

std::string FitWidth(std::string_view utf8, int width) {
  if (DisplayWidth(utf8) <= width) return std::string(utf8);
  const std::string ellipsis = "\xE2\x80\xA6";  // …
  std::string out;
  int used = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t bytes;
    int cells;
    NextChar(utf8, at, bytes, cells);
    // One cell stays free for the ellipsis, so "abcdef" at width 4 keeps "abc" and becomes "abc…".
    if (used + cells > width - 1) break;
    out.append(utf8.substr(at, bytes));
    used += cells;
    at += bytes;
  }
  return out + ellipsis;
}

Table::Table(std::vector<std::string> header, std::vector<int> limits)
    : header_(std::move(header)), limits_(std::move(limits)) {
  // Missing limits become 0, meaning no cut; extra ones are dropped.
  limits_.resize(header_.size(), 0);
}

void Table::Add(std::vector<std::string> row) {
  row.resize(header_.size());
  for (std::size_t i = 0; i < row.size(); ++i)
    if (limits_[i] > 0) row[i] = FitWidth(row[i], limits_[i]);
  rows_.push_back(std::move(row));
}

void Table::Print(std::FILE* out) const {
  std::vector<int> widths(header_.size(), 0);
  auto measure = [&](const std::vector<std::string>& r) {
    for (std::size_t i = 0; i < r.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(r[i]));
  };
  measure(header_);
  for (const auto& r : rows_) measure(r);
  auto line = [&](const std::vector<std::string>& r) {
    std::string text;
    for (std::size_t i = 0; i < r.size(); ++i) {
      text += r[i];
      // Every column but the last is padded to its widest cell plus two spaces. Trailing spaces
      // left by empty final cells are trimmed.
      if (i + 1 < r.size()) text += std::string(static_cast<std::size_t>(widths[i] - DisplayWidth(r[i]) + 2), ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::fprintf(out, "%s\n", text.c_str());
  };
  line(header_);
  for (const auto& r : rows_) line(r);
}

}  // namespace quillon::cli
