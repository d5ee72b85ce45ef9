/*
 * Generates the troff manual page and a bash completion script by walking the CLI11 command tree
 * that the front end builds. PrintManPage writes fixed sections and recurses through ManCommands
 * and ManOptions, which filter options through OwnOptions and escape every text through Roff.
 * PrintBashCompletion emits one set of tables per command path through CompletionTables, then a
 * fixed shell function that walks the typed words to choose a table. Both only read the tree, so
 * they see just what was registered before they are called.
 */
#include "app/cli/docgen.h"

#include <string>
#include <vector>

namespace quillon::cli {

namespace {

// Unnamed App objects in the tree are skipped, so they get neither a manual section nor a
// completion table.
std::vector<CLI::App*> Named(CLI::App* a) {
  return a->get_subcommands([](CLI::App* s) { return !s->get_name().empty(); });
}

// Options of one level worth listing: not hidden, not the help flags, and
// on a subcommand not the global ones (they have their own section).
std::vector<CLI::Option*> OwnOptions(CLI::App* a, bool top) {
  return a->get_options([a, top](CLI::Option* o) {
    // An empty group is how CLI11 hides an option, so hidden options are dropped; the help and
    // help-all flags are excluded by pointer on this level.
    if (o->get_group().empty() || o == a->get_help_ptr() || o == a->get_help_all_ptr()) return false;
    // On a subcommand, options in the group named exactly "Global options" are skipped, since the
    // GLOBAL OPTIONS section already lists them; at the top level every remaining option is shown.
    return top ? true : o->get_group() != "Global options";
  });
}

// Escapes text for troff: a backslash becomes \e, a hyphen becomes \-, and a leading . or ' on any
// line gets \& so troff does not read it as a request. Example: ".hidden\n-x" becomes
// "\&.hidden\n\-x".
std::string Roff(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
    // Only the character right after a newline counts as a line start; the first character counts
    // as well because lineStart starts true.
    lineStart = c == '\n';
  }
  return out;
}

std::string OptionTitle(const CLI::Option* o) {
  // A pure positional uses its display name; anything with flags gives all its names with dashes,
  // comma-separated, such as "-v,--verbose".
  std::string names = o->get_positional() && !o->nonpositional() ? o->get_name(true) : o->get_name(false, true);
  std::string title;
  std::size_t start = 0;
  // Splits on commas: "-v,--verbose" yields "\fB\-v\fR, \fB\-\-verbose\fR", with bold for flags
  // and italics for positionals. The loop ends through the break once no comma remains.
  while (start <= names.size()) {
    std::size_t comma = names.find(',', start);
    std::string n = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!title.empty()) title += ", ";
    title += o->nonpositional() ? "\\fB" + Roff(n) + "\\fR" : "\\fI" + Roff(n) + "\\fR";
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A flag that needs at least one value gets its type name after it in italics.
  if (o->nonpositional() && o->get_items_expected_min() > 0) title += " \\fI" + Roff(o->get_type_name()) + "\\fR";
  return title;
}

void ManOptions(std::FILE* out, CLI::App* a, bool top) {
  for (CLI::Option* o : OwnOptions(a, top)) {
    std::fprintf(out, ".TP\n%s\n%s\n", OptionTitle(o).c_str(), Roff(o->get_description()).c_str());
  }
}

// Each subcommand gets a .SS heading with its full path, such as "quillon logo convert", followed
// by its own options and then its children, so commands are listed depth first.
void ManCommands(std::FILE* out, CLI::App* a, const std::string& path) {
  for (CLI::App* s : Named(a)) {
    const std::string p = path + " " + s->get_name();
    std::fprintf(out, ".SS \"%s\"\n%s\n", Roff(p).c_str(), Roff(s->get_description()).c_str());
    ManOptions(out, s, false);
    ManCommands(out, s, p);
  }
}

// Writes three associative-array entries for one command path: its subcommand names, its flags,
// and the flags that take a value. It then recurses with the path extended by each child's name,
// which is the same key the shell function builds word by word.
void CompletionTables(std::FILE* out, CLI::App* a, const std::string& path) {
  std::string subs, opts, valued;
  for (CLI::App* s : Named(a)) subs += (subs.empty() ? "" : " ") + s->get_name();
  // Only flags that are not hidden are listed; unlike OwnOptions, this filter does not exclude the
  // help flags or the global group.
  for (CLI::Option* o : a->get_options([](CLI::Option* o) { return o->nonpositional() && !o->get_group().empty(); })) {
    std::string names = o->get_name(false, true);
    // Commas become spaces, so each name is its own word for compgen -W and for the space-padded
    // membership tests in the script.
    for (char& c : names)
      if (c == ',') c = ' ';
    opts += (opts.empty() ? "" : " ") + names;
    if (o->get_items_expected_min() > 0) valued += (valued.empty() ? "" : " ") + names;
  }
  std::fprintf(out, "_quillon_subs[\"%s\"]=\"%s\"\n_quillon_opts[\"%s\"]=\"%s\"\n_quillon_valued[\"%s\"]=\"%s\"\n",
               path.c_str(), subs.c_str(), path.c_str(), opts.c_str(), path.c_str(), valued.c_str());
  for (CLI::App* s : Named(a)) CompletionTables(out, s, path + " " + s->get_name());
}

}  // namespace

