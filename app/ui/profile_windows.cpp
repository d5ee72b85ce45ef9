/*
 * Holds three modal dialogs, one each for a profile's phonebook memories, its name order and its
 * phone memory's address book fields. Each dialog keeps its own copy of the profile in `profile_`,
 * and edits change only that copy, never the stored profile. The names and fields windows build
 * the returned profile from their widgets when `Profile()` is called. The memories window writes
 * its checkboxes and its add and delete buttons straight into the copy. Every dialog gets the same
 * OK/Cancel row from `OkCancel`.
 */
#include "app/ui/profile_windows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/core/profiles.h"
#include "app/ui/dialogs.h"
#include "device/data/outlook.h"

namespace quillon::ui {

namespace {
// The button box is owned by `d`, and its OK and Cancel buttons end the dialog through `accept`
// and `reject`, so `finished` follows in both cases.
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}
}  // namespace

// ------------------------------------------------------------ memories

PhonebookMemoriesWindow::PhonebookMemoriesWindow(const CProfileItem& profile, QWidget* parent)
    : QDialog(parent), profile_(profile) {
  setObjectName(QStringLiteral("phonebookMemories"));
  setWindowTitle(QStringLiteral("Phonebook memories"));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("memories"));
  sync_ = new QCheckBox(QStringLiteral("Sync with address book"), this);
  sync_->setObjectName(QStringLiteral("syncWithAddressBook"));
  accents_ = new QCheckBox(QStringLiteral("Ignore acc chars"), this);
  accents_->setObjectName(QStringLiteral("ignoreAccents"));
  auto* add = new QPushButton(QStringLiteral("Add SIM card"), this);
  add->setObjectName(QStringLiteral("addSim"));
  add->setToolTip(QStringLiteral("New SIM card"));
  auto* del = new QPushButton(tr("&Delete"), this);
  del->setObjectName(QStringLiteral("deleteMemory"));
  connect(add, &QPushButton::clicked, this, &PhonebookMemoriesWindow::AddSim);
  connect(del, &QPushButton::clicked, this, &PhonebookMemoriesWindow::DeleteCurrent);
  connect(list_, &QListWidget::currentRowChanged, this, &PhonebookMemoriesWindow::ShowFlags);
  connect(sync_, &QCheckBox::toggled, this, [this](bool on) {
    // A toggle writes straight into the copy's current memory, and is ignored when no memory is
    // current.
    if (CPhonebookProperty* m = Current()) m->m_bOutlook = on ? 1 : 0;
  });
  connect(accents_, &QCheckBox::toggled, this, [this](bool on) {
    if (CPhonebookProperty* m = Current()) m->m_bAccents = on ? 1 : 0;
  });

  auto* side = new QVBoxLayout;
  side->addWidget(add);
  side->addWidget(del);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(side);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(sync_);
  layout->addWidget(accents_);
  layout->addWidget(OkCancel(this));
  Fill(0);
}

CPhonebookProperty* PhonebookMemoriesWindow::Current() {
  QListWidgetItem* it = list_->currentItem();
  // A row's `UserRole` holds the memory number, and the memory is looked up in the copy afresh on
  // each call. No pointer is kept across the add and delete calls that change the list.
  return it ? FindMemory(profile_, static_cast<std::int16_t>(it->data(Qt::UserRole).toInt())) : nullptr;
}

void PhonebookMemoriesWindow::Fill(int select) {
  list_->clear();
  for (const CPhonebookProperty& m : profile_.m_memories) {
    auto* it = new QListWidgetItem(Q(m.m_strName), list_);
    it->setData(Qt::UserRole, m.m_nMemory);
  }
  // The row is clamped to the list. Example: deleting row 2 of 3 leaves 2 rows, so row 1 is
  // selected; an empty list gives -1, meaning no current row.
  list_->setCurrentRow(std::min(select, list_->count() - 1));
  ShowFlags();
}

void PhonebookMemoriesWindow::ShowFlags() {
  const CPhonebookProperty* m = Current();
  // The checkboxes are blocked while they are set, so showing a memory's flags does not fire
  // `toggled` and write them back into it.
  const QSignalBlocker b1(sync_), b2(accents_);
  sync_->setEnabled(m != nullptr);
  accents_->setEnabled(m != nullptr);
  sync_->setChecked(m && m->m_bOutlook);
  accents_->setChecked(m && m->m_bAccents);
}

void PhonebookMemoriesWindow::AddSim() {
  // The new memory is found by the number `AddSimMemory` returns, and the list is rebuilt with
  // that row selected. If no memory carries the number, the list is left as it was.
  const std::int16_t n = AddSimMemory(profile_);
  for (std::size_t i = 0; i < profile_.m_memories.size(); ++i)
    if (profile_.m_memories[i].m_nMemory == n) return Fill(static_cast<int>(i));
}

