/*
 * Builds the Dialer view: a two-line display, the keypad and the list buttons. It passes every
 * key, incoming call, call outcome and timer tick to a DialerSession that lives on the core
 * thread. Each action goes through Run, which posts a closure to the core and reads back the
 * dialer's display lines, number, ringing state and next deadline into a Shown value. Show then
 * applies that value on the window thread and re-arms a single-shot timer, so the dialer's own
 * timeouts keep it moving. Session rebuilds the session whenever the profile in use changes, and
 * pending_ lets only one key be in flight at a time.
 */
#include "app/ui/dialer_view.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/phonebook/dialer_session.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/phonebook_view.h"
#include "platform/sync.h"

namespace quillon::ui {

namespace {
// Characters the display shows on one line; a longer number takes two.
constexpr int kDisplayChars = 16;

// One keypad button: the dialer key code it sends, its caption and its grid cell. Keys 12 and 13
// span two columns, so in row 4 Call covers columns 0–1 and Hang up covers 2–3.
struct KeyFace {
  int key;
  const char* text;
  int row, column;
};
// Four rows of digits as on a phone, the call keys and the dial-string
// characters on the right.
constexpr KeyFace kFaces[] = {
    {1, "1", 0, 0},  {2, "2", 0, 1},  {3, "3", 0, 2},   {16, "Del", 0, 3}, {4, "4", 1, 0},   {5, "5", 1, 1},
    {6, "6", 1, 2},  {17, "+", 1, 3}, {7, "7", 2, 0},   {8, "8", 2, 1},    {9, "9", 2, 2},   {14, "p", 2, 3},
    {10, "*", 3, 0}, {0, "0", 3, 1},  {11, "#", 3, 2},  {15, "w", 3, 3},   {12, "Call", 4, 0}, {13, "Hang up", 4, 2},
};

// A list of (label, value) to choose one from; `chosen` gets the value.
void Pick(QWidget* parent, const QString& title, const QString& name,
          const std::vector<std::pair<QString, QString>>& items, std::function<void(QString)> chosen) {
  // The dialog deletes itself on close and is opened with open(), so Pick returns at once;
  // `chosen` runs later, from the accepted signal, and only if the user accepts.
  auto* d = new QDialog(parent);
  d->setObjectName(name);
  d->setWindowTitle(title);
  d->setWindowModality(Qt::WindowModal);
  d->setAttribute(Qt::WA_DeleteOnClose);
  auto* l = new QVBoxLayout(d);
  auto* list = new QListWidget(d);
  list->setObjectName(QStringLiteral("choices"));
  for (const auto& [label, value] : items) {
    auto* item = new QListWidgetItem(label, list);
    item->setData(Qt::UserRole, value);
  }
  // With the first row preselected, OK alone still picks something. With an empty list no row is
  // current, and accepting calls nothing.
  if (list->count()) list->setCurrentRow(0);
  l->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
  l->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
  // Activating a row (double-click or Enter) accepts the dialog, so it takes the same accepted
  // path as OK.
  QObject::connect(list, &QListWidget::itemActivated, d, &QDialog::accept);
  // The value comes from Qt::UserRole, so the text shown and the value passed on can differ: a
  // call-list row also shows a time, but `chosen` gets only the number.
  QObject::connect(d, &QDialog::accepted, d, [list, chosen] {
    if (QListWidgetItem* item = list->currentItem()) chosen(item->data(Qt::UserRole).toString());
  });
  d->open();
}
}  // namespace

DialerView::DialerView(MainWindow& main) : QWidget(&main), main_(main) {
  setObjectName(QStringLiteral("dialerView"));
  // StrongFocus lets keyPressEvent receive typed keys. The buttons below take NoFocus, so clicking
  // one never takes the keyboard away from the view.
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QHBoxLayout(this);
  auto* pad = new QVBoxLayout;
  outer->addStretch();
  outer->addLayout(pad);
  outer->addStretch();

  auto* display = new QFrame(this);
  display->setObjectName(QStringLiteral("dialerDisplay"));
  display->setFrameShape(QFrame::Box);
  display->setStyleSheet(QStringLiteral("QFrame#dialerDisplay { background: #d8e4c8; }"));
  auto* dl = new QVBoxLayout(display);
  QFont big = font();
  big.setPointSize(big.pointSize() + 6);
  big.setFamily(QStringLiteral("Monospace"));
  big.setStyleHint(QFont::TypeWriter);
  line1_ = new QLabel(QStringLiteral("Quillon"), display);
  line2_ = new QLabel(display);
  for (QLabel* l : {line1_, line2_}) {
    l->setFont(big);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The minimum width fits kDisplayChars + 1 zeros in the monospace font (17 characters), so a
    // full 16-character display line is not squeezed.
    l->setMinimumWidth(QFontMetrics(big).horizontalAdvance(QString(kDisplayChars + 1, QLatin1Char('0'))));
    dl->addWidget(l);
  }
  line1_->setObjectName(QStringLiteral("displayLine1"));
  line2_->setObjectName(QStringLiteral("displayLine2"));
  pad->addStretch();
  pad->addWidget(display);

  auto* grid = new QGridLayout;
  for (const KeyFace& f : kFaces) {
    auto* b = new QPushButton(QString::fromLatin1(f.text), this);
    b->setObjectName(QStringLiteral("key%1").arg(f.key));
    b->setFocusPolicy(Qt::NoFocus);  // the keyboard stays with the view
    b->setMinimumSize(64, 44);
    keys_[f.key] = b;
    // Only Call (12) and Hang up (13) are two cells wide; every other face takes one cell.
    const int span = f.key == 12 || f.key == 13 ? 2 : 1;
    grid->addWidget(b, f.row, f.column, 1, span);
    // Delete is wired to pressed and released instead of clicked, so the dialer hears both edges
    // of a hold; every other key sends one press per click.
    if (f.key == 16) {
      connect(b, &QPushButton::pressed, this, &DialerView::PressDelete);
      connect(b, &QPushButton::released, this, &DialerView::ReleaseDelete);
    } else {
      connect(b, &QPushButton::clicked, this, [this, k = f.key] { PressKey(k); });
    }
  }
  // keys_[12] and keys_[13] are already filled because the loop above placed every face from
  // kFaces.
  keys_[12]->setStyleSheet(QStringLiteral("color: #1a7f1a; font-weight: bold;"));
  keys_[13]->setStyleSheet(QStringLiteral("color: #b01818; font-weight: bold;"));
  pad->addLayout(grid);

  auto* lists = new QHBoxLayout;
  // Each list button triggers a ViewAction that carries the shortcut. Clicking the button and
  // pressing Ctrl+D, Ctrl+R or Ctrl+B therefore run the same slot.
  auto add = [&](const QString& text, const QString& name, const QKeySequence& key, auto slot) {
    QAction* a = ViewAction(this, text, name, key, slot);
    auto* b = new QPushButton(text, this);
    b->setObjectName(name + QStringLiteral("Button"));
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, a, &QAction::trigger);
    lists->addWidget(b);
  };
  add(tr("Dialled numbers"), QStringLiteral("dialledNumbers"), QKeySequence(Qt::CTRL | Qt::Key_D),
      [this] { PickFromList(true); });
  add(tr("Received calls"), QStringLiteral("receivedCalls"), QKeySequence(Qt::CTRL | Qt::Key_R),
      [this] { PickFromList(false); });
  add(tr("Phonebook"), QStringLiteral("phonebookNumbers"), QKeySequence(Qt::CTRL | Qt::Key_B),
      [this] { PickFromPhonebook(); });
  pad->addLayout(lists);
  pad->addStretch();

