// The phonebook and the SMS store against SQLite doing the same work on the
// same disk in the same run, the two interleaved so that both see the same
// machine. SQLite runs as a careful application would use it for this: WAL,
// synchronous=FULL, one transaction per change, an index for the order the
// store keeps (names, times) and a table for the number map.
//
//   bench_stores_vs_sqlite [repetitions]
//
// Every figure is the median of the repetitions; the ratio is ours over
// SQLite's (below 1: faster).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/phonebook/file_phonebook.h"
#include "app/sms/sms_store.h"
#include "bench/phonebook_fixture.h"
#include "platform/paths.h"

using namespace quillon;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `step` and returns how long it took, in milliseconds. Every round
// of the comparisons below times our step and SQLite's alone, the untimed
// clean-up of each between them.
template <class F>
double Timed(F&& step) {
  const auto t0 = Clock::now();
  step();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// With the default 21 repetitions this is the 11th smallest value.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void Check(int rc, sqlite3* db, const char* what) {
  // sqlite3_step reports success as SQLITE_DONE or SQLITE_ROW, so both pass here. Any other code
  // prints SQLite's message and exits with status 1.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

sqlite3* OpenSqlite(const std::string& path) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db, "open");
  // In WAL mode, synchronous=FULL also syncs the log on each commit, which the
  // one-transaction-per-change timings include.
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=FULL");
  return db;
}

// ------------------------------------------------------------- phonebook

using quillon::bench::Number;
using quillon::bench::Profile;

// The same contact fields phonebook_bench writes, with the first name supplied by the caller.
CContact Contact(const CProfileItem& p, int i, const std::string& first) {
  CContact c(p);
  c.m_strFirstName = CString::FromUtf8(first);
  c.m_strLastName = CString::FromUtf8("Last" + std::to_string((i * 31) % 977));
  c.m_strLocation = CString::FromUtf8("B" + std::to_string(i + 1));
  c.m_bNew = false;
  c.AddItem(PIT_MOBILE, CString::FromUtf8(Number(i, 1)), true);
  c.AddItem(PIT_HOME, CString::FromUtf8(Number(i, 2)), false);
  return c;
}

// For example, i = 3 and n = 500 give 23757 mod 500 = 257, so "First257".
std::string Scrambled(int i, int n) { return "First" + std::to_string((i * 7919) % n); }

struct PhonebookPair {
  std::string ours, theirs;
};

