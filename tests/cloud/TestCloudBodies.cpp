// Request bodies through the service's real server: the 1 MiB cap of the
// plain routes, the operator's cap for uploads, large bodies that wait in a
// file on their way in, and (on both stores) the upload decoded as it
// arrives and the push kept as sent.
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/Postgres.hpp"
#include "support/HttpClient.hpp"
#include "support/PgCluster.hpp"

#include "CloudFixture.hpp"

using namespace zavora;
using namespace zavora::cloud;
using namespace zavora::cloud::test;
using zavora::test::FreePort;
using zavora::test::HttpResult;

namespace {

// Route prefix of the backup vault; tests append upload, status, download/<id> or delete/<id>.
constexpr const char *kVault = "/api/suite/zavora-radio/cloud-backup/";
constexpr const char *kPush = "/api/suite/zavora-radio/cloud-sync/push";
// 6 << 20 is 6,291,456 bytes (6 MiB), the operator's upload cap in these tests.
constexpr std::uint64_t kUploadCap = 6u << 20;
// The exact body expected from any route whose cap a body exceeds.
constexpr const char *kTooLarge = "{\"ok\":false,\"error\":\"Request body is too large.\"}";

// Every helper sends this same proof, so all uploads and reads here address one vault with one
// password.
std::string Proof() { return Sha256Hex("proof|pw"); }

// The body for status, download and delete: the vault's e-mail, an empty machine id and the shared
// proof.
std::string VaultBody() {
  return ToJson(json::object{{"email", "big@example.com"}, {"machine_id", ""}, {"vault_proof", Proof()}});
}

// The archive goes in as Base64, so the body is about four thirds of the archive's size plus the
// other fields.
std::string UploadBody(const std::string &archive, const std::string &proof = Proof()) {
  return ToJson(json::object{{"email", "big@example.com"},
                             {"machine_id", ""},
                             {"vault_proof", proof},
                             {"filename", "big.zvrbkp"},
                             {"backup_base64", Base64Encode(archive)}});
}

}  // namespace

class CloudBodiesTest : public CloudFixture {
 protected:
  // Reopens with the upload cap set, then starts the real server on a free port, so these tests go
  // over a socket rather than through Call.
  CloudBodiesTest() {
    CloudSettings settings = TestSettings(dir_.Path());
    settings.upload_body_bytes = kUploadCap;
    Open(std::move(settings));
    port_ = FreePort();
    if (!server_->Start(std::uint16_t(port_), true)) throw std::runtime_error("the service could not start");
  }
  // Posts a JSON body to the running server on the loopback address.
  HttpResult Send(const std::string &path, const std::string &body) {
    return zavora::test::Post("http://127.0.0.1:" + std::to_string(port_) + path, body,
                              {{"Content-Type", "application/json"}});
  }
  int port_ = 0;
};

TEST_F(CloudBodiesTest, PlainRoutesTakeOneMebibyteAndUploadsTheOperatorsCap) {
  // One byte past kDefaultMaxBody, the cap that the plain routes share.
  const std::string over(kDefaultMaxBody + 1, ' ');
  for (const char *path : {"/api/suite/support-ticket", "/api/suite/zavora-radio/cloud-backup/status",
                           "/api/rooms/shop-1/actions"}) {
    HttpResult answer = Send(path, over);
    EXPECT_EQ(413, answer.status) << path;
    EXPECT_EQ(kTooLarge, answer.body) << path;
    EXPECT_EQ("application/json; charset=utf-8", answer.Header("Content-Type")) << path;
  }
  // The same body with room to spare is the route's own business again.
  EXPECT_EQ(400, Send("/api/suite/zavora-radio/cloud-backup/status", std::string(1000, ' ')).status);

  // One byte past the operator's cap is refused with the same body as the plain routes.
  HttpResult beyond = Send(std::string(kVault) + "upload", std::string(kUploadCap + 1, ' '));
  EXPECT_EQ(413, beyond.status);
  EXPECT_EQ(kTooLarge, beyond.body);
}