  // The timer drives the dialer's timeouts. Show re-arms it from each new deadline, and its tick
  // runs Advance with input false, so pending_ never drops it.
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, [this] { Run([](DialerSession& s) { s.Phone().Advance(); }, false); });

  // Incoming calls and call outcomes are non-input steps and are never dropped. On a profile
  // change, an empty step is run so that Session picks up the new profile and the display is
  // redrawn.
  connect(&main_.Core(), &UiCore::incomingCall, this,
          [this](const QString& number) { Run([n = C(number)](DialerSession& s) { s.OnIncomingCall(n); }, false); });
  connect(&main_.Core(), &UiCore::callOutcome, this,
          [this](qint32 status) { Run([status](DialerSession& s) { s.Phone().OnCallOutcome(status); }, false); });
  connect(&main_, &MainWindow::currentProfileChanged, this, [this] { Run([](DialerSession&) {}, false); });
}

DialerView::~DialerView() = default;

// Runs on the core thread, called from posted jobs. The profile is the connected one if there is
// one, else `shown`. A zero id or an unknown profile drops the session and returns null.
DialerSession* DialerView::Session(AppCore& app, std::uint32_t shown) {
  // The calls of the connected phone go to its profile's lists; with no
  // phone, the lists of the profile on display.
  std::uint32_t id = main_.Core().ConnectedProfile();
  if (!id) id = shown;
  // Find gives a negative index when the profile no longer exists. The old session is then
  // released, not kept.
  if (!id || app.Profiles().Find(id) < 0) {
    session_.reset();
    return nullptr;
  }
  // The session is kept while the profile stays the same. A switch, say from profile 3 to 5,
  // destroys the old one and builds one for 5. Its callback is queued to the window thread through
  // Gui, and the QPointer check there skips it once the view is gone.
  if (!session_ || session_->ProfileId() != id) {
    QPointer<DialerView> self(this);
    UiCore* core = &main_.Core();
    session_ = std::make_unique<DialerSession>(app, id, [self, core] {
      core->Gui([self] {
        if (!self) return;
        // An incoming call brings the dialer to the front.
        if (auto* tabs = self->main_.Views()) tabs->setCurrentWidget(self);
        self->window()->raise();
      });
    });
  }
  return session_.get();
}

