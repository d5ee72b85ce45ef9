/*
 * Shows a job's progress as a list of step lines, each prefixed by a state mark, with a 0–100 bar
 * and a Cancel button. The job drives it either by index (SetStep) or by stage name (SetStage,
 * which appends unseen names and marks the previous running line as succeeded). Cancel, Escape and
 * the close button all reach reject, which only disables the button and emits cancelRequested
 * once. The window closes only when Finish sets finished_, accepts and schedules its own deletion.
 */
#include "app/ui/progress_window.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillon::ui {

namespace {
// The Running, Succeeded and Failed marks are a symbol plus a space, two characters that SetStage
// strips with mid(2) to get the step name back.
QString Mark(ProgressWindow::State s) {
  switch (s) {
    case ProgressWindow::State::Running: return QStringLiteral("▶ ");
    case ProgressWindow::State::Succeeded: return QStringLiteral("✓ ");
    case ProgressWindow::State::Failed: return QStringLiteral("✗ ");
    default: return QStringLiteral("   ");
  }
}
}  // namespace

ProgressWindow::ProgressWindow(const QString& title, const QStringList& steps, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("progressWindow"));
  setWindowTitle(title);
  // Window-modal: only the parent window is blocked, not the rest of the application.
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  steps_ = new QListWidget(this);
  steps_->setObjectName(QStringLiteral("steps"));
  steps_->setFocusPolicy(Qt::NoFocus);
  for (const QString& s : steps) steps_->addItem(Mark(State::Waiting) + s);
  layout->addWidget(steps_);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  layout->addWidget(bar_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  cancel_ = buttons->button(QDialogButtonBox::Cancel);
  connect(cancel_, &QPushButton::clicked, this, &ProgressWindow::reject);
  layout->addWidget(buttons);
  resize(420, 300);
}

void ProgressWindow::SetStep(int index, const QString& text, State state) {
  while (steps_->count() <= index) steps_->addItem(Mark(State::Waiting));
  steps_->item(index)->setText(Mark(state) + text);
  steps_->setCurrentRow(index);
  // A running step restarts the bar and a succeeded one fills it; Waiting and Failed leave it
  // where it is.
  if (state == State::Running) bar_->setValue(0);
  if (state == State::Succeeded) bar_->setValue(100);
}

void ProgressWindow::SetStage(const QString& text, int percent) {
  int row = -1;
  for (int i = 0; i < steps_->count(); ++i)
    if (steps_->item(i)->text().mid(2) == text) row = i;
  if (row < 0) {
    // A new stage: the one before it is done.
    if (steps_->count() > 0) {
      QListWidgetItem* last = steps_->item(steps_->count() - 1);
      // Only the last line is touched, and only while it is still marked running.
      if (last->text().startsWith(Mark(State::Running))) last->setText(Mark(State::Succeeded) + last->text().mid(2));
    }
    steps_->addItem(Mark(State::Running) + text);
    row = steps_->count() - 1;
  } else {
    steps_->item(row)->setText(Mark(State::Running) + text);
  }
  steps_->setCurrentRow(row);
  SetPercent(percent);
}

// Out-of-range values are clamped: 150 shows 100, -5 shows 0.
void ProgressWindow::SetPercent(int percent) { bar_->setValue(std::clamp(percent, 0, 100)); }

void ProgressWindow::Finish() {
  finished_ = true;
  accept();
  // The object is deleted on return to the event loop, so callers must not keep the pointer after
  // Finish.
  deleteLater();
}

void ProgressWindow::reject() {
  // Once Finish has run, closing behaves as a plain dialog's.
  if (finished_) return QDialog::reject();
  // The window stays until the job has stopped; the job closes it.
  if (!cancelled_) {
    cancelled_ = true;
    cancel_->setEnabled(false);
    cancel_->setText(tr("Cancelling…"));
    emit cancelRequested();
  }
}

}  // namespace quillon::ui
