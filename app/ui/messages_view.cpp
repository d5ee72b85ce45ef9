/*
 * Shows a phone profile's SMS folders, the messages of one folder and a reader pane, and runs
 * message jobs on the profile's stored folder files. Each action reads the current profile and
 * folder_ on the window thread. It then posts a job to the core that takes the data lock and opens
 * the files or an SmsService. The result comes back through Gui, and most actions end with Reload.
 * Reload replaces rows_ and localFolders_, which FillList, ShowSelected and the Copy/Move menus
 * then read. folder_ decides which folder's messages are loaded.
 */
#include "app/ui/messages_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/conflict.h"
#include "app/phonebook/file_phonebook.h"
#include "app/sms/sms_service.h"
#include "app/sms/sms_store.h"
#include "app/ui/composer.h"
#include "app/ui/conflict_window.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/progress_window.h"
#include "device/status_text.h"

namespace quillon::ui {

namespace {

// Status reports are named by the delivery flags passed in, which FillList takes from the first
// part. Other messages are named by their stored status, and an unknown status gives an empty
// string.
QString StatusName(int type, int status, std::uint16_t flags) {
  if (type == SMS_KIND_STATUS_REPORT)
    return flags == kDeliveryDelivered ? QStringLiteral("Delivered")
           : flags == kDeliveryFailed  ? QStringLiteral("Failed")
           : flags == kDeliveryPending ? QStringLiteral("Pending")
                                       : QStringLiteral("Unknown");
  switch (status) {
    case SMS_STATUS_UNREAD: return QObject::tr("Unread");
    case SMS_STATUS_READ: return QObject::tr("Read");
    case SMS_STATUS_SENT: return QObject::tr("Sent");
    case SMS_STATUS_UNSENT: return QObject::tr("Unsent");
    default: return QString();
  }
}

// The numbers of a message, each with its contact's name when the
// profile's phonebook knows the number.
QString Who(FilePhonebook* db, int order, const std::vector<CString>& numbers) {
  QStringList out;
  for (const CString& n : numbers) {
    // With no phonebook, or no match, the number stands alone; e.g. two numbers with only the
    // first known give "Name <123>; 456".
    const CString name = db ? db->GetNameByNumber(n, order) : CString();
    out << (name.IsEmpty() ? Q(n) : QStringLiteral("%1 <%2>").arg(Q(name), Q(n)));
  }
  return out.join(QStringLiteral("; "));
}

// Builds the plain text shown on one side of a conflict: numbers, ISO time and text on three
// lines. A null message (no phone copy) gives an empty string.
QString Describe(const _SSMSMessage* m) {
  if (!m) return QString();
  QStringList numbers;
  for (const CString& n : m->numbers) numbers << Q(n);
  return numbers.join(QStringLiteral("; ")) + QLatin1Char('\n') + Q(m->time.FormatIso()) + QLatin1Char('\n') + Q(m->text);
}

}  // namespace

// Builds the folder tree, the message list, the reader and the button row. It then wires folder
// selection to ShowFolder, and both profile changes and stored messages to Reload.
MessagesView::MessagesView(MainWindow& main) : main_(main) {
  setObjectName(QStringLiteral("messagesView"));
  folders_ = new QTreeWidget(this);
  folders_->setObjectName(QStringLiteral("folders"));
  folders_->setHeaderHidden(true);
  folders_->setMinimumWidth(160);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("messages"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setHeaderLabels({tr("From / To"), tr("Time"), tr("Status"), tr("Text")});
  list_->header()->setStretchLastSection(true);
  reader_ = new QTextBrowser(this);
  reader_->setObjectName(QStringLiteral("reader"));

  // The order of this array is the order of the tool buttons built below.
  auto act = [this](const QString& text, const QString& name, QKeySequence key, auto slot) {
    return ViewAction(this, text, name, key, slot);
  };
  QAction* actions[] = {
      act(tr("&New"), QStringLiteral("newMessage"), QKeySequence::New, &MessagesView::Compose),
      act(tr("Send from &Outbox"), QStringLiteral("sendOutbox"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
          &MessagesView::SendOutbox),
      act(tr("&Delete"), QStringLiteral("deleteMessage"), QKeySequence::Delete, &MessagesView::DeleteSelected),
      act(tr("&Undelete"), QStringLiteral("undeleteMessage"), QKeySequence(Qt::CTRL | Qt::Key_U), &MessagesView::UndeleteSelected),
      act(tr("&Purge"), QStringLiteral("purge"), QKeySequence(), &MessagesView::Purge),
      act(tr("&Sync"), QStringLiteral("syncMessages"), QKeySequence(Qt::CTRL | Qt::Key_R), &MessagesView::Synchronise),
  };
  auto* copyMenu = new QMenu(tr("Copy to"), this);
  auto* moveMenu = new QMenu(tr("Move to"), this);
  // Both menus are refilled whenever either opens, so they list the local folders from the latest
  // Reload. Each entry copies, or moves, the selected messages to that folder.
  auto fillMenus = [this, copyMenu, moveMenu] {
    copyMenu->clear();
    moveMenu->clear();
    for (const FolderRow& f : localFolders_) {
      copyMenu->addAction(f.name, this, [this, id = f.id] { CopySelected(id, false); });
      moveMenu->addAction(f.name, this, [this, id = f.id] { CopySelected(id, true); });
    }
  };
  connect(copyMenu, &QMenu::aboutToShow, this, fillMenus);
  connect(moveMenu, &QMenu::aboutToShow, this, fillMenus);

  auto* buttons = new QHBoxLayout;
  for (QAction* a : actions) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(b);
  }
  for (QMenu* m : {copyMenu, moveMenu}) {
    auto* b = new QToolButton(this);
    b->setText(m->title());
    b->setMenu(m);
    // InstantPopup opens the folder menu on a plain click, since these buttons have no action of
    // their own.
    b->setPopupMode(QToolButton::InstantPopup);
    b->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(b);
  }
  buttons->addStretch();

  auto* right = new QSplitter(Qt::Vertical, this);
  right->addWidget(list_);
  right->addWidget(reader_);
  right->setStretchFactor(0, 3);
  right->setStretchFactor(1, 2);
  right->setChildrenCollapsible(false);
  auto* split = new QSplitter(this);
  split->addWidget(folders_);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  split->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  setTabOrder(folders_, list_);
  setTabOrder(list_, reader_);

  // The folder tree's own menu: the user's local folders.
  folders_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The rename and delete entries act on folder_, the folder currently shown in the list.
  auto folderAct = [this](const QString& text, const QString& name, auto slot) {
    auto* a = new QAction(text, folders_);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, slot);
    folders_->addAction(a);
  };
  folderAct(tr("New folder…"), QStringLiteral("newFolder"), [this] { CreateFolder(); });
  folderAct(tr("Rename folder…"), QStringLiteral("renameFolder"), [this] { RenameFolder(folder_); });
  folderAct(tr("Delete folder"), QStringLiteral("deleteFolder"), [this] { DeleteFolder(folder_); });

  connect(folders_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* it) {
    // The Phone and Computer group rows carry no UserRole data, so selecting them leaves the shown
    // folder unchanged.
    if (it && it->data(0, Qt::UserRole).isValid()) ShowFolder(it->data(0, Qt::UserRole).toUInt());
  });
  connect(list_, &QTreeWidget::currentItemChanged, this, &MessagesView::ShowSelected);
  connect(&main_, &MainWindow::currentProfileChanged, this, &MessagesView::Reload);
  connect(&main_.Core(), &UiCore::messageStored, this, [this](quint32 profile, quint32) {
    // Only messages stored for the profile on screen trigger a reload.
    if (profile == main_.CurrentProfile()) Reload();
  });
}

