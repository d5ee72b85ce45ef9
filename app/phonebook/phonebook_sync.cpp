#include "app/phonebook/phonebook_sync.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "app/core/requests.h"
#include "app/phonebook/contact_check.h"
#include "device/codec/gsm.h"
#include "device/codec/sms.h"
#include "device/data/internal_error.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"

namespace quillon {

const char kCannotSaveContactMessage[] =
    "Cannot save contact '%s' to the phone. Please check if the name or numbers aren't too long.";

namespace {

constexpr const char* kSource = "PhonebookSync";

// Save's answer for a contact that was not written because it cannot be
// (told in the job's refused list); the run goes on with the next one.
constexpr HRESULT kNotWritten = 0x7FFF0001;

// What a phone answers when it will not store a contact (a name or number
// too long, a character it cannot take), as against a link or a phone
// that stopped answering.
bool IsRefusal(HRESULT hr) { return hr == E_FAIL || hr == E_INVALIDARG; }

void Hash(CContact& c, std::uint32_t out[4]) {
  HCRYPTPROV prov = 0;
  c.GetPhonebookItemHash(prov, out);
}

// A wait that ended early (the user cancelled) or the driver's own stop
// ends the run after the current contact.
// What a GSM phone makes of a text: a letter outside its alphabet loses its
// accent, or becomes '?' when that does not help; a double quote becomes an
// apostrophe; control characters go.
CString PhoneImageOf(const CString& text) {
  CString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    char16_t c = text[i];
    if (c < 0x20) continue;
    if (c == u'"') c = u'\'';
    const bool missing = FindCharInGSM(c) == 0x20 && c != u' ';
    if (missing) {
      CString one(c);
      CString plain = RemoveAccentedCharacters(one);
      c = plain.IsEmpty() ? u'?' : plain[0];
      if (FindCharInGSM(c) == 0x20 && c != u' ') c = u'?';
    }
    out += c;
  }
  return out;
}

// The phone's text is what the phone could make of ours: equal, or equal
// to our text's phone image, where a '?' stands for whatever the phone
// could not hold.
bool SameUpToPhoneImage(const CString& phone, const CString& local) {
  if (phone == local) return true;
  const CString image = PhoneImageOf(local);
  if (image.GetLength() != phone.GetLength()) return false;
  const bool sameLength = local.GetLength() == phone.GetLength();
  for (int i = 0; i < phone.GetLength(); ++i) {
    const char16_t p = phone[i];
    if (p == image[i] || p == u'?' || (sameLength && p == local[i])) continue;
    return false;
  }
  return true;
}

bool Stopped(PhonebookSyncJob& job, HRESULT hr) {
  if (hr == APP_E_CANCELLED) job.cancel = true;
  return job.cancel.load() || hr == LINK_S_PARTIAL;
}

class MemoryRun {
 public:
  MemoryRun(PhonebookSyncJob& job, std::int16_t memory) : job_(job), db_(*job.db), memory_(memory) {
    profile_ = db_.GetProfile();
    accents_ = profile_.GetPhonebookProperty(memory).m_bAccents != 0;
  }

  HRESULT RunFromLog() {
    irmc_ = true;
    Prepare();
    HRESULT status = job_.phone->ConnectToIrMC();
    if (Stopped(job_, status)) return APP_E_CANCELLED;
    if (FAILED(status)) return status;
    HRESULT hr = LogRun();
    job_.phone->DisconnectFromIrMC();
    db_.Flush();
    return hr;
  }

  HRESULT Run() {
    Prepare();
    return AfterPreparation();
  }

