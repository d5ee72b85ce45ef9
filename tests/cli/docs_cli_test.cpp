// The manual page and bash completion the build generates: the completion
// is driven in a real bash the way the shell drives it, and the manual page
// has a section for each command with its options.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/app_support.h"

using qtest::Outcome;

namespace {
// Completes `line` (the words before the cursor, the last one being
// completed) with the generated script; the candidates, one a line.
std::string Complete(const std::string& script, const std::string& line) {
  const std::string program = "source '" + script +
                              "'\n"
                              "read -ra COMP_WORDS <<< \"$LINE\"\n"
                              "[[ $LINE == *' ' ]] && COMP_WORDS+=('')\n"
                              "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                              "_quillon\n"
                              "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  qtest::RunOptions o;
  o.env = {{"LINE", line}};
  Outcome r = qtest::Run({"/bin/bash", "-c", program}, o);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}
}  // namespace

TEST(CliDocs, CompletionAndManualPageFollowTheOptions) {
  qtest::TempDir dir;
  Outcome completion = qtest::Run({qtest::QuillonBinary(), "--generate-bash-completion"});
  ASSERT_EQ(completion.code, 0);
  ASSERT_TRUE(qtest::WriteFile(dir / "quillon", completion.out));
  struct Case {
    std::string line;
    std::vector<std::string> offered, notOffered;
  } cases[] = {
      {"quillon sm", {"sms"}, {"info"}},
      {"quillon sms ", {"send", "monitor", "list"}, {"connect"}},
      {"quillon sms send --", {"--to", "--no-unicode", "--json", "--home"}, {"--folder"}},
      {"quillon --home /tmp sms li", {"list"}, {}},
      {"quillon --profile sms ph", {"phonebook"}, {}},  // "sms" is the profile's name here
      {"quillon phonebook list --memory ", {}, {"--memory", "sync"}},
  };
  for (const Case& c : cases) {
    const std::string got = "\n" + Complete(dir / "quillon", c.line);
    for (const std::string& w : c.offered) EXPECT_NE(got.find("\n" + w + "\n"), std::string::npos) << c.line << got;
    for (const std::string& w : c.notOffered) EXPECT_EQ(got.find("\n" + w + "\n"), std::string::npos) << c.line << got;
  }

  Outcome man = qtest::Run({qtest::QuillonBinary(), "--generate-man"});
  ASSERT_EQ(man.code, 0);
  for (const char* section : {".SS \"quillon sms send\"", ".SS \"quillon phonebook show\"", ".SH GLOBAL OPTIONS",
                              "\\fB\\-\\-no\\-unicode\\fR", ".SH EXIT STATUS"})
    EXPECT_NE(man.out.find(section), std::string::npos) << section;
  // groff reads it without a warning.
  ASSERT_TRUE(qtest::WriteFile(dir / "quillon.1", man.out));
  Outcome groff = qtest::Run({"/usr/bin/groff", "-man", "-Tutf8", "-ww", "-z", dir / "quillon.1"});
  EXPECT_EQ(groff.code, 0);
  EXPECT_EQ(groff.err, "");
}
