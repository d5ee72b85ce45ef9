#pragma once
// The contact editor: name, memory and the items of the contact model,
// each a type and a text; the memory's own limits are checked by the
// store when the contact is saved.
#include <QDialog>

#include "device/data/contact.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace quillon::ui {

class ContactEditor : public QDialog {
  Q_OBJECT
 public:
  // `isNew`: the memory may still be chosen.
  ContactEditor(const CContact& contact, std::int16_t memory, bool isNew, int nameOrder, QWidget* parent);
  // The name and items as edited, over the contact given.
  CContact Result() const;
  std::int16_t Memory() const;

 private:
  void AddRow(std::uint16_t type, const QString& text);
  CContact base_;
  QLineEdit* first_;
  QLineEdit* last_;
  QComboBox* memory_;
  QTableWidget* items_;
};

// Item types a user can give a contact, in the model's order.
const std::vector<std::uint16_t>& EditableItemTypes();

}  // namespace quillon::ui
