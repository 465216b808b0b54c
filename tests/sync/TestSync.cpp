/*
 * Tests the cloud sync: which queued actions may be replayed, how a sync run pushes local state to
 * a fake maker's service and replays the actions it hands back, and the sync's own export, import
 * and inbox routes. The SyncTest fixture wires a SuiteCore, the staff access gate and one route
 * table, so every request goes through the same Dispatch with staff_ as gate. This holds for the
 * test's Call and for the sync's own dispatcher alike. Fake state routes record each call in
 * local_ and answer with statuses the test scripts. The fake push route returns vendor_body_ on
 * the first push after each Vendor call and after_first_push_ from then on.
 */
#include "access/TZavoraStaffAccess.hpp"
#include "common/Files.hpp"
#include "common/Text.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/TZavoraNotifications.hpp"
#include "sync/SyncActions.hpp"
#include "sync/TZavoraSync.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>

using namespace zavora;
using namespace zavora::test;

// Each case feeds one queued element to ReplayableAction and checks whether it is accepted and, if
// so, the method and body it would replay. Accepted elements are POST or PUT to exactly one of the
// three state paths. The method is trimmed and upper-cased, and POST is used when it is missing. A
// string body is kept as it is and an object body is serialized. Any other body, or none, becomes
// "{}".
TEST(SyncActions, OnlyTheThreeStateRoutesReplay) {
  // runs says whether the element is accepted; method and body are what the accepted action would
  // send and are not checked when runs is false.
  struct Case {
    const char *element;
    bool runs;
    const char *method;
    const char *body;
  };
  // Refused: other methods, other routes, trailing or doubled slashes, percent escapes, dot
  // segments, queries, fragments, backslashes, control characters inside the path, upper case,
  // absolute URLs, a missing path and an element that is not an object.
  for (const Case &c : std::initializer_list<Case>{
           {R"({"path":"/api/state/put"})", true, "POST", "{}"},
           {R"({"method":" put ","path":" /api/settings ","body":{"theme":"dark"}})", true, "PUT", R"({"theme":"dark"})"},
           {R"({"method":"post","path":"/api/preset","body":"{\"preset\":\"talk_news\"}"})", true, "POST",
            R"({"preset":"talk_news"})"},
           {R"({"path":"/api/preset","body":42})", true, "POST", "{}"},
           {R"({"method":"GET","path":"/api/settings"})", false, "", ""},
           {R"({"method":"DELETE","path":"/api/state/put"})", false, "", ""},
           {R"({"method":"PATCH","path":"/api/settings"})", false, "", ""},
           {R"({"path":"/api/zavora/sync/import"})", false, "", ""},
           {R"({"path":"/api/zavora/integrations"})", false, "", ""},
           {R"({"path":"/api/zavora/rbac/save"})", false, "", ""},
           {R"({"path":"/api/media/delete"})", false, "", ""},
           {R"({"path":"/api/state/put/"})", false, "", ""},
           {R"({"path":"/api//settings"})", false, "", ""},
           {R"({"path":"//api/settings"})", false, "", ""},
           {R"({"path":"/api/%73ettings"})", false, "", ""},
           {R"({"path":"/api/state/../settings"})", false, "", ""},
           {R"({"path":"/api/settings?_zvr_tok=x"})", false, "", ""},
           {R"({"path":"/api/settings#top"})", false, "", ""},
           {R"({"path":"/api\\settings"})", false, "", ""},
           {R"({"path":"/api/sett\u0000ings"})", false, "", ""},
           {R"({"path":"/api/settings\u0000"})", true, "POST", "{}"},  // blanks around are trimmed
           {R"({"path":"/api/set\ntings"})", false, "", ""},
           {R"({"path":"/API/SETTINGS"})", false, "", ""},
           {R"({"path":"http://127.0.0.1:19029/api/settings"})", false, "", ""},
           {R"({"method":"POST"})", false, "", ""},
           {R"("/api/settings")", false, "", ""},
       }) {
    // ParseJson's result is dereferenced without a check, so every element in the table must parse
    // as JSON.
    std::optional<ReplayAction> action = ReplayableAction(*ParseJson(c.element));
    // ASSERT ends the test at the first wrong acceptance, so the method and body checks never run
    // on an element that should have been refused.
    ASSERT_EQ(c.runs, action.has_value()) << c.element;
    if (!action) continue;
    EXPECT_EQ(c.method, action->method) << c.element;
    EXPECT_EQ(c.body, action->body) << c.element;
  }
}

namespace {

// The local API as the sync sees it: fake state routes (whose answers a test
// scripts) behind the real access gate, and the sync's own routes, all
// dispatched in process as the engine does. The maker's service is a fake
// server on 127.0.0.1.
class SyncTest : public ::testing::Test {
 protected:
  // One call as a fake state route received it, kept so tests can check the replay order, the
  // query that carries a sign-in token, and the body.
  struct Seen {
    std::string method, path, query, body;
  };

  // The core gets an app folder inside the temporary dir. The sync is built only after routes_
  // already holds the staff and fake state routes, and it then adds its own routes to the same
  // table.
  SyncTest() : core_("zavora-radio", "Zavora Radio: Live FM & World", dir_.Path() / "app", 19029), notifications_(core_),
               staff_(core_, notifications_) {
    staff_.AddRoutes(routes_);
    // staff_ is both the gate the core is given and the gate passed to every Dispatch below.
    core_.SetAccessGate(&staff_);
    // The fake state read answers with whatever state_status_ and state_body_ the test has set, so
    // cases can make it fail or return something that is not an object.
    routes_.Add("GET", "/api/state", Permission::kOpen, [this](const HttpRequest &, HttpResponse &r) {
      std::lock_guard<std::mutex> guard(mutex_);
      SendJson(r, state_status_, state_body_);
    });
    // Fake write routes for the three replayable paths. /api/state/put needs create-or-edit
    // permission and the other two need manage-settings, which is why the cashier in the staff
    // test may run the first but not a settings change.
    for (const char *path : {"/api/state/put", "/api/settings", "/api/preset"}) {
      Permission permission = std::string(path) == "/api/state/put" ? Permission::kCreateOrEdit : Permission::kManageSettings;
      // path points at a string literal, which lives for the whole program, so capturing the
      // pointer in the lambda stays valid after the loop ends.
      routes_.Add("POST", path, permission, [this, path](const HttpRequest &q, HttpResponse &r) {
        std::lock_guard<std::mutex> guard(mutex_);
        local_.push_back({q.method, q.path, q.query, q.body});
        // A status scripted in statuses_ for this path wins, otherwise 200. Any status of 300 or
        // above gets an error body, which lets tests provoke both server errors and refusals.
        auto scripted = statuses_.find(path);
        int status = scripted != statuses_.end() ? scripted->second : 200;
        SendJson(r, status, status < 300 ? "{\"ok\":true}" : "{\"ok\":false,\"error\":\"no\"}");
      });
    }
    TZavoraSync::Options options;
    // staff_access_on reads staff_on_ each time it is asked, so a test can flip staff access
    // between syncs without rebuilding the sync.
    options.vendor_base = vendor_.Url("");
    options.staff_access_on = [this] { return staff_on_.load(); };
    sync_ = std::make_unique<TZavoraSync>(core_, options);
    // The sync replays actions in process through the same route table and gate as the test's own
    // calls.
    sync_->SetDispatch([this](const HttpRequest &q, HttpResponse &r) { Dispatch(routes_, &staff_, q, r); });
    sync_->AddRoutes(routes_);
    // The server thread runs this handler while the test thread may be scripting through Vendor,
    // so the reply is built under mutex_.
    vendor_.Route("/api/suite/zavora-radio/cloud-sync/push", [this](const TestHttpServer::Request &) {
      std::lock_guard<std::mutex> guard(mutex_);
      TestHttpServer::Reply reply{vendor_status_, {{"Content-Type", "application/json"}}, vendor_body_, {}};
      vendor_body_ = after_first_push_;  // the queue is handed over once
      return reply;
    });
  }

  // Dispatches one request as a client of the local API would. query carries the _zvr_tok sign-in
  // token when a test passes one.
  HttpResponse Call(const std::string &method, const std::string &path, const std::string &body = "",
                    const std::string &query = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    HttpResponse response;
    Dispatch(routes_, &staff_, request, response);
    return response;
  }
  // Scripts the push endpoint: status and body for the next push, and later for every push after
  // it. The default later body is an empty queue, so a run's follow-up push brings nothing new to
  // replay.
  void Vendor(int status, std::string body, std::string later = R"({"ok":true,"queued_actions":[]})") {
    std::lock_guard<std::mutex> guard(mutex_);
    vendor_status_ = status;
    vendor_body_ = std::move(body);
    after_first_push_ = std::move(later);
  }
  // Parses the body of every request the fake service has received so far, in order, whatever its
  // path.
  std::vector<json::object> Pushes() {
    std::vector<json::object> pushes;
    for (const auto &request : vendor_.Requests()) pushes.push_back(ParseObjectOrEmpty(request.body));
    return pushes;
  }
  // Returns a copy taken under the lock, because fake routes append to local_ from whichever
  // thread dispatches.
  std::vector<Seen> Local() {
    std::lock_guard<std::mutex> guard(mutex_);
    return local_;
  }
  // Settings and the inbox of waiting actions as the core loads them from its stored files.
  json::object Settings() { return core_.LoadIntegrations(); }
  json::array Inbox() { return core_.LoadArray("zavora_sync_inbox.json"); }
  // Calls the cloud-now route with the room code and passkey in the body. Returns the answer body
  // and, when status is given, writes the answer's status there.
  std::string CloudNow(const std::string &code = "ab12", const std::string &password = "pass1",
                       const std::string &query = "", int *status = nullptr) {
    HttpResponse r = Call("POST", "/api/zavora/sync/cloud-now",
                          ToJson(json::object{{"syncRoomCode", code}, {"syncPasskey", password}}), query);
    if (status) *status = r.status;
    return r.body;
  }

  // Members are built in declaration order, so dir_ comes first: core_ is built from its path.
  TempDir dir_;
  SuiteCore core_;
  TZavoraNotifications notifications_;
  TZavoraStaffAccess staff_;
  RouteTable routes_;
  TestHttpServer vendor_;
  std::unique_ptr<TZavoraSync> sync_;
  // The sync reads this through staff_access_on while the test sets it.
  std::atomic<bool> staff_on_{false};

  std::mutex mutex_;  // guards the fields below
  int state_status_ = 200;
  // Default state has the light theme; the queued-actions test checks that the first push carries
  // this theme.
  std::string state_body_ = R"({"settings":{"theme":"light"},"favorites":[]})";
  std::map<std::string, int> statuses_;
  std::vector<Seen> local_;
  int vendor_status_ = 200;
  std::string vendor_body_ = R"({"ok":true,"queued_actions":[]})";
  std::string after_first_push_ = R"({"ok":true,"queued_actions":[]})";
};

}  // namespace

// Each case runs CloudSync on a fresh TZavoraSync against one scripted failure. It expects a
// status, a part of the answer body and a number of pushes, with no room code or last-sync time
// saved. A 4xx from the service is passed through with its body, and ok false under 200 becomes
// 422. An HTML error page gives 502 with a message. A failed or non-object local state gives 500
// before any push, and a passkey under 4 characters gives 422.
TEST_F(SyncTest, FailedSyncsAnswerAndChangeNothing) {
  struct Case {
    const char *label;
    int state_status;
    const char *state_body;
    int vendor_status;
    const char *vendor_body;
    bool vendor_closed;
    const char *password;
    int status;
    const char *answer_has;  // a part of the answer body
    // The number of requests reaching vendor_ during the case; the unreachable case sends its
    // request to the closed server, so vendor_ sees none.
    std::size_t pushes;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"service refuses the room", 200, "{}", 401, R"({"ok":false,"error":"Wrong room","hint":"x"})", false,
            "pass1", 401, R"({"ok":false,"error":"Wrong room","hint":"x"})", 1},
           {"service says no with 200", 200, "{}", 200, R"({"ok":false})", false, "pass1", 422, R"({"ok":false})", 1},
           {"service error page", 200, "{}", 502, "<html>Bad gateway</html>", false, "pass1", 502,
            "Could not complete Cloud Sync", 1},
           {"service not reachable", 200, "{}", 200, "", true, "pass1", 502, "Could not connect to Zavora Cloud Sync", 0},
           {"local error answer is not state", 500, R"({"ok":false,"error":"disk"})", 200,
            R"({"ok":true,"queued_actions":[]})", false, "pass1", 500, "Could not read local application state", 0},
           {"local answer not an object", 200, "[1,2]", 200, R"({"ok":true})", false, "pass1", 500,
            "Could not read local application state", 0},
           {"three-character password", 200, "{}", 200, R"({"ok":true})", false, "abc", 422, "at least 4 characters", 0},
       }) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<TestHttpServer> closed;
    std::string base = vendor_.Url("");
    if (c.vendor_closed) {
      // A port that answered a moment ago and is closed now.
      closed = std::make_unique<TestHttpServer>();
      base = closed->Url("");
      closed.reset();
    }
    // A separate sync per case lets the base point at the closed port while the fixture's sync_
    // stays as it is.
    TZavoraSync::Options options;
    options.vendor_base = base;
    TZavoraSync sync(core_, options);
    sync.SetDispatch([this](const HttpRequest &q, HttpResponse &r) { Dispatch(routes_, &staff_, q, r); });
    {
      std::lock_guard<std::mutex> guard(mutex_);
      state_status_ = c.state_status;
      state_body_ = c.state_body;
    }
    Vendor(c.vendor_status, c.vendor_body);
    // vendor_ keeps requests from every earlier case, so pushes are counted as a difference.
    const std::size_t before = vendor_.Requests().size();
    TZavoraSync::Answer answer = sync.CloudSync("room1", c.password, "", true);
    EXPECT_EQ(c.status, answer.status);
    EXPECT_TRUE(Contains(answer.body, c.answer_has)) << answer.body;
    EXPECT_EQ(c.pushes, vendor_.Requests().size() - before);
    // A failed run records nothing: neither the last-sync time nor the room code is saved.
    EXPECT_EQ("", JsonString(Settings(), "lastCloudSyncAt"));
    EXPECT_EQ("", JsonString(Settings(), "syncRoomCode"));
  }
}