// When `input` is true, a step arriving while pending_ is set is dropped. pending_ is cleared only
// on the window thread, after Show, so only one key is ever between posting and display. Steps
// with `input` false always run.
void DialerView::Run(std::function<void(DialerSession&)> f, bool input) {
  if (input) {
    if (pending_) return;
    pending_ = true;
  }
  // The profile on display is read here, on the window thread, before the job is posted to the
  // core thread.
  const std::uint32_t shown = main_.CurrentProfile();
  QPointer<DialerView> self(this);
  // The job reaches Session and main_ through `this`. The result goes back through `self` and is
  // dropped if the view has been destroyed in the meantime.
  const std::uint64_t job = main_.Core().Post([this, self, f, shown, input](AppCore& app) {
    Shown s;
    if (DialerSession* session = Session(app, shown)) {
      f(*session);
      Dialer& d = session->Phone();
      // Display is asked for lines of at most kDisplayChars characters. Show uses the first two,
      // and a missing line comes out empty through QStringList::value.
      for (const CString& l : d.Display(kDisplayChars)) s.lines << Q(l);
      s.number = Q(d.Editor().Number());
      s.ringing = d.State() == DialerState::Ringing;
      s.deadline = d.NextDeadline();
    } else {
      s.lines << QStringLiteral("Quillon") << tr("No phone profile");
    }
    main_.Core().Gui([self, s, input] {
      if (!self) return;
      if (input) self->pending_ = false;
      self->Show(s);
    });
  });
  // A zero job id means nothing was queued, so no reply would ever clear pending_. Clearing it
  // here keeps later keys from being blocked forever.
  if (!job && input) pending_ = false;  // the application is closing
}

void DialerView::Show(const Shown& s) {
  line1_->setText(s.lines.value(0));
  line2_->setText(s.lines.value(1));
  number_ = s.number;
  ringing_ = s.ringing;
  // The timer is always stopped first, so only the newest deadline counts. With no deadline it
  // stays stopped.
  timer_->stop();
  if (s.deadline) {
    const std::uint64_t now = GetTickCount();
    // With deadline 10500 and now 10000 the wait is 500; a deadline already past gives 0, so the
    // tick comes on the next event-loop turn. The 60000 cap keeps the value inside int. After a
    // capped tick, Advance runs and Show re-arms the timer from the deadline the dialer then
    // reports.
    const std::uint64_t wait = *s.deadline > now ? *s.deadline - now : 0;
    timer_->start(static_cast<int>(std::min<std::uint64_t>(wait, 60000)));
  }
  emit updated();
}

// Codes 0–17 are accepted except 16. Delete reaches the dialer only through PressDelete and
// ReleaseDelete, which keeps its press and release paired.
void DialerView::PressKey(int key) {
  if (key < 0 || key > 17 || key == 16) return;
  Run([key](DialerSession& s) { s.Phone().Key(key); }, true);
}

// The release is never dropped: a key left down would clear the number.
void DialerView::PressDelete() { Run([](DialerSession& s) { s.Phone().Key(16); }, true); }
void DialerView::ReleaseDelete() { Run([](DialerSession& s) { s.Phone().ReleaseDelete(); }, false); }

void DialerView::Dial(const QString& number) {
  // Dial counts as input, so a pick made while a key is still being handled is dropped.
  Run([n = C(number)](DialerSession& s) { s.Phone().Dial(n); }, true);
}