TEST_F(CloudBodiesTest, ALargeUploadRoundTripsByteForByte) {
  // About 4 MiB of Base64: the body waits in a file, the archive is decoded
  // from it.
  const std::string archive = RandomBytes(3u << 20);
  // 3 MiB of random bytes becomes 4,194,304 Base64 characters (3,145,728 × 4 / 3), under the 6 MiB
  // cap but well over the 1 MiB plain-route cap.
  HttpResult upload = Send(std::string(kVault) + "upload", UploadBody(archive));
  ASSERT_EQ(200, upload.status) << upload.body;
  const std::string id = JsonString(ParseObjectOrEmpty(upload.body), "backup_id");

  HttpResult download = Send(std::string(kVault) + "download/" + id, VaultBody());
  ASSERT_EQ(200, download.status) << download.body.substr(0, 200);
  json::object answer = ParseObjectOrEmpty(download.body);
  EXPECT_EQ(std::int64_t(archive.size()), JsonInt(answer, "size"));
  // An empty optional, meaning the text did not decode, fails the assert before the byte
  // comparison.
  std::optional<std::string> bytes = Base64Decode(JsonString(answer, "backup_base64"));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(*bytes == archive);

  // A push over 1 MiB is loaded from its file for the room's handler.
  const std::string state = "{\"notes\":\"" + std::string(2u << 20, 'n') + "\"}";
  HttpResult push = Send("/api/suite/zavora-radio/cloud-sync/push",
                         "{\"room_code\":\"shop-1\",\"passkey\":\"room pass\",\"machine_id\":\"ZVM-A\","
                         "\"consume_queue\":false,\"state\":" + state + "}");
  // The push carries more than 2 MiB of notes, over kDefaultMaxBody, and must still be accepted.
  EXPECT_EQ(200, push.status) << push.body;
}

TEST_F(CloudBodiesTest, UploadFailuresOverTheWireKeepNothing) {
  const std::string archive = RandomBytes(3u << 20);
  // A good upload first, so each failure below is checked against a vault that already holds an
  // archive.
  ASSERT_EQ(200, Send(std::string(kVault) + "upload", UploadBody(archive)).status);
  // The archive folder's entry count after that upload is the baseline that every failure must
  // leave unchanged.
  const std::size_t files = FilesIn(dir_.Path() / "archives");

  const std::string wrong_proof = UploadBody(archive, Sha256Hex("proof|other"));
  const std::string good = UploadBody(archive);
  std::string bad_base64 = good;
  // The encoded archive fills nearly all of the body, so a '*' at its middle lands inside the
  // Base64 text.
  bad_base64[bad_base64.size() / 2] = '*';
  struct Case {
    const char *label;
    std::string body;
    int status;
    const char *error;
  };
  // Dropping the last 1000 characters removes the closing quote and brace as well, so the body
  // ends inside the Base64.
  for (const Case &c : std::initializer_list<Case>{
           {"wrong proof", wrong_proof, 403, "The Backup Password does not match this Remote Cloud vault."},
           {"cut short", good.substr(0, good.size() - 1000), 400,
            "The request body ended early (incomplete JSON or Base64)."},
           {"not Base64", bad_base64, 400, "The backup data is not valid Base64."}}) {
    HttpResult answer = Send(std::string(kVault) + "upload", c.body);
    EXPECT_EQ(c.status, answer.status) << c.label;
    EXPECT_EQ(c.error, JsonString(ParseObjectOrEmpty(answer.body), "error")) << c.label << ": " << answer.body;
    EXPECT_EQ(files, FilesIn(dir_.Path() / "archives")) << c.label;  // no temporary left behind
  }
  // After the three refusals the vault still lists only the first archive.
  HttpResult status = Send(std::string(kVault) + "status", VaultBody());
  EXPECT_EQ(1u, JsonArray(ParseObjectOrEmpty(status.body), "backups")->size());
}

// The archive's bytes go through the one seam on both stores: a file, or
// PostgreSQL chunks inside the upload's transaction.
class CloudStreams : public CloudFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  // For the postgresql parameter this takes a fresh database on the shared cluster, or skips when
  // none exists; for sqlite database_url_ stays empty, so Open picks the SQLite file.
  void SetUp() override {
    if (GetParam() == "postgresql") {
      zavora::test::PgCluster *cluster = zavora::test::SharedPgCluster();
      if (!cluster) GTEST_SKIP() << "PostgreSQL (pg_ctl) is not installed";
      ASSERT_TRUE(cluster->Started()) << cluster->Log();
      database_url_ = cluster->NewDatabase();
    }
    CloudSettings settings = TestSettings(dir_.Path());
    // 16 << 20 is 16 MiB, room for these uploads' bodies of about 3.3 MiB.
    settings.upload_body_bytes = 16u << 20;
    Open(std::move(settings));
    port_ = FreePort();
    ASSERT_TRUE(server_->Start(std::uint16_t(port_), true));
  }
  void TearDown() override {
    // Stops the listening server before the fixture destroys the server, context and store.
    if (server_) server_->Stop();
  }
  HttpResult Send(const std::string &path, const std::string &body) {
    return zavora::test::Post("http://127.0.0.1:" + std::to_string(port_) + path, body,
                              {{"Content-Type", "application/json"}});
  }
  // Whatever archive bytes the store holds, listed or not: files beside the
  // SQLite database, chunks in PostgreSQL.
  std::int64_t StoredPieces() {
    if (database_url_.empty()) return std::int64_t(FilesIn(dir_.Path() / "archives"));
    // Opens a connection of its own for each count, apart from the store's.
    pg::Connection db(database_url_);
    return db.RunOnce("SELECT COUNT(*) FROM blob_chunks").Int(0, 0);
  }
  int port_ = 0;
};

