// The wizard on Qt's offscreen platform: its pages in order, the refusals
// on the licence and components pages, and an installation whose worker
// reports through the three events.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QTimer>

#include "platform/com/registry.h"
#include "setup/desktop/wizard.h"
#include "tests/setup/setup_test_support.h"

using namespace setuptest;
using qsetup::SetupWizard;

namespace {

// Qt allows only one QApplication per process, so it lives in a function-local static built on
// first call; argc and argv are static because QApplication keeps references to them.
QApplication& App() {
  static int argc = 1;
  static char name[] = "wizard_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Answers the leave-early question without a dialog.
class TestWizard : public SetupWizard {
 public:
  using SetupWizard::SetupWizard;
  // Counts each time the wizard asks about leaving early and returns the preset answer, where
  // false means stay.
  bool ConfirmExit() override {
    ++asked;
    return answer;
  }
  int asked = 0;
  bool answer = false;
};

// First child of type T whose text equals the label exactly, ampersand mnemonic included; nullptr
// when none matches.
template <class T>
T* Find(QWidget* w, const QString& text) {
  for (T* b : w->findChildren<T*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Release folder with both containers, a handheld with a device.conf, and a manager key pointing
// at a recording script, so an install runs end to end without a real manager.
class Wizard : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before any widget is built in the test.
    App();
    home_ = qpaths::MakePrivateTempDirectory();
    setenv("QUILLON_HOME", home_.c_str(), 1);
    fs::path start = fs::path(home_) / "release";
    device_ = fs::path(home_) / "handheld";
    fs::create_directories(device_ / "Windows");
    std::ofstream(device_ / "device.conf") << "processor = 4\nos_version = 3.0\n";
    WriteBytes(start / "Data1.cab", release_.Data1());
    WriteBytes(start / "Data2.cab", release_.Data2());
    WriteRecordingManager(fs::path(home_) / "manager.sh", fs::path(home_) / "manager.record");
    // The manager key's default value names the script, which records its arguments instead of
    // registering anything.
    qreg::SetString(qsetup::kManagerKey, "", (fs::path(home_) / "manager.sh").string());
    options_.startFolder = start.string();
    options_.device = device_.string();
  }
  void TearDown() override { fs::remove_all(home_); }
  std::string home_;
  fs::path device_;
  Release release_;
  qsetup::InstallOptions options_;
};

TEST_F(Wizard, WalksThroughThePagesAndInstalls) {
  TestWizard w(options_);
  w.show();
  EXPECT_EQ(w.currentId(), SetupWizard::kWelcomePage);
  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kLicencePage);
  // Not accepted: no way on.
  EXPECT_FALSE(w.currentPage()->isComplete());
  Find<QRadioButton>(&w, "I &accept the agreement")->setChecked(true);
  EXPECT_TRUE(w.currentPage()->isComplete());
  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kComponentsPage);
  EXPECT_EQ(w.selectedComponents(), qsetup::kComponentApplication);
  Find<QCheckBox>(&w, "Quillon application")->setChecked(false);
  // The refusal shows a message box; close it as soon as it is up.
  QTimer::singleShot(0, [] {
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  // validatePage refuses while no component is checked; the zero-delay timer fires only once the
  // message box's own event loop is running, then closes it.
  EXPECT_FALSE(w.currentPage()->validatePage());
  Find<QCheckBox>(&w, "Quillon application")->setChecked(true);
  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kReadyPage);
  EXPECT_EQ(w.currentPage()->subTitle(), "Quillon will be installed on your computer now");

  // Leaving early asks first; "No" stays.
  w.reject();
  EXPECT_EQ(w.asked, 1);
  EXPECT_TRUE(w.isVisible());

  // Next from the ready page starts the worker on the installing page.
  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kInstallingPage);
  while (!w.finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
  EXPECT_TRUE(w.currentPage()->isComplete());
  EXPECT_TRUE(w.succeeded()) << w.resultText().toStdString();
  EXPECT_EQ(w.resultText().toStdString(), qsetup::texts::kSuccess);
  EXPECT_EQ(w.statusTexts(), (QStringList{qsetup::texts::kGathering, qsetup::texts::kCopying}));
  ASSERT_FALSE(w.progressValues().isEmpty());
  // Progress must never go backwards and must end at exactly 100.
  EXPECT_TRUE(std::is_sorted(w.progressValues().begin(), w.progressValues().end()));
  EXPECT_EQ(w.progressValues().back(), 100);
  // SH without a Bluetooth stack: the SH build of the module alone.
  EXPECT_EQ(ReadBytes(device_ / "Windows" / "Veldrin.dll"), release_.data2[1]);

  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kFinalPage);
  EXPECT_EQ(w.currentPage()->title(), "Completing the setup");
  w.accept();
  EXPECT_FALSE(w.isVisible());
}

// Without device.conf the install cannot describe the handheld, and the wizard ends with the
// not-connected text instead of success.
TEST_F(Wizard, FailureReachesTheFinalPage) {
  fs::remove(device_ / "device.conf");
  TestWizard w(options_);
  w.show();
  w.next();
  Find<QRadioButton>(&w, "I &accept the agreement")->setChecked(true);
  w.next();
  // Components default to the application, so plain next calls pass the components page and the
  // ready page.
  w.next();
  w.next();
  ASSERT_EQ(w.currentId(), SetupWizard::kInstallingPage);
  while (!w.finished()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1000);
  EXPECT_FALSE(w.succeeded());
  EXPECT_EQ(w.resultText().toStdString(), qsetup::texts::kNotConnected);
  // Once the work is over, leaving asks nothing.
  w.reject();
  EXPECT_EQ(w.asked, 0);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
