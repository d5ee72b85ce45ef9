/*
 * Reads what the connected phone reports about itself into label/value rows on the core thread and
 * shows them in a dialog. The constructor builds a status line, an empty form, and signal and
 * battery labels that UiCore's polling signals keep current, then posts ReadPhoneInfo to the core
 * thread. The rows come back through core.Gui and Show fills the form with them. Each value label
 * is named after its row, so Value can read a row back by its label.
 */
#include "app/ui/phone_info_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "app/core/app_core.h"
#include "app/core/phone_info.h"
#include "app/ui/dialogs.h"
#include "app/ui/ui_core.h"
#include "device/data/contact.h"

namespace quillon::ui {

namespace {
// Maps the reported driver family number to a display name. Any other value gives an empty string,
// which Show renders as a dash.
QString Family(HRESULT family) {
  switch (family) {
    case 1: return QObject::tr("Nokia");
    case 2: return QObject::tr("OBEX");
    case 3: return QObject::tr("AT");
    default: return {};
  }
}
// Negative levels mean unknown and show as a dash, while 57 shows as "57%".
QString Level(int level) { return level < 0 ? QStringLiteral("–") : QStringLiteral("%1%").arg(level); }
}  // namespace

std::vector<InfoRow> ReadPhoneInfo(AppCore& app) {
  std::vector<InfoRow> rows;
  PhoneClient phone = app.Phone();
  const PhoneInfo info = QueryPhoneInfo(phone);
  // A cancelled query yields no rows at all, which Show reports as the phone not answering.
  if (info.status == APP_E_CANCELLED) return rows;
  rows.emplace_back(QObject::tr("Manufacturer"), Q(info.manufacturer));
  rows.emplace_back(QObject::tr("Model"), Q(info.model));
  rows.emplace_back(QObject::tr("Firmware"), Q(info.firmware));
  rows.emplace_back(QObject::tr("Serial number (IMEI)"), Q(info.imei));
  rows.emplace_back(QObject::tr("SIM (IMSI)"), Q(info.imsi));
  rows.emplace_back(QObject::tr("SMS centre"), Q(info.serviceCentre));
  rows.emplace_back(QObject::tr("Driver"), Family(info.driverFamily));
  QString network;
  if (info.networkKnown) {
    // The MCC and MNC are joined by a space and trimmed, so a missing part leaves no stray space.
    // The operator and country names that are present follow in parentheses, comma-separated.
    network = QStringLiteral("%1 %2").arg(Q(info.mcc), Q(info.mnc)).trimmed();
    QStringList names;
    if (!info.operatorName.empty()) names << QString::fromStdString(info.operatorName);
    if (!info.countryName.empty()) names << QString::fromStdString(info.countryName);
    if (!names.isEmpty()) network += QStringLiteral(" (%1)").arg(names.join(QStringLiteral(", ")));
  }
  rows.emplace_back(QObject::tr("Network"), network);
  // Each of the two memories always gets a row, empty when the phone listed nothing for it, and
  // the last matching entry wins. The capacity counts the location range inclusively, so min 1 and
  // max 250 give 250.
  for (std::int16_t mem : {kMemoryPhone, kMemorySim}) {
    const QString what = mem == kMemoryPhone ? QObject::tr("Phonebook, phone") : QObject::tr("Phonebook, SIM");
    QString value;
    for (const PhoneInfo::Memory& m : info.phonebook)
      if (m.memory == mem) value = QObject::tr("%1 of %2 used").arg(m.used).arg(m.max - m.min + 1);
    rows.emplace_back(what, value);
  }
  // Unlike the phonebook rows, the message rows are left out entirely when the counts are unknown.
  if (info.smsKnown) {
    rows.emplace_back(QObject::tr("Messages, phone"),
                      QObject::tr("%1 of %2 used").arg(info.sms.phoneUsed).arg(info.sms.phoneCapacity));
    rows.emplace_back(QObject::tr("Messages, SIM"), QObject::tr("%1 of %2 used").arg(info.sms.simUsed).arg(info.sms.simCapacity));
  }
  return rows;
}

PhoneInfoWindow::PhoneInfoWindow(UiCore& core, int signal, int battery, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("phoneInfo"));
  setWindowTitle(tr("Phone information"));
  form_ = new QFormLayout;
  state_ = new QLabel(tr("Asking the phone…"), this);
  state_->setObjectName(QStringLiteral("state"));
  // The levels come from the polling, so they follow the phone while the
  // window is open instead of being a snapshot.
  signal_ = new QLabel(Level(signal), this);
  battery_ = new QLabel(Level(battery), this);
  signal_->setObjectName(QStringLiteral("signal"));
  battery_->setObjectName(QStringLiteral("battery"));
  connect(&core, &UiCore::signalChanged, signal_, [this](int l) { signal_->setText(Level(l)); });
  connect(&core, &UiCore::batteryChanged, battery_, [this](int l) { battery_->setText(Level(l)); });
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(state_);
  layout->addLayout(form_);
  auto* levels = new QFormLayout;
  levels->addRow(tr("Signal"), signal_);
  levels->addRow(tr("Battery"), battery_);
  layout->addLayout(levels);
  layout->addWidget(buttons);

  // The window may be closed before the phone answered: the answer then
  // finds no window and is dropped.
  QPointer<PhoneInfoWindow> self(this);
  core.Post([&core, self](AppCore& app) {
    std::vector<InfoRow> rows = ReadPhoneInfo(app);
    core.Gui([self, rows] {
      // The QPointer is null once the dialog is destroyed, so a late answer is dropped here
      // instead of touching freed labels.
      if (self) self->Show(rows);
    });
  });
}

void PhoneInfoWindow::Show(const std::vector<InfoRow>& rows) {
  if (rows.empty()) {
    state_->setText(tr("The phone did not answer."));
    return;
  }
  state_->hide();
  for (const InfoRow& r : rows) {
    auto* value = new QLabel(r.second.isEmpty() ? QStringLiteral("–") : r.second, this);
    // Value finds this label by its object name, which is the row's text.
    value->setObjectName(r.first);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form_->addRow(r.first, value);
  }
}

// Returns a null string when no child label has that name, for example before the rows arrived.
QString PhoneInfoWindow::Value(const QString& what) const {
  auto* l = findChild<QLabel*>(what);
  return l ? l->text() : QString();
}

}  // namespace quillon::ui
