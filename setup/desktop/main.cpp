// quillon-setup: the desktop installer. Without --yes it shows the wizard;
// with --yes it installs from the command line, for scripts.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "setup/desktop/installer.h"
#include "setup/desktop/wizard.h"

namespace {

// Prints what the installation reports: status and message boxes on
// stderr, a progress bar when stderr is a terminal, the result on stdout
// (success) or stderr (failure).
class TerminalReporter : public qsetup::InstallReporter {
 public:
  // Decides once whether a bar is drawn; when stderr is not a terminal, progress is silent.
  TerminalReporter() : tty_(isatty(STDERR_FILENO)) {}
  void Status(const std::string& text) override {
    EndBar();
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void Progress(int percent) override {
    if (!tty_) return;
    // The bar is 40 characters wide. For example, 57% gives 57 * 40 / 100 = 22 '#' and 18 spaces,
    // and '\r' redraws the same line each time.
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(), std::string(40 - filled, ' ').c_str(),
                 percent);
    barShown_ = true;
  }
  // Remembers the result for ok(); RunInstallation ends with exactly one Finished call, so this is
  // the final outcome.
  void Finished(const std::string& text, bool ok) override {
    EndBar();
    std::fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
    ok_ = ok;
  }
  void MessageBox(const std::string& text) override {
    EndBar();
    std::fprintf(stderr, "quillon-setup: %s\n", text.c_str());
  }
  bool ok() const { return ok_; }
 private:
  // Ends an open bar line before any other text is printed, so messages start on a fresh line
  // instead of overwriting the bar.
  void EndBar() {
    if (barShown_) std::fputc('\n', stderr);
    barShown_ = false;
  }
  bool tty_;
  bool barShown_ = false;
  bool ok_ = false;
};

// Resets the mask, then ORs in one item per comma. For example, "app,instruments" sets both bits,
// an empty list leaves 0, and an empty item such as in "app,,all" is rejected.
bool ParseComponents(const std::string& list, unsigned& mask) {
  mask = 0;
  std::stringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (item == "app" || item == "application") mask |= qsetup::kComponentApplication;
    else if (item == "instruments") mask |= qsetup::kComponentInstruments;
    else if (item == "all") mask |= qsetup::kComponentApplication | qsetup::kComponentInstruments;
    else return false;
  }
  return true;
}

// The wizard is tried only when one of these variables is set and non-empty.
bool HaveDisplay() {
  for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Installs Quillon on a handheld: copies the device module that fits its processor and Bluetooth\n"
      "stack, then hands the packages to the application manager. Without --yes the wizard guides you."};
  app.set_version_flag("--version", QUILLON_VERSION_STRING);
  bool yes = false;
  std::string components, device, source;
  app.add_flag("-y,--yes", yes, "install without asking (accepts the licence agreement)");
  CLI::Option* componentsOption = app.add_option("--components", components, "what to install: app, instruments, or all (comma-separated; default app)");
  app.add_option("--device", device, "the handheld directory (default $QUILLON_DEVICE)");
  app.add_option("--source", source, "the folder holding Data1.cab, Data2.cab and the package descriptions "
                                     "(default: the current directory)");
  app.footer("Exit status: 0 installed, 1 the installation failed (the message says why), 2 usage.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version end well; anything else is a usage error.
    return app.exit(e) == 0 ? 0 : 2;
  }

  qsetup::InstallOptions options;
  // Parses only when the option was given, so the default application bit stays otherwise.
  if (componentsOption->count() > 0 && !ParseComponents(components, options.components)) {
    std::fprintf(stderr, "quillon-setup: unknown component in '%s' (choose app, instruments or all)\n",
                 components.c_str());
    return 2;
  }
  // Reached when --components was given but parsed to no bits, for example an empty string.
  if (options.components == 0) {
    std::fprintf(stderr, "quillon-setup: Please specify at least one component to install.\n");
    return 2;
  }
  // --device wins over QUILLON_DEVICE; when both are empty, connecting fails later if the
  // application is chosen.
  if (device.empty()) {
    const char* d = std::getenv("QUILLON_DEVICE");
    if (d) device = d;
  }
  options.device = device;
  if (source.empty()) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      std::fprintf(stderr, "quillon-setup: cannot tell the current directory; give --source\n");
      return 2;
    }
    source = cwd;
  }
  while (source.size() > 1 && source.back() == '/') source.pop_back();
  options.startFolder = source;

  if (yes) {
    TerminalReporter reporter;
    qsetup::RunInstallation(options, reporter);
    return reporter.ok() ? 0 : 1;
  }
  if (!HaveDisplay()) {
    std::fprintf(stderr, "quillon-setup: no display for the wizard; use --yes to install from the command line\n");
    return 2;
  }
  // QApplication is built only on the wizard path, so --yes runs without a display.
  QApplication qapp(argc, argv);
  qsetup::SetupWizard wizard(options);
  wizard.show();
  qapp.exec();
  return wizard.succeeded() ? 0 : 1;
}