void PhonebookMemoriesWindow::DeleteCurrent() {
  const CPhonebookProperty* m = Current();
  if (!m) return;
  const int row = list_->currentRow();
  // Deleting the phone memory or the last SIM is refused with a message. On success the same row
  // index is selected again, so the memory that moved up into that place becomes current.
  switch (DeleteMemory(profile_, m->m_nMemory)) {
    case MemoryEdit::PhoneMemory: return Tell(this, QString::fromUtf8(kCannotDeletePhoneMemory), true);
    case MemoryEdit::LastSim: return Tell(this, QString::fromUtf8(kCannotDeleteAllSims), true);
    case MemoryEdit::NoSuchMemory: return;
    case MemoryEdit::Ok: return Fill(row);
  }
}

// --------------------------------------------------------------- names

PhonebookNamesWindow::PhonebookNamesWindow(const CProfileItem& profile, QWidget* parent)
    : QDialog(parent), profile_(profile) {
  setObjectName(QStringLiteral("phonebookNames"));
  setWindowTitle(QStringLiteral("Phonebook names"));
  order_ = new QComboBox(this);
  order_->setObjectName(QStringLiteral("nameOrder"));
  order_->addItem(QStringLiteral("First, Last"), 1);
  order_->addItem(QStringLiteral("Last, First"), 2);
  // A stored order of 2 selects "Last, First", and any other value selects "First, Last".
  order_->setCurrentIndex(profile.m_nNameOrder == 2 ? 1 : 0);
  auto* label = new QLabel(QStringLiteral("The name's interpretation in mobile phone"), this);
  label->setBuddy(order_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(order_);
  layout->addWidget(OkCancel(this));
}

CProfileItem PhonebookNamesWindow::Profile() const {
  CProfileItem p = profile_;
  // The chosen item data, 1 or 2, is applied to a copy of the profile through `SetNameOrder`.
  SetNameOrder(p, order_->currentData().toInt());
  return p;
}

// ------------------------------------------------- address-book fields

AddressBookFieldsWindow::AddressBookFieldsWindow(const CProfileItem& profile, QWidget* parent)
    : QDialog(parent), profile_(profile) {
  setObjectName(QStringLiteral("addressBookFields"));
  setWindowTitle(tr("Address book settings"));
  auto* intro = new QLabel(QStringLiteral("Set up how the numbers in phone will be synchronized with address book"), this);
  intro->setWordWrap(true);
  table_ = new QTableWidget(this);
  table_->setObjectName(QStringLiteral("fields"));
  table_->setColumnCount(2);
  table_->setHorizontalHeaderLabels({tr("Phone item"), tr("Address book field")});
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  // Only the phone memory's items are listed, so a profile without that memory gets an empty
  // table.
  if (const CPhonebookProperty* m = FindMemory(profile_, kMemoryPhone)) {
    table_->setRowCount(static_cast<int>(m->m_items.size()));
    int row = 0;
    for (const SPhonebookItem& item : m->m_items) {
      auto* name = new QTableWidgetItem(Q(SPI_GetLongName(item.type)));
      name->setFlags(Qt::ItemIsEnabled);
      // The cell can be enabled but not edited or selected. Its `UserRole` carries the item type
      // that `Profile()` reads back.
      name->setData(Qt::UserRole, item.type);
      table_->setItem(row, 0, name);
      auto* field = new QComboBox(table_);
      // The value 0 stands for "(not transferred)". After it come field numbers 1 up to
      // `kPOFieldCount - 1`, leaving out any whose name is empty.
      field->addItem(tr("(not transferred)"), 0u);
      for (std::uint32_t f = 1; f < kPOFieldCount; ++f)
        if (!GetStringByPOType(f).IsEmpty()) field->addItem(Q(GetStringByPOType(f)), f);
      // If the stored field is not offered, `findData` returns -1, which `std::max` turns into
      // "(not transferred)".
      field->setCurrentIndex(std::max(0, field->findData(item.outlookField)));
      table_->setCellWidget(row, 1, field);
      ++row;
    }
  }
  table_->resizeColumnToContents(0);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(intro);
  layout->addWidget(table_, 1);
  layout->addWidget(OkCancel(this));
  resize(480, 400);
}

CProfileItem AddressBookFieldsWindow::Profile() const {
  CProfileItem p = profile_;
  CPhonebookProperty* m = FindMemory(p, kMemoryPhone);
  if (!m) return p;
  // Every row is written back, even unchanged ones. The rows follow the phone memory's items in
  // order, because the table was filled from that memory.
  for (int row = 0; row < table_->rowCount(); ++row) {
    auto* field = qobject_cast<QComboBox*>(table_->cellWidget(row, 1));
    SetAddressBookField(*m, static_cast<std::uint8_t>(table_->item(row, 0)->data(Qt::UserRole).toUInt()),
                        field->currentData().toUInt());
  }
  return p;
}

}  // namespace quillon::ui
