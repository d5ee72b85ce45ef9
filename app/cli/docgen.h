#pragma once
// The manual page and the bash completion, generated from the command
// line's own option definitions at build time, so they cannot drift from
// what the program accepts.
#include <CLI/CLI.hpp>
#include <cstdio>

namespace quillon::cli {

void PrintManPage(CLI::App& app, std::FILE* out);
void PrintBashCompletion(CLI::App& app, std::FILE* out);

}  // namespace quillon::cli