// The queue mixes a settings change and two routes that are not replayable. It also holds a state
// write that the fake answers with 503, a preset that it answers with 422, and an element that is
// not an object. Only the settings change counts as applied, giving 1.
TEST_F(SyncTest, QueuedActionsRunOnceAndServerErrorsWaitInTheInbox) {
  const std::string queue = R"({"ok":true,"queued_actions":[
      {"method":"post","path":"/api/settings","body":{"theme":"dark"}},
      {"path":"/api/zavora/integrations","body":{"paystackSecretKey":"x"}},
      {"path":"/api/zavora/sync/import"},
      {"path":"/api/state/put","body":{"section":"favorites","data":[1]}},
      {"path":"/api/preset","body":{"preset":"talk_news"}},
      "not an action"]})";
  Vendor(200, queue);
  statuses_["/api/state/put"] = 503;
  statuses_["/api/preset"] = 422;

  int status = 0;
  // The room code is trimmed and upper-cased: "  ab12 " becomes "AB12" in the answer, in the push
  // and in the saved settings.
  json::object answer = ParseObjectOrEmpty(CloudNow("  ab12 ", "pass1", "", &status));
  EXPECT_EQ(200, status);
  EXPECT_EQ(1, JsonInt(answer, "appliedMobileActions"));
  EXPECT_EQ("AB12", JsonString(answer, "roomCode"));
  EXPECT_EQ("Cloud Sync completed (1 mobile action(s) merged).", JsonString(answer, "message"));

  // Only the three state routes ran; the 503 waits in the inbox, the 422 is gone.
  std::vector<Seen> local = Local();
  // Accepted actions reach their routes in queue order; refused ones never reach a route.
  ASSERT_EQ(3u, local.size());
  EXPECT_EQ("/api/settings", local[0].path);
  EXPECT_EQ("/api/state/put", local[1].path);
  EXPECT_EQ("/api/preset", local[2].path);
  ASSERT_EQ(1u, Inbox().size());
  EXPECT_EQ("/api/state/put", JsonString(Inbox()[0].as_object(), "path"));

  // First push takes the queue, the second reports the state after the action.
  std::vector<json::object> pushes = Pushes();
  // The first push still carries the light theme, because the dark setting went to a fake route
  // that never changes state_body_.
  ASSERT_EQ(2u, pushes.size());
  EXPECT_EQ("AB12", JsonString(pushes[0], "room_code"));
  EXPECT_TRUE(JsonBool(pushes[0], "consume_queue"));
  EXPECT_FALSE(JsonBool(pushes[1], "consume_queue"));
  EXPECT_EQ("light", JsonString(*JsonObject(*JsonObject(pushes[0], "state"), "settings"), "theme"));
  EXPECT_EQ("AB12", JsonString(Settings(), "syncRoomCode"));
  // After a successful run the passkey is saved next to the room code, together with a last-sync
  // time.
  EXPECT_EQ("pass1", JsonString(Settings(), "syncPasskey"));
  EXPECT_NE("", JsonString(Settings(), "lastCloudSyncAt"));

  // Next time the waiting action runs first, before the newly queued one.
  statuses_.clear();
  // All routes now answer 200. The applied count includes the action that waited in the inbox: 1
  // waiting plus 1 new gives 2.
  Vendor(200, R"({"ok":true,"queued_actions":[{"path":"/api/preset","body":{"preset":"gospel_worship"}}]})");
  answer = ParseObjectOrEmpty(CloudNow());
  EXPECT_EQ(2, JsonInt(answer, "appliedMobileActions"));
  local = Local();
  ASSERT_EQ(5u, local.size());
  EXPECT_EQ("/api/state/put", local[3].path);
  // The waiting action keeps its original body while it sits in the inbox.
  EXPECT_EQ(R"({"section":"favorites","data":[1]})", local[3].body);
  EXPECT_EQ("/api/preset", local[4].path);
  EXPECT_TRUE(Inbox().empty());
}

