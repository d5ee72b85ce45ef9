/*
 * Shows the phone profiles in a list with a details panel and a set of actions that act on the
 * selected profile, shared by the side buttons and the Phone menu. Picking a row makes that
 * profile current in the main window, and any change to the profile list or current profile
 * rebuilds the list. Reads that need core state and every change run as jobs posted to the core
 * thread with `Core().Post`. Their results come back through `Core().Gui`, which shows any error
 * and then refreshes the profiles or emits `profilesChanged`. Jobs that write profile data first
 * take a `ScopedDataLock` on the data directory. The three profile windows edit a copy of the
 * profile, and `EditProfile` moves only the part each window owns back into the stored profile.
 */
#include "app/ui/phones_view.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/backup/profile_data.h"
#include "app/phonebook/file_phonebook.h"
#include "app/sms/sms_store.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/phone_info_window.h"
#include "app/ui/profile_windows.h"

namespace quillon::ui {

namespace {
// A null time shows as a dash, so a profile that never synchronised still gets a value in its row.
QString TimeText(const CTime& t) { return t.IsNull() ? QStringLiteral("—") : Q(t.FormatIso()); }
}  // namespace

PhonesView::PhonesView(MainWindow& main) : main_(main) {
  setObjectName(QStringLiteral("phonesView"));
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("profiles"));
  list_->setRootIsDecorated(false);
  list_->setHeaderLabels({tr("Profile"), tr("Model"), tr("Serial number"), tr("Connection")});
  list_->header()->setSectionResizeMode(QHeaderView::Interactive);
  list_->header()->setStretchLastSection(true);
  details_ = new QLabel(this);
  details_->setObjectName(QStringLiteral("details"));
  details_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  details_->setWordWrap(true);
  details_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  details_->setMinimumWidth(220);

