// zavora-cloud on PostgreSQL: two instances on one throwaway cluster with
// nginx in front (round robin, no sticky sessions), real engines through
// it, many pushes and phones at once, an instance killed, the database
// stopped; and `migrate --from-sqlite` of a filled default installation.
// Skipped only where PostgreSQL (pg_ctl) is not installed.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "support/CloudProcesses.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"
#include "support/TempDir.hpp"
#include "support/WaitFor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Endpoints that the tests call directly, without an engine, either through nginx or on one
// instance: the room push, plus the vault's upload and listing.
constexpr const char *kPush = "/api/suite/zavora-radio/cloud-sync/push";
constexpr const char *kUpload = "/api/suite/zavora-radio/cloud-backup/upload";
constexpr const char *kStatus = "/api/suite/zavora-radio/cloud-backup/status";

// Posts the body as JSON and returns the answer as parsed by ParseObjectOrEmpty. When raw is
// given, the whole result is copied into it, so a caller can assert on the status and print the
// body on failure.
json::object PostJson(const std::string &url, const json::object &body, HttpResult *raw = nullptr) {
  HttpResult result = Post(url, ToJson(body));
  if (raw) *raw = result;
  return ParseObjectOrEmpty(result.body);
}

// The tests pass each email as its own password. A vault's proof is therefore the fixed SHA-256
// hex of "proof|" plus the email, and any later status or download can recompute it.
std::string Proof(const std::string &password) { return Sha256Hex("proof|" + password); }

// Builds the body for a direct vault upload. The archive goes in base64, and the proof is derived
// from the email, so the same email's status and download calls match it.
std::string UploadBody(const std::string &email, const std::string &archive) {
  return ToJson(json::object{{"email", email},
                             {"vault_proof", Proof(email)},
                             {"filename", "shop.zvrbkp"},
                             {"backup_base64", Base64Encode(archive)}});
}

// The passkey is always "pass " + code, and the phone requests in these tests repeat that rule.
// consume_queue is true because Deliveries reads the handed-out actions from queued_actions. Each
// push also carries a state with one favourite.
std::string PushBody(const std::string &code, const std::string &machine) {
  return ToJson(json::object{{"room_code", code},
                             {"passkey", "pass " + code},
                             {"machine_id", machine},
                             {"consume_queue", true},
                             {"state", json::object{{"favorites", json::array{"s1"}}}}});
}

// A phone's action that names itself: favourites holding one marker.
json::object Marked(const std::string &marker) {
  // Shaped like an engine API call (method, path, body), so a receiving engine can replay it as a
  // favourites put. MarkerOf reads back body.data[0].
  return json::object{{"method", "POST"},
                      {"path", "/api/state/put"},
                      {"body", json::object{{"section", "favorites"}, {"data", json::array{json::value(marker)}}}}};
}

// Returns data[0] of the action's body, or "" when data is missing or empty. The body object
// itself is dereferenced, so every action must carry one.
std::string MarkerOf(const json::value &action) {
  const json::array *data = JsonArray(*JsonObject(action.as_object(), "body"), "data");
  return data && !data->empty() ? std::string(data->at(0).as_string()) : "";
}

// What pushes were handed: every action's marker, and the pushes that failed.
struct Deliveries {
  // A non-200 answer counts as a failed push, and any actions it carried are never seen. On 200,
  // each queued action's marker goes into the multiset, so an action handed out twice shows a
  // count of 2. The answer must contain queued_actions, because the array is dereferenced. Only
  // the insert takes the lock, since failed is atomic.
  void Push(const std::string &url, const std::string &body) {
    HttpResult result = Post(url, body);
    if (result.status != 200) {
      ++failed;
      return;
    }
    json::object answer = ParseObjectOrEmpty(result.body);
    std::lock_guard<std::mutex> guard(mutex);
    for (const json::value &action : *JsonArray(answer, "queued_actions")) markers.insert(MarkerOf(action));
  }
  std::mutex mutex;  // guards markers
  // A multiset rather than a set, so duplicate deliveries stay countable.
  std::multiset<std::string> markers;
  std::atomic<int> failed{0};
};

