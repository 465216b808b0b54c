// The listener's HTTP routes: the status, scheduled recordings, the sleep
// timer and alarms. Each handler takes the service's lock itself; the
// running part (the thread, recordings, ringing) is in ListenerService.cpp.
#include "listener/ListenerService.hpp"

#include "common/Hex.hpp"
#include "common/HttpMessage.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"

#include <algorithm>

namespace zavora {

namespace {

// These caps match the numbers in the texts of kTooManySchedules and kTooManyAlarms below, so
// changing one means changing the other.
constexpr std::size_t kMaxSchedules = 100;
constexpr std::size_t kMaxAlarms = 20;

constexpr std::string_view kNoSchedule = "That scheduled recording no longer exists.";
constexpr std::string_view kNoAlarm = "That alarm no longer exists.";
constexpr std::string_view kTooManySchedules = "At most 100 recordings can be scheduled.";
constexpr std::string_view kTooManyAlarms = "At most 20 alarms can be set.";
constexpr std::string_view kPassed = "That time has already passed. Choose a later one.";

// Six random bytes give twelve hex characters after the prefix: "rs_" for schedules, "al_" for
// alarms.
std::string NewId(std::string_view prefix) { return std::string(prefix) + HexEncode(RandomBytes(6)); }

}  // namespace

void ListenerService::AddRoutes(RouteTable &routes) {
  routes.Add("GET", "/api/listener/status", Permission::kAny, [this](const HttpRequest &, HttpResponse &r) {
    std::lock_guard<std::mutex> guard(lock_);
    // A status read also records, on the NowMs clock, when the page last polled.
    page_seen_ms_ = NowMs();
    SendJson(r, 200, StatusJsonLocked(NowSecs()));
  });
  AddScheduleRoutes(routes);
  AddSleepRoutes(routes);
  AddAlarmRoutes(routes);
}

void ListenerService::AddScheduleRoutes(RouteTable &routes) {
  using Request = const HttpRequest &;
  using Response = HttpResponse &;
  routes.Add("GET", "/api/recordings/schedule", Permission::kAny, [this](Request, Response r) {
    std::lock_guard<std::mutex> guard(lock_);
    SendJson(r, 200, ScheduleJsonLocked());
  });
  routes.Add("POST", "/api/recordings/schedule", Permission::kCreateOrEdit,
             [this](Request q, Response r) { SaveSchedule(q, r); });
  routes.Add("POST", "/api/recordings/schedule/delete", Permission::kCreateOrEdit, [this](Request q, Response r) {
    // The body is parsed before the lock is taken; only the lookup and the change run under it.
    const std::string id = Trim(JsonString(ParseObjectOrEmpty(q.body), "id"));
    std::lock_guard<std::mutex> guard(lock_);
    // std::erase_if returns how many entries it removed, so zero means the id matched nothing and
    // nothing is saved.
    if (std::erase_if(schedules_, [&](const RecordingSchedule &s) { return s.id == id; }) == 0)
      return SendError(r, 404, kNoSchedule);
    SaveSchedulesLocked();
    SendJson(r, 200, ScheduleJsonLocked());
  });
}

void ListenerService::SaveSchedule(const HttpRequest &q, HttpResponse &r) {
  const std::time_t now = NowSecs();
  // The body is parsed and checked against the current time outside the lock; a ScheduleError
  // carries its own status and message.
  auto parsed = ScheduleFromJson(ParseObjectOrEmpty(q.body), now);
  if (auto *error = std::get_if<ScheduleError>(&parsed)) return SendError(r, error->status, error->message);
  RecordingSchedule schedule = std::get<RecordingSchedule>(parsed);
  std::lock_guard<std::mutex> guard(lock_);
  auto existing = std::find_if(schedules_.begin(), schedules_.end(),
                               [&](const RecordingSchedule &s) { return s.id == schedule.id; });
  // A given id edits that schedule and must still exist. No id creates a new one, and only
  // creation is held to the cap.
  if (!schedule.id.empty() && existing == schedules_.end()) return SendError(r, 404, kNoSchedule);
  if (schedule.id.empty() && schedules_.size() >= kMaxSchedules) return SendError(r, 400, kTooManySchedules);
  // Starts from now on count; one that began less than its duration ago
  // starts at once.
  schedule.handled_until = now - std::time_t(schedule.duration_minutes) * 60;
  // One that runs once may be any time ahead; it has passed only when it
  // would already have ended.
  if (!schedule.Repeats()) {
    // For example, with a 30-minute recording saved at 12:00, handled_until is 11:30. A one-off
    // starting at 11:40 is accepted and begins at once; one that started at 11:20 would have ended
    // and is refused.
    const std::optional<std::time_t> start = OnceStart(schedule);
    if (!start || *start <= schedule.handled_until) return SendError(r, 400, kPassed);
  }
  // The edited schedule is skipped by id so it does not clash with its own old entry; the first
  // overlap found gives a 409 that names it.
  for (const RecordingSchedule &other : schedules_)
    if (other.id != schedule.id && SchedulesOverlap(schedule, other))
      return SendError(r, 409,
                       "That time overlaps the scheduled recording of " + other.station + " (" + WhenText(other) +
                           "). Only one scheduled recording runs at a time: choose another time.");
  // existing still points into schedules_ here, because nothing has changed the vector since the
  // search under the same lock.
  if (schedule.id.empty()) {
    schedule.id = NewId("rs_");
    schedules_.push_back(schedule);
  } else {
    *existing = schedule;
  }
  // The list is stored first, then the whole schedule list is returned as the answer.
  SaveSchedulesLocked();
  SendJson(r, 200, ScheduleJsonLocked());
}

void ListenerService::AddSleepRoutes(RouteTable &routes) {
  using Request = const HttpRequest &;
  using Response = HttpResponse &;
  // Every sleep answer wraps the timer's own JSON in {"ok":true,"sleep":...}.
  auto sleep_answer = [this](Response r) { SendJson(r, 200, "{\"ok\":true,\"sleep\":" + sleep_.Json() + "}"); };
  routes.Add("GET", "/api/sleep", Permission::kAny, [sleep_answer](Request, Response r) { sleep_answer(r); });
  routes.Add("POST", "/api/sleep", Permission::kCreateOrEdit, [this, sleep_answer](Request q, Response r) {
    json::object body = ParseObjectOrEmpty(q.body);
    // The fade defaults to 10 seconds when absent.
    const int fade = int(JsonInt(body, "fadeSecs", 10));
    std::optional<std::string> refused =
        JsonBool(body, "endOfTrack")
            ? sleep_.SetEndOfTrack(JsonString(body, "title"), JsonString(body, "stationUrl"), fade)
            : sleep_.SetMinutes(int(std::clamp<std::int64_t>(JsonInt(body, "minutes", 0), -1, 1 << 20)), fade);
    if (refused) return SendError(r, 400, *refused);
    sleep_answer(r);
  });
  routes.Add("POST", "/api/sleep/cancel", Permission::kCreateOrEdit, [this, sleep_answer](Request, Response r) {
    sleep_.Cancel();
    sleep_answer(r);
  });
}

void ListenerService::AddAlarmRoutes(RouteTable &routes) {
  using Request = const HttpRequest &;
  using Response = HttpResponse &;
  routes.Add("GET", "/api/alarms", Permission::kAny, [this](Request, Response r) {
    std::lock_guard<std::mutex> guard(lock_);
    SendJson(r, 200, AlarmsJsonLocked(NowSecs()));
  });
  routes.Add("POST", "/api/alarms", Permission::kCreateOrEdit, [this](Request q, Response r) { SaveAlarm(q, r); });
  routes.Add("POST", "/api/alarms/delete", Permission::kCreateOrEdit, [this](Request q, Response r) {
    const std::string id = Trim(JsonString(ParseObjectOrEmpty(q.body), "id"));
    std::lock_guard<std::mutex> guard(lock_);
    if (std::erase_if(alarms_, [&](const Alarm &a) { return a.id == id; }) == 0) return SendError(r, 404, kNoAlarm);
    SaveAlarmsLocked();
    SendJson(r, 200, AlarmsJsonLocked(NowSecs()));
  });
  // Rings an alarm now, to try its station and volume.
  routes.Add("POST", "/api/alarms/test", Permission::kCreateOrEdit, [this](Request q, Response r) {
    const std::string id = Trim(JsonString(ParseObjectOrEmpty(q.body), "id"));
    // RingLocked needs an Effects to write into; this one is local and is dropped after the call.
    Effects none;
    std::lock_guard<std::mutex> guard(lock_);
    auto alarm = std::find_if(alarms_.begin(), alarms_.end(), [&](const Alarm &a) { return a.id == id; });
    if (alarm == alarms_.end()) return SendError(r, 404, kNoAlarm);
    RingLocked(*alarm, true, none);
    SendJson(r, 200, AlarmsJsonLocked(NowSecs()));
  });
  routes.Add("POST", "/api/alarms/dismiss", Permission::kCreateOrEdit, [this](Request, Response r) {
    std::lock_guard<std::mutex> guard(lock_);
    // Dismissing clears whatever alarm is ringing, with no id check; a later outcome for it then
    // gets a 404.
    ringing_.reset();
    SendJson(r, 200, AlarmsJsonLocked(NowSecs()));
  });
  // What the page managed to play when the alarm rang, for the notification.
  routes.Add("POST", "/api/alarms/outcome", Permission::kCreateOrEdit,
             [this](Request q, Response r) { TakeAlarmOutcome(q, r); });
}

void ListenerService::SaveAlarm(const HttpRequest &q, HttpResponse &r) {
  auto parsed = AlarmFromJson(ParseObjectOrEmpty(q.body));
  if (auto *error = std::get_if<ScheduleError>(&parsed)) return SendError(r, error->status, error->message);
  Alarm alarm = std::get<Alarm>(parsed);
  std::lock_guard<std::mutex> guard(lock_);
  auto existing = std::find_if(alarms_.begin(), alarms_.end(), [&](const Alarm &a) { return a.id == alarm.id; });
  if (!alarm.id.empty() && existing == alarms_.end()) return SendError(r, 404, kNoAlarm);
  if (alarm.id.empty()) {
    // Only a new alarm is held to the cap; an edit never grows the list.
    if (alarms_.size() >= kMaxAlarms) return SendError(r, 400, kTooManyAlarms);
    alarm.id = NewId("al_");
    alarms_.push_back(alarm);
  } else {
    *existing = alarm;
  }
  SaveAlarmsLocked();
  SendJson(r, 200, AlarmsJsonLocked(NowSecs()));
}

void ListenerService::TakeAlarmOutcome(const HttpRequest &q, HttpResponse &r) {
  json::object body = ParseObjectOrEmpty(q.body);
  const std::string outcome = JsonString(body, "outcome");
  std::string title, station;
  bool trial = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The outcome is kept only for the alarm still ringing with the same id; a dismissed or
    // replaced alarm gives a 404.
    if (!ringing_ || JsonString(*ringing_, "id") != JsonString(body, "id")) return SendError(r, 404, kNoAlarm);
    (*ringing_)["outcome"] = outcome;
    // The values the notice needs are copied under the lock, so the callback below runs without
    // lock_ held.
    title = JsonString(*ringing_, "label");
    station = JsonString(*ringing_, "stationName");
    trial = JsonBool(*ringing_, "trial");
  }
  // A notice goes out only when a notify callback is set and the page fell back to the tone on a
  // ring that was not a trial. The page's error text is added in brackets when present.
  if (outcome == "fallback" && options_.notify && !trial) {
    std::string reason = Trim(JsonString(body, "error"));
    options_.notify(title, (station.empty() ? std::string("The station") : station) + " did not answer" +
                               (reason.empty() ? std::string() : " (" + reason + ")") +
                               ": playing the alarm tone instead.");
  }
  SendJson(r, 200, "{\"ok\":true}");
}

}  // namespace zavora
