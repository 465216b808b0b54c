#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// Clocks and the time formats used in records and file names.
namespace zavora {

// Milliseconds of a monotonic clock (never goes back; unrelated to the date).
std::uint64_t MonotonicMs() noexcept;
// Seconds since the Unix epoch.
std::int64_t UnixSeconds() noexcept;
// Local time in a strftime format (results up to 31 characters).
std::string FormatLocal(std::time_t when, const char *format);
// Local time as "yyyy-mm-dd hh:nn:ss".
std::string LocalTimestamp(std::time_t when);
std::string LocalTimestampNow();
// Local time as "yyyymmdd_hhnnss", for file names.
std::string FileTimestamp(std::time_t when);

// The local calendar of a moment, for schedules by day and time of day.
struct LocalParts {
  int year = 1970;
  int month = 1;          // 1..12
  int day = 1;            // 1..31
  int weekday = 4;        // 0 = Sunday .. 6 = Saturday
  int minute_of_day = 0;  // 0..1439
};
LocalParts LocalPartsOf(std::time_t when);
// The moment of local `year`-`month`-`day` at `minute_of_day`; a day out of
// its month's range rolls over (day 32 of January is the 1st of February),
// so callers may step days by adding to `day`. A time that a clock change
// skips or repeats gives the one the system picks.
std::time_t LocalTimeAt(int year, int month, int day, int minute_of_day);

}  // namespace zavora
