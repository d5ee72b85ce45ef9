#pragma once
// The profile's settings windows: "Phonebook memories", "Phonebook names"
// and the address-book field settings. Each edits a copy of the profile
// through the profile functions the command line uses too; the Phones view
// writes the copy back through the core when the window is confirmed.
#include <QDialog>

#include "device/data/contact.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QTableWidget;

namespace quillon::ui {

class PhonebookMemoriesWindow : public QDialog {
  Q_OBJECT
 public:
  PhonebookMemoriesWindow(const CProfileItem& profile, QWidget* parent);
  const CProfileItem& Profile() const { return profile_; }

  QListWidget* List() const { return list_; }
  void AddSim();
  void DeleteCurrent();

 private:
  void Fill(int select);
  void ShowFlags();
  CPhonebookProperty* Current();

  CProfileItem profile_;
  QListWidget* list_;
  QCheckBox* sync_;
  QCheckBox* accents_;
};

class PhonebookNamesWindow : public QDialog {
  Q_OBJECT
 public:
  PhonebookNamesWindow(const CProfileItem& profile, QWidget* parent);
  // The profile with the chosen name order.
  CProfileItem Profile() const;
  QComboBox* Order() const { return order_; }

 private:
  CProfileItem profile_;
  QComboBox* order_;
};

// Which address-book field each item type of the phone memory goes to.
class AddressBookFieldsWindow : public QDialog {
  Q_OBJECT
 public:
  AddressBookFieldsWindow(const CProfileItem& profile, QWidget* parent);
  CProfileItem Profile() const;
  QTableWidget* Table() const { return table_; }

 private:
  CProfileItem profile_;
  QTableWidget* table_;
};

}  // namespace quillon::ui
