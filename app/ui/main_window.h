#pragma once
// The main window: the six views, the status bar fed by the connection
// thread's polling, and the flows that involve more than one view
// (connecting, the current profile).
#include <QMainWindow>

#include <optional>
#include <vector>

#include "app/core/connect.h"
#include "app/ui/ui_core.h"

class QLabel;
class QProgressBar;
class QTabWidget;

namespace quillon::ui {

class PhonesView;
class PhonebookView;
class MessagesView;
class DialerView;
class RingtonesView;
class LogosView;

// Answers a scripted start gives instead of asking (the demo).
struct AutoAnswers {
  bool firstConnect = false;
  std::optional<QString> profileName;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(UiCore& core, QWidget* parent = nullptr);

  UiCore& Core() { return core_; }
  // The profile shown in the profile-bound views (0: none).
  std::uint32_t CurrentProfile() const { return currentProfile_; }
  const std::vector<CProfileItem>& Profiles() const { return profiles_; }
  const CProfileItem* Profile(std::uint32_t id) const;
  bool Connected() const { return core_.Connected(); }
  bool Busy() const { return busy_; }
  // The levels the polling last reported (-1: unknown or not connected).
  int SignalLevel() const { return signalLevel_; }
  int BatteryLevel() const { return batteryLevel_; }

  // Runs the connect sequence for `target` with its progress window.
  void ConnectTo(const ConnectTarget& target, AutoAnswers answers = {});
  void Disconnect();
  // Re-reads the profile list from the core.
  void RefreshProfiles();
  void SelectProfile(std::uint32_t id);
  void ShowView(int index);

  PhonesView* Phones() const { return phones_; }
  PhonebookView* Phonebook() const { return phonebook_; }
  MessagesView* Messages() const { return messages_; }
  DialerView* Dialer() const { return dialer_; }
  RingtonesView* Ringtones() const { return ringtones_; }
  LogosView* Logos() const { return logos_; }
  QTabWidget* Views() const { return tabs_; }

 signals:
  void profilesChanged();
  void currentProfileChanged(quint32 id);
  void connectionChanged(bool connected);
  void connectFinished(bool ok);
  // A connect the user answered created profile `id`.
  void profileCreated(quint32 id);

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void BuildStatusBar();
  void BuildMenus();

  UiCore& core_;
  QTabWidget* tabs_;
  PhonesView* phones_;
  PhonebookView* phonebook_;
  MessagesView* messages_;
  DialerView* dialer_;
  RingtonesView* ringtones_;
  LogosView* logos_;
  QLabel* state_;
  QLabel* model_;
  QProgressBar* signal_;
  QProgressBar* battery_;
  std::vector<CProfileItem> profiles_;
  std::uint32_t currentProfile_ = 0;
  bool busy_ = false;
  int signalLevel_ = -1;
  int batteryLevel_ = -1;
  bool closing_ = false;
};

}  // namespace quillon::ui
