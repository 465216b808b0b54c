// The real zavora-cloud, with real engines pointed at it: backups moved
// between two shops, team sync with a phone's actions, a ticket sent while
// the service was down, a published update, bad input and kills.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "outside/Crypto.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// Start polls the output for this prefix; the first test also checks that the full line ends with
// the port and "/\n".
constexpr const char *kListeningPrefix = "[ZavoraCloud] listening at http://127.0.0.1:";

// Polls every 100 ms until the deadline, then tries once more, so a condition met during the last
// sleep still counts.
bool WaitFor(const std::function<bool()> &condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// zavora-cloud copied with its pages into a temporary folder, its data beside.
class CloudService {
 public:
  // The port is fixed when the object is built, before any Start, so an engine can point at it
  // while nothing listens yet, and a restart after Kill reuses it. Each test runs its own copy of
  // the executable and pages.
  explicit CloudService(int port = FreePort()) : port_(port) {
    fs::create_directories(App());
    fs::copy_file(fs::path(ZAVORA_APP_DIR) / "zavora-cloud", App() / "zavora-cloud");
    fs::copy(fs::path(ZAVORA_APP_DIR) / "cloud-ui", App() / "cloud-ui", fs::copy_options::recursive);
  }
  fs::path App() const { return dir_.Path() / "app"; }
  fs::path Data() const { return dir_.Path() / "data"; }
  std::string Url(const std::string &path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int Port() const { return port_; }

  // On SQLite in its data folder, or in PostgreSQL at `database`.
  bool Start(const std::string &database = {}) {
    EngineProcess::Options options;
    options.executable = App() / "zavora-cloud";
    options.args = {"serve", "--data", Data().string(), "--listen", "127.0.0.1:" + std::to_string(port_)};
    // Without a database argument the service keeps its store in the data folder, where the first
    // test expects cloud.db.
    if (!database.empty()) options.args.insert(options.args.end(), {"--database", database});
    options.headless_line = false;
    options.port = port_;
    process_ = std::make_unique<EngineProcess>(options);
    // Start succeeds only if the process launched and printed its listening line within 10 s.
    return process_->Start() && WaitFor([&] { return Output().find(kListeningPrefix) != std::string::npos; },
                                        std::chrono::seconds(10));
  }
  std::string Output() { return process_ ? process_->Output() : ""; }
  // Stop and Kill use process_, which only Start sets.
  int Stop() { return process_->Stop(); }
  void Kill() { process_->Kill(); }

  // Runs a command of the program to its end: its standard output.
  std::string Run(const std::string &arguments) {
    const fs::path out = dir_.Path() / "command.out";
    // Arguments go through the shell unquoted, so callers quote values with spaces; the output
    // file is overwritten on each call. std::system returns a wait status, which the tests compare
    // only with 0.
    std::string command = (App() / "zavora-cloud").string() + " " + arguments + " > " + out.string() + " 2>&1";
    last_exit_ = std::system(command.c_str());
    return ReadWholeFile(out).value_or("");
  }
  int LastExit() const { return last_exit_; }
  // A fresh operator token (the last line the command prints).
  std::string AdminToken() {
    std::string printed = Trim(Run("admin-token --data " + Data().string()));
    // With a single printed line rfind gives npos, and npos + 1 wraps to 0, so the whole text is
    // the token.
    return printed.substr(printed.rfind('\n') + 1);
  }

 private:
  // Only trailing newlines and spaces go, so that the last line is the token, not an empty one.
  static std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  TempDir dir_;
  int port_;
  int last_exit_ = 0;
  // Replaced on each Start, so a restart after Kill runs a fresh process on the same port and data
  // folder.
  std::unique_ptr<EngineProcess> process_;
};

// An engine whose maker's service is `cloud`, with a config folder of its own
// (where it keeps the backup password's key).
std::unique_ptr<EngineProcess> StartEngine(const CloudService &cloud, const TempDir &config,
                                           std::vector<std::pair<std::string, std::string>> extra = {}) {
  EngineProcess::Options options;
  // Both API bases point at this service; config and home point at the engine's own folder, so two
  // engines never share the backup password's key.
  options.env = {{"ZAVORA_API_BASE", cloud.Url()},
                 {"ZAVORA_BUILTIN_API_BASE", cloud.Url()},
                 {"XDG_CONFIG_HOME", config.Path().string()},
                 {"HOME", config.Path().string()}};
  options.env.insert(options.env.end(), extra.begin(), extra.end());
  auto engine = std::make_unique<EngineProcess>(options);
  // The file is removed before Start so the engine starts from its built-in seed.
  fs::remove(engine->AppDir() / "ui" / "stations_seed.json");  // the built-in seed is enough here
  // EXPECT rather than ASSERT because this returns a value; a failed start is recorded and the
  // engine still returned.
  EXPECT_TRUE(engine->Start()) << engine->Output();
  return engine;
}

// The raw copy lets callers check the status; a body that is no JSON object comes back as an empty
// object.
json::object PostJson(const std::string &url, const json::object &body, HttpResult *raw = nullptr) {
  HttpResult result = Post(url, ToJson(body));
  if (raw) *raw = result;
  return ParseObjectOrEmpty(result.body);
}

std::string Section(EngineProcess &engine, const std::string &name) {
  json::object state = ParseObjectOrEmpty(Get(engine.Url("/api/state")).body);
  // Missing sections read as "<missing>", so two engines lacking a section still compare equal.
  const json::value *value = JsonMember(state, name);
  return value ? ToJson(*value) : "<missing>";
}

HttpResult PutSection(EngineProcess &engine, const std::string &section, const std::string &data) {
  // `data` must already be JSON text; `section` is spliced in unescaped.
  return Post(engine.Url("/api/state/put"), "{\"section\":\"" + section + "\",\"data\":" + data + "}");
}

std::size_t FilesIn(const fs::path &folder) {
  std::size_t count = 0;
  // Counts entries of that folder only, not below it; the folder must exist, or directory_iterator
  // throws.
  for ([[maybe_unused]] const auto &entry : fs::directory_iterator(folder)) ++count;
  return count;
}

}  // namespace

TEST(CloudEndToEnd, ServesWithItsDataFolderPrivateAndStopsInOrder) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  EXPECT_NE(std::string::npos, cloud.Output().find(std::string(kListeningPrefix) + std::to_string(cloud.Port()) + "/\n"));
  HttpResult health = Get(cloud.Url("/api/health"));
  EXPECT_EQ(200, health.status);
  EXPECT_TRUE(JsonBool(ParseObjectOrEmpty(health.body), "ok"));
  EXPECT_EQ(200, Get(cloud.Url("/rooms")).status);
  EXPECT_EQ(200, Get(cloud.Url("/admin")).status);
  // Only the permission bits are compared: the data folder owner-only, the store file owner read
  // and write only.
  EXPECT_EQ(0700u, unsigned(fs::status(cloud.Data()).permissions()) & 0777);
  EXPECT_EQ(0600u, unsigned(fs::status(cloud.Data() / "cloud.db").permissions()) & 0777);
  EXPECT_EQ(0, cloud.Stop());
  // The store was checkpointed: no write-ahead log is left with content.
  std::error_code error;
  // A missing write-ahead log counts as empty.
  EXPECT_EQ(0u, fs::exists(cloud.Data() / "cloud.db-wal") ? fs::file_size(cloud.Data() / "cloud.db-wal", error) : 0u);
}

