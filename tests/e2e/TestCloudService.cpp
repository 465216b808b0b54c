// The maker's service at the address the shop sets (`cloudServiceUrl`):
// every call of the engine goes there, ZAVORA_API_BASE still wins for the
// calls it covers, team sync pushes in gzip once the service says it takes
// it, and the Integrations screen's connection test. Fake services on
// 127.0.0.1 record what reaches them.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Deflate.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

using Request = TestHttpServer::Request;
using Reply = TestHttpServer::Reply;

bool EndsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A service that answers every call of the engine in the shapes it relies on.
// `push` answers team sync pushes when set.
struct FakeService {
  TestHttpServer server;
  std::function<Reply(const Request &)> push;

  FakeService() {
    server.Route("*", [this](const Request &request) -> Reply {
      const std::string &path = request.path;
      if (path == "/api/health") return {200, {}, "{\"ok\":true,\"version\":\"0.9.0\"}", {}};
      if (EndsWith(path, "/cloud-sync/push"))
        return push ? push(request) : Reply{200, {}, "{\"ok\":true,\"queued_actions\":[]}", {}};
      if (EndsWith(path, "/cloud-backup/upload")) return {200, {}, "{\"ok\":true,\"backup_id\":\"b1\"}", {}};
      if (EndsWith(path, "/cloud-backup/status")) return {200, {}, "{\"ok\":true,\"backups\":[]}", {}};
      if (path == "/api/suite/support-ticket") return {200, {}, "{\"ok\":true,\"ticket_ref\":\"ZC-1\"}", {}};
      if (EndsWith(path, "/update-manifest")) return {200, {}, "{\"latest_version\":\"1.2.0\"}", {}};
      return {404, {}, "{\"ok\":false,\"error\":\"Not here.\"}", {}};
    });
  }
  std::string Url() const { return server.Url(""); }
  // "METHOD path" of every request so far.
  std::vector<std::string> Calls() {
    std::vector<std::string> calls;
    for (const Request &request : server.Requests()) calls.push_back(request.method + " " + request.path);
    return calls;
  }
  bool Got(const std::string &call) {
    for (const std::string &seen : Calls())
      if (seen == call) return true;
    return false;
  }
  std::vector<Request> Pushes() {
    std::vector<Request> pushes;
    for (Request &request : server.Requests())
      if (EndsWith(request.path, "/cloud-sync/push")) pushes.push_back(std::move(request));
    return pushes;
  }
};

class CloudService : public ::testing::Test {
 protected:
  // `api_base`: the value of ZAVORA_API_BASE ("" leaves it unset);
  // `setting`: `cloudServiceUrl` in place before the start (the update check
  // right after it then goes there too).
  void Start(const std::string &api_base, bool with_catalogue, const std::string &setting = "") {
    EngineProcess::Options options;
    options.env = {{"XDG_CONFIG_HOME", home_.Path().string()},
                   {"HOME", home_.Path().string()},
                   {"ZAVORA_BUILTIN_API_BASE", placeholder_.Url()},
                   {"ZAVORA_API_BASE", api_base}};
    engine_ = std::make_unique<EngineProcess>(options);
    if (!with_catalogue) fs::remove(engine_->AppDir() / "ui" / "stations_seed.json");
    if (!setting.empty()) {
      fs::create_directories(engine_->DataDir());
      WriteFileAtomically(engine_->DataDir() / "zavora_integrations.json",
                          ToJson(json::object{{"cloudServiceUrl", setting}}));
    }
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  json::object PostJson(const std::string &path, const json::object &body) {
    last_ = Post(engine_->Url(path), ToJson(body));
    return ParseObjectOrEmpty(last_.body);
  }
  json::object Info() { return ParseObjectOrEmpty(Get(engine_->Url("/api/zavora/info")).body); }
  json::object Sync() {
    return PostJson("/api/zavora/sync/cloud-now", {{"syncRoomCode", "shop1"}, {"syncPasskey", "pass1234"}});
  }

  TempDir home_;
  FakeService placeholder_;  // the built-in address: nothing may reach it once a shop sets its own
  FakeService own_;          // the shop's own service
  std::unique_ptr<EngineProcess> engine_;
  HttpResult last_;
};

}  // namespace

