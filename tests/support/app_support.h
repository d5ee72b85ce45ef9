#pragma once
// The quillon side of the test support: the real binary on a data
// directory, and the simulated phone it talks to.
#include <string>
#include <vector>

#include "app/core/simulated_phone.h"
#include "tests/support/test_support.h"

namespace qtest {

using quillon::SimulatedPhone;

// The quillon binary this build made.
std::string QuillonBinary();

// A data directory of its own and quillon run on it.
class QuillonHome {
 public:
  QuillonHome() = default;
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // quillon --home <home> args...
  Outcome Run(std::vector<std::string> args, const RunOptions& options = {}) const;
  // Started in the background; the caller waits for its output or end.
  bool Start(Process& p, std::vector<std::string> args, const RunOptions& options = {}) const;
  std::vector<std::string> Argv(std::vector<std::string> args) const;

  // quillon connect with a new profile named "Sim" for the phone.
  Outcome Connect(const SimulatedPhone& phone) const;

 private:
  TempDir dir_;
};

// Kills quillon once it has made `n` phone requests (the connection
// thread's test hook): a run stopped at a request boundary.
RunOptions StopAfterRequests(int n, RunOptions base = {});

}  // namespace qtest
