#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

// The sleep timer: when the page should fade the sound out and stop. Kept in
// the engine so that a reload of the page, or a second page, finds it; the
// page does the fading and the stopping, since it is the page that plays.
//
// Two kinds: after N minutes, or at the end of the current track (the first
// title change after the timer was set, on the station it names), which
// also ends after kTrackLimitMinutes when the title never changes (a talk
// station). A timer past its end is off.
//
// Threads: the routes call it from connection threads; one mutex guards it.
namespace zavora {

class SleepTimer {
 public:
  using Clock = std::function<std::int64_t()>;  // milliseconds since the epoch

  static constexpr int kMaxMinutes = 24 * 60;
  static constexpr int kTrackLimitMinutes = 60;
  static constexpr int kMaxFadeSecs = 120;

  explicit SleepTimer(Clock clock) : clock_(std::move(clock)) {}

  // Starts (or replaces) a timer of `minutes` (1..kMaxMinutes). Gives the
  // refusal's text when out of range.
  std::optional<std::string> SetMinutes(int minutes, int fade_secs);
  // Starts a timer for the end of the track `title` now playing on
  // `station_url`. Gives the refusal's text when no title is known.
  std::optional<std::string> SetEndOfTrack(const std::string &title, const std::string &station_url, int fade_secs);
  void Cancel();

  // {"active":..,"mode":"minutes"|"track","remainingMs":..,"fadeSecs":..,
  // "minutes":..,"title":..,"stationUrl":..}
  std::string Json();

 private:
  Clock clock_;
  std::mutex lock_;  // guards the members below
  bool active_ = false;
  bool track_ = false;
  int minutes_ = 0;
  int fade_secs_ = 0;
  std::int64_t ends_at_ms_ = 0;
  std::string title_;
  std::string station_url_;
};

}  // namespace zavora
