#pragma once
// The contact editor: name, memory and the items of the contact model,
// each a type and a text; the memory's own limits are checked by the
// store when the contact is saved.
#include <QDialog>

#include <map>
#include <vector>

#include "device/data/contact.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace quillon::ui {

class ContactEditor : public QDialog {
  Q_OBJECT
 public:
  // `isNew`: the memory may still be chosen. `types`: the item types each
  // memory offers (the profile's description of it); new items get one
  // of the memory's types.
  ContactEditor(const CContact& contact, std::int16_t memory, bool isNew, int nameOrder,
                std::map<std::int16_t, std::vector<std::uint16_t>> types, QWidget* parent);
  // The name and items as edited, over the contact given.
  CContact Result() const;
  std::int16_t Memory() const;

 private:
  void AddRow(std::uint16_t type, const QString& text);
  const std::vector<std::uint16_t>& Types() const;
  CContact base_;
  std::map<std::int16_t, std::vector<std::uint16_t>> types_;
  QLineEdit* first_;
  QLineEdit* last_;
  QComboBox* memory_;
  QTableWidget* items_;
};

// Item types a user can give a contact when the memory does not say.
const std::vector<std::uint16_t>& EditableItemTypes();
// The item types a profile's memories offer.
std::map<std::int16_t, std::vector<std::uint16_t>> MemoryItemTypes(const CProfileItem& profile);

}  // namespace quillon::ui
