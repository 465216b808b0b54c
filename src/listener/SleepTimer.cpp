/*
 * Keeps one sleep timer as a deadline in milliseconds from the injected clock. Each Set call
 * replaces every field under the mutex, while Cancel only lowers the flag. Json reports the timer
 * and also switches it off once the deadline has passed, so expiry needs no thread of its own.
 */
#include "listener/SleepTimer.hpp"

#include "common/Text.hpp"

#include <algorithm>

namespace zavora {

namespace {

constexpr const char *kBadMinutes = "Choose from 1 minute to 24 hours.";
constexpr const char *kNoTitle =
    "This station does not say which track is playing, so its end cannot be found. Choose minutes instead.";

}  // namespace

std::optional<std::string> SleepTimer::SetMinutes(int minutes, int fade_secs) {
  // Checked before taking the lock, so a refused request leaves any running timer untouched.
  if (minutes < 1 || minutes > kMaxMinutes) return std::string(kBadMinutes);
  std::lock_guard<std::mutex> guard(lock_);
  active_ = true;
  track_ = false;
  minutes_ = minutes;
  // Out-of-range fades are pulled in rather than refused: -5 becomes 0 and 500 becomes
  // kMaxFadeSecs.
  fade_secs_ = std::clamp(fade_secs, 0, kMaxFadeSecs);
  // Widened before multiplying; for example, 30 minutes puts the end 1,800,000 ms after now.
  ends_at_ms_ = clock_() + std::int64_t(minutes) * 60000;
  title_.clear();
  station_url_.clear();
  return std::nullopt;
}

std::optional<std::string> SleepTimer::SetEndOfTrack(const std::string &title, const std::string &station_url,
                                                     int fade_secs) {
  if (TrimView(title).empty()) return std::string(kNoTitle);
  std::lock_guard<std::mutex> guard(lock_);
  active_ = true;
  track_ = true;
  minutes_ = kTrackLimitMinutes;
  fade_secs_ = std::clamp(fade_secs, 0, kMaxFadeSecs);
  // In track mode the deadline is only the fallback limit; title_ and station_url_ are kept so
  // that Json can report them.
  ends_at_ms_ = clock_() + std::int64_t(kTrackLimitMinutes) * 60000;
  title_ = Trim(title);
  station_url_ = Trim(station_url);
  return std::nullopt;
}

void SleepTimer::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  active_ = false;
}

std::string SleepTimer::Json() {
  std::lock_guard<std::mutex> guard(lock_);
  const std::int64_t remaining = ends_at_ms_ - clock_();
  if (active_ && remaining <= 0) active_ = false;
  if (!active_) return "{\"active\":false}";
  return "{\"active\":true,\"mode\":" + std::string(track_ ? "\"track\"" : "\"minutes\"") +
         ",\"remainingMs\":" + std::to_string(remaining) + ",\"fadeSecs\":" + std::to_string(fade_secs_) +
         ",\"minutes\":" + std::to_string(minutes_) + ",\"title\":" + JsonQuote(title_) +
         ",\"stationUrl\":" + JsonQuote(station_url_) + "}";
}

}  // namespace zavora
