// Clearing and deleting a profile's data, and moving messages, stopped at
// every write: nothing is lost, and no contact is left linked to an
// address-book card that is gone (the next synchronisation would take
// that for a contact deleted in the address book and delete it in the
// phone).
#include "app/backup/profile_data.h"

#include <gtest/gtest.h>

#include "app/sms/sms_service.h"
#include "backup_fixture.h"
#include "device/data/internal_error.h"
#include "tests/support/test_support.h"

using namespace quillon;
using namespace backup_test;

namespace {

class ProfileDataTest : public ::testing::Test {
 protected:
  void SetUp() override { SetInternalErrorHandler([](const CString&) {}); }
  void TearDown() override { qfile::SetWriteFault(0, qfile::WriteFault::None); }

  // Runs `step` on a fresh copy of the fixture with every write from the
  // n-th on stopped, for n = 1, 2, ... until a run needs fewer writes;
  // `check` looks at what the stopped run left.
  template <class Step, class Check>
  int EveryStop(Step step, Check check) {
    int stops = 0;
    for (long n = 1;; ++n) {
      SCOPED_TRACE("stopped at write " + std::to_string(n));
      qtest::TempDir dir;
      Built b = BuildProfile(dir.path());
      {
        AppCore app(dir.path());
        EXPECT_TRUE(app.Startup().ok);
        qfile::SetWriteFault(n, qfile::WriteFault::StopFromThenOn);
        step(app, b);
        const bool hit = qfile::FaultHit();
        qfile::SetWriteFault(0, qfile::WriteFault::None);
        app.Exit();
        if (!hit) return stops;
      }
      ++stops;
      check(dir.path(), b);
    }
  }
};

// Every link the phonebook at `dir` still holds to a card that existed
// before leads to that card.
void NoLinkToAMissingCard(const std::string& dir, const Built& b) {
  IPOutlookApp book(dir + "/contacts");
  ASSERT_EQ(book.Logon(), S_OK);
  const std::string bytes = Read(dir + "/" + PhonebookFileName(b.profile.m_nId));
  if (bytes.empty()) return;
  for (std::uint32_t oid : PhonebookLinks(bytes).oids) {
    bool hadCard = false;
    for (const auto& [name, card] : b.cards) hadCard = hadCard || card == oid;
    std::unique_ptr<IContact> c;
    if (hadCard) {
      EXPECT_EQ(book.GetItemFromOid(oid, c), S_OK) << oid;
    }
  }
}

TEST_F(ProfileDataTest, ClearingThePhonebookStoppedAtEveryWrite) {
  int stops = EveryStop(
      [](AppCore& app, Built& b) {
        ProfileDataResult r = ClearPhonebook(app, b.profile, true);
        if (!qfile::WritesStopped()) {
          EXPECT_TRUE(r.ok) << r.error;
          EXPECT_EQ(r.removed, 3);
          EXPECT_EQ(r.cardsDeleted, 1);  // the other linked card was gone already
          EXPECT_EQ(r.cardsFailed, 0);
        }
      },
      [](const std::string& dir, const Built& b) {
        const std::size_t n = PhonebookLinks(Read(dir + "/" + PhonebookFileName(b.profile.m_nId))).oids.size();
        EXPECT_TRUE(n == 3 || n == 0) << n;  // before or after, never half
        NoLinkToAMissingCard(dir, b);
      });
  EXPECT_GE(stops, 2);
}

TEST_F(ProfileDataTest, DeletingTheProfileStoppedAtEveryWrite) {
  int stops = EveryStop(
      [](AppCore& app, Built&) {
        ProfileDataResult r = DeleteProfile(app, 0, true);
        if (!qfile::WritesStopped()) {
          EXPECT_TRUE(r.ok) << r.error;
        }
      },
      [](const std::string& dir, const Built& b) {
        ProfileList list;
        ASSERT_EQ(list.Load(dir + "/Profiles.dat").error, ProfilesError::None);
        if (list.Find(b.profile.m_nId) < 0) return;  // gone: what is left belongs to nobody
        // Still there: whole, with its cards.
        for (std::uint32_t f : b.folders) EXPECT_TRUE(qfile::Exists(SmsMessagesPath(dir, 1, f))) << f;
        EXPECT_TRUE(qfile::Exists(dir + "/" + PhonebookFileName(1)));
        IPOutlookApp book(dir + "/contacts");
        ASSERT_EQ(book.Logon(), S_OK);
        for (const auto& [name, oid] : b.cards) {
          std::unique_ptr<IContact> c;
          EXPECT_EQ(book.GetItemFromOid(oid, c), S_OK) << name;
        }
      });
  EXPECT_GE(stops, 2);
}

// A move is a copy made safe first and the original removed after: a stop
// leaves the message in one folder or both, never in neither.
TEST_F(ProfileDataTest, MovingAMessageStoppedAtEveryWrite) {
  auto texts = [](const std::string& dir, std::uint32_t folder) {
    std::vector<std::u16string> out;
    CSmsMessageFile* f = CSmsMessageFile::Open(dir, 1, folder, false);
    if (!f) return out;
    for (int pos = 0; pos < f->GetCount(); ++pos) {
      _SSMSMessage m;
      if (!f->IsDeleted(pos) && f->ReadPart(pos, 0, true, m)) out.push_back(m.text.str());
    }
    CSmsMessageFile::Close(f);
    return out;
  };
  int stops = EveryStop(
      [](AppCore& app, Built& b) {
        SmsService svc(app, b.profile);
        CopyResult r = svc.CopyMessages(0xF004, {1}, kDraftFolder, true);
        if (!qfile::WritesStopped()) {
          EXPECT_EQ(r.status, CopyResult::Ok) << r.message;
        }
      },
      [&](const std::string& dir, const Built&) {
        const auto from = texts(dir, 0xF004), to = texts(dir, kDraftFolder);
        const std::size_t copies = std::count(from.begin(), from.end(), u"single") +
                                   std::count(to.begin(), to.end(), u"single");
        EXPECT_GE(copies, 1u);
        EXPECT_LE(copies, 2u);
      });
  EXPECT_GE(stops, 2);
}

}  // namespace
