/*
 * Runs the contact editing dialog: first and last name fields in the order nameOrder selects, a
 * memory chooser that only a new contact may change, and a two-column table whose rows hold a type
 * combo and a text cell. The types offered come from the per-memory lists built by
 * MemoryItemTypes, with EditableItemTypes as fallback. Result starts from a copy of the contact
 * passed in and replaces its names and items with what the widgets hold.
 */
#include "app/ui/contact_editor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/ui/dialogs.h"
#include "device/core/records.h"

namespace quillon::ui {

const std::vector<std::uint16_t>& EditableItemTypes() {
  static const std::vector<std::uint16_t> types = {PIT_GENERAL, PIT_MOBILE, PIT_HOME,  PIT_OFFICE, PIT_FAX,
                                                   PIT_FAX2,    PIT_EMAIL,  PIT_EMAIL2, PIT_WEB,   PIT_JOBTITLE,
                                                   PIT_ORG,     PIT_NOTE,   PIT_ADDRESS, PIT_STREET, PIT_CITY,
                                                   PIT_POSTAL,  PIT_STATE};
  return types;
}

// Collects each memory's distinct item types in first-seen order; every memory other than
// kMemoryPhone is filed under kMemorySim.
std::map<std::int16_t, std::vector<std::uint16_t>> MemoryItemTypes(const CProfileItem& profile) {
  std::map<std::int16_t, std::vector<std::uint16_t>> out;
  for (const CPhonebookProperty& m : profile.m_memories) {
    auto& list = out[m.m_nMemory == kMemoryPhone ? kMemoryPhone : kMemorySim];
    for (const SPhonebookItem& i : m.m_items)
      if (std::find(list.begin(), list.end(), i.type) == list.end()) list.push_back(i.type);
  }
  return out;
}

// Falls back to the full list when the chosen memory has no list or an empty one, so
// Types().front() in the add handler always has a value.
const std::vector<std::uint16_t>& ContactEditor::Types() const {
  auto it = types_.find(Memory());
  return it != types_.end() && !it->second.empty() ? it->second : EditableItemTypes();
}

ContactEditor::ContactEditor(const CContact& contact, std::int16_t memory, bool isNew, int nameOrder,
                             std::map<std::int16_t, std::vector<std::uint16_t>> types, QWidget* parent)
    : QDialog(parent), base_(contact), types_(std::move(types)) {
  setObjectName(QStringLiteral("contactEditor"));
  setWindowTitle(isNew ? tr("New contact") : tr("Contact"));
  auto* form = new QFormLayout;
  first_ = new QLineEdit(Q(contact.m_strFirstName), this);
  first_->setObjectName(QStringLiteral("firstName"));
  last_ = new QLineEdit(Q(contact.m_strLastName), this);
  last_->setObjectName(QStringLiteral("lastName"));
  // nameOrder 2 puts the last name first; any other value puts the first name first.
  if (nameOrder == 2) {
    form->addRow(tr("&Last name:"), last_);
    form->addRow(tr("&First name:"), first_);
  } else {
    form->addRow(tr("&First name:"), first_);
    form->addRow(tr("&Last name:"), last_);
  }
  memory_ = new QComboBox(this);
  memory_->setObjectName(QStringLiteral("memory"));
  memory_->addItem(QStringLiteral("Phone memory"), kMemoryPhone);
  memory_->addItem(QStringLiteral("SIM card"), kMemorySim);
  memory_->setCurrentIndex(memory == kMemoryPhone ? 0 : 1);
  memory_->setEnabled(isNew);
  form->addRow(tr("&Memory:"), memory_);

  items_ = new QTableWidget(0, 2, this);
  items_->setObjectName(QStringLiteral("items"));
  items_->setHorizontalHeaderLabels({tr("Type"), tr("Text")});
  items_->horizontalHeader()->setStretchLastSection(true);
  items_->verticalHeader()->hide();
  items_->setTabKeyNavigation(false);  // Tab leaves the table, arrows move inside it
  for (int i = 0; i < contact.GetItemsCount(); ++i) AddRow(contact.GetItemTypeAt(i), Q(contact.GetItemTextAt(i, false)));
  auto* add = new QPushButton(tr("&Add item"), this);
  add->setObjectName(QStringLiteral("addItem"));
  auto* remove = new QPushButton(tr("&Remove item"), this);
  connect(add, &QPushButton::clicked, this, [this] {
    // The new row takes the first offered type and opens its text cell for editing at once.
    AddRow(Types().front(), QString());
    items_->setCurrentCell(items_->rowCount() - 1, 1);
    items_->editItem(items_->item(items_->rowCount() - 1, 1));
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (items_->currentRow() >= 0) items_->removeRow(items_->currentRow());
  });
  auto* itemButtons = new QHBoxLayout;
  itemButtons->addWidget(add);
  itemButtons->addWidget(remove);
  itemButtons->addStretch();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // OK is enabled only while the trimmed first and last names are not both empty.
  auto validate = [this, buttons] {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!(first_->text().trimmed() + last_->text().trimmed()).isEmpty());
  };
  connect(first_, &QLineEdit::textChanged, this, validate);
  connect(last_, &QLineEdit::textChanged, this, validate);
  validate();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(items_, 1);
  layout->addLayout(itemButtons);
  layout->addWidget(buttons);
  setTabOrder(first_, last_);
  resize(460, 420);
}

void ContactEditor::AddRow(std::uint16_t type, const QString& text) {
  const int row = items_->rowCount();
  items_->insertRow(row);
  auto* combo = new QComboBox(items_);
  // The combo lists the types of the memory chosen when the row is added; rows already in the
  // table are not rebuilt when the memory changes.
  for (std::uint16_t t : Types()) combo->addItem(Q(SPI_GetLongName(t)), t);
  int at = combo->findData(type);
  // A type the list lacks, such as one the contact already had, is appended so the row keeps it.
  if (at < 0) {
    combo->addItem(Q(SPI_GetLongName(type)), type);
    at = combo->count() - 1;
  }
  combo->setCurrentIndex(at);
  items_->setCellWidget(row, 0, combo);
  items_->setItem(row, 1, new QTableWidgetItem(text));
}

CContact ContactEditor::Result() const {
  CContact c = base_;
  c.m_strFirstName = C(first_->text().trimmed());
  c.m_strLastName = C(last_->text().trimmed());
  // The items are rebuilt from the table in row order; rows with no combo or with empty trimmed
  // text are skipped.
  c.ClearItems();
  for (int r = 0; r < items_->rowCount(); ++r) {
    auto* combo = qobject_cast<QComboBox*>(items_->cellWidget(r, 0));
    const QString text = items_->item(r, 1) ? items_->item(r, 1)->text().trimmed() : QString();
    if (!combo || text.isEmpty()) continue;
    const auto type = static_cast<std::uint16_t>(combo->currentData().toUInt());
    // The third argument is true for a number type only while the contact reports no default
    // number, that is, while GetIndexDefaultNumber is below 0.
    c.AddItem(type, C(text), c.GetIndexDefaultNumber() < 0 && SPI_IsNumber(type));
  }
  return c;
}

// The memory is read from the combo's item data, which holds kMemoryPhone or kMemorySim.
std::int16_t ContactEditor::Memory() const { return static_cast<std::int16_t>(memory_->currentData().toInt()); }

}  // namespace quillon::ui
