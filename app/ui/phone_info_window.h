#pragma once
// The phone information window: what the connected phone reports about
// itself, read afresh through the typed client when the window opens, and
// its levels as the connection thread's polling reports them.
#include <QDialog>
#include <QString>

#include <utility>
#include <vector>

class QFormLayout;
class QLabel;

namespace quillon {
class AppCore;
}

namespace quillon::ui {

class UiCore;

// One line of the window: what, and the phone's answer ("" when the phone
// gave none).
using InfoRow = std::pair<QString, QString>;

// Core thread: asks the connected phone the questions the command line's
// info asks, in the same order. Empty when the phone is not connected.
std::vector<InfoRow> ReadPhoneInfo(AppCore& app);

class PhoneInfoWindow : public QDialog {
  Q_OBJECT
 public:
  // `signal` and `battery`: the levels last polled (-1 unknown).
  PhoneInfoWindow(UiCore& core, int signal, int battery, QWidget* parent);
  // The value shown for `what` (null until the phone answered).
  QString Value(const QString& what) const;

 private:
  void Show(const std::vector<InfoRow>& rows);

  QFormLayout* form_;
  QLabel* state_;
  QLabel* signal_;
  QLabel* battery_;
};

}  // namespace quillon::ui
