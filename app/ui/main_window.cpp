/*
 * Builds the application window: one tab per view, a status bar showing connection state, phone
 * model, signal and battery, and menus whose View entries switch tabs. Signals from UiCore update
 * those status widgets and pass connection changes on to the views through connectionChanged.
 * Profile and connection work is posted to the core thread with Post, and its results come back
 * through Gui, where profiles_ and the current profile are updated. ConnectTo also lets the
 * connect code on the core thread ask the user questions and drive a progress window.
 */
#include "app/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/ui/dialer_view.h"
#include "app/ui/dialogs.h"
#include "app/ui/logos_view.h"
#include "app/ui/ringtones_view.h"
#include "app/ui/phones_view.h"
#include "app/ui/progress_window.h"
#include "app/ui/messages_view.h"
#include "app/ui/phonebook_view.h"
#include "device/status_text.h"

namespace quillon::ui {


MainWindow::MainWindow(UiCore& core, QWidget* parent) : QMainWindow(parent), core_(core) {
  setObjectName(QStringLiteral("mainWindow"));
  setWindowTitle(QStringLiteral("Quillon"));
  setMinimumSize(640, 480);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("views"));
  phones_ = new PhonesView(*this);
  phonebook_ = new PhonebookView(*this);
  messages_ = new MessagesView(*this);
  dialer_ = new DialerView(*this);
  ringtones_ = new RingtonesView(*this);
  logos_ = new LogosView(*this);
  // Tabs are added in a different order from creation, and the View menu's Alt shortcuts follow
  // tab order, so Logos is Alt+5 and Ringtones Alt+6.
  tabs_->addTab(phones_, QStringLiteral("Phones"));
  tabs_->addTab(phonebook_, QStringLiteral("Phonebook"));
  tabs_->addTab(messages_, QStringLiteral("Messages"));
  tabs_->addTab(dialer_, QStringLiteral("Dialer"));
  tabs_->addTab(logos_, QStringLiteral("Logos"));
  tabs_->addTab(ringtones_, QStringLiteral("Ringtones"));
  setCentralWidget(tabs_);
  BuildStatusBar();
  // BuildMenus makes one View entry per tab, so it must run after all tabs are added.
  BuildMenus();

  connect(&core_, &UiCore::batteryChanged, this, [this](int level) {
    batteryLevel_ = level;
    // A negative level means unknown: the bar shows 0 and a dash instead of a percentage.
    battery_->setValue(std::max(level, 0));
    battery_->setFormat(level < 0 ? tr("Battery: –") : tr("Battery: %p%"));
  });
  connect(&core_, &UiCore::signalChanged, this, [this](int level) {
    signalLevel_ = level;
    signal_->setValue(std::max(level, 0));
    signal_->setFormat(level < 0 ? tr("Signal: –") : tr("Signal: %p%"));
  });
  connect(&core_, &UiCore::modelChanged, this, [this](const QString& model, bool up) {
    state_->setText(up ? tr("Connected") : QStringLiteral("Not connected"));
    model_->setText(model);
    // On disconnect the stored levels go back to -1, the unknown value; the bars themselves change
    // only on the next batteryChanged or signalChanged.
    if (!up) signalLevel_ = batteryLevel_ = -1;
    emit connectionChanged(up);
  });
  connect(&core_, &UiCore::linkLost, this, [this] {
    state_->setText(QStringLiteral("Not connected"));
    model_->clear();
    signalLevel_ = batteryLevel_ = -1;
    statusBar()->showMessage(tr("The connection to the phone was lost"), 10000);
    emit connectionChanged(false);
  });
  connect(&core_, &UiCore::busyChanged, this, [this](bool busy) { busy_ = busy; });
  connect(&core_, &UiCore::profilesChanged, this, &MainWindow::RefreshProfiles);
  connect(&core_, &UiCore::messageStored, this, [this](quint32, quint32, const QString& from) {
    statusBar()->showMessage(from.isEmpty() ? tr("New message") : tr("New message from %1").arg(from), 15000);
  });
}

void MainWindow::BuildStatusBar() {
  state_ = new QLabel(QStringLiteral("Not connected"), this);
  state_->setObjectName(QStringLiteral("connectionState"));
  model_ = new QLabel(this);
  model_->setObjectName(QStringLiteral("model"));
  auto level = [this](const QString& name, const QString& text) {
    auto* bar = new QProgressBar(this);
    bar->setObjectName(name);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setFormat(text);
    bar->setTextVisible(true);
    bar->setMaximumWidth(140);
    return bar;
  };
  signal_ = level(QStringLiteral("signal"), tr("Signal: –"));
  battery_ = level(QStringLiteral("battery"), tr("Battery: –"));
  statusBar()->addPermanentWidget(model_);
  statusBar()->addPermanentWidget(state_);
  statusBar()->addPermanentWidget(signal_);
  statusBar()->addPermanentWidget(battery_);
}

void MainWindow::BuildMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  QAction* quit = file->addAction(tr("&Quit"), this, &QWidget::close);
  quit->setShortcut(QKeySequence::Quit);
  QMenu* view = menuBar()->addMenu(tr("&View"));
  for (int i = 0; i < tabs_->count(); ++i) {
    QAction* a = view->addAction(tabs_->tabText(i), this, [this, i] { ShowView(i); });
    // Alt+1 … Alt+6 switch views from anywhere.
    a->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
  }
  phones_->AddMenu(menuBar());
}

void MainWindow::ShowView(int index) { tabs_->setCurrentIndex(index); }

const CProfileItem* MainWindow::Profile(std::uint32_t id) const {
  for (const CProfileItem& p : profiles_)
    if (p.m_nId == id) return &p;
  return nullptr;
}