// With an empty queue there is no follow-up push, and the one push is sent as JSON.
TEST_F(SyncTest, NothingQueuedMeansOnePush) {
  json::object answer = ParseObjectOrEmpty(CloudNow());
  EXPECT_EQ(0, JsonInt(answer, "appliedMobileActions"));
  EXPECT_EQ(1u, vendor_.Requests().size());
  EXPECT_EQ("application/json", vendor_.Requests()[0].Header("Content-Type"));
}

// Saves staff settings with an admin and a cashier, signs in as the cashier, then syncs with and
// without the token. Replayed actions carry the caller's token, so the signed-in user's
// permissions decide which ones run. What that user may not run waits in the inbox.
TEST_F(SyncTest, WithStaffAccessTheCallersTokenRunsTheActionsAndTheBackgroundLeavesTheQueue) {
  // Staff access on; a cashier may create and edit but not change settings.
  HttpResponse saved = Call("POST", "/api/zavora/rbac/save", R"({"enabled":true,"users":[
      {"id":"usr-admin","name":"Owner","roleId":"admin","pin":"1234"},
      {"id":"u1","name":"Cashier","roleId":"cashier","pin":"2468"}]})");
  ASSERT_EQ(200, saved.status) << saved.body;
  // Both switches are on: the saved staff document turns the gate on, and staff_on_ tells the
  // sync.
  staff_on_ = true;
  const std::string token =
      JsonString(ParseObjectOrEmpty(Call("POST", "/api/zavora/rbac/login", R"({"userId":"u1","pin":"2468"})").body),
                 "token");
  ASSERT_FALSE(token.empty());

  int status = 0;
  CloudNow("ab12", "pass1", "", &status);
  EXPECT_EQ(401, status);  // the route itself needs a sign-in

  Vendor(200, R"({"ok":true,"queued_actions":[{"path":"/api/state/put","body":{}},{"path":"/api/settings","body":{}}]})");
  // The token travels in the query as _zvr_tok and is passed on to each replayed request, as the
  // recorded query shows.
  json::object answer = ParseObjectOrEmpty(CloudNow("ab12", "pass1", "_zvr_tok=" + token, &status));
  EXPECT_EQ(200, status);
  EXPECT_EQ(1, JsonInt(answer, "appliedMobileActions"));  // the settings change was the cashier's to refuse
  ASSERT_EQ(1u, Local().size());
  EXPECT_EQ("_zvr_tok=" + token, Local()[0].query);
  // It waits for somebody who may apply it, listed for members only.
  ASSERT_EQ(1u, Inbox().size());
  EXPECT_EQ("/api/settings", JsonString(Inbox()[0].as_object(), "path"));
  // Without a token the inbox route answers 200 with an empty list rather than refusing; with the
  // cashier's token it lists the waiting action.
  EXPECT_EQ(R"({"ok":true,"actions":[]})", Call("GET", "/api/zavora/sync/inbox").body);
  EXPECT_EQ(R"({"ok":true,"actions":[{"path":"/api/settings","body":{}}]})",
            Call("GET", "/api/zavora/sync/inbox", "", "_zvr_tok=" + token).body);
  // Syncing again as the cashier leaves the settings change waiting, because it is still not the
  // cashier's to apply.
  CloudNow("ab12", "pass1", "_zvr_tok=" + token, &status);
  EXPECT_EQ(200, status);
  EXPECT_EQ(1u, Inbox().size());

  // The background sync has no sign-in: it shares the state, takes nothing.
  json::object settings = Settings();
  // The background sync is enabled through the saved settings, which already hold the room code
  // and passkey from the runs above.
  settings["cloudSyncEnabled"] = true;
  core_.Save("zavora_integrations.json", settings);
  Vendor(200, R"({"ok":true,"queued_actions":[{"path":"/api/state/put","body":{}}]})");
  const std::size_t before = vendor_.Requests().size();
  sync_->RunBackgroundSync();
  std::vector<json::object> pushes = Pushes();
  // Exactly one push, and it leaves the queue with the service, so no local route is called.
  ASSERT_EQ(before + 1, pushes.size());
  EXPECT_FALSE(JsonBool(pushes.back(), "consume_queue"));
  EXPECT_EQ(1u, Local().size());

  // With staff access off it takes the queue and runs it.
  staff_on_ = false;
  // The sync's switch and the gate's saved document are both turned off.
  json::object document = core_.LoadObject("zavora_rbac.json");
  document["enabled"] = false;
  core_.Save("zavora_rbac.json", document);
  Vendor(200, R"({"ok":true,"queued_actions":[{"path":"/api/state/put","body":{}}]})");
  sync_->RunBackgroundSync();
  // The push at index before + 1 is this run's first one, and it takes the queue.
  EXPECT_TRUE(JsonBool(Pushes()[before + 1], "consume_queue"));
  ASSERT_EQ(3u, Local().size());  // the waiting settings change first
  // Local()[0] is the cashier's earlier state write, [1] the settings change from the inbox and
  // [2] the newly queued state write.
  EXPECT_EQ("/api/settings", Local()[1].path);
  EXPECT_TRUE(Inbox().empty());
}

