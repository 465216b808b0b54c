/*
 * Runs the listener's timed work: each Tick takes lock_, reloads the store sections once a minute,
 * ends a scheduled recording that is due or whose station stopped, then starts or reports due
 * schedule starts and rings due alarms. Steps under the lock only collect notices and a page
 * address into an Effects value. Apply delivers them after Tick releases the lock, so notify and
 * open_page run outside lock_. Schedules, history and alarms are in-memory copies of two store
 * sections, written back through with_store whenever a pass changes them. The JSON builders at the
 * end render that same state.
 */
#include "listener/ListenerService.hpp"

#include "common/HttpMessage.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/MediaText.hpp"
#include "media/OfflineFiles.hpp"
#include "outside/DesktopBrowser.hpp"
#include "store/TRadioDB.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace zavora {

namespace {

// Store section names: the schedule section holds an object with schedules and history, and the
// alarm section holds a bare array.
constexpr const char *kScheduleSection = "recordingSchedule";
constexpr const char *kAlarmsSection = "alarms";
// History is kept newest first, and AddHistoryLocked drops entries past this count.
constexpr std::size_t kMaxHistory = 50;
// The sections are read again this often, for writes made elsewhere.
constexpr std::int64_t kReloadMs = 60000;
// An alarm found this late (the engine was busy or asleep) still rings; an
// older one does not.
constexpr std::time_t kAlarmLateSecs = 300;
// A page that asked for the status this recently takes a ringing alarm by
// itself; otherwise the application is opened.
constexpr std::int64_t kPageSeenMs = 20000;
// A ringing alarm nobody dismissed stops being offered after this long.
constexpr std::int64_t kRingingMs = 30 * 60000;

// Outcome strings stored in history entries; partial and failed also appear in notice titles after
// "Recording ".
constexpr std::string_view kOutcomeRecorded = "recorded";
constexpr std::string_view kOutcomePartial = "partial";
constexpr std::string_view kOutcomeFailed = "failed";
constexpr std::string_view kOutcomeMissed = "missed";

// For example, a 90-minute schedule starting at t ends at t + 5400.
std::time_t OccurrenceEnd(const RecordingSchedule &schedule, std::time_t start) {
  return start + std::time_t(schedule.duration_minutes) * 60;
}

// Returns nullopt both for unparsable text and for valid JSON that is not an array.
std::optional<json::array> ArrayOf(std::string_view text) {
  std::optional<json::value> parsed = ParseJson(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(parsed->get_array());
}

// Returns the first object element whose "id" string equals id, skipping non-objects. The pointer
// refers into list and is valid only while list lives.
const json::object *FindById(const json::array &list, std::string_view id) {
  for (const json::value &item : list)
    if (item.is_object() && JsonString(item.get_object(), "id") == id) return &item.get_object();
  return nullptr;
}

}  // namespace

// The sleep timer gets this service's clock, so a supplied now_ms drives it too. Loading takes
// lock_ because LoadLocked requires it, even though no thread runs yet.
ListenerService::ListenerService(std::filesystem::path media_dir, Options options)
    : options_(std::move(options)), recorder_(std::move(media_dir)), sleep_([this] { return NowMs(); }) {
  std::lock_guard<std::mutex> guard(lock_);
  LoadLocked();
  // Alarm checks begin at construction time. Alarm times at or before the start are never rung,
  // because the window's lower bound is exclusive.
  alarms_checked_until_ = std::time_t(NowMs() / 1000);
}

ListenerService::~ListenerService() {
  // The thread is stopped first, so no Tick can run alongside the final finish below.
  ticker_.Stop();
  try {
    Effects effects;
    std::lock_guard<std::mutex> guard(lock_);
    // With shutting_down set, the outcome is partial even if the end time was reached. The
    // collected notices are dropped, because Apply is not called here.
    if (active_) FinishRecordingLocked(std::time_t(NowMs() / 1000), true, effects);
  } catch (...) {
    // The store is closing: the file itself is kept by the recorder.
    LogCurrentException(LogLevel::kWarning, "listener", "Finishing the scheduled recording at shutdown");
  }
}

std::int64_t ListenerService::NowMs() const {
  if (options_.now_ms) return options_.now_ms();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void ListenerService::Start() {
  // A store that cannot be written now is tried again at the next round;
  // the ticker logs the failure.
  ticker_.Start({"zavora-listen", std::chrono::seconds(1), "listener", "Checking schedules and alarms"},
                [this] { Tick(); });
}

// Replaces the in-memory schedules, history and alarms with the store's content, reading both
// sections in one store access. Entries rejected by ScheduleFromJson or AlarmFromJson are silently
// dropped, and a missing or malformed section yields an empty list. Schedules are validated with 0
// as the time.
void ListenerService::LoadLocked() {
  std::string schedule_text, alarms_text;
  options_.with_store([&](TRadioDB &db) {
    schedule_text = db.GetSection(kScheduleSection, "{}");
    alarms_text = db.GetSection(kAlarmsSection, "[]");
  });
  json::object document = ParseObjectOrEmpty(schedule_text);
  schedules_.clear();
  if (const json::array *list = JsonArray(document, "schedules"))
    for (const json::value &item : *list)
      if (item.is_object())
        if (auto parsed = ScheduleFromJson(item.get_object(), 0); std::holds_alternative<RecordingSchedule>(parsed))
          schedules_.push_back(std::get<RecordingSchedule>(parsed));
  // History is taken as raw JSON without validation.
  history_ = JsonArray(document, "history") ? *JsonArray(document, "history") : json::array{};
  alarms_.clear();
  if (std::optional<json::array> list = ArrayOf(alarms_text))
    for (const json::value &item : *list)
      if (item.is_object())
        if (auto parsed = AlarmFromJson(item.get_object()); std::holds_alternative<Alarm>(parsed))
          alarms_.push_back(std::get<Alarm>(parsed));
  // Resets the reload timer, so Tick waits another kReloadMs.
  loaded_at_ms_ = NowMs();
}

// Rewrites the whole schedule section from memory, history included.
void ListenerService::SaveSchedulesLocked() {
  json::object document;
  json::array list;
  for (const RecordingSchedule &schedule : schedules_) list.emplace_back(ScheduleToJson(schedule));
  document["schedules"] = std::move(list);
  document["history"] = history_;
  std::string text = ToJson(document);
  // The text is built before with_store, so serialization does not happen under the store's guard.
  options_.with_store([&](TRadioDB &db) { db.PutSection(kScheduleSection, text); });
}

void ListenerService::SaveAlarmsLocked() {
  json::array list;
  for (const Alarm &alarm : alarms_) list.emplace_back(AlarmToJson(alarm));
  std::string text = ToJson(list);
  options_.with_store([&](TRadioDB &db) { db.PutSection(kAlarmsSection, text); });
}

// Inserting at the front and then truncating drops the oldest entry. With 50 entries, a new one
// pushes the last one out.
void ListenerService::AddHistoryLocked(json::object entry) {
  history_.insert(history_.begin(), json::value(std::move(entry)));
  if (history_.size() > kMaxHistory) history_.resize(kMaxHistory);
}

// Effects is filled inside the locked scope and applied only after that scope ends.
void ListenerService::Tick() {
  Effects effects;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const std::int64_t now_ms = NowMs();
    // The reload comes first, so the pass works from the store's current sections, including alarm
    // edits made by another writer.
    if (now_ms - loaded_at_ms_ >= kReloadMs) LoadLocked();
    const std::time_t now = std::time_t(now_ms / 1000);
    // A recording ends at its scheduled end, or early once the recorder stops receiving. An early
    // end becomes partial, or failed if no bytes were written.
    if (active_ && (now >= active_->ends_at || !recorder_.Receiving())) FinishRecordingLocked(now, false, effects);
    // Finishing runs before starting, so a schedule that begins just as another ends finds no
    // active recording.
    RunSchedulesLocked(now, effects);
    RingAlarmsLocked(now, effects);
    // firedAt is in milliseconds. For example, an alarm fired at 1,000,000 is cleared once now
    // passes 2,800,000.
    if (ringing_ && now_ms - JsonInt(*ringing_, "firedAt") > kRingingMs) ringing_.reset();
  }
  Apply(std::move(effects));
}

// Notices are delivered in order, then the alarm page is opened if one was requested. When opening
// fails, a notice tells the listener to open the application.
void ListenerService::Apply(Effects effects) {
  for (const auto &[title, body] : effects.notices)
    if (options_.notify) options_.notify(title, body);
  if (!effects.open_url.empty()) {
    bool opened = options_.open_page ? options_.open_page(effects.open_url) : OpenWebAddress(effects.open_url);
    if (!opened && options_.notify)
      options_.notify("Alarm", "The player could not be opened for the alarm. Open Zavora Radio to hear it.");
  }
}

// Stops the recorder and records the outcome in history and a notice. active_ is copied and
// cleared before the history entry is built and saved.
void ListenerService::FinishRecordingLocked(std::time_t now, bool shutting_down, Effects &effects) {
  LiveRecorder::Stopped stopped = recorder_.Finish();
  const Active active = *active_;
  active_.reset();
  // Examples: 0 bytes is always failed; bytes written at ends_at on a normal tick is recorded;
  // bytes written at shutdown, or before ends_at, is partial.
  std::string_view outcome = stopped.size == 0                              ? kOutcomeFailed
                             : (now >= active.ends_at && !shutting_down) ? kOutcomeRecorded
                                                                          : kOutcomePartial;
  json::object entry;
  entry["scheduleId"] = active.schedule_id;
  entry["station"] = active.station;
  entry["outcome"] = outcome;
  entry["scheduledAt"] = LocalTimestamp(active.scheduled_at);
  entry["fileName"] = stopped.file_name;
  entry["sizeBytes"] = stopped.size;
  entry["durationSecs"] = stopped.duration_secs;
  // localUrl points at the first file, while every file, several when split by track, is listed
  // under files.
  if (!stopped.files.empty()) entry["localUrl"] = OfflineFileUrl(stopped.files.front().file_name);
  json::array files;
  for (const RecordedFile &file : stopped.files)
    files.emplace_back(json::object{{"fileName", file.file_name}, {"sizeBytes", file.size}});
  entry["files"] = std::move(files);
  if (outcome == kOutcomeFailed) entry["error"] = "The station sent no audio.";
  else if (outcome == kOutcomePartial)
    entry["error"] = shutting_down ? "The engine stopped during the recording." : "The station stopped sending.";
  AddHistoryLocked(std::move(entry));
  // Saving the schedule section is what persists the new history entry.
  SaveSchedulesLocked();
  if (outcome == kOutcomeRecorded)
    effects.notices.emplace_back("Recording saved", "Recorded " + active.station + " (" + stopped.file_name + ").");
  else
    effects.notices.emplace_back("Recording " + std::string(outcome),
                                 "The scheduled recording of " + active.station + " is " + std::string(outcome) + ".");
}

// For each schedule, walks the starts after handled_until up to now. A start whose whole
// occurrence lies in the past is reported missed; otherwise recording begins. handled_until moves
// to each start before it is acted on, so a start is handled once even if Begin throws.
void ListenerService::RunSchedulesLocked(std::time_t now, Effects &effects) {
  bool changed = false;
  for (RecordingSchedule &schedule : schedules_) {
    for (std::time_t start : StartsBetween(schedule, std::time_t(schedule.handled_until), now)) {
      schedule.handled_until = start;
      changed = true;
      const std::time_t end = OccurrenceEnd(schedule, start);
      json::object entry;
      entry["scheduleId"] = schedule.id;
      entry["station"] = schedule.station;
      entry["scheduledAt"] = LocalTimestamp(start);
      // For example, a 60-minute start at 08:00 first seen at 09:00 is missed. Seen at 08:59, it
      // records for the remaining minute.
      if (end <= now) {
        // Its whole time passed while the engine was not running.
        entry["outcome"] = kOutcomeMissed;
        entry["error"] = "The engine was not running at " + LocalTimestamp(start) + ".";
        AddHistoryLocked(std::move(entry));
        effects.notices.emplace_back("Recording missed", "The scheduled recording of " + schedule.station + " (" +
                                                             WhenText(schedule) +
                                                             ") was missed: the engine was not running.");
        continue;
      }
      // Only one scheduled recording runs at a time, so a newer start finishes the running one.
      // That one is partial unless its end time has come.
      if (active_) FinishRecordingLocked(now, false, effects);
      try {
        recorder_.Begin(RecordingRequest{schedule.url, schedule.station, schedule.ext,
                                         schedule.split_by_track, schedule.overlap_secs});
        // active_ is set only after Begin succeeds. A throw is recorded as failed in history
        // instead.
        active_ = Active{schedule.id, schedule.station, start, end};
        effects.notices.emplace_back("Recording started", "Recording " + schedule.station + " until " +
                                                              ClockText(LocalPartsOf(end).minute_of_day) + ".");
      } catch (const std::exception &error) {
        entry["outcome"] = kOutcomeFailed;
        entry["error"] = error.what();
        AddHistoryLocked(std::move(entry));
        effects.notices.emplace_back("Recording failed", error.what());
      }
    }
  }
  // A schedule that runs once is done once its start was dealt with (above,
  // for a start up to now), however far ahead it was made.
  std::erase_if(schedules_, [&](const RecordingSchedule &schedule) {
    if (schedule.Repeats()) return false;
    const std::optional<std::time_t> start = OnceStart(schedule);
    // A schedule is done when its date does not parse, or when its start is at or before now or
    // handled_until. For example, a start at 10:00 seen at 10:00:30 is removed in the same pass
    // that began its recording, which goes on through active_.
    const bool done = !start || *start <= std::max<std::time_t>(now, schedule.handled_until);
    changed = changed || done;
    return done;
  });
  // One save covers every handled_until advance, history entry and removal made in this pass.
  if (changed) SaveSchedulesLocked();
}

// Starts from the alarm's own URL and name. When preset is set and its slot holds an id found in
// custom stations (searched first) or the station list, that station's URL and name replace them.
// Every other case keeps the alarm's own fields, and the URL may be empty.
json::object ListenerService::ResolveAlarmStationLocked(const Alarm &alarm) {
  json::object station{{"stationUrl", alarm.station_url}, {"stationName", alarm.station_name}};
  if (alarm.preset == 0) return station;
  std::string presets, stations, custom;
  options_.with_store([&](TRadioDB &db) {
    presets = db.GetSection("presets", "[]");
    stations = db.GetSection("stations", "[]");
    custom = db.GetSection("customStations", "[]");
  });
  std::optional<json::array> slots = ArrayOf(presets);
  // preset is 1-based, so preset 3 reads index 2. A slot past the stored array, or one that is not
  // a string, falls back.
  if (!slots || std::size_t(alarm.preset) > slots->size() || !(*slots)[alarm.preset - 1].is_string()) return station;
  const std::string id((*slots)[alarm.preset - 1].get_string());
  for (const std::string *text : {&custom, &stations}) {
    std::optional<json::array> list = ArrayOf(*text);
    if (!list) continue;
    if (const json::object *found = FindById(*list, id)) {
      station["stationId"] = id;
      station["stationUrl"] = JsonString(*found, "url");
      station["stationName"] = JsonString(*found, "name");
      return station;
    }
  }
  return station;
}

// Builds the ringing object that the alarm and status JSON return, replacing any earlier one.
void ListenerService::RingLocked(const Alarm &alarm, bool trial, Effects &effects) {
  json::object ringing = ResolveAlarmStationLocked(alarm);
  ringing["id"] = alarm.id;
  ringing["label"] = alarm.label.empty() ? "Alarm " + ClockText(alarm.minute) : alarm.label;
  ringing["volumeFrom"] = alarm.volume_from;
  ringing["volumeTo"] = alarm.volume_to;
  ringing["rampSecs"] = alarm.ramp_secs;
  // firedAt is in milliseconds, the unit of the expiry check in Tick.
  ringing["firedAt"] = NowMs();
  ringing["trial"] = trial;
  const std::string name = JsonString(ringing, "stationName");
  // An empty station URL selects the tone text in the notice.
  const bool has_station = !JsonString(ringing, "stationUrl").empty();
  if (!trial)
    effects.notices.emplace_back(JsonString(ringing, "label"),
                                 has_station ? "Waking you with " + (name.empty() ? std::string("your station") : name) + "."
                                             : "The alarm's station could not be found: playing the alarm tone.");
  ringing_ = std::move(ringing);
  // The page is opened only when no page has asked for status within kPageSeenMs. For example,
  // with page_seen_ms_ at 100,000, a ring at 125,000 opens it, and a ring at 115,000 does not.
  if (!trial && NowMs() - page_seen_ms_ > kPageSeenMs && options_.page_address)
    effects.open_url = options_.page_address() + "#alarm/" + alarm.id;
}

// Each pass checks the window from the previous check to now, so each alarm time falls in only one
// window. Only the latest start in the window counts, and only within kAlarmLateSecs of it. For
// example, an engine busy for ten minutes leaves a 07:00 alarm silent.
void ListenerService::RingAlarmsLocked(std::time_t now, Effects &effects) {
  const std::time_t after = alarms_checked_until_;
  // max keeps the window from moving backwards if the clock steps back.
  alarms_checked_until_ = std::max(alarms_checked_until_, now);
  bool changed = false;
  for (Alarm &alarm : alarms_) {
    std::vector<std::time_t> starts = AlarmStartsBetween(alarm, after, now);
    if (starts.empty() || now - starts.back() > kAlarmLateSecs) continue;
    RingLocked(alarm, false, effects);
    // days 0 means one-time, so after ringing the alarm is disabled and the alarm section is
    // rewritten.
    if (alarm.days == 0) {
      alarm.enabled = false;  // a one-time alarm
      changed = true;
    }
  }
  if (changed) SaveAlarmsLocked();
}

// active is null when no scheduled recording runs.
std::string ListenerService::ScheduleJsonLocked() {
  json::array list;
  for (const RecordingSchedule &schedule : schedules_) list.emplace_back(ScheduleToJson(schedule));
  json::object out{{"ok", true}, {"schedules", std::move(list)}, {"history", history_}};
  if (active_)
    out["active"] = json::object{{"scheduleId", active_->schedule_id},
                                 {"station", active_->station},
                                 {"endsAt", LocalTimestamp(active_->ends_at)}};
  else
    out["active"] = nullptr;
  return ToJson(out);
}

// nextAt and inSecs come from NextAlarm, so a disabled alarm gets null for both.
std::string ListenerService::AlarmsJsonLocked(std::time_t now) {
  json::array list;
  for (const Alarm &alarm : alarms_) {
    json::object item = AlarmToJson(alarm);
    std::optional<std::time_t> next = NextAlarm(alarm, now);
    item["nextAt"] = next ? json::value(LocalTimestamp(*next)) : json::value(nullptr);
    item["inSecs"] = next ? json::value(std::int64_t(*next - now)) : json::value(nullptr);
    list.emplace_back(std::move(item));
  }
  json::object out{{"ok", true}, {"alarms", std::move(list)}};
  out["ringing"] = ringing_ ? json::value(*ringing_) : json::value(nullptr);
  return ToJson(out);
}

// Built by hand around the sleep timer's JSON text. endsInSecs is clamped at 0 for a recording
// past its end that Tick has not yet finished.
std::string ListenerService::StatusJsonLocked(std::time_t now) {
  std::string recording = "null";
  if (active_)
    recording = "{\"station\":" + JsonQuote(active_->station) + ",\"endsInSecs\":" +
                std::to_string(std::max<std::int64_t>(0, active_->ends_at - now)) + "}";
  return "{\"ok\":true,\"sleep\":" + sleep_.Json() + ",\"alarm\":" + (ringing_ ? ToJson(*ringing_) : "null") +
         ",\"recording\":" + recording + "}";
}

}  // namespace zavora
