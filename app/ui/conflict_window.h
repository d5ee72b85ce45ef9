#pragma once
// The conflict window of the synchronisations: the computer's and the
// phone's version of one item side by side ("Deleted" for a side that no
// longer has it), the four answers ("Combine items" only when both sides
// exist) and "Apply to all" for the rest of the run.
#include <QDialog>

class QButtonGroup;
class QCheckBox;

namespace quillon::ui {

class ConflictWindow : public QDialog {
  Q_OBJECT
 public:
  // `computer`/`phone`: the two versions as text, empty for "Deleted".
  // `preselected`: the answer selected at first (the user's last one).
  ConflictWindow(const QString& computer, const QString& phone, int preselected, QWidget* parent);
  int Answer() const;
  bool ApplyToAll() const;
  // Selects an answer as a click on it would.
  void Choose(int answer);

 private:
  QButtonGroup* answers_;
  QCheckBox* all_;
};

}  // namespace quillon::ui
