#include "app/phonebook/phonebook_service.h"

#include <thread>

#include "device/codec/sms.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon {

const char kPhonebookFamilyMismatchMessage[] =
    "You cannot synchronize contacts using this connection method, because initially connection type is "
    "different than you are actually using.";

namespace {

// Profile lists older than this kept the phonebook in the old file form.
constexpr std::uint32_t kNewPhonebookListVersion = 547;

// A new profile's memories are mirrored into the address book as the
// user's default says (every memory unless changed); each number kind goes
// to the field of its name either way, so that turning a memory's
// synchronisation on later finds its fields set.
void MirrorIntoAddressBook(CProfileItem& p) {
  const std::uint32_t which = NewProfileAddressBookSync();
  for (CPhonebookProperty& mem : p.m_memories) {
    bool mapped = false;
    for (const SPhonebookItem& item : mem.m_items) mapped = mapped || item.outlookField != 0;
    if (!mapped) AssignDefaultAddressBookFields(mem);
    mem.m_bOutlook = (which & (mem.m_nMemory == 1 ? kNewProfileSyncPhone : kNewProfileSyncSim)) ? 1 : 0;
  }
}

}  // namespace

ProfileStoreHooks PhonebookStoreHooks() {
  ProfileStoreHooks h;
  h.name = "phonebook";
  h.created = [](AppCore& core, CProfileItem& p) {
    MirrorIntoAddressBook(p);
    int order = core.GetSettings().nameView == 2 ? 2 : 1;
    return FilePhonebook::CreateEmpty(core.PathOf(PhonebookFileName(p.m_nId)), order);
  };
  h.deleted = [](AppCore& core, const CProfileItem& p) {
    qfile::Remove(core.PathOf(PhonebookFileName(p.m_nId)));
    qfile::Remove(core.PathOf(OldPhonebookFileName(p.m_nId)));
  };
  h.reorganise = [](AppCore& core, CProfileItem& p, std::uint32_t version) {
    if (version >= kNewPhonebookListVersion) return true;
    IPOutlookApp book(core.DataDirectory() + "/contacts");
    bool logged = SUCCEEDED(book.Logon());
    return ConvertOldPhonebook(core, p, logged ? &book : nullptr, nullptr);
  };
  return h;
}

AddressBookImport ImportFromAddressBook(FilePhonebook& db, IPOutlookApp& book, const CProfileItem& profile,
                                        const std::function<void(int percent)>& progress) {
  AddressBookImport done;
  const std::vector<std::uint32_t> oids = book.EnumerateOids();
  for (std::size_t i = 0; i < oids.size(); ++i) {
    CContact c(profile);
    c.m_strLocation = GetStringFromMemory(kMemoryPhone);
    c.m_nOutlookId = oids[i];
    if (SUCCEEDED(c.ReadFromOutlook(&book, true))) {
      int pos = db.FindByOutlookId(oids[i]);
      if (pos < 0) {
        c.m_bNew = true;
        db.AddContact(c, false, true);
        ++done.added;
      } else {
        CContact have;
        db.GetContact(pos, have, ReadMode::Stored);
        c.SetCallerGroup(have.GetCallerGroup());
        std::copy(std::begin(have.m_hash), std::end(have.m_hash), c.m_hash);
        c.m_strLocation = have.m_strLocation;
        c.m_bNew = have.m_bNew;
        db.ReplaceContact(pos, c, true);
        ++done.updated;
      }
    }
    if (progress) progress(static_cast<int>((i * 100 + 100) / oids.size()));
  }
  return done;
}

PhonebookService::PhonebookService(AppCore& app, CProfileItem& profile, PhonebookCallbacks cb)
    : app_(app), profile_(profile), cb_(std::move(cb)) {}

PhonebookSyncResult PhonebookService::Synchronise(std::int16_t firstMemory, std::int16_t secondMemory) {
  PhonebookSyncResult result;
  HRESULT family = app_.Phone().DriverFamily();
  if (family == APP_E_CANCELLED) {
    result.status = family;
    result.cancelled = true;
    return result;
  }
  if (FAILED(family)) {
    result.status = family;
    return result;
  }
  if (profile_.m_nFamily != 0 && static_cast<std::uint32_t>(family) != profile_.m_nFamily) {
    result.familyMismatch = true;
    result.status = E_FAIL;
    return result;
  }
  IPOutlookApp book(app_.DataDirectory() + "/contacts");
  const bool bookOk = SUCCEEDED(book.Logon());
  FilePhonebook* db = FilePhonebook::Open(app_, profile_, 0, &result.openError);
  if (!db) {
    result.cannotOpen = true;
    result.status = E_FAIL;
    return result;
  }
  if (bookOk) {
    db->SetAddressBook(&book);
    // Contacts edited in the address book since the last run count as
    // changed here.
    db->CheckAllAgainstOutlook();
  }

  PhonebookSyncJob job;
  job.db = db;
  job.outlook = bookOk ? &book : nullptr;
  job.deleteFromOutlook = app_.GetSettings().deleteContactsFromAddressBook;
  job.firstMemory = firstMemory;
  job.secondMemory = secondMemory;
  job.conflict = cb_.conflict;
  job.progress = cb_.progress;
  const std::uint32_t connection = app_.Connection().ThreadId();
  Event* cancel = &app_.CancelEvent();
  HRESULT hr = S_OK;
  // The phone is reached from a worker with a client of its own; this
  // thread only waits. Messages the worker's waits see are not its own
  // business: they are let go.
  // A phone of the OBEX family keeps a change log: its phone memory is
  // synchronised from what changed since the counter this profile kept.
  const bool changeLog = static_cast<std::int32_t>(family) == kFamilyObex && firstMemory == 1;
  job.changeCounter = profile_.m_nChangeCounter;
  std::thread worker([&] {
    PhoneClient client(connection, cancel, [](const Message& m) { DisposeMessage(m); });
    ClientPhonebookPhone phone(client);
    if (changeLog) {
      job.changeLog = [&client](std::uint32_t since, PhonebookChangeLog& out) {
        SChangedLog log;
        HRESULT r = client.GetChangedLog(static_cast<std::int32_t>(since), log);
        if (FAILED(r)) return r;
        out.fullReadNeeded = log.allChanged != 0;
        out.changes.clear();
        for (const SChangedLogEntry& e : log.changes) out.changes.push_back({e.changeCounter, e.location, e.kind});
        return r;
      };
      job.currentChangeCounter = [&client](std::uint32_t& current) {
        HRESULT r = client.GetMaxChangedLog();
        if (SUCCEEDED(r)) current = static_cast<std::uint32_t>(r);
        return FAILED(r) ? r : S_OK;
      };
    }
    job.phone = &phone;
    hr = RunPhonebookSync(job);
    if (cancel->IsSet()) job.cancel = true;
    job.phone = nullptr;
    job.changeLog = nullptr;
    job.currentChangeCounter = nullptr;
  });
  worker.join();
  result.cancelled = hr == APP_E_CANCELLED || job.cancel.load();
  result.status = hr;
  result.failedName = job.failedName;
  result.refused = job.refused;
  // How far the log was followed, also when the run stopped part way.
  if (changeLog) profile_.m_nChangeCounter = job.changeCounter;

  profile_.m_tPhonebookSync = CTime::GetCurrentTime();
  // The address book as this run left it: a later start only needs to
  // look for changes when it has moved on since.
  if (bookOk) profile_.m_tContactsDb = book.GetModificationTime();
  db->SetProfile(profile_);
  FilePhonebook::Close(db);
  app_.SaveProfiles();
  return result;
}

}  // namespace quillon
