// Staff access over the real HTTP server: the gate covers the engine's own
// state routes and the media routes, not only the suite's; the routes that
// answer a caller in part ask it who is signed in.
#include "common/Json.hpp"
#include "common/Text.hpp"
#include "outside/NetworkAddress.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

using namespace zavora;
using namespace zavora::test;

namespace {

constexpr const char *kRestricted =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"This action is restricted by your administrator.\"}";
constexpr const char *kReadOnly =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account has read-only access and cannot create or modify "
    "records.\"}";

constexpr const char *kSignIn =
    "{\"ok\":false,\"rbacRequired\":true,\"error\":\"Please sign in with your staff account to perform this "
    "action.\"}";

// The engine, with the maker's service and the payment providers played by
// one fake server.
EngineProcess::Options WithFakeServices(const TestHttpServer &services) {
  EngineProcess::Options options;
  options.env = {{"ZAVORA_API_BASE", services.Url("")}, {"ZAVORA_PROVIDER_BASE", services.Url("")}};
  return options;
}

class AccessGate : public ::testing::Test {
 protected:
  AccessGate() : engine_(WithFakeServices(services_)) {}

  void SetUp() override {
    std::filesystem::remove(engine_.AppDir() / "ui" / "stations_seed.json");
    ASSERT_TRUE(engine_.Start()) << engine_.Output();
    json::array users{
        json::object{{"id", "usr-admin"}, {"name", "Owner"}, {"username", "owner"}, {"roleId", "admin"}, {"pin", "1234"}},
        json::object{{"id", "cash"}, {"name", "Cashier"}, {"roleId", "cashier"}, {"pin", "2468"}},
        json::object{{"id", "view"}, {"name", "Viewer"}, {"roleId", "viewer"}, {"pin", "1357"}}};
    HttpResult saved = Post(engine_.Url("/api/zavora/rbac/save"),
                            ToJson(json::object{{"enabled", true}, {"users", users}}));
    ASSERT_EQ(200, saved.status) << saved.body;
  }
  std::string SignIn(const std::string &user, const std::string &pin) {
    HttpResult r = Post(engine_.Url("/api/zavora/rbac/login"), ToJson(json::object{{"userId", user}, {"pin", pin}}));
    EXPECT_EQ(200, r.status) << r.body;
    return JsonString(ParseObjectOrEmpty(r.body), "token");
  }
  std::string Settings() { return ToJson(*JsonObject(ParseObjectOrEmpty(Get(engine_.Url("/api/state")).body), "settings")); }
  // `path` with the token in its query ("" for none).
  std::string As(const std::string &token, const std::string &path) {
    if (token.empty()) return engine_.Url(path);
    return engine_.Url(path + (Contains(path, "?") ? "&" : "?") + "_zvr_tok=" + token);
  }

  TestHttpServer services_;
  EngineProcess engine_;
};

}  // namespace

// Each member keeps their own display and playback settings; the shop's
// settings (network access, catalogue, folders, devices) stay with who may
// manage settings, and a write that names any of them writes nothing.
TEST_F(AccessGate, CashierChangesPersonalSettingsOnly) {
  const std::string before = Settings();
  const std::string cashier = SignIn("cash", "2468");
  for (const char *body : {R"({"lanAccess":true})", R"({"volume":11,"catalogueSource":"http://x/"})",
                           R"({"theme":"dark","musicFolder":"/tmp"})"}) {
    HttpResult refused = Post(engine_.Url("/api/settings?_zvr_tok=" + cashier), body);
    EXPECT_EQ(403, refused.status) << body;
    EXPECT_EQ(kRestricted, refused.body) << body;
    EXPECT_EQ("application/json; charset=utf-8", refused.Header("Content-Type"));
    EXPECT_EQ("close", refused.Header("Connection"));
  }
  HttpResult by_body = Post(engine_.Url("/api/settings"), "{\"lanAccess\":true,\"_zvrToken\":\"" + cashier + "\"}");
  EXPECT_EQ(403, by_body.status);
  EXPECT_EQ(before, Settings());

  // Theme, equaliser, volume and the like: every role, the viewer too.
  const std::string viewer = SignIn("view", "1357");
  EXPECT_EQ(200, Post(engine_.Url("/api/settings?_zvr_tok=" + cashier),
                      R"({"theme":"dark","volume":0.4,"eqPreset":"bass","eqBands":[1,2,3,4,5,6,7,8,9,0],"bassBoost":2})")
                     .status);
  EXPECT_EQ(200, Post(engine_.Url("/api/settings?_zvr_tok=" + viewer), R"({"audioBufferMode":"stable"})").status);
  EXPECT_EQ(200, Post(engine_.Url("/api/preset?_zvr_tok=" + viewer), R"({"preset":"talk_news"})").status);
  json::object settings = ParseObjectOrEmpty(Settings());
  EXPECT_EQ("dark", JsonString(settings, "theme"));
  EXPECT_EQ("stable", JsonString(settings, "audioBufferMode"));
  EXPECT_EQ("talk_news", JsonString(settings, "preset"));

  // The owner may change the shop's; nobody signed in is asked to sign in.
  const std::string owner = SignIn("owner", "1234");
  EXPECT_EQ(200, Post(engine_.Url("/api/settings?_zvr_tok=" + owner), "{\"lanAccess\":false}").status);
  HttpResult anonymous = Post(engine_.Url("/api/settings"), "{\"volume\":12}");
  EXPECT_EQ(401, anonymous.status);
  EXPECT_TRUE(JsonBool(ParseObjectOrEmpty(anonymous.body), "rbacRequired"));
}

