/*
 * Drives the file-backed address book through its public calls and checks the vCard files it
 * leaves in a private temporary directory. Each test gets a fresh directory and a logged-on
 * IPOutlookApp from the AddressBook fixture, whose problem callback collects one "file: reason"
 * string per unreadable card. The first group covers fields, identifiers, merging with edits by
 * other programs, fingerprints, deletion and change notices. OutlookMapping then runs CContact
 * items through WriteToOutlook and ReadFromOutlook against the same book. Files are read and
 * compared byte for byte because CRLF endings and untouched foreign lines are part of what is
 * checked.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "device/data/archive.h"
#include "device/data/contact.h"
#include "device/data/outlook.h"
#include "platform/addressbook/addressbook.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "tests/contacts/test_support.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The fixture directory comes from a compile-time macro; a missing file yields an empty string,
// which callers reject with ASSERT_FALSE(empty()).
std::string Fixture(const char* name) { return ReadFile(std::string(QUILLON_CONTACTS_FIXTURES) + "/" + name); }

// Splits on CRLF only, dropping the separators. A final CRLF adds no empty entry, a text without
// one still yields its last line, and empty text gives no lines, so two files compare line by line
// with matching counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find("\r\n", pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    // When no CRLF was left, nl is size(), so pos lands past the end and the loop stops.
    pos = nl + 2;
  }
  return out;
}

class AddressBook : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = qpaths::MakePrivateTempDirectory();
    book_ = std::make_unique<IPOutlookApp>(dir_);
    book_->SetProblemCallback([this](const std::string& file, const std::string& reason) {
      problems_.push_back(file + ": " + reason);
    });
    ASSERT_EQ(book_->Logon(), S_OK);
  }
  // The book is released before its files are deleted.
  void TearDown() override {
    book_.reset();
    std::string cmd;
    DIR* d = opendir(dir_.c_str());
    if (d) {
      // Names starting with a dot are skipped, which covers "." and "..".
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') unlink(qpaths::Join(dir_, e->d_name).c_str());
      closedir(d);
    }
    rmdir(dir_.c_str());
    // The identifier store lives beside the directory, not in it, so it is removed by name after
    // rmdir.
    unlink((dir_ + ".quillon-ids").c_str());
  }
  std::string Path(const std::string& name) const { return qpaths::Join(dir_, name); }
  // Sorted so that Files().at(0) is stable; at() throws if the directory holds no visible file.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  std::unique_ptr<IPOutlookApp> book_;
  std::vector<std::string> problems_;
};

// Every text field from 3 to 47 plus both date fields is written, saved, and then read through a
// second IPOutlookApp so nothing comes from the first instance's memory.
TEST_F(AddressBook, EveryFieldSurvivesAFreshRead) {
  std::unique_ptr<IContact> c;
  ASSERT_EQ(book_->CreateContact(c), S_OK);
  // A new contact has no identifier until Save assigns one.
  EXPECT_EQ(c->GetOid(), 0u);
  // Filled in an order that puts second slots before first ones.
  std::vector<std::uint32_t> order = {16, 24, 15, 13};
  // Fields 16, 24, 15 and 13 are put twice, once early and once in sequence; the second put stores
  // the same value.
  for (std::uint32_t f = 3; f <= 47; ++f) order.push_back(f);
  for (std::uint32_t f : order)
    ASSERT_EQ(c->PutText(f, CString::Formatted("v%u;, \\x", f)), S_OK) << f;
  ASSERT_EQ(c->PutDate(1, OleDateFromYmd(2001, 6, 30)), S_OK);
  ASSERT_EQ(c->PutDate(2, OleDateFromYmd(1970, 1, 31)), S_OK);
  ASSERT_EQ(c->Save(), S_OK);
  std::uint32_t oid = c->GetOid();
  ASSERT_NE(oid, 0u);

  IPOutlookApp again(dir_);
  std::unique_ptr<IContact> r;
  ASSERT_EQ(again.GetItemFromOid(oid, r), S_OK);
  for (std::uint32_t f = 3; f <= 47; ++f) {
    CString v;
    ASSERT_EQ(r->GetText(f, &v), S_OK);
    EXPECT_EQ(U8(v), U8(CString::Formatted("v%u;, \\x", f))) << GetStringByPOType(f).ToUtf8();
  }
  double d = 0;
  r->GetDate(1, &d);
  EXPECT_DOUBLE_EQ(d, OleDateFromYmd(2001, 6, 30));
  r->GetDate(2, &d);
  EXPECT_DOUBLE_EQ(d, 25599.0);  // 31 January 1970 (1 January 1970 is 25569)
  // 48 is past the last field and 2 is a date field, so both text calls are rejected.
  EXPECT_EQ(r->GetText(48, nullptr), E_INVALIDARG);
  EXPECT_EQ(r->PutText(2, u"x"), E_INVALIDARG);

  // What a desktop address book sees.
  std::string text = ReadFile(Path(Files().at(0)));
  // N and FN carry the escaped forms, while the TEL value is expected exactly as stored, with its
  // separators unescaped.
  for (const char* want : {"VERSION:3.0\r\n", "N:v30\\;\\, \\\\x;v28\\;\\, \\\\x;", "FN:v27\\;\\, \\\\x v28",
                           "TEL;TYPE=CELL:v7;, \\x\r\n", "BDAY:1970-01-31\r\n", "ANNIVERSARY:2001-06-30\r\n",
                           "ADR;TYPE=HOME:;;v32", "ADR;TYPE=WORK:;;v42", "EMAIL;TYPE=INTERNET:v6",
                           "NOTE:v47", "ORG:v4", "TITLE:v11", "URL:v23", "X-QUILLON-OID:"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
}

// Saving a contact twice, the second time with a city, first e-mail and birthday cleared, must
// drop the ADR and BDAY properties while leaving the second e-mail.
TEST_F(AddressBook, ClearingFieldsRemovesTheirProperties) {
  std::unique_ptr<IContact> c;
  book_->CreateContact(c);
  c->PutText(33, u"Town");
  c->PutText(6, u"a@b");
  c->PutText(13, u"c@d");
  c->PutDate(2, 30000.0);
  ASSERT_EQ(c->Save(), S_OK);
  c->PutText(33, CString());
  c->PutText(6, CString());
  // kNoOleDate is how a date field is cleared; reading it back gives kNoOleDate again.
  c->PutDate(2, kNoOleDate);
  ASSERT_EQ(c->Save(), S_OK);
  std::string text = ReadFile(Path(Files().at(0)));
  EXPECT_EQ(text.find("ADR"), std::string::npos);
  EXPECT_EQ(text.find("BDAY"), std::string::npos);
  std::unique_ptr<IContact> r;
  ASSERT_EQ(book_->GetItemFromOid(c->GetOid(), r), S_OK);
  CString v;
  r->GetText(6, &v);
  EXPECT_EQ(U8(v), "");
  r->GetText(13, &v);
  EXPECT_EQ(U8(v), "c@d");
  double d = 0;
  r->GetDate(2, &d);
  EXPECT_EQ(d, kNoOleDate);
}

// A card written by another program must be read field by field, left byte-identical by reading,
// and changed only where a field was edited.
TEST_F(AddressBook, DesktopCardIsReadAndKeptOnRewrite) {
  const std::string original = Fixture("desktop-client.vcf");
  ASSERT_FALSE(original.empty());
  WriteFile(Path("maria.vcf"), original);
  auto oids = book_->EnumerateOids();
  ASSERT_EQ(oids.size(), 1u);
  // Reading leaves another program's card as it is; the identifier is
  // kept beside the directory and survives a new session.
  EXPECT_EQ(ReadFile(Path("maria.vcf")), original);
  {
    IPOutlookApp again(dir_);
    ASSERT_EQ(again.Logon(), S_OK);
    // A second session without new cards hands out the same identifiers from the side store.
    EXPECT_EQ(again.EnumerateOids(), oids);
  }
  EXPECT_EQ(ReadFile(Path("maria.vcf")), original);
  std::string stamped = original;
  // The expected saved form: the original plus one identifier line placed before the last
  // END:VCARD.
  stamped.insert(stamped.rfind("END:VCARD"), "X-QUILLON-OID:" + std::to_string(oids[0]) + "\r\n");

  std::unique_ptr<IContact> c;
  ASSERT_EQ(book_->GetItemFromOid(oids[0], c), S_OK);
  struct {
    std::uint32_t field;
    const char* value;
  } fields[] = {
      {27, "Dr."},
      {28, "Maria"},
      {29, "Anna"},
      {30, "Schr\u00f6der"},
      {4, "Beispiel GmbH"},
      {5, "Forschung"},
      {11, "Leiterin"},
      {7, "+49 171 1234567"},
      {10, "+49 30 1234-0"},
      {12, "+49 30 7654321"},
      {3, "+49 30 1234-99"},
      {6, "maria@beispiel.example"},
      {13, "mia@home.example"},
      {15, ""},
      {42, "Hauptstra\u00dfe 1"},
      {43, "Berlin"},
      {45, "10115"},
      {46, "Germany"},
      {32, "Gartenweg 5"},
      {34, "Brandenburg"},
      {37, ""},
      {23, "https://beispiel.example/maria"},
      {47, "Met at the trade fair, booth 12.\nPrefers e-mail."},
      {22, "Work,VIP"},
      {26, ""},
  };
  // Fields 15, 37 and 26 are expected empty, so those properties are absent or blank in the card.
  for (const auto& f : fields) {
    CString v;
    c->GetText(f.field, &v);
    EXPECT_EQ(U8(v), f.value) << GetStringByPOType(f.field).ToUtf8();
  }
  double bday = 0;
  c->GetDate(2, &bday);
  EXPECT_DOUBLE_EQ(bday, OleDateFromYmd(1980, 4, 15));

  // Our change touches its own line only, and the identifier moves into
  // the card now that Quillon writes it.
  ASSERT_EQ(c->PutText(7, u"+49 171 7654321"), S_OK);
  ASSERT_EQ(c->Save(), S_OK);
  EXPECT_EQ(c->GetOid(), oids[0]);
  auto before = Lines(stamped);
  auto after = Lines(ReadFile(Path("maria.vcf")));
  // Equal counts mean the save added only the identifier line already in stamped and removed none.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == "TEL;TYPE=CELL:+49 171 1234567")
      EXPECT_EQ(after[i], "TEL;TYPE=CELL:+49 171 7654321");
    else
      EXPECT_EQ(after[i], before[i]);
  }
  // Nothing in the fixture may be reported as a problem.
  EXPECT_TRUE(problems_.empty());
}

// Changing the first name must update both the structured N value and the FN display line built
// from prefix, given, middle and family names.
TEST_F(AddressBook, NameChangeRewritesFormattedName) {
  WriteFile(Path("maria.vcf"), Fixture("desktop-client.vcf"));
  auto oid = book_->EnumerateOids().at(0);
  std::unique_ptr<IContact> c;
  ASSERT_EQ(book_->GetItemFromOid(oid, c), S_OK);
  c->put_FirstName(u"Mia");
  ASSERT_EQ(c->Save(), S_OK);
  std::string text = ReadFile(Path("maria.vcf"));
  EXPECT_NE(text.find("\r\nN:Schr\u00f6der;Mia;Anna;Dr.;\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nFN:Dr. Mia Anna Schr\u00f6der\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nNICKNAME:Mia\r\n"), std::string::npos);
}

// A card starting with a byte-order mark is still recognised as one contact.
TEST_F(AddressBook, IdentifiersAreStableAndUnique) {
  // Written by a program that starts its files with a byte-order mark.
  std::string card = "\xEF\xBB\xBF" "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:A\r\nN:A;;;;\r\nEND:VCARD\r\n";
  WriteFile(Path("a.vcf"), card);
  auto first = book_->EnumerateOids();
  ASSERT_EQ(first.size(), 1u);
  // A copy of the stamped card is a second contact with its own identifier.
  WriteFile(Path("b.vcf"), ReadFile(Path("a.vcf")));
  auto both = book_->EnumerateOids();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(std::find(both.begin(), both.end(), first[0]) != both.end());
  // A new instance, not logged on, lists the same identifiers in the same order.
  IPOutlookApp later(dir_);
  EXPECT_EQ(later.EnumerateOids(), both);
}

// The card is edited on disk after our copy was read; Save must merge, keeping the other program's
// lines and applying only our own two changes.
TEST_F(AddressBook, ChangesOfAnotherProgramMeanwhileAreKept) {
  WriteFile(Path("maria.vcf"), Fixture("desktop-client.vcf"));
  auto oid = book_->EnumerateOids().at(0);
  std::unique_ptr<IContact> c;
  ASSERT_EQ(book_->GetItemFromOid(oid, c), S_OK);
  // Another program edits the card while we hold our copy.
  std::string text = ReadFile(Path("maria.vcf"));
  std::string from = "TITLE:Leiterin";
  text.replace(text.find(from), from.size(), "TITLE:Direktorin\r\nX-ADDED-ELSEWHERE:yes");
  WriteFile(Path("maria.vcf"), text);
  // Both access and modification times are set far past the read, so the file's timestamp shows it
  // changed since it was loaded.
  timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
  utimensat(AT_FDCWD, Path("maria.vcf").c_str(), later, 0);
  c->PutText(7, u"+49 171 0000000");
  c->PutDate(2, kNoOleDate);
  ASSERT_EQ(c->Save(), S_OK);
  std::string saved = ReadFile(Path("maria.vcf"));
  EXPECT_NE(saved.find("TITLE:Direktorin\r\nX-ADDED-ELSEWHERE:yes\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("TEL;TYPE=CELL:+49 171 0000000\r\n"), std::string::npos) << saved;
  // Our cleared birthday still removes BDAY from the merged card.
  EXPECT_EQ(saved.find("BDAY"), std::string::npos) << saved;
}

// The fingerprint is the word-wise sum of MD5 digests, one per non-empty field, of "field-in-hex:
// value" encoded as UTF-16LE.
TEST_F(AddressBook, ContactFingerprint) {
  std::unique_ptr<IContact> c;
  book_->CreateContact(c);
  c->PutText(7, u"123 ");  // the trailing space is trimmed away
  c->PutText(47, u"x");
  c->PutDate(2, OleDateFromYmd(1980, 4, 15));
  std::uint32_t want[4] = {0, 0, 0, 0};
  // Field 47 appears as "2F", its hexadecimal form, and the date as day.month.year with time.
  // Summing makes the order of the three parts irrelevant.
  for (std::u16string text : {u"2: 15.04.1980 00:00:00", u"7: 123", u"2F: x"}) {
    std::string bytes;
    for (char16_t ch : text) {
      // Low byte first, then high byte: the UTF-16LE encoding of each code unit.
      bytes += static_cast<char>(ch & 0xFF);
      bytes += static_cast<char>(ch >> 8);
    }
    auto d = Md5::Of(bytes.data(), bytes.size());
    // Each 16-byte digest is read as four 32-bit words in host byte order and added per word,
    // wrapping on overflow.
    for (int w = 0; w < 4; ++w) {
      std::uint32_t v;
      std::memcpy(&v, d.data() + 4 * w, 4);
      want[w] += v;
    }
  }
  HCRYPTPROV prov = 0;
  // Pre-filled with nonzero words so a result that was never written cannot match.
  std::uint32_t got[4] = {9, 9, 9, 9};
  ASSERT_EQ(GetOutlookContactHash(prov, *c, got), S_OK);
  EXPECT_TRUE(IsSameHash(got, want));
  ASSERT_EQ(c->Save(), S_OK);
  std::unique_ptr<IContact> r;
  ASSERT_EQ(book_->GetItemFromOid(c->GetOid(), r), S_OK);
  std::uint32_t reread[4];
  GetOutlookContactHash(prov, *r, reread);
  EXPECT_TRUE(IsSameHash(reread, want));
  // Any changed field, here a new one, must change the fingerprint.
  r->PutText(12, u"1");
  GetOutlookContactHash(prov, *r, reread);
  EXPECT_FALSE(IsSameHash(reread, want));
}

// Four malformed .vcf files must each be reported once by name, never rewritten, and give no
// contact.
TEST_F(AddressBook, UnreadableCardsAreReportedAndLeftAlone) {
  struct {
    const char* name;
    std::string text;
  } bad[] = {
      {"noend.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:X\r\n"},
      {"two.vcf", "BEGIN:VCARD\r\nFN:X\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Y\r\nEND:VCARD\r\n"},
      {"junk.vcf", std::string("\0\1\2 not a card", 15)},
      {"nocolon.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nthis line has none\r\nEND:VCARD\r\n"},
  };
  for (auto& b : bad) WriteFile(Path(b.name), b.text);
  // Only .vcf files are considered, so this text file raises no problem even though it looks like
  // a card.
  WriteFile(Path("ignored.txt"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
  EXPECT_TRUE(book_->EnumerateOids().empty());
  ASSERT_EQ(problems_.size(), 4u);
  for (auto& b : bad) {
    EXPECT_EQ(ReadFile(Path(b.name)), b.text);
    bool reported = false;
    // rfind(name, 0) == 0 tests that the report starts with the file name, matching the "file:
    // reason" form set in SetUp.
    for (auto& p : problems_) reported = reported || p.rfind(b.name, 0) == 0;
    EXPECT_TRUE(reported) << b.name;
  }
  // Not reported again while unchanged.
  book_->EnumerateOids();
  EXPECT_EQ(problems_.size(), 4u);
}

// GetModificationTime follows the file and directory times, and deleting must move it forward and
// remove the card's file.
TEST_F(AddressBook, DeleteAndModificationTime) {
  std::unique_ptr<IContact> c;
  book_->CreateContact(c);
  c->put_LastName(u"Gone");
  ASSERT_EQ(c->Save(), S_OK);
  std::uint32_t oid = c->GetOid();
  // Put everything in the past so that the next change is newer.
  timespec old[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  utimensat(AT_FDCWD, Path(Files().at(0)).c_str(), old, 0);
  // The directory time is set too, since deleting a file changes the directory, not the file.
  utimensat(AT_FDCWD, dir_.c_str(), old, 0);
  EXPECT_EQ(book_->GetModificationTime().GetTime(), 978307200);
  ASSERT_EQ(book_->DeleteItem(oid), S_OK);
  EXPECT_GT(book_->GetModificationTime().GetTime(), 978307200);
  std::unique_ptr<IContact> r;
  EXPECT_EQ(book_->GetItemFromOid(oid, r), E_FAIL);
  // A second delete of the same identifier fails rather than succeeding silently.
  EXPECT_EQ(book_->DeleteItem(oid), E_FAIL);
  EXPECT_TRUE(Files().empty());
}

// The watch callback runs on another thread, so seen is guarded by m and waiters are woken through
// cv.
TEST_F(AddressBook, NotifiesChangesAndDeletions) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<IPOutlookApp::Change, std::uint32_t>> seen;
  ASSERT_TRUE(book_->StartWatching([&](IPOutlookApp::Change kind, std::uint32_t oid) {
    std::lock_guard<std::mutex> hold(m);
    seen.push_back({kind, oid});
    cv.notify_all();
  }));
  // Waits up to ten seconds for an event of the given kind and returns its identifier, or 0 on
  // timeout. All collected events are cleared afterwards, including ones of other kinds.
  auto waitFor = [&](IPOutlookApp::Change kind) -> std::uint32_t {
    std::unique_lock<std::mutex> hold(m);
    std::uint32_t oid = 0;
    cv.wait_for(hold, std::chrono::seconds(10), [&] {
      for (auto& [k, o] : seen)
        if (k == kind) {
          oid = o;
          return true;
        }
      return false;
    });
    seen.clear();
    return oid;
  };
  // Another program drops a card in (written elsewhere, renamed in).
  std::string tmp = Path("incoming.tmp");
  // Written under a .tmp name and then renamed, so the watcher only ever sees a complete .vcf
  // file.
  WriteFile(tmp, "BEGIN:VCARD\r\nVERSION:3.0\r\nN:New;;;;\r\nFN:New\r\nEND:VCARD\r\n");
  ASSERT_EQ(rename(tmp.c_str(), Path("new.vcf").c_str()), 0);
  std::uint32_t added = waitFor(IPOutlookApp::kChanged);
  ASSERT_NE(added, 0u);
  std::unique_ptr<IContact> c;
  ASSERT_EQ(book_->GetItemFromOid(added, c), S_OK);
  CString last;
  c->get_LastName(&last);
  EXPECT_EQ(U8(last), "New");
  unlink(Path("new.vcf").c_str());
  EXPECT_EQ(waitFor(IPOutlookApp::kDeleted), added);
  book_->StopWatching();
}

// ---------------------------------------------------------------------------
// Contacts written to and read from the address book

class OutlookMapping : public AddressBook {
 protected:
  // Profile 1 with address-book linking enabled; every mapping test starts from such a contact.
  CContact NewContact() {
    CContact c(MakeProfile(1, /*outlook=*/true));
    c.m_strLocation = u"B1";
    return c;
  }
};

