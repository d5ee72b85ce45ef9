#pragma once
// The progress window of long phone work (connecting, synchronising,
// sending): a list of steps, each marked as it ends, a bar for the running
// step, and Cancel. It only shows what the job reports; Cancel asks the
// core to end the job's current wait.
#include <QDialog>
#include <QStringList>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace quillon::ui {

class ProgressWindow : public QDialog {
  Q_OBJECT
 public:
  ProgressWindow(const QString& title, const QStringList& steps, QWidget* parent);

  enum class State { Waiting, Running, Succeeded, Failed };
  void SetStep(int index, const QString& text, State state);
  // A step the job names as it goes (added when new); the bar shows percent.
  void SetStage(const QString& text, int percent);
  void SetPercent(int percent);
  // The job is over: the window closes itself.
  void Finish();
  bool CancelRequested() const { return cancelled_; }

 signals:
  void cancelRequested();

 protected:
  void reject() override;  // Escape and the close button cancel too

 private:
  QListWidget* steps_;
  QProgressBar* bar_;
  QPushButton* cancel_;
  bool cancelled_ = false;
  bool finished_ = false;
};

}  // namespace quillon::ui