TEST_F(AccessGate, ViewerIsRefusedAStationWriteAndMediaActions) {
  const std::string viewer = SignIn("view", "1357");
  const std::string state = Get(engine_.Url("/api/state")).body;
  HttpResult put = Post(engine_.Url("/api/state/put?_zvr_tok=" + viewer),
                        "{\"section\":\"customStations\",\"data\":[{\"id\":\"x\",\"name\":\"Mine\"}]}");
  EXPECT_EQ(403, put.status);
  EXPECT_EQ(kReadOnly, put.body);
  HttpResult record = Post(engine_.Url("/api/media/record/start?_zvr_tok=" + viewer), "{\"url\":\"http://x/\"}");
  EXPECT_EQ(403, record.status);
  EXPECT_EQ(kReadOnly, record.body);
  EXPECT_EQ(state, Get(engine_.Url("/api/state")).body);

  // Reading stays open, and signing out ends the token.
  EXPECT_EQ(200, Get(engine_.Url("/api/state?_zvr_tok=" + viewer)).status);
  EXPECT_EQ(200, Post(engine_.Url("/api/zavora/rbac/logout"), "{\"token\":\"" + viewer + "\"}").status);
  EXPECT_EQ(401, Post(engine_.Url("/api/state/put?_zvr_tok=" + viewer), "{}").status);
}

// A state write needs what each section it names needs: the settings, the
// presets and the catalogue are for who may change settings, the listener's
// sections ask what their own routes ask, the listener's lists stay open to
// who may create or edit. A refused write writes none of its sections.
TEST_F(AccessGate, StateWritesNeedWhatTheirSectionsNeed) {
  const std::map<std::string, std::string> tokens = {
      {"none", ""}, {"owner", SignIn("owner", "1234")}, {"cash", SignIn("cash", "2468")}, {"view", SignIn("view", "1357")}};
  struct Case {
    const char *who;
    const char *body;
    int status;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"cash", R"({"section":"settings","data":{"volume":3}})", 403},
           {"cash", R"({"section":" presets ","data":[]})", 403},
           {"cash", R"({"section":"stations","data":[]})", 403},
           {"cash", R"({"patch":{"recent":[],"settings":{"volume":3}}})", 403},
           {"cash", R"({"recent":[],"stations":[]})", 403},
           {"cash", R"({"section":"settings"})", 200},  // writes nothing
           {"cash", R"({"section":"alarms","data":[]})", 200},
           {"cash", R"({"section":"recordingSchedule","data":{"schedules":[],"history":[]}})", 200},
           {"cash", R"({"section":"favorites","data":[]})", 200},
           {"cash", R"({"patch":{"recent":[],"customStations":[]}})", 200},
           {"view", R"({"section":"favorites","data":[]})", 403},
           {"view", R"({"section":"settings","data":{"volume":3}})", 403},
           {"none", R"({"section":"settings","data":{"volume":3}})", 401},
           {"owner", R"({"section":"presets","data":[]})", 200},
           {"owner", R"({"settings":{"volume":4},"recent":[]})", 200},
           {"owner", R"({"section":"stations","data":[]})", 200},
       }) {
    const std::string before = Get(engine_.Url("/api/state")).body;
    HttpResult put = Post(As(tokens.at(c.who), "/api/state/put"), c.body);
    EXPECT_EQ(c.status, put.status) << c.who << " " << c.body << " " << put.body;
    if (c.status == 403 && std::string(c.who) == "cash") {
      EXPECT_EQ(kRestricted, put.body) << c.body;
    }
    if (c.status == 401) {
      EXPECT_EQ(kSignIn, put.body);
    }
    if (c.status != 200) {
      EXPECT_EQ(before, Get(engine_.Url("/api/state")).body) << c.who << " " << c.body;
    }
  }
  EXPECT_EQ(4, JsonInt(ParseObjectOrEmpty(Settings()), "volume"));

  // The catalogue refresh replaces the catalogue too.
  HttpResult refresh = Post(As(tokens.at("cash"), "/api/stations/catalogue/refresh"), "{}");
  EXPECT_EQ(403, refresh.status);
  EXPECT_EQ(kRestricted, refresh.body);
  EXPECT_EQ(400, Post(As(tokens.at("owner"), "/api/stations/catalogue/refresh"), "{}").status);  // no source yet
}