TEST_F(OutlookMapping, RoundTripGivesTheSameContact) {
  CContact c = NewContact();
  c.m_strFirstName = u"J\u00f6rg";
  c.m_strLastName = u"Smith";
  struct {
    std::uint16_t type;
    const char16_t* text;
  } items[] = {
      {PIT_JOBTITLE, u"Boss"}, {PIT_ORG, u"Acme; Co"}, {PIT_MOBILE, u"+49 171 1"}, {PIT_HOME, u"030 1"},
      {PIT_OFFICE, u"030 2"},  {PIT_FAX, u"030 3"},     {PIT_FAX2, u"030 4"},       {PIT_EMAIL, u"j@x"},
      {PIT_EMAIL2, u"j@y"},    {PIT_NOTE, u"line1\nline2, with comma"},             {PIT_WEB, u"http://x/a,b"},
      {PIT_STREET, u"Main 1"}, {PIT_CITY, u"Town"},     {PIT_POSTAL, u"12345"},     {PIT_STATE, u"State"},
      {PIT_BDAY, u"20030120"},
  };
  for (auto& it : items) c.AddItem(it.type, it.text, false);
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  ASSERT_NE(c.m_nOutlookId, 0u);
  // After a successful write every item type listed has a field, so each must be flagged as
  // linked.
  for (int i = 0; i < c.GetItemsCount(); ++i) EXPECT_TRUE(c.GetItemOutlookAt(i)) << i;

  std::unique_ptr<IContact> oc;
  ASSERT_EQ(book_->GetItemFromOid(c.m_nOutlookId, oc), S_OK);
  double bday = 0;
  oc->GetDate(2, &bday);
  // The text item "20030120" must arrive in field 2 as an OLE date.
  EXPECT_DOUBLE_EQ(bday, 37641.0);  // 20 January 2003
  CString fileAs;
  oc->GetText(26, &fileAs);
  // Field 26 is filled as "Last, First" from the contact's names.
  EXPECT_EQ(U8(fileAs), "Smith, J\u00f6rg");

  CContact back = NewContact();
  back.m_nOutlookId = c.m_nOutlookId;
  // Read through a fresh instance so the round trip goes through the file.
  IPOutlookApp fresh(dir_);
  ASSERT_EQ(back.ReadFromOutlook(&fresh, false), S_OK);
  EXPECT_EQ(U8(back.m_strFirstName), U8(c.m_strFirstName));
  EXPECT_EQ(U8(back.m_strLastName), U8(c.m_strLastName));
  ASSERT_EQ(back.GetItemsCount(), c.GetItemsCount());
  for (int i = 0; i < c.GetItemsCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.GetItemTypeAt(i), c.GetItemTypeAt(i));
    EXPECT_EQ(U8(back.GetItemTextAt(i, false)), U8(c.GetItemTextAt(i, false)));
    EXPECT_TRUE(back.GetItemOutlookAt(i));
  }
  HCRYPTPROV prov = 0;
  std::uint32_t h1[4], h2[4];
  c.GetPhonebookItemHash(prov, h1);
  back.GetPhonebookItemHash(prov, h2);
  // Equal phonebook hashes show that the read-back contact matches the written one by that measure
  // as well.
  EXPECT_TRUE(IsSameHash(h1, h2));
}

