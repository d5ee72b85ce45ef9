#pragma once
// The Phones view: every phone profile, the connection to the phone, what
// the profile knows about its phone, and the profile-wide actions.
#include <QWidget>

class QAction;
class QLabel;
class QMenuBar;
class QTreeWidget;

namespace quillon::ui {
class MainWindow;

class PhonesView : public QWidget {
  Q_OBJECT
 public:
  explicit PhonesView(MainWindow& main);
  void AddMenu(QMenuBar* bar);

  QTreeWidget* List() const { return list_; }
  // The profile chosen in the list (0: none).
  std::uint32_t Selected() const;

  void ConnectSelected();
  void ConnectActualPhone();
  void EditConnectionSettings();
  void EditSettings();
  void RenameSelected();
  void DeleteSelected();
  void ClearPhonebook();
  void ClearMessages();

 private:
  void Fill();
  void ShowDetails();
  void UpdateActions();

  MainWindow& main_;
  QTreeWidget* list_;
  QLabel* details_;
  QAction* connect_;
  QAction* connectActual_;
  QAction* disconnect_;
  QAction* rename_;
  QAction* delete_;
  QAction* clearPhonebook_;
  QAction* clearMessages_;
  QAction* connectionSettings_;
  QAction* settings_;
};

}  // namespace quillon::ui