void MainWindow::RefreshProfiles() {
  // Profiles are read on the core thread. The last used profile is kept if it still exists, else
  // the first in the list is used, else 0 when there are none.
  core_.Post([this](AppCore& app) {
    std::vector<CProfileItem> list = app.Profiles().Items();
    std::uint32_t current = app.GetSettings().lastProfile;
    if (app.Profiles().Find(current) < 0) current = list.empty() ? 0 : list.front().m_nId;
    core_.Gui([this, list, current] {
      profiles_ = list;
      emit profilesChanged();
      SelectProfile(current);
    });
  });
}

void MainWindow::SelectProfile(std::uint32_t id) {
  // An id not in profiles_ becomes 0, meaning no profile. The setting is saved, and
  // currentProfileChanged emitted, only when the id actually changes, and 0 is never stored as
  // lastProfile.
  if (id != 0 && !Profile(id)) id = 0;
  const bool changed = id != currentProfile_;
  currentProfile_ = id;
  if (changed) {
    core_.Post([id](AppCore& app) {
      if (id) app.GetSettings().lastProfile = id;
    });
    emit currentProfileChanged(id);
  }
}

void MainWindow::ConnectTo(const ConnectTarget& target, AutoAnswers answers) {
  QStringList steps;
  for (const char* s : kConnectSteps) steps << QString::fromLatin1(s);
  auto* progress = new ProgressWindow(QStringLiteral("Connecting"), steps, this);
  progress->open();
  QPointer<ProgressWindow> window(progress);
  // Post returns the job id used below for cancelling. The ui callbacks run on the core thread
  // inside ConnectPhone.
  const std::uint64_t job = core_.Post([this, target, answers, window](AppCore& app) {
    ConnectUi ui;
    ui.confirm = [this, answers](const std::string& question) {
      // firstConnect answers every confirmation with yes and shows no dialog. Otherwise Ask hands
      // the question to a yes/no dialog on the window thread and returns its answer, with false
      // passed as the default.
      if (answers.firstConnect) return true;
      return core_.Ask<bool>([this, question](std::function<void(bool)> reply) {
        AskYesNo(this, QString::fromStdString(question), reply);
      }, false);
    };
    ui.askProfileName = [this, answers](const CString& prompt) -> std::optional<CString> {
      // A scripted profile name is used as given; otherwise a dialog asks for one, and closing it
      // without a name gives nullopt.
      if (answers.profileName) return C(*answers.profileName);
      auto name = core_.Ask<std::optional<QString>>([this, prompt](std::function<void(std::optional<QString>)> reply) {
        AskProfileName(this, Q(prompt), QString(), reply);
      }, std::nullopt);
      if (!name) return std::nullopt;
      return C(*name);
    };
    ui.progress = [this, window](int step, const CString& text, StepState s) {
      const auto state = s == StepState::Running     ? ProgressWindow::State::Running
                         : s == StepState::Succeeded ? ProgressWindow::State::Succeeded
                                                     : ProgressWindow::State::Failed;
      const QString t = Q(text);
      // The progress window may already be closed, so the step is shown only while the QPointer
      // still holds it.
      core_.Gui([window, step, t, state] {
        if (window) window->SetStep(step, t, state);
      });
    };
    ui.warn = [this](const std::string& m) {
      const QString t = QString::fromStdString(m);
      core_.Gui([this, t] { Tell(this, t); });
    };
    ConnectOutcome out = ConnectPhone(app, target, ui);
    std::vector<CProfileItem> list = app.Profiles().Items();
    // A negative profileIndex means no profile and gives id 0.
    const std::uint32_t id = out.profileIndex >= 0 ? list[static_cast<std::size_t>(out.profileIndex)].m_nId : 0;
    QString error;
    // Cancelling, declining or a wrong phone produce no error message; other failures do, and
    // LINK_E_OPEN gets a text naming the port.
    if (FAILED(out.status) && !out.cancelled && !out.declined && !out.wrongPhone) {
      error = tr("Cannot connect the phone: %1").arg(QString::fromStdString(DescribeStatus(out.status, StatusOperation::kConnect)));
      if (out.status == LINK_E_OPEN) error = tr("Cannot open %1. Does it exist, and may you use it?").arg(Q(target.port));
    }
    // A success without a profile does not count as connected, and the core's connected profile is
    // then set to 0.
    const bool ok = SUCCEEDED(out.status) && id != 0;
    core_.SetConnectedProfile(ok ? id : 0);
    // A scripted start (the demo) answers for the user and opens no windows.
    const bool created = ok && out.newProfile && !answers.profileName;
    // Everything after ConnectPhone is applied on the window thread in one step: the progress
    // window is finished, profiles are refreshed and the state is updated, then the signals are
    // emitted.
    core_.Gui([this, window, list, id, error, ok, created] {
      if (window) window->Finish();
      profiles_ = list;
      emit profilesChanged();
      if (id) SelectProfile(id);
      if (ok) {
        core_.NoteConnected(true);
        state_->setText(tr("Connected"));
        emit connectionChanged(true);
      }
      if (!error.isEmpty()) Tell(this, error, true);
      emit connectFinished(ok);
      if (created) emit profileCreated(id);
    });
  });
  // This is connected after Post because it needs the job id; a cancel request asks the core to
  // stop that job.
  connect(progress, &ProgressWindow::cancelRequested, this, [this, job] { core_.Cancel(job); });
}

void MainWindow::Disconnect() {
  core_.Post([this](AppCore& app) {
    app.Phone().Disconnect();
    core_.SetConnectedProfile(0);
  });
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // closing_ makes core_.Shutdown() run only once even if closing is requested again; the close is
  // always accepted.
  if (!closing_) {
    closing_ = true;
    core_.Shutdown();
  }
  e->accept();
}

}  // namespace quillon::ui