// Two items of the same type map to one field, so only the first is linked; a type without a field
// is never linked.
TEST_F(OutlookMapping, OnlyTheFirstItemOfAFieldIsWritten) {
  CContact c = NewContact();
  c.AddItem(PIT_MOBILE, u"1", false);
  c.AddItem(PIT_MOBILE, u"2", false);
  c.AddItem(PIT_GENERAL, u"3", false);  // mapped to no field
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  EXPECT_TRUE(c.GetItemOutlookAt(0));
  EXPECT_FALSE(c.GetItemOutlookAt(1));
  EXPECT_FALSE(c.GetItemOutlookAt(2));
  std::unique_ptr<IContact> oc;
  ASSERT_EQ(book_->GetItemFromOid(c.m_nOutlookId, oc), S_OK);
  CString v;
  oc->GetText(7, &v);
  EXPECT_EQ(U8(v), "1");
}

// Writing an unchanged contact must not save; dropping items must clear their fields.
TEST_F(OutlookMapping, UnchangedContactIsNotSavedAndMissingFieldsAreCleared) {
  CContact c = NewContact();
  c.m_strLastName = u"Lee";
  c.AddItem(PIT_EMAIL, u"a@b", false);
  c.AddItem(PIT_BDAY, u"19991231", false);
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  std::string file = Path(Files().at(0));
  struct stat st1 {};
  stat(file.c_str(), &st1);
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  struct stat st2 {};
  stat(file.c_str(), &st2);
  // Saving replaces the file, so an unchanged inode and nanosecond time show that the second write
  // saved nothing.
  EXPECT_EQ(st1.st_ino, st2.st_ino);  // saving replaces the file
  EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);

  c.DeleteItemAt(c.FindType(PIT_EMAIL));
  c.DeleteItemAt(c.FindType(PIT_BDAY));
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  std::unique_ptr<IContact> oc;
  ASSERT_EQ(book_->GetItemFromOid(c.m_nOutlookId, oc), S_OK);
  CString v;
  oc->GetText(6, &v);
  EXPECT_EQ(U8(v), "");
  double d = 0;
  oc->GetDate(2, &d);
  EXPECT_EQ(d, kNoOleDate);
  CContact back = NewContact();
  back.m_nOutlookId = c.m_nOutlookId;
  back.ReadFromOutlook(book_.get(), false);
  EXPECT_EQ(back.FindType(PIT_BDAY), -1);
  // With e-mail and birthday cleared in the book, reading back gives no items at all.
  EXPECT_EQ(back.GetItemsCount(), 0);
}