 private:
  HRESULT LogRun() {
    // The phone's counter before anything is read: what the phone changes
    // while this run goes on lies after it.
    std::uint32_t before = job_.changeCounter;
    bool haveBefore = false;
    if (job_.currentChangeCounter) {
      HRESULT c = job_.currentChangeCounter(before);
      if (Stopped(job_, c)) return APP_E_CANCELLED;
      haveBefore = SUCCEEDED(c);
    }
    PhonebookChangeLog log;
    HRESULT hr = job_.changeLog(job_.changeCounter, log);
    if (Stopped(job_, hr)) return APP_E_CANCELLED;
    if (FAILED(hr)) return hr;
    // Oldest first, so that the counter kept after each entry never
    // passes one not yet handled.
    std::stable_sort(log.changes.begin(), log.changes.end(),
                     [](const PhonebookChange& a, const PhonebookChange& b) { return a.counter < b.counter; });
    if (log.fullReadNeeded) {
      hr = AfterPreparation();
    } else {
      for (std::size_t i = 0; i < log.changes.size(); ++i) {
        if (job_.cancel.load()) return APP_E_CANCELLED;
        hr = OnLogEntry(log.changes[i]);
        if (hr != S_OK) return hr;
        handled_.insert(log.changes[i].counter);
        job_.changeCounter = log.changes[i].counter;
        db_.Flush();
        Progress("Looking for changes", static_cast<int>((i + 1) * 100 / log.changes.size()));
      }
      // What was changed here since the last run goes to the phone as
      // the full run sends it: edits, deletions, new contacts.
      if (hr == S_OK) hr = UploadLocalChanges();
    }
    if (hr == S_OK && haveBefore) {
      // The phone's counter now is kept only when every change since
      // `before` is one this run handled or made; otherwise the next run
      // reads the log from `before` again, so that a change someone made
      // on the phone meanwhile is not skipped.
      std::uint32_t now = before;
      HRESULT c = job_.currentChangeCounter(now);
      if (Stopped(job_, c)) return APP_E_CANCELLED;
      bool all = SUCCEEDED(c) && now >= before && now - before <= handled_.size();
      for (std::uint32_t k = before + 1; all && k <= now && k != 0; ++k) all = handled_.count(k) != 0;
      job_.changeCounter = all ? now : before;
    }
    return hr;
  }

  // Local edits and deletions of contacts the log did not mention, and
  // contacts made here.
  HRESULT UploadLocalChanges() {
    upload_.clear();
    for (int pos = 0; pos < db_.GetCount(); ++pos) {
      if (db_.GetSyncMark(pos) || db_.GetMemory(pos) != memory_ || db_.IsNew(pos)) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      if (LocalChanged(pos, local)) upload_.push_back(local.m_strLocation);
    }
    HRESULT hr = Upload();
    if (hr != S_OK) return hr;
    hr = WriteNewContacts();
    db_.Flush();
    return hr;
  }

  // Reads one phone contact; kContactGone when it is no longer there.
  HRESULT ReadPhone(const CString& location, CContact& phone) {
    phone = CContact(profile_);
    phone.m_strLocation = location;
    HRESULT hr = job_.phone->GetPhonebookEntry(phone);
    if (Stopped(job_, hr)) return APP_E_CANCELLED;
    phone.SetProfile(profile_);
    phone.m_strLocation = location;
    phone.m_bNew = false;
    return hr;
  }

  // A phone that cannot hold accents gets the plain form back at once.
  HRESULT SaveBackAdjusted(CContact& phone) {
    if (!accents_) return S_OK;
    CContact c = phone;
    HCRYPTPROV prov = 0;
    if (c.IsSameContact(prov)) return S_OK;
    HRESULT hr = Save(phone);
    return hr == kNotWritten ? S_OK : hr;
  }

