#pragma once
// The Dialer view: the 18-key keypad with its two-line display, the call
// lists of the profile and the phonebook as number pickers. The dialer
// itself (app/core/dialer.h) runs on the core thread inside a
// DialerSession; the view posts each key there and shows what the dialer
// then displays. A key pressed while an earlier one is still being
// handled is dropped, as the dialer's rules ask.
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace quillon {
class AppCore;
class DialerSession;
}

namespace quillon::ui {
class MainWindow;

class DialerView : public QWidget {
  Q_OBJECT
 public:
  explicit DialerView(MainWindow& main);
  ~DialerView() override;

  // The keypad: 0-9, 10 '*', 11 '#', 12 call/answer, 13 hang up, 14 'p',
  // 15 'w', 16 delete (pressed and released), 17 '+'.
  QPushButton* Key(int key) const { return keys_[key]; }
  QLabel* DisplayLine(int line) const { return line == 0 ? line1_ : line2_; }
  // The number being edited, as the dialer last showed it.
  const QString& Number() const { return number_; }
  bool Ringing() const { return ringing_; }
  // A key is being handled (the next one would be dropped).
  bool Handling() const { return pending_; }

  void PressKey(int key);
  void PressDelete();
  void ReleaseDelete();
  // Dials `number` at once (a pick from a call list).
  void Dial(const QString& number);
  // Puts `number` into the editor (a pick from the phonebook).
  void SetNumber(const QString& number);
  // "Dialled numbers" / "Received calls": a picker over the profile's list.
  void PickFromList(bool dialled);
  // "Phonebook": a picker over the numbers of the profile's contacts.
  void PickFromPhonebook();

 signals:
  // The display changed after the dialer handled something.
  void updated();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  struct Shown {
    QStringList lines;
    QString number;
    bool ringing = false;
    std::optional<std::uint64_t> deadline;  // tick of the dialer's next timer
  };
  // Runs `f` on the core thread with the session of the profile in use;
  // `input` marks a key, dropped while another one is handled.
  void Run(std::function<void(DialerSession&)> f, bool input);
  DialerSession* Session(AppCore& app, std::uint32_t shown);
  void Show(const Shown& s);

  MainWindow& main_;
  QLabel* line1_;
  QLabel* line2_;
  QPushButton* keys_[18] = {};
  QTimer* timer_;
  QString number_;
  bool ringing_ = false;
  bool pending_ = false;
  // Core thread only.
  std::unique_ptr<DialerSession> session_;
};

}  // namespace quillon::ui
