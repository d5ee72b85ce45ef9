#pragma once
// The application's small windows: questions a job asks through the core
// (answered asynchronously, so the window thread never nests an event
// loop), the connection settings and the application settings.
#include <QAction>
#include <QDialog>
#include <QKeySequence>
#include <QString>

#include <functional>
#include <optional>

#include "app/core/connect.h"
#include "app/core/settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace quillon::ui {

QString Q(const CString& s);
CString C(const QString& s);

// A view's own action: named for tests, its shortcut working while the
// view (or a child) has the focus, so that each view can use Ctrl+N and
// Delete for its own objects.
template <class View, class Slot>
QAction* ViewAction(View* view, const QString& text, const QString& name, const QKeySequence& key, Slot slot) {
  auto* a = new QAction(text, view);
  a->setObjectName(name);
  a->setShortcut(key);
  a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(a, &QAction::triggered, view, slot);
  view->addAction(a);
  return a;
}

// Yes/No; `answer` gets true for Yes. Window-modal over `parent`.
void AskYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answer, bool warning = false);
// A message the user acknowledges.
void Tell(QWidget* parent, const QString& text, bool error = false);
// The "New profile" window: a name, or nullopt for Cancel. An empty name
// is refused with "Please write correct name" and asked again.
void AskProfileName(QWidget* parent, const QString& prompt, const QString& suggestion,
                    std::function<void(std::optional<QString>)> answer);

// Connection type, port, Bluetooth address, IrMC and the phone family of a
// connection (the settings' own, or a profile's).
struct ConnectionChoice {
  ConnectionType type = ATSerial;
  QString port;
  QString bdAddr;  // "00:11:22:33:44:55"
  bool irmc = false;
  int phoneFamily = 0;
};

class ConnectionSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  ConnectionSettingsDialog(const ConnectionChoice& c, QWidget* parent);
  ConnectionChoice Choice() const;

 private:
  void Validate();
  QComboBox* type_;
  QComboBox* family_;
  QLineEdit* port_;
  QLineEdit* bd_;
  QCheckBox* irmc_;
};

// The parts of the settings the user chooses in the settings window.
class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  SettingsDialog(const Settings& s, QWidget* parent);
  // Copies the choices into `s` (other items untouched).
  void Apply(Settings& s) const;

 private:
  QCheckBox* reports_;
  QCheckBox* saveSent_;
  QCheckBox* deleteFromBook_;
  QCheckBox* showDeleted_;
  QCheckBox* eraseInbox_;
  QComboBox* nameView_;
  QComboBox* validity_;
  QLineEdit* smsSound_;
};

// "00:11:22:33:44:55" as six bytes; false when it is not one.
bool ParseAddress(const QString& text, std::array<std::uint8_t, 6>& out);
QString FormatAddress(const std::array<std::uint8_t, 6>& a);
// A connection type's words for a user ("General, %s" ...), port filled in.
QString DescribeConnection(std::uint32_t type, const QString& port);

}  // namespace quillon::ui
