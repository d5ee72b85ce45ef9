#pragma once
// The SMS editor: recipients (completed from the phonebook and the recent
// recipients), the text with its character and part counter, which knows
// when a text needs UCS-2, and the sending options.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace quillon::ui {

class Composer : public QDialog {
  Q_OBJECT
 public:
  // `completions`: "Name <number>" and plain numbers offered while typing.
  Composer(const QStringList& completions, bool reports, int validity, QWidget* parent);

  enum class Action { SendNow, SaveToOutbox };
  Action Chosen() const { return action_; }
  QStringList Recipients() const;
  QString Text() const;
  bool Unicode() const;
  bool Flash() const;
  bool Report() const;
  int Validity() const;
  QLineEdit* RecipientsEdit() const { return to_; }
  QPlainTextEdit* TextEdit() const { return text_; }
  QLabel* Counter() const { return counter_; }

 protected:
  void reject() override;  // asks before throwing a written text away

 private:
  void Count();
  void Finish(Action a);

  QLineEdit* to_;
  QPlainTextEdit* text_;
  QLabel* counter_;
  QCheckBox* unicode_;
  QCheckBox* flash_;
  QCheckBox* report_;
  QComboBox* validity_;
  Action action_ = Action::SendNow;
  bool confirmedLeave_ = false;
  bool userUnicode_ = false;  // the box as the user set it
};

// "Name <+123>" → "+123"; anything else as typed.
QString NumberOf(const QString& recipient);

}  // namespace quillon::ui