  HRESULT OnLogEntry(const PhonebookChange& change) {
    int pos = db_.FindByLocation(change.location);
    if (change.kind == 1) {
      CContact phone;
      HRESULT hr = ReadPhone(change.location, phone);
      if (hr == APP_E_CANCELLED) return hr;
      if (hr == kContactGone) {
        PhonebookChange gone = change;
        gone.kind = 2;
        return OnLogEntry(gone);
      }
      if (hr != S_OK) {
        if (pos >= 0) db_.SetSyncMark(pos, true);
        return S_OK;
      }
      hr = SaveBackAdjusted(phone);
      if (hr != S_OK) return hr;
      if (pos < 0) {
        // The change counter kept after this entry must not pass a
        // contact still waiting for its flush.
        if (!AdoptPendingWrite(phone)) {
          AddFromPhone(phone);
          FlushAdded();
        }
        return S_OK;
      }
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      const bool localChanged = LocalChanged(pos, local);
      if (!localChanged && !PhoneChanged(local, phone)) {
        // The change is the phone's copy of ours (a write of this side
        // that an earlier run could not record as done).
        db_.SetSyncMark(pos, true);
        return S_OK;
      }
      if (localChanged && !db_.IsDeleted(pos) && PhoneHoldsImageOf(phone, local)) {
        Synchronised(pos, local);
        return S_OK;
      }
      int answer = kConflictFromPhone;
      if (localChanged) {
        answer = job_.conflict ? job_.conflict(local.m_bRemovedFromOutlook ? nullptr : &local, &phone) : kConflictSkip;
        if (answer == kConflictCombine) {
          AddFurther(local);
          pos = db_.FindByLocation(change.location);
          if (pos < 0) return S_OK;
          answer = kConflictFromPhone;
        }
      }
      if (answer == kConflictFromPhone) {
        PhoneWins(pos, local, phone);
      } else if (answer == kConflictFromComputer) {
        if (db_.IsDeleted(pos)) return DeleteEverywhere(pos, local);
        hr = Save(local);
        if (hr == kNotWritten) {
          db_.SetSyncMark(pos, true);
          return S_OK;
        }
        if (hr != S_OK) return hr;
        Synchronised(pos, local);
      } else {
        db_.SetSyncMark(pos, true);
      }
      return S_OK;
    }
    if (pos < 0) return S_OK;
    CContact local;
    db_.GetContact(pos, local, ReadMode::Merged);
    if (db_.IsDeleted(pos) || !LocalChanged(pos, local)) {
      db_.DeleteEntry(pos);
      return S_OK;
    }
    int answer = job_.conflict ? job_.conflict(&local, nullptr) : kConflictSkip;
    if (answer == kConflictCombine) {
      ReportInternalError(kSource, __LINE__);
      answer = kConflictSkip;
    }
    if (answer == kConflictFromComputer)
      db_.SetNew(pos, true);
    else if (answer != kConflictSkip)
      db_.DeleteEntry(pos);
    else
      db_.SetSyncMark(pos, true);
    return S_OK;
  }

  void AddFurther(const CContact& local) {
    // Both versions stay: the local one as a new contact with its own
    // address-book entry, written to the phone later.
    CContact further = local;
    further.m_bNew = true;
    further.m_nOutlookId = 0;
    further.m_bRemovedFromOutlook = false;
    db_.AddContact(further, false, job_.outlook != nullptr);
  }

  HRESULT AfterPreparation() {
    HRESULT hr = LookForChanges();
    if (hr != S_OK) return hr;
    hr = ResolveChanged();
    if (hr != S_OK) return hr;
    hr = Upload();
    if (hr != S_OK) return hr;
    if (accents_) {
      hr = AdjustAccents();
      if (hr != S_OK) return hr;
    }
    hr = UpdateLocal();
    db_.Flush();
    return hr;
  }

  void Progress(const char* stage, int percent) {
    if (job_.progress) job_.progress(stage, percent);
  }

  // Hash the contact as it stands now and store it as its synchronised
  // state.
  void StoreHash(CContact& c) {
    std::uint32_t h[4];
    Hash(c, h);
    std::copy(h, h + 4, c.m_hash);
  }

  void WriteOutlook(CContact& c) {
    if (job_.outlook) c.WriteToOutlook(job_.outlook);
  }

  void AccentCheck(const CContact& phone) {
    if (!accents_) return;
    CContact c = phone;
    HCRYPTPROV prov = 0;
    if (!c.IsSameContact(prov)) accentList_.push_back(phone);
  }

  void Prepare() {
    db_.ClearSyncMarks();
    std::vector<std::uint32_t> withoutCard;
    for (int pos = db_.GetCount() - 1; pos >= 0; --pos) {
      if (db_.GetMemory(pos) != memory_)
        db_.SetSyncMark(pos, true);
      else if (db_.IsDeleted(pos) && db_.IsNew(pos))
        db_.DeleteEntry(pos);  // never reached the phone
      else if (!db_.IsNew(pos) && !db_.IsDeleted(pos) && db_.GetOutlookId(pos) == 0)
        withoutCard.push_back(db_.GetId(pos));
    }
    db_.Flush();
    for (std::uint32_t id : withoutCard) CompleteCard(id);
  }

  bool LocalChanged(int pos, CContact& local) {
    std::uint32_t now[4];
    Hash(local, now);
    return db_.IsDeleted(pos) || !IsSameHash(local.m_hash, now);
  }
  // The phone changed the contact: it differs from the state of the last
  // synchronisation, and it is not simply what the phone can hold of the
  // contact as it stands here (a phone without the letters of "Zoë" keeps
  // "Zoe"; that copy never replaces the richer one here).
  bool PhoneChanged(CContact& local, CContact& phone) {
    std::uint32_t h[4];
    Hash(phone, h);
    if (IsSameHash(local.m_hash, h)) return false;
    return !PhoneHoldsImageOf(phone, local);
  }

