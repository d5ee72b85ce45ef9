// Synchronisation of one memory against a phone that answers the
// phonebook operations from a table of locations.
#include "app/phonebook/phonebook_sync.h"
#include "app/phonebook/contact_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "app/core/requests.h"
#include "device/codec/sms.h"
#include "device/data/internal_error.h"
#include "platform/addressbook/addressbook.h"
#include "platform/file_replace.h"
#include "platform/paths.h"

using namespace quillon;

namespace {

struct FakePhone : PhonebookPhone {
  std::map<int, CContact> memory;  // location -> contact (memory 1)
  int min = 1, max = 5;
  std::map<int, CString> refuse;   // locations whose save fails
  std::string refuseName;          // a first name whose save fails (too long for it)
  int saves = 0, deletes = 0, paused = 0, resumed = 0, irmc = 0;
  std::map<int, CContact>::iterator cursor;
  std::vector<CString> saved;
  std::function<void()> afterNext;  // called after every GetNextContact

  HRESULT PausePolling() override {
    ++paused;
    return S_OK;
  }
  HRESULT ResumePolling() override {
    ++resumed;
    return S_OK;
  }
  HRESULT GetMinMaxInfoOfPhonebook(SMinMaxRequest& mm) override {
    mm.min = min;
    mm.max = max;
    mm.count = static_cast<int>(memory.size());
    return S_OK;
  }
  HRESULT GetFullPhonebook(CContact& c) override {
    cursor = memory.begin();
    return Next(c);
  }
  HRESULT GetNextContact(CContact& c) override {
    HRESULT hr = Next(c);
    if (afterNext) afterNext();
    return hr;
  }
  HRESULT Next(CContact& c) {
    if (cursor == memory.end()) return 1;
    CProfileItem keep = c.GetProfile();
    c = cursor->second;
    c.SetProfile(keep);
    ++cursor;
    return S_OK;
  }
  // Like a phone with a change log: a new contact is placed by the phone,
  // and each write answers with the change counter it made.
  bool luids = false;
  std::uint32_t counter = 0;
  int nextId = 100;
  HRESULT SavePhonebookEntry(CContact& c) override {
    if (luids && c.m_bNew) {
      int at = nextId++;
      c.m_strLocation = GetStringFromLocation(1, static_cast<std::uint16_t>(at));
    }
    int at = GetLocationFromString(c.m_strLocation);
    if (refuse.count(at) || at < min || at > max || c.m_strFirstName.ToUtf8() == refuseName) return E_FAIL;
    ++saves;
    saved.push_back(c.m_strLocation);
    memory[at] = c;
    return luids ? static_cast<HRESULT>(++counter) : S_OK;
  }
  HRESULT ConnectToIrMC() override {
    ++irmc;
    return S_OK;
  }
  HRESULT DisconnectFromIrMC() override {
    --irmc;
    return S_OK;
  }
  HRESULT GetPhonebookEntry(CContact& c) override {
    auto it = memory.find(GetLocationFromString(c.m_strLocation));
    if (it == memory.end()) return kContactGone;
    CProfileItem keep = c.GetProfile();
    c = it->second;
    c.SetProfile(keep);
    return S_OK;
  }
  HRESULT DeletePhonebookEntry(const CString& location) override {
    ++deletes;
    memory.erase(GetLocationFromString(location));
    return luids ? static_cast<HRESULT>(++counter) : S_OK;
  }
};

CProfileItem SyncProfile(bool outlook, bool accents) {
  CProfileItem p;
  p.m_nId = 4;
  CPhonebookProperty phone;
  phone.m_nMemory = 1;
  phone.m_bOutlook = outlook ? 1 : 0;
  phone.m_bAccents = accents ? 1 : 0;
  phone.AddItem(PIT_MOBILE, 40, 1);
  for (auto& item : phone.m_items) item.outlookField = 7;  // "Mobile tel"
  p.m_memories = {phone};
  return p;
}

CContact PhoneContact(const CProfileItem& p, int at, const char* first, const char* number) {
  CContact c(p);
  c.m_strLocation = GetStringFromLocation(1, static_cast<std::uint16_t>(at));
  c.m_strFirstName = CString::FromUtf8(first);
  c.m_bNew = false;
  c.AddItem(PIT_MOBILE, CString::FromUtf8(number), true);
  return c;
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    old_ = SetInternalErrorHandler([this](const CString&) { ++errors_; });
    Reset(false, false);
  }
  void TearDown() override {
    if (db_) FilePhonebook::Close(db_);
    SetInternalErrorHandler(old_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void Reset(bool outlook, bool accents) {
    if (db_) FilePhonebook::Close(db_);
    profile_ = SyncProfile(outlook, accents);
    db_ = FilePhonebook::Open(dir_ + "/Phonebook_4.dat", profile_, 1, 1);
    if (outlook) {
      book_ = std::make_unique<IPOutlookApp>(dir_ + "/contacts");
      ASSERT_EQ(book_->Logon(), S_OK);
      db_->SetAddressBook(book_.get());
    }
  }
  HRESULT Sync(int answer = kConflictSkip) {
    PhonebookSyncJob job;
    job.db = db_;
    job.outlook = book_.get();
    job.deleteFromOutlook = deleteFromOutlook_;
    job.firstMemory = 1;
    job.phone = &phone_;
    job.conflict = [this, answer](const CContact* local, const CContact* phone) {
      conflicts_.push_back({local != nullptr, phone != nullptr});
      return answer;
    };
    HRESULT hr = RunPhonebookSync(job);
    failedName_ = job.failedName.ToUtf8();
    refused_ = job.refused;
    return hr;
  }
  // Name of the local contact at this location ("" when none).
  std::string LocalAt(const char* location) {
    for (int pos = 0; pos < db_->GetCount(); ++pos) {
      CContact c;
      db_->GetContact(pos, c, ReadMode::Index);
      if (c.m_strLocation == CString::FromUtf8(location) && !c.m_bNew) return c.GetFullName(1, false).ToUtf8();
    }
    return "";
  }
  std::string LocalNumberAt(const char* location) {
    for (int pos = 0; pos < db_->GetCount(); ++pos) {
      CContact c;
      db_->GetContact(pos, c, ReadMode::Stored);
      if (c.m_strLocation == CString::FromUtf8(location) && !c.m_bNew) return c.GetItemTextAt(0, false).ToUtf8();
    }
    return "";
  }
  int Pos(const char* first) {
    for (int pos = 0; pos < db_->GetCount(); ++pos) {
      CContact c;
      db_->GetContact(pos, c, ReadMode::Index);
      if (c.m_strFirstName == CString::FromUtf8(first)) return pos;
    }
    return -1;
  }
  void EditLocal(const char* first, const char* newNumber) {
    int pos = Pos(first);
    ASSERT_GE(pos, 0);
    CContact c;
    db_->GetContact(pos, c, ReadMode::Stored);
    c.ChangeItemTextAt(0, CString::FromUtf8(newNumber));
    db_->ReplaceContact(pos, c, book_ != nullptr);
  }
  std::string PhoneNumberAt(int at) {
    auto it = phone_.memory.find(at);
    return it == phone_.memory.end() ? "" : it->second.GetItemTextAt(0, false).ToUtf8();
  }

  std::string dir_;
  int errors_ = 0;
  InternalErrorHandler old_;
  CProfileItem profile_;
  FilePhonebook* db_ = nullptr;
  std::unique_ptr<IPOutlookApp> book_;
  FakePhone phone_;
  bool deleteFromOutlook_ = false;
  std::vector<std::pair<bool, bool>> conflicts_;
  std::string failedName_;
  std::vector<PhonebookSyncJob::Refused> refused_;
};

TEST_F(SyncTest, FirstSyncTakesThePhoneAndASecondChangesNothing) {
  phone_.memory[1] = PhoneContact(profile_, 1, "Anna", "0171 1");
  phone_.memory[3] = PhoneContact(profile_, 3, "Bert", "0171 3");
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_EQ(db_->GetCount(), 2);
  EXPECT_EQ(LocalAt("B1"), "Anna");
  EXPECT_EQ(LocalAt("B3"), "Bert");
  EXPECT_EQ(phone_.paused, 1);
  EXPECT_EQ(phone_.resumed, 1);
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_EQ(db_->GetCount(), 2);
  EXPECT_EQ(phone_.saves, 0);
  EXPECT_TRUE(conflicts_.empty());
}

TEST_F(SyncTest, OneSidedChangesTravelWithoutAsking) {
  phone_.memory[1] = PhoneContact(profile_, 1, "Anna", "0171 1");
  phone_.memory[2] = PhoneContact(profile_, 2, "Bert", "0171 2");
  ASSERT_EQ(Sync(), S_OK);
  phone_.memory[1] = PhoneContact(profile_, 1, "Anna", "0171 111");  // on the phone
  EditLocal("Bert", "0171 222");                                     // here
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_TRUE(conflicts_.empty());
  EXPECT_EQ(PhoneNumberAt(2), "0171 222");
  CContact a;
  db_->GetContact(Pos("Anna"), a, ReadMode::Stored);
  EXPECT_EQ(a.GetItemTextAt(0, false).ToUtf8(), "0171 111");
  // Both are in step now.
  phone_.saves = 0;
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_EQ(phone_.saves, 0);
  EXPECT_TRUE(conflicts_.empty());
}

TEST_F(SyncTest, ConflictAnswers) {
  struct Case {
    int answer;
    std::string phoneAfter;  // number at B1 in the phone (1111 was written here, 2222 there)
    std::string localB1;     // local number at B1
    int localCount;
  } cases[] = {
      {kConflictFromComputer, "0171 1111", "0171 1111", 1},
      {kConflictFromPhone, "0171 2222", "0171 2222", 1},
      {kConflictCombine, "0171 2222", "0171 2222", 2},
      {kConflictSkip, "0171 2222", "0171 1111", 1},
  };
  for (const Case& c : cases) {
    std::system(("rm -f '" + dir_ + "/Phonebook_4.dat'").c_str());
    Reset(false, false);
    phone_ = FakePhone();
    conflicts_.clear();
    phone_.memory[1] = PhoneContact(profile_, 1, "Cora", "0171 0");
    ASSERT_EQ(Sync(), S_OK);
    phone_.memory[1] = PhoneContact(profile_, 1, "Cora", "0171 2222");
    EditLocal("Cora", "0171 1111");
    ASSERT_EQ(Sync(c.answer), S_OK) << c.answer;
    ASSERT_EQ(conflicts_.size(), 1u) << c.answer;
    EXPECT_TRUE(conflicts_[0].first && conflicts_[0].second);
    EXPECT_EQ(PhoneNumberAt(1), c.phoneAfter) << c.answer;
    EXPECT_EQ(db_->GetCount(), c.localCount) << c.answer;
    EXPECT_EQ(LocalNumberAt("B1"), c.localB1) << c.answer;
    if (c.answer == kConflictCombine) {
      // The handheld version went to a new position.
      EXPECT_EQ(PhoneNumberAt(2), "0171 1111");
    }
  }
}

TEST_F(SyncTest, DeletedHereIsDeletedInThePhoneAndAddressBookOnlyWhenAsked) {
  for (bool alsoBook : {false, true}) {
    std::system(("rm -rf '" + dir_ + "/Phonebook_4.dat' '" + dir_ + "/contacts'").c_str());
    deleteFromOutlook_ = alsoBook;
    Reset(true, false);
    phone_ = FakePhone();
    phone_.memory[1] = PhoneContact(profile_, 1, "Dora", "0171 4");
    ASSERT_EQ(Sync(), S_OK);
    int pos = Pos("Dora");
    ASSERT_GE(pos, 0);
    std::uint32_t oid = db_->GetOutlookId(pos);
    ASSERT_NE(oid, 0u);
    db_->SetDeleted(pos, true);
    ASSERT_EQ(Sync(), S_OK);
    EXPECT_TRUE(phone_.memory.empty());
    EXPECT_EQ(db_->GetCount(), 0);
    std::unique_ptr<IContact> oc;
    EXPECT_EQ(SUCCEEDED(book_->GetItemFromOid(oid, oc)), !alsoBook);
  }
}

TEST_F(SyncTest, MissingFromPhoneAndChangedHereAsksWithThePhoneSideDeleted) {
  phone_.memory[1] = PhoneContact(profile_, 1, "Emil", "0171 5");
  ASSERT_EQ(Sync(), S_OK);
  phone_.memory.clear();
  EditLocal("Emil", "0171 55");
  ASSERT_EQ(Sync(kConflictFromComputer), S_OK);
  ASSERT_EQ(conflicts_.size(), 1u);
  EXPECT_TRUE(conflicts_[0].first);
  EXPECT_FALSE(conflicts_[0].second);
  // Kept, and written to the phone again at the first free position.
  EXPECT_EQ(PhoneNumberAt(1), "0171 55");
  EXPECT_EQ(LocalAt("B1"), "Emil");
}

TEST_F(SyncTest, NewContactsTakeFreePositionsAndStayLocalWhenFull) {
  phone_.max = 3;
  phone_.memory[1] = PhoneContact(profile_, 1, "Full", "0171 1");
  phone_.memory[3] = PhoneContact(profile_, 3, "Full3", "0171 3");
  ASSERT_EQ(Sync(), S_OK);
  for (const char* name : {"New1", "New2"}) {
    CContact c = PhoneContact(profile_, 1, name, "0171 9");
    c.m_bNew = true;
    db_->AddContact(c, false, false);
  }
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_EQ(phone_.memory.size(), 3u);
  EXPECT_EQ(phone_.memory[2].m_strFirstName.ToUtf8(), "New1");
  int stays = Pos("New2");
  ASSERT_GE(stays, 0);
  EXPECT_TRUE(db_->IsNew(stays));
}

TEST_F(SyncTest, ContactsThePhoneCannotStoreAreToldSkippedAndTriedAgain) {
  phone_.refuseName = "Toolong";  // the phone says ERROR to it
  const char* names[] = {"Toolong", "Fits", "Letters"};
  const char* numbers[] = {"0171 9", "0171 8", "0171 CALLME"};
  for (int i = 0; i < 3; ++i) {
    CContact c = PhoneContact(profile_, 1, names[i], numbers[i]);
    c.m_bNew = true;
    db_->AddContact(c, false, false);
  }
  ASSERT_EQ(Sync(), S_OK);
  std::map<std::string, std::string> why;
  for (const auto& r : refused_) why[r.name.ToUtf8()] = r.reason;
  ASSERT_EQ(why.size(), 2u);
  ASSERT_EQ(why.count("Toolong"), 1u);
  EXPECT_EQ(why["Toolong"], "");  // the phone's own refusal
  EXPECT_NE(why["Letters"].find("'L'"), std::string::npos) << why["Letters"];
  EXPECT_EQ(failedName_, refused_[0].name.ToUtf8());
  // The one that fits went, to the place the refused one had been given;
  // the checked one never reached the phone.
  EXPECT_EQ(phone_.saves, 1);
  EXPECT_EQ(phone_.memory[1].m_strFirstName.ToUtf8(), "Fits");
  for (const char* n : {"Toolong", "Letters"}) {
    int pos = Pos(n);
    ASSERT_GE(pos, 0) << n;
    EXPECT_TRUE(db_->IsNew(pos)) << n;
  }
  EXPECT_EQ(db_->GetCount(), 3);
  EXPECT_EQ(phone_.resumed, 1);

  // The next run meets them again, neither lost nor written twice.
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_EQ(refused_.size(), 2u);
  EXPECT_EQ(db_->GetCount(), 3);
  EXPECT_EQ(phone_.memory.size(), 1u);
}

TEST_F(SyncTest, ARefusedChangeStaysChangedHereAndThePhoneKeepsItsCopy) {
  phone_.memory[1] = PhoneContact(profile_, 1, "Emil", "0171 5");
  ASSERT_EQ(Sync(), S_OK);
  EditLocal("Emil", "0171 55");
  phone_.refuse[1] = CString();
  ASSERT_EQ(Sync(), S_OK);
  ASSERT_EQ(refused_.size(), 1u);
  EXPECT_TRUE(conflicts_.empty());  // not taken for gone in the phone
  EXPECT_EQ(PhoneNumberAt(1), "0171 5");
  int pos = Pos("Emil");
  ASSERT_GE(pos, 0);
  CContact c;
  db_->GetContact(pos, c, ReadMode::Stored);
  EXPECT_EQ(c.GetItemTextAt(0, false).ToUtf8(), "0171 55");
  phone_.refuse.clear();
  ASSERT_EQ(Sync(), S_OK);
  EXPECT_TRUE(refused_.empty());
  EXPECT_EQ(PhoneNumberAt(1), "0171 55");
}

TEST_F(SyncTest, AccentedContactIsSavedAgainInPlainLetters) {
  Reset(false, true);
  phone_.memory[1] = PhoneContact(profile_, 1, "Zoë", "0171 7");
  ASSERT_EQ(Sync(), S_OK);
  ASSERT_EQ(phone_.saved.size(), 1u);
  EXPECT_EQ(phone_.memory[1].m_strFirstName.ToUtf8(), "Zoe");
}

TEST_F(SyncTest, CancelStopsAfterTheCurrentContact) {
  for (int i = 1; i <= 5; ++i) phone_.memory[i] = PhoneContact(profile_, i, ("P" + std::to_string(i)).c_str(), "1");
  PhonebookSyncJob job;
  job.db = db_;
  job.firstMemory = 1;
  job.phone = &phone_;
  phone_.afterNext = [&] {
    if (phone_.cursor != phone_.memory.end() && phone_.cursor->first == 4) job.cancel = true;
  };
  EXPECT_EQ(RunPhonebookSync(job), APP_E_CANCELLED);
  // Every contact taken in before the cancel is in the file.
  FilePhonebook::Close(db_);
  db_ = FilePhonebook::Open(dir_ + "/Phonebook_4.dat", profile_, 1, 1);
  EXPECT_EQ(db_->GetCount(), 3);
}

// A first synchronisation flushes what it reads from the phone in
// batches. Killed at a write of it (in the first batch, the second and the
// closing flushes; each kill costs two runs with synced card files) and
// run again, every phone contact is here once, with exactly one card.
TEST_F(SyncTest, KilledFirstSyncRunAgainKeepsEveryContactOnceWithOneCard) {
  constexpr int kContacts = 110;  // more than one batch
  for (int i = 1; i <= kContacts; ++i)
    phone_.memory[i] = PhoneContact(profile_, i, ("P" + std::to_string(i)).c_str(), "0171");
  Reset(true, false);
  qfile::SetWriteFault(1000000, qfile::WriteFault::FailOnce);  // counts only
  ASSERT_EQ(Sync(), S_OK);
  const long writes = qfile::WritesCounted();
  qfile::SetWriteFault(0, qfile::WriteFault::None);
  ASSERT_GT(writes, 2 * kContacts);
  for (long kill = writes / 6; kill < writes; kill += writes / 3) {
    SCOPED_TRACE("killed at write " + std::to_string(kill) + " of " + std::to_string(writes));
    FilePhonebook::Close(db_);
    db_ = nullptr;
    book_.reset();
    std::system(("rm -rf '" + dir_ + "/contacts' '" + dir_ + "/Phonebook_4.dat'*").c_str());
    Reset(true, false);
    qfile::SetWriteFault(kill, qfile::WriteFault::StopFromThenOn);
    Sync();
    ASSERT_TRUE(qfile::WritesStopped());
    // The process is gone: what it still writes while closing vanishes.
    FilePhonebook::Close(db_);
    db_ = nullptr;
    book_.reset();
    qfile::SetWriteFault(0, qfile::WriteFault::None);
    Reset(true, false);
    ASSERT_EQ(Sync(), S_OK);
    ASSERT_EQ(db_->GetCount(), kContacts);
    std::set<std::uint32_t> linked;
    for (int pos = 0; pos < db_->GetCount(); ++pos) linked.insert(db_->GetOutlookId(pos));
    linked.erase(0u);
    EXPECT_EQ(linked.size(), static_cast<std::size_t>(kContacts));
    auto cards = book_->EnumerateOids();
    EXPECT_EQ(std::set<std::uint32_t>(cards.begin(), cards.end()), linked);
  }
}

}  // namespace

namespace {

TEST_F(SyncTest, ChangeLogRunAppliesEachEntryAndAdvancesTheCounter) {
  phone_.memory[1] = PhoneContact(profile_, 1, "Keep", "0171 1");
  phone_.memory[2] = PhoneContact(profile_, 2, "Gone", "0171 2");
  phone_.memory[3] = PhoneContact(profile_, 3, "Vanish", "0171 3");
  ASSERT_EQ(Sync(), S_OK);
  ASSERT_EQ(db_->GetCount(), 3);

  // In the phone: Keep changed, Gone deleted, Vanish deleted although the
  // log still calls it changed, and a new contact at 4.
  phone_.memory[1] = PhoneContact(profile_, 1, "Keep", "0171 11");
  phone_.memory.erase(2);
  phone_.memory.erase(3);
  phone_.memory[4] = PhoneContact(profile_, 4, "Fresh", "0171 4");
  PhonebookChangeLog log;
  log.changes = {{7, u"B1", 1}, {8, u"B2", 2}, {9, u"B3", 1}, {10, u"B4", 1}};
  std::uint32_t askedSince = 0;
  PhonebookSyncJob job;
  job.db = db_;
  job.firstMemory = 1;
  job.changeCounter = 6;
  job.phone = &phone_;
  job.changeLog = [&](std::uint32_t since, PhonebookChangeLog& out) {
    askedSince = since;
    out = log;
    return S_OK;
  };
  job.currentChangeCounter = [](std::uint32_t& now) {
    now = 12;
    return S_OK;
  };
  job.conflict = [this](const CContact*, const CContact*) {
    conflicts_.push_back({true, true});
    return kConflictSkip;
  };
  ASSERT_EQ(RunPhonebookSync(job), S_OK);
  EXPECT_EQ(askedSince, 6u);
  EXPECT_EQ(job.changeCounter, 12u);
  EXPECT_EQ(phone_.irmc, 0);  // connected and disconnected again
  EXPECT_TRUE(conflicts_.empty());
  EXPECT_EQ(db_->GetCount(), 2);
  EXPECT_EQ(LocalNumberAt("B1"), "0171 11");
  EXPECT_EQ(LocalAt("B4"), "Fresh");
  EXPECT_EQ(Pos("Gone"), -1);
  EXPECT_EQ(Pos("Vanish"), -1);
}

TEST_F(SyncTest, ChangeLogAskingForAFullReadReadsTheMemory) {
  phone_.memory[1] = PhoneContact(profile_, 1, "One", "0171 1");
  phone_.memory[2] = PhoneContact(profile_, 2, "Two", "0171 2");
  PhonebookSyncJob job;
  job.db = db_;
  job.firstMemory = 1;
  job.phone = &phone_;
  job.changeLog = [](std::uint32_t, PhonebookChangeLog& out) {
    out.fullReadNeeded = true;
    return S_OK;
  };
  ASSERT_EQ(RunPhonebookSync(job), S_OK);
  EXPECT_EQ(db_->GetCount(), 2);
  EXPECT_EQ(LocalAt("B2"), "Two");
}

// The change-log run sends what changed here as the full run does, takes
// identifiers for new contacts from the phone, and keeps the phone's
// counter only when it knows every change up to it.
TEST_F(SyncTest, ChangeLogRunUploadsLocalChangesAndKeepsOnlyACounterItHasSeenUpTo) {
  phone_.luids = true;
  phone_.max = 200;
  phone_.memory[1] = PhoneContact(profile_, 1, "Keep", "0171 1");
  phone_.memory[2] = PhoneContact(profile_, 2, "Edit", "0171 2");
  phone_.memory[3] = PhoneContact(profile_, 3, "Drop", "0171 3");
  ASSERT_EQ(Sync(), S_OK);
  phone_.counter = 20;

  EditLocal("Edit", "0171 222");
  db_->SetDeleted(Pos("Drop"), true);
  CContact fresh = PhoneContact(profile_, 1, "Fresh", "0171 9");
  fresh.m_strLocation = GetStringFromMemory(1);
  fresh.m_bNew = true;
  db_->AddContact(fresh, false, false);
  phone_.memory[1] = PhoneContact(profile_, 1, "Keep", "0171 11");  // on the phone, counter 20

  struct Case {
    const char* name;
    int othersMeanwhile;  // changes someone else makes on the phone during the run
    std::uint32_t kept;   // the counter the profile keeps: the phone's, or where this run began
  };
  for (const Case& c : {Case{"OnlyOurs", 0, 23u}, Case{"SomeoneElseToo", 1, 23u}}) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    PhonebookSyncJob job;
    job.db = db_;
    job.firstMemory = 1;
    job.changeCounter = 19;
    job.phone = &phone_;
    job.changeLog = [&](std::uint32_t, PhonebookChangeLog& out) {
      out.changes = {{20, u"B1", 1}};
      return S_OK;
    };
    job.currentChangeCounter = [&](std::uint32_t& now) {
      if (reads++ == 1) phone_.counter += static_cast<std::uint32_t>(c.othersMeanwhile);
      now = phone_.counter;
      return S_OK;
    };
    ASSERT_EQ(RunPhonebookSync(job), S_OK);
    EXPECT_EQ(job.changeCounter, c.kept);
    if (c.othersMeanwhile) break;
    // Our three writes: the edit, the deletion and the new contact.
    EXPECT_EQ(PhoneNumberAt(2), "0171 222");
    EXPECT_EQ(phone_.memory.count(3), 0u);
    ASSERT_EQ(phone_.memory.count(100), 1u);
    EXPECT_EQ(phone_.memory[100].m_strFirstName.ToUtf8(), "Fresh");
    EXPECT_EQ(LocalAt("B100"), "Fresh");
    EXPECT_EQ(LocalNumberAt("B1"), "0171 11");
    EXPECT_EQ(Pos("Drop"), -1);
    EXPECT_EQ(db_->GetCount(), 3);
    // The next run, nothing changed on either side: nothing is written.
    phone_.saves = 0;
    phone_.counter = 23;
  }
  EXPECT_EQ(phone_.saves, 0);
  EXPECT_EQ(db_->GetCount(), 3);
}

// A new contact whose write reached the phone but whose answer did not
// (a stop right after the write) is that phone contact, not a second one.
TEST_F(SyncTest, ChangeLogRunTakesAnUnansweredNewWriteForTheContact) {
  phone_.luids = true;
  phone_.max = 200;
  phone_.memory[1] = PhoneContact(profile_, 1, "Keep", "0171 1");
  ASSERT_EQ(Sync(), S_OK);
  CContact fresh = PhoneContact(profile_, 1, "Fresh", "0171 9");
  fresh.m_strLocation = GetStringFromMemory(1);
  fresh.m_bNew = true;
  db_->AddContact(fresh, false, false);
  // The phone holds it already, at an identifier we never heard.
  phone_.memory[7] = PhoneContact(profile_, 7, "Fresh", "0171 9");
  PhonebookSyncJob job;
  job.db = db_;
  job.firstMemory = 1;
  job.phone = &phone_;
  job.changeLog = [](std::uint32_t, PhonebookChangeLog& out) {
    out.changes = {{5, u"B7", 1}};
    return S_OK;
  };
  ASSERT_EQ(RunPhonebookSync(job), S_OK);
  EXPECT_EQ(phone_.saves, 0);
  EXPECT_EQ(phone_.memory.size(), 2u);
  EXPECT_EQ(db_->GetCount(), 2);
  EXPECT_EQ(LocalAt("B7"), "Fresh");
}

}  // namespace

