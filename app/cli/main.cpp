// quillon: the command-line front end. It parses, asks and prints; every
// phone operation goes through the application core's connection thread.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <iostream>
#include <thread>

#include "app/cli/cli.h"
#include "app/cli/commands.h"
#include "app/cli/docgen.h"
#include "device/veldrin.h"

using namespace quillon;
using namespace quillon::cli;

namespace {
// Ctrl-C and SIGTERM cancel the running operation through the application's
// cancel event; a thread waits for the signals so nothing unsafe runs in a
// signal handler.
void BlockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
}  // namespace

int main(int argc, char** argv) {
  BlockTerminationSignals();
  std::thread([] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int sig = 0;
    for (;;) {
      if (sigwait(&set, &sig) != 0) continue;
      // A question waiting for its answer gives up at once; a running
      // operation is cancelled through its session; with neither, nothing
      // is under way and the process just ends.
      const bool running = RequestCancel();
      InterruptPrompt();
      if (!running) _exit(kExitCancelled);
    }
  }).detach();

  CLI::App app{"Quillon: phone manager for GSM phones and modems.\n"
               "Phonebook, SMS, calls, logos and ringtones over serial, infrared or Bluetooth.",
               "quillon"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show every command's options");
  app.set_version_flag("--version", std::string("quillon ") + QUILLON_VERSION);
  GlobalOptions g;
  // The links' log lines go to stderr as well: every byte sent and received.
  // Set before parsing, because the command itself runs inside the parse.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") break;
    if (a == "-v" || a == "--verbose") VeldrinSetLinkLogEcho(2);
  }

  int code = kExitOk;
  RegisterCommands(app, g, code);
  // Global options stand before or after the command: every level takes
  // them, bound to the same variables.
  AddGlobalOptions(app, g);
  // The build makes the manual page and the completion from these
  // definitions (not documented options: they are for the build).
  if (argc == 2 && std::string(argv[1]) == "--generate-man") {
    PrintManPage(app, stdout);
    return kExitOk;
  }
  if (argc == 2 && std::string(argv[1]) == "--generate-bash-completion") {
    PrintBashCompletion(app, stdout);
    return kExitOk;
  }

  // What a waiting writer is told about this process: the command and its
  // subcommand only (never a message text or a number).
  std::string words = "quillon";
  for (int i = 1; i < argc; ++i) {
    CLI::App* sub = nullptr;
    try {
      sub = app.get_subcommand(argv[i]);
    } catch (const CLI::Error&) {
      continue;
    }
    words += std::string(" ") + argv[i];
    if (i + 1 < argc) {
      try {
        sub->get_subcommand(argv[i + 1]);
        words += std::string(" ") + argv[i + 1];
      } catch (const CLI::Error&) {
      }
    }
    break;
  }
  DataDirectoryLock::SetDescription(words);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    Error(UsageErrorText(app, argc, argv, e));
    return kExitUsage;
  }
  // A question that found no terminal to ask on is a usage error: the
  // message named the option that answers it.
  if (code == kExitCancelled && QuestionWithoutTerminal()) return kExitUsage;
  return code;
}