void MessagesView::ShowFolder(std::uint32_t folder) {
  // Selecting the folder already shown does not reload it.
  if (folder == folder_) return;
  folder_ = folder;
  Reload();
}

void MessagesView::Reload() {
  // The profile and folder are captured before posting, so the job loads what was selected when it
  // was asked, even if the user moves on meanwhile.
  const std::uint32_t id = main_.CurrentProfile();
  const std::uint32_t folder = folder_;
  main_.Core().Post([this, id, folder](AppCore& app) {
    std::vector<FolderRow> phone, local;
    std::vector<MessageRow> rows;
    const bool showDeleted = app.GetSettings().showDeleted;
    const int index = app.Profiles().Find(id);
    std::vector<SSmsFolder> folders;
    // Without a profile id, a known profile or a readable folder list, the job sends back empty
    // lists, which empties both the tree and the list.
    if (id && index >= 0 && ReadSmsFolders(app.DataDirectory(), id, folders)) {
      const CProfileItem& profile = app.Profiles().Items()[static_cast<std::size_t>(index)];
      FilePhonebook* db = FilePhonebook::Open(app, profile, 0);
      if (db) db->KeepFileUnchanged();
      // nameView 2 keeps name order 2; every other setting uses order 1.
      const int order = app.GetSettings().nameView == 2 ? 2 : 1;
      for (const SSmsFolder& f : folders) {
        CSmsMessageFile* file = CSmsMessageFile::Open(app.DataDirectory(), id, f.id, false);
        // Every folder is opened for its counts, but only folder_ yields message rows. A folder
        // whose file fails to open is still listed, with zero counts.
        FolderRow row{f.id, Q(f.name), file ? file->NotDeletedCount() : 0, file ? file->UnreadCount() : 0};
        (IsLocalFolder(f.id) ? local : phone).push_back(row);
        if (file && f.id == folder) {
          for (int pos = 0; pos < file->GetCount(); ++pos) {
            MessageRow r;
            r.id = file->GetId(pos);
            r.type = file->GetType(pos);
            r.status = file->GetStatus(pos);
            r.deleted = file->IsDeleted(pos) != 0;
            r.parts = file->GetPartCount(pos);
            // Parts that can't be read are skipped. r.first comes only from part 0, so if that
            // part fails the row has no numbers, time or flags. The texts of the readable parts
            // are joined in part order.
            for (int i = 0; i < r.parts; ++i) {
              _SSMSMessage m;
              if (!file->ReadPart(pos, i, true, m)) continue;
              if (i == 0) r.first = m;
              r.text += Q(m.text);
            }
            r.who = Who(db, order, r.first.numbers);
            rows.push_back(std::move(r));
          }
        }
        if (file) CSmsMessageFile::Close(file);
      }
      if (db) FilePhonebook::Close(db);
    }
    // The results are copied into the Gui callback, so the members change only on the window
    // thread.
    main_.Core().Gui([this, phone, local, rows, showDeleted] {
      rows_ = rows;
      localFolders_ = local;
      showDeleted_ = showDeleted;
      FillFolders(phone, local);
      FillList();
      emit reloaded();
    });
  });
}