// What keeps a contact out of a memory, in words, before the phone sees it.
TEST(ContactCheck, NumbersNamesAndLengths) {
  CProfileItem p;
  p.m_nId = 1;
  CPhonebookProperty sim;
  sim.m_nMemory = 2;
  sim.m_strName = CString::FromUtf8("SIM card");
  sim.CreateSIM();
  SetMemoryNameLength(sim, 14);
  struct Case {
    const char* name;
    const char* number;
    const char* complaint;  // nullptr: fits
  } cases[] = {
      {"Alice", "+49 171 234-56 (7)", nullptr},  // separators people write
      {"Voicemail", "*100#", nullptr},
      {"Pause", "0301234p12w3", nullptr},
      {"Fourteen chars", "1", nullptr},
      {"Fifteen charss", "1", nullptr},
      {"Fifteen charsss", "1", "has 15 characters; SIM card holds at most 14"},
      {"Zoë Ünal-Ñúñez", "1", nullptr},  // counted in characters, not bytes
      {"Quote", "+4917\";ATD112;", "holds '\"'"},
      {"Plus", "0171+5", "holds '+'"},
      {"Letters", "0800 FLOWERS", "holds 'F'"},
      {"Empty", "  - ", "has no digits"},
      {"Long", "+1234567890123456789012345678901234567890123456789", "has 49 digits; the memory holds at most 48"},
  };
  for (const Case& k : cases) {
    CContact c(p);
    c.SetName(CString::FromUtf8(k.name));
    c.AddItem(PIT_GENERAL, CString::FromUtf8(k.number), true);
    const std::string why = ContactProblem(c, sim, 1);
    if (!k.complaint)
      EXPECT_EQ(why, "") << k.name;
    else
      EXPECT_NE(why.find(k.complaint), std::string::npos) << k.name << ": " << why;
  }
  // A memory that never said how long a name may be takes any.
  SetMemoryNameLength(sim, 0);
  CContact c(p);
  c.SetName(CString::FromUtf8("A name far longer than any SIM card would hold"));
  EXPECT_EQ(ContactProblem(c, sim, 1), "");
}
