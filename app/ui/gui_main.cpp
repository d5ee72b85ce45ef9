// quillon-gui: the desktop front end. It starts the application core on
// its own thread and opens the main window; --demo first starts the
// simulated phone and connects to it, as `quillon demo` does.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <QMessageBox>

#include <memory>

#include "app/core/simulated_phone.h"
#include "app/phonebook/phonebook_service.h"
#include "app/sms/sms_service.h"
#include "app/ui/dialogs.h"
#include "app/ui/logos_view.h"
#include "app/ui/main_window.h"
#include "app/ui/ringtones_view.h"
#include "app/ui/messages_view.h"
#include "app/ui/phonebook_view.h"
#include "device/data/internal_error.h"
#include "platform/paths.h"

using namespace quillon;
using namespace quillon::ui;

// Order matters: the data directory is settled and the stores are registered before the core
// exists. Signals are connected before core.Start so that `started` cannot be missed. After the
// event loop ends, the core is shut down before the error handler is cleared and the simulator
// stopped.
int main(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillon-gui"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillon"));
  QApplication::setApplicationVersion(QStringLiteral(QUILLON_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("quillon-gui"));

  QCommandLineParser args;
  args.setApplicationDescription(QStringLiteral("Quillon: the phonebook, messages and profiles of your mobile phone."));
  args.addHelpOption();
  args.addVersionOption();
  QCommandLineOption home(QStringLiteral("home"),
                          QStringLiteral("Data directory (default: $QUILLON_HOME, else the XDG data directory)."),
                          QStringLiteral("dir"));
  QCommandLineOption demo(QStringLiteral("demo"),
                          QStringLiteral("Start a simulated phone and connect to it (data kept in <data>/demo unless --home)."));
  QCommandLineOption shots(QStringLiteral("screenshots"),
                           QStringLiteral("Once connected (with --demo: to the simulated phone), save a picture of each "
                                          "view as DIR/<view>.png and quit."),
                           QStringLiteral("dir"));
  args.addOption(home);
  args.addOption(demo);
  args.addOption(shots);
  args.process(qapp);

  std::string dir = args.value(home).toStdString();
  // A given --home is also exported as QUILLON_HOME, so code that reads the environment sees the
  // same directory.
  if (!dir.empty()) setenv("QUILLON_HOME", dir.c_str(), 1);
  else dir = qpaths::DataDirectory();
  // --demo without --home uses a "demo" subdirectory, keeping demo data apart from the user's own.
  if (args.isSet(demo) && !args.isSet(home)) dir = qpaths::Join(dir, "demo");
  qpaths::EnsureDirectory(dir);

  RegisterProfileStore(PhonebookStoreHooks());
  RegisterProfileStore(SmsStoreHooks());

  std::unique_ptr<SimulatedPhone> phone;
  if (args.isSet(demo)) {
    phone = std::make_unique<SimulatedPhone>();
    phone->UseDirectory(qpaths::Join(dir, "demo-phone"));
    if (!phone->Start()) {
      QMessageBox::critical(nullptr, QStringLiteral("Quillon"),
                            QStringLiteral("Cannot start the phone simulator %1.")
                                .arg(QString::fromStdString(PhoneSimBinary())));
      // This return happens before the core is created, so there is nothing to shut down yet.
      return 1;
    }
  }

  UiCore core(dir);
  MainWindow window(core);
  // The message is copied into a QString and shown on the window thread through core.Gui. Because
  // the handler holds references to `core` and `window`, it is cleared after the event loop, while
  // both still exist.
  SetInternalErrorHandler([&core, &window](const CString& m) {
    const QString text = Q(m);
    core.Gui([&window, text] { Tell(&window, text, true); });
  });
  int exitCode = 0;
  // On failure the exit code is set to 1 and the loop quits. On success the profile list is
  // refreshed; in demo mode the window then connects over AT serial to the simulator's link, with
  // the first-connect answers and a profile name preset.
  QObject::connect(&core, &UiCore::started, &window, [&](bool ok, const QString& message, const QString& warning) {
    if (!ok) {
      QMessageBox::critical(&window, QStringLiteral("Quillon"), message);
      exitCode = 1;
      qapp.exit(1);
      return;
    }
    if (!warning.isEmpty()) Tell(&window, warning);
    window.RefreshProfiles();
    if (phone) {
      ConnectTarget t;
      t.type = ATSerial;
      t.port = CString::FromUtf8(phone->Link());
      AutoAnswers answers;
      answers.firstConnect = true;
      answers.profileName = QStringLiteral("Demo phone");
      window.ConnectTo(t, answers);
    }
  });
  // The screenshots chain runs connect, then the phonebook sync, then the messages sync, then the
  // messages reload, then the pictures. A failed connect takes the pictures right away and exits
  // with 1.
  if (args.isSet(shots)) {
    const QString out = args.value(shots);
    QDir().mkpath(out);
    // Each view once it shows the phone's data: connect, synchronise the
    // phonebook and the messages, then one picture per view.
    auto take = [&window, &qapp, &exitCode, out] {
      // Something to look at in the editors: a tune and a drawn logo.
      window.Ringtones()->ImportText(QStringLiteral("Quillon:d=4,o=5,b=125:8c6,8e6,8g6,c7,8p,8g6,2c7"));
      window.Logos()->Canvas()->Rectangle(0, 0, 71, 13, true);
      window.Logos()->Canvas()->Text(4, 2, QStringLiteral("Quillon"));
      // processEvents lets the newly shown view paint before grab. Each file is named after the
      // lowercased tab text. A failed save sets the exit code to 1, but the other views are still
      // saved.
      for (int i = 0; i < window.Views()->count(); ++i) {
        window.ShowView(i);
        QCoreApplication::processEvents();
        const QString file = QStringLiteral("%1/%2.png").arg(out, window.Views()->tabText(i).toLower());
        if (!window.grab().save(file)) exitCode = 1;
      }
      qapp.exit(exitCode);
    };
    // The flag is shared by two lambdas that outlive this block. It is set when the messages sync
    // finishes, so only the reload after that sync triggers `take`, and it is reset so `take` runs
    // once.
    auto messagesDone = std::make_shared<bool>(false);
    QObject::connect(&window, &MainWindow::connectFinished, &window, [&window, take, &exitCode](bool ok) {
      if (!ok) {
        exitCode = 1;
        return take();
      }
      window.Phonebook()->Synchronise();
    });
    QObject::connect(window.Phonebook(), &PhonebookView::syncFinished, &window, [&window] { window.Messages()->Synchronise(); });
    QObject::connect(window.Messages(), &MessagesView::syncFinished, &window, [messagesDone] { *messagesDone = true; });
    QObject::connect(window.Messages(), &MessagesView::reloaded, &window, [messagesDone, take] {
      if (*messagesDone) {
        *messagesDone = false;
        take();
      }
    });
  }
  // The core starts only after every signal is connected.
  core.Start();
  window.resize(1024, 700);
  window.show();
  const int rc = qapp.exec();
  core.Shutdown();
  SetInternalErrorHandler({});
  if (phone) phone->Stop();
  // An exit code set by a failure wins over the value returned by exec.
  return exitCode ? exitCode : rc;
}
