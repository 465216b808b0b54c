// Staff access over the real HTTP server: the gate covers the engine's own
// state routes and the media routes, not only the suite's.
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;

namespace {

constexpr const char *kRestricted =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"This action is restricted by your administrator.\"}";
constexpr const char *kReadOnly =
    "{\"ok\":false,\"rbacDenied\":true,\"error\":\"Your account has read-only access and cannot create or modify "
    "records.\"}";

class AccessGate : public ::testing::Test {
 protected:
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

  EngineProcess engine_;
};

}  // namespace

TEST_F(AccessGate, CashierIsRefusedASettingsWrite) {
  const std::string before = Settings();
  const std::string cashier = SignIn("cash", "2468");
  HttpResult by_query = Post(engine_.Url("/api/settings?_zvr_tok=" + cashier), "{\"volume\":11}");
  EXPECT_EQ(403, by_query.status);
  EXPECT_EQ(kRestricted, by_query.body);
  EXPECT_EQ("application/json; charset=utf-8", by_query.Header("Content-Type"));
  EXPECT_EQ("close", by_query.Header("Connection"));
  HttpResult by_body = Post(engine_.Url("/api/settings"), "{\"volume\":11,\"_zvrToken\":\"" + cashier + "\"}");
  EXPECT_EQ(403, by_body.status);
  EXPECT_EQ(before, Settings());

  // The owner may; nobody signed in is asked to sign in.
  const std::string owner = SignIn("owner", "1234");
  EXPECT_EQ(200, Post(engine_.Url("/api/settings?_zvr_tok=" + owner), "{\"volume\":11}").status);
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
