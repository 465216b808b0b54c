#pragma once

#include "common/Json.hpp"
#include "common/PeriodicThread.hpp"
#include "common/RouteTable.hpp"
#include "listener/Schedules.hpp"
#include "listener/SleepTimer.hpp"
#include "media/LiveRecorder.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The listener's day: recordings by schedule, the sleep timer and alarms,
// with their routes under "/api/recordings/schedule", "/api/sleep",
// "/api/alarms" and "/api/listener/status".
//
// The schedules live in the store: section "recordingSchedule" ({"schedules":
// [...],"history":[...]}, written only here) and section "alarms" (an array,
// which this service checks before it writes it, and reads again every
// minute in case another writer changed it). Scheduled recordings use a
// recorder of their own, so a recording started from the player goes on
// beside them; their files are in the media folder with the offline files,
// and each outcome (recorded, partial, failed, missed) goes into the history
// and to the notifications.
//
// Thread: "zavora-listen", started by Start(), runs Tick() every second and
// is joined by the destructor, which also ends a running recording. Tests
// call Tick() themselves with a clock of their own.
namespace zavora {

class TRadioDB;

class ListenerService {
 public:
  // Runs `work` with the store while its guard is held.
  using StoreAccess = std::function<void(const std::function<void(TRadioDB &)> &work)>;

  struct Options {
    StoreAccess with_store;                    // required
    std::function<std::int64_t()> now_ms;      // empty: the system clock
    // A desktop notification (title, body); empty: none.
    std::function<void(const std::string &, const std::string &)> notify;
    // Opens the application at an address; empty: the desktop's browser.
    std::function<bool(const std::string &)> open_page;
    // The application's address ("http://127.0.0.1:PORT/"); empty: none is
    // opened.
    std::function<std::string()> page_address;
  };

  // Reads the schedules from the store. Throws what the store throws.
  ListenerService(std::filesystem::path media_dir, Options options);
  ListenerService(const ListenerService &) = delete;
  ListenerService &operator=(const ListenerService &) = delete;
  // Stops the thread, ends a running recording and writes its outcome.
  ~ListenerService();

  void AddRoutes(RouteTable &routes);
  void Start();
  // One pass of the schedules at the clock's time: ends a recording whose
  // time is up, starts one that is due, reports starts that passed unseen,
  // rings an alarm that is due.
  void Tick();

 private:
  struct Active {
    std::string schedule_id;
    std::string station;
    std::time_t scheduled_at = 0;
    std::time_t ends_at = 0;
  };
  // What a pass decided to tell or open, done after the lock is let go.
  struct Effects {
    std::vector<std::pair<std::string, std::string>> notices;
    std::string open_url;
  };

  std::int64_t NowMs() const;
  std::time_t NowSecs() const { return std::time_t(NowMs() / 1000); }

  // The routes by subject, and the handlers too long to stay inline; each
  // takes lock_ itself.
  void AddScheduleRoutes(RouteTable &routes);
  void AddSleepRoutes(RouteTable &routes);
  void AddAlarmRoutes(RouteTable &routes);
  void SaveSchedule(const HttpRequest &request, HttpResponse &response);
  void SaveAlarm(const HttpRequest &request, HttpResponse &response);
  void TakeAlarmOutcome(const HttpRequest &request, HttpResponse &response);

  // Caller holds lock_ for all of these.
  void LoadLocked();
  void SaveSchedulesLocked();
  void SaveAlarmsLocked();
  void FinishRecordingLocked(std::time_t now, bool shutting_down, Effects &effects);
  void RunSchedulesLocked(std::time_t now, Effects &effects);
  void RingAlarmsLocked(std::time_t now, Effects &effects);
  // Makes `alarm` the ringing one; a `trial` (the listener tries it out)
  // neither notifies nor opens a page.
  void RingLocked(const Alarm &alarm, bool trial, Effects &effects);
  void AddHistoryLocked(json::object entry);
  json::object ResolveAlarmStationLocked(const Alarm &alarm);
  std::string ScheduleJsonLocked();
  std::string AlarmsJsonLocked(std::time_t now);
  std::string StatusJsonLocked(std::time_t now);
  void Apply(Effects effects);

  const Options options_;
  LiveRecorder recorder_;
  SleepTimer sleep_;

  std::mutex lock_;  // guards every member below; taken before the store's guard
  std::vector<RecordingSchedule> schedules_;
  json::array history_;
  std::vector<Alarm> alarms_;
  std::optional<Active> active_;
  std::optional<json::object> ringing_;  // the alarm that rings, until dismissed
  std::time_t alarms_checked_until_ = 0;
  std::int64_t loaded_at_ms_ = 0;
  std::int64_t page_seen_ms_ = 0;  // a page last asked for the status

  PeriodicThread ticker_;  // "zavora-listen": Tick() every second
};

}  // namespace zavora
