/*
 * Converts recording schedules and alarms between JSON and their structs, validating each field
 * with a message for the listener, and works out when they fire in local time. Clock texts become
 * minutes of the day, and days become a bitmask with bit 0 for Sunday. A schedule with no days
 * carries a yyyy-mm-dd date. Starts, shared by StartsBetween, AlarmStartsBetween and NextAlarm,
 * steps through local days by their noon and builds each day's moment from its calendar parts.
 * SchedulesOverlap compares dated schedules by real time and the others on a repeating week.
 */
#include "listener/Schedules.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/MediaText.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace zavora {

namespace {

constexpr int kMinutesPerWeek = 7 * kMinutesPerDay;
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// How far back missed starts are looked for: older ones are not reported.
constexpr std::int64_t kLookBackSeconds = 8 * kSecondsPerDay;
// Request values for overlap and ramp are clamped into range, not rejected.
constexpr int kMaxOverlapSecs = 10;
constexpr int kMaxRampSecs = 600;
// Alarms may name a preset from 1 to this count, and 0 means no preset.
constexpr int kPresetSlots = 12;

// Each message is returned in a ScheduleError with status 400.
constexpr std::string_view kNoStart = "Give the start as a time of day (HH:MM).";
constexpr std::string_view kNoStation = "Choose a station to record.";
constexpr std::string_view kBadUrl = "The station's address must begin with http:// or https://.";
constexpr std::string_view kBadLength = "Give a duration from 1 minute to 12 hours, or an end time.";
constexpr std::string_view kBadDate = "Give the date as yyyy-mm-dd.";
constexpr std::string_view kBadDays = "Days are numbers from 0 (Sunday) to 6 (Saturday).";
constexpr std::string_view kAlarmTime = "Give the alarm's time as HH:MM.";
constexpr std::string_view kAlarmStation = "Choose a station or a preset to wake to.";
constexpr std::string_view kAlarmPreset = "Presets are numbered 1 to 12.";
constexpr std::string_view kAlarmVolume = "Volumes are percentages from 0 to 100.";

// Zero-padded, the form that ParseDate accepts and StartsBetween compares text with.
std::string DateText(const LocalParts &parts) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
  return text;
}

// "yyyy-mm-dd" of a real day; nullopt otherwise.
std::optional<LocalParts> ParseDate(std::string_view text) {
  int year = 0, month = 0, day = 0;
  char tail = 0;
  // Any character after the day fills tail and makes the count 4, which rejects the text.
  if (text.size() != 10 || std::sscanf(std::string(text).c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3)
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // Reads noon of that day back into parts. A day that does not exist, such as February 30, comes
  // back as another date and is rejected.
  LocalParts parts = LocalPartsOf(LocalTimeAt(year, month, day, 12 * 60));
  if (parts.year != year || parts.month != month || parts.day != day) return std::nullopt;
  return parts;
}

// Days from a JSON array of numbers 0..6; nullopt when an element is not one.
std::optional<WeekDays> DaysFrom(const json::object &object) {
  const json::array *list = JsonArray(object, "days");
  WeekDays days = 0;
  // A missing days member means 0. A days member that is present but not an array is an error.
  if (!list) return JsonMember(object, "days") ? std::nullopt : std::optional<WeekDays>(0);
  for (const json::value &day : *list) {
    if (!day.is_int64() || day.as_int64() < 0 || day.as_int64() > 6) return std::nullopt;
    // For example, [1,3,5] sets bits 1, 3 and 5, giving 0x2a.
    days |= WeekDays(1u << day.as_int64());
  }
  return days;
}

// The inverse of DaysFrom, listing days in ascending order from Sunday.
json::array DaysJson(WeekDays days) {
  json::array list;
  for (int day = 0; day < 7; ++day)
    if (days & (1u << day)) list.emplace_back(day);
  return list;
}

// The moments at `minute` of the local days whose calendar `matches`, after
// `after` and at or before `until` (at most kLookBackSeconds before it).
std::vector<std::time_t> Starts(int minute, const std::function<bool(const LocalParts &)> &matches,
                                std::time_t after, std::time_t until) {
  std::vector<std::time_t> out;
  if (until <= after) return out;
  // Starts older than kLookBackSeconds before until are never returned.
  after = std::max<std::time_t>(after, until - kLookBackSeconds);
  const LocalParts first = LocalPartsOf(after);
  // Counts whole days in the window plus two, walked with k from 0 to day_count inclusive. For
  // example, a one-second window gives day_count 2 and checks three days from after's date.
  const int day_count = int((until - after) / kSecondsPerDay) + 2;
  for (int k = 0; k <= day_count; ++k) {
    // first.day + k may pass the month's end; the parts read back from LocalTimeAt give the real
    // date.
    const LocalParts day = LocalPartsOf(LocalTimeAt(first.year, first.month, first.day + k, 12 * 60));
    if (!matches(day)) continue;
    const std::time_t start = LocalTimeAt(day.year, day.month, day.day, minute);
    // after is exclusive and until inclusive, so consecutive windows sharing an edge count each
    // start once.
    if (start > after && start <= until) out.push_back(start);
  }
  return out;
}

// The minutes of the week a schedule records in, as [begin, end) pairs.
std::vector<std::pair<int, int>> WeekSpans(const RecordingSchedule &schedule) {
  // Minutes count from Sunday 00:00, and a dated schedule uses its date's weekday.
  std::vector<std::pair<int, int>> spans;
  WeekDays days = schedule.days;
  if (!schedule.Repeats()) {
    if (std::optional<LocalParts> date = ParseDate(schedule.date)) days = WeekDays(1u << date->weekday);
  }
  for (int day = 0; day < 7; ++day) {
    if (!(days & (1u << day))) continue;
    int begin = day * kMinutesPerDay + schedule.start_minute;
    // A late Saturday span can end past the week's 10080 minutes; SchedulesOverlap handles that
    // wrap.
    spans.emplace_back(begin, begin + schedule.duration_minutes);
  }
  return spans;
}

}  // namespace