void MessagesView::FillFolders(const std::vector<FolderRow>& phone, const std::vector<FolderRow>& local) {
  // The blocker keeps clear() and the refill from firing currentItemChanged and calling
  // ShowFolder. The folder_ entry is then reselected at the end without a second reload.
  const QSignalBlocker block(folders_);
  folders_->clear();
  QTreeWidgetItem* current = nullptr;
  auto group = [&](const QString& title, const std::vector<FolderRow>& list) {
    auto* top = new QTreeWidgetItem(folders_, {title});
    // Group headers are enabled but not selectable.
    top->setFlags(Qt::ItemIsEnabled);
    for (const FolderRow& f : list) {
      QString label = f.name;
      // The unread count is added in parentheses, e.g. a folder with 3 unread shows "Inbox (3)";
      // zero shows the bare name.
      if (f.unread) label += QStringLiteral(" (%1)").arg(f.unread);
      auto* it = new QTreeWidgetItem(top, {label});
      it->setData(0, Qt::UserRole, f.id);
      if (f.id == folder_) current = it;
    }
    top->setExpanded(true);
  };
  group(tr("Phone"), phone);
  group(tr("Computer"), local);
  if (current) folders_->setCurrentItem(current);
}

void MessagesView::FillList() {
  list_->clear();
  for (const MessageRow& r : rows_) {
    // Deleted rows appear only when the showDeleted setting was on at the last Reload.
    if (r.deleted && !showDeleted_) continue;
    // The received time is used when set; otherwise the sent time is used. If both are null, the
    // cell stays empty.
    const CTime& t = r.first.time.IsNull() ? r.first.sentTime : r.first.time;
    // Only the first line of the joined text goes in the Text column.
    QString first = r.text.section(QLatin1Char('\n'), 0, 0);
    auto* it = new QTreeWidgetItem(list_, {r.who, t.IsNull() ? QString() : Q(t.FormatIso()),
                                           StatusName(r.type, r.status, r.first.flags) + (r.deleted ? tr(" (deleted)") : QString()),
                                           first});
    it->setData(0, Qt::UserRole, r.id);
    if (r.status == SMS_STATUS_UNREAD) {
      QFont f = it->font(0);
      f.setBold(true);
      // Unread messages are bold across all four columns.
      for (int c = 0; c < 4; ++c) it->setFont(c, f);
    }
  }
  // The reader is cleared because rebuilding the list drops the selection.
  reader_->clear();
}

