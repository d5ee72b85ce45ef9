#include "platform/ctime.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

// Local time to calendar time.
//
// mktime() calls tzset(), and glibc's tzset() stats the zone file on every
// call when TZ is unset, so converting a list of time stamps spends most of
// its time in the file system. localtime_r() does not re-read the zone, so
// the conversion here asks localtime_r() once per calendar day which UTC
// offset holds for the whole day and keeps that in a small cache; a time on
// such a day is then plain arithmetic. Days on which the offset changes (a
// daylight-saving switch or a zone's change of rules) are marked and keep
// going through mktime(), so a time in the skipped or the repeated hour gets
// exactly what it got before, whatever mktime() makes of it.
//
// The cache follows the zone: every entry carries the generation it was
// made in, and the generation moves on when tzset()'s variables (names and
// standard offset) differ from what they were — after a program or test
// changed TZ and called tzset() — and, at most once a second, after tzset()
// re-read a zone file that changed under a running program.
namespace {

constexpr std::int64_t kDay = 86400;

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian
// calendar. Linear in `day`, so 31 February counts on into March, as
// mktime() normalises it.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool OffsetAt(std::int64_t t, long& offset, int& dst) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return false;
  offset = tm.tm_gmtoff;
  dst = tm.tm_isdst;
  return true;
}

// The offset that holds for every local time of `day` (days since
// 1970-01-01 as a date, not an instant), or false when the offset changes
// anywhere near it. Local times of the day are UTC instants from the day's
// start minus the largest offset to its end plus the largest one; an offset
// change within that span could make some time of the day skipped or
// repeated. Zone offsets stay within ±26 hours and rule changes are hours
// apart, so hourly probes over the span find every change.
bool SteadyOffset(std::int64_t day, long& offset) {
  constexpr std::int64_t kMaxOffset = 26 * 3600;
  const std::int64_t from = day * kDay - kMaxOffset;
  const std::int64_t to = day * kDay + kDay + kMaxOffset;
  long first = 0, o = 0;
  int firstDst = 0, d = 0;
  if (!OffsetAt(from, first, firstDst)) return false;
  for (std::int64_t t = from + 3600; t <= to; t += 3600) {
    if (!OffsetAt(t, o, d) || o != first || d != firstDst) return false;
  }
  offset = first;
  return true;
}

// One entry per slot: the day, the generation it was made in, and its
// offset or the mark "ask mktime". Packed into one word so readers need no
// lock: bits 0-23 day + 1 (0 = empty), 24-39 generation, 40 mktime mark,
// 41-63 offset + 2^22.
constexpr int kSlots = 512;
std::atomic<std::uint64_t> g_slots[kSlots];
std::atomic<std::uint32_t> g_generation{1};

struct ZoneFingerprint {
  const char* std = nullptr;
  const char* dst = nullptr;
  long zone = 0;
  int daylight = 0;
  long january = 0;  // offsets on two days of a recent year: the same names
  long july = 0;     // can come with other rules
  bool operator==(const ZoneFingerprint&) const = default;
};
std::mutex g_zoneMutex;
ZoneFingerprint g_fingerprint;  // under g_zoneMutex
std::atomic<std::int64_t> g_nextZoneCheck{0};
std::atomic<const char*> g_seenStd{nullptr};
std::atomic<const char*> g_seenDst{nullptr};
std::atomic<long> g_seenZone{0};

ZoneFingerprint CurrentFingerprint() {
  ZoneFingerprint fp{tzname[0], tzname[1], timezone, daylight, 0, 0};
  int dst = 0;
  OffsetAt(1610668800, fp.january, dst);  // 2021-01-15
  OffsetAt(1626307200, fp.july, dst);     // 2021-07-15
  return fp;
}