// A phone's changes that the cashier who syncs may not make wait in the inbox
// (listed for members, discarded only by who may change settings) until the
// owner syncs.
TEST_F(AccessGate, TeamSyncKeepsWhatTheCallerMayNotApply) {
  std::mutex mutex;
  std::string queue = R"({"ok":true,"queued_actions":[
      {"path":"/api/settings","body":{"volume":6,"lanAccess":true}},
      {"path":"/api/state/put","body":{"section":"settings","data":{"volume":7}}},
      {"path":"/api/state/put","body":{"section":"favorites","data":[{"id":"st_phone"}]}},
      {"path":"/api/state/put","body":{"section":"presets","data":["st_phone"]}}]})";
  services_.Route("/api/suite/zavora-radio/cloud-sync/push", [&](const TestHttpServer::Request &) {
    std::lock_guard<std::mutex> guard(mutex);
    TestHttpServer::Reply reply{200, {{"Content-Type", "application/json"}}, queue, {}};
    queue = R"({"ok":true,"queued_actions":[]})";  // handed over once
    return reply;
  });
  const std::string cashier = SignIn("cash", "2468");
  const std::string sync = R"({"syncRoomCode":"ab12","syncPasskey":"pass1"})";
  HttpResult synced = Post(As(cashier, "/api/zavora/sync/cloud-now"), sync);
  ASSERT_EQ(200, synced.status) << synced.body;
  EXPECT_EQ(1, JsonInt(ParseObjectOrEmpty(synced.body), "appliedMobileActions"));
  const std::string state = Get(engine_.Url("/api/state")).body;
  EXPECT_TRUE(Contains(state, "st_phone"));

  auto inbox = [&](const std::string &token) {
    HttpResult listed = Get(As(token, "/api/zavora/sync/inbox"));
    EXPECT_EQ(200, listed.status) << listed.body;
    const json::object answer = ParseObjectOrEmpty(listed.body);
    const json::array *actions = JsonArray(answer, "actions");
    return actions ? *actions : json::array();
  };
  json::array waiting = inbox(cashier);
  ASSERT_EQ(3u, waiting.size());
  EXPECT_EQ("/api/settings", JsonString(waiting[0].as_object(), "path"));
  EXPECT_TRUE(inbox("").empty());  // nobody signed in sees none

  // A second sync by the cashier keeps them; only the owner discards.
  ASSERT_EQ(200, Post(As(cashier, "/api/zavora/sync/cloud-now"), sync).status);
  EXPECT_EQ(3u, inbox(cashier).size());
  const std::string preset = ToJson(json::object{{"action", waiting[2]}});
  HttpResult discard = Post(As(cashier, "/api/zavora/sync/inbox/discard"), preset);
  EXPECT_EQ(403, discard.status);
  EXPECT_EQ(kRestricted, discard.body);
  const std::string owner = SignIn("owner", "1234");
  discard = Post(As(owner, "/api/zavora/sync/inbox/discard"), preset);
  ASSERT_EQ(200, discard.status) << discard.body;
  EXPECT_EQ(2u, JsonArray(ParseObjectOrEmpty(discard.body), "actions")->size());
  EXPECT_EQ(state, Get(engine_.Url("/api/state")).body);

  // The owner's sync applies the rest, in the order they came.
  synced = Post(As(owner, "/api/zavora/sync/cloud-now"), sync);
  EXPECT_EQ(2, JsonInt(ParseObjectOrEmpty(synced.body), "appliedMobileActions")) << synced.body;
  EXPECT_TRUE(inbox(owner).empty());
  EXPECT_EQ(7, JsonInt(ParseObjectOrEmpty(Settings()), "volume"));
}