  // The phone's contact is the phone's image of `local`: the same name up
  // to the phone's alphabet, and each of its items one of ours, with as
  // many items as the memory can hold of ours.
  bool PhoneHoldsImageOf(const CContact& phone, const CContact& local) {
    const int order = profile_.m_nNameOrder == 2 ? 2 : 1;
    if (!SameUpToPhoneImage(phone.GetFullName(order, false), local.GetFullName(order, false))) return false;
    for (int i = 0; i < phone.GetItemsCount(); ++i) {
      const bool number = SPI_IsNumber(phone.GetItemTypeAt(i));
      bool found = false;
      for (int k = 0; k < local.GetItemsCount() && !found; ++k) {
        if (number) {
          found = SPI_IsNumber(local.GetItemTypeAt(k)) && local.GetItemTextAt(k, true) == phone.GetItemTextAt(i, true);
        } else {
          found = local.GetItemTypeAt(k) == phone.GetItemTypeAt(i) &&
                  SameUpToPhoneImage(phone.GetItemTextAt(i, false), local.GetItemTextAt(k, false));
        }
      }
      if (!found) return false;
    }
    int slots = 0;
    for (const SPhonebookItem& item : profile_.GetPhonebookProperty(memory_).m_items) slots += item.count;
    const int expected = std::min(local.GetItemsCount(), slots > 0 ? slots : 1);
    return phone.GetItemsCount() >= expected;
  }

  // Contacts read from the phone are flushed in batches: a kill before a
  // flush loses nothing, since the phone still holds them and the next run
  // reads them again. Nothing is written to or deleted from the phone
  // while they wait; the batch is flushed when the reading ends, whatever
  // ends it.
  HRESULT LookForChanges() {
    HRESULT hr = ReadPhoneContacts();
    FlushAdded();
    return hr;
  }

  HRESULT ReadPhoneContacts() {
    Progress("Looking for changes", 0);
    SMinMaxRequest mm;
    mm.memory = memory_;
    if (!irmc_) {
      // A phone with a change log gives its contacts their identifiers
      // itself: there are no positions to count.
      HRESULT mmStatus = job_.phone->GetMinMaxInfoOfPhonebook(mm);
      if (Stopped(job_, mmStatus)) return APP_E_CANCELLED;
      if (FAILED(mmStatus)) return E_FAIL;
    }
    min_ = mm.min;
    max_ = mm.max;
    const bool dense = mm.count == mm.max - mm.min + 1;
    CContact phone(profile_);
    phone.m_strLocation = GetStringFromMemory(memory_);
    HRESULT status = job_.phone->GetFullPhonebook(phone);
    if (status == 2) {
      phone = CContact(profile_);
      phone.m_strLocation = GetStringFromMemory(memory_);
      status = job_.phone->GetNextContact(phone);
    }
    int counted = 0;
    while (status == S_OK) {
      ++counted;
      int position = dense ? static_cast<int>(GetLocationFromString(phone.m_strLocation)) - mm.min + 1 : counted;
      if (mm.count > 0) Progress("Looking for changes", std::min(100, position * 100 / mm.count));
      phone.SetProfile(profile_);
      phone.m_bNew = false;
      OnPhoneContact(phone);
      if (job_.cancel.load()) return APP_E_CANCELLED;
      phone = CContact(profile_);
      phone.m_strLocation = GetStringFromMemory(memory_);
      status = job_.phone->GetNextContact(phone);
    }
    if (Stopped(job_, status)) return APP_E_CANCELLED;
    return FAILED(status) ? status : S_OK;
  }

  // A write of a new contact to this place was started by an earlier run
  // that never heard the answer: when the phone holds it, the write
  // happened and the contact is in the phone now; otherwise the place is
  // free again for the contact.
  bool AdoptPendingWrite(CContact& phone) {
    if (irmc_) return AdoptPendingNew(phone);
    int pos = db_.FindNewAtLocation(phone.m_strLocation);
    if (pos < 0) return false;
    CContact local;
    db_.GetContact(pos, local, ReadMode::Merged);
    if (PhoneHoldsImageOf(phone, local)) {
      Synchronised(pos, local);
      AccentCheck(phone);
      return true;
    }
    local.m_strLocation = GetStringFromMemory(memory_);
    db_.ReplaceContact(pos, local, false);
    db_.Flush();
    return false;
  }