// With linking off in the profile, writing creates no card and no identifier.
TEST_F(OutlookMapping, MemoriesOutsideTheAddressBook) {
  CContact c(MakeProfile(1, /*outlook=*/false));
  c.AddItem(PIT_MOBILE, u"1", false, true);
  EXPECT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  EXPECT_FALSE(c.GetItemOutlookAt(0));
  EXPECT_EQ(c.m_nOutlookId, 0u);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(c.ReadFromOutlook(book_.get(), false), S_OK);
  EXPECT_FALSE(c.m_bRemovedFromOutlook);
  // Forced, an unlinked contact is marked as gone from the address book.
  EXPECT_TRUE(FAILED(c.ReadFromOutlook(book_.get(), true)));
  EXPECT_TRUE(c.m_bRemovedFromOutlook);
  EXPECT_TRUE(c.m_bChangedInOutlook);
}

// Deleting the card under a linked contact must be noticed on read, and a write to it must fail.
TEST_F(OutlookMapping, VanishedContactIsMarked) {
  CContact c = NewContact();
  c.m_strLastName = u"Gone";
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  ASSERT_EQ(book_->DeleteItem(c.m_nOutlookId), S_OK);
  CContact back = NewContact();
  back.m_nOutlookId = c.m_nOutlookId;
  back.ReadFromOutlook(book_.get(), false);
  EXPECT_TRUE(back.m_bRemovedFromOutlook);
  EXPECT_TRUE(back.m_bChangedInOutlook);
  // Writing to a vanished contact fails and keeps the link as it was.
  std::uint32_t oid = c.m_nOutlookId;
  EXPECT_TRUE(FAILED(c.WriteToOutlook(book_.get())));
  // A failed write keeps the identifier instead of resetting it.
  EXPECT_EQ(c.m_nOutlookId, oid);
}

