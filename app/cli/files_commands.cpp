// quillon files put: sending a file to the phone over OBEX.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "app/cli/cli.h"
#include "app/core/requests.h"
#include "device/core/records.h"

namespace quillon::cli {
namespace {

constexpr HRESULT kPhoneRefusedFile = MakeStatus(0x81000003u);

// The device module reports the transfer on the connection thread; the
// numbers travel to this thread's queue and are printed from here.
class QueueProgress : public IProgressWindow {
 public:
  explicit QueueProgress(std::uint32_t thread) : thread_(thread) {}
  void PostProgress(std::uint32_t message, std::int32_t percent) override {
    MessageQueue::PostThreadMessage(thread_, Message{message, 0, percent});
  }

 private:
  std::uint32_t thread_;
};

int RunFilesPut(const GlobalOptions& g, const std::string& file) {
  // Refuse what cannot be sent before the phone is woken for it.
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || access(file.c_str(), R_OK) != 0) {
    Error("cannot read " + file);
    return kExitFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    Error(file + " is not a regular file");
    return kExitFailed;
  }
  char resolved[PATH_MAX];
  const std::string path = realpath(file.c_str(), resolved) ? std::string(resolved) : file;
  Session s(g);
  if (int rc = s.Open()) return rc;
  int index = -1;
  if (int rc = ConnectForCommand(s, g, index)) return rc;
  AppCore& app = s.App();

  const bool progress = StderrIsTerminal() && !g.json;
  // The progress window belongs to the request: should the wait end early,
  // the connection thread still reports to it until the phone has answered.
  auto window = std::make_shared<QueueProgress>(MessageQueue::CurrentThreadId());
  const Dispatcher show = [&](const Message& m) {
    if (m.code == kMsgTransferProgress && progress)
      std::fprintf(stderr, "\rSending %s %3ld%%", file.c_str(), static_cast<long>(m.lParam));
  };
  PhoneClient phone(app.Connection().ThreadId(), &app.CancelEvent(), show);
  Reply r{phone.SaveFile(window, reinterpret_cast<std::uint8_t*>(window.get()), CString::FromUtf8(path)), 0};
  if (r.status == APP_E_CANCELLED) {
    if (progress) std::fprintf(stderr, "\n");
    Error("cancelled; the phone may have received part of the file");
    return kExitCancelled;
  }
  if (progress) std::fprintf(stderr, "\n");
  if (FAILED(r.status)) {
    Error(r.status == kPhoneRefusedFile ? "the phone refused " + file
                                        : "cannot send " + file + ": " + StatusText(r.status));
    return ExitFor(r.status);
  }
  if (g.json)
    PrintJson({{"file", path}, {"name", path.substr(path.find_last_of('/') + 1)}, {"size", st.st_size}});
  else
    std::printf("Sent %s (%lld bytes).\n", file.c_str(), static_cast<long long>(st.st_size));
  return kExitOk;
}

CommandRegistrar reg([](CLI::App& app, GlobalOptions& g, int& code) {
  static std::string file;
  auto* files = app.add_subcommand("files", "Files on the phone");
  files->require_subcommand(1);
  auto* put = files->add_subcommand("put", "Send a file to the phone over OBEX (phones with an OBEX inbox)");
  put->add_option("FILE", file, "The file to send; the phone gets it under its name")->required();
  put->callback([&] { code = RunFilesPut(g, file); });
});

}  // namespace
}  // namespace quillon::cli
