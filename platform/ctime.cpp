#include "platform/ctime.h"

#include <ctime>

CTime::CTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 61) {
    t_ = 0;
    return;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  t_ = t == static_cast<std::time_t>(-1) ? 0 : static_cast<std::int64_t>(t);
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
