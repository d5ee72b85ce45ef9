/*
 * Holds the dialog helpers the views share and the two settings dialogs. The message helpers build
 * self-deleting, window-modal boxes opened with open(): they return at once and report through a
 * callback. AskProfileName calls itself again after an empty name. ParseAddress and FormatAddress
 * convert between six bytes and colon-separated hex text; the connection dialog checks that text
 * as the user types. The two settings dialogs fill their widgets from a ConnectionChoice or
 * Settings and hand the user's choices back through Choice and Apply.
 */
#include "app/ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace quillon::ui {

// Both directions pass through a UTF-8 std::string.
QString Q(const CString& s) { return QString::fromStdString(s.ToUtf8()); }
CString C(const QString& s) { return CString::FromUtf8(s.toStdString()); }

// No is the default button, so Enter alone answers No. `answer` is true only when the clicked
// button is Yes.
void AskYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answer, bool warning) {
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Question, QStringLiteral("Quillon"), text,
                              QMessageBox::Yes | QMessageBox::No, parent);
  box->setObjectName(QStringLiteral("question"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setDefaultButton(QMessageBox::No);
  QObject::connect(box, &QMessageBox::finished, box, [box, answer] {
    answer(box->clickedButton() == box->button(QMessageBox::Yes));
  });
  box->open();
}

// No callback is taken: Tell returns before the user acknowledges the box.
void Tell(QWidget* parent, const QString& text, bool error) {
  auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::Information, QStringLiteral("Quillon"), text,
                              QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("message"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->open();
}

void AskProfileName(QWidget* parent, const QString& prompt, const QString& suggestion,
                    std::function<void(std::optional<QString>)> answer) {
  auto* d = new QInputDialog(parent);
  d->setObjectName(QStringLiteral("newProfile"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  d->setWindowTitle(QObject::tr("New profile"));
  d->setLabelText(prompt);
  d->setTextValue(suggestion);
  // Any result other than Accepted gives nullopt. The name is trimmed, so whitespace alone counts
  // as empty. The retry starts with an empty suggestion and carries the same `answer`, so the
  // caller is called once, by whichever dialog finally gets a name or Cancel.
  QObject::connect(d, &QInputDialog::finished, d, [d, parent, prompt, answer](int result) {
    if (result != QDialog::Accepted) return answer(std::nullopt);
    const QString name = d->textValue().trimmed();
    if (name.isEmpty()) {
      // Asked again rather than failing the whole connect.
      Tell(parent, QStringLiteral("Please write correct name"));
      return AskProfileName(parent, prompt, QString(), answer);
    }
    answer(name);
  });
  d->open();
}

// The trimmed text must be exactly six groups of two hex digits joined by colons; case does not
// matter. `out` is written only on a match.
bool ParseAddress(const QString& text, std::array<std::uint8_t, 6>& out) {
  static const QRegularExpression re(QStringLiteral("^([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):"
                                                    "([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2}):([0-9A-Fa-f]{2})$"));
  auto m = re.match(text.trimmed());
  if (!m.hasMatch()) return false;
  // Because the pattern guarantees two hex digits, each conversion succeeds with a value in 0–255;
  // "0A" and "0a" both give 10.
  for (int i = 0; i < 6; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m.captured(i + 1).toUInt(nullptr, 16));
  return true;
}

QString FormatAddress(const std::array<std::uint8_t, 6>& a) {
  QStringList parts;
  // Each byte becomes two uppercase digits with a leading zero, so byte 10 gives "0A", and
  // ParseAddress reads the result back unchanged.
  for (std::uint8_t b : a) parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char(':'));
}

QString DescribeConnection(std::uint32_t type, const QString& port) {
  return Q(ConnectionDescription(static_cast<ConnectionType>(type), C(port)));
}

namespace {
// Every connection type a user can choose, in the order of the enumeration.
constexpr ConnectionType kTypes[] = {ATInfrared,  ATSerial,     NokiaInfrared, NokiaDirectIR, NokiaCable,
                                     ObexInfrared, ObexSerial, NokiaBluetooth, ObexBluetooth};
// The index in this list is the phoneFamily stored in ConnectionChoice.
const char* const kFamilies[] = {"General", "Nokia", "Ericsson", "Siemens"};
}  // namespace

ConnectionSettingsDialog::ConnectionSettingsDialog(const ConnectionChoice& c, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("connectionSettings"));
  setWindowTitle(tr("Connection settings"));
  auto* form = new QFormLayout;
  family_ = new QComboBox(this);
  for (const char* f : kFamilies) family_->addItem(QString::fromLatin1(f));
  // Clamping keeps an out-of-range family on a real entry: 7 selects the last one, and -1 the
  // first.
  family_->setCurrentIndex(std::clamp(c.phoneFamily, 0, 3));
  form->addRow(tr("&Phone:"), family_);
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("type"));
  // Each type is labelled with the sample port "port" and keeps its enum value as item data, so
  // Choice reads the type back whatever its position.
  for (ConnectionType t : kTypes) type_->addItem(DescribeConnection(t, QStringLiteral("port")), static_cast<int>(t));
  // findData gives -1 when c.type is not in kTypes, and std::max then selects the first entry.
  type_->setCurrentIndex(std::max(0, type_->findData(static_cast<int>(c.type))));
  form->addRow(tr("&Connection:"), type_);
  port_ = new QLineEdit(c.port, this);
  port_->setObjectName(QStringLiteral("port"));
  port_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
  form->addRow(tr("P&ort:"), port_);
  bd_ = new QLineEdit(c.bdAddr, this);
  bd_->setObjectName(QStringLiteral("bdaddr"));
  bd_->setPlaceholderText(QStringLiteral("00:00:00:00:00:00"));
  form->addRow(tr("&Bluetooth address:"), bd_);
  irmc_ = new QCheckBox(tr("Phonebook over &IrMC"), this);
  irmc_->setChecked(c.irmc);
  form->addRow(QString(), irmc_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
  // OK is enabled when the Bluetooth address is empty or parses. The check runs on every edit and
  // once at the start, so a stored bad address disables OK at once. The port is not checked.
  auto validate = [this, buttons] {
    std::array<std::uint8_t, 6> a{};
    const bool bdOk = bd_->text().trimmed().isEmpty() || ParseAddress(bd_->text(), a);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(bdOk);
  };
  connect(bd_, &QLineEdit::textChanged, this, validate);
  validate();
}

ConnectionChoice ConnectionSettingsDialog::Choice() const {
  ConnectionChoice c;
  c.type = static_cast<ConnectionType>(type_->currentData().toInt());
  c.port = port_->text().trimmed();
  // The address is kept as trimmed text; ParseAddress only gates OK and does not normalise it.
  c.bdAddr = bd_->text().trimmed();
  c.irmc = irmc_->isChecked();
  c.phoneFamily = family_->currentIndex();
  return c;
}

SettingsDialog::SettingsDialog(const Settings& s, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("settings"));
  setWindowTitle(tr("Settings"));
  auto* form = new QFormLayout;
  reports_ = new QCheckBox(QStringLiteral("Request delivery reports"), this);
  reports_->setChecked(s.requestDeliveryReports);
  saveSent_ = new QCheckBox(QStringLiteral("Save sent messages to sent folder"), this);
  saveSent_->setChecked(s.saveSent);
  deleteFromBook_ = new QCheckBox(QStringLiteral("Delete contacts also from address book"), this);
  deleteFromBook_->setChecked(s.deleteContactsFromAddressBook);
  showDeleted_ = new QCheckBox(QStringLiteral("Show deleted items"), this);
  showDeleted_->setChecked(s.showDeleted);
  eraseInbox_ = new QCheckBox(QStringLiteral("Erase messages in phone (inbox)"), this);
  eraseInbox_->setChecked(s.erasePhoneInbox);
  for (QCheckBox* b : {reports_, saveSent_, deleteFromBook_, showDeleted_, eraseInbox_}) form->addRow(QString(), b);
  nameView_ = new QComboBox(this);
  nameView_->addItems({QStringLiteral("First, Last"), QStringLiteral("Last, First")});
  // A stored nameView of 2 shows "Last, First"; any other value shows "First, Last", and Apply
  // then saves it back as 1.
  nameView_->setCurrentIndex(s.nameView == 2 ? 1 : 0);
  form->addRow(tr("&Names:"), nameView_);
  validity_ = new QComboBox(this);
  validity_->setObjectName(QStringLiteral("validity"));
  // Six validity entries each carry their stored value as item data. ValidityChoiceIndex picks the
  // row matching the current setting, and Apply reads the value back from the chosen row.
  for (int i = 0; i < 6; ++i)
    validity_->addItem(QString::fromLatin1(kValidityChoices[i].label), kValidityChoices[i].value);
  validity_->setCurrentIndex(ValidityChoiceIndex(s.smsValidity));
  form->addRow(tr("SMS &validity:"), validity_);
  smsSound_ = new QLineEdit(Q(s.smsSound), this);
  smsSound_->setPlaceholderText(tr("insms.wav beside the data"));
  form->addRow(tr("SMS &sound:"), smsSound_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void SettingsDialog::Apply(Settings& s) const {
  s.requestDeliveryReports = reports_->isChecked();
  s.saveSent = saveSent_->isChecked();
  s.deleteContactsFromAddressBook = deleteFromBook_->isChecked();
  s.showDeleted = showDeleted_->isChecked();
  s.erasePhoneInbox = eraseInbox_->isChecked();
  s.nameView = nameView_->currentIndex() == 1 ? 2 : 1;
  s.smsValidity = static_cast<std::uint16_t>(validity_->currentData().toInt());
  s.smsSound = C(smsSound_->text().trimmed());
}

}  // namespace quillon::ui