void MessagesView::ShowSelected() {
  QTreeWidgetItem* it = list_->currentItem();
  if (!it) return reader_->clear();
  const std::uint32_t id = it->data(0, Qt::UserRole).toUInt();
  // Looks up the row by the id stored in the item and renders the sender, the received time and
  // the full text. The text is HTML-escaped and its newlines become line breaks.
  for (const MessageRow& r : rows_)
    if (r.id == id) {
      QString head = QStringLiteral("<p><b>%1</b><br>%2</p>").arg(r.who.toHtmlEscaped(), Q(r.first.time.FormatIso()));
      reader_->setHtml(head + QStringLiteral("<p>%1</p>").arg(r.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))));
    }
}

std::vector<std::uint32_t> MessagesView::SelectedIds() const {
  std::vector<std::uint32_t> ids;
  for (QTreeWidgetItem* it : list_->selectedItems()) ids.push_back(it->data(0, Qt::UserRole).toUInt());
  return ids;
}

void MessagesView::Compose() {
  // Messages belong to a profile, so without a current one nothing is composed.
  if (!main_.CurrentProfile()) return Tell(this, tr("Connect a phone first: messages belong to a phone profile."));
  const std::uint32_t id = main_.CurrentProfile();
  main_.Core().Post([this, id](AppCore& app) {
    QStringList completions;
    for (const CString& r : app.GetSettings().recentRecipients) completions << Q(r);
    const int index = app.Profiles().Find(id);
    if (index >= 0) {
      if (FilePhonebook* db = FilePhonebook::Open(app, app.Profiles().Items()[static_cast<std::size_t>(index)], 0)) {
        db->KeepFileUnchanged();
        // Completions are the recent recipients plus one "name <number>" entry for each number
        // item of each non-deleted contact in the profile's phonebook.
        for (int pos = 0; pos < db->GetCount(); ++pos) {
          if (db->IsDeleted(pos)) continue;
          CContact c;
          db->GetContact(pos, c, ReadMode::Stored);
          for (int i = 0; i < c.GetItemsCount(); ++i)
            if (SPI_IsNumber(c.GetItemTypeAt(i)))
              completions << QStringLiteral("%1 <%2>").arg(Q(c.GetFullName(1, false)), Q(c.GetItemTextAt(i, false)));
        }
        FilePhonebook::Close(db);
      }
    }
    const bool reports = app.GetSettings().requestDeliveryReports;
    const int validity = app.GetSettings().smsValidity;
    // The Composer opens with the delivery-report and validity defaults read from the settings.
    main_.Core().Gui([this, completions, reports, validity] {
      auto* c = new Composer(completions, reports, validity, this);
      c->setAttribute(Qt::WA_DeleteOnClose);
      c->setWindowModality(Qt::WindowModal);
      connect(c, &QDialog::accepted, this, [this, c] {
        std::vector<CString> to;
        for (const QString& r : c->Recipients()) to.push_back(C(r));
        // The Composer's chosen action decides the path: SendNow sends with the per-message
        // options, and any other choice stores the message in the Outbox.
        if (c->Chosen() == Composer::Action::SendNow)
          Send(to, c->Text(), c->Unicode(), c->Flash(), c->Report(), c->Validity());
        else
          SaveToOutbox(to, c->Text(), c->Unicode(), c->Flash());
      });
      c->open();
    });
  });
}