void PrintManPage(CLI::App& app, std::FILE* out) {
  std::fprintf(out, ".TH QUILLON 1 \"\" \"quillon %s\" \"User Commands\"\n", QUILLON_VERSION);
  std::fprintf(out, ".SH NAME\nquillon \\- phone manager for GSM phones and modems\n");
  std::fprintf(out, ".SH SYNOPSIS\n.B quillon\n[\\fIGLOBAL OPTIONS\\fR] \\fICOMMAND\\fR [\\fISUBCOMMAND\\fR] "
                    "[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n");
  std::fprintf(out, ".SH DESCRIPTION\n%s\n.PP\nGlobal options may stand before or after the command.\n",
               Roff(app.get_description()).c_str());
  std::fprintf(out, ".SH GLOBAL OPTIONS\n");
  ManOptions(out, &app, true);
  std::fprintf(out, ".SH COMMANDS\n");
  ManCommands(out, &app, "quillon");
  std::fprintf(out,
               ".SH EXIT STATUS\n"
               ".TP\n0\nsuccess\n.TP\n1\nthe operation failed; the message says why\n"
               ".TP\n2\nusage error, or a question that has no terminal to be asked on\n"
               ".TP\n3\nthe phone could not be connected, or the connection was lost\n"
               ".TP\n4\nthe phone refused or answered an error\n"
               ".TP\n5\nthe phone did not answer in time\n"
               ".TP\n6\na data file is damaged or from a newer version\n"
               ".TP\n130\ncancelled\n"
               ".SH ENVIRONMENT\n.TP\nQUILLON_HOME\nthe data directory (else $XDG_DATA_HOME/quillon)\n");
}

void PrintBashCompletion(CLI::App& app, std::FILE* out) {
  std::fprintf(out,
               "# bash completion for quillon, generated from its option definitions\n"
               "declare -gA _quillon_subs _quillon_opts _quillon_valued\n");
  // Keyed by the command words typed so far, starting with the program's
  // name (bash has no empty key).
  CompletionTables(out, &app, "quillon");
  // The function walks the words before the cursor. A word after a valued flag is skipped as that
  // flag's argument, and other dashed words are ignored. A word naming a subcommand of the current
  // path extends the path. After a valued flag it completes file names; for a dashed word it
  // completes the path's flags; otherwise it offers subcommands if any exist, else files. Example:
  // "quillon ringtone convert " reaches a path with no subcommands, so files are offered.
  std::fprintf(out, "%s",
               "_quillon() {\n"
               "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} path=quillon w i skip=0\n"
               "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
               "    w=${COMP_WORDS[i]}\n"
               "    if ((skip)); then skip=0; continue; fi\n"
               "    if [[ $w == -* ]]; then\n"
               "      [[ \" ${_quillon_valued[$path]} \" == *\" $w \"* ]] && skip=1\n"
               "      continue\n"
               "    fi\n"
               "    if [[ \" ${_quillon_subs[$path]} \" == *\" $w \"* ]]; then\n"
               "      path=\"$path $w\"\n"
               "    fi\n"
               "  done\n"
               "  if [[ \" ${_quillon_valued[$path]} \" == *\" $prev \"* ]]; then\n"
               "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
               "  elif [[ $cur == -* ]]; then\n"
               "    COMPREPLY=($(compgen -W \"${_quillon_opts[$path]}\" -- \"$cur\"))\n"
               "  elif [[ -n ${_quillon_subs[$path]} ]]; then\n"
               "    COMPREPLY=($(compgen -W \"${_quillon_subs[$path]}\" -- \"$cur\"))\n"
               "  else\n"
               "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
               "  fi\n"
               "}\n"
               "complete -F _quillon quillon\n");
}

}  // namespace quillon::cli
