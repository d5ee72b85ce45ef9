#pragma once
#include <CLI/CLI.hpp>

#include "app/cli/cli.h"

namespace quillon::cli {

// Adds every subcommand; the one that runs stores its exit code in `code`.
void RegisterCommands(CLI::App& app, GlobalOptions& g, int& code);

// Sets the cancel event of the running command; false when none runs.
bool RequestCancel();

}  // namespace quillon::cli
