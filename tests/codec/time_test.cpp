// Local time to calendar time without mktime() per stamp: every result must
// be what mktime() gives, in zones with and without daylight saving, on the
// days the clocks change and on days a zone skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "device/codec/sms.h"
#include "platform/ctime.h"

namespace {

class InZone {
 public:
  explicit InZone(const char* zone) {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~InZone() {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::int64_t Mktime(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return t == -1 ? 0 : static_cast<std::int64_t>(t);
}

}  // namespace

TEST(LocalTime, SameAsMktimeEveryHalfHourOfTwoYears) {
  // Berlin and London switch at 01:00 UTC, New York at 02:00 local, Lord
  // Howe by half an hour, Sao Paulo at midnight (2011), Apia skipped
  // 30 December 2011, Troll switches by two hours, Kolkata never does.
  const char* zones[] = {"Europe/Berlin",  "Europe/London", "America/New_York", "Australia/Lord_Howe",
                         "America/Sao_Paulo", "Pacific/Apia", "Antarctica/Troll",  "Asia/Kolkata"};
  for (const char* zone : zones) {
    InZone in(zone);
    int mismatches = 0;
    for (int year : {2011, 2024}) {
      for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= 31; ++day) {
          for (int minute = 0; minute < 24 * 60; minute += 30) {
            const int h = minute / 60, m = minute % 60;
            // mktime() first: for a repeated hour its answer depends on
            // its previous call, and ours must then be the same.
            const std::int64_t expected = Mktime(year, month, day, h, m, 59);
            const std::int64_t got = CTime(year, month, day, h, m, 59).GetTime();
            if (got != expected && ++mismatches <= 5)
              ADD_FAILURE() << zone << " " << year << "-" << month << "-" << day << " " << h << ":" << m
                            << ":59 gave " << got << ", mktime " << expected;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << zone;
  }
}

TEST(LocalTime, DaylightSavingEdgesInBerlin) {
  InZone in("Europe/Berlin");
  EXPECT_EQ(CTime(2024, 7, 1, 12, 0, 0).GetTime(), 1719828000);  // 10:00 UTC, summer time
  EXPECT_EQ(CTime(2024, 1, 15, 12, 0, 0).GetTime(), 1705316400);  // 11:00 UTC, winter time
  // The last second before the switch and the first after it.
  EXPECT_EQ(CTime(2024, 3, 31, 1, 59, 59).GetTime(), 1711846799);
  EXPECT_EQ(CTime(2024, 3, 31, 3, 0, 0).GetTime(), 1711846800);
  // 02:30 on 31 March does not exist, 02:30 on 27 October exists twice:
  // whatever mktime() makes of them.
  EXPECT_EQ(CTime(2024, 3, 31, 2, 30, 0).GetTime(), Mktime(2024, 3, 31, 2, 30, 0));
  const std::int64_t twice = Mktime(2024, 10, 27, 2, 30, 0);
  EXPECT_TRUE(twice == 1729989000 || twice == 1729992600) << twice;
  EXPECT_EQ(CTime(2024, 10, 27, 2, 30, 0).GetTime(), twice);
  // A received stamp on the night of the switch decodes the same way.
  const unsigned char stamp[7] = {0x42, 0x01, 0x72, 0x20, 0x03, 0x00, 0x80};  // 2024-10-27 02:30:00
  EXPECT_EQ(GetTime(stamp).GetTime(), Mktime(2024, 10, 27, 2, 30, 0));
}

TEST(LocalTime, FollowsAZoneChange) {
  {
    InZone utc("UTC");
    EXPECT_EQ(CTime(2024, 7, 1, 12, 0, 0).GetTime(), 1719835200);
  }
  {
    InZone berlin("Europe/Berlin");
    EXPECT_EQ(CTime(2024, 7, 1, 12, 0, 0).GetTime(), 1719828000);
  }
  {
    InZone tokyo("Asia/Tokyo");
    EXPECT_EQ(CTime(2024, 7, 1, 12, 0, 0).GetTime(), 1719802800);
  }
}

TEST(LocalTime, FieldsMktimeNormalises) {
  InZone in("America/New_York");
  struct Case {
    int y, mo, d, h, mi, s;
  } cases[] = {
      {2023, 2, 29, 10, 0, 0},   // 1 March
      {2024, 2, 31, 10, 0, 0},   // 2 March
      {2024, 4, 31, 23, 59, 59}, // 1 May
      {2024, 6, 30, 23, 59, 60}, // a leap second rolls into July
      {2024, 12, 31, 23, 59, 61},
      {1970, 1, 1, 0, 0, 0},     // before the epoch in UTC: a negative time
  };
  for (const auto& c : cases)
    EXPECT_EQ(CTime(c.y, c.mo, c.d, c.h, c.mi, c.s).GetTime(), Mktime(c.y, c.mo, c.d, c.h, c.mi, c.s))
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
  EXPECT_TRUE(CTime(1969, 12, 31, 0, 0, 0).IsNull());
  EXPECT_TRUE(CTime(2024, 13, 1, 0, 0, 0).IsNull());
}