void MessagesView::SaveToOutbox(const std::vector<CString>& to, const QString& text, bool unicode, bool flash) {
  const std::uint32_t id = main_.CurrentProfile();
  main_.Core().Post([this, id, to, text, unicode, flash](AppCore& app) {
    const int index = app.Profiles().Find(id);
    // If the profile no longer exists, the job ends with no message and no reload.
    if (index < 0) return;
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    SmsService svc(app, app.Profiles().Items()[static_cast<std::size_t>(index)]);
    // A failed lock, or a zero entry id from StoreOutgoing, counts as failure.
    const bool ok = lock.ok() && svc.StoreOutgoing(C(text), to, unicode, flash) != 0;
    main_.Core().Gui([this, ok] {
      if (!ok) Tell(this, tr("The message could not be stored in the Outbox."), true);
      Reload();
    });
  });
}

void MessagesView::Send(const std::vector<CString>& to, const QString& text, bool unicode, bool flash, bool report,
                        int validity) {
  const std::uint32_t id = main_.CurrentProfile();
  if (!main_.Connected()) {
    // Kept for later rather than lost.
    SaveToOutbox(to, text, unicode, flash);
    return Tell(this, tr("Not connected: the message waits in the Outbox."));
  }
  // The report and validity choices are applied to the settings and the connection for this one
  // send, then restored after it, whatever the outcome.
  RunSend([to, text, unicode, flash, report, validity](AppCore& app, SmsService& svc, std::vector<CString>& sent,
                                                       std::vector<CString>& unknown) -> HRESULT {
    // The options hold for this message only; the settings keep theirs.
    Settings& s = app.GetSettings();
    const bool reports = s.requestDeliveryReports;
    const std::uint16_t keep = s.smsValidity;
    s.requestDeliveryReports = report;
    app.Connection().SetValidity(static_cast<std::uint8_t>(validity));
    // Safe in the Outbox before the phone is reached.
    const std::uint32_t entry = svc.StoreOutgoing(C(text), to, unicode, flash);
    // A zero entry means storing failed; this is reported as APP_E_DATA_FILE and the phone is
    // never contacted.
    HRESULT hr = entry ? svc.SendStored(kLocalOutboxFolder, entry, &sent, &unknown) : APP_E_DATA_FILE;
    s.requestDeliveryReports = reports;
    app.Connection().SetValidity(static_cast<std::uint8_t>(keep));
    return hr;
  }, id, QStringLiteral("Sending SMS"));
}

void MessagesView::SendOutbox() {
  if (!main_.Connected()) return Tell(this, QStringLiteral("Not connected"));
  // The same RunSend path handles the reporting, with sent and unconfirmed recipients collected in
  // the same way.
  RunSend([](AppCore&, SmsService& svc, std::vector<CString>& sent, std::vector<CString>& unknown) {
    return svc.SendOutbox(&sent, &unknown);
  }, main_.CurrentProfile(), QStringLiteral("Sending SMS"));
}