// The owner discards what waits, one action by its content or all of them.
TEST_F(SyncTest, WaitingActionsAreDiscardedByContent) {
  // Two settings entries differ only by their body, so discarding must compare whole actions, not
  // paths.
  const json::array waiting{json::object{{"path", "/api/settings"}, {"body", json::object{{"a", 1}}}},
                            json::object{{"path", "/api/preset"}}, json::object{{"path", "/api/settings"}}};
  core_.Save("zavora_sync_inbox.json", waiting);
  auto discard = [&](const std::string &body) {
    HttpResponse r = Call("POST", "/api/zavora/sync/inbox/discard", body);
    EXPECT_EQ(200, r.status) << r.body;
    return ToJson(*JsonArray(ParseObjectOrEmpty(r.body), "actions"));
  };
  // Discarding the preset action removes only the entry equal to it; both settings entries stay,
  // the one with a body and the one without.
  EXPECT_EQ(R"([{"path":"/api/settings","body":{"a":1}},{"path":"/api/settings"}])",
            discard(R"({"action":{"path":"/api/preset"}})"));
  EXPECT_EQ(R"([{"path":"/api/settings","body":{"a":1}},{"path":"/api/settings"}])",
            discard(R"({"action":{"path":"/api/preset"}})"));  // gone already: nothing changes
  // A body with neither action nor all discards nothing and still answers 200.
  EXPECT_EQ(R"([{"path":"/api/settings","body":{"a":1}},{"path":"/api/settings"}])", discard("{}"));
  // all empties the inbox, both in the answer and in the stored file.
  EXPECT_EQ("[]", discard(R"({"all":true})"));
  EXPECT_TRUE(Inbox().empty());
}

