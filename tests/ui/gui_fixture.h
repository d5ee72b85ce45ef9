#pragma once
// The desktop application in-process against the simulated phone: one
// QApplication for the test program (offscreen unless a display is asked
// for), a private data directory, the core started and the main window.
// Questions are answered the way a user would: by finding the window-modal
// dialog and pressing its buttons.
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/simulated_phone.h"
#include "app/ui/main_window.h"
#include "tests/support/test_support.h"

// Failures show the text, not the bytes of the object.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// Waits (serving events) until `actual` equals `expected`, then compares
// them as a test assertion. Qt's own QTRY_ macros only return from the
// function on failure, which a GoogleTest test would take for a pass.
#define ASSERT_EQ_SOON(actual, expected, ms)                            \
  do {                                                                  \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (ms)); \
    ASSERT_EQ((actual), (expected));                                    \
  } while (0)
#define ASSERT_TRUE_SOON(condition, ms) \
  ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(condition); }, (ms))) << #condition
#define EXPECT_EQ_SOON(actual, expected, ms)                            \
  do {                                                                  \
    (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (ms)); \
    EXPECT_EQ((actual), (expected));                                    \
  } while (0)

namespace qtest {

// The one QApplication of the test program.
QApplication& GuiApplication();

class GuiFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The simulator's arguments and how the window connects to it: an AT
  // phone on a cable unless a test suite says otherwise.
  virtual std::vector<std::string> PhoneArguments() const { return {}; }
  virtual ConnectionType PhoneConnection() const { return ATSerial; }

  // Starts the core and the window on the home; true when start-up is done.
  bool Open();
  // Closes the window, which ends the core (writing back what changed).
  void Close();
  // Connects the simulated phone through the window, answering the first
  // connect question and naming a new profile `name`.
  bool ConnectPhone(const QString& name = QStringLiteral("Sim"));

  // The window-modal dialog of type T with that object name, once shown.
  template <class T>
  T* WaitForDialog(const char* objectName, int timeoutMs = 20000) {
    T* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<T*>(w); d && d->isVisible() && d->objectName() == QLatin1String(objectName)) {
              found = d;
              return true;
            }
          return false;
        },
        timeoutMs);
    return found;
  }
  // Presses the Yes (or No) button of the next question.
  bool Answer(bool yes);

  std::unique_ptr<TempDir> home_;
  quillon::SimulatedPhone phone_;
  std::unique_ptr<quillon::ui::UiCore> core_;
  std::unique_ptr<quillon::ui::MainWindow> window_;
};

}  // namespace qtest