TEST(CloudEndToEnd, ABackupMovesFromOneShopToAnother) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  TempDir config_a, config_b;
  auto a = StartEngine(cloud, config_a);
  auto b = StartEngine(cloud, config_b);

  ASSERT_EQ(200, PutSection(*a, "favorites", "[\"st_ke_001_hope_fm_kenya\",\"st_ke_021_kameme_fm\"]").status);
  HttpResult raw;
  // The upload uses a mixed-case address and B reads with lowercase, so the service matches
  // addresses regardless of case.
  json::object run = PostJson(a->Url("/api/zavora/backup/run-now"),
                              {{"passphrase", "shop password"}, {"uploadToCloud", true}, {"cloudEmail", "Shop@Example.com"}},
                              &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  ASSERT_TRUE(JsonBool(run, "cloudSaved")) << raw.body;

  // B, with the same e-mail and password, sees it.
  json::object status = PostJson(b->Url("/api/zavora/backup/cloud/status"),
                                 {{"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  const json::array *backups = JsonArray(status, "backups");
  ASSERT_TRUE(backups && backups->size() == 1) << raw.body;
  const std::string id = JsonString(backups->at(0).get_object(), "id");
  // The engine reports "fileName", the service lists "filename"; both must name the same archive.
  EXPECT_EQ(JsonString(run, "fileName"), JsonString(backups->at(0).get_object(), "filename"));

  // A wrong password is refused and restores nothing.
  const std::string before = Section(*b, "favorites");
  PostJson(b->Url("/api/zavora/backup/cloud/status"), {{"cloudEmail", "shop@example.com"}, {"passphrase", "wrong one"}}, &raw);
  EXPECT_EQ(403, raw.status) << raw.body;
  PostJson(b->Url("/api/zavora/backup/cloud/restore"),
           {{"backupId", id}, {"cloudEmail", "shop@example.com"}, {"passphrase", "wrong one"}}, &raw);
  EXPECT_EQ(403, raw.status) << raw.body;
  EXPECT_EQ(before, Section(*b, "favorites"));

  PostJson(b->Url("/api/zavora/backup/cloud/restore"),
           {{"backupId", id}, {"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  EXPECT_EQ(Section(*a, "favorites"), Section(*b, "favorites"));

  PostJson(b->Url("/api/zavora/backup/cloud/delete"),
           {{"backupId", id}, {"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  EXPECT_EQ(200, raw.status) << raw.body;
  status = PostJson(b->Url("/api/zavora/backup/cloud/status"),
                    {{"cloudEmail", "shop@example.com"}, {"passphrase", "shop password"}}, &raw);
  EXPECT_TRUE(JsonArray(status, "backups") && JsonArray(status, "backups")->empty()) << raw.body;
  // A delete removes the archive file, not only its listing.
  EXPECT_EQ(0u, FilesIn(cloud.Data() / "archives"));
}

// A phone queues a favourite and preset slot 7; A's next sync applies both,
// exactly once; B's next sync gets what they changed from A's state (a
// follow-up addressed to B alone), once.
void PhoneActionsReachTheRoom(CloudService &cloud) {
  TempDir config_a, config_b;
  auto a = StartEngine(cloud, config_a);
  auto b = StartEngine(cloud, config_b);
  const json::object codes{{"syncRoomCode", "shop-room"}, {"syncPasskey", "room pass"}};
  HttpResult raw;
  PostJson(a->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  PostJson(b->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // After the room exists, a wrong passkey is refused with 403 rather than starting another room.
  PostJson(b->Url("/api/zavora/sync/cloud-now"), {{"syncRoomCode", "shop-room"}, {"syncPasskey", "not the pass"}}, &raw);
  EXPECT_EQ(403, raw.status) << raw.body;

  // The phone reads the room and queues a favourite and preset slot 7.
  json::object room = PostJson(cloud.Url("/api/rooms/SHOP-ROOM/state"), {{"passkey", "room pass"}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  EXPECT_EQ(2u, JsonArray(room, "members")->size());
  json::array favorites;
  // The room shows favourites as objects; the action must send plain ids, so they are rebuilt
  // before the new one is appended.
  for (const json::value &entry : *JsonArray(*JsonObject(room, "state"), "favorites"))
    favorites.push_back(json::value(JsonString(entry.get_object(), "id")));
  ASSERT_FALSE(favorites.empty());
  favorites.push_back("st_ke_024_ramogi_fm");
  // Twelve slots, empty ones left null; index 6 is the seventh slot.
  json::array presets(12);
  const json::array &shown = *JsonArray(*JsonObject(room, "state"), "presets");
  for (std::size_t i = 0; i < shown.size() && i < 12; ++i)
    if (shown[i].is_object()) presets[i] = json::value(JsonString(shown[i].get_object(), "id"));
  presets[6] = "st_ke_024_ramogi_fm";
  // Each action replays the engine's own state-writing call, with a method, path and body.
  json::array actions{
      json::object{{"method", "POST"}, {"path", "/api/state/put"}, {"body", json::object{{"section", "favorites"}, {"data", favorites}}}},
      json::object{{"method", "POST"}, {"path", "/api/state/put"}, {"body", json::object{{"section", "presets"}, {"data", presets}}}}};
  json::object queued = PostJson(cloud.Url("/api/rooms/shop-room/actions"), {{"passkey", "room pass"}, {"actions", actions}}, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  EXPECT_EQ(2, JsonInt(queued, "queued"));

  json::object synced = PostJson(a->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  EXPECT_EQ(2, JsonInt(synced, "appliedMobileActions"));
  EXPECT_EQ(ToJson(favorites), Section(*a, "favorites"));
  EXPECT_EQ("\"st_ke_024_ramogi_fm\"", ToJson(ParseJson(Section(*a, "presets"))->as_array().at(6)));
  const std::string a_presets = Section(*a, "presets");
  // B follows: both sections as A has them now.
  synced = PostJson(b->Url("/api/zavora/sync/cloud-now"), codes, &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // B reports two applied actions: the follow-up addressed to B carries the sections A changed.
  EXPECT_EQ(2, JsonInt(synced, "appliedMobileActions"));
  EXPECT_EQ(ToJson(favorites), Section(*b, "favorites"));
  EXPECT_EQ(a_presets, Section(*b, "presets"));
  // Nothing twice, nothing back to A, nothing waiting.
  for (EngineProcess *engine : {b.get(), a.get(), b.get()}) {
    synced = PostJson(engine->Url("/api/zavora/sync/cloud-now"), codes, &raw);
    EXPECT_EQ(0, JsonInt(synced, "appliedMobileActions")) << raw.body;
  }
  room = PostJson(cloud.Url("/api/rooms/SHOP-ROOM/state"), {{"passkey", "room pass"}});
  EXPECT_EQ(0, JsonInt(room, "queued"));

  // A shape the engine would not replay is refused by the service.
  PostJson(cloud.Url("/api/rooms/SHOP-ROOM/actions"),
           {{"passkey", "room pass"},
            {"actions", json::array{json::object{{"path", "/api/zavora/backup/restore"}, {"body", json::object{}}}}}},
           &raw);
  // An action without a method aimed at a restore path is refused at queueing, before any engine
  // sees it.
  EXPECT_EQ(400, raw.status);
}

TEST(CloudEndToEnd, APhonesActionsReachTheShopExactlyOnceAndTheOtherShopFollows) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  PhoneActionsReachTheRoom(cloud);
}

TEST(CloudEndToEnd, OnPostgresqlTheOtherShopFollowsToo) {
  if (!PgCluster::Available()) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
  PgCluster cluster(FreePort());
  ASSERT_TRUE(cluster.Started()) << cluster.Log();
  CloudService cloud;
  // The same scenario with the service's store in a fresh PostgreSQL database.
  ASSERT_TRUE(cloud.Start(cluster.NewDatabase())) << cloud.Output();
  PhoneActionsReachTheRoom(cloud);
}

TEST(CloudEndToEnd, ATicketSentWhileTheServiceWasDownReachesTheConsole) {
  // Nothing listens on the port yet, so the engine's send fails and it keeps the ticket.
  CloudService cloud;  // not started yet: its port is free
  TempDir config;
  auto engine = StartEngine(cloud, config);
  HttpResult raw;
  json::object sent = PostJson(engine->Url("/api/zavora/support-ticket"),
                               {{"name", "Amina"}, {"email", "amina@example.com"}, {"subject", "Drawer"},
                                {"message", "The cash drawer sticks."}},
                               &raw);
  ASSERT_EQ(200, raw.status) << raw.body;
  // The default of true makes a missing "synced" member fail the check.
  EXPECT_FALSE(JsonBool(sent, "synced", true));

  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  const std::string token = cloud.AdminToken();
  // rfind(prefix, 0) == 0 is a starts-with test.
  ASSERT_EQ(0u, token.rfind("zct_", 0)) << token;
  // The printed token must not appear as such in the store file.
  EXPECT_EQ(std::string::npos, ReadWholeFile(cloud.Data() / "cloud.db").value_or("").find(token));
  // The engine's background pass sends what waited.
  Post(engine->Url("/api/zavora/check-update"), "{}");
  json::array tickets;
  EXPECT_TRUE(WaitFor(
      [&] {
        json::object listed = ParseObjectOrEmpty(
            Get(cloud.Url("/api/admin/tickets?q=drawer"), {{"Authorization", "Bearer " + token}}).body);
        tickets = JsonArray(listed, "tickets") ? *JsonArray(listed, "tickets") : json::array();
        return !tickets.empty();
      },
      std::chrono::seconds(40)));
  ASSERT_EQ(1u, tickets.size());
  const json::object &ticket = tickets[0].get_object();
  EXPECT_EQ("Amina", JsonString(ticket, "name"));
  EXPECT_EQ(0u, JsonString(ticket, "ticket_ref").rfind("ZC-", 0));
  // Without the Authorization header the same listing is refused.
  EXPECT_EQ(401, Get(cloud.Url("/api/admin/tickets")).status);
}

TEST(CloudEndToEnd, BadInputOverTheWireGetsAClearJsonError) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  const std::string proof = Sha256Hex("p");
  const std::string vault = "/api/suite/zavora-radio/cloud-backup/";
  struct Case {
    const char *label;
    std::string path;
    std::string body;
    long status;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"truncated Base64", vault + "upload",
            "{\"email\":\"a@b.c\",\"vault_proof\":\"" + proof + "\",\"backup_base64\":\"aGVsbG8gd29ybG\"}", 400},
           {"wrong types", vault + "status", "{\"email\":[],\"vault_proof\":{}}", 400},
           {"10 MB room code", "/api/suite/zavora-radio/cloud-sync/push",
            "{\"room_code\":\"" + std::string(10 << 20, 'A') + "\",\"passkey\":\"pass\",\"machine_id\":\"M\",\"state\":{}}", 400},
           {"path trick", vault + "download/..%2F..%2Fcloud.db", "{\"email\":\"a@b.c\",\"vault_proof\":\"" + proof + "\"}", 400},
           {"encoded dots", vault + "delete/bk_%2E%2E%2F%2E%2E", "{\"email\":\"a@b.c\",\"vault_proof\":\"" + proof + "\"}", 400}}) {
    HttpResult result = Post(cloud.Url(c.path), c.body);
    EXPECT_EQ(c.status, result.status) << c.label << ": " << result.body.substr(0, 200);
    json::object answer = ParseObjectOrEmpty(result.body);
    // As above, the default of true makes a missing "ok" count as failure.
    EXPECT_FALSE(JsonBool(answer, "ok", true)) << c.label;
    EXPECT_FALSE(JsonString(answer, "error").empty()) << c.label;
  }
  EXPECT_EQ(0u, FilesIn(cloud.Data() / "archives"));
  HttpResult rooms = Get(cloud.Url("/api/admin/rooms"), {{"Authorization", "Bearer " + cloud.AdminToken()}});
  // The oversized push created no room, and no archive was written.
  EXPECT_EQ("{\"ok\":true,\"rooms\":[]}", rooms.body);
}

TEST(CloudEndToEnd, AKillDuringAnUploadLeavesNothingHalfWrittenListed) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  const std::string proof = Sha256Hex("kill test");
  const std::string status_body = "{\"email\":\"k@b.c\",\"machine_id\":\"M\",\"vault_proof\":\"" + proof + "\"}";

  // Half an upload is on the wire when the service is killed.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(cloud.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
  const std::string head = "{\"email\":\"k@b.c\",\"machine_id\":\"M\",\"vault_proof\":\"" + proof +
                           "\",\"filename\":\"f.zvrbkp\",\"backup_base64\":\"";
  const std::string request = "POST /api/suite/zavora-radio/cloud-backup/upload HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/json\r\nContent-Length: 50000000\r\n\r\n" + head +
                              std::string(4 << 20, 'A');
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE in the test.
  ASSERT_EQ(ssize_t(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  // Gives the service time to take in the partial body before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A crash can also land between an archive's rename and its record, or
  // leave a temporary: both kinds of file are there at the restart.
  fs::create_directories(cloud.Data() / "archives");
  // Both planted files sit in the archive folder at restart; the check after it expects the folder
  // empty, so neither an unlisted archive nor a temporary survives startup.
  WriteFileAtomically(cloud.Data() / "archives" / "bk_0123456789abcdef01234567.zvrbkp", "orphan");
  WriteFileAtomically(cloud.Data() / "archives" / "bk_0123456789abcdef01234567.zvrbkp.0123456789ab.tmp", "half");
  // The kill comes before the socket closes, so the service dies with the upload unfinished.
  cloud.Kill();
  ::close(fd);

  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  EXPECT_EQ(0u, FilesIn(cloud.Data() / "archives"));
  HttpResult status = Post(cloud.Url("/api/suite/zavora-radio/cloud-backup/status"), status_body);
  EXPECT_EQ("{\"ok\":true,\"backups\":[]}", status.body);
  // And the vault works: an upload after the restart is listed whole.
  HttpResult upload = Post(cloud.Url("/api/suite/zavora-radio/cloud-backup/upload"),
                           head + "aGVsbG8=\"}");
  ASSERT_EQ(200, upload.status) << upload.body;
  json::object listed = ParseObjectOrEmpty(Post(cloud.Url("/api/suite/zavora-radio/cloud-backup/status"), status_body).body);
  ASSERT_EQ(1u, JsonArray(listed, "backups")->size());
  EXPECT_EQ(5, JsonInt(JsonArray(listed, "backups")->at(0).get_object(), "size"));
}

namespace {

// The "new engine" a release carries: a script that records that it ran.
constexpr const char *kNewEngine =
    "#!/bin/sh\n"
    "echo \"$$ $*\" > \"$(dirname \"$0\")/restarted.txt\"\n";

// An RSA key pair written as PEM files: the maker's private key for the
// release command and its public half for the engine.
void WriteKeyPair(const fs::path &private_pem, const fs::path &public_pem) {
  // Each write is checked with ASSERT, which in a void function returns early on failure.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pair(EVP_RSA_gen(2048), EVP_PKEY_free);
  ASSERT_TRUE(pair);
  for (bool is_private : {true, false}) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    ASSERT_EQ(1, is_private ? PEM_write_bio_PrivateKey(bio.get(), pair.get(), nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio.get(), pair.get()));
    char *data = nullptr;
    // The pointer is into the BIO's own buffer, valid only until the BIO is freed at the end of
    // the iteration, so the file is written inside the loop.
    long length = BIO_get_mem_data(bio.get(), &data);
    WriteFileAtomically(is_private ? private_pem : public_pem, std::string_view(data, std::size_t(length)),
                        FileAccess::kOwnerOnly);
  }
}

}  // namespace

TEST(CloudEndToEnd, AnEngineInstallsAPublishedRelease) {
  TempDir keys;
  const fs::path private_pem = keys.Path() / "maker.pem";
  const fs::path public_pem = keys.Path() / "maker.pub.pem";
  WriteKeyPair(private_pem, public_pem);
  const fs::path build = keys.Path() / "zavora-radio-1.3.0";
  WriteFileAtomically(build, kNewEngine);

  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  const std::string release = "release --data " + cloud.Data().string() +
                              " --channel linux-x64 --exe " + build.string() + " --key " + private_pem.string();
  // The notes are quoted for the shell, since Run passes arguments unquoted.
  std::string printed = cloud.Run(release + " --version 1.3.0 --notes 'Faster start'");
  ASSERT_EQ(0, cloud.LastExit()) << printed;
  // "PRIVATE" appears in a private key's PEM header, so its absence shows the key was not echoed.
  EXPECT_EQ(std::string::npos, printed.find("PRIVATE"));
  // Never an older or equal version after it.
  printed = cloud.Run(release + " --version 1.3.0 --notes again");
  // Publishing 1.3.0 again must fail with a nonzero exit and say a newer version is needed.
  EXPECT_NE(0, cloud.LastExit());
  EXPECT_NE(std::string::npos, printed.find("newer than 1.3.0")) << printed;
  // The key is not kept anywhere in the data folder.
  const std::string key_text = ReadWholeFile(private_pem).value_or("-");
  for (const auto &entry : fs::recursive_directory_iterator(cloud.Data())) {
    if (entry.is_regular_file()) {
      // Offset 40 is past the PEM header line, so the 64 characters are key material that any
      // stored copy would contain.
      EXPECT_EQ(std::string::npos, ReadWholeFile(entry.path()).value_or("").find(key_text.substr(40, 64)))
          << entry.path();
    }
  }

  json::object same = ParseObjectOrEmpty(
      Get(cloud.Url("/api/suite/zavora-radio/update-manifest?os=linux-x64&current=1.3.0")).body);
  EXPECT_EQ("1.3.0", JsonString(same, "latest_version"));
  // An engine already at the latest version gets no download link.
  EXPECT_FALSE(same.contains("binary_update_url"));
  json::object newer = ParseObjectOrEmpty(
      Get(cloud.Url("/api/suite/zavora-radio/update-manifest?os=linux-x64&current=1.2.0")).body);
  EXPECT_EQ("Faster start", JsonString(newer, "release_notes"));
  EXPECT_EQ(Sha256Hex(kNewEngine), JsonString(newer, "binary_sha256"));
  // The download link must serve exactly the script's bytes, matching the published hash.
  EXPECT_EQ(kNewEngine, Get(JsonString(newer, "binary_update_url")).body);
  HttpResult page = Get(cloud.Url("/apps/zavora-radio"));
  EXPECT_EQ(200, page.status);
  EXPECT_NE(std::string::npos, page.body.find("version 1.3.0"));
  EXPECT_NE(std::string::npos, page.body.find("Faster start"));

  // The engine stages it (the signature verifies under the maker's public
  // key) and restarts into it.
  TempDir config;
  // The engine checks the release signature against this public key.
  auto engine = StartEngine(cloud, config, {{"ZAVORA_UPDATE_KEY_FILE", public_pem.string()}});
  // Taken before the restart; the script must record this same pid.
  const pid_t pid = engine->Pid();
  ASSERT_TRUE(WaitFor(
      [&] {
        json::object info = ParseObjectOrEmpty(Get(engine->Url("/api/zavora/info")).body);
        const json::object *update = JsonObject(info, "update");
        return update && JsonBool(*update, "readyToRestart");
      },
      std::chrono::seconds(40)))
      << engine->Output();
  EXPECT_EQ(200, Post(engine->Url("/api/zavora/restart-update"), "{}").status);
  const fs::path record = engine->AppDir() / "restarted.txt";
  // The script writes a whole line at once; until the newline appears the file may be absent or
  // empty.
  ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(record).value_or("").find('\n') != std::string::npos; },
                      std::chrono::seconds(30)));
  EXPECT_EQ(std::to_string(pid) + " --headless\n", ReadWholeFile(record).value_or(""));
  // The staged release replaced the engine's own executable in its app folder.
  EXPECT_EQ(kNewEngine, ReadWholeFile(engine->AppDir() / "zavora-radio").value_or(""));
}

TEST(CloudEndToEnd, AKillDuringAPushLosesNoQueuedActionAndGivesNoneTwice) {
  CloudService cloud;
  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  const std::string push = cloud.Url("/api/suite/zavora-radio/cloud-sync/push");
  auto push_body = [](bool consume) {
    // With consume_queue true a push takes the queued actions; with false it leaves them.
    return "{\"room_code\":\"KILL-ROOM\",\"passkey\":\"room pass\",\"machine_id\":\"ZVM-K\",\"consume_queue\":" +
           std::string(consume ? "true" : "false") + ",\"state\":{\"favorites\":[]}}";
  };
  // A first push, which takes nothing, sets up the room and this machine before actions are
  // queued.
  ASSERT_EQ(200, Post(push, push_body(false)).status);
  json::array actions;
  for (double volume : {0.1, 0.2, 0.3, 0.4, 0.5})
    actions.push_back(json::object{{"path", "/api/settings"}, {"body", json::object{{"volume", volume}}}});
  HttpResult queued = Post(cloud.Url("/api/rooms/KILL-ROOM/actions"), ToJson(json::object{{"passkey", "room pass"}, {"actions", actions}}));
  ASSERT_EQ(200, queued.status) << queued.body;

  // A push that takes the queue is half on the wire when the service dies.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(cloud.Port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address));
  const std::string body = push_body(true);
  const std::string request = "POST /api/suite/zavora-radio/cloud-sync/push HTTP/1.1\r\nHost: x\r\n"
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body.substr(0, body.size() / 2);
  ASSERT_EQ(ssize_t(request.size()), ::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  cloud.Kill();
  ::close(fd);

  ASSERT_TRUE(cloud.Start()) << cloud.Output();
  json::object first = ParseObjectOrEmpty(Post(push, push_body(true)).body);
  ASSERT_TRUE(JsonArray(first, "queued_actions"));
  // The interrupted push took nothing: all five actions come with the first push after the
  // restart.
  EXPECT_EQ(5u, JsonArray(first, "queued_actions")->size());
  json::object second = ParseObjectOrEmpty(Post(push, push_body(true)).body);
  // The second push finds the queue empty, so none is given twice.
  EXPECT_TRUE(JsonArray(second, "queued_actions")->empty());
}