// Accepts H:MM or HH:MM after trimming. For example, "7:05" gives 425, and "17:5" is rejected
// because the colon must be third from the end.
std::optional<int> ParseClock(std::string_view text) {
  text = TrimView(text);
  int hour = 0, minute = 0;
  char tail = 0;
  if (text.size() < 4 || text.size() > 5 ||
      std::sscanf(std::string(text).c_str(), "%2d:%2d%c", &hour, &minute, &tail) != 2)
    return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || text[text.size() - 3] != ':') return std::nullopt;
  return hour * 60 + minute;
}

// Hours past 23 wrap, so 1500 minutes shows 01:00.
std::string ClockText(int minute_of_day) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", (minute_of_day / 60) % 24, minute_of_day % 60);
  return text;
}

// 0x7f is all seven days, 0x3e is Monday to Friday, and 0x41 is Sunday and Saturday. Other sets
// are listed Monday first, with Sunday last through day % 7.
std::string DaysText(WeekDays days) {
  static constexpr const char *kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  if (days == 0x7f) return "every day";
  if (days == 0x3e) return "weekdays";
  if (days == 0x41) return "weekends";
  std::string text;
  for (int day = 1; day <= 7; ++day) {
    if (!(days & (1u << (day % 7)))) continue;
    if (!text.empty()) text += ", ";
    text += kNames[day % 7];
  }
  return text;
}

// For example, a 23:00 start for 120 minutes on weekdays reads "23:00-01:00, weekdays".
std::string WhenText(const RecordingSchedule &schedule) {
  std::string text = ClockText(schedule.start_minute) + "-" +
                     ClockText((schedule.start_minute + schedule.duration_minutes) % kMinutesPerDay);
  return text + (schedule.Repeats() ? ", " + DaysText(schedule.days) : ", " + schedule.date);
}

