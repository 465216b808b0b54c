/*
 * Clock readings and local-time conversions: a monotonic millisecond count, Unix seconds,
 * formatted local timestamps, the calendar parts of a moment and the moment for given local parts.
 * All local conversions use the process's time zone through localtime_r and mktime.
 */
#include "common/Time.hpp"

#include <chrono>

namespace zavora {

std::uint64_t MonotonicMs() noexcept {
  using namespace std::chrono;
  // The steady clock does not follow changes to the wall clock, so only differences between
  // readings mean anything.
  return std::uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::int64_t UnixSeconds() noexcept { return std::int64_t(std::time(nullptr)); }

std::string FormatLocal(std::time_t when, const char *format) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char buf[32];
  // strftime returns 0 when the result does not fit in the buffer, and the text is then empty.
  size_t n = std::strftime(buf, sizeof buf, format, &parts);
  return std::string(buf, n);
}

std::string LocalTimestamp(std::time_t when) { return FormatLocal(when, "%Y-%m-%d %H:%M:%S"); }
std::string LocalTimestampNow() { return LocalTimestamp(std::time(nullptr)); }
std::string FileTimestamp(std::time_t when) { return FormatLocal(when, "%Y%m%d_%H%M%S"); }

LocalParts LocalPartsOf(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  // Year and month become calendar numbers, and the time becomes minutes since midnight: 14:05
  // gives 845.
  return LocalParts{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_wday,
                    parts.tm_hour * 60 + parts.tm_min};
}

std::time_t LocalTimeAt(int year, int month, int day, int minute_of_day) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = minute_of_day / 60;
  parts.tm_min = minute_of_day % 60;
  // -1 lets mktime decide whether daylight saving time applies. mktime also normalizes fields that
  // are out of range, so day 32 rolls into the next month.
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

}  // namespace zavora