// With staff access on, nobody signed in reads none of the business's
// records; the sign-in itself still works by name.
TEST_F(AccessGate, NobodySignedInReadsNoBusinessRecords) {
  const std::string owner = SignIn("owner", "1234");
  ASSERT_EQ(200, Post(As(owner, "/api/zavora/business-profile"), R"({"businessName":"Duka Moja"})").status);
  ASSERT_EQ(200, Post(As(owner, "/api/zavora/customers"), R"({"name":"Amina","phone":"0712"})").status);

  json::object info = ParseObjectOrEmpty(Get(engine_.Url("/api/zavora/info")).body);
  EXPECT_TRUE(JsonBool(info, "ok"));
  ASSERT_NE(nullptr, JsonMember(info, "signedIn"));
  EXPECT_FALSE(JsonBool(info, "signedIn", true));
  EXPECT_EQ("{}", ToJson(*JsonMember(info, "businessProfile")));
  EXPECT_EQ("[]", ToJson(*JsonMember(info, "smsLogs")));
  EXPECT_EQ("[]", ToJson(*JsonMember(info, "tickets")));
  EXPECT_EQ("{\"ok\":true,\"customers\":[]}", Get(engine_.Url("/api/zavora/customers")).body);
  EXPECT_EQ("{\"ok\":true,\"profile\":{}}", Get(engine_.Url("/api/zavora/business-profile")).body);
  json::object config = ParseObjectOrEmpty(Get(engine_.Url("/api/zavora/rbac/config")).body);
  EXPECT_TRUE(JsonBool(config, "enabled"));
  EXPECT_EQ("[]", ToJson(*JsonMember(config, "users")));
  EXPECT_EQ("[]", ToJson(*JsonMember(config, "auditLog")));
  EXPECT_EQ(5u, JsonArray(config, "roles")->size());
  HttpResult stale = Get(engine_.Url("/api/zavora/rbac/config?_zvr_tok=ZVRSESS-000000000000000000000000"));
  EXPECT_EQ("[]", ToJson(*JsonMember(ParseObjectOrEmpty(stale.body), "users")));

  // A member reads them all, the info answer as before.
  const std::string cashier = SignIn("cash", "2468");
  info = ParseObjectOrEmpty(Get(As(cashier, "/api/zavora/info")).body);
  EXPECT_EQ(nullptr, JsonMember(info, "signedIn"));
  EXPECT_EQ("Duka Moja", JsonString(*JsonObject(info, "businessProfile"), "businessName"));
  EXPECT_EQ(1u, JsonArray(ParseObjectOrEmpty(Get(As(cashier, "/api/zavora/customers")).body), "customers")->size());
  EXPECT_EQ("Duka Moja",
            JsonString(*JsonObject(ParseObjectOrEmpty(Get(As(cashier, "/api/zavora/business-profile")).body), "profile"),
                       "businessName"));
  config = ParseObjectOrEmpty(Get(As(cashier, "/api/zavora/rbac/config")).body);
  EXPECT_EQ(3u, JsonArray(config, "users")->size());
  EXPECT_FALSE(JsonArray(config, "auditLog")->empty());
}