// Two instances on one fresh database with nginx in front.
class CloudInstances : public ::testing::Test {
 protected:
  // Each test gets its own cluster on a free port and a fresh database. Both instances get the
  // same URL and --behind-proxy yes, which is what lets data written through one be read through
  // the other. Nginx starts last, with both ports, so a request to its URL may reach either
  // instance. A skip or failed ASSERT ends SetUp early and leaves the later members unset.
  void SetUp() override {
    if (!PgCluster::Available()) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
    cluster_ = std::make_unique<PgCluster>(FreePort());
    ASSERT_TRUE(cluster_->Started()) << cluster_->Log();
    url_ = cluster_->NewDatabase();
    for (int i = 0; i < 2; ++i) {
      instances_.push_back(std::make_unique<Instance>(url_, std::vector<std::string>{"--behind-proxy", "yes"}));
      ASSERT_TRUE(instances_.back()->Start()) << instances_.back()->Output();
    }
    nginx_ = std::make_unique<Nginx>(std::vector<int>{instances_[0]->Port(), instances_[1]->Port()});
    ASSERT_TRUE(nginx_->Start()) << nginx_->ErrorLog();
  }

  // Held by the fixture so the database test can stop and restart it.
  std::unique_ptr<PgCluster> cluster_;
  std::string url_;
  std::vector<std::unique_ptr<Instance>> instances_;
  std::unique_ptr<Nginx> nginx_;
};

// Points both the configured and the built-in API base at cloud. Config and HOME are placed inside
// the given TempDir, so two engines on one machine keep separate settings. The stations seed file
// is removed before start. A failed start is only an EXPECT, so the engine is still returned for
// its output.
std::unique_ptr<EngineProcess> StartEngine(const std::string &cloud, const TempDir &config) {
  EngineProcess::Options options;
  options.env = {{"ZAVORA_API_BASE", cloud},
                 {"ZAVORA_BUILTIN_API_BASE", cloud},
                 {"XDG_CONFIG_HOME", config.Path().string()},
                 {"HOME", config.Path().string()}};
  auto engine = std::make_unique<EngineProcess>(options);
  fs::remove(engine->AppDir() / "ui" / "stations_seed.json");
  EXPECT_TRUE(engine->Start()) << engine->Output();
  return engine;
}

// Fetches the engine's whole state and reserialises one section, or "<missing>". This lets two
// engines' sections be compared as strings, e.g. a favourites list with one station prints as
// ["st_ke_024_ramogi_fm"].
std::string Section(EngineProcess &engine, const std::string &name) {
  json::object state = ParseObjectOrEmpty(Get(engine.Url("/api/state")).body);
  const json::value *value = JsonMember(state, name);
  return value ? ToJson(*value) : "<missing>";
}

// A signing key and a build in `keys`: the release command's " --exe FILE
// --key FILE".
std::string ReleaseFiles(const TempDir &keys, const std::string &build) {
  // Runs the openssl command line, so it must be on PATH. stderr is discarded, and a nonzero exit
  // only fails the expectation. The build bytes are written to keys/engine, which --exe names.
  const fs::path key = keys.Path() / "maker.pem";
  EXPECT_EQ(0, std::system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key.string() +
                            " 2>/dev/null").c_str()));
  WriteFileAtomically(keys.Path() / "engine", build);
  return " --exe " + (keys.Path() / "engine").string() + " --key " + key.string();
}

}  // namespace

