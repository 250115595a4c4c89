/*
 * Turns seconds since 1970 into a UTC text by integer arithmetic: the time becomes whole
 * milliseconds, these split into days and time of day, and the days into a date.
 */
#include "cover/text/utc_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace imgrebuild::cover {
namespace {

// The civil date of day `days` since 1970-01-01 (proleptic Gregorian calendar).
void civil_from_days(std::int64_t days, std::int64_t& y, int& m, int& d) {
  // Day 0 moves to 1 March of year 0, so that a leap day ends its year. Day 0 of 1970 gives year
  // 369 of era 4, day 306, mp 10: 1 January 1970.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2 ? 1 : 0);
}

}  // namespace

void format_utc(double time, char* out) {
  time = std::clamp(time, 0.0, 253402300799.0);  // up to the end of year 9999
  // Rounded before it is split, so that a carry reaches every field: 59.9996 becomes 60000 ms,
  // written 00:01:00.000.
  const auto ms_total = static_cast<std::int64_t>(std::floor(time * 1000.0 + 0.5));
  const std::int64_t secs = ms_total / 1000 - (ms_total % 1000 < 0 ? 1 : 0);
  const auto ms = static_cast<int>(ms_total - secs * 1000);
  const std::int64_t days = secs / 86400 - (secs % 86400 < 0 ? 1 : 0);
  const auto in_day = static_cast<int>(secs - days * 86400);
  std::int64_t y = 0;
  int m = 0, d = 0;
  civil_from_days(days, y, m, d);
  (void)std::snprintf(out, 32, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<int>(y) % 10000,
                      m % 100, d % 100, in_day / 3600 % 100, in_day / 60 % 60, in_day % 60,
                      ms % 1000);
}

}  // namespace imgrebuild::cover
