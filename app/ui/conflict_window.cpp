/*
 * Builds the conflict dialog: two read-only panes with the computer's and the phone's version, one
 * radio button per answer whose button id is the answer constant itself, the "Apply to all" box
 * and OK. Answer and ApplyToAll read the choice after the dialog is closed.
 */
#include "app/ui/conflict_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/core/conflict.h"

namespace quillon::ui {

ConflictWindow::ConflictWindow(const QString& computer, const QString& phone, int preselected, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("conflictWindow"));
  setWindowTitle(tr("Changed on both sides"));
  auto side = [this](const QString& title, const QString& text, const QString& name) {
    auto* box = new QGroupBox(title, this);
    auto* l = new QVBoxLayout(box);
    auto* view = new QTextBrowser(box);
    view->setObjectName(name);
    view->setPlainText(text.isEmpty() ? QStringLiteral("Deleted") : text);
    view->setFocusPolicy(Qt::NoFocus);
    l->addWidget(view);
    return box;
  };
  auto* sides = new QHBoxLayout;
  sides->addWidget(side(QStringLiteral("Computer:"), computer, QStringLiteral("computerSide")));
  sides->addWidget(side(QStringLiteral("Phone:"), phone, QStringLiteral("phoneSide")));

  answers_ = new QButtonGroup(this);
  auto* choices = new QVBoxLayout;
  // The combine answer is offered only when both versions are non-empty, that is, neither side was
  // deleted.
  const bool both = !computer.isEmpty() && !phone.isEmpty();
  for (int a : {kConflictFromComputer, kConflictFromPhone, kConflictCombine, kConflictSkip}) {
    if (a == kConflictCombine && !both) continue;
    auto* b = new QRadioButton(QString::fromLatin1(ConflictAnswerText(a)), this);
    b->setObjectName(QStringLiteral("answer%1").arg(a));
    answers_->addButton(b, a);
    choices->addWidget(b);
  }
  // A preselected answer without a button, such as combine when it was left out, falls back to
  // skip.
  Choose(answers_->button(preselected) ? preselected : kConflictSkip);
  all_ = new QCheckBox(tr("&Apply to all"), this);
  all_->setObjectName(QStringLiteral("applyToAll"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(sides, 1);
  layout->addLayout(choices);
  layout->addWidget(all_);
  layout->addWidget(buttons);
  resize(620, 420);
}

void ConflictWindow::Choose(int answer) {
  if (QAbstractButton* b = answers_->button(answer)) b->setChecked(true);
}

int ConflictWindow::Answer() const {
  const int id = answers_->checkedId();
  // checkedId is -1 when no button is checked, which also maps to skip.
  return id < 0 ? kConflictSkip : id;
}

bool ConflictWindow::ApplyToAll() const { return all_->isChecked(); }

}  // namespace quillon::ui