TEST_F(CloudInstances, TheWholeFlowWorksThroughNginxAcrossBothInstances) {
  TempDir config_a, config_b;
  auto a = StartEngine(nginx_->Url(), config_a);
  auto b = StartEngine(nginx_->Url(), config_b);
  HttpResult raw;

  // A backup made by one shop is restored by the other.
  ASSERT_EQ(200, Post(a->Url("/api/state/put"), R"({"section":"favorites","data":["st_ke_001_hope_fm_kenya"]})").status);
  // run-now with uploadToCloud uploads through nginx. cloudSaved must be true before B looks for
  // the backup.
  json::object run = PostJson(a->Url("/api/zavora/backup/run-now"),
                              {{"passphrase", "shop password"}, {"uploadToCloud", true}, {"cloudEmail", "shop@example.com"}},
                              &raw);
  ASSERT_TRUE(JsonBool(run, "cloudSaved")) << raw.body;
  // With round robin, two requests in a row normally land on different instances, so each instance
  // must list the single backup.
  for (int round = 0; round < 2; ++round) {  // both instances answer the list
    json::object status = PostJson(b->Url("/api/zavora/backup/cloud/status"),
                                   {{"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
    ASSERT_TRUE(JsonArray(status, "backups") && JsonArray(status, "backups")->size() == 1) << raw.body;
  }
  json::object status = PostJson(b->Url("/api/zavora/backup/cloud/status"),
                                 {{"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}});
  // A third listing supplies the id. at(0) relies on the size checks just made.
  const std::string id = JsonString(JsonArray(status, "backups")->at(0).as_object(), "id");
  // B restores A's backup. Afterwards B's favourites must equal A's, which hold the station put
  // before the backup.
  PostJson(b->Url("/api/zavora/backup/cloud/restore"),
           {{"backupId", id}, {"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  EXPECT_EQ(Section(*a, "favorites"), Section(*b, "favorites"));
  // The archive's bytes live in the database: no instance keeps a file.
  for (auto &instance : instances_)
    for (const auto &entry : fs::directory_iterator(instance->Data() / "archives"))
      ADD_FAILURE() << "a file in an instance's folder: " << entry.path();

  // Team sync: both shops push, a phone queues through nginx, one shop gets
  // it and the other follows.
  const json::object codes{{"syncRoomCode", "shop-room"}, {"syncPasskey", "room pass"}};
  // Each shop's first cloud-now makes it a room member. The room is then read as SHOP-ROOM and
  // written as shop-room, so the test requires room codes to match regardless of case.
  PostJson(a->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  PostJson(b->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  json::object room = PostJson(nginx_->Url("/api/rooms/SHOP-ROOM/state"), {{"passkey", "room pass"}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // Two members: engines A and B.
  EXPECT_EQ(2u, JsonArray(room, "members")->size());
  // A phone queues one marked action through nginx.
  PostJson(nginx_->Url("/api/rooms/shop-room/actions"),
           {{"passkey", "room pass"}, {"actions", json::array{Marked("st_ke_024_ramogi_fm")}}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // A's next sync applies exactly that action. The put replaces the whole favourites section, so
  // the station from the backup is gone.
  json::object synced = PostJson(a->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  EXPECT_EQ(1, JsonInt(synced, "appliedMobileActions")) << raw.body;
  EXPECT_EQ("[\"st_ke_024_ramogi_fm\"]", Section(*a, "favorites"));
  // B follows A once, whichever instance each push reaches.
  synced = PostJson(b->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  EXPECT_EQ(1, JsonInt(synced, "appliedMobileActions")) << raw.body;
  EXPECT_EQ("[\"st_ke_024_ramogi_fm\"]", Section(*b, "favorites"));
  // Further syncs from either engine apply nothing. Each member receives the action once,
  // whichever instance serves it.
  for (EngineProcess *engine : {b.get(), a.get()}) {
    synced = PostJson(engine->Url("/api/zavora/sync/cloud-now"), codes, &raw);
    EXPECT_EQ(0, JsonInt(synced, "appliedMobileActions")) << raw.body;
  }

  // A release published with the command line is served by both instances.
  TempDir keys;
  const std::string build(300000, 'E');
  int exit = -1;
  // Runs the release command with instance 0's binary against the shared database URL, which is
  // single-quoted for the shell. The release therefore exists for both instances.
  std::string printed = instances_[0]->Run("release --data " + instances_[0]->Data().string() + " --database '" + url_ +
                                               "' --channel linux-x64 --version 9.1.0 --notes Faster" +
                                               ReleaseFiles(keys, build),
                                           &exit);
  ASSERT_EQ(0, exit) << printed;
  // Two rounds through nginx so both instances serve the manifest. The 300000-byte build must
  // match by SHA-256 and must come back byte for byte from binary_update_url.
  for (int round = 0; round < 2; ++round) {
    json::object manifest = ParseObjectOrEmpty(
        Get(nginx_->Url("/api/suite/zavora-radio/update-manifest?os=linux-x64&current=1.0.0")).body);
    EXPECT_EQ("9.1.0", JsonString(manifest, "latest_version"));
    EXPECT_EQ(Sha256Hex(build), JsonString(manifest, "binary_sha256"));
    EXPECT_TRUE(Get(JsonString(manifest, "binary_update_url")).body == build);
  }

  // A ticket sent through one instance is in the console of the other.
  json::object sent = PostJson(a->Url("/api/zavora/support-ticket"),
                               {{"name", "Amina"}, {"email", "amina@example.com"}, {"subject", "Drawer"},
                                {"message", "The cash drawer sticks."}},
                               &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // One token, read from instance 1, must authorise the ticket search on both instances.
  const std::string token = instances_[1]->AdminToken();
  for (auto &instance : instances_) {
    json::object tickets = ParseObjectOrEmpty(
        Get(instance->Url("/api/admin/tickets?q=drawer"), {{"Authorization", "Bearer " + token}}).body);
    ASSERT_TRUE(JsonArray(tickets, "tickets") && JsonArray(tickets, "tickets")->size() == 1) << ToJson(tickets);
  }
  // The console's session, made on one instance, is known to both.
  HttpResult signin = Post(nginx_->Url("/api/admin/session"), ToJson(json::object{{"token", token}}),
                           {{"Content-Type", "application/json"}});
  ASSERT_EQ(200, signin.status) << signin.body;
  // Keeps only the name=value part of Set-Cookie, up to the first ';'. Without a ';', find gives
  // npos and the whole header is kept.
  const std::string cookie = signin.Header("Set-Cookie").substr(0, signin.Header("Set-Cookie").find(';'));
  // The session was made through nginx, and the cookie must be accepted by each instance directly.
  for (auto &instance : instances_) EXPECT_EQ(200, Get(instance->Url("/api/admin/vaults"), {{"Cookie", cookie}}).status);
}

TEST_F(CloudInstances, ManyPushesAndPhonesDeliverEveryActionExactlyOnce) {
  // Engine e pushes to room e % 8, so each room has 4 engines. Phone p queues into room p % 8, one
  // phone per room. Each phone sends 2000/8/5 = 50 batches of 5, giving 250 markers per phone.
  constexpr int kRooms = 8;
  constexpr int kEngines = 32;
  constexpr int kActions = 2000;
  // Every room is made by its first push.
  for (int room = 0; room < kRooms; ++room)
    ASSERT_EQ(200, Post(nginx_->Url(kPush), PushBody("room-" + std::to_string(room), "ZVM-0")).status);

  std::mutex mutex;  // guards queued
  Deliveries delivered;
  std::set<std::string> queued;
  std::atomic<int> failed_queues{0};
  // Set once every phone thread has joined; engines then finish their remaining rounds.
  std::atomic<bool> phones_done{false};
  std::vector<std::thread> threads;
  for (int engine = 0; engine < kEngines; ++engine)
    threads.emplace_back([&, engine] {
      const std::string code = "room-" + std::to_string(engine % kRooms);
      const std::string machine = "ZVM-" + std::to_string(engine);
      // An engine keeps pushing while phones are still queuing, and in any case makes at least
      // three rounds. If the phones finished before its first push, it still runs rounds 0, 1 and
      // 2.
      for (int round = 0; !phones_done || round < 3; ++round) delivered.Push(nginx_->Url(kPush), PushBody(code, machine));
    });
  for (int phone = 0; phone < 8; ++phone)
    threads.emplace_back([&, phone] {
      const std::string code = "room-" + std::to_string(phone % kRooms);
      for (int batch = 0; batch < kActions / 8 / 5; ++batch) {
        json::array actions;
        std::vector<std::string> markers;
        for (int i = 0; i < 5; ++i) {
          // A marker such as m3-17-4 (phone 3, batch 17, action 4) is unique across the whole
          // test.
          markers.push_back("m" + std::to_string(phone) + "-" + std::to_string(batch) + "-" + std::to_string(i));
          actions.push_back(Marked(markers.back()));
        }
        HttpResult result = Post(nginx_->Url("/api/rooms/" + code + "/actions"),
                                 ToJson(json::object{{"passkey", "pass " + code}, {"actions", actions}}));
        // A rejected batch is counted, and its markers stay out of queued, so only accepted
        // actions are expected back.
        if (result.status != 200) {
          ++failed_queues;
          continue;
        }
        std::lock_guard<std::mutex> guard(mutex);
        queued.insert(markers.begin(), markers.end());
      }
    });
  // Threads from index kEngines onward are the phones. They are joined first so phones_done is set
  // only once every batch has been answered.
  for (std::size_t i = kEngines; i < threads.size(); ++i) threads[i].join();
  phones_done = true;
  for (int i = 0; i < kEngines; ++i) threads[std::size_t(i)].join();
  // What is still queued goes to one last push per room.
  for (int room = 0; room < kRooms; ++room)
    delivered.Push(nginx_->Url(kPush), PushBody("room-" + std::to_string(room), "ZVM-0"));
  EXPECT_EQ(0, delivered.failed.load());
  EXPECT_EQ(0, failed_queues.load());
  // Exactly 2000 accepted actions, which also requires that no batch failed.
  ASSERT_EQ(std::size_t(kActions), queued.size());
  // Equal sizes plus a count of 1 for every queued marker together rule out loss, duplicates and
  // unqueued extras.
  EXPECT_EQ(queued.size(), delivered.markers.size());
  for (const std::string &marker : queued) EXPECT_EQ(1u, delivered.markers.count(marker)) << marker;
}

TEST_F(CloudInstances, AKilledInstanceLosesNothingListedAndTheOtherServesIt) {
  // Uploads and pushes run while one instance is killed.
  std::atomic<bool> stop{false};
  // Shared by the three uploaders and the phone thread.
  std::mutex mutex;                              // guards uploaded and queued
  std::map<std::string, std::string> uploaded;  // answered backup id -> bytes
  Deliveries delivered;
  std::set<std::string> queued;
  std::vector<std::thread> threads;
  for (int uploader = 0; uploader < 3; ++uploader)
    threads.emplace_back([&, uploader] {
      for (int n = 0; !stop; ++n) {
        // 3 << 20 = 3145728 bytes of the uploader's letter, followed by the decimal n. Every
        // archive differs, and its first byte names its vault.
        std::string archive(3 << 20, char('a' + uploader));
        archive += std::to_string(n);
        HttpResult result = Post(nginx_->Url(kUpload), UploadBody("u" + std::to_string(uploader) + "@x.y", archive));
        json::object answer = ParseObjectOrEmpty(result.body);
        if (result.status == 200) {
          std::lock_guard<std::mutex> guard(mutex);
          // Only answered uploads are recorded. An upload whose answer the kill cut off may still
          // be listed, so bytes are compared only for ids present here.
          uploaded[JsonString(answer, "backup_id")] = archive;
        }
      }
    });
  // Four engines push to kill-room throughout, through nginx.
  for (int engine = 0; engine < 4; ++engine)
    threads.emplace_back([&, engine] {
      while (!stop) delivered.Push(nginx_->Url(kPush), PushBody("kill-room", "ZVM-" + std::to_string(engine)));
    });
  // Puts ZVM-9 in kill-room before the phone thread starts queuing into it.
  ASSERT_EQ(200, Post(nginx_->Url(kPush), PushBody("kill-room", "ZVM-9")).status);
  // One action per request, with markers k0, k1, and so on.
  threads.emplace_back([&] {
    for (int n = 0; !stop; ++n) {
      const std::string marker = "k" + std::to_string(n);
      HttpResult result = Post(nginx_->Url("/api/rooms/kill-room/actions"),
                               ToJson(json::object{{"passkey", "pass kill-room"}, {"actions", json::array{Marked(marker)}}}));
      if (result.status == 200) {
        std::lock_guard<std::mutex> guard(mutex);
        queued.insert(marker);
      }
    }
  });
  // Three seconds of traffic across both instances, then instance 0 is killed. For three more
  // seconds nginx has only the survivor to send requests to.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  instances_[0]->Kill();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (auto &thread : threads) thread.join();

  // The survivor serves every listed archive whole.
  Instance &survivor = *instances_[1];
  std::size_t listed = 0;
  for (int uploader = 0; uploader < 3; ++uploader) {
    const std::string email = "u" + std::to_string(uploader) + "@x.y";
    // Asks the survivor directly, not through nginx. The answer must contain backups, because the
    // array is dereferenced.
    json::object status = ParseObjectOrEmpty(
        Post(survivor.Url(kStatus), ToJson(json::object{{"email", email}, {"vault_proof", Proof(email)}})).body);
    for (const json::value &entry : *JsonArray(status, "backups")) {
      const std::string id = JsonString(entry.as_object(), "id");
      HttpResult download = Post(survivor.Url("/api/suite/zavora-radio/cloud-backup/download/" + id),
                                 ToJson(json::object{{"email", email}, {"vault_proof", Proof(email)}}));
      ASSERT_EQ(200, download.status) << id;
      std::string bytes = Base64Decode(JsonString(ParseObjectOrEmpty(download.body), "backup_base64")).value_or("");
      // The downloaded size must equal the listed size. The first byte shows the archive belongs
      // to this uploader's vault.
      EXPECT_EQ(std::size_t(JsonInt(entry.as_object(), "size")), bytes.size()) << id;
      EXPECT_EQ(std::string(1, char('a' + uploader)), bytes.substr(0, 1)) << id;
      // operator[] is reached only after count has found the id, so no empty entry is added.
      if (uploaded.count(id)) EXPECT_TRUE(uploaded[id] == bytes) << id;
      ++listed;
    }
  }
  // Both counts are summed over all three vaults. For example, 45 answered uploads require at
  // least 30 listed, and 12 require 12.
  EXPECT_GE(listed, uploaded.size() > 30 ? 30u : uploaded.size());  // the vault keeps its newest 30
  // No queued action reaches two pushes, and none is lost, except those
  // that a push took in the instant between its commit and its answer when
  // the kill came: that push's engine saw the kill as a failed push (the
  // push answer carries no acknowledgement to hand them out again).
  const int failed_pushes = delivered.failed.load();
  // One last push, directly on the survivor, collects whatever is still queued. It must not fail.
  delivered.Push(survivor.Url(kPush), PushBody("kill-room", "ZVM-9"));
  ASSERT_EQ(failed_pushes, delivered.failed.load());
  // If nothing had been accepted, the checks below would prove nothing.
  ASSERT_FALSE(queued.empty());
  std::size_t missing = 0;
  for (const std::string &marker : queued) {
    EXPECT_LE(delivered.markers.count(marker), 1u) << marker;
    if (delivered.markers.count(marker) == 0) ++missing;
  }
  // Every delivered marker must also be in queued. This requires a queue request either to be
  // answered with 200 or to store nothing.
  for (const std::string &marker : delivered.markers) EXPECT_TRUE(queued.count(marker)) << marker;
  // Losing actions is accepted only when at least one push failed.
  if (missing > 0) EXPECT_GT(failed_pushes, 0) << missing << " action(s) lost without a failed push";
  std::cout << "[ killed   ] " << queued.size() << " actions queued, " << missing << " taken by a push the kill cut off, "
            << failed_pushes << " push(es) failed, " << uploaded.size() << " uploads answered\n";
}

TEST_F(CloudInstances, WhileTheDatabaseIsStoppedRequestsGetA503AndServiceResumes) {
  // Creates down-room while the database is up, so later answers reflect the outage rather than an
  // unknown room.
  ASSERT_EQ(200, Post(nginx_->Url(kPush), PushBody("down-room", "ZVM-1")).status);
  cluster_->Stop();
  const auto stopped = std::chrono::steady_clock::now();
  int answered = 0;
  // For ten seconds, a push every half second through nginx must get 503, a non-empty error and a
  // Retry-After header.
  while (std::chrono::steady_clock::now() - stopped < std::chrono::seconds(10)) {
    HttpResult result = Post(nginx_->Url(kPush), PushBody("down-room", "ZVM-1"));
    EXPECT_EQ(503, result.status) << result.body;
    json::object answer = ParseObjectOrEmpty(result.body);
    EXPECT_FALSE(JsonString(answer, "error").empty()) << result.body;
    EXPECT_FALSE(result.Header("Retry-After").empty());
    ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  // More than 5 answers in ten seconds, with half-second sleeps, leaves roughly a second per
  // request. Requests must fail fast rather than hang.
  EXPECT_GT(answered, 5);
  ASSERT_TRUE(cluster_->Start()) << cluster_->Log();
  // Waits up to ten seconds for the first 200 after the cluster restarts.
  EXPECT_TRUE(WaitFor([&] { return Post(nginx_->Url(kPush), PushBody("down-room", "ZVM-1")).status == 200; },
                      std::chrono::seconds(10)));
  // Six more pushes in a row through round robin must all succeed, so each instance shows it has
  // recovered.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(200, Post(nginx_->Url(kPush), PushBody("down-room", "ZVM-1")).status) << i;
}

TEST(CloudMigration, EverythingOfADefaultInstallationArrivesInPostgresql) {
  if (!PgCluster::Available()) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
  PgCluster cluster(FreePort());
  ASSERT_TRUE(cluster.Started()) << cluster.Log();

  // A default installation, filled over HTTP and by its commands.
  Instance sqlite("");
  ASSERT_TRUE(sqlite.Start()) << sqlite.Output();
  std::map<std::string, std::string> archives;  // id -> bytes
  for (int i = 0; i < 3; ++i) {
    std::string bytes;
    // Byte k is (k*31 + i) & 0xff. Sizes are 400000, 400001 and 400002, so the three archives
    // differ in length and content.
    for (int k = 0; k < 400000 + i; ++k) bytes += char((k * 31 + i) & 0xff);
    // i % 2 gives vaults v0, v1, v0: v0 holds two archives and v1 holds one.
    json::object answer = ParseObjectOrEmpty(Post(sqlite.Url(kUpload), UploadBody("v" + std::to_string(i % 2) + "@x.y", bytes)).body);
    ASSERT_TRUE(JsonBool(answer, "ok"));
    archives[JsonString(answer, "backup_id")] = bytes;
  }
  ASSERT_EQ(200, Post(sqlite.Url(kPush), PushBody("room-a", "ZVM-1")).status);
  ASSERT_EQ(200, Post(sqlite.Url(kPush), PushBody("room-b", "ZVM-2")).status);
  // q1, q2 and q3 are queued in this order for room-a. The push after migration must hand them out
  // in the same order.
  for (const char *marker : {"q1", "q2", "q3"})
    ASSERT_EQ(200, Post(sqlite.Url("/api/rooms/room-a/actions"),
                        ToJson(json::object{{"passkey", "pass room-a"}, {"actions", json::array{Marked(marker)}}}))
                       .status);
  ASSERT_EQ(200, Post(sqlite.Url("/api/suite/support-ticket"),
                      ToJson(json::object{{"machine_id", "ZVM-1"}, {"subject", "Printer"}, {"message", "jammed"}}))
                     .status);
  TempDir keys;
  const std::string build(123457, 'R');
  int exit = -1;
  // This release command has no --database option and works on the installation's own data folder.
  std::string printed = sqlite.Run("release --data " + sqlite.Data().string() +
                                       " --channel linux-x64 --version 2.0.0 --notes N" + ReleaseFiles(keys, build),
                                   &exit);
  ASSERT_EQ(0, exit) << printed;
  const std::string token = sqlite.AdminToken();
  // Rooms and tickets are read before migration and compared afterwards as serialised JSON. Any
  // difference in content or order fails.
  json::object rooms_before = ParseObjectOrEmpty(Get(sqlite.Url("/api/admin/rooms"), {{"Authorization", "Bearer " + token}}).body);
  json::object tickets_before =
      ParseObjectOrEmpty(Get(sqlite.Url("/api/admin/tickets"), {{"Authorization", "Bearer " + token}}).body);

  const std::string url = cluster.NewDatabase();
  // The migration's output must report the three uploaded archives.
  printed = sqlite.Run("migrate --from-sqlite " + sqlite.Data().string() + " --database '" + url + "'", &exit);
  ASSERT_EQ(0, exit) << printed;
  EXPECT_NE(std::string::npos, printed.find("3 archive(s)")) << printed;
  // A second run refuses: the target is no longer empty.
  sqlite.Run("migrate --from-sqlite " + sqlite.Data().string() + " --database '" + url + "'", &exit);
  EXPECT_NE(0, exit);

  Instance pg(url);
  ASSERT_TRUE(pg.Start()) << pg.Output();
  for (const auto &[id, bytes] : archives) {
    bool found = false;
    // The id does not say which vault owns it, so both proofs are tried. A non-200 answer moves on
    // to the next email.
    for (int i = 0; i < 2 && !found; ++i) {
      const std::string email = "v" + std::to_string(i) + "@x.y";
      HttpResult download = Post(pg.Url("/api/suite/zavora-radio/cloud-backup/download/" + id),
                                 ToJson(json::object{{"email", email}, {"vault_proof", Proof(email)}}));
      if (download.status != 200) continue;
      found = true;
      EXPECT_TRUE(Base64Decode(JsonString(ParseObjectOrEmpty(download.body), "backup_base64")).value_or("") == bytes)
          << id;
    }
    EXPECT_TRUE(found) << id;
  }
  // The token, the rooms (members, queue), the tickets and the release.
  json::object rooms_after = ParseObjectOrEmpty(Get(pg.Url("/api/admin/rooms"), {{"Authorization", "Bearer " + token}}).body);
  EXPECT_EQ(ToJson(rooms_before), ToJson(rooms_after));
  json::object tickets_after =
      ParseObjectOrEmpty(Get(pg.Url("/api/admin/tickets"), {{"Authorization", "Bearer " + token}}).body);
  EXPECT_EQ(ToJson(tickets_before), ToJson(tickets_after));
  // Taking room-a's queue as ZVM-1 must yield exactly q1, q2, q3.
  json::object taken = ParseObjectOrEmpty(Post(pg.Url(kPush), PushBody("room-a", "ZVM-1")).body);
  std::vector<std::string> markers;
  for (const json::value &action : *JsonArray(taken, "queued_actions")) markers.push_back(MarkerOf(action));
  EXPECT_EQ((std::vector<std::string>{"q1", "q2", "q3"}), markers);
  json::object manifest = ParseObjectOrEmpty(Get(pg.Url("/api/suite/zavora-radio/update-manifest?os=linux-x64&current=1.0.0")).body);
  EXPECT_EQ("2.0.0", JsonString(manifest, "latest_version"));
  // Fetches the binary from the releases path using the last path segment of binary_update_url. It
  // must match the build byte for byte.
  EXPECT_TRUE(Get(pg.Url("/api/suite/zavora-radio/releases/linux-x64/2.0.0/" +
                         JsonString(manifest, "binary_update_url").substr(JsonString(manifest, "binary_update_url").rfind('/') + 1)))
                  .body == build);
}