  // Builds one action owned by the view. The object name lets it be looked up, and the shortcut is
  // set only when `key` is not empty. `slot` may be a member function or a lambda, because
  // `connect` takes either.
  auto act = [this](const QString& text, const QString& name, QKeySequence key, auto slot) {
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  connect_ = act(tr("&Connect"), QStringLiteral("connect"), QKeySequence(Qt::CTRL | Qt::Key_K), &PhonesView::ConnectSelected);
  connectActual_ = act(tr("Connect &actual phone"), QStringLiteral("connectActual"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K),
                       &PhonesView::ConnectActualPhone);
  disconnect_ = act(tr("&Disconnect"), QStringLiteral("disconnect"), QKeySequence(Qt::CTRL | Qt::Key_D), [this] { main_.Disconnect(); });
  rename_ = act(tr("&Rename…"), QStringLiteral("rename"), QKeySequence(Qt::Key_F2), &PhonesView::RenameSelected);
  delete_ = act(tr("Dele&te…"), QStringLiteral("deleteProfile"), QKeySequence(), &PhonesView::DeleteSelected);
  clearPhonebook_ = act(tr("Clear &phonebook…"), QStringLiteral("clearPhonebook"), QKeySequence(), &PhonesView::ClearPhonebook);
  clearMessages_ = act(tr("Clear &SMS messages…"), QStringLiteral("clearMessages"), QKeySequence(), &PhonesView::ClearMessages);
  connectionSettings_ = act(tr("Connection se&ttings…"), QStringLiteral("connectionSettings"), QKeySequence(),
                            &PhonesView::EditConnectionSettings);
  info_ = act(tr("Phone &information…"), QStringLiteral("phoneInfo"), QKeySequence(Qt::CTRL | Qt::Key_I), &PhonesView::ShowPhoneInfo);
  memories_ = act(QStringLiteral("Phonebook memories") + QStringLiteral("…"), QStringLiteral("phonebookMemories"), QKeySequence(),
                  [this] { EditMemories(); });
  names_ = act(QStringLiteral("Phonebook names") + QStringLiteral("…"), QStringLiteral("phonebookNames"), QKeySequence(),
               [this] { EditNames(); });
  fields_ = act(tr("Address book settings…"), QStringLiteral("addressBookFields"), QKeySequence(),
                [this] { EditAddressBookFields(); });
  settings_ = act(tr("Setti&ngs…"), QStringLiteral("settings"), QKeySequence::Preferences, &PhonesView::EditSettings);
  // The delete key deletes a profile only from the list itself.
  auto* del = new QAction(this);
  del->setShortcut(QKeySequence::Delete);
  del->setShortcutContext(Qt::WidgetShortcut);
  connect(del, &QAction::triggered, this, &PhonesView::DeleteSelected);
  // The action must be added to the list itself, because a widget-context shortcut fires only for
  // the widget it belongs to.
  list_->addAction(del);

  auto* buttons = new QVBoxLayout;
  // The buttons reuse the actions, so the enabling done in `UpdateActions` also applies to them.
  // The clear, memories, names, fields and settings actions appear only in the menu.
  for (QAction* a : {connect_, connectActual_, disconnect_, info_, rename_, delete_, connectionSettings_}) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* right = new QWidget(this);
  auto* rl = new QVBoxLayout(right);
  rl->setContentsMargins(0, 0, 0, 0);
  rl->addWidget(details_, 1);
  auto* split = new QSplitter(this);
  split->addWidget(list_);
  split->addWidget(right);
  // The list and the details panel share extra width 3:2, and neither can be collapsed away.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setChildrenCollapsible(false);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);

  // When no row is current, `Selected()` is 0 and the main window is not told; the details and
  // actions are refreshed in both cases.
  connect(list_, &QTreeWidget::currentItemChanged, this, [this] {
    if (std::uint32_t id = Selected()) main_.SelectProfile(id);
    ShowDetails();
    UpdateActions();
  });
  connect(list_, &QTreeWidget::itemActivated, this, [this] { ConnectSelected(); });
  connect(&main_, &MainWindow::profilesChanged, this, &PhonesView::Fill);
  connect(&main_, &MainWindow::currentProfileChanged, this, &PhonesView::Fill);
  // A connection change alters only which actions are enabled, so the list is not rebuilt.
  connect(&main_, &MainWindow::connectionChanged, this, &PhonesView::UpdateActions);
  // A new phone's profile is set up right away: how the phone orders
  // names, then where its numbers go in the address book.
  connect(&main_, &MainWindow::profileCreated, this, [this](quint32 id) {
    // The fields window is chained through `then`, which runs on `finished`. It therefore opens
    // after the names window closes, whether that window was accepted or cancelled. If the new id
    // resolves to no profile, both calls return at once.
    EditNames(id, [this, id] { EditAddressBookFields(id); });
  });
  Fill();
}

void PhonesView::AddMenu(QMenuBar* bar) {
  QMenu* phone = bar->addMenu(tr("&Phone"));
  phone->addActions({connect_, connectActual_, disconnect_, info_});
  phone->addSeparator();
  phone->addActions({rename_, delete_, clearPhonebook_, clearMessages_});
  phone->addSeparator();
  phone->addActions({memories_, names_, fields_});
  phone->addSeparator();
  phone->addActions({connectionSettings_, settings_});
}

std::uint32_t PhonesView::Selected() const {
  QTreeWidgetItem* it = list_->currentItem();
  // The id comes from the item's `UserRole` data, which `Fill` sets for every row.
  return it ? it->data(0, Qt::UserRole).toUInt() : 0;
}

void PhonesView::Fill() {
  // Signals are blocked while the list is rebuilt, so clearing and re-selecting do not reach the
  // `currentItemChanged` handler and call `SelectProfile`. That is why `Fill` calls `ShowDetails`
  // and `UpdateActions` itself at the end.
  const QSignalBlocker block(list_);
  list_->clear();
  QTreeWidgetItem* current = nullptr;
  for (const CProfileItem& p : main_.Profiles()) {
    auto* it = new QTreeWidgetItem(list_, {Q(p.m_strName), Q(p.m_strModel), Q(p.m_strSerial),
                                           DescribeConnection(p.m_nConnectionType, Q(p.m_strPort))});
    it->setData(0, Qt::UserRole, p.m_nId);
    // If the current profile is not among the listed ones, no row becomes current and `Selected()`
    // returns 0.
    if (p.m_nId == main_.CurrentProfile()) current = it;
  }
  if (current) list_->setCurrentItem(current);
  // Only the first three columns are sized to their contents, because the last one stretches.
  for (int c = 0; c < 3; ++c) list_->resizeColumnToContents(c);
  ShowDetails();
  UpdateActions();
}

void PhonesView::ShowDetails() {
  // When the selection resolves to no profile, a hint replaces the table.
  const CProfileItem* p = main_.Profile(Selected());
  if (!p) {
    details_->setText(tr("No phone profile yet. Connect a phone to create one."));
    return;
  }
  QStringList groups;
  // Names are escaped because the label renders rich text. The joined memory and group lists are
  // already escaped, so they are written with the raw row format below and not through `row`,
  // which would escape them a second time.
  for (const CString& g : p->m_callerGroups) groups << Q(g).toHtmlEscaped();
  QStringList memories;
  for (const CPhonebookProperty& m : p->m_memories) memories << Q(m.m_strName).toHtmlEscaped();
  auto row = [](const QString& k, const QString& v) {
    return QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(k, v.toHtmlEscaped());
  };
  QString html = QStringLiteral("<h3>%1</h3><table cellspacing=4>").arg(Q(p->m_strName).toHtmlEscaped());
  html += row(tr("Model"), Q(p->m_strModel));
  html += row(tr("Serial number"), Q(p->m_strSerial));
  html += row(tr("SMS centre"), Q(p->m_strSmsCentre));
  html += row(tr("Connection"), DescribeConnection(p->m_nConnectionType, Q(p->m_strPort)));
  html += row(tr("Bluetooth address"), FormatAddress(p->m_btAddress));
  html += row(tr("Last phonebook sync"), TimeText(p->m_tPhonebookSync));
  html += row(tr("Last SMS sync"), TimeText(p->m_tSmsSync));
  html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(tr("Memories"), memories.join(QStringLiteral(", ")));
  html += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>").arg(tr("Caller groups"), groups.join(QStringLiteral(", ")));
  html += QStringLiteral("</table>");
  details_->setText(html);
}

// `isConnected` means the selected profile is the connected one. Example: connected to profile 3
// with profile 5 selected, Connect is off because a phone is up, but clearing is allowed for 5;
// with profile 3 selected, both clear actions are off. Connect actual phone needs no selection,
// only no connection.
void PhonesView::UpdateActions() {
  const bool selected = Selected() != 0;
  const bool up = main_.Connected();
  const bool isConnected = up && Selected() == main_.CurrentProfile();
  connect_->setEnabled(selected && !up);
  connectActual_->setEnabled(!up);
  disconnect_->setEnabled(up);
  info_->setEnabled(up);
  rename_->setEnabled(selected);
  memories_->setEnabled(selected);
  names_->setEnabled(selected);
  fields_->setEnabled(selected);
  delete_->setEnabled(selected);
  clearPhonebook_->setEnabled(selected && !isConnected);
  clearMessages_->setEnabled(selected && !isConnected);
}

void PhonesView::ConnectSelected() {
  const CProfileItem* p = main_.Profile(Selected());
  if (!p || main_.Connected()) return;
  // The loop finds the profile's position in `main_.Profiles()`; the last matching id wins, and
  // the position stays -1 if none matches.
  int index = -1;
  for (std::size_t i = 0; i < main_.Profiles().size(); ++i)
    if (main_.Profiles()[i].m_nId == p->m_nId) index = static_cast<int>(i);
  main_.ConnectTo(TargetFromProfile(*p, index));
}

void PhonesView::ShowPhoneInfo() {
  if (!main_.Connected()) return;
  // The window is given the signal and battery levels as they stand when it opens.
  auto* w = new PhoneInfoWindow(main_.Core(), main_.SignalLevel(), main_.BatteryLevel(), this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowModality(Qt::WindowModal);
  w->open();
}

template <class Window>
void PhonesView::EditProfile(std::uint32_t id, void (*apply)(CProfileItem& stored, const CProfileItem& edited),
                             std::function<void()> then) {
  // An `id` of 0 falls back to the row selected in the list.
  if (!id) id = Selected();
  const CProfileItem* p = main_.Profile(id);
  if (!p) {
    // `then` still runs when there is no profile to edit, so a chain of windows carries on.
    if (then) then();
    return;
  }
  auto* w = new Window(*p, this);
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowModality(Qt::WindowModal);
  // `finished` is emitted on both accept and reject. `then` does not wait for the core-thread job
  // posted on accept, because `Post` only queues that job.
  if (then) connect(w, &QDialog::finished, this, [then] { then(); });
  connect(w, &QDialog::accepted, this, [this, w, id, apply] {
    // The edited profile is copied into the job by value, so the job never reads the window.
    const CProfileItem edited = w->Profile();
    main_.Core().Post([this, id, edited, apply](AppCore& app) {
      // The profile is looked up by id again on the core thread, because it may have been deleted
      // while the window was open. In that case nothing is applied and no refresh follows.
      const int index = app.Profiles().Find(id);
      if (index < 0) return;
      CProfileItem& stored = app.Profiles().Items()[static_cast<std::size_t>(index)];
      ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
      // If the lock fails, its message becomes the error and the memory check below stops at once.
      QString error = lock.ok() ? QString() : QString::fromStdString(lock.result().error);
      // A memory whose contacts are still kept here stays: dropping it would
      // leave them in no memory of the profile.
      for (const CPhonebookProperty& m : stored.m_memories) {
        if (!error.isEmpty()) break;
        // Memories are matched by number, not by name. Example: stored memories 1, 2 and 3 are
        // edited down to 1 and 2, and memory 3 holds 5 contacts. Then `error` names memory 3 and
        // its 5 contacts, and nothing is applied. Only the first offending memory is reported,
        // because the next pass breaks.
        const bool kept = std::any_of(edited.m_memories.begin(), edited.m_memories.end(),
                                      [&](const CPhonebookProperty& e) { return e.m_nMemory == m.m_nMemory; });
        if (kept) continue;
        if (const int held = ContactsInMemory(app, stored, m.m_nMemory); held > 0)
          error = tr("%1 still holds %2 contacts; delete them first.").arg(Q(m.m_strName)).arg(held);
      }
      if (error.isEmpty()) {
        // `before` is a snapshot of the stored profile, so a failed save restores it and the
        // stored list keeps what the file holds.
        const CProfileItem before = stored;
        apply(stored, edited);
        if (!app.SaveProfiles()) {
          stored = before;
          error = tr("The profile list could not be written: %1").arg(QString::fromStdString(app.LastSaveError()));
        }
      }
      // Back on the GUI thread, the error is shown if there is one, and the profiles are refreshed
      // either way.
      main_.Core().Gui([this, error] {
        if (!error.isEmpty()) Tell(this, error, true);
        main_.RefreshProfiles();
      });
    });
  });
  w->open();
}

void PhonesView::EditMemories(std::uint32_t id, std::function<void()> then) {
  EditProfile<PhonebookMemoriesWindow>(id, [](CProfileItem& stored, const CProfileItem& edited) {
    // The memories window owns the whole memory list, so the stored list is replaced.
    stored.m_memories = edited.m_memories;
  }, std::move(then));
}

void PhonesView::EditNames(std::uint32_t id, std::function<void()> then) {
  EditProfile<PhonebookNamesWindow>(id, [](CProfileItem& stored, const CProfileItem& edited) {
    SetNameOrder(stored, edited.m_nNameOrder);
  }, std::move(then));
}

void PhonesView::EditAddressBookFields(std::uint32_t id, std::function<void()> then) {
  EditProfile<AddressBookFieldsWindow>(id, [](CProfileItem& stored, const CProfileItem& edited) {
    // Only the phone memory's assignments: the memories themselves may
    // have changed meanwhile (a connect updates their item lists).
    CPhonebookProperty* to = FindMemory(stored, kMemoryPhone);
    CProfileItem copy = edited;
    const CPhonebookProperty* from = FindMemory(copy, kMemoryPhone);
    if (!to || !from) return;
    // Each phone item's field is copied across by item type, and stored items the edit lacks keep
    // their field. Nothing changes if either profile has no phone memory.
    for (const SPhonebookItem& i : from->m_items) SetAddressBookField(*to, i.type, i.outlookField);
  }, std::move(then));
}

void PhonesView::ConnectActualPhone() {
  if (main_.Connected()) return;
  main_.Core().Post([this](AppCore& app) {
    // The target comes from the global settings, which can only be read on the core thread; the
    // connection itself starts on the GUI thread.
    ConnectTarget t = TargetFromSettings(app.GetSettings());
    main_.Core().Gui([this, t] { main_.ConnectTo(t); });
  });
}

void PhonesView::EditConnectionSettings() {
  main_.Core().Post([this](AppCore& app) {
    const Settings& s = app.GetSettings();
    ConnectionChoice c;
    // A connection type of 0 is treated as `ATSerial`.
    c.type = s.connectionType ? static_cast<ConnectionType>(s.connectionType) : ATSerial;
    c.port = Q(s.port);
    c.phoneFamily = s.phoneFamily;
    main_.Core().Gui([this, c] {
      auto* d = new ConnectionSettingsDialog(c, this);
      d->setAttribute(Qt::WA_DeleteOnClose);
      d->setWindowModality(Qt::WindowModal);
      connect(d, &QDialog::accepted, this, [this, d] {
        // Only on accept are the chosen type, port and family written back; the other settings
        // stay as they are.
        const ConnectionChoice chosen = d->Choice();
        main_.Core().Post([chosen](AppCore& app) {
          Settings& s = app.GetSettings();
          s.connectionType = chosen.type;
          s.port = C(chosen.port);
          s.phoneFamily = chosen.phoneFamily;
          app.SaveSettings();
        });
      });
      d->open();
    });
  });
}

void PhonesView::EditSettings() {
  main_.Core().Post([this](AppCore& app) {
    const Settings s = app.GetSettings();
    main_.Core().Gui([this, s] {
      auto* d = new SettingsDialog(s, this);
      d->setAttribute(Qt::WA_DeleteOnClose);
      d->setWindowModality(Qt::WindowModal);
      connect(d, &QDialog::accepted, this, [this, d] {
        Settings chosen;
        // `Apply` fills a fresh `Settings`, so only the fields copied below are taken from it and
        // the rest of the stored settings stay. The SMS validity is also pushed to the connection
        // at once, so it takes effect without reconnecting.
        d->Apply(chosen);
        main_.Core().Post([chosen](AppCore& app) {
          Settings& s = app.GetSettings();
          s.requestDeliveryReports = chosen.requestDeliveryReports;
          s.saveSent = chosen.saveSent;
          s.deleteContactsFromAddressBook = chosen.deleteContactsFromAddressBook;
          s.showDeleted = chosen.showDeleted;
          s.erasePhoneInbox = chosen.erasePhoneInbox;
          s.nameView = chosen.nameView;
          s.smsValidity = chosen.smsValidity;
          s.smsSound = chosen.smsSound;
          app.Connection().SetValidity(static_cast<std::uint8_t>(s.smsValidity));
          app.SaveSettings();
        });
      });
      d->open();
    });
  });
}

void PhonesView::RenameSelected() {
  const CProfileItem* p = main_.Profile(Selected());
  if (!p) return;
  const std::uint32_t id = p->m_nId;
  auto* d = new QInputDialog(this);
  d->setObjectName(QStringLiteral("renameProfile"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  d->setWindowTitle(tr("Rename profile"));
  d->setLabelText(tr("Profile name:"));
  d->setTextValue(Q(p->m_strName));
  connect(d, &QInputDialog::textValueSelected, this, [this, id](const QString& text) {
    // The name is trimmed, and a name that is blank after trimming is refused with a message
    // before any job is posted.
    const QString name = text.trimmed();
    if (name.isEmpty()) return Tell(this, QStringLiteral("Please write correct name"));
    main_.Core().Post([this, id, name](AppCore& app) {
      const int index = app.Profiles().Find(id);
      if (index < 0) return;
      // The new name is written into the stored profile on the core thread. `LastSaveError` is
      // read every time but shown only when the save failed.
      app.Profiles().Items()[static_cast<std::size_t>(index)].m_strName = C(name);
      const bool ok = app.SaveProfiles();
      const QString error = QString::fromStdString(app.LastSaveError());
      main_.Core().Gui([this, ok, error] {
        if (!ok) Tell(this, tr("The profile list could not be written: %1").arg(error), true);
        main_.RefreshProfiles();
      });
    });
  });
  d->open();
}

void PhonesView::DeleteSelected() {
  const CProfileItem* p = main_.Profile(Selected());
  if (!p) return;
  const std::uint32_t id = p->m_nId;
  // The connected profile is refused before any question is asked.
  if (main_.Connected() && id == main_.CurrentProfile())
    return Tell(this, QStringLiteral("You cannot delete connected phone"));
  AskYesNo(this, QString::fromUtf8(kDeleteProfileQuestion), [this, id](bool yes) {
    if (!yes) return;
    // The cards are the user's as much as the phone's: ask separately.
    AskYesNo(this, QString::fromUtf8(kDeleteProfileCardsQuestion), [this, id](bool cards) {
      main_.Core().Post([this, id, cards](AppCore& app) {
        const int index = app.Profiles().Find(id);
        if (index < 0) return;
        ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
        ProfileDataResult r;
        // `DeleteProfile` runs only under the lock, and the error reported comes from whichever
        // step failed.
        if (lock.ok()) r = DeleteProfile(app, static_cast<std::size_t>(index), cards);
        const bool ok = lock.ok() && r.ok;
        const QString error = QString::fromStdString(lock.ok() ? r.error : lock.result().error);
        main_.Core().Gui([this, ok, error] {
          if (!ok) Tell(this, tr("The profile could not be deleted: %1").arg(error), true);
          // The list is refreshed even after a failure, so it shows what remains.
          main_.RefreshProfiles();
        });
      });
    });
  }, true);
}

void PhonesView::ClearPhonebook() {
  const std::uint32_t id = Selected();
  if (!id) return;
  AskYesNo(this,
           QStringLiteral("All contacts from selected phone profile will be deleted. Next synchronization will download all "
                          "contacts from phone to Quillon again\n\nDo you wish to continue?"),
           [this, id](bool yes) {
             if (!yes) return;
             main_.Core().Post([this, id](AppCore& app) {
               const int index = app.Profiles().Find(id);
               if (index < 0) return;
               ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
               // The phonebook is opened only while the lock is held, and a null phonebook counts
               // as failure. Success is the result of `Flush` after `ClearAll`.
               FilePhonebook* db = lock.ok() ? FilePhonebook::Open(app, app.Profiles().Items()[static_cast<std::size_t>(index)], 0) : nullptr;
               bool ok = db != nullptr;
               if (db) {
                 db->ClearAll();
                 ok = db->Flush();
                 FilePhonebook::Close(db);
               }
               main_.Core().Gui([this, ok] {
                 if (!ok) Tell(this, tr("The phonebook could not be cleared; it is left as it was."), true);
                 // Emitting `profilesChanged` makes this view run `Fill` again, which redraws the
                 // details.
                 emit main_.profilesChanged();
               });
             });
           }, true);
}

void PhonesView::ClearMessages() {
  const std::uint32_t id = Selected();
  if (!id) return;
  AskYesNo(this,
           QStringLiteral("All SMS folders and messages (applies only to PHONE folders) from selected phone profile will be "
                          "deleted. Next synchronization will download all messages from phone to Quillon again\n\nDo you "
                          "wish to continue?"),
           [this, id](bool yes) {
             if (!yes) return;
             main_.Core().Post([this, id](AppCore& app) {
               ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
               std::vector<SSmsFolder> folders;
               // `ok` is false when the lock fails or the folder list cannot be read; in that case
               // the loop runs over no folders.
               bool ok = lock.ok() && ReadSmsFolders(app.DataDirectory(), id, folders);
               for (const SSmsFolder& f : folders) {
                 // Local folders are skipped, so only the phone's folders are emptied, as the
                 // question says.
                 if (IsLocalFolder(f.id)) continue;
                 CSmsMessageFile* file = CSmsMessageFile::Open(app.DataDirectory(), id, f.id, false);
                 if (!file) {
                   ok = false;
                   continue;
                 }
                 file->Clear();
                 // `Flush` is evaluated before `ok`, so every folder is still flushed after an
                 // earlier failure while the failure is kept.
                 ok = file->Flush() && ok;
                 CSmsMessageFile::Close(file);
               }
               main_.Core().Gui([this, ok] {
                 // A single message covers any number of failed folders.
                 if (!ok) Tell(this, tr("Some phone folders could not be cleared."), true);
                 emit main_.profilesChanged();
               });
             });
           }, true);
}

}  // namespace quillon::ui
