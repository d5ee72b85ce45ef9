/*
 * Builds the installer's six-page Qt wizard and runs the installation on a worker thread that
 * reports back only by posting events to the wizard. The components page's two checkboxes give the
 * component mask, and entering the Installing page starts the worker with a copy of the options
 * carrying that mask. Status, progress and done events are handled in event() on the GUI thread,
 * where they are recorded and shown. The done event joins the worker, marks the run finished,
 * re-enables Cancel and lets the Installing page move on. reject() refuses Cancel while the worker
 * runs and asks for confirmation before the end.
 */
#include "setup/desktop/wizard.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWizardPage>

namespace qsetup {
namespace {

const char kWelcomeText[] =
    "This wizard installs Quillon, the phone manager, on your computer device.\n\n"
    "It finds out what the device needs, copies the device module that fits it, and hands the "
    "application's packages to the application manager.\n\n"
    "Select Next to continue, or Cancel to exit Setup.";

// The release process puts the licence terms here; until the project
// publishes them, the page says so rather than claim any.
const char kLicenceText[] =
    "The Quillon developers have not yet published licence terms for this software; until they do, no "
    "rights beyond those the law grants are given.\n\n"
    "Quillon is provided as it is, WITHOUT ANY WARRANTY, to the extent the law permits.";

// ConfirmExit shows this question with No as the default button, so pressing Enter keeps Setup
// running.
const char kExitQuestion[] =
    "Setup is not complete. If you quit now, the program will not be installed.\n\n"
    "You may run the setup again at another time to complete the installation\n\nExit setup?";

// A text handed over by the worker; the wizard owns it from then on.
struct TextEvent : QEvent {
  // The heap string passed in is adopted by the unique_ptr, so it is freed even if the event is
  // deleted without being handled. `second` is 1 or 0 for the done event's success and 0 for
  // status events.
  TextEvent(Type type, QString* text, int second) : QEvent(type), text(text), second(second) {}
  std::unique_ptr<QString> text;
  int second;
};
struct ProgressEvent : QEvent {
  // Always of type kProgressEvent; `percent` goes straight to the 0..100 bar and the record.
  explicit ProgressEvent(int percent) : QEvent(SetupWizard::kProgressEvent), percent(percent) {}
  int percent;
};

// Posts what the installation reports to the wizard's thread.
class PostingReporter : public InstallReporter {
 public:
  // The raw wizard pointer stays usable for the reporter's whole life because the reporter lives
  // inside the worker thread, and the wizard joins that thread before it goes away.
  explicit PostingReporter(SetupWizard* w) : w_(w) {}
  void Status(const std::string& text) override {
    // QCoreApplication::postEvent may be called from any thread; Qt takes ownership of the event
    // and delivers it to event() on the wizard's thread.
    QCoreApplication::postEvent(w_, new TextEvent(SetupWizard::kStatusEvent, new QString(QString::fromStdString(text)), 0));
  }
  void Progress(int percent) override { QCoreApplication::postEvent(w_, new ProgressEvent(percent)); }
  void Finished(const std::string& text, bool ok) override {
    // Success travels as 1 or 0 in `second`; event() treats only 1 as success.
    QCoreApplication::postEvent(w_, new TextEvent(SetupWizard::kDoneEvent, new QString(QString::fromStdString(text)),
                                                 ok ? 1 : 0));
  }
  void MessageBox(const std::string& text) override {
    QString message = QString::fromStdString(text);
    // The QPointer lets the queued lambda find out whether the wizard was deleted before it ran,
    // and do nothing in that case.
    QPointer<SetupWizard> w = w_;
    QMetaObject::invokeMethod(
        w_,
        [w, message] {
          if (!w) return;
          // The box is opened with open(), which returns at once, and it deletes itself when
          // closed, so neither the GUI thread nor the worker waits for the user.
          auto* box = new QMessageBox(QMessageBox::Warning, w->windowTitle(), message, QMessageBox::Ok, w);
          box->setAttribute(Qt::WA_DeleteOnClose);
          box->open();
        },
        Qt::QueuedConnection);
  }
 private:
  SetupWizard* w_;
};

// A page with a title, a subtitle and an optional single body widget; a null body gives a page
// with only the title and subtitle, as used for the ready page.
QWizardPage* TextPage(const QString& title, const QString& subTitle, QWidget* body) {
  auto* page = new QWizardPage;
  page->setTitle(title);
  page->setSubTitle(subTitle);
  auto* layout = new QVBoxLayout(page);
  if (body) layout->addWidget(body);
  return page;
}

}  // namespace

class LicencePage : public QWizardPage {
 public:
  explicit LicencePage(QRadioButton* accept) : accept_(accept) {}
  // Next stays disabled until the accept button is checked; the toggled connection in the
  // constructor makes QWizard ask again whenever the choice changes.
  bool isComplete() const override { return accept_->isChecked(); }
 private:
  QRadioButton* accept_;
};

class ComponentsPage : public QWizardPage {
 public:
  explicit ComponentsPage(SetupWizard* w) : w_(w) {}
  // Next is refused while both checkboxes are clear, that is when the mask is 0, and a modal
  // warning explains why.
  bool validatePage() override {
    if (w_->selectedComponents() != 0) return true;
    QMessageBox::warning(this, w_->windowTitle(), "Please specify at least one component to install.");
    return false;
  }
 private:
  SetupWizard* w_;
};

class InstallingPage : public QWizardPage {
 public:
  explicit InstallingPage(SetupWizard* w) : w_(w) {}
  // Entering the page starts the installation. Because isComplete reads finished_, Next stays
  // disabled until the done event arrives.
  void initializePage() override { w_->StartWorker(); }
  bool isComplete() const override { return w_->finished(); }
 private:
  SetupWizard* w_;
};

// Pages are registered under the PageId values, so QWizard's default page order follows the enum
// from welcome to final.
SetupWizard::SetupWizard(const InstallOptions& options, QWidget* parent) : QWizard(parent), options_(options) {
  setWindowTitle("Quillon Setup");
  setOption(QWizard::NoBackButtonOnLastPage);

  auto* welcome = new QLabel(kWelcomeText);
  welcome->setWordWrap(true);
  setPage(kWelcomePage, TextPage("Welcome to the Quillon Setup Wizard", QString(), welcome));

  accept_ = new QRadioButton("I &accept the agreement");
  auto* decline = new QRadioButton("I &do not accept the agreement");
  // Decline starts checked, so the licence page opens incomplete. The two buttons share a parent
  // once they are in the layout, which makes them exclusive.
  decline->setChecked(true);
  auto* licence = new LicencePage(accept_);
  licence->setTitle("License Agreement");
  auto* text = new QTextBrowser;
  text->setPlainText(kLicenceText);
  auto* licenceLayout = new QVBoxLayout(licence);
  licenceLayout->addWidget(text);
  licenceLayout->addWidget(accept_);
  licenceLayout->addWidget(decline);
  connect(accept_, &QRadioButton::toggled, licence, &QWizardPage::completeChanged);
  setPage(kLicencePage, licence);

  auto* components = new ComponentsPage(this);
  components->setTitle("Select Components");
  application_ = new QCheckBox("Quillon application");
  instruments_ = new QCheckBox("Instruments for playback polyphonic MIDI files (860kB)");
  // The boxes start from the caller's mask; for example, a mask holding only kComponentApplication
  // checks only the application box.
  application_->setChecked(options_.components & kComponentApplication);
  instruments_->setChecked(options_.components & kComponentInstruments);
  auto* componentsLayout = new QVBoxLayout(components);
  componentsLayout->addWidget(application_);
  componentsLayout->addWidget(instruments_);
  setPage(kComponentsPage, components);

  setPage(kReadyPage, TextPage("computer installation", "Quillon will be installed on your computer now", nullptr));

  auto* installing = new InstallingPage(this);
  installing->setTitle("Installing");
  installing->setSubTitle("Please wait while Setup installs Quillon.");
  status_ = new QLabel;
  bar_ = new QProgressBar;
  // The range matches the percentages the worker reports.
  bar_->setRange(0, 100);
  bar_->setValue(0);
  auto* installingLayout = new QVBoxLayout(installing);
  installingLayout->addWidget(status_);
  installingLayout->addWidget(bar_);
  setPage(kInstallingPage, installing);

  result_ = new QLabel;
  result_->setWordWrap(true);
  auto* final = TextPage("Completing the setup", "Select Finish to exit Setup", result_);
  final->setFinalPage(true);
  setPage(kFinalPage, final);
}

SetupWizard::~SetupWizard() {
  if (worker_.joinable()) worker_.join();
}

// ORs one bit for each checked box; the result is 0 when neither is checked.
unsigned SetupWizard::selectedComponents() const {
  return (application_->isChecked() ? kComponentApplication : 0u) |
         (instruments_->isChecked() ? kComponentInstruments : 0u);
}

void SetupWizard::StartWorker() {
  // A thread that is still joinable means a run was started and not yet joined, so a second start
  // is skipped.
  if (worker_.joinable()) return;
  // Leaving while files are being copied would leave half an installation;
  // the work is short, so Cancel waits for it.
  button(QWizard::CancelButton)->setEnabled(false);
  // Back is disabled too, so the user cannot leave the page while the worker runs.
  button(QWizard::BackButton)->setEnabled(false);
  // The worker gets its own copy of the options, with the mask taken from the widgets here on the
  // GUI thread, so it never touches widgets or options_.
  InstallOptions options = options_;
  options.components = selectedComponents();
  worker_ = std::thread([this, options] {
    PostingReporter reporter(this);
    RunInstallation(options, reporter);
  });
}

bool SetupWizard::event(QEvent* e) {
  if (e->type() == kStatusEvent) {
    // The string is moved out of the event, so this handler frees it when it returns.
    std::unique_ptr<QString> text = std::move(static_cast<TextEvent*>(e)->text);
    statusTexts_ << *text;
    status_->setText(*text);
    return true;
  }
  if (e->type() == kProgressEvent) {
    int percent = static_cast<ProgressEvent*>(e)->percent;
    progressValues_ << percent;
    bar_->setValue(percent);
    return true;
  }
  if (e->type() == kDoneEvent) {
    auto* done = static_cast<TextEvent*>(e);
    std::unique_ptr<QString> text = std::move(done->text);
    if (worker_.joinable()) worker_.join();  // the worker's last act was to post this
    finished_ = true;
    // Only a 1 in `second` counts as success.
    succeeded_ = done->second == 1;
    resultText_ = *text;
    result_->setText(*text);
    button(QWizard::CancelButton)->setEnabled(true);
    // completeChanged makes QWizard call isComplete again, which now returns true and enables
    // Next.
    if (auto* p = page(kInstallingPage)) emit p->completeChanged();
    return true;
  }
  // Every other event, including Qt's own, goes to the base class.
  return QWizard::event(e);
}

bool SetupWizard::ConfirmExit() {
  return QMessageBox::question(this, windowTitle(), kExitQuestion, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void SetupWizard::reject() {
  // While the worker runs and no done event has arrived, Cancel, Escape and closing the window all
  // do nothing.
  if (worker_.joinable() && !finished_) return;
  // On the final page, or once the run has ended, the wizard closes without asking; otherwise the
  // user must confirm with Yes.
  if (currentId() == kFinalPage || finished_ || ConfirmExit()) QWizard::reject();
}

}  // namespace qsetup