// Verifying a PayPal order captures an approved one only for a member who may
// create records; anyone else learns its status.
TEST_F(AccessGate, PaypalCaptureNeedsASignedInMemberWhoMayCreate) {
  services_.Route("/v1/oauth2/token", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, R"({"access_token":"A21"})", {}};
  });
  services_.Route("/v2/checkout/orders/5O1", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, R"({"status":"APPROVED"})", {}};
  });
  services_.Route("/v2/checkout/orders/5O1/capture", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{201, {}, R"({"status":"COMPLETED"})", {}};
  });
  const std::string owner = SignIn("owner", "1234");
  ASSERT_EQ(200, Post(As(owner, "/api/zavora/integrations"),
                      R"({"paypalClientId":"client","paypalClientSecret":"secret","paypalMode":"sandbox"})")
                     .status);
  auto captures = [&] {
    int n = 0;
    for (const auto &request : services_.Requests()) n += request.path == "/v2/checkout/orders/5O1/capture";
    return n;
  };
  const std::string approved = R"({"ok":true,"paid":false,"status":"approved","reference":"5O1"})";
  EXPECT_EQ(approved, Get(engine_.Url("/api/zavora/customer-paypal/verify?orderId=5O1")).body);
  EXPECT_EQ(approved, Get(As(SignIn("view", "1357"), "/api/zavora/customer-paypal/verify?orderId=5O1")).body);
  EXPECT_EQ(0, captures());
  EXPECT_EQ(R"({"ok":true,"paid":true,"status":"completed","reference":"5O1"})",
            Get(As(SignIn("cash", "2468"), "/api/zavora/customer-paypal/verify?orderId=5O1")).body);
  EXPECT_EQ(1, captures());
}

// While staff access is off, only this computer may switch it on: a client on
// the network could otherwise lock the owner out with its own PIN.
TEST(StaffAccessSwitch, IsTurnedOnOnlyFromThisComputer) {
  EngineProcess engine;
  std::filesystem::remove(engine.AppDir() / "ui" / "stations_seed.json");
  ASSERT_TRUE(engine.Start()) << engine.Output();
  const std::string save = ToJson(json::object{
      {"enabled", true},
      {"users", json::array{json::object{{"id", "usr-admin"}, {"name", "Owner"}, {"roleId", "admin"}, {"pin", "9999"}}}}});
  std::vector<std::string> addresses = InterfaceAddresses();
  if (!addresses.empty()) {
    const std::string remote = "http://" + addresses.front() + ":" + std::to_string(engine.Port());
    HttpResult refused = Post(remote + "/api/zavora/rbac/save", save);
    EXPECT_EQ(403, refused.status) << refused.body;
    EXPECT_EQ("{\"ok\":false,\"rbacDenied\":true,\"error\":\"Staff Access can only be turned on at the computer that "
              "runs Zavora Radio, not over the network.\"}",
              refused.body);
    EXPECT_FALSE(JsonBool(ParseObjectOrEmpty(Get(remote + "/api/zavora/rbac/config").body), "enabled", true));
    // Other saves from the network stay as they were while it is off.
    EXPECT_EQ(200, Post(remote + "/api/zavora/rbac/save", "{\"autoLockMinutes\":5}").status);
  }
  HttpResult here = Post(engine.Url("/api/zavora/rbac/save"), save);
  EXPECT_EQ(200, here.status) << here.body;
  EXPECT_TRUE(JsonBool(ParseObjectOrEmpty(here.body), "enabled"));
  if (addresses.empty()) GTEST_SKIP() << "this machine has no address besides loopback";
}

// A refusal that the request line and headers decide goes out before the
// body is read: the client declares 400 MB and sends none of it.
TEST_F(AccessGate, RefusesBeforeReadingTheBody) {
  const std::string cashier = SignIn("cash", "2468");
  struct Case {
    std::string target;
    std::string status_line, body;
  } cases[] = {
      // A token that signs nobody in, on a route that takes large bodies.
      {"/api/media/upload?_zvr_tok=ZVRSESS-000000000000000000000000", "HTTP/1.1 401",
       "{\"ok\":false,\"rbacRequired\":true,\"error\":\"Please sign in with your staff account to perform this "
       "action.\"}"},
      {"/api/zavora/backup/restore?_zvr_tok=" + cashier, "HTTP/1.1 403", kRestricted},
      // No token in the query: the body might carry one, but it is over the
      // route's limit.
      {"/api/settings", "HTTP/1.1 413", "{\"ok\":false,\"error\":\"Request body is too large.\"}"},
  };
  for (const Case &c : cases) {
    std::string answer = RawRequest(engine_.Port(),
                                    "POST " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                    "application/json\r\nContent-Length: 419430400\r\n\r\n",
                                    5000);
    EXPECT_EQ(0u, answer.find(c.status_line)) << c.target << ": " << answer.substr(0, 200);
    EXPECT_NE(std::string::npos, answer.find(c.body)) << c.target << ": " << answer;
  }
}