  // A phone with a change log names a new contact only in its answer to
  // the write: a run stopped before it heard that answer left the contact
  // new here, while the phone has it. A contact of the phone unknown here
  // that holds such a contact is that write, and the two become one.
  bool AdoptPendingNew(CContact& phone) {
    const CString bare = GetStringFromMemory(memory_);
    for (int pos = 0; pos < db_.GetCount(); ++pos) {
      if (!db_.IsNew(pos) || db_.IsDeleted(pos) || db_.GetSyncMark(pos) || db_.GetMemory(pos) != memory_) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      if (local.m_strLocation != bare || !PhoneHoldsImageOf(phone, local)) continue;
      local.m_strLocation = phone.m_strLocation;
      Synchronised(pos, local);
      AccentCheck(phone);
      return true;
    }
    return false;
  }

  // A phone contact new here: the local entry is flushed first, its
  // address-book card written after (a kill in between leaves an entry
  // without a card, which the next run completes; never a card without an
  // entry, which would come back as a second contact).
  void AddFromPhone(CContact& phone) {
    phone.m_nOutlookId = 0;
    StoreHash(phone);
    if (added_.empty()) addedSince_ = std::chrono::steady_clock::now();
    added_.push_back(db_.AddContact(phone, true, false));
    if (added_.size() >= kFlushEvery || std::chrono::steady_clock::now() - addedSince_ >= kFlushAfter) FlushAdded();
  }

  // The entries of the batch become durable first, then get their cards,
  // then their links to the cards in one more flush: a kill between the
  // two leaves cards that no entry links to, which CompleteCard takes
  // over on the next run by their contents.
  void FlushAdded() {
    if (added_.empty()) return;
    db_.Flush();
    {
      // The cards of the batch reach the disk together, before the links
      // to them are flushed.
      qfile::SyncBatch cards;
      for (std::uint32_t id : added_) CompleteCard(id, false);
    }
    db_.Flush();
    added_.clear();
  }

  // Gives the entry `id` its address-book card when its memory is linked
  // to the address book and it has none: a card left by a run killed
  // after writing it (equal to the contact, linked to no entry) is taken
  // over, otherwise a new one is written.
  void CompleteCard(std::uint32_t id, bool flush = true) {
    if (!job_.outlook || !profile_.GetPhonebookProperty(memory_).m_bOutlook) return;
    int pos = db_.FindById(id);
    if (pos < 0 || db_.GetOutlookId(pos) != 0) return;
    CContact c;
    db_.GetContact(pos, c, ReadMode::Merged);
    std::uint32_t want[4];
    Hash(c, want);
    if (!orphansRead_) {
      // Cards no entry links to, read once per run: what a killed run may
      // have left behind (and cards the user made, which are taken over
      // only when they hold exactly this contact).
      orphansRead_ = true;
      for (std::uint32_t oid : job_.outlook->EnumerateOids()) {
        if (db_.FindByOutlookId(oid) >= 0) continue;
        CContact card(profile_);
        card.m_strLocation = GetStringFromMemory(memory_);
        card.m_nOutlookId = oid;
        if (FAILED(card.ReadFromOutlook(job_.outlook, true))) continue;
        Orphan o{oid, {}};
        Hash(card, o.hash);
        orphans_.push_back(o);
      }
    }
    for (auto it = orphans_.begin(); it != orphans_.end(); ++it) {
      if (IsSameHash(want, it->hash)) {
        c.m_nOutlookId = it->oid;
        orphans_.erase(it);
        break;
      }
    }
    if (c.m_nOutlookId == 0) {
      std::uint32_t stored[4];
      std::copy(std::begin(c.m_hash), std::end(c.m_hash), stored);
      WriteOutlook(c);
      std::copy(stored, stored + 4, c.m_hash);
    }
    if (c.m_nOutlookId == 0) return;
    db_.ReplaceContact(pos, c, false);
    if (flush) db_.Flush();
  }

  void OnPhoneContact(CContact& phone) {
    int pos = db_.FindByLocation(phone.m_strLocation);
    if (pos < 0) {
      if (AdoptPendingWrite(phone)) return;
      AddFromPhone(phone);
      AccentCheck(phone);
      return;
    }
    CContact local;
    db_.GetContact(pos, local, ReadMode::Merged);
    const bool localChanged = LocalChanged(pos, local);
    if (!localChanged && !PhoneChanged(local, phone)) {
      db_.SetSyncMark(pos, true);
      AccentCheck(phone);
      return;
    }
    if (localChanged && !db_.IsDeleted(pos) && PhoneHoldsImageOf(phone, local)) {
      // The phone already holds this side's change (an earlier run wrote
      // it and was stopped before it could record so).
      Synchronised(pos, local);
      AccentCheck(phone);
      return;
    }
    changed_.push_back(phone);
  }

