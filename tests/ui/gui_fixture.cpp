/*
 * Runs the desktop application in-process for UI tests, with one lazily created QApplication and a
 * fresh data directory and simulator for each test. Its helpers open the main window and drive the
 * connect flow by clicking its dialogs. Open must come before ConnectPhone.
 */
#include "tests/ui/gui_fixture.h"

#include <cstdlib>

#include "app/core/app_core.h"
#include "app/phonebook/phonebook_service.h"
#include "app/sms/sms_service.h"

namespace qtest {

QApplication& GuiApplication() {
  // Created once and never deleted, so every test shares it; the profile stores are registered
  // before the application exists.
  static QApplication* app = [] {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The phone is driven with the time-outs the application ships with.
    unsetenv("QUILLON_TEST_SCALE");
    // argc and argv are static because QApplication keeps references to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "quillon-gui-tests";
    static char* argv[] = {name, nullptr};
    quillon::RegisterProfileStore(quillon::PhonebookStoreHooks());
    quillon::RegisterProfileStore(quillon::SmsStoreHooks());
    return new QApplication(argc, argv);
  }();
  return *app;
}

void GuiFixture::SetUp() {
  GuiApplication();
  home_ = std::make_unique<TempDir>();
  ASSERT_TRUE(phone_.Start(PhoneArguments()));
}

void GuiFixture::TearDown() {
  Close();
  phone_.Stop();
}

bool GuiFixture::Open() {
  core_ = std::make_unique<quillon::ui::UiCore>(home_->path());
  window_ = std::make_unique<quillon::ui::MainWindow>(*core_);
  QSignalSpy started(core_.get(), &quillon::ui::UiCore::started);
  core_->Start();
  window_->resize(1024, 700);
  window_->show();
  if (!started.wait(20000)) return false;
  // The first argument of started reports whether start-up succeeded; a timeout or false makes
  // Open fail.
  if (!started.first().at(0).toBool()) return false;
  window_->RefreshProfiles();
  return true;
}

void GuiFixture::Close() {
  if (window_) window_->close();
  window_.reset();
  core_.reset();
}

bool GuiFixture::Answer(bool yes) {
  auto* box = WaitForDialog<QMessageBox>("question");
  if (!box) return false;
  box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
  return true;
}

bool GuiFixture::ConnectPhone(const QString& name) {
  QSignalSpy finished(window_.get(), &quillon::ui::MainWindow::connectFinished);
  quillon::ConnectTarget t;
  t.type = PhoneConnection();
  t.port = CString::FromUtf8(phone_.Link());
  // The confirm question, the naming dialog and the two settings dialogs after connecting are
  // expected only while no profile exists yet.
  const bool first = window_->Profiles().empty();
  window_->ConnectTo(t);
  if (first) {
    if (!Answer(true)) return false;
    auto* d = WaitForDialog<QInputDialog>("newProfile");
    if (!d) return false;
    d->setTextValue(name);
    d->accept();
  }
  // connectFinished may already have fired while the dialogs were handled, so the spy is checked
  // before waiting.
  if (finished.isEmpty() && !finished.wait(30000)) return false;
  if (!finished.first().at(0).toBool()) return false;
  if (first) {
    // The new profile's settings windows follow; keep what they propose.
    for (const char* name : {"phonebookNames", "addressBookFields"}) {
      auto* w = WaitForDialog<QDialog>(name);
      if (!w) return false;
      w->accept();
    }
  }
  return true;
}

}  // namespace qtest
