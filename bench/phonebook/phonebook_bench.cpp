// The local phonebook at the size of a full phone plus SIM and address
// book: 5,000 contacts with two numbers each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/phonebook/file_phonebook.h"
#include "bench/phonebook_fixture.h"
#include "platform/paths.h"

using namespace quillon;

namespace {
constexpr int kContacts = 5000;

using quillon::bench::Number;
using quillon::bench::Profile;

// Builds the file once per process.
const std::string& FilePath() {
  // A function-local static, built on first use, so every benchmark in the process shares one file
  // of 5,000 contacts.
  static const std::string path = [] {
    std::string dir = qpaths::MakePrivateTempDirectory();
    std::string path = dir + "/Phonebook_1.dat";
    CProfileItem p = Profile();
    FilePhonebook* db = FilePhonebook::Open(path, p, 1, 1);
    for (int i = 0; i < kContacts; ++i) {
      CContact c(p);
      // Names in a scrambled order so that insertion really sorts.
      int k = (i * 7919) % kContacts;
      c.m_strFirstName = CString::FromUtf8("First" + std::to_string(k));
      // At most 977 distinct last names, so many contacts share one and the first name decides
      // their order.
      c.m_strLastName = CString::FromUtf8("Last" + std::to_string((k * 31) % 977));
      c.m_strLocation = CString::FromUtf8("B" + std::to_string(i + 1));
      c.m_bNew = false;
      c.AddItem(PIT_MOBILE, CString::FromUtf8(Number(i, 1)), true);
      c.AddItem(PIT_HOME, CString::FromUtf8(Number(i, 2)), false);
      db->AddContact(c, false, false);
    }
    db->Flush();
    FilePhonebook::Close(db);
    return path;
  }();
  return path;
}

void BM_Open(benchmark::State& state) {
  const std::string& path = FilePath();
  CProfileItem p = Profile();
  for (auto _ : state) {
    FilePhonebook* db = FilePhonebook::Open(path, p, 0, 1);
    benchmark::DoNotOptimize(db->GetCount());
    FilePhonebook::Close(db);
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond);

void BM_Resort(benchmark::State& state) {
  const std::string& path = FilePath();
  CProfileItem p = Profile();
  FilePhonebook* db = FilePhonebook::Open(path, p, 0, 1);
  int order = 1;
  for (auto _ : state) {
    order = 3 - order;
    db->Resort(order);  // includes the flush a re-sort ends with
  }
  db->Resort(1);
  FilePhonebook::Close(db);
}
BENCHMARK(BM_Resort)->Unit(benchmark::kMillisecond);

void BM_LookupNumber(benchmark::State& state) {
  const std::string& path = FilePath();
  CProfileItem p = Profile();
  FilePhonebook* db = FilePhonebook::Open(path, p, 0, 1);
  int i = 0, found = 0;
  for (auto _ : state) {
    // Even i looks up the mobile number and odd i the home number. A non-negative result counts as
    // found.
    found += db->FindByNumber(CString::FromUtf8(Number(i, 1 + i % 2))) >= 0;
    i = (i + 1) % kContacts;
  }
  // Every number was written by FilePath, so any miss marks the run as failed.
  if (found != static_cast<int>(state.iterations())) state.SkipWithError("a number was not found");
  FilePhonebook::Close(db);
}
BENCHMARK(BM_LookupNumber);

// What a synchronisation pays per contact: one addition and one flush.
void BM_AddAndFlush(benchmark::State& state) {
  const std::string& path = FilePath();
  CProfileItem p = Profile();
  FilePhonebook* db = FilePhonebook::Open(path, p, 0, 1);
  int i = 0;
  for (auto _ : state) {
    CContact c(p);
    c.m_strFirstName = CString::FromUtf8("Extra" + std::to_string(i++));
    c.m_strLocation = CString(u"B1");
    // Every added contact gets the same number and is found again by its trailing digits alone.
    // The untimed delete keeps the file at 5,000 contacts.
    c.AddItem(PIT_MOBILE, CString(u"0171 5550000"), true);
    db->AddContact(c, true, false);
    db->Flush();
    state.PauseTiming();
    db->DeleteEntry(db->FindByNumber(CString(u"5550000")));
    state.ResumeTiming();
  }
  db->Flush();
  FilePhonebook::Close(db);
}
BENCHMARK(BM_AddAndFlush)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