// Validates in a fixed order and returns the first failure. now is used only to fill in a missing
// date.
std::variant<RecordingSchedule, ScheduleError> ScheduleFromJson(const json::object &object, std::time_t now) {
  RecordingSchedule schedule;
  schedule.id = Trim(JsonString(object, "id"));
  schedule.station = Trim(JsonString(object, "station"));
  schedule.url = Trim(JsonString(object, "url"));
  if (schedule.url.empty()) return ScheduleError{400, std::string(kNoStation)};
  if (!IsWebAddress(schedule.url)) return ScheduleError{400, std::string(kBadUrl)};
  if (schedule.station.empty()) schedule.station = "Live Radio";
  // An extension that is not a known audio type keeps the struct's default ext.
  if (std::string ext = Trim(JsonString(object, "ext")); IsAudioExt("." + ext)) schedule.ext = ext;
  std::optional<int> start = ParseClock(JsonString(object, "start"));
  if (!start) return ScheduleError{400, std::string(kNoStart)};
  schedule.start_minute = *start;
  if (const json::value *end_text = JsonMember(object, "end"); end_text && end_text->is_string() &&
                                                               !TrimView(end_text->get_string()).empty()) {
    std::optional<int> end = ParseClock(end_text->get_string());
    if (!end) return ScheduleError{400, std::string(kBadLength)};
    // An end at or before the start is on the next day.
    schedule.duration_minutes = (*end - *start + kMinutesPerDay - 1) % kMinutesPerDay + 1;
  } else {
    // Without an end, durationMins is used; when it is missing it is 0, which the next check
    // rejects.
    schedule.duration_minutes = int(JsonInt(object, "durationMins", 0));
  }
  if (schedule.duration_minutes < 1 || schedule.duration_minutes > kMaxRecordingMinutes)
    return ScheduleError{400, std::string(kBadLength)};
  std::optional<WeekDays> days = DaysFrom(object);
  if (!days) return ScheduleError{400, std::string(kBadDays)};
  schedule.days = *days;
  if (!schedule.Repeats()) {
    std::string date = Trim(JsonString(object, "date"));
    if (date.empty()) {
      // The next time the clock shows the start.
      LocalParts today = LocalPartsOf(now);
      std::time_t at = LocalTimeAt(today.year, today.month, today.day, *start);
      // When today's start time is now or already past, the date becomes tomorrow's.
      if (at <= now) at = LocalTimeAt(today.year, today.month, today.day + 1, *start);
      date = DateText(LocalPartsOf(at));
    } else if (!ParseDate(date)) {
      return ScheduleError{400, std::string(kBadDate)};
    }
    schedule.date = date;
  }
  schedule.split_by_track = JsonBool(object, "splitByTrack");
  schedule.overlap_secs = int(std::clamp<std::int64_t>(JsonInt(object, "overlapSecs", 2), 0, kMaxOverlapSecs));
  // Kept from stored JSON, so a reload does not handle the same starts again.
  schedule.handled_until = JsonInt(object, "handledUntil", 0);
  return schedule;
}

// end is derived from the duration; ScheduleFromJson reads end before durationMins when both are
// present.
json::object ScheduleToJson(const RecordingSchedule &schedule) {
  json::object out;
  out["id"] = schedule.id;
  out["station"] = schedule.station;
  out["url"] = schedule.url;
  out["ext"] = schedule.ext;
  out["start"] = ClockText(schedule.start_minute);
  out["end"] = ClockText((schedule.start_minute + schedule.duration_minutes) % kMinutesPerDay);
  out["durationMins"] = schedule.duration_minutes;
  out["days"] = DaysJson(schedule.days);
  out["date"] = schedule.date;
  out["splitByTrack"] = schedule.split_by_track;
  out["overlapSecs"] = schedule.overlap_secs;
  out["handledUntil"] = schedule.handled_until;
  return out;
}

// Requires a preset or a station URL, and a URL that is given must be a web address even with a
// preset. Volumes default to 10 and 70 and are rejected outside 0..100. The ramp defaults to 60
// and is clamped to 0..600. enabled defaults to true.
std::variant<Alarm, ScheduleError> AlarmFromJson(const json::object &object) {
  Alarm alarm;
  alarm.id = Trim(JsonString(object, "id"));
  alarm.label = Trim(JsonString(object, "label"));
  std::optional<int> minute = ParseClock(JsonString(object, "time"));
  if (!minute) return ScheduleError{400, std::string(kAlarmTime)};
  alarm.minute = *minute;
  std::optional<WeekDays> days = DaysFrom(object);
  if (!days) return ScheduleError{400, std::string(kBadDays)};
  alarm.days = *days;
  alarm.enabled = JsonBool(object, "enabled", true);
  alarm.preset = int(JsonInt(object, "preset", 0));
  if (alarm.preset < 0 || alarm.preset > kPresetSlots) return ScheduleError{400, std::string(kAlarmPreset)};
  alarm.station_id = Trim(JsonString(object, "stationId"));
  alarm.station_url = Trim(JsonString(object, "stationUrl"));
  alarm.station_name = Trim(JsonString(object, "stationName"));
  if (alarm.preset == 0 && alarm.station_url.empty()) return ScheduleError{400, std::string(kAlarmStation)};
  if (!alarm.station_url.empty() && !IsWebAddress(alarm.station_url))
    return ScheduleError{400, std::string(kBadUrl)};
  alarm.volume_from = int(JsonInt(object, "volumeFrom", 10));
  alarm.volume_to = int(JsonInt(object, "volumeTo", 70));
  if (alarm.volume_from < 0 || alarm.volume_from > 100 || alarm.volume_to < 0 || alarm.volume_to > 100)
    return ScheduleError{400, std::string(kAlarmVolume)};
  alarm.ramp_secs = int(std::clamp<std::int64_t>(JsonInt(object, "rampSecs", 60), 0, kMaxRampSecs));
  return alarm;
}

