/*
 * Runs the SMS editor dialog: the recipients line with a completer that works on the last
 * recipient only, the text box, the options row and the counter label. Every edit of the
 * recipients, the text or the Unicode box goes through Count, which keeps the counter and the
 * Unicode box in step with the text, and through a validation step that enables both send buttons
 * only when there is a recipient, a text and no more than kMaxSmsParts parts. Finish records the
 * button pressed and marks the leave as confirmed; Cancel with a written text asks before closing.
 */
#include "app/ui/composer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringListModel>
#include <QVBoxLayout>

#include "app/core/settings.h"
#include "app/ui/dialogs.h"
#include "device/codec/gsm.h"
#include "device/codec/sms.h"

namespace quillon::ui {

// The pattern matches only a trailing "<...>": "Ann <+4412>" gives "+4412", while "Ann" or "+4412"
// come back trimmed, as typed.
QString NumberOf(const QString& recipient) {
  static const QRegularExpression angle(QStringLiteral("<([^>]*)>\\s*$"));
  auto m = angle.match(recipient);
  return (m.hasMatch() ? m.captured(1) : recipient).trimmed();
}

namespace {
// Completes the recipient being typed after the last separator.
class RecipientCompleter : public QCompleter {
 public:
  using QCompleter::QCompleter;
  // Only the text after the last ';' or ',' is matched against the completions, so "Ann; Bo" is
  // completed from "Bo".
  QStringList splitPath(const QString& path) const override {
    return {path.section(QRegularExpression(QStringLiteral("[;,]")), -1).trimmed()};
  }
  // Keeps everything up to and including the last separator, adds one space, then the chosen
  // completion: "Ann;Bo" with "Bob <+1>" becomes "Ann; Bob <+1>". With no separator the completion
  // replaces the whole line.
  QString pathFromIndex(const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(widget());
    QString done = edit ? edit->text() : QString();
    const int cut = std::max(done.lastIndexOf(QLatin1Char(';')), done.lastIndexOf(QLatin1Char(',')));
    done = cut >= 0 ? done.left(cut + 1) + QLatin1Char(' ') : QString();
    return done + QCompleter::pathFromIndex(index);
  }
};
}  // namespace

Composer::Composer(const QStringList& completions, bool reports, int validity, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("composer"));
  setWindowTitle(tr("New message"));
  to_ = new QLineEdit(this);
  to_->setObjectName(QStringLiteral("recipients"));
  to_->setPlaceholderText(tr("Numbers or names, separated by ;"));
  auto* completer = new RecipientCompleter(completions, this);
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setFilterMode(Qt::MatchContains);
  to_->setCompleter(completer);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("text"));
  text_->setTabChangesFocus(true);
  counter_ = new QLabel(this);
  counter_->setObjectName(QStringLiteral("counter"));
  unicode_ = new QCheckBox(QStringLiteral("Unicode"), this);
  unicode_->setObjectName(QStringLiteral("unicode"));
  flash_ = new QCheckBox(QStringLiteral("Flash SMS"), this);
  report_ = new QCheckBox(QStringLiteral("Request delivery reports"), this);
  report_->setChecked(reports);
  validity_ = new QComboBox(this);
  // Each item carries its choice's value as item data, which Validity reads back; the stored
  // validity is mapped to a row by ValidityChoiceIndex.
  for (int i = 0; i < 6; ++i) validity_->addItem(QString::fromLatin1(kValidityChoices[i].label), kValidityChoices[i].value);
  validity_->setCurrentIndex(ValidityChoiceIndex(static_cast<std::uint16_t>(validity)));

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Recipients"), to_);
  form->addRow(QStringLiteral("Text"), text_);
  auto* options = new QHBoxLayout;
  options->addWidget(unicode_);
  options->addWidget(flash_);
  options->addWidget(report_);
  options->addWidget(validity_);
  options->addStretch();
  options->addWidget(counter_);
  auto* buttons = new QDialogButtonBox(this);
  auto* send = buttons->addButton(QStringLiteral("Send now"), QDialogButtonBox::AcceptRole);
  send->setObjectName(QStringLiteral("sendNow"));
  send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
  auto* outbox = buttons->addButton(QStringLiteral("Save to outbox"), QDialogButtonBox::ActionRole);
  outbox->setObjectName(QStringLiteral("saveToOutbox"));
  buttons->addButton(QDialogButtonBox::Cancel);
  connect(send, &QPushButton::clicked, this, [this] { Finish(Action::SendNow); });
  connect(outbox, &QPushButton::clicked, this, [this] { Finish(Action::SaveToOutbox); });
  connect(buttons, &QDialogButtonBox::rejected, this, &Composer::reject);
  // Also called once at the end of the constructor, so an empty dialog starts with both send
  // buttons disabled.
  auto validate = [this, send, outbox] {
    const bool ok = !Recipients().isEmpty() && !text_->toPlainText().isEmpty() &&
                    CountSMSParts(C(Text()), Unicode() ? SMS_CODING_UCS2 : SMS_CODING_GSM) <= kMaxSmsParts;
    send->setEnabled(ok);
    outbox->setEnabled(ok);
  };
  connect(to_, &QLineEdit::textChanged, this, validate);
  connect(text_, &QPlainTextEdit::textChanged, this, [this, validate] {
    Count();
    validate();
  });
  // Count blocks this box's signals while it sets the box itself, so toggled comes only from the
  // user and userUnicode_ holds the user's own choice, never a forced one.
  connect(unicode_, &QCheckBox::toggled, this, [this, validate](bool on) {
    userUnicode_ = on;
    Count();
    validate();
  });
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form, 1);
  layout->addLayout(options);
  layout->addWidget(buttons);
  setTabOrder(to_, text_);
  setTabOrder(text_, unicode_);
  Count();
  validate();
  resize(520, 360);
}

