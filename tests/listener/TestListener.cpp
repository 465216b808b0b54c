/*
 * Drives the listener service through its HTTP routes and its Tick method against a settable
 * clock, a temporary store and a local test station that streams without end, and checks recording
 * schedules, sleep timers and alarms. ListenerTest builds the service lazily on first use. It
 * hands the service callbacks that read now_, run store work under store_lock_, and log notices
 * and opened pages under lock_. StopEngine drops the service, so the next call builds a fresh one
 * over the same store, which stands for an engine restart. Time moves only when a test sets now_,
 * and the tests drive scheduled work through TickAt.
 */
#include "listener/ListenerService.hpp"
#include "listener/Schedules.hpp"
#include "listener/SleepTimer.hpp"

#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "store/TRadioDB.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace zavora::test {
namespace {

using namespace std::chrono_literals;

// The first Monday of March 2027, at `minute` of the local day, plus `days`.
std::time_t Monday(int minute, int days = 0) {
  // Checks each March day at noon until LocalPartsOf reports weekday 1; `days` is then added to
  // that day of the month, so Monday(At(9, 0), 2) is the Wednesday after, at 09:00.
  int day = 1;
  while (LocalPartsOf(LocalTimeAt(2027, 3, day, 12 * 60)).weekday != 1) ++day;
  return LocalTimeAt(2027, 3, day + days, minute);
}
// Minutes since local midnight: At(9, 30) is 570.
constexpr int At(int hour, int minute) { return hour * 60 + minute; }

// Polls every 10 ms for up to 1000 tries, about ten seconds, then checks once more, so a condition
// that turns true during the last sleep still counts.
bool WaitFor(const std::function<bool()> &condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Status and body of one dispatched request; Json parses the body with ParseObjectOrEmpty so tests
// can read its members.
struct Answer {
  int status = 0;
  std::string body;
  json::object Json() const { return ParseObjectOrEmpty(body); }
};

// The service over a store in a temporary app folder, with a clock, the
// notifications and the opened pages of its own, and an endless station.
class ListenerTest : public ::testing::Test {
 protected:
  ListenerTest() {
    std::filesystem::create_directories(dir_.Path() / "data" / "media");
    db_ = std::make_unique<TRadioDB>(dir_.Path() / "data" / "db.sqlite3", dir_.Path());
    // The station answers /live as audio/mpeg with a stream callback that yields 1000 bytes every
    // 5 ms, so a recording keeps receiving data for as long as it runs.
    radio_.Route("/live", [](const TestHttpServer::Request &) {
      TestHttpServer::Reply reply;
      reply.headers = {{"Content-Type", "audio/mpeg"}};
      reply.stream = [](std::uint64_t) {
        std::this_thread::sleep_for(5ms);
        return std::string(1000, 'x');
      };
      return reply;
    });
  }
  // Drops the service before any member is destroyed, so it no longer holds routes_, db_ or the
  // lists its callbacks reach through this.
  ~ListenerTest() override { service_.reset(); }

  // Builds the service on first use and fills routes_ with its routes; Call goes through here too,
  // so the routes always exist before dispatch.
  ListenerService &Service() {
    if (!service_) {
      ListenerService::Options options;
      // Every store access from the service holds store_lock_, so its store work runs one call at
      // a time.
      options.with_store = [this](const std::function<void(TRadioDB &)> &work) {
        std::lock_guard<std::mutex> guard(store_lock_);
        work(*db_);
      };
      // now_ holds seconds and the service is given milliseconds: moving now_ by 60 moves the
      // service's clock by 60000.
      options.now_ms = [this] { return now_.load() * 1000; };
      options.notify = [this](const std::string &title, const std::string &body) {
        std::lock_guard<std::mutex> guard(lock_);
        notices_.push_back(title + ": " + body);
      };
      options.open_page = [this](const std::string &url) {
        std::lock_guard<std::mutex> guard(lock_);
        opened_.push_back(url);
        // Reporting success records each open attempt in opened_ for the alarm test to count.
        return true;
      };
      // Fixed address that the alarm test expects as the prefix of the link it opens.
      options.page_address = [] { return std::string("http://127.0.0.1:19029/"); };
      service_ = std::make_unique<ListenerService>(dir_.Path() / "data" / "media", std::move(options));
      routes_ = std::make_unique<RouteTable>();
      service_->AddRoutes(*routes_);
    }
    return *service_;
  }
  // The engine stops; its schedules stay in the store.
  void StopEngine() {
    // Both go together: the routes were added by this service, and the next Service() call
    // rebuilds them for the new one.
    service_.reset();
    routes_.reset();
  }
  // Sets the clock first, then runs one pass of the service, so the pass sees exactly `when`.
  void TickAt(std::time_t when) {
    now_ = when;
    Service().Tick();
  }

  // Calls Service() first so routes_ exists, then dispatches the request through the route table
  // in process.
  Answer Call(const std::string &method, const std::string &path, const std::string &body = "") {
    Service();
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.body = body;
    HttpResponse response;
    Dispatch(*routes_, nullptr, request, response);
    return Answer{response.status, response.body};
  }
  Answer Post(const std::string &path, const std::string &body) { return Call("POST", path, body); }

  // `members` is spliced after the fixed station and url members and must be comma-separated JSON
  // member text, for example "start":"09:00","durationMins":30.
  std::string Schedule(const std::string &members) {
    return "{\"station\":\"Jazz FM\",\"url\":" + JsonQuote(radio_.Url("/live")) + "," + members + "}";
  }
  // A missing history array reads as empty, so checks fail on the count rather than on a null
  // pointer.
  json::array History() {
    json::object answer = Call("GET", "/api/recordings/schedule").Json();
    const json::array *history = JsonArray(answer, "history");
    return history ? *history : json::array{};
  }
  // Returns a copy taken under lock_, since the notify callback may append while a test reads.
  std::vector<std::string> Notices() {
    std::lock_guard<std::mutex> guard(lock_);
    return notices_;
  }
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
  }

  TempDir dir_;
  TestHttpServer radio_;
  std::unique_ptr<TRadioDB> db_;
  std::mutex store_lock_;
  // Every fixture test starts at Monday 08:00 local time unless it sets now_ itself.
  std::atomic<std::time_t> now_{Monday(At(8, 0))};
  std::mutex lock_;  // guards notices_ and opened_
  std::vector<std::string> notices_;
  std::vector<std::string> opened_;
  std::unique_ptr<ListenerService> service_;
  std::unique_ptr<RouteTable> routes_;
};

// Bit n of WeekDays is weekday n, with Sunday as bit 0, as the labels use: 0b10 is Monday and
// 0b1000000 Saturday. Days 0 with a date is a one-off on that date.
TEST(Schedules, OverlapsOnTheWeeksCircle) {
  auto schedule = [](const char *start, int minutes, WeekDays days, const char *date = "") {
    RecordingSchedule s;
    s.start_minute = *ParseClock(start);
    s.duration_minutes = minutes;
    s.days = days;
    s.date = date;
    return s;
  };
  const std::string monday = FormatLocal(Monday(At(12, 0)), "%Y-%m-%d");
  const std::string sunday = FormatLocal(Monday(At(12, 0), 6), "%Y-%m-%d");
  struct Case {
    const char *label;
    RecordingSchedule a, b;
    bool overlap;
  };
  // Saturday 23:30 for 60 minutes runs to Sunday 00:30, so overlap must wrap from the end of the
  // week to its start; 09:00 plus 60 ends at exactly 10:00 and does not meet a 10:00 start.
  for (const Case &c : std::initializer_list<Case>{
           {"same day, inside", schedule("09:00", 60, 0b10), schedule("09:30", 10, 0b10), true},
           {"back to back", schedule("09:00", 60, 0b10), schedule("10:00", 30, 0b10), false},
           {"other day", schedule("09:00", 60, 0b10), schedule("09:00", 60, 0b100), false},
           {"Saturday night into Sunday", schedule("23:30", 60, 0b1000000), schedule("00:00", 10, 0b1), true},
           {"once on a day that repeats", schedule("09:10", 5, 0, monday.c_str()), schedule("09:00", 60, 0b10), true},
           {"once on another day", schedule("09:10", 5, 0, monday.c_str()), schedule("09:00", 60, 0b100), false},
           {"two once, days apart", schedule("09:00", 60, 0, monday.c_str()), schedule("09:00", 60, 0, sunday.c_str()),
            false},
           {"two once, same time", schedule("09:00", 60, 0, sunday.c_str()), schedule("09:59", 1, 0, sunday.c_str()),
            true},
       }) {
    // Each pair is checked both ways round, so the result must not depend on argument order.
    EXPECT_EQ(c.overlap, SchedulesOverlap(c.a, c.b)) << c.label;
    EXPECT_EQ(c.overlap, SchedulesOverlap(c.b, c.a)) << c.label;
  }
}

// This first schedule, Monday and Wednesday 09:00 to 09:30, is what the 409 cases collide with.
TEST_F(ListenerTest, RefusesBadAndOverlappingSchedules) {
  ASSERT_EQ(200, Post("/api/recordings/schedule", Schedule("\"start\":\"09:00\",\"durationMins\":30,\"days\":[1,3]")).status);
  struct Case {
    std::string body;
    int status;
    const char *error;
  };
  // Durations 0 and 721 are both refused; the past date is today at 07:00 with the clock at 08:00;
  // 08:45 plus 20 runs to 09:05 on the Wednesday, and the error names the existing slot as
  // 09:00-09:30, Mon, Wed.
  for (const Case &c : std::initializer_list<Case>{
           {"{\"station\":\"X\",\"start\":\"09:00\",\"durationMins\":5}", 400, "Choose a station"},
           {Schedule("\"start\":\"25:00\",\"durationMins\":5"), 400, "HH:MM"},
           {Schedule("\"start\":\"09:00\",\"durationMins\":0"), 400, "duration"},
           {Schedule("\"start\":\"09:00\",\"durationMins\":721"), 400, "duration"},
           {Schedule("\"start\":\"09:00\",\"durationMins\":5,\"days\":[7]"), 400, "Sunday"},
           {Schedule("\"start\":\"07:00\",\"durationMins\":5,\"date\":\"2027-02-30\""), 400, "yyyy-mm-dd"},
           {Schedule("\"start\":\"07:00\",\"durationMins\":5,\"date\":" +
                     JsonQuote(FormatLocal(Monday(At(12, 0)), "%Y-%m-%d"))),
            400, "already passed"},
           {Schedule("\"start\":\"09:15\",\"end\":\"09:20\",\"days\":[3]"), 409, "overlaps the scheduled recording of Jazz FM"},
           {Schedule("\"start\":\"08:45\",\"durationMins\":20,\"date\":" +
                     JsonQuote(FormatLocal(Monday(At(12, 0), 2), "%Y-%m-%d"))),
            409, "09:00-09:30, Mon, Wed"},
       }) {
    Answer answer = Post("/api/recordings/schedule", c.body);
    EXPECT_EQ(c.status, answer.status) << c.body;
    EXPECT_NE(std::string::npos, answer.body.find(c.error)) << answer.body;
    // The default of true makes a missing ok member fail the check, so each refusal must say ok
    // false.
    EXPECT_FALSE(JsonBool(answer.Json(), "ok", true));
  }
  // Right after the first one, and an end before the start (past midnight).
  ASSERT_EQ(200, Post("/api/recordings/schedule", Schedule("\"start\":\"09:30\",\"end\":\"10:00\",\"days\":[1]")).status);
  // Monday 09:30 to 10:00 only touches the first schedule's end and is taken. An end of 00:15
  // after a start of 23:30 runs past midnight: 30 minutes to midnight plus 15 gives the 45 checked
  // on the third schedule listed.
  Answer after = Post("/api/recordings/schedule", Schedule("\"start\":\"23:30\",\"end\":\"00:15\",\"days\":[1]"));
  ASSERT_EQ(200, after.status) << after.body;
  const json::object answer = after.Json();
  const json::array *schedules = JsonArray(answer, "schedules");
  ASSERT_TRUE(schedules && schedules->size() == 3);
  EXPECT_EQ(45, JsonInt(schedules->at(2).as_object(), "durationMins"));
}

// Monday 08:59:59 is one second early and asks nothing of the station. On Monday and Wednesday, a
// tick one second past 09:00 starts a recording, seen as one more request to /live. The status
// then reports 30 * 60 - 1 = 1799 seconds left.
TEST_F(ListenerTest, RecordsWhenDueAndRepeatsOnItsDays) {
  ASSERT_EQ(200, Post("/api/recordings/schedule", Schedule("\"start\":\"09:00\",\"durationMins\":30,\"days\":[1,3]")).status);
  TickAt(Monday(At(8, 59)) + 59);
  EXPECT_TRUE(radio_.Requests().empty());
  for (int days : {0, 2}) {
    TickAt(Monday(At(9, 0), days) + 1);
    ASSERT_TRUE(WaitFor([&] { return radio_.Requests().size() == std::size_t(days == 0 ? 1 : 2); })) << days;
    json::object state = Call("GET", "/api/listener/status").Json();
    ASSERT_TRUE(JsonObject(state, "recording")) << ToJson(state);
    EXPECT_EQ(1799, JsonInt(*JsonObject(state, "recording"), "endsInSecs"));
    // Some audio arrives, then its time is up.
    ASSERT_TRUE(WaitFor([&] {
      // Waits for a media file over 4096 bytes, so the recording holds streamed audio before its
      // time is up.
      for (const auto &entry : std::filesystem::directory_iterator(dir_.Path() / "data" / "media"))
        if (entry.file_size() > 4096) return true;
      return false;
    }));
    // One second past 09:30 the recording ends and its history entry is written.
    TickAt(Monday(At(9, 30), days) + 1);
    json::object last = History().at(0).as_object();
    EXPECT_EQ("recorded", JsonString(last, "outcome")) << ToJson(last);
    EXPECT_EQ("Jazz FM", JsonString(last, "station"));
    const std::string name = JsonString(last, "fileName");
    EXPECT_EQ(0u, name.rfind("rec_Jazz_FM_", 0));
    EXPECT_EQ(std::uintmax_t(JsonInt(last, "sizeBytes")), std::filesystem::file_size(dir_.Path() / "data" / "media" / name));
    EXPECT_EQ("/api/media/file/" + name, JsonString(last, "localUrl"));
    // Removing the file keeps Wednesday's size wait from passing on Monday's file.
    std::filesystem::remove(dir_.Path() / "data" / "media" / name);
  }
  // Tuesday is not one of its days.
  TickAt(Monday(At(9, 0), 1) + 1);
  // Still two requests and two entries: the Tuesday tick started nothing.
  EXPECT_EQ(2u, radio_.Requests().size());
  EXPECT_EQ(2u, History().size());
}

TEST_F(ListenerTest, AOneOffRecordingMayBeAnyTimeAhead) {
  // Now is Monday 08:00. Today 07:50 for five minutes has passed; 08:01 has not; a date
  // weeks or a year ahead is taken and waits for its day.
  const std::string today = FormatLocal(Monday(At(12, 0)), "%Y-%m-%d");
  // 07:50 plus 5 minutes ends at 07:55, before the 08:00 clock, so a one-off today at that time is
  // refused with 400.
  EXPECT_EQ(400, Post("/api/recordings/schedule", Schedule("\"start\":\"07:50\",\"durationMins\":5,\"date\":" +
                                                           JsonQuote(today))).status);
  // The same 08:01 start is accepted for today and for 9, 30 and 365 days on.
  for (int days : {0, 9, 30, 365}) {
    const std::string date = FormatLocal(Monday(At(12, 0), days), "%Y-%m-%d");
    Answer made = Post("/api/recordings/schedule",
                       Schedule("\"start\":\"08:01\",\"durationMins\":5,\"date\":" + JsonQuote(date)));
    EXPECT_EQ(200, made.status) << date << " " << made.body;
  }
  // Today's starts; the one 9 days ahead is missed while the engine is off;
  // the passes before their day keep the later two.
  TickAt(Monday(At(8, 2)));
  ASSERT_TRUE(WaitFor([&] { return radio_.Requests().size() == 1; }));
  // This tick comes twelve days later with none in between, past the 9-day start; today's and that
  // one leave the list, and two remain.
  TickAt(Monday(At(8, 0), 12));
  json::object listed = Call("GET", "/api/recordings/schedule").Json();
  ASSERT_EQ(2u, JsonArray(listed, "schedules")->size()) << ToJson(listed);
  // One second past 08:01 on day 30 starts the second recording and leaves only the one a year
  // ahead.
  TickAt(Monday(At(8, 1), 30) + 1);
  ASSERT_TRUE(WaitFor([&] { return radio_.Requests().size() == 2; }));
  listed = Call("GET", "/api/recordings/schedule").Json();
  ASSERT_EQ(1u, JsonArray(listed, "schedules")->size()) << ToJson(listed);
  EXPECT_EQ(FormatLocal(Monday(At(12, 0), 365), "%Y-%m-%d"),
            JsonString(JsonArray(listed, "schedules")->at(0).as_object(), "date"));
}

TEST_F(ListenerTest, StartsMissedWhileTheEngineWasOffAreReported) {
  ASSERT_EQ(200, Post("/api/recordings/schedule", Schedule("\"start\":\"09:00\",\"durationMins\":30,\"days\":[1,2]")).status);
  // No days and no date: the test treats this as a one-off at 11:00 today.
  ASSERT_EQ(200, Post("/api/recordings/schedule", Schedule("\"start\":\"11:00\",\"durationMins\":30")).status);
  TickAt(Monday(At(8, 0)));
  // The first engine runs one tick at 08:00; then it stops and the clock jumps to Tuesday 09:10.
  StopEngine();
  // Back on Tuesday at 09:10: Monday 09:00 and the one-off 11:00 passed
  // unseen; Tuesday's 09:00 still runs and starts late.
  TickAt(Monday(At(9, 10), 1));
  json::array history = History();
  ASSERT_EQ(2u, history.size()) << ToJson(history);
  for (const json::value &entry : history) EXPECT_EQ("missed", JsonString(entry.as_object(), "outcome"));
  // At 09:10, Tuesday's 09:00 slot is still inside its 30 minutes, so one request reaches the
  // station.
  EXPECT_TRUE(WaitFor([&] { return radio_.Requests().size() == 1; }));
  std::vector<std::string> notices = Notices();
  // Each of the two missed starts raises its own notice.
  EXPECT_EQ(2, std::count_if(notices.begin(), notices.end(), [](const std::string &n) {
              return n.find("was missed: the engine was not running") != std::string::npos;
            }));
  // The one-off is gone from the list; the outcome stays in the store.
  EXPECT_EQ(1u, JsonArray(Call("GET", "/api/recordings/schedule").Json(), "schedules")->size());
  // Reads the store directly: the missed outcome is saved in the recordingSchedule section.
  EXPECT_NE(std::string::npos, db_->GetSection("recordingSchedule", "").find("\"missed\""));
  // Reported once.
  TickAt(Monday(At(9, 11), 1));
  EXPECT_EQ(2u, History().size());
}

TEST(SleepTimer, CountsDownAndEnds) {
  std::int64_t now = 1'000'000;
  SleepTimer timer([&] { return now; });
  EXPECT_EQ("{\"active\":false}", timer.Json());
  // The timer reads its time from the lambda, so moving `now` moves it. SetMinutes(0, 10) and
  // SetMinutes(24 * 60 + 1, 10) return true and SetMinutes(30, 500) false. After the last call the
  // timer has 30 * 60000 = 1,800,000 ms left, and the 500-second fade reads back as kMaxFadeSecs.
  EXPECT_TRUE(timer.SetMinutes(0, 10));
  EXPECT_TRUE(timer.SetMinutes(24 * 60 + 1, 10));
  EXPECT_FALSE(timer.SetMinutes(30, 500));
  json::object state = ParseObjectOrEmpty(timer.Json());
  EXPECT_EQ(1'800'000, JsonInt(state, "remainingMs"));
  EXPECT_EQ(SleepTimer::kMaxFadeSecs, JsonInt(state, "fadeSecs"));
  // Ten minutes on, 20 minutes remain (1,200,000 ms); at thirty the timer reads inactive again
  // with no further call.
  now += 10 * 60'000;
  EXPECT_EQ(1'200'000, JsonInt(ParseObjectOrEmpty(timer.Json()), "remainingMs"));
  now += 20 * 60'000;
  EXPECT_EQ("{\"active\":false}", timer.Json());

  // A blank title returns true and a real one false; the track mode then reports that title and
  // kTrackLimitMinutes as its remaining time.
  EXPECT_TRUE(timer.SetEndOfTrack("  ", "http://x/", 5));
  EXPECT_FALSE(timer.SetEndOfTrack("Artist - Song", "http://x/", 5));
  state = ParseObjectOrEmpty(timer.Json());
  EXPECT_EQ("track", JsonString(state, "mode"));
  EXPECT_EQ("Artist - Song", JsonString(state, "title"));
  EXPECT_EQ(SleepTimer::kTrackLimitMinutes * 60'000, JsonInt(state, "remainingMs"));
  timer.Cancel();
  EXPECT_EQ("{\"active\":false}", timer.Json());
}

TEST_F(ListenerTest, SleepTimerIsKeptByTheEngine) {
  // 0 minutes is refused; 15 minutes with a 20-second fade is taken.
  EXPECT_EQ(400, Post("/api/sleep", "{\"minutes\":0}").status);
  ASSERT_EQ(200, Post("/api/sleep", "{\"minutes\":15,\"fadeSecs\":20}").status);
  // Moves the clock without a tick; the status alone then shows 15 - 1 = 14 minutes left, 840,000
  // ms.
  now_ = now_ + 60;
  // A page loaded again asks and finds it.
  json::object sleep = *JsonObject(Call("GET", "/api/listener/status").Json(), "sleep");
  EXPECT_TRUE(JsonBool(sleep, "active"));
  EXPECT_EQ(14 * 60'000, JsonInt(sleep, "remainingMs"));
  ASSERT_EQ(200, Post("/api/sleep/cancel", "").status);
  // The default of true makes a missing active member fail the check.
  EXPECT_FALSE(JsonBool(*JsonObject(Call("GET", "/api/sleep").Json(), "sleep"), "active", true));
}

TEST_F(ListenerTest, AlarmRingsOnItsDaysWithThePresetsStation) {
  now_ = Monday(At(6, 0));
  // presets lists st_a then st_b, and stations holds only st_b, so preset 2 resolves to Morning
  // FM.
  db_->PutSection("presets", "[\"st_a\",\"st_b\"]");
  db_->PutSection("stations", "[{\"id\":\"st_b\",\"name\":\"Morning FM\",\"url\":\"http://127.0.0.1:9/b\"}]");
  struct Case {
    const char *body, *error;
  };
  // Each refusal is checked only by the text of its message.
  for (const Case &c : std::initializer_list<Case>{{"{\"time\":\"7am\",\"preset\":1}", "HH:MM"},
                                                    {"{\"time\":\"07:00\",\"preset\":13}", "1 to 12"},
                                                    {"{\"time\":\"07:00\"}", "station or a preset"},
                                                    {"{\"time\":\"07:00\",\"preset\":1,\"volumeTo\":101}", "0 to 100"}})
    EXPECT_NE(std::string::npos, Post("/api/alarms", c.body).body.find(c.error)) << c.body;

  Answer saved = Post("/api/alarms", "{\"label\":\"Work\",\"time\":\"07:00\",\"days\":[1,2],\"preset\":2,"
                                     "\"volumeFrom\":5,\"volumeTo\":60,\"rampSecs\":90}");
  ASSERT_EQ(200, saved.status) << saved.body;
  json::object alarm = JsonArray(saved.Json(), "alarms")->at(0).as_object();
  const std::string id = JsonString(alarm, "id");
  // Saved at 06:00 for 07:00, the alarm is 3600 seconds ahead.
  EXPECT_EQ(3600, JsonInt(alarm, "inSecs"));
  EXPECT_NE(std::string::npos, db_->GetSection("alarms", "").find("\"Work\""));

  TickAt(Monday(At(6, 59)) + 59);
  EXPECT_TRUE(Opened().empty());
  // 06:59:59 opened nothing; the ticks at 07:00:02 and 07:00:03 must open the page only once
  // between them.
  TickAt(Monday(At(7, 0)) + 2);
  TickAt(Monday(At(7, 0)) + 3);
  // No page was open: the application is opened at the alarm, once.
  ASSERT_EQ(std::vector<std::string>{"http://127.0.0.1:19029/#alarm/" + id}, Opened());
  json::object ringing = *JsonObject(Call("GET", "/api/listener/status").Json(), "alarm");
  EXPECT_EQ("http://127.0.0.1:9/b", JsonString(ringing, "stationUrl"));
  EXPECT_EQ("Morning FM", JsonString(ringing, "stationName"));
  EXPECT_EQ(90, JsonInt(ringing, "rampSecs"));
  EXPECT_EQ("Work: Waking you with Morning FM.", Notices().back());

  // The station did not answer: the page plays the tone and says so.
  ASSERT_EQ(200, Post("/api/alarms/outcome", "{\"id\":\"" + id + "\",\"outcome\":\"fallback\",\"error\":\"HTTP 404\"}").status);
  EXPECT_EQ("Work: Morning FM did not answer (HTTP 404): playing the alarm tone instead.", Notices().back());
  ASSERT_EQ(200, Post("/api/alarms/dismiss", "").status);
  EXPECT_EQ(nullptr, JsonObject(Call("GET", "/api/listener/status").Json(), "alarm"));

  // Tuesday, with a page open that asks for the status: it takes the alarm
  // itself, nothing is opened. Wednesday is not one of its days.
  now_ = Monday(At(7, 0), 1) - 5;
  Call("GET", "/api/listener/status");
  TickAt(Monday(At(7, 0), 1) + 1);
  EXPECT_EQ(1u, Opened().size());
  EXPECT_TRUE(JsonObject(Call("GET", "/api/listener/status").Json(), "alarm"));
  Post("/api/alarms/dismiss", "");
  // Wednesday 07:00:01 rings nothing, since the alarm's days are Monday and Tuesday.
  TickAt(Monday(At(7, 0), 2) + 1);
  EXPECT_EQ(nullptr, JsonObject(Call("GET", "/api/listener/status").Json(), "alarm"));
}

}  // namespace
}  // namespace zavora::test
