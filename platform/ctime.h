#pragma once
// CTime: calendar time in whole seconds since 1970-01-01 UTC. Held as 64-bit
// in memory; database files store it as unsigned 32-bit. Broken-down fields
// are local time, as the phone shows them.
#include <cstdint>

#include "platform/cstring.h"
#include "platform/export.h"

class VELDRIN_API CTime {
 public:
  CTime() = default;
  explicit CTime(std::int64_t t) : t_(t) {}
  // Local time; daylight saving is the platform's choice. Out-of-range
  // fields give the null time.
  CTime(int year, int month, int day, int hour, int minute, int second);

  static CTime GetCurrentTime();

  std::int64_t GetTime() const { return t_; }
  bool IsNull() const { return t_ == 0; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday

  // strftime format, local time.
  CString Format(const char* fmt) const;
  // "YYYY-MM-DDTHH:MM:SS" local, no zone: what --json prints.
  CString FormatIso() const;

  friend bool operator==(CTime a, CTime b) { return a.t_ == b.t_; }
  friend bool operator!=(CTime a, CTime b) { return a.t_ != b.t_; }
  friend bool operator<(CTime a, CTime b) { return a.t_ < b.t_; }
  friend bool operator>(CTime a, CTime b) { return a.t_ > b.t_; }
  friend bool operator<=(CTime a, CTime b) { return a.t_ <= b.t_; }
  friend bool operator>=(CTime a, CTime b) { return a.t_ >= b.t_; }

 private:
  std::int64_t t_ = 0;
};
