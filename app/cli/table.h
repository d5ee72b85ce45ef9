#pragma once
// Text tables for the terminal: columns aligned by the width the text takes
// on screen (a CJK character takes two cells, a combining accent none), a
// header row, and long cells shortened at a character boundary.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::cli {

// Cells `utf8` takes on a terminal. Bytes that are not UTF-8 count one each.
int DisplayWidth(std::string_view utf8);
// `utf8` shortened to at most `width` cells, ending in "…" when cut; never
// cut inside a character.
std::string FitWidth(std::string_view utf8, int width);

class Table {
 public:
  // `limits`: the widest each column may grow (0: no limit); the last
  // column is never padded.
  explicit Table(std::vector<std::string> header, std::vector<int> limits = {});
  void Add(std::vector<std::string> row);
  void Print(std::FILE* out = stdout) const;
  bool Empty() const { return rows_.empty(); }

 private:
  std::vector<std::string> header_;
  std::vector<int> limits_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace quillon::cli
