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

}  // namespace zavora