// The first push blocks inside the fake service until the test releases it, so the second
// CloudSync starts while the first is still running. That second call gets 409 at once instead of
// waiting. Once released, the first call and a later third one both end with 200, so the first run
// does not lock out later ones.
TEST_F(SyncTest, OneSyncAtATime) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // exchange lets only the very first push block; every later push passes straight through.
  std::atomic<bool> first{true};
  vendor_.Route("/api/suite/zavora-radio/cloud-sync/push", [&](const TestHttpServer::Request &) {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    return TestHttpServer::Reply{200, {}, R"({"ok":true})", {}};
  });
  // std::launch::async runs the first sync on its own thread, so this thread is free to start the
  // second.
  auto running = std::async(std::launch::async, [&] { return sync_->CloudSync("room1", "pass1", "", true); });
  // Waiting for entered makes sure the first sync is inside its push before the second one starts.
  entered.get_future().wait();
  TZavoraSync::Answer second = sync_->CloudSync("room1", "pass1", "", true);
  EXPECT_EQ(409, second.status);
  release.set_value();
  EXPECT_EQ(200, running.get().status);
  EXPECT_EQ(200, sync_->CloudSync("room1", "pass1", "", true).status);
}

// Export carries the app slug, the machine id and the state. Import counts only the actions whose
// route answered with success. The settings and preset writes count. The staff save is not among
// the replayable routes, and the PUT finds no route.
TEST_F(SyncTest, ExportAndImport) {
  json::object exported = ParseObjectOrEmpty(Call("GET", "/api/zavora/sync/export").body);
  EXPECT_EQ("zavora-radio", JsonString(exported, "appSlug"));
  EXPECT_EQ(core_.MachineId(), JsonString(exported, "machineId"));
  ASSERT_NE(nullptr, JsonObject(exported, "state"));

  HttpResponse imported = Call("POST", "/api/zavora/sync/import", R"({"actions":[
      {"path":"/api/settings","body":{"a":1}},
      {"path":"/api/zavora/rbac/save","body":{"enabled":true}},
      {"method":"PUT","path":"/api/state/put"},
      {"path":"/api/preset"}]})");
  json::object answer = ParseObjectOrEmpty(imported.body);
  EXPECT_EQ(2, JsonInt(answer, "appliedCount"));  // the PUT has no route: 404, not counted
  EXPECT_NE(nullptr, JsonObject(answer, "state"));
  // Two fake-route calls recorded: the settings write and the preset.
  EXPECT_EQ(2u, Local().size());

  // An error answer of the state route is never passed off as the state.
  {
    std::lock_guard<std::mutex> guard(mutex_);
    state_status_ = 500;
    state_body_ = R"({"ok":false,"error":"disk"})";
  }
  // With the state read answering 500, both export and import answer without a state member.
  EXPECT_EQ(nullptr, JsonMember(ParseObjectOrEmpty(Call("GET", "/api/zavora/sync/export").body), "state"));
  EXPECT_EQ(nullptr, JsonMember(ParseObjectOrEmpty(Call("POST", "/api/zavora/sync/import", "{}").body), "state"));
}