// Runs every CloudStreams test once per store and names each instance by its parameter.
INSTANTIATE_TEST_SUITE_P(Both, CloudStreams, ::testing::Values("sqlite", "postgresql"),
                         [](const auto &info) { return info.param; });

TEST_P(CloudStreams, AnUploadStreamsIntoTheStoreAndOnlyAWholeOneIsKept) {
  // Over 1 MiB of chunks on PostgreSQL, several pieces of the body.
  const std::string archive = RandomBytes((5u << 20) / 2);
  HttpResult upload = Send(std::string(kVault) + "upload", UploadBody(archive));
  ASSERT_EQ(200, upload.status) << upload.body;
  const std::string id = JsonString(ParseObjectOrEmpty(upload.body), "backup_id");
  // The pieces one whole archive takes, a file on SQLite or chunk rows on PostgreSQL; each refusal
  // below must leave exactly this many.
  const std::int64_t kept = StoredPieces();
  ASSERT_GT(kept, 0);

  const std::string good = UploadBody(archive);
  std::string bad_base64 = good;
  // The '*' sits 1000 characters before the end, inside the tail of the Base64, so the bad
  // character comes late in the archive.
  bad_base64[bad_base64.size() - 1000] = '*';
  struct Case {
    const char *label;
    std::string body;
    int status;
  };
  for (const Case &c : std::initializer_list<Case>{{"wrong proof", UploadBody(archive, Sha256Hex("proof|other")), 403},
                                                   {"cut short", good.substr(0, good.size() - 100), 400},
                                                   {"not Base64 late in the archive", bad_base64, 400}}) {
    // The cut-short case drops the last 100 characters, which ends the body inside the Base64
    // text.
    HttpResult answer = Send(std::string(kVault) + "upload", c.body);
    EXPECT_EQ(c.status, answer.status) << c.label << ": " << answer.body;
    EXPECT_EQ(kept, StoredPieces()) << c.label;  // nothing half-written stays
  }
  json::object status = ParseObjectOrEmpty(Send(std::string(kVault) + "status", VaultBody()).body);
  ASSERT_EQ(1u, JsonArray(status, "backups")->size());

  json::object download = ParseObjectOrEmpty(Send(std::string(kVault) + "download/" + id, VaultBody()).body);
  EXPECT_EQ(std::int64_t(archive.size()), JsonInt(download, "size"));
  std::optional<std::string> bytes = Base64Decode(JsonString(download, "backup_base64"));
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(*bytes == archive);

  // Deleting the only archive must leave no file and no chunk at all.
  ASSERT_EQ(200, Send(std::string(kVault) + "delete/" + id, VaultBody()).status);
  EXPECT_EQ(0, StoredPieces());
}

// The push keeps the state as it was sent; the same state again (on
// PostgreSQL only its time moves) reads back the same, a new one replaces it.
TEST_P(CloudStreams, APushKeepsItsStateAsSentAndAnUnchangedOneReadsTheSame) {
  // Each push consumes the queue and sends the given state as raw JSON text after the other
  // fields.
  auto push = [this](const std::string &state) {
    return Send(kPush, R"({"room_code":"SHOP-5","passkey":"room pass","machine_id":"ZVM-A","consume_queue":true,)"
                       R"("state":)" + state + "}");
  };
  // The first state contains spaces, so a store that wrote the state back out in another form
  // would fail the equality below.
  const std::string first = R"({"favorites": [ {"id":"s1"} ], "presets":{}})";
  // first is sent twice; the repeat must read back identical, then a different state replaces it.
  for (const std::string &state : {first, first, std::string(R"({"favorites":[{"id":"s2"}]})")}) {
    // Each round moves the clock by 60, so last_push must match the new now_ every time, the
    // repeated state included.
    now_ += 60;
    HttpResult answer = push(state);
    ASSERT_EQ(200, answer.status) << answer.body;
    // Reads the room straight from the store, not through a route.
    RoomView view = store_->View("zavora-radio", "SHOP-5");
    EXPECT_EQ(state, view.state.value_or(""));
    // Only one machine pushes, so the room has exactly one member on every round.
    ASSERT_EQ(1u, view.members.size());
    EXPECT_EQ(now_, view.members[0].last_push);
  }
}