  // The phone version replaces the local contact, keeping what only this
  // side knows: the address-book link, which name slot a single name
  // uses, and how equal numbers are written.
  void PhoneWins(int pos, const CContact& local, CContact phone) {
    // A card that was removed from the address book is not linked again:
    // the contact gets a new card, so the next start does not find it
    // "removed" once more and delete it from the phone.
    phone.m_nOutlookId = local.m_bRemovedFromOutlook ? 0 : local.m_nOutlookId;
    auto single = [](const CContact& c) {
      return c.m_strFirstName.IsEmpty() != c.m_strLastName.IsEmpty();
    };
    if (single(local) && single(phone)) {
      CString name = phone.m_strFirstName.IsEmpty() ? phone.m_strLastName : phone.m_strFirstName;
      phone.m_strFirstName = local.m_strFirstName.IsEmpty() ? CString() : name;
      phone.m_strLastName = local.m_strFirstName.IsEmpty() ? name : CString();
    }
    for (int i = 0; i < phone.GetItemsCount(); ++i) {
      if (!SPI_IsNumber(phone.GetItemTypeAt(i))) continue;
      for (int k = 0; k < local.GetItemsCount(); ++k) {
        if (SPI_IsNumber(local.GetItemTypeAt(k)) && local.GetItemTextAt(k, true) == phone.GetItemTextAt(i, true)) {
          phone.SetItemTextAt(i, local.GetItemTextAt(k, false));
          break;
        }
      }
    }
    phone.m_bNew = false;
    phone.m_bRemovedFromOutlook = false;
    WriteOutlook(phone);
    StoreHash(phone);
    int now = db_.ReplaceContact(pos, phone, false);
    db_.SetSyncMark(now, true);
    db_.Flush();
  }

  HRESULT ResolveChanged() {
    for (CContact& phone : changed_) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      int pos = db_.FindByLocation(phone.m_strLocation);
      if (pos < 0) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      bool lc = LocalChanged(pos, local), pc = PhoneChanged(local, phone);
      int answer = lc ? kConflictFromComputer : kConflictFromPhone;
      if (lc && pc) {
        answer = job_.conflict ? job_.conflict(local.m_bRemovedFromOutlook ? nullptr : &local, &phone) : kConflictSkip;
        if (answer == kConflictCombine) {
          AddFurther(local);
          pos = db_.FindByLocation(phone.m_strLocation);
          if (pos < 0) continue;
          answer = kConflictFromPhone;
        }
      }
      if (answer == kConflictFromComputer) {
        upload_.push_back(phone.m_strLocation);
      } else if (answer == kConflictFromPhone) {
        PhoneWins(pos, local, phone);
      } else {
        db_.SetSyncMark(pos, true);
      }
      AccentCheck(phone);
    }
    return S_OK;
  }

  HRESULT Save(CContact& contact) {
    CContact copy = contact;
    if (accents_) copy.AdjustContactFromWToA();
    const CString name = copy.GetFullName(profile_.m_nNameOrder == 2 ? 2 : 1, false);
    // One that cannot fit is not sent at all: the phone would refuse it, or
    // worse, store something else.
    std::string why = ContactProblem(copy, profile_.GetPhonebookProperty(memory_), profile_.m_nNameOrder);
    if (!why.empty()) return NotWritten(name, why);
    HRESULT hr = job_.phone->SavePhonebookEntry(copy);
    if (Stopped(job_, hr)) return APP_E_CANCELLED;
    if (IsRefusal(hr)) return NotWritten(name, "");
    if (FAILED(hr)) return hr;
    if (irmc_) {
      // The answer is the phone's change counter of this write, and a
      // new contact's place is the identifier the phone gave it.
      handled_.insert(static_cast<std::uint32_t>(hr));
      if (contact.m_bNew) contact.m_strLocation = copy.m_strLocation;
    }
    return S_OK;
  }

  HRESULT NotWritten(const CString& name, const std::string& reason) {
    job_.refused.push_back({name, reason});
    if (job_.failedName.IsEmpty()) job_.failedName = name;
    return kNotWritten;
  }

