// Global options on every level of the command line, and the one-line
// message for a command line the parser refused.
#include <string>

#include "app/cli/cli.h"

namespace quillon::cli {

namespace {

std::vector<CLI::App*> NamedSubcommands(CLI::App* a) {
  return a->get_subcommands([](CLI::App* s) { return !s->get_name().empty(); });
}

void AddGlobalOptionsTo(CLI::App* a, GlobalOptions& g, bool top) {
  const std::string group = top ? "Options" : "Global options";
  auto free = [a](const std::string& name) { return a->get_option_no_throw(name) == nullptr; };
  // A subcommand may use one of these names for itself (a contact's --home
  // number); there the global option must stand before the command.
  if (free("--home"))
    a->add_option("--home", g.home, "Data directory (default $QUILLON_HOME, else $XDG_DATA_HOME/quillon)")
        ->group(group);
  if (free("--profile"))
    a->add_option("--profile", g.profile, "Phone profile to work on, by identifier or name (default: the last selected)")
        ->group(group);
  if (free("--json")) a->add_flag("--json", g.json, "Machine-readable output on stdout")->group(group);
  if (free("--yes")) a->add_flag("--yes", g.yes, "Answer Yes to confirmations")->group(group);
  if (free("--conflict"))
    a->add_option("--conflict", g.conflict,
                  "Answer for synchronisation conflicts: ask (on a terminal), pc, phone, combine or skip")
        ->check(CLI::IsMember({"ask", "pc", "phone", "combine", "skip"}))
        ->group(group);
  std::string verbose = std::string(free("-v") ? "-v," : "") + "--verbose";
  if (free("--verbose"))
    a->add_flag(verbose, g.verbose, "Say what is sent and received (the link log, on stderr)")->group(group);
  for (CLI::App* sub : NamedSubcommands(a)) AddGlobalOptionsTo(sub, g, false);
}

CLI::App* Subcommand(CLI::App* a, const std::string& name) {
  for (CLI::App* s : NamedSubcommands(a))
    if (s->check_name(name)) return s;
  return nullptr;
}

}  // namespace

void AddGlobalOptions(CLI::App& app, GlobalOptions& g) { AddGlobalOptionsTo(&app, g, true); }

std::string UsageErrorText(CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
  // Follow the command words as far as they go, to name the command whose
  // help tells more and to catch a word that is no command at all.
  CLI::App* level = &app;
  std::string path = "quillon";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a.size() > 1 && a[0] == '-') {
      if (a.find('=') != std::string::npos) continue;
      const CLI::Option* opt = level->get_option_no_throw(a);
      if (opt && opt->get_items_expected_min() > 0) ++i;  // its value
      continue;
    }
    if (NamedSubcommands(level).empty()) break;  // an argument of the command
    CLI::App* sub = Subcommand(level, a);
    if (!sub) {
      const std::string words = path == "quillon" ? a : path.substr(8) + " " + a;
      return "unknown command '" + words + "' (see " + path + " --help)";
    }
    level = sub;
    path += " " + a;
  }
  const auto subs = NamedSubcommands(level);
  if (!subs.empty() && level->get_require_subcommand_min() > 0) {
    std::string names;
    for (CLI::App* s : subs) names += (names.empty() ? "" : ", ") + s->get_name();
    return (level == &app ? std::string("a command is needed: ") : path.substr(8) + " needs a command: ") + names +
           " (see " + path + " --help)";
  }
  std::string what = e.what();
  for (char& c : what)
    if (c == '\n') c = ' ';
  return what + " (see " + path + " --help)";
}

}  // namespace quillon::cli