void DialerView::SetNumber(const QString& number) {
  Run(
      [n = C(number)](DialerSession& s) {
        // The editor is replaced only when the dialer is Idle. During a call or while ringing the
        // pick changes nothing, but the display is still refreshed.
        if (s.Phone().State() == DialerState::Idle) s.Phone().Editor().SetNumber(n);
      },
      true);
}

// The list is read on the core thread because session_ may only be used there. The rows are copied
// into the closure for the window thread. `any` separates "no profile" from "empty list".
void DialerView::PickFromList(bool dialled) {
  const std::uint32_t shown = main_.CurrentProfile();
  QPointer<DialerView> self(this);
  main_.Core().Post([this, self, shown, dialled](AppCore& app) {
    std::vector<std::pair<QString, QString>> items;
    const bool any = Session(app, shown) != nullptr;
    if (any)
      for (const SCallEntry& e : dialled ? session_->Dialled() : session_->Received())
        items.emplace_back(Q(e.number) + QStringLiteral("    ") + Q(e.added.Format("%d.%m.%Y %H:%M")), Q(e.number));
    main_.Core().Gui([self, items, any, dialled] {
      if (!self) return;
      // Tell returns void, so `return Tell(...)` just ends the lambda after posting the message.
      if (!any) return Tell(self, tr("No phone profile yet: connect a phone first."));
      if (items.empty()) return Tell(self, dialled ? tr("No numbers dialled yet.") : tr("No calls received yet."));
      Pick(self, dialled ? tr("Dialled numbers") : tr("Received calls"), QStringLiteral("callList"), items,
           [self](const QString& n) {
             // A call-list pick dials at once, unlike a phonebook pick.
             if (self) self->Dial(n);
           });
    });
  });
}

// Built on the window thread from the Phonebook view's rows, skipping deleted ones. Each number
// item of a contact becomes its own entry, "name    number", so a contact with two numbers shows
// twice.
void DialerView::PickFromPhonebook() {
  std::vector<std::pair<QString, QString>> items;
  for (const ContactRow& r : main_.Phonebook()->Rows()) {
    if (r.deleted) continue;
    for (int i = 0; i < r.contact.GetItemsCount(); ++i)
      if (SPI_IsNumber(r.contact.GetItemTypeAt(i))) {
        const QString n = Q(r.contact.GetItemTextAt(i, false));
        items.emplace_back(r.name + QStringLiteral("    ") + n, n);
      }
  }
  if (items.empty()) {
    Tell(this, tr("The phonebook has no numbers. Synchronise it in the Phonebook view first."));
    return;
  }
  QPointer<DialerView> self(this);
  Pick(this, tr("Phonebook"), QStringLiteral("phonebookPicker"), items, [self](const QString& n) {
    // A phonebook pick only fills the editor through SetNumber; the user still presses Call.
    if (self) self->SetNumber(n);
  });
}

// Return/Enter map to Call (12) and Escape to Hang up (13). Single characters map to their key
// codes, and toLower makes 'P' and 'W' work too. Any other key goes on to QWidget, so shortcuts
// and focus keys keep working.
void DialerView::keyPressEvent(QKeyEvent* e) {
  const QString t = e->text();
  if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) {
    if (!e->isAutoRepeat()) PressDelete();  // the dialer repeats on its own
    return;
  }
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) return PressKey(12);
  if (e->key() == Qt::Key_Escape) return PressKey(13);
  if (t.size() == 1) {
    const QChar c = t.at(0);
    // The check against 128 lets only ASCII digits through. For example '7' (55) minus '0' (48)
    // gives key 7. Digits from other scripts fall through to QWidget.
    if (c.isDigit() && c.unicode() < 128) return PressKey(c.unicode() - '0');
    switch (c.toLower().unicode()) {
      case '*': return PressKey(10);
      case '#': return PressKey(11);
      case 'p': return PressKey(14);
      case 'w': return PressKey(15);
      case '+': return PressKey(17);
      default: break;
    }
  }
  QWidget::keyPressEvent(e);
}

void DialerView::keyReleaseEvent(QKeyEvent* e) {
  // A Backspace or Delete release that is not auto-repeat ends the hold, matching the press side,
  // which also ignores auto-repeat.
  if ((e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) && !e->isAutoRepeat()) return ReleaseDelete();
  QWidget::keyReleaseEvent(e);
}

}  // namespace quillon::ui
