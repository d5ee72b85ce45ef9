/*
 * Lists the current profile's contacts and lets the user filter by memory and search, edit,
 * delete, undelete, export, import from the address book and synchronise with the phone. All file
 * access runs on the core thread. Reload opens the profile's phonebook through Book and hands
 * copied ContactRows back to the GUI, where Fill rebuilds the tree from rows_. Every edit goes
 * through Change, which takes the data lock, opens a Book, runs the edit, flushes and then
 * reloads. Synchronise runs PhonebookService on the core thread, asking about conflicts through
 * modal ConflictWindows and reporting to a ProgressWindow.
 */
#include "app/ui/phonebook_view.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstring>
#include <optional>

#include "app/core/conflict.h"
#include "app/phonebook/file_phonebook.h"
#include "app/phonebook/phonebook_service.h"
#include "app/ui/conflict_window.h"
#include "app/ui/contact_editor.h"
#include "app/ui/dialogs.h"
#include "app/ui/main_window.h"
#include "app/ui/progress_window.h"
#include "device/core/records.h"
#include "device/status_text.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon::ui {

namespace {

// Only a setting of 2 passes through, and every other value becomes order 1.
int NameOrder(AppCore& app) { return app.GetSettings().nameView == 2 ? 2 : 1; }

// The contact as the conflict window shows it.
QString Describe(const CContact* c, int order) {
  // A missing side of a conflict gives empty text. Otherwise the text is the full name followed by
  // one "type: text" line per item.
  if (!c) return QString();
  QString text = Q(c->GetFullName(order, false)) + QLatin1Char('\n');
  for (int i = 0; i < c->GetItemsCount(); ++i)
    text += QStringLiteral("%1: %2\n").arg(Q(SPI_GetLongName(c->GetItemTypeAt(i))), Q(c->GetItemTextAt(i, false)));
  return text;
}

QString FirstNumber(const CContact& c) {
  // Prefers the default number, then the first item whose type is a number, then the first item of
  // any type, and finally an empty string.
  const int d = c.GetIndexDefaultNumber();
  if (d >= 0) return Q(c.GetItemTextAt(d, false));
  for (int i = 0; i < c.GetItemsCount(); ++i)
    if (SPI_IsNumber(c.GetItemTypeAt(i))) return Q(c.GetItemTextAt(i, false));
  return c.GetItemsCount() ? Q(c.GetItemTextAt(0, false)) : QString();
}

// The open phonebook of a profile with its address book, for one job.
class Book {
 public:
  // The phonebook is opened even when the address book logon fails. It is linked to the address
  // book and checked against it only when both succeeded.
  Book(AppCore& app, const CProfileItem& profile) : book_(app.DataDirectory() + "/contacts") {
    bookOk_ = SUCCEEDED(book_.Logon());
    db_ = FilePhonebook::Open(app, profile, 0, &error_);
    if (db_ && bookOk_) {
      db_->SetAddressBook(&book_);
      db_->CheckAllAgainstOutlook();
    }
  }
  ~Book() {
    if (db_) FilePhonebook::Close(db_);
  }
  FilePhonebook* Db() { return db_; }
  // Null when logon failed, so callers such as the import must check it.
  IPOutlookApp* AddressBook() { return bookOk_ ? &book_ : nullptr; }
  QString Problem() const {
    // Open fills error_. Every value other than Damaged and Newer falls back to the generic
    // message.
    return error_ == PhonebookOpenError::Damaged ? QObject::tr("the phonebook file is damaged")
           : error_ == PhonebookOpenError::Newer  ? QObject::tr("the phonebook was written by a newer Quillon")
                                                  : QObject::tr("the phonebook cannot be opened");
  }

 private:
  IPOutlookApp book_;
  bool bookOk_ = false;
  PhonebookOpenError error_ = PhonebookOpenError::None;
  FilePhonebook* db_ = nullptr;
};

}  // namespace

