#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// The listener's schedules as plain values: scheduled recordings and alarms,
// read from and written to their JSON form, checked, and placed on the local
// calendar. Pure code: the clock is always an argument.
namespace zavora {

inline constexpr int kMinutesPerDay = 24 * 60;
inline constexpr int kMaxRecordingMinutes = 12 * 60;

// Days of the week as a set: bit 0 = Sunday .. bit 6 = Saturday.
using WeekDays = std::uint8_t;

// One scheduled recording. Repeats on `days`; when no day is chosen it runs
// once, on `date` ("yyyy-mm-dd").
struct RecordingSchedule {
  std::string id;
  std::string station;
  std::string url;
  std::string ext = "mp3";  // the recording's file type
  int start_minute = 0;  // minute of the local day
  int duration_minutes = 60;
  WeekDays days = 0;
  std::string date;
  bool split_by_track = false;
  int overlap_secs = 2;
  // Occurrences starting at or before this moment are dealt with (recorded,
  // running or reported missed); a new schedule starts from its creation.
  std::int64_t handled_until = 0;

  bool Repeats() const noexcept { return days != 0; }
};

// One alarm: at `minute` of the days chosen (none: the next time only, after
// which it turns itself off), wake to the station or to preset slot `preset`
// (1..12; 0: the station) with the volume rising from `volume_from` to
// `volume_to` (percent) over `ramp_secs`.
struct Alarm {
  std::string id;
  std::string label;
  int minute = 7 * 60;
  WeekDays days = 0;
  bool enabled = true;
  int preset = 0;
  std::string station_id;
  std::string station_url;
  std::string station_name;
  int volume_from = 10;
  int volume_to = 70;
  int ramp_secs = 60;
};

// What a schedule given by a user was refused for.
struct ScheduleError {
  int status;  // 400 bad input, 409 a clash with another schedule
  std::string message;
};

// "HH:MM" to a minute of the day; nullopt when it is not a time of day.
std::optional<int> ParseClock(std::string_view text);
std::string ClockText(int minute_of_day);
// "Mon, Wed" / "every day" / "weekdays" / "weekends".
std::string DaysText(WeekDays days);
// "07:30-08:30, weekdays" / "23:00-01:00, 2026-05-01": a schedule's time for messages.
std::string WhenText(const RecordingSchedule &schedule);

// A schedule from a request body's object. `now` places a schedule given
// neither days nor a date on its next start. Gives the error for what is
// missing or wrong.
std::variant<RecordingSchedule, ScheduleError> ScheduleFromJson(const json::object &object, std::time_t now);
json::object ScheduleToJson(const RecordingSchedule &schedule);
// The same for an alarm.
std::variant<Alarm, ScheduleError> AlarmFromJson(const json::object &object);
json::object AlarmToJson(const Alarm &alarm);

// True when the two can ever record at the same time (a repeating schedule
// counts every week; clock changes are not considered).
bool SchedulesOverlap(const RecordingSchedule &a, const RecordingSchedule &b);

// The one start of a schedule that runs once (its date at its start time);
// nullopt for a repeating one or a date that is not a day.
std::optional<std::time_t> OnceStart(const RecordingSchedule &schedule);

// The starts of `schedule` after `after` and at or before `until`, oldest
// first (none more than 8 days before `until`).
std::vector<std::time_t> StartsBetween(const RecordingSchedule &schedule, std::time_t after, std::time_t until);
// The starts of an enabled alarm in the same window.
std::vector<std::time_t> AlarmStartsBetween(const Alarm &alarm, std::time_t after, std::time_t until);
// The next start of an enabled alarm after `now`; nullopt for one turned off.
std::optional<std::time_t> NextAlarm(const Alarm &alarm, std::time_t now);

}  // namespace zavora