// Shared by Send and SendOutbox. It opens a progress window, then posts the send under the data
// lock with callbacks that feed the window. Last, it reports the outcome, reloads and emits
// sendFinished.
void MessagesView::RunSend(std::function<HRESULT(AppCore&, SmsService&, std::vector<CString>&, std::vector<CString>&)> send,
                           std::uint32_t id, const QString& title) {
  auto* progress = new ProgressWindow(title, {}, this);
  progress->open();
  // QPointer is used because the window may be closed while the job runs, so each callback checks
  // it is still alive before touching it.
  QPointer<ProgressWindow> window(progress);
  const std::uint64_t job = main_.Core().Post([this, id, window, send](AppCore& app) {
    const int index = app.Profiles().Find(id);
    if (index < 0) return;
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    SmsCallbacks cb;
    cb.step = [this, window](const std::string& step) {
      const QString s = QString::fromStdString(step);
      main_.Core().Gui([window, s] {
        if (window) window->SetStage(s, 0);
      });
    };
    cb.progress = [this, window](int done, int total) {
      // The percentage uses integer division, e.g. 3 of 8 gives 37. A zero total shows 0 instead
      // of dividing by zero.
      const int pct = total > 0 ? done * 100 / total : 0;
      main_.Core().Gui([window, pct] {
        if (window) window->SetPercent(pct);
      });
    };
    cb.ask = [this](const std::string& q) {
      // The question is answered on the window thread and its answer is returned to the core job;
      // false is the fallback value given to Ask.
      return main_.Core().Ask<bool>([this, q](std::function<void(bool)> reply) {
        AskYesNo(this, QString::fromStdString(q), reply);
      }, false);
    };
    cb.warn = [this](const std::string& t) {
      const QString text = QString::fromStdString(t);
      main_.Core().Gui([this, text] { Tell(this, text); });
    };
    SmsService svc(app, app.Profiles().Items()[static_cast<std::size_t>(index)], cb);
    std::vector<CString> sent, unknown;
    HRESULT hr = lock.ok() ? send(app, svc, sent, unknown) : E_FAIL;
    QString problem;
    // The message is chosen in order: lock failure first, then an unconfirmed recipient (only the
    // first one is named), then nothing for a cancel, then any other failure.
    if (!lock.ok()) problem = QString::fromStdString(lock.result().error);
    else if (!unknown.empty())
      problem = tr("The phone never confirmed the message to %1; it may have been sent. It stays in the Outbox, and "
                   "sending the Outbox asks before sending it again.")
                    .arg(Q(unknown.front()));
    else if (hr == APP_E_CANCELLED) problem.clear();
    else if (FAILED(hr))
      problem = tr("Sending failed: %1. The unsent recipients stay in the Outbox.")
                    .arg(QString::fromStdString(DescribeStatus(hr, StatusOperation::kSend)));
    // ok requires both a successful result and no unconfirmed recipients.
    const bool ok = SUCCEEDED(hr) && unknown.empty();
    main_.Core().Gui([this, window, problem, ok] {
      if (window) window->Finish();
      if (!problem.isEmpty()) Tell(this, problem, true);
      Reload();
      emit sendFinished(ok);
    });
  });
  // Cancel in the progress window cancels the posted job by the id Post returned.
  connect(progress, &ProgressWindow::cancelRequested, this, [this, job] { main_.Core().Cancel(job); });
}