// Moves the generation on when the zone changed; returns the current one.
std::uint32_t ZoneGeneration() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const bool periodic = now.tv_sec >= g_nextZoneCheck.load(std::memory_order_relaxed);
  // tzset()'s variables as the last tzset() left them: a program that
  // changed TZ calls tzset(), and they differ from what the cache saw.
  const bool moved = tzname[0] != g_seenStd.load(std::memory_order_relaxed) ||
                     tzname[1] != g_seenDst.load(std::memory_order_relaxed) ||
                     timezone != g_seenZone.load(std::memory_order_relaxed);
  if (periodic || moved) {
    std::lock_guard<std::mutex> lock(g_zoneMutex);
    if (periodic) {
      g_nextZoneCheck.store(now.tv_sec + 1, std::memory_order_relaxed);
      tzset();  // re-reads the zone file if it changed
    }
    const ZoneFingerprint fp = CurrentFingerprint();
    if (!(fp == g_fingerprint)) {
      g_fingerprint = fp;
      g_generation.fetch_add(1, std::memory_order_acq_rel);
    }
    g_seenStd.store(fp.std, std::memory_order_relaxed);
    g_seenDst.store(fp.dst, std::memory_order_relaxed);
    g_seenZone.store(fp.zone, std::memory_order_relaxed);
  }
  return g_generation.load(std::memory_order_acquire) & 0xFFFF;
}

constexpr std::uint64_t kMktimeMark = std::uint64_t(1) << 40;

std::uint64_t Pack(std::int64_t day, std::uint32_t generation, bool mktimeMark, long offset) {
  std::uint64_t v = std::uint64_t(day + 1) & 0xFFFFFF;
  v |= std::uint64_t(generation & 0xFFFF) << 24;
  if (mktimeMark) v |= kMktimeMark;
  else v |= std::uint64_t(offset + (1L << 22)) << 41;
  return v;
}

std::int64_t ViaMktime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
}

}  // namespace

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 61) {
    t_ = 0;
    return;
  }
  const std::int64_t days = DaysFromCivil(year, month, day);
  // Leap seconds may roll into the next day, and days beyond the packed
  // range are not cached: both are rare enough for mktime().
  if (second > 59 || days < 0 || days >= 0xFFFFFF - 1) {
    t_ = ViaMktime(year, month, day, hour, minute, second);
    return;
  }
  const std::uint32_t generation = ZoneGeneration();
  std::atomic<std::uint64_t>& slot = g_slots[days % kSlots];
  std::uint64_t v = slot.load(std::memory_order_acquire);
  if ((v & 0xFFFFFF) != std::uint64_t(days + 1) || ((v >> 24) & 0xFFFF) != generation) {
    long offset = 0;
    const bool steady = SteadyOffset(days, offset);
    v = Pack(days, generation, !steady, offset);
    slot.store(v, std::memory_order_release);
  }
  if (v & kMktimeMark) {
    t_ = ViaMktime(year, month, day, hour, minute, second);
    return;
  }
  const long offset = static_cast<long>(v >> 41) - (1L << 22);
  const std::int64_t t = days * kDay + hour * 3600 + minute * 60 + second - offset;
  t_ = t == -1 ? 0 : t;  // mktime()'s error value reads as the null time
}

CTime CTime::GetCurrentTime() { return CTime(static_cast<std::int64_t>(std::time(nullptr))); }

namespace {
std::tm Local(std::int64_t t) {
  std::tm tm{};
  std::time_t tt = static_cast<std::time_t>(t);
  localtime_r(&tt, &tm);
  return tm;
}
}  // namespace

int CTime::GetYear() const { return Local(t_).tm_year + 1900; }
int CTime::GetMonth() const { return Local(t_).tm_mon + 1; }
int CTime::GetDay() const { return Local(t_).tm_mday; }
int CTime::GetHour() const { return Local(t_).tm_hour; }
int CTime::GetMinute() const { return Local(t_).tm_min; }
int CTime::GetSecond() const { return Local(t_).tm_sec; }
int CTime::GetDayOfWeek() const { return Local(t_).tm_wday + 1; }

CString CTime::Format(const char* fmt) const {
  std::tm tm = Local(t_);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return CString::FromUtf8(std::string_view(buf, n));
}

CString CTime::FormatIso() const { return Format("%Y-%m-%dT%H:%M:%S"); }
