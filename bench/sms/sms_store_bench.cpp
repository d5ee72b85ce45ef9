/*
 * Times the SMS store with Google Benchmark on 10,000 message parts, kept in a private temporary
 * directory created once per process. The three benchmarks time filling and flushing a fresh
 * store, reopening a filled one, and reading every part back. Fill writes the same parts in the
 * same order on every call, so all three work on identical content.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "app/sms/sms_store.h"
#include "platform/paths.h"

using namespace quillon;

namespace {

constexpr int kParts = 10000;

const std::string& Dir() {
  static const std::string dir = qpaths::MakePrivateTempDirectory();
  return dir;
}

// 10,000 parts: two of every three single messages, the rest in messages
// of three parts whose parts arrive out of order.
void Fill(CSmsMessageFile* f) {
  int added = 0;
  // Groups of three i values give 1 + 1 + 3 = 5 parts, so 2,000 groups end exactly at i = 5999. A
  // single message skips k = 2 and 3 and adds only part 1. A concatenated one adds parts in the
  // order 2, 3, 1.
  for (int i = 0; added < kParts; ++i) {
    const bool concatenated = i % 3 == 2;
    const int parts = concatenated ? 3 : 1;
    for (int k : {2, 3, 1}) {
      if (k > parts) continue;
      _SSMSMessage m;
      m.kind = SMS_KIND_DELIVER;
      // Every fifth message (i divisible by 5) is unread; the rest are read.
      m.status = i % 5 ? SMS_STATUS_READ : SMS_STATUS_UNREAD;
      m.text = CString::Formatted("Message %d part %d: some ordinary text of a usual length for an SMS.", i, k);
      // i mod 500 gives 500 distinct senders, so many messages share a number.
      m.numbers.push_back(CString::Formatted("+49170%07d", i % 500));
      m.serviceCentre = u"+491710760000";
      m.time = CTime(1700000000 + (i * 7919) % 86400);
      m.partCount = static_cast<std::uint16_t>(parts);
      m.partNumber = static_cast<std::uint16_t>(parts == 1 ? 1 : k);
      // The reference is i, so the three parts of one message share it, and different messages do
      // not.
      m.reference = static_cast<std::uint16_t>(i);
      f->AddPart(m, 0);
      if (++added == kParts) break;
    }
  }
}

void BM_AddAndFlush(benchmark::State& state) {
  for (auto _ : state) {
    // Each iteration refills from scratch, and only three iterations run, as one fill of 10,000
    // parts takes long.
    CSmsMessageFile* f = CSmsMessageFile::Open(Dir(), 1, 1, true);
    Fill(f);
    f->Flush();
    state.counters["entries"] = f->GetCount();
    CSmsMessageFile::Close(f);
  }
}
BENCHMARK(BM_AddAndFlush)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Reopen(benchmark::State& state) {
  CSmsMessageFile* f = CSmsMessageFile::Open(Dir(), 1, 2, true);
  Fill(f);
  CSmsMessageFile::Close(f);
  for (auto _ : state) {
    // Only reopening and counting are timed; the fill happens once, before the loop.
    CSmsMessageFile* g = CSmsMessageFile::Open(Dir(), 1, 2, false);
    benchmark::DoNotOptimize(g->GetCount());
    CSmsMessageFile::Close(g);
  }
}
BENCHMARK(BM_Reopen)->Unit(benchmark::kMillisecond);

void BM_ListAllParts(benchmark::State& state) {
  CSmsMessageFile* f = CSmsMessageFile::Open(Dir(), 1, 3, true);
  Fill(f);
  f->Flush();
  for (auto _ : state) {
    int parts = 0;
    for (int pos = 0; pos < f->GetCount(); ++pos)
      for (int i = 0; i < f->GetPartCount(pos); ++i) {
        _SSMSMessage m;
        // Each part is read whole on every iteration, and the counter shows how many reads
        // succeeded.
        if (f->ReadPart(pos, i, true, m)) ++parts;
      }
    state.counters["parts"] = parts;
  }
  CSmsMessageFile::Close(f);
}
BENCHMARK(BM_ListAllParts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
