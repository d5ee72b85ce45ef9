#pragma once
// The installer's wizard: welcome, licence, components, "computer
// installation", "Installing" with its progress bar, and the final page.
// The installation itself runs on a worker thread that talks to the wizard
// only through three events, numbered as the installer's private window
// messages were: a new status text, the progress in percent, and the end
// with its result text. Texts travel as newly allocated strings that the
// wizard takes over.
//
// Thread rules: the wizard lives on the GUI thread; the worker only posts
// events (and message boxes, also as queued calls). The wizard joins the
// worker before it goes away.
#include <QEvent>
#include <QString>
#include <QStringList>
#include <QWizard>
#include <memory>
#include <thread>

#include "setup/desktop/installer.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QRadioButton;

namespace qsetup {

class SetupWizard : public QWizard {
  Q_OBJECT
 public:
  static constexpr QEvent::Type kStatusEvent = static_cast<QEvent::Type>(48000);
  static constexpr QEvent::Type kProgressEvent = static_cast<QEvent::Type>(48001);
  static constexpr QEvent::Type kDoneEvent = static_cast<QEvent::Type>(48002);

  enum PageId { kWelcomePage, kLicencePage, kComponentsPage, kReadyPage, kInstallingPage, kFinalPage };

  explicit SetupWizard(const InstallOptions& options, QWidget* parent = nullptr);
  ~SetupWizard() override;

  // What arrived from the worker, in order: the wizard's record of the run.
  const QStringList& statusTexts() const { return statusTexts_; }
  const QList<int>& progressValues() const { return progressValues_; }
  bool finished() const { return finished_; }
  bool succeeded() const { return succeeded_; }
  QString resultText() const { return resultText_; }
  unsigned selectedComponents() const;

  // Asks whether to leave before the installation is done.
  virtual bool ConfirmExit();
  // Cancel: asks first while the installation is still to come, and is
  // refused while the worker runs.
  void reject() override;

 protected:
  bool event(QEvent* e) override;

 private:
  friend class InstallingPage;
  friend class ComponentsPage;
  void StartWorker();

  InstallOptions options_;
  std::thread worker_;
  QRadioButton* accept_ = nullptr;
  QCheckBox* application_ = nullptr;
  QCheckBox* instruments_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* result_ = nullptr;
  QStringList statusTexts_;
  QList<int> progressValues_;
  bool finished_ = false;
  bool succeeded_ = false;
  QString resultText_;
};

}  // namespace qsetup