void MessagesView::Synchronise() {
  const std::uint32_t id = main_.CurrentProfile();
  // Without a profile, nothing happens; without a connection, the user is told.
  if (!id) return;
  if (!main_.Connected()) return Tell(this, QStringLiteral("Not connected"));
  auto* progress = new ProgressWindow(QStringLiteral("Synchronizing"), {QStringLiteral("Folders")}, this);
  progress->open();
  QPointer<ProgressWindow> window(progress);
  const std::uint64_t job = main_.Core().Post([this, id, window](AppCore& app) {
    const int index = app.Profiles().Find(id);
    if (index < 0) return;
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    // applyAll is shared across every conflict in this run. Once the user ticks apply-to-all,
    // later conflicts reuse that answer without asking.
    auto applyAll = std::make_shared<std::optional<int>>();
    SmsCallbacks cb;
    cb.conflict = [this, applyAll](const _SSMSMessage& local, const _SSMSMessage* phone) -> int {
      // A remembered Combine can't apply without a phone copy, so such conflicts are skipped; e.g.
      // Combine with phone null returns kConflictSkip.
      if (*applyAll) return (**applyAll == kConflictCombine && !phone) ? int(kConflictSkip) : **applyAll;
      const QString left = Describe(&local), right = Describe(phone);
      struct Reply { int answer; bool all; };
      Reply r = main_.Core().Ask<Reply>([this, left, right](std::function<void(Reply)> reply) {
        auto* w = new ConflictWindow(left, right, kConflictSkip, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowModality(Qt::WindowModal);
        connect(w, &QDialog::finished, w, [w, reply](int result) {
          // Closing or rejecting the window counts as Skip and never sets apply-to-all.
          reply({result == QDialog::Accepted ? w->Answer() : int(kConflictSkip), result == QDialog::Accepted && w->ApplyToAll()});
        });
        w->open();
      }, Reply{kConflictSkip, false});
      if (r.all) *applyAll = r.answer;
      return r.answer;
    };
    cb.ask = [this](const std::string& q) {
      return main_.Core().Ask<bool>([this, q](std::function<void(bool)> reply) {
        AskYesNo(this, QString::fromStdString(q), reply, true);
      }, false);
    };
    cb.step = [this, window](const std::string& step) {
      const QString s = QString::fromStdString(step);
      main_.Core().Gui([window, s] {
        if (window) window->SetStage(s, 0);
      });
    };
    cb.progress = [this, window](int done, int total) {
      const int pct = total > 0 ? done * 100 / total : 0;
      main_.Core().Gui([window, pct] {
        if (window) window->SetPercent(pct);
      });
    };
    cb.warn = [this](const std::string& t) {
      const QString text = QString::fromStdString(t);
      main_.Core().Gui([this, text] { Tell(this, text); });
    };
    HRESULT hr = lock.ok() ? SmsService(app, app.Profiles().Items()[static_cast<std::size_t>(index)], cb).Synchronise(-1) : E_FAIL;
    QString problem;
    if (!lock.ok()) problem = QString::fromStdString(lock.result().error);
    else if (FAILED(hr) && hr != APP_E_CANCELLED)
      problem = tr("The SMS synchronisation failed: %1").arg(QString::fromStdString(DescribeStatus(hr, StatusOperation::kOther)));
    const bool ok = SUCCEEDED(hr);
    main_.Core().Gui([this, window, problem, ok] {
      if (window) window->Finish();
      if (!problem.isEmpty()) Tell(this, problem, true);
      // The profile list is re-read before the view reloads.
      main_.RefreshProfiles();
      Reload();
      emit syncFinished(ok);
    });
  });
  connect(progress, &ProgressWindow::cancelRequested, this, [this, job] { main_.Core().Cancel(job); });
}

void MessagesView::Mark(bool deleted) {
  // Sets or clears the deleted mark on the selected ids in the shown folder, under the data lock,
  // then flushes the file.
  const auto ids = SelectedIds();
  const std::uint32_t profile = main_.CurrentProfile(), folder = folder_;
  if (ids.empty() || !profile) return;
  main_.Core().Post([this, ids, profile, folder, deleted](AppCore& app) {
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    CSmsMessageFile* file = lock.ok() ? CSmsMessageFile::Open(app.DataDirectory(), profile, folder, false) : nullptr;
    bool ok = file != nullptr;
    if (file) {
      for (std::uint32_t id : ids)
        if (int pos = file->FindPosition(id); pos >= 0) ok = file->SetDeleted(pos, deleted) && ok;
      ok = file->Flush() && ok;
      CSmsMessageFile::Close(file);
    }
    main_.Core().Gui([this, ok] {
      if (!ok) Tell(this, tr("The folder could not be written."), true);
      Reload();
    });
  });
}

void MessagesView::DeleteSelected() {
  if (SelectedIds().empty()) return;
  // Deleting asks first; undeleting runs without a question.
  AskYesNo(this, QStringLiteral("Do you wish to delete selected SMS messages?"), [this](bool yes) {
    if (yes) Mark(true);
  });
}

void MessagesView::UndeleteSelected() { Mark(false); }

void MessagesView::Purge() {
  AskYesNo(this, QStringLiteral("Are you sure to permanently loose deleted SMS messages in Quillon folders?"), [this](bool yes) {
    if (!yes) return;
    const std::uint32_t id = main_.CurrentProfile();
    main_.Core().Post([this, id](AppCore& app) {
      const int index = app.Profiles().Find(id);
      if (index < 0) return;
      ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
      // If the lock fails, PurgeLocal is skipped without a message, but the view still reloads.
      if (lock.ok()) SmsService(app, app.Profiles().Items()[static_cast<std::size_t>(index)]).PurgeLocal();
      main_.Core().Gui([this] { Reload(); });
    });
  });
}

void MessagesView::CopySelected(std::uint32_t to, bool move) {
  const auto ids = SelectedIds();
  const std::uint32_t profile = main_.CurrentProfile(), from = folder_;
  if (ids.empty() || !profile) return;
  // These checks run on the window thread before any job. Copying into the same folder, or into a
  // non-local folder, is refused with a message.
  if (to == from) return Tell(this, QStringLiteral("You cannot copy SMS messages to itself"));
  if (!IsLocalFolder(to)) return Tell(this, QStringLiteral("You cannot copy SMS messages to this folder"));
  main_.Core().Post([this, ids, profile, from, to, move](AppCore& app) {
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    const int index = app.Profiles().Find(profile);
    CopyResult r;
    // A failed lock or a missing profile becomes a CannotRead result, so it is reported the same
    // way as a failed copy.
    if (!lock.ok() || index < 0) {
      r.status = CopyResult::CannotRead;
      r.message = "Some SMS messages couldn't be copied";
    } else {
      r = SmsService(app, app.Profiles().Items()[static_cast<std::size_t>(index)]).CopyMessages(from, ids, to, move);
    }
    const QString problem = r.status == CopyResult::Ok ? QString() : QString::fromStdString(r.message);
    main_.Core().Gui([this, problem] {
      if (!problem.isEmpty()) Tell(this, problem, true);
      Reload();
    });
  });
}

// Runs one edit of the folder list under the data lock and turns its FolderEdit result into words
// for the user. A failed lock or a missing profile counts as CannotWrite, and every outcome ends
// with Reload.
void MessagesView::FolderJob(std::function<FolderEdit(SmsService&)> job) {
  const std::uint32_t profile = main_.CurrentProfile();
  if (!profile) return;
  main_.Core().Post([this, profile, job](AppCore& app) {
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    const int index = app.Profiles().Find(profile);
    FolderEdit r = FolderEdit::CannotWrite;
    if (lock.ok() && index >= 0) {
      SmsService svc(app, app.Profiles().Items()[static_cast<std::size_t>(index)]);
      r = job(svc);
    }
    QString problem;
    switch (r) {
      case FolderEdit::Ok: break;
      case FolderEdit::EmptyName: problem = QStringLiteral("Please write correct name"); break;
      case FolderEdit::NameTaken: problem = tr("A folder of that name exists already."); break;
      case FolderEdit::Fixed:
      case FolderEdit::FixedPhoneFolders: problem = tr("Only folders of your own can be renamed or deleted."); break;
      case FolderEdit::NoSuchFolder: problem = tr("The folder no longer exists."); break;
      case FolderEdit::CannotWrite: problem = tr("The folder list could not be written."); break;
    }
    main_.Core().Gui([this, problem] {
      if (!problem.isEmpty()) Tell(this, problem, true);
      Reload();
    });
  });
}

void MessagesView::CreateFolder(const QString& name) {
  // An empty name opens the prompt, and its accepted text calls this function again. A blank
  // answer is refused before any job; other text is passed on as typed, untrimmed.
  if (name.isEmpty()) {
    auto* d = new QInputDialog(this);
    d->setObjectName(QStringLiteral("folderName"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowModality(Qt::WindowModal);
    d->setLabelText(tr("Folder name:"));
    connect(d, &QInputDialog::textValueSelected, this, [this](const QString& n) {
      if (n.trimmed().isEmpty()) return Tell(this, QStringLiteral("Please write correct name"));
      CreateFolder(n);
    });
    return d->open();
  }
  FolderJob([name](SmsService& svc) { return svc.AddFolder(C(name)); });
}

void MessagesView::RenameFolder(std::uint32_t folder, const QString& name) {
  if (name.isEmpty()) {
    auto* d = new QInputDialog(this);
    d->setObjectName(QStringLiteral("folderName"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowModality(Qt::WindowModal);
    d->setLabelText(tr("Folder name:"));
    for (const FolderRow& f : localFolders_)
      if (f.id == folder) d->setTextValue(f.name);
    connect(d, &QInputDialog::textValueSelected, this, [this, folder](const QString& n) {
      if (n.trimmed().isEmpty()) return Tell(this, QStringLiteral("Please write correct name"));
      RenameFolder(folder, n);
    });
    return d->open();
  }
  FolderJob([folder, name](SmsService& svc) { return svc.RenameFolder(folder, C(name)); });
}

void MessagesView::DeleteFolder(std::uint32_t folder) {
  // The folder goes with its messages: the user says so first.
  AskYesNo(this, tr("The folder and every message in it will be deleted.\n\nDo you wish to continue?"),
           [this, folder](bool yes) {
             if (!yes) return;
             FolderJob([folder](SmsService& svc) { return svc.DeleteFolder(folder); });
             // When the shown folder is the one being deleted, folder_ moves to the phone inbox
             // now. The Reload queued by FolderJob therefore loads the inbox rather than the
             // deleted folder.
             if (folder == folder_) folder_ = kPhoneInboxFolder;
           }, true);
}

}  // namespace quillon::ui