// A record written to an archive and read back in the old form takes its linked items from the
// address book, while unlinked items come from the record itself.
TEST_F(OutlookMapping, OldRecordFormTakesLinkedFieldsFromTheAddressBook) {
  CContact c = NewContact();
  c.m_strFirstName = u"Ann";
  c.m_strLastName = u"Lee";
  c.AddItem(PIT_MOBILE, u"111", false);
  c.AddItem(PIT_GENERAL, u"222", true);  // no field: kept in the record
  c.AddItem(PIT_EMAIL, u"ann@x", false);
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  std::string path = Path("old.dat");
  {
    CMyFile f;
    ASSERT_TRUE(f.Open(path, CMyFile::modeCreate | CMyFile::modeReadWrite));
    CMyArchive ar(&f);
    c.WriteItemToArchive(ar);
  }
  CMyFile f;
  ASSERT_TRUE(f.Open(path, CMyFile::modeRead));
  CMyArchive ar(&f);
  CContact back = NewContact();
  back.ReadItemFromArchive(book_.get(), ar, true);
  EXPECT_EQ(U8(back.m_strFirstName), "Ann");
  EXPECT_EQ(U8(back.m_strLastName), "Lee");
  ASSERT_EQ(back.GetItemsCount(), 3);
  EXPECT_EQ(U8(back.GetItemTextAt(back.FindType(PIT_MOBILE), false)), "111");
  EXPECT_EQ(U8(back.GetItemTextAt(back.FindType(PIT_EMAIL), false)), "ann@x");
  int general = back.FindType(PIT_GENERAL);
  EXPECT_FALSE(back.GetItemOutlookAt(general));
  EXPECT_TRUE(back.GetItemOutlookAt(back.FindType(PIT_MOBILE)));
  // The default number is the item kept in the record, not the linked mobile number.
  EXPECT_EQ(back.GetIndexDefaultNumber(), general);
}