PhonebookView::PhonebookView(MainWindow& main) : main_(main) {
  setObjectName(QStringLiteral("phonebookView"));
  memory_ = new QComboBox(this);
  memory_->setObjectName(QStringLiteral("memoryFilter"));
  // Data 0 means no filter. Fill and ExportTo treat the SIM choice as every memory except phone
  // memory.
  memory_->addItem(tr("All memories"), 0);
  memory_->addItem(QStringLiteral("Phone memory"), kMemoryPhone);
  memory_->addItem(QStringLiteral("SIM card"), kMemorySim);
  search_ = new QLineEdit(this);
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(tr("Search names and numbers"));
  search_->setClearButtonEnabled(true);
  list_ = new QTreeWidget(this);
  list_->setObjectName(QStringLiteral("contacts"));
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(true);
  list_->setHeaderLabels({tr("Name"), tr("Number"), tr("Memory"), tr("Location"), tr("Mark")});
  list_->header()->setStretchLastSection(true);

  auto act = [this](const QString& text, const QString& name, QKeySequence key, auto slot) {
    return ViewAction(this, text, name, key, slot);
  };
  QAction* actions[] = {
      act(tr("&New"), QStringLiteral("newContact"), QKeySequence::New, &PhonebookView::NewContact),
      act(tr("&Edit"), QStringLiteral("editContact"), QKeySequence(Qt::Key_F2), &PhonebookView::EditSelected),
      act(tr("&Delete"), QStringLiteral("deleteContact"), QKeySequence::Delete, &PhonebookView::DeleteSelected),
      act(tr("&Undelete"), QStringLiteral("undeleteContact"), QKeySequence(Qt::CTRL | Qt::Key_U), &PhonebookView::UndeleteSelected),
      act(tr("E&xport…"), QStringLiteral("exportContacts"), QKeySequence(Qt::CTRL | Qt::Key_E), &PhonebookView::Export),
      act(tr("&Import"), QStringLiteral("importContacts"), QKeySequence(Qt::CTRL | Qt::Key_I), &PhonebookView::ImportFromAddressBook),
      act(tr("&Sync"), QStringLiteral("syncPhonebook"), QKeySequence(Qt::CTRL | Qt::Key_R), &PhonebookView::Synchronise),
  };
  // Not added to the button row: this action only gives Find a shortcut that focuses the search
  // field.
  act(tr("Find"), QStringLiteral("find"), QKeySequence::Find, [this] { search_->setFocus(Qt::ShortcutFocusReason); });

  auto* top = new QHBoxLayout;
  auto* memLabel = new QLabel(tr("&Memory:"), this);
  memLabel->setBuddy(memory_);
  top->addWidget(memLabel);
  top->addWidget(memory_);
  top->addWidget(search_, 1);
  auto* buttons = new QHBoxLayout;
  for (QAction* a : actions) {
    auto* b = new QToolButton(this);
    b->setDefaultAction(a);
    b->setFocusPolicy(Qt::TabFocus);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  setTabOrder(memory_, search_);
  setTabOrder(search_, list_);

  // Changing the filter or search only rebuilds the tree from the cached rows_ without reading the
  // file. Profile changes reload from disk.
  connect(memory_, &QComboBox::currentIndexChanged, this, &PhonebookView::Fill);
  connect(search_, &QLineEdit::textChanged, this, &PhonebookView::Fill);
  connect(list_, &QTreeWidget::itemActivated, this, [this] { EditSelected(); });
  connect(&main_, &MainWindow::currentProfileChanged, this, &PhonebookView::Reload);
  connect(&main_, &MainWindow::profilesChanged, this, &PhonebookView::Reload);
}

void PhonebookView::Reload() {
  const std::uint32_t id = main_.CurrentProfile();
  QPointer<PhonebookView> self(this);
  // An id of 0 or a profile no longer listed yields no rows, so the list empties.
  main_.Core().Post([this, id](AppCore& app) {
    std::vector<ContactRow> rows;
    bool showDeleted = app.GetSettings().showDeleted;
    const int index = app.Profiles().Find(id);
    if (id && index >= 0) {
      Book book(app, app.Profiles().Items()[static_cast<std::size_t>(index)]);
      if (FilePhonebook* db = book.Db()) {
        db->KeepFileUnchanged();  // looking changes nothing
        const int order = NameOrder(app);
        HCRYPTPROV prov = 0;
        for (int pos = 0; pos < db->GetCount(); ++pos) {
          ContactRow r;
          db->GetContact(pos, r.contact, ReadMode::Merged);
          r.id = r.contact.m_nId;
          r.memory = db->GetMemory(pos);
          r.deleted = db->IsDeleted(pos);
          r.isNew = db->IsNew(pos);
          std::uint32_t now[4];
          r.contact.GetPhonebookItemHash(prov, now);
          // Only an existing contact can count as changed: its current item hash differs from the
          // stored m_hash, or it is flagged as changed in the address book.
          r.changed = !r.isNew && (std::memcmp(now, r.contact.m_hash, sizeof now) != 0 || r.contact.m_bChangedInOutlook);
          r.name = Q(r.contact.GetFullName(order, false));
          // A new contact has no location on the phone yet, so the column stays empty.
          r.location = r.isNew ? QString() : Q(r.contact.m_strLocation);
          rows.push_back(std::move(r));
        }
      }
    }
    // The rows and the showDeleted setting are copied into the GUI closure and replace the view's
    // state together.
    main_.Core().Gui([this, rows, showDeleted] {
      rows_ = rows;
      showDeleted_ = showDeleted;
      Fill();
      emit reloaded();
    });
  });
}

void PhonebookView::Fill() {
  // Selected ids are kept across the rebuild. Sorting is off while inserting, then the list is
  // sorted by name.
  const std::vector<std::uint32_t> keep = SelectedIds();
  list_->setSortingEnabled(false);
  list_->clear();
  const int mem = memory_->currentData().toInt();
  const QString needle = search_->text().trimmed();
  for (const ContactRow& r : rows_) {
    if (r.deleted && !showDeleted_) continue;
    if (mem == kMemoryPhone && r.memory != kMemoryPhone) continue;
    if (mem == kMemorySim && r.memory == kMemoryPhone) continue;
    const QString number = FirstNumber(r.contact);
    // The search matches the name or any item's text, case-insensitively. A blank or
    // whitespace-only search keeps every row.
    if (!needle.isEmpty()) {
      bool hit = r.name.contains(needle, Qt::CaseInsensitive);
      for (int i = 0; !hit && i < r.contact.GetItemsCount(); ++i)
        hit = Q(r.contact.GetItemTextAt(i, false)).contains(needle, Qt::CaseInsensitive);
      if (!hit) continue;
    }
    // When several marks apply, deleted wins over new, and new wins over changed.
    QString mark = r.deleted ? tr("deleted") : r.isNew ? tr("new") : r.changed ? tr("changed") : QString();
    auto* it = new QTreeWidgetItem(list_, {r.name, number, r.memory == kMemoryPhone ? QStringLiteral("Phone memory")
                                                                                    : QStringLiteral("SIM card"),
                                           r.location, mark});
    // SelectedIds reads the contact id back from this role.
    it->setData(0, Qt::UserRole, r.id);
    if (r.deleted) {
      QFont f = it->font(0);
      f.setStrikeOut(true);
      for (int c = 0; c < 5; ++c) it->setFont(c, f);
    }
    if (std::find(keep.begin(), keep.end(), r.id) != keep.end()) it->setSelected(true);
  }
  list_->setSortingEnabled(true);
  list_->sortByColumn(0, Qt::AscendingOrder);
}

std::vector<std::uint32_t> PhonebookView::SelectedIds() const {
  std::vector<std::uint32_t> ids;
  for (QTreeWidgetItem* it : list_->selectedItems()) ids.push_back(it->data(0, Qt::UserRole).toUInt());
  if (ids.empty() && list_->currentItem() && list_->currentItem()->isSelected())
    ids.push_back(list_->currentItem()->data(0, Qt::UserRole).toUInt());
  return ids;
}

// Nothing happens without a profile, and a profile gone by the time the job runs ends it silently.
// The lock error, Book::Problem, or the failure text (when the change returns false or Flush
// fails) is shown. Otherwise the list is always reloaded, so it matches the file even after a
// failure.
void PhonebookView::Change(std::function<bool(FilePhonebook&, const CProfileItem&, IPOutlookApp*)> change, const QString& failure) {
  const std::uint32_t id = main_.CurrentProfile();
  if (!id) return;
  main_.Core().Post([this, id, change, failure](AppCore& app) {
    const int index = app.Profiles().Find(id);
    if (index < 0) return;
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    QString problem;
    if (!lock.ok()) {
      problem = QString::fromStdString(lock.result().error);
    } else {
      Book book(app, app.Profiles().Items()[static_cast<std::size_t>(index)]);
      if (!book.Db()) problem = book.Problem();
      else if (!change(*book.Db(), app.Profiles().Items()[static_cast<std::size_t>(index)], book.AddressBook()) || !book.Db()->Flush())
        problem = failure;
    }
    main_.Core().Gui([this, problem] {
      if (!problem.isEmpty()) Tell(this, problem, true);
      Reload();
    });
  });
}

void PhonebookView::NewContact() {
  const CProfileItem* p = main_.Profile(main_.CurrentProfile());
  if (!p) return Tell(this, tr("Connect a phone first: contacts belong to a phone profile."));
  const int mem = memory_->currentData().toInt();
  // With the SIM filter the new contact goes to the SIM. With "All memories" or phone it goes to
  // phone memory.
  auto* d = new ContactEditor(CContact(*p), mem == kMemorySim ? kMemorySim : kMemoryPhone, true, 1, MemoryItemTypes(*p), this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  connect(d, &QDialog::accepted, this, [this, d] {
    const CContact edited = d->Result();
    const std::int16_t memory = d->Memory();
    Change([edited, memory](FilePhonebook& db, const CProfileItem& profile, IPOutlookApp*) {
      // Rebuilt against the profile, so the memory's limits apply.
      CContact c(profile);
      c.m_strFirstName = edited.m_strFirstName;
      c.m_strLastName = edited.m_strLastName;
      // The location string is derived from the chosen memory.
      c.m_strLocation = GetStringFromMemory(memory);
      c.m_bNew = true;
      // Items are added under the profile's limits, and the first number item becomes the default
      // when none is set yet. The first rejected item returns false, so Change skips Flush and
      // shows the message.
      for (int i = 0; i < edited.GetItemsCount(); ++i)
        if (c.AddControlledItem(edited.GetItemTypeAt(i), edited.GetItemTextAt(i, false),
                                c.GetIndexDefaultNumber() < 0 && SPI_IsNumber(edited.GetItemTypeAt(i))) < 0)
          return false;
      CProfileItem copy = profile;
      // The memory's m_bOutlook property flag is passed through to AddContact.
      return db.AddContact(c, false, copy.GetPhonebookProperty(memory).m_bOutlook != 0) != 0;
    }, tr("The contact was not added: the memory cannot hold all its items."));
  });
  d->open();
}

void PhonebookView::EditSelected() {
  const auto ids = SelectedIds();
  // Editing needs exactly one selected contact.
  if (ids.size() != 1) return;
  const ContactRow* row = nullptr;
  for (const ContactRow& r : rows_)
    if (r.id == ids[0]) row = &r;
  if (!row) return;
  if (row->deleted) return Tell(this, tr("This contact is deleted: undelete it first."));
  const CProfileItem* p = main_.Profile(main_.CurrentProfile());
  // Without a profile the editor gets an empty list of item types.
  auto* d = new ContactEditor(row->contact, row->memory, false, 1, p ? MemoryItemTypes(*p) : decltype(MemoryItemTypes(*p)){}, this);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  const std::uint32_t id = row->id;
  connect(d, &QDialog::accepted, this, [this, d, id] {
    const CContact edited = d->Result();
    Change([edited, id](FilePhonebook& db, const CProfileItem&, IPOutlookApp*) {
      // Looks the contact up again by id in the freshly opened file, because positions can differ
      // from those read earlier. A missing contact fails the change.
      const int pos = db.FindById(id);
      if (pos < 0) return false;
      CContact c;
      db.GetContact(pos, c, ReadMode::Merged);
      c.m_strFirstName = edited.m_strFirstName;
      c.m_strLastName = edited.m_strLastName;
      // Only the names and items are replaced, and all other stored fields are kept. Re-adding the
      // items follows the same rule as a new contact: one rejected item aborts.
      c.ClearItems();
      for (int i = 0; i < edited.GetItemsCount(); ++i)
        if (c.AddControlledItem(edited.GetItemTypeAt(i), edited.GetItemTextAt(i, false),
                                c.GetIndexDefaultNumber() < 0 && SPI_IsNumber(edited.GetItemTypeAt(i))) < 0)
          return false;
      db.ReplaceContact(pos, c, c.GetProfile().GetPhonebookProperty(c).m_bOutlook != 0);
      return true;
    }, tr("The contact was not changed: the memory cannot hold all its items."));
  });
  d->open();
}

void PhonebookView::DeleteSelected() {
  const auto ids = SelectedIds();
  if (ids.empty()) return;
  AskYesNo(this, QStringLiteral("Do you wish to delete selected contacts?"), [this, ids](bool yes) {
    if (!yes) return;
    // Deletion only marks contacts, which Undelete can reverse. Ids no longer in the file are
    // skipped, so only a failed flush reports an error.
    Change([ids](FilePhonebook& db, const CProfileItem&, IPOutlookApp*) {
      for (std::uint32_t id : ids)
        if (int pos = db.FindById(id); pos >= 0) db.SetDeleted(pos, true);
      return true;
    }, tr("The phonebook could not be written."));
  });
}

void PhonebookView::UndeleteSelected() {
  const auto ids = SelectedIds();
  if (ids.empty()) return;
  Change([ids](FilePhonebook& db, const CProfileItem&, IPOutlookApp*) {
    bool all = true;
    for (std::uint32_t id : ids)
      if (int pos = db.FindById(id); pos >= 0 && !db.SetDeleted(pos, false)) all = false;
    return all;
  }, tr("A contact removed from the address book cannot be undeleted."));
}

void PhonebookView::Export() {
  const QString file = QFileDialog::getSaveFileName(this, tr("Export contacts"), QString(), tr("vCard files (*.vcf)"));
  if (!file.isEmpty()) ExportTo(file);
}

void PhonebookView::ExportTo(const QString& file) {
  // Works from the cached rows_, not the file. It skips deleted contacts whatever showDeleted says
  // and applies the memory filter but not the search. The vCards are concatenated into one file.
  std::string all;
  int n = 0;
  const int mem = memory_->currentData().toInt();
  for (const ContactRow& r : rows_) {
    if (r.deleted) continue;
    if ((mem == kMemoryPhone && r.memory != kMemoryPhone) || (mem == kMemorySim && r.memory == kMemoryPhone)) continue;
    all += r.contact.MakeVCard();
    ++n;
  }
  // Personal data: private to the user, and replaced in one step.
  if (!qfile::ReplaceFile(file.toStdString(), all, 0600)) return Tell(this, tr("Cannot write %1").arg(file), true);
  // %n picks the plural form from n, the number of contacts written.
  Tell(this, tr("Wrote %n contact(s) to %1.", nullptr, n).arg(file));
}

void PhonebookView::ImportFromAddressBook() {
  Change([](FilePhonebook& db, const CProfileItem& profile, IPOutlookApp* book) {
    // Without an address book the import fails and shows the message.
    if (!book) return false;
    quillon::ImportFromAddressBook(db, *book, profile);
    return true;
  }, tr("The address book could not be read."));
}

void PhonebookView::Synchronise() {
  const std::uint32_t id = main_.CurrentProfile();
  // Needs both a current profile and a live connection.
  if (!id) return;
  if (!main_.Connected()) return Tell(this, QStringLiteral("Not connected"));
  auto* progress = new ProgressWindow(QStringLiteral("Synchronizing"), {}, this);
  progress->open();
  QPointer<ProgressWindow> window(progress);
  const std::uint64_t job = main_.Core().Post([this, id, window](AppCore& app) {
    const int index = app.Profiles().Find(id);
    if (index < 0) return;
    ScopedDataLock lock(app.DataDirectory(), ScaledTimeout(kDataLockWaitMs), app.LockWaitNotice());
    const int order = NameOrder(app);
    const int last = app.GetSettings().phonebookConflictAnswer;
    // State shared by the conflict callbacks of this one sync. applyAll stays empty until the user
    // ticks apply to all, and lastAnswer starts from the saved setting.
    auto applyAll = std::make_shared<std::optional<int>>();
    auto lastAnswer = std::make_shared<std::atomic<int>>(last);
    PhonebookCallbacks cb;
    cb.conflict = [this, order, applyAll, lastAnswer](const CContact* local, const CContact* phone) -> int {
      const bool both = local && phone;
      // An apply-to-all answer is reused without asking. Combine needs both sides, so when only
      // one exists that contact is skipped instead.
      if (*applyAll) return (**applyAll == kConflictCombine && !both) ? int(kConflictSkip) : **applyAll;
      const QString left = Describe(local, order), right = Describe(phone, order);
      const int pre = lastAnswer->load();
      struct Reply { int answer; bool all; };
      // Blocks the core thread until the window answers. Closing it without accepting counts as
      // skip, and the fallback reply is skip without apply to all.
      Reply r = main_.Core().Ask<Reply>([this, left, right, pre](std::function<void(Reply)> reply) {
        auto* w = new ConflictWindow(left, right, pre, this);
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowModality(Qt::WindowModal);
        connect(w, &QDialog::finished, w, [w, reply](int result) {
          reply({result == QDialog::Accepted ? w->Answer() : int(kConflictSkip), result == QDialog::Accepted && w->ApplyToAll()});
        });
        w->open();
      }, Reply{kConflictSkip, false});
      // Skip answers never replace the remembered answer.
      if (r.answer != kConflictSkip) lastAnswer->store(r.answer);
      if (r.all) *applyAll = r.answer;
      return r.answer;
    };
    cb.progress = [this, window](const std::string& stage, int percent) {
      const QString s = QString::fromStdString(stage);
      main_.Core().Gui([window, s, percent] {
        if (window) window->SetStage(s, percent);
      });
    };
    CProfileItem& profile = app.Profiles().Items()[static_cast<std::size_t>(index)];
    // A failed lock gives E_FAIL without running the service at all.
    PhonebookSyncResult r = lock.ok() ? PhonebookService(app, profile, cb).Synchronise(kMemoryPhone, kMemorySim)
                                      : PhonebookSyncResult{E_FAIL};
    // The last answer is what the window offers first next time.
    const int answer = lastAnswer->load();
    // The answer is saved only when it lies between kConflictFromComputer and kConflictCombine.
    if (answer >= kConflictFromComputer && answer <= kConflictCombine) app.GetSettings().phonebookConflictAnswer = answer;
    QString problem;
    // The message is chosen in order: lock error, family mismatch, cannot open, cancelled (no
    // message), a contact that could not be saved, then a failed status.
    if (!lock.ok()) problem = QString::fromStdString(lock.result().error);
    else if (r.familyMismatch) problem = QString::fromLatin1(kPhonebookFamilyMismatchMessage);
    else if (r.cannotOpen) problem = tr("The phonebook cannot be opened; it is left as it is.");
    else if (r.cancelled) problem.clear();
    else if (!r.failedName.IsEmpty())
      problem = Q(CString::Formatted(kCannotSaveContactMessage, r.failedName.ToUtf8().c_str()));
    else if (FAILED(r.status))
      problem = tr("The phonebook synchronisation failed: %1")
                    .arg(QString::fromStdString(DescribeStatus(r.status, StatusOperation::kPhonebook)));
    // A cancelled sync reports failure even though it shows no message.
    const bool ok = problem.isEmpty() && !r.cancelled;
    main_.Core().Gui([this, window, problem, ok] {
      if (window) window->Finish();
      if (!problem.isEmpty()) Tell(this, problem, true);
      // Profiles are refreshed before the reload so the view reads the profile as the sync left
      // it.
      main_.RefreshProfiles();
      Reload();
      emit syncFinished(ok);
    });
  });
  // The job id returned by Post lets the progress window's cancel stop this sync.
  connect(progress, &ProgressWindow::cancelRequested, this, [this, job] { main_.Core().Cancel(job); });
}

}  // namespace quillon::ui