json::object AlarmToJson(const Alarm &alarm) {
  json::object out;
  out["id"] = alarm.id;
  out["label"] = alarm.label;
  out["time"] = ClockText(alarm.minute);
  out["days"] = DaysJson(alarm.days);
  out["enabled"] = alarm.enabled;
  out["preset"] = alarm.preset;
  out["stationId"] = alarm.station_id;
  out["stationUrl"] = alarm.station_url;
  out["stationName"] = alarm.station_name;
  out["volumeFrom"] = alarm.volume_from;
  out["volumeTo"] = alarm.volume_to;
  out["rampSecs"] = alarm.ramp_secs;
  return out;
}

// Intervals are half-open, so back-to-back schedules do not overlap. Two dated schedules compare
// real times, and any other pair is compared on the week.
bool SchedulesOverlap(const RecordingSchedule &a, const RecordingSchedule &b) {
  if (!a.Repeats() && !b.Repeats()) {
    std::optional<LocalParts> date_a = ParseDate(a.date), date_b = ParseDate(b.date);
    if (!date_a || !date_b) return false;
    std::time_t begin_a = LocalTimeAt(date_a->year, date_a->month, date_a->day, a.start_minute);
    std::time_t begin_b = LocalTimeAt(date_b->year, date_b->month, date_b->day, b.start_minute);
    return begin_a < begin_b + b.duration_minutes * 60 && begin_b < begin_a + a.duration_minutes * 60;
  }
  // On the week's circle: a span late on Saturday runs into Sunday.
  for (const auto &[begin_a, end_a] : WeekSpans(a))
    for (const auto &[begin_b, end_b] : WeekSpans(b))
      for (int shift : {-kMinutesPerWeek, 0, kMinutesPerWeek})
        if (begin_a < end_b + shift && begin_b + shift < end_a) return true;
  return false;
}

// nullopt for a repeating schedule or an unparsable date.
std::optional<std::time_t> OnceStart(const RecordingSchedule &schedule) {
  if (schedule.Repeats()) return std::nullopt;
  std::optional<LocalParts> date = ParseDate(schedule.date);
  if (!date) return std::nullopt;
  return LocalTimeAt(date->year, date->month, date->day, schedule.start_minute);
}

// A repeating schedule matches its weekday bits, and a dated one matches its date text.
std::vector<std::time_t> StartsBetween(const RecordingSchedule &schedule, std::time_t after, std::time_t until) {
  const std::string date = schedule.date;
  const WeekDays days = schedule.days;
  return Starts(
      schedule.start_minute,
      [&](const LocalParts &day) { return days ? (days & (1u << day.weekday)) != 0 : DateText(day) == date; },
      after, until);
}

// Unlike a schedule, days 0 here matches every day. A disabled alarm has no starts.
std::vector<std::time_t> AlarmStartsBetween(const Alarm &alarm, std::time_t after, std::time_t until) {
  if (!alarm.enabled) return {};
  const WeekDays days = alarm.days;
  return Starts(
      alarm.minute, [&](const LocalParts &day) { return days == 0 || (days & (1u << day.weekday)) != 0; }, after,
      until);
}

// Looks one week plus an hour ahead, which reaches the same time next week even when a day runs an
// hour long. now itself is excluded.
std::optional<std::time_t> NextAlarm(const Alarm &alarm, std::time_t now) {
  std::vector<std::time_t> starts = AlarmStartsBetween(alarm, now, now + 7 * kSecondsPerDay + 3600);
  if (starts.empty()) return std::nullopt;
  return starts.front();
}

}  // namespace zavora
