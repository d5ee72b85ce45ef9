#pragma once
// The Phones view: every phone profile, the connection to the phone, what
// the profile knows about its phone, and the profile-wide actions.
#include <QWidget>

#include <functional>

#include "device/data/contact.h"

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
  void ShowPhoneInfo();
  // The profile's settings windows, for the selected profile (`id` 0).
  // `then` runs once the window closed, however it closed.
  void EditMemories(std::uint32_t id = 0, std::function<void()> then = {});
  void EditNames(std::uint32_t id = 0, std::function<void()> then = {});
  void EditAddressBookFields(std::uint32_t id = 0, std::function<void()> then = {});

 private:
  // Shows `window` over a copy of profile `id`; when confirmed, `apply`
  // moves what the window edits into the stored profile on the core thread.
  template <class Window>
  void EditProfile(std::uint32_t id, void (*apply)(CProfileItem& stored, const CProfileItem& edited),
                   std::function<void()> then);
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
  QAction* info_;
  QAction* memories_;
  QAction* names_;
  QAction* fields_;
};

}  // namespace quillon::ui