// When two item types share one field, writing links only the first, and reading yields one item
// of the first type that maps to the field.
TEST_F(OutlookMapping, OneFieldGivesOneItem) {
  CProfileItem p = MakeProfile(1, true);
  // Both fax types kept in "Business fax".
  for (auto& d : p.m_memories[0].m_items)
    if (d.type == PIT_FAX2) d.outlookField = 3;
  CContact c(p);
  c.AddItem(PIT_FAX, u"1", false);
  c.AddItem(PIT_FAX2, u"2", false);
  ASSERT_EQ(c.WriteToOutlook(book_.get()), S_OK);
  EXPECT_TRUE(c.GetItemOutlookAt(0));
  EXPECT_FALSE(c.GetItemOutlookAt(1));
  CContact back(p);
  back.m_nOutlookId = c.m_nOutlookId;
  ASSERT_EQ(back.ReadFromOutlook(book_.get(), false), S_OK);
  ASSERT_EQ(back.GetItemsCount(), 1);
  EXPECT_EQ(back.GetItemTypeAt(0), PIT_FAX);
  EXPECT_EQ(U8(back.GetItemTextAt(0, false)), "1");
}

TEST(OutlookFields, NamesAndAccessors) {
  EXPECT_EQ(U8(GetStringByPOType(0)), "None");
  EXPECT_EQ(U8(GetStringByPOType(2)), "Birthday");
  EXPECT_EQ(U8(GetStringByPOType(32)), "Home addr - street");
  EXPECT_EQ(U8(GetStringByPOType(46)), "Business addr - country");
  EXPECT_EQ(U8(GetStringByPOType(47)), "Body");
  // Counts internal errors raised while alive: asking a text accessor for a date field, or the
  // reverse, returns nullptr without one, while an out-of-range field number raises one.
  InternalErrorCounter errors;
  EXPECT_EQ(GetPOFNByType(0), nullptr);
  EXPECT_EQ(GetPOFNByType(1), nullptr);
  EXPECT_EQ(PutPOFNByType(2), nullptr);
  EXPECT_NE(GetPOFNByType(3), nullptr);
  EXPECT_NE(PutPOFNByType(47), nullptr);
  EXPECT_EQ(GetPODateFNByType(3), nullptr);
  EXPECT_NE(GetPODateFNByType(1), nullptr);
  EXPECT_NE(PutPODateFNByType(2), nullptr);
  EXPECT_EQ(errors.count(), 0);
  EXPECT_EQ(GetPOFNByType(48), nullptr);
  EXPECT_EQ(PutPODateFNByType(1000), nullptr);
  EXPECT_EQ(errors.count(), 2);
  // kNoOleDate must have exactly this bit pattern, compared after copying the bits into a double.
  double none;
  std::uint64_t bits = 0x412CFDDC00000000ull;
  std::memcpy(&none, &bits, 8);
  EXPECT_EQ(kNoOleDate, none);
}

}  // namespace
