#pragma once
// The Phonebook view: the current profile's local contacts with their
// memory and marks, search, the contact editor, delete/undelete, vCard
// export, import from the address book, and the synchronisation with its
// progress and conflict windows. The contacts are copies read on the core
// thread; every change is a job there.
#include <QWidget>

#include <functional>
#include <vector>

#include "device/data/contact.h"

class QAction;
class QComboBox;
class QLineEdit;
class QTreeWidget;
class IPOutlookApp;

namespace quillon {
class FilePhonebook;
}

namespace quillon::ui {
class MainWindow;

// One contact as the list shows it.
struct ContactRow {
  std::uint32_t id = 0;
  std::int16_t memory = 1;
  bool isNew = false, deleted = false, changed = false;
  QString name, location;
  CContact contact;  // with its items
};

class PhonebookView : public QWidget {
  Q_OBJECT
 public:
  explicit PhonebookView(MainWindow& main);

  QTreeWidget* List() const { return list_; }
  QLineEdit* Search() const { return search_; }
  const std::vector<ContactRow>& Rows() const { return rows_; }

  void Reload();
  void Synchronise();
  void NewContact();
  void EditSelected();
  void DeleteSelected();
  void UndeleteSelected();
  // Writes the shown contacts of the chosen memory to `file` as vCards.
  void ExportTo(const QString& file);
  void Export();
  void ImportFromAddressBook();

 signals:
  void reloaded();
  void syncFinished(bool ok);

 private:
  void Fill();
  std::vector<std::uint32_t> SelectedIds() const;
  // Runs `change` on the open phonebook on the core thread, then reloads.
  void Change(std::function<bool(FilePhonebook&, const CProfileItem&, IPOutlookApp*)> change,
              const QString& failure);

  MainWindow& main_;
  QComboBox* memory_;
  QLineEdit* search_;
  QTreeWidget* list_;
  std::vector<ContactRow> rows_;
  bool showDeleted_ = false;
};

}  // namespace quillon::ui
