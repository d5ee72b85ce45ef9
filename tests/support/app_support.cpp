/*
 * Builds quillon command lines with the binary and `--home <dir>` placed before the test's own
 * arguments, then runs or starts them through the generic process helpers. The binary is taken
 * from the environment first, then from a build define, then from the bare name.
 */
#include "tests/support/app_support.h"

#include <cstdlib>

namespace qtest {

std::string QuillonBinary() {
  // An empty QUILLON_BINARY counts as unset.
  if (const char* env = std::getenv("QUILLON_BINARY"); env && *env) return env;
#ifdef QUILLON_BINARY_PATH
  return QUILLON_BINARY_PATH;
#else
  return "quillon";
#endif
}

std::vector<std::string> QuillonHome::Argv(std::vector<std::string> args) const {
  args.insert(args.begin(), {QuillonBinary(), "--home", path()});
  return args;
}

Outcome QuillonHome::Run(std::vector<std::string> args, const RunOptions& options) const {
  return qtest::Run(Argv(std::move(args)), options);
}

bool QuillonHome::Start(Process& p, std::vector<std::string> args, const RunOptions& options) const {
  return p.Start(Argv(std::move(args)), options);
}

Outcome QuillonHome::Connect(const SimulatedPhone& phone) const {
  return Run({"--yes", "connect", "--type", "at-serial", "--port", phone.Link(), "--name", "Sim"});
}

RunOptions StopAfterRequests(int n, RunOptions base) {
  base.env.emplace_back("QUILLON_TEST_STOP_AFTER_REQUESTS", std::to_string(n));
  return base;
}

}  // namespace qtest