PhonebookPair MakePhonebooks(const std::string& dir, int n) {
  // Both file names carry n, so the three sizes can share one directory.
  PhonebookPair p{dir + "/Phonebook_" + std::to_string(n) + ".dat", dir + "/contacts_" + std::to_string(n) + ".db"};
  CProfileItem prof = Profile();
  FilePhonebook* db = FilePhonebook::Open(p.ours, prof, 1, 1);
  for (int i = 0; i < n; ++i) {
    CContact c = Contact(prof, i, Scrambled(i, n));
    db->AddContact(c, false, false);
  }
  db->Flush();
  FilePhonebook::Close(db);

  sqlite3* s = OpenSqlite(p.theirs);
  Exec(s,
       "CREATE TABLE contacts(id INTEGER PRIMARY KEY, first TEXT, last TEXT, location TEXT, memory INT, "
       "flags INT, items BLOB)");
  Exec(s, "CREATE INDEX by_name ON contacts(last, first)");
  // Keys are the last seven characters of a number. Number(3, 1) is "+49 171 1000021", keyed
  // "1000021". A contact's two numbers differ only before the space, so both give the same key;
  // the second INSERT OR REPLACE overwrites the first with the same id.
  Exec(s, "CREATE TABLE numbers(key TEXT PRIMARY KEY, id INT)");
  Exec(s, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* num = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO contacts(first,last,location,memory,flags,items) VALUES(?,?,?,1,0,?)", -1, &ins,
                     nullptr);
  sqlite3_prepare_v2(s, "INSERT OR REPLACE INTO numbers VALUES(?,?)", -1, &num, nullptr);
  for (int i = 0; i < n; ++i) {
    const std::string first = Scrambled(i, n), last = "Last" + std::to_string((i * 31) % 977);
    const std::string items = Number(i, 1) + "\n" + Number(i, 2);
    sqlite3_bind_text(ins, 1, first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(ins, 2, last.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, which this temporary string
    // needs, since it is destroyed at the end of the statement.
    sqlite3_bind_text(ins, 3, ("B" + std::to_string(i + 1)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(ins, 4, items.data(), static_cast<int>(items.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(ins), s, "insert");
    // reset readies the statement for reuse; its bindings remain and are overwritten on the next
    // pass.
    sqlite3_reset(ins);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(s);
    for (int k : {1, 2}) {
      const std::string n7 = Number(i, k).substr(Number(i, k).size() - 7);
      sqlite3_bind_text(num, 1, n7.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(num, 2, id);
      Check(sqlite3_step(num), s, "number");
      sqlite3_reset(num);
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(num);
  // The whole fill is one transaction. The TRUNCATE checkpoint moves the log into the main file
  // and empties it, so timed work starts from an empty log.
  Exec(s, "COMMIT");
  Exec(s, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(s);
  return p;
}

// Adds one contact and flushes, `reps` times, each time removing it again
// untimed. Ours and SQLite's alternate.
void AddOneContact(const PhonebookPair& p, int n, int reps, std::vector<double>& ours, std::vector<double>& theirs) {
  CProfileItem prof = Profile();
  FilePhonebook* db = FilePhonebook::Open(p.ours, prof, 0, 1);
  sqlite3* s = OpenSqlite(p.theirs);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* num = nullptr;
  sqlite3_stmt* del = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO contacts(first,last,location,memory,flags,items) VALUES(?,?,'B1',1,0,?)", -1,
                     &ins, nullptr);
  // Every repetition writes the same key, which replaces the previous row.
  sqlite3_prepare_v2(s, "INSERT OR REPLACE INTO numbers VALUES('5550000',?)", -1, &num, nullptr);
  sqlite3_prepare_v2(s, "DELETE FROM contacts WHERE id=?", -1, &del, nullptr);
  for (int r = 0; r < reps; ++r) {
    const std::string first = "Extra" + std::to_string(r);
    // Building the contact, adding it and flushing to disk are all timed, as the SQLite side times
    // its whole transaction.
    ours.push_back(Timed([&] {
      CContact c(prof);
      c.m_strFirstName = CString::FromUtf8(first);
      c.m_strLocation = CString(u"B1");
      c.AddItem(PIT_MOBILE, CString(u"0171 5550000"), true);
      db->AddContact(c, true, false);
      if (!db->Flush()) std::fprintf(stderr, "phonebook flush failed\n");
    }));
    // Untimed removal and flush, so each repetition starts again from n contacts.
    db->DeleteEntry(db->FindByNumber(CString(u"5550000")));
    db->Flush();

    sqlite3_int64 id = 0;
    theirs.push_back(Timed([&] {
      Exec(s, "BEGIN");
      sqlite3_bind_text(ins, 1, first.c_str(), -1, SQLITE_TRANSIENT);
      // 12 is the byte length of "0171 5550000".
      sqlite3_bind_text(ins, 2, "", -1, SQLITE_STATIC);
      sqlite3_bind_blob(ins, 3, "0171 5550000", 12, SQLITE_STATIC);
      Check(sqlite3_step(ins), s, "insert");
      sqlite3_reset(ins);
      id = sqlite3_last_insert_rowid(s);
      sqlite3_bind_int64(num, 1, id);
      Check(sqlite3_step(num), s, "number");
      sqlite3_reset(num);
      Exec(s, "COMMIT");
    }));
    // The delete runs in its own transaction outside the timer. The numbers row is left and is
    // replaced by the next repetition.
    Exec(s, "BEGIN");
    sqlite3_bind_int64(del, 1, id);
    Check(sqlite3_step(del), s, "delete");
    sqlite3_reset(del);
    Exec(s, "COMMIT");
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(num);
  sqlite3_finalize(del);
  sqlite3_close(s);
  FilePhonebook::Close(db);
  (void)n;
}

// Opening gives the whole name-sorted index: SQLite's equivalent is opening
// and reading the name index with the fields our index holds.
void OpenContacts(const PhonebookPair& p, int reps, std::vector<double>& ours, std::vector<double>& theirs) {
  CProfileItem prof = Profile();
  for (int r = 0; r < reps; ++r) {
    int count = 0, rows = 0;
    // Ours is timed from open to close, since SQLite's side also opens the file each time.
    ours.push_back(Timed([&] {
      FilePhonebook* db = FilePhonebook::Open(p.ours, prof, 0, 1);
      count = db->GetCount();
      FilePhonebook::Close(db);
    }));
    theirs.push_back(Timed([&] {
      sqlite3* s = nullptr;
      Check(sqlite3_open(p.theirs.c_str(), &s), s, "open");
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(s, "SELECT id, first, last, memory, flags FROM contacts ORDER BY last, first", -1, &q,
                         nullptr);
      while (sqlite3_step(q) == SQLITE_ROW) {
        // INTEGER PRIMARY KEY ids start at 1, so every row counts, and rows can be checked against
        // our count.
        rows += sqlite3_column_int(q, 0) != 0;
        (void)sqlite3_column_text(q, 1);
        (void)sqlite3_column_text(q, 2);
      }
      sqlite3_finalize(q);
      sqlite3_close(s);
    }));
    // A mismatch is only reported; timing goes on.
    if (rows != count) std::fprintf(stderr, "contact counts differ: %d and %d\n", count, rows);
  }
}

// ------------------------------------------------------------------- SMS

_SSMSMessage Message(int i) {
  _SSMSMessage m;
  m.kind = SMS_KIND_DELIVER;
  m.status = i % 5 ? SMS_STATUS_READ : SMS_STATUS_UNREAD;
  m.text = CString::Formatted("Message %d: some ordinary text of a usual length for an SMS.", i);
  m.numbers.push_back(CString::Formatted("+49170%07d", i % 500));
  m.serviceCentre = u"+491710760000";
  // Multiplying by 7919 spreads the times over 864,000 seconds, so insertion order differs from
  // time order.
  m.time = CTime(1700000000 + (i * 7919) % 864000);
  m.partCount = 1;
  m.partNumber = 1;
  return m;
}

// SQLite's record for a part: service centre, sender and text joined with newlines.
std::string Blob(const _SSMSMessage& m) {
  return m.serviceCentre.ToUtf8() + "\n" + m.numbers[0].ToUtf8() + "\n" + m.text.ToUtf8();
}

struct SmsPair {
  std::string dir;
  std::uint32_t folder;
  std::string theirs;
};

SmsPair MakeSms(const std::string& dir, int n) {
  // The size n doubles as the folder value passed to Open, so each size gets its own.
  SmsPair p{dir, static_cast<std::uint32_t>(n), dir + "/sms_" + std::to_string(n) + ".db"};
  CSmsMessageFile* f = CSmsMessageFile::Open(dir, 1, p.folder, true);
  for (int i = 0; i < n; ++i) {
    _SSMSMessage m = Message(i);
    f->AddPart(m, 0);
  }
  f->Flush();
  CSmsMessageFile::Close(f);
  sqlite3* s = OpenSqlite(p.theirs);
  Exec(s, "CREATE TABLE parts(id INTEGER PRIMARY KEY, time INT, type INT, status INT, deleted INT, record BLOB)");
  Exec(s, "CREATE INDEX by_time ON parts(time)");
  Exec(s, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO parts(time,type,status,deleted,record) VALUES(?,1,?,0,?)", -1, &ins, nullptr);
  for (int i = 0; i < n; ++i) {
    _SSMSMessage m = Message(i);
    const std::string b = Blob(m);
    sqlite3_bind_int64(ins, 1, m.time.GetTime());
    sqlite3_bind_int(ins, 2, m.status);
    sqlite3_bind_blob(ins, 3, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    Check(sqlite3_step(ins), s, "insert");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(s, "COMMIT");
  Exec(s, "PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite3_close(s);
  return p;
}

void AddOnePart(const SmsPair& p, int reps, std::vector<double>& ours, std::vector<double>& theirs) {
  CSmsMessageFile* f = CSmsMessageFile::Open(p.dir, 1, p.folder, false);
  sqlite3* s = OpenSqlite(p.theirs);
  sqlite3_stmt* ins = nullptr;
  sqlite3_stmt* del = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO parts(time,type,status,deleted,record) VALUES(?,1,4096,0,?)", -1, &ins, nullptr);
  sqlite3_prepare_v2(s, "DELETE FROM parts WHERE id=?", -1, &del, nullptr);
  for (int r = 0; r < reps; ++r) {
    _SSMSMessage m = Message(1000000 + r);
    std::uint32_t id = 0;
    ours.push_back(Timed([&] {
      // The id AddPart returns is what locates the part for the untimed delete.
      id = f->AddPart(m, 0);
      if (!f->Flush()) std::fprintf(stderr, "messages flush failed\n");
    }));
    f->DeletePart(f->FindPosition(id), -1);
    f->Flush();

    const std::string b = Blob(m);
    theirs.push_back(Timed([&] {
      Exec(s, "BEGIN");
      sqlite3_bind_int64(ins, 1, m.time.GetTime());
      sqlite3_bind_blob(ins, 2, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      Check(sqlite3_step(ins), s, "insert");
      sqlite3_reset(ins);
      Exec(s, "COMMIT");
    }));
    // The rowid of the timed insert, read after the timer stops, picks the row to delete.
    const sqlite3_int64 rowid = sqlite3_last_insert_rowid(s);
    Exec(s, "BEGIN");
    sqlite3_bind_int64(del, 1, rowid);
    Check(sqlite3_step(del), s, "delete");
    sqlite3_reset(del);
    Exec(s, "COMMIT");
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(del);
  sqlite3_close(s);
  CSmsMessageFile::Close(f);
}

void ReadAllParts(const SmsPair& p, int reps, std::vector<double>& ours, std::vector<double>& theirs) {
  for (int r = 0; r < reps; ++r) {
    int parts = 0, rows = 0;
    ours.push_back(Timed([&] {
      // Open and Close are inside the timer to match SQLite's open, query and close.
      CSmsMessageFile* f = CSmsMessageFile::Open(p.dir, 1, p.folder, false);
      for (int pos = 0; pos < f->GetCount(); ++pos)
        for (int k = 0; k < f->GetPartCount(pos); ++k) {
          _SSMSMessage m;
          // ReadPart's bool adds 0 or 1 to the count of parts read.
          parts += f->ReadPart(pos, k, false, m);
        }
      CSmsMessageFile::Close(f);
    }));
    theirs.push_back(Timed([&] {
      sqlite3* s = nullptr;
      Check(sqlite3_open(p.theirs.c_str(), &s), s, "open");
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(s, "SELECT id, time, type, status, deleted, record FROM parts ORDER BY time", -1, &q,
                         nullptr);
      while (sqlite3_step(q) == SQLITE_ROW) {
        (void)sqlite3_column_blob(q, 5);
        // Every record holds at least two newlines, so a complete read counts every row.
        rows += sqlite3_column_bytes(q, 5) > 0;
      }
      sqlite3_finalize(q);
      sqlite3_close(s);
    }));
    if (rows != parts) std::fprintf(stderr, "part counts differ: %d and %d\n", parts, rows);
  }
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs) {
  const double a = Median(ours), b = Median(theirs);
  // a / b below 1 means ours is faster. With b at 0 the ratio prints as 0. The flush shows each
  // line as soon as its case ends.
  std::printf("%-44s %10.3f ms %10.3f ms %8.2fx\n", what, a, b, b > 0 ? a / b : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::max(3, std::atoi(argv[1])) : 21;
  const std::string dir = qpaths::MakePrivateTempDirectory();
  if (dir.empty()) return 1;
  std::printf("%-44s %13s %13s %9s\n", "operation (median)", "Quillon", "SQLite", "ratio");
  // Adding is timed at every size, while opening is timed at 5,000 only.
  for (int n : {500, 5000, 50000}) {
    PhonebookPair p = MakePhonebooks(dir, n);
    std::vector<double> a, b;
    AddOneContact(p, n, reps, a, b);
    Report(("add 1 contact + flush, " + std::to_string(n) + " contacts").c_str(), a, b);
    if (n == 5000) {
      a.clear();
      b.clear();
      OpenContacts(p, reps, a, b);
      Report("open 5000 contacts (sorted index)", a, b);
    }
  }
  for (int n : {500, 5000, 10000, 50000}) {
    SmsPair p = MakeSms(dir, n);
    std::vector<double> a, b;
    // The 10,000-part store is used only for the read-all case; the other sizes time adding one
    // part.
    if (n != 10000) {
      AddOnePart(p, reps, a, b);
      Report(("add 1 SMS part + flush, " + std::to_string(n) + " parts").c_str(), a, b);
    } else {
      ReadAllParts(p, reps, a, b);
      Report("open + read all of 10000 parts", a, b);
    }
  }
  // Removes the temporary directory with every file the run created in it.
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