  // Stores the local contact as the phone now has it.
  void Synchronised(int pos, CContact& local) {
    local.m_bNew = false;
    db_.SetDeleted(pos, false);
    WriteOutlook(local);
    StoreHash(local);
    int now = db_.ReplaceContact(pos, local, false);
    db_.SetSyncMark(now, true);
    db_.Flush();
  }

  HRESULT DeleteEverywhere(int pos, const CContact& local) {
    CString location = local.m_strLocation;
    HRESULT hr = job_.phone->DeletePhonebookEntry(location);
    if (Stopped(job_, hr)) return APP_E_CANCELLED;
    if (FAILED(hr)) return hr;
    if (irmc_) handled_.insert(static_cast<std::uint32_t>(hr));
    db_.DeleteEntry(pos);
    if (local.m_nOutlookId != 0 && job_.deleteFromOutlook && job_.outlook) job_.outlook->DeleteItem(local.m_nOutlookId);
    db_.Flush();
    return S_OK;
  }

  HRESULT Upload() {
    Progress("Updating changes in phone", 0);
    for (std::size_t i = 0; i < upload_.size(); ++i) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      int pos = db_.FindByLocation(upload_[i]);
      if (pos < 0) {
        ReportInternalError(kSource, __LINE__);
        continue;
      }
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      HRESULT hr;
      if (!db_.IsDeleted(pos)) {
        hr = Save(local);
        if (hr == S_OK) Synchronised(pos, local);
        if (hr == kNotWritten) {
          // The phone keeps its older copy and this one stays changed, to
          // be tried again next time; it is not taken for gone.
          db_.SetSyncMark(pos, true);
          hr = S_OK;
        }
      } else {
        hr = DeleteEverywhere(pos, local);
      }
      if (hr != S_OK) return hr;
      Progress("Updating changes in phone", static_cast<int>((i + 1) * 100 / upload_.size()));
    }
    return S_OK;
  }

  HRESULT AdjustAccents() {
    Progress("Adjusting accented characters", 0);
    for (CContact& c : accentList_) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      HRESULT hr = Save(c);
      if (hr != S_OK && hr != kNotWritten) return hr;
    }
    return S_OK;
  }

  HRESULT UpdateLocal() {
    Progress("Updating changes in Pocket PC", 0);
    for (int pos = db_.GetCount() - 1; pos >= 0; --pos) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      if (db_.GetSyncMark(pos) || db_.GetMemory(pos) != memory_) continue;
      if (db_.IsDeleted(pos)) {
        db_.DeleteEntry(pos);  // gone on both sides
        continue;
      }
      if (db_.IsNew(pos)) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      if (!LocalChanged(pos, local)) {
        db_.DeleteEntry(pos);
        continue;
      }
      int answer = job_.conflict ? job_.conflict(&local, nullptr) : kConflictSkip;
      if (answer == kConflictCombine) {
        ReportInternalError(kSource, __LINE__);
        answer = kConflictSkip;
      }
      if (answer == kConflictFromComputer)
        db_.SetNew(pos, true);
      else if (answer != kConflictSkip)
        db_.DeleteEntry(pos);
    }
    db_.Flush();
    return WriteNewContacts();
  }

  // Contacts made here (or to be written again as new) go to the phone.
  HRESULT WriteNewContacts() {
    if (irmc_) return WriteNewByIdentifier();
    std::set<int> occupied;
    std::vector<std::uint32_t> fresh;
    for (int pos = 0; pos < db_.GetCount(); ++pos) {
      if (db_.GetMemory(pos) != memory_ || db_.IsDeleted(pos)) continue;
      CContact c;
      db_.GetContact(pos, c, ReadMode::Index);
      if (db_.IsNew(pos))
        fresh.push_back(c.m_nId);
      else if (db_.GetSyncMark(pos))
        occupied.insert(GetLocationFromString(c.m_strLocation));
    }
    int next = min_;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      while (next <= max_ && occupied.count(next)) ++next;
      if (next > max_) break;  // the memory is full: the rest stay local
      int pos = db_.FindById(fresh[i]);
      if (pos < 0) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      local.m_strLocation = GetStringFromLocation(memory_, static_cast<std::uint16_t>(next));
      // The place is recorded before the write: should the answer never
      // come (a kill, a lost link, a cancel), the next run finds the
      // contact there and does not write it a second time.
      db_.ReplaceContact(pos, local, false);
      if (!db_.Flush()) return E_FAIL;
      HRESULT hr = Save(local);
      pos = db_.FindById(fresh[i]);
      if (hr == kNotWritten && pos >= 0) {
        // Not in the phone: the place is freed again, so that neither the
        // next contact written there nor the next run takes the phone's
        // entry for this one.
        local.m_strLocation = GetStringFromMemory(memory_);
        db_.ReplaceContact(pos, local, false);
        if (!db_.Flush()) return E_FAIL;
        continue;
      }
      if (hr != S_OK || pos < 0) return hr != S_OK ? hr : E_FAIL;
      occupied.insert(next);
      Synchronised(pos, local);
      Progress("Updating changes in Pocket PC", static_cast<int>((i + 1) * 100 / fresh.size()));
    }
    return S_OK;
  }

  // A phone with a change log places a new contact itself and answers
  // with its identifier. Nothing is recorded before the write: a run
  // stopped before the answer finds the contact in the phone next time
  // and takes it for this one (AdoptPendingNew).
  HRESULT WriteNewByIdentifier() {
    std::vector<std::uint32_t> fresh;
    for (int pos = 0; pos < db_.GetCount(); ++pos) {
      if (db_.GetMemory(pos) != memory_ || db_.IsDeleted(pos) || !db_.IsNew(pos)) continue;
      CContact c;
      db_.GetContact(pos, c, ReadMode::Index);
      fresh.push_back(c.m_nId);
    }
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      if (job_.cancel.load()) return APP_E_CANCELLED;
      int pos = db_.FindById(fresh[i]);
      if (pos < 0) continue;
      CContact local;
      db_.GetContact(pos, local, ReadMode::Merged);
      local.m_strLocation = GetStringFromMemory(memory_);
      local.m_bNew = true;
      HRESULT hr = Save(local);
      if (hr == kNotWritten) continue;
      if (hr != S_OK) return hr;
      pos = db_.FindById(fresh[i]);
      if (pos < 0) return E_FAIL;
      Synchronised(pos, local);
      Progress("Updating changes in Pocket PC", static_cast<int>((i + 1) * 100 / fresh.size()));
    }
    return S_OK;
  }

  PhonebookSyncJob& job_;
  FilePhonebook& db_;
  std::int16_t memory_;
  CProfileItem profile_;
  bool accents_ = false;
  bool irmc_ = false;  // the phone memory through the change log
  // Change counters of changes this run has seen in the log or made.
  std::set<std::uint32_t> handled_;
  int min_ = 1, max_ = 0;
  std::vector<CContact> changed_;
  std::vector<CString> upload_;
  std::vector<CContact> accentList_;
  struct Orphan {
    std::uint32_t oid;
    std::uint32_t hash[4];
  };
  bool orphansRead_ = false;
  // Contacts added from the phone and not yet flushed (by identifier), and
  // when the first of them came; a batch is flushed at this size or age.
  static constexpr std::size_t kFlushEvery = 100;
  static constexpr std::chrono::milliseconds kFlushAfter{1000};
  std::vector<std::uint32_t> added_;
  std::chrono::steady_clock::time_point addedSince_;
  std::vector<Orphan> orphans_;
};

}  // namespace

HRESULT RunFullMemorySync(PhonebookSyncJob& job, std::int16_t memory) {
  if (!job.db || !job.phone) return E_INVALIDARG;
  MemoryRun run(job, memory);
  return run.Run();
}

HRESULT RunChangeLogSync(PhonebookSyncJob& job) {
  if (!job.db || !job.phone || !job.changeLog) return E_INVALIDARG;
  MemoryRun run(job, 1);
  return run.RunFromLog();
}

HRESULT RunPhonebookSync(PhonebookSyncJob& job) {
  if (!job.db || !job.phone) return E_INVALIDARG;
  if (job.firstMemory != 0 && job.firstMemory != 1) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  if (job.secondMemory != 0 && job.secondMemory < 2) {
    ReportInternalError(kSource, __LINE__);
    return E_INVALIDARG;
  }
  job.phone->PausePolling();
  HRESULT hr = S_OK;
  if (job.firstMemory) hr = job.changeLog ? RunChangeLogSync(job) : RunFullMemorySync(job, job.firstMemory);
  if (hr == S_OK && job.secondMemory) hr = RunFullMemorySync(job, job.secondMemory);
  job.phone->ResumePolling();
  return hr;
}

}  // namespace quillon