TEST_F(CloudService, TheSetAddressTakesEveryCallAndIsTestedFromTheScreen) {
  const std::string set = own_.Url() + "/";
  Start("", false, set);

  // Refused addresses change nothing.
  for (const char *bad : {"https://me:secret@cloud.example", "cloud.example", "https://cloud.example/?k=1"}) {
    json::object refused = PostJson("/api/zavora/integrations", {{"cloudServiceUrl", bad}});
    EXPECT_EQ(422, last_.status) << bad;
    EXPECT_FALSE(JsonBool(refused, "ok", true));
    EXPECT_NE("", JsonString(refused, "error"));
  }
  EXPECT_EQ(set, JsonString(*JsonObject(Info(), "integrations"), "cloudServiceUrl"));

  PostJson("/api/zavora/integrations", {{"cloudServiceUrl", "  " + set + " "}});
  ASSERT_EQ(200, last_.status) << last_.body;
  json::object info = Info();
  EXPECT_EQ(set, JsonString(*JsonObject(info, "integrations"), "cloudServiceUrl"));
  EXPECT_EQ(own_.Url() + "/apps/zavora-radio", JsonString(info, "productPageURL"));
  ASSERT_NE(nullptr, JsonObject(info, "cloudService"));
  EXPECT_EQ(set, JsonString(*JsonObject(info, "cloudService"), "address"));
  EXPECT_EQ("setting", JsonString(*JsonObject(info, "cloudService"), "from"));

  // The connection test: the address in use, a typed one, one that is down,
  // one that is refused before anything is sent.
  json::object tested = PostJson("/api/zavora/cloud/test", {});
  EXPECT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(JsonBool(tested, "ok"));
  EXPECT_EQ(set, JsonString(tested, "address"));
  EXPECT_EQ("0.9.0", JsonString(tested, "version"));
  EXPECT_TRUE(own_.Got("GET /api/health"));

  const std::string down = "http://127.0.0.1:" + std::to_string(FreePort());
  tested = PostJson("/api/zavora/cloud/test", {{"cloudServiceUrl", down}});
  EXPECT_EQ(502, last_.status);
  EXPECT_FALSE(JsonBool(tested, "ok", true));
  EXPECT_EQ(down, JsonString(tested, "address"));
  EXPECT_NE(std::string::npos, JsonString(tested, "error").find(down));

  tested = PostJson("/api/zavora/cloud/test", {{"cloudServiceUrl", own_.Url() + "/nothing"}});
  EXPECT_EQ(502, last_.status) << "a 404 is not a healthy service";
  EXPECT_FALSE(JsonBool(tested, "ok", true));

  tested = PostJson("/api/zavora/cloud/test", {{"cloudServiceUrl", "https://a:b@cloud.example"}});
  EXPECT_EQ(422, last_.status);
  EXPECT_EQ("https://a:b@cloud.example", JsonString(tested, "address")) << "the address as typed, to correct it";

  // Every call of the engine reaches the shop's service.
  PostJson("/api/zavora/support-ticket", {{"name", "Amina"}, {"email", "a@shop.example"}, {"message", "Hello"}});
  EXPECT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(own_.Got("POST /api/suite/support-ticket"));

  Sync();
  EXPECT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(own_.Got("POST /api/suite/zavora-radio/cloud-sync/push"));

  json::object run = PostJson("/api/zavora/backup/run-now", {{"passphrase", "e2e pass"}, {"uploadToCloud", true}});
  ASSERT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(JsonBool(run, "cloudSaved")) << last_.body;
  EXPECT_TRUE(own_.Got("POST /api/suite/zavora-radio/cloud-backup/upload"));
  PostJson("/api/zavora/backup/cloud/status", {});
  EXPECT_EQ("{\"ok\":true,\"backups\":[]}", last_.body);

  json::object check = PostJson("/api/zavora/check-update", {});
  EXPECT_EQ("Checking 127.0.0.1 for latest updates in background...", JsonString(check, "message"));
  for (int i = 0; i < 200 && !own_.Got("GET /api/suite/zavora-radio/update-manifest"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(own_.Got("GET /api/suite/zavora-radio/update-manifest"));

  EXPECT_EQ(std::vector<std::string>{}, placeholder_.Calls()) << "nothing went to the built-in address";

  // Emptied, the setting gives the calls back to the built-in address.
  PostJson("/api/zavora/integrations", {{"cloudServiceUrl", ""}});
  ASSERT_EQ(200, last_.status);
  PostJson("/api/zavora/backup/cloud/status", {});
  EXPECT_TRUE(placeholder_.Got("POST /api/suite/zavora-radio/cloud-backup/status"));
  EXPECT_EQ("built-in", JsonString(*JsonObject(Info(), "cloudService"), "from"));
}

TEST_F(CloudService, ApiBaseVariableStillWinsForTheCallsItCovers) {
  FakeService from_environment;
  Start(from_environment.Url() + "/", false);
  PostJson("/api/zavora/integrations", {{"cloudServiceUrl", own_.Url()}});
  ASSERT_EQ(200, last_.status) << last_.body;

  PostJson("/api/zavora/support-ticket", {{"name", "Amina"}, {"phone", "0712345678"}, {"message", "Hello"}});
  Sync();
  EXPECT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(from_environment.Got("POST /api/suite/support-ticket"));
  EXPECT_TRUE(from_environment.Got("POST /api/suite/zavora-radio/cloud-sync/push"));
  json::object service = *JsonObject(Info(), "cloudService");
  EXPECT_EQ("environment", JsonString(service, "from"));
  EXPECT_EQ(from_environment.Url() + "/", JsonString(service, "address"));

  // The variable never applied to cloud backups: they follow the setting.
  PostJson("/api/zavora/backup/cloud/status", {});
  EXPECT_TRUE(own_.Got("POST /api/suite/zavora-radio/cloud-backup/status"));
  EXPECT_FALSE(from_environment.Got("POST /api/suite/zavora-radio/cloud-backup/status"));
  EXPECT_EQ(std::vector<std::string>{"POST /api/suite/zavora-radio/cloud-backup/status"}, own_.Calls());
  EXPECT_EQ(std::vector<std::string>{}, placeholder_.Calls());
}

TEST_F(CloudService, PushesGoInGzipOnlyOnceTheServiceSaysItTakesThem) {
  // Answers in turn: silent about encodings; "accepts gzip"; ok; 415 (a
  // service that no longer takes gzip), then whatever comes next: ok.
  int pushes = 0;
  own_.push = [&pushes](const Request &) -> Reply {
    switch (++pushes) {
      case 1: return {200, {}, "{\"ok\":true,\"queued_actions\":[]}", {}};
      case 2: return {200, {}, "{\"ok\":true,\"queued_actions\":[],\"accepts\":[\"gzip\"]}", {}};
      case 4: return {415, {}, "{\"ok\":false,\"error\":\"Plain JSON only.\"}", {}};
      default: return {200, {}, "{\"ok\":true,\"queued_actions\":[]}", {}};
    }
  };
  Start("", true);  // the shipped catalogue: the state is megabytes
  PostJson("/api/zavora/integrations", {{"cloudServiceUrl", own_.Url()}});
  ASSERT_EQ(200, last_.status) << last_.body;

  for (int sync = 0; sync < 5; ++sync) {
    Sync();
    ASSERT_EQ(200, last_.status) << sync << ": " << last_.body;
  }
  std::vector<Request> seen = own_.Pushes();
  ASSERT_EQ(6u, seen.size());
  std::vector<std::string> encodings;
  for (const Request &push : seen) {
    encodings.push_back(push.Header("Content-Encoding"));
    EXPECT_EQ("application/json", push.Header("Content-Type"));
  }
  // 1, 2 plain; 3 gzip after the second answer; 4 gzip refused with 415 and
  // sent again plain at once (5); the next sync (6) stays plain.
  EXPECT_EQ((std::vector<std::string>{"", "", "gzip", "gzip", "", ""}), encodings);

  const std::string &plain = seen[1].body;
  const std::string &packed = seen[2].body;
  EXPECT_GT(plain.size(), 4'000'000u);
  EXPECT_LT(packed.size(), 1'000'000u) << "the shipped state costs under 1 MB on the wire";
  EXPECT_EQ(plain, Gunzip(packed)) << "the same document";
  EXPECT_EQ(seen[4].body, Gunzip(seen[3].body));
}