void Composer::Count() {
  const CString text = C(Text());
  // A text the GSM alphabet cannot hold goes as UCS-2 whatever the box
  // said; the box shows it and cannot be cleared while that is so.
  // When the text fits again the user's own choice comes back.
  const bool needsUcs2 = !FitsGsmAlphabet(text);
  {
    const QSignalBlocker b(unicode_);
    unicode_->setChecked(needsUcs2 || userUnicode_);
  }
  unicode_->setEnabled(!needsUcs2);
  const std::uint8_t coding = unicode_->isChecked() ? SMS_CODING_UCS2 : SMS_CODING_GSM;
  // Per-part capacity is 160 GSM units or 70 UCS-2 units for a single part, and 153 or 67 once the
  // text is split. For example, a 200-unit GSM text that counts as 2 parts shows "200/306"
  // followed by the part count over kMaxSmsParts.
  const int parts = CountSMSParts(text, coding);
  const int units = coding == SMS_CODING_GSM ? static_cast<int>(GsmSeptetCount(text.c_str(), static_cast<std::uint32_t>(text.GetLength())))
                                             : text.GetLength();
  const int per = coding == SMS_CODING_GSM ? (parts > 1 ? 153 : 160) : (parts > 1 ? 67 : 70);
  counter_->setText(QStringLiteral("%1/%2  %3/%4").arg(units).arg(per * parts).arg(parts).arg(kMaxSmsParts));
  // Replaces the counter text when the limit is passed; validate disables the send buttons in the
  // same case.
  if (parts > kMaxSmsParts) counter_->setText(QStringLiteral("Message text is too long..."));
}

QStringList Composer::Recipients() const {
  QStringList out;
  // Entries whose number is empty after NumberOf, such as "Ann <>" or a lone space, are dropped.
  for (const QString& r : to_->text().split(QRegularExpression(QStringLiteral("[;,]")), Qt::SkipEmptyParts))
    if (!NumberOf(r).isEmpty()) out << NumberOf(r);
  return out;
}

QString Composer::Text() const { return text_->toPlainText(); }
bool Composer::Unicode() const { return unicode_->isChecked(); }
bool Composer::Flash() const { return flash_->isChecked(); }
bool Composer::Report() const { return report_->isChecked(); }
int Composer::Validity() const { return validity_->currentData().toInt(); }

void Composer::Finish(Action a) {
  action_ = a;
  // Marks the leave as confirmed so a later reject closes without asking.
  confirmedLeave_ = true;
  accept();
}

void Composer::reject() {
  // Closes at once when the leave is confirmed or the text is empty; otherwise the dialog closes
  // only when the answer is yes, through the base class call, which bypasses this override.
  if (confirmedLeave_ || text_->toPlainText().isEmpty()) return QDialog::reject();
  AskYesNo(this, QStringLiteral("Are you sure you want to cancel writing SMS?"), [this](bool yes) {
    if (!yes) return;
    confirmedLeave_ = true;
    QDialog::reject();
  });
}

}  // namespace quillon::ui
