// The service's calls answered in process: the shapes the engine relies on,
// the refusals, and what a refusal leaves unchanged.
#include "cloud/AdminRoutes.hpp"
#include "cloud/ReleaseRules.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "outside/Deflate.hpp"

#include "CloudFixture.hpp"

#include <sys/stat.h>

using namespace zavora;
using namespace zavora::cloud;
using namespace zavora::cloud::test;

namespace {

constexpr const char *kVault = "/api/suite/zavora-radio/cloud-backup/";
constexpr const char *kPush = "/api/suite/zavora-radio/cloud-sync/push";

// Stands for a vault password as the client sends it; different passwords give different proofs,
// which is all these tests rely on.
std::string Proof(const std::string &password) { return Sha256Hex("proof|" + password); }

// A complete upload with fixed machine id, device name and version, which the status listing is
// checked against.
std::string UploadBody(const std::string &email, const std::string &proof, const std::string &archive,
                       const std::string &filename = "zavora-radio_20261215_080000.zvrbkp") {
  return ToJson(json::object{{"email", email},
                             {"machine_id", "ZVM-AAAAAAAAAAAA"},
                             {"vault_proof", proof},
                             {"filename", filename},
                             {"device_name", "shop-pc"},
                             {"app_version", "1.2.0"},
                             {"backup_base64", Base64Encode(archive)}});
}

std::string VaultBody(const std::string &email, const std::string &proof) {
  return ToJson(json::object{{"email", email}, {"machine_id", "ZVM-AAAAAAAAAAAA"}, {"vault_proof", proof}});
}

// Built by plain concatenation: code, passkey and machine go in unescaped and state must already
// be JSON text, so tests can write odd bodies at will.
std::string PushBody(const std::string &code, const std::string &passkey, const std::string &machine, bool consume,
                     const std::string &state = "{\"favorites\":[\"s1\"]}") {
  return "{\"room_code\":\"" + code + "\",\"passkey\":\"" + passkey + "\",\"machine_id\":\"" + machine +
         "\",\"consume_queue\":" + (consume ? "true" : "false") + ",\"state\":" + state + "}";
}

}  // namespace

// Uses the fixture's in-process Call; no socket is opened.
class CloudServerTest : public CloudFixture {};

TEST_F(CloudServerTest, AVaultIsClaimedListedDownloadedAndDeleted) {
  // 100,000 bytes becomes 133,336 Base64 characters, far under the 1 MiB plain-route cap.
  const std::string archive(100000, 'z');
  // The e-mail is mixed case here and lower case in every later call, so the vault must be found
  // regardless of case.
  Answer upload = Post(std::string(kVault) + "upload", UploadBody("Shop@Example.com", Proof("pw"), archive));
  ASSERT_EQ(200, upload.status) << upload.body;
  ASSERT_TRUE(JsonBool(upload.json, "ok"));
  const std::string id = JsonString(upload.json, "backup_id");
  EXPECT_TRUE(IsArchiveId(id)) << id;

  // The file is whole, 0600, in a 0700 folder.
  struct stat info {};
  // The archive is stored as <id>.zvrbkp in the archives folder of the data directory.
  ASSERT_EQ(0, ::stat((dir_.Path() / "archives" / (id + ".zvrbkp")).c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  EXPECT_EQ(std::int64_t(archive.size()), info.st_size);
  ASSERT_EQ(0, ::stat((dir_.Path() / "archives").c_str(), &info));
  EXPECT_EQ(0700u, info.st_mode & 0777);

  Answer status = Post(std::string(kVault) + "status", VaultBody("shop@example.com", Proof("pw")));
  ASSERT_EQ(200, status.status) << status.body;
  // Falls back to an empty array when backups is missing, so the size assert fails instead of a
  // null dereference.
  const json::array &backups = JsonArray(status.json, "backups") ? *JsonArray(status.json, "backups") : json::array();
  ASSERT_EQ(1u, backups.size());
  const json::object &entry = backups[0].get_object();
  EXPECT_EQ(id, JsonString(entry, "id"));
  EXPECT_EQ("zavora-radio_20261215_080000.zvrbkp", JsonString(entry, "filename"));
  EXPECT_EQ("shop-pc", JsonString(entry, "device_name"));
  EXPECT_EQ("1.2.0", JsonString(entry, "app_version"));
  EXPECT_EQ(std::int64_t(archive.size()), JsonInt(entry, "size"));
  // The upload time is the fake clock's value at upload, in the form IsoTime gives.
  EXPECT_EQ(IsoTime(now_), JsonString(entry, "uploaded_at"));
  EXPECT_EQ(std::string::npos, status.body.find("scrypt")) << "no hash in answers";

  std::string download_body = VaultBody("shop@example.com", Proof("pw"));
  // Inserts the as_json member just before the body's closing brace.
  download_body.insert(download_body.size() - 1, ",\"as_json\":true");
  Answer download = Post(std::string(kVault) + "download/" + id, download_body);
  ASSERT_EQ(200, download.status) << download.body.substr(0, 200);
  EXPECT_EQ(archive, Base64Decode(JsonString(download.json, "backup_base64")).value_or(""));

  Answer removed = Post(std::string(kVault) + "delete/" + id, VaultBody("shop@example.com", Proof("pw")));
  EXPECT_EQ(200, removed.status);
  EXPECT_EQ("{\"ok\":true}", removed.body);
  // After the delete the folder is empty and the same download gets 404.
  EXPECT_EQ(0u, FilesIn(dir_.Path() / "archives"));
  EXPECT_EQ(404, Post(std::string(kVault) + "download/" + id, download_body).status);
}

TEST_F(CloudServerTest, AnotherProofIsRefusedAndGuessingIsLimited) {
  // The first upload claims the vault for the proof of "right".
  ASSERT_EQ(200, Post(std::string(kVault) + "upload", UploadBody("a@b.c", Proof("right"), "sealed")).status);
  Answer wrong = Post(std::string(kVault) + "status", VaultBody("a@b.c", Proof("wrong")));
  EXPECT_EQ(403, wrong.status);
  EXPECT_EQ("The Backup Password does not match this Remote Cloud vault.", JsonString(wrong.json, "error"));
  // A wrong proof neither uploads nor replaces the vault's claim.
  EXPECT_EQ(403, Post(std::string(kVault) + "upload", UploadBody("a@b.c", Proof("wrong"), "other")).status);
  // Still one file: the refused upload wrote nothing.
  EXPECT_EQ(1u, FilesIn(dir_.Path() / "archives"));

  // The vault's tenth failure locks it, from every address.
  Answer last;
  // The wrong status and the wrong upload above already count two failures; these eight, each from
  // another address, bring the vault to ten, and the last is refused with 429.
  for (int i = 0; i < 8; ++i) last = Post(std::string(kVault) + "status", VaultBody("a@b.c", Proof("x")), {}, "10.0.0." + std::to_string(i + 2));
  EXPECT_EQ(429, last.status) << last.body;
  EXPECT_EQ("30", last.Header("Retry-After"));
  // While locked, even the right proof from a new address is refused.
  EXPECT_EQ(429, Post(std::string(kVault) + "status", VaultBody("a@b.c", Proof("right")), {}, "10.9.9.9").status);
  // Other vaults are not affected.
  EXPECT_EQ(200, Post(std::string(kVault) + "status", VaultBody("c@d.e", Proof("x"))).status);

  // Without a proof the list is not shown at all.
  Answer bare = Post(std::string(kVault) + "status", "{\"email\":\"c@d.e\",\"machine_id\":\"M\"}");
  // A missing proof gives 401, unlike the 403 for a wrong one.
  EXPECT_EQ(401, bare.status);
}

TEST_F(CloudServerTest, BadInputGetsAClearErrorAndChangesNothing) {
  ASSERT_EQ(200, Post(std::string(kVault) + "upload", UploadBody("a@b.c", Proof("pw"), "sealed")).status);
  std::string good = UploadBody("a@b.c", Proof("pw"), "more bytes here");
  std::string truncated = good.substr(0, good.size() - 5) + "\"}";  // 19 Base64 characters
  struct Case {
    const char *label;
    std::string target;
    std::string body;
    int status;
  };
  // Each case is malformed in one way only, such as a cut body, a wrong field type, an archive id
  // that names a path outside the archive folder, a bad app slug, or push fields out of range;
  // each must get a JSON error with ok false.
  for (const Case &c : std::initializer_list<Case>{
           {"truncated Base64", std::string(kVault) + "upload", truncated, 400},
           {"cut body", std::string(kVault) + "upload", good.substr(0, good.size() / 2), 400},
           {"email a number", std::string(kVault) + "upload",
            "{\"email\":5,\"vault_proof\":\"" + Proof("pw") + "\",\"backup_base64\":\"aGk=\"}", 400},
           {"no archive", std::string(kVault) + "upload", VaultBody("a@b.c", Proof("pw")), 400},
           {"empty archive", std::string(kVault) + "upload", UploadBody("a@b.c", Proof("pw"), ""), 400},
           {"not JSON", std::string(kVault) + "status", "email=a", 400},
           {"proof a list", std::string(kVault) + "status", "{\"email\":\"a@b.c\",\"vault_proof\":[1]}", 400},
           {"dot-dot id", std::string(kVault) + "download/..%2F..%2Fcloud.db", VaultBody("a@b.c", Proof("pw")), 400},
           {"slash id", std::string(kVault) + "delete/../../cloud.db", VaultBody("a@b.c", Proof("pw")), 400},
           {"absolute id", std::string(kVault) + "delete/%2Fetc%2Fpasswd", VaultBody("a@b.c", Proof("pw")), 400},
           {"NUL id", std::string(kVault) + "delete/bk_%00", VaultBody("a@b.c", Proof("pw")), 400},
           {"empty id", std::string(kVault) + "delete/", VaultBody("a@b.c", Proof("pw")), 400},
           {"no vault name", std::string(kVault) + "status", VaultBody("", Proof("pw")).replace(
                VaultBody("", Proof("pw")).find("ZVM-AAAAAAAAAAAA"), 16, ""), 400},
           {"bad slug", "/api/suite/..%2F/cloud-backup/status", VaultBody("a@b.c", Proof("pw")), 404},
           {"huge room code", kPush, PushBody(std::string(100000, 'A'), "pass", "M1", false), 400},
           {"room code a number", kPush, "{\"room_code\":7,\"passkey\":\"pass\",\"machine_id\":\"M\",\"state\":{}}", 400},
           {"state a text", kPush, "{\"room_code\":\"SHOP\",\"passkey\":\"pass\",\"machine_id\":\"M\",\"state\":\"x\"}", 400},
           {"consume a text", kPush, PushBody("SHOP", "pass", "M", false).replace(
                PushBody("SHOP", "pass", "M", false).find("false"), 5, "\"yes\""), 400},
           {"short passkey", kPush, PushBody("SHOP", "abc", "M", false), 400}}) {
    Answer answer = Post(c.target, c.body);
    EXPECT_EQ(c.status, answer.status) << c.label << ": " << answer.body;
    // The true fallback makes an answer with no ok member fail as well.
    EXPECT_FALSE(JsonBool(answer.json, "ok", true)) << c.label;
    EXPECT_FALSE(JsonString(answer.json, "error").empty()) << c.label << ": " << answer.body;
  }
  // After all the refusals the vault still holds one archive, no room was made by the push cases,
  // and the database that the id cases named is still there.
  Answer status = Post(std::string(kVault) + "status", VaultBody("a@b.c", Proof("pw")));
  EXPECT_EQ(1u, JsonArray(status.json, "backups")->size());
  EXPECT_EQ(1u, FilesIn(dir_.Path() / "archives"));  // no temporary left behind
  EXPECT_TRUE(store_->Rooms().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "cloud.db"));
}

TEST_F(CloudServerTest, QuotasPruneTheOldestOnceTheNewArchiveIsSafe) {
  CloudSettings settings = TestSettings(dir_.Path());
  // Quotas of three archives and 1000 bytes per vault.
  settings.vault_archives = 3;
  settings.vault_bytes = 1000;
  Open(settings);
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    ++now_;
    // An empty e-mail, so the vault is named by the machine id alone; each archive is 100 bytes,
    // and the clock steps once per upload so the uploads order by time.
    Answer upload = Post(std::string(kVault) + "upload", UploadBody("", Proof("pw"), std::string(100, char('a' + i))));
    ASSERT_EQ(200, upload.status) << upload.body;
    ids.push_back(JsonString(upload.json, "backup_id"));
  }
  // Named by the machine id without an e-mail; the newest three are kept.
  Answer status = Post(std::string(kVault) + "status", VaultBody("", Proof("pw")));
  const json::array &listed = *JsonArray(status.json, "backups");
  ASSERT_EQ(3u, listed.size());
  // Listed newest first: ids[4] leads and ids[2] is the oldest kept.
  EXPECT_EQ(ids[4], JsonString(listed[0].get_object(), "id"));
  EXPECT_EQ(ids[2], JsonString(listed[2].get_object(), "id"));
  EXPECT_EQ(3u, FilesIn(dir_.Path() / "archives"));

  // Bytes: a 600-byte archive pushes out what no longer fits beside it.
  ASSERT_EQ(200, Post(std::string(kVault) + "upload", UploadBody("", Proof("pw"), std::string(600, 'x'))).status);
  EXPECT_EQ(3u, JsonArray(Post(std::string(kVault) + "status", VaultBody("", Proof("pw"))).json, "backups")->size());
  // 100 + 100 + 600 + 350 = 1150 bytes, over 1000; pruning both 100-byte archives brings it to
  // 950, leaving two.
  ASSERT_EQ(200, Post(std::string(kVault) + "upload", UploadBody("", Proof("pw"), std::string(350, 'y'))).status);
  EXPECT_EQ(2u, JsonArray(Post(std::string(kVault) + "status", VaultBody("", Proof("pw"))).json, "backups")->size());
  // One archive larger than the whole quota is refused; nothing is pruned for it.
  Answer huge = Post(std::string(kVault) + "upload", UploadBody("", Proof("pw"), std::string(1001, 'h')));
  EXPECT_EQ(413, huge.status);
  EXPECT_EQ(2u, JsonArray(Post(std::string(kVault) + "status", VaultBody("", Proof("pw"))).json, "backups")->size());
}

TEST_F(CloudServerTest, ARoomHandsItsQueueToOnePushOnly) {
  // The first push with a passkey sets up the room, and its empty queue comes back with the
  // encodings the service accepts.
  Answer first = Post(kPush, PushBody("shop-1", "room pass", "ZVM-A", true));
  ASSERT_EQ(200, first.status) << first.body;
  EXPECT_EQ("{\"ok\":true,\"queued_actions\":[],\"accepts\":[\"gzip\"]}", first.body);
  // Room codes match regardless of case, since shop-1 and SHOP-1 share one queue below, so another
  // passkey for the same room is refused.
  Answer wrong = Post(kPush, PushBody("SHOP-1", "other pass", "ZVM-B", true));
  EXPECT_EQ(403, wrong.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Wrong Team Sync Code or Password.\"}", wrong.body);

  const std::string fav = R"({"path":"/api/state/put","body":{"section":"favorites","data":["s1","s2"]}})";
  const std::string preset = R"({"path":"/api/state/put","body":{"section":"presets","data":[null,null,null,null,null,null,"s2"]}})";
  // Queues two actions given only a path and a body.
  Answer queued = Post("/api/rooms/shop-1/actions", "{\"passkey\":\"room pass\",\"actions\":[" + fav + "," + preset + "]}");
  ASSERT_EQ(200, queued.status) << queued.body;
  EXPECT_EQ(2, JsonInt(queued.json, "queued"));
  // A refused shape queues nothing of its call.
  Answer refused = Post("/api/rooms/SHOP-1/actions",
                        "{\"passkey\":\"room pass\",\"actions\":[" + fav + R"(,{"path":"/api/zavora/backup/restore","body":{}}]})");
  EXPECT_EQ(400, refused.status);
  EXPECT_NE(std::string::npos, JsonString(refused.json, "error").find("Action 2"));

  // A push with consume_queue false gets no actions and leaves the queue for a later push.
  Answer plain = Post(kPush, PushBody("SHOP-1", "room pass", "ZVM-B", false));
  EXPECT_TRUE(JsonArray(plain.json, "queued_actions")->empty());
  // The push is gzip-compressed: the service unpacks it.
  Answer taking = Post(kPush, Gzip(PushBody("SHOP-1", "room pass", "ZVM-A", true)), {{"Content-Encoding", "gzip"}});
  ASSERT_EQ(200, taking.status) << taking.body;
  const json::array &actions = *JsonArray(taking.json, "queued_actions");
  ASSERT_EQ(2u, actions.size());
  // Queued actions come back with the method POST, though the queuing call gave only a path and a
  // body.
  EXPECT_EQ("POST", JsonString(actions[0].get_object(), "method"));
  EXPECT_EQ("/api/state/put", JsonString(actions[1].get_object(), "path"));
  // The queue was handed to one push only, so the next consuming push gets none.
  EXPECT_TRUE(JsonArray(Post(kPush, PushBody("SHOP-1", "room pass", "ZVM-B", true)).json, "queued_actions")->empty());

  // The phone's view of the room.
  Post(kPush, PushBody("SHOP-1", "room pass", "ZVM-A", false,
                       R"({"favorites":["s1"],"presets":["s1",null],"recent":[{"id":"s2","name":"Two"}],)"
                       R"("stations":[{"id":"s1","name":"One FM"}],"settings":{"volume":0.5,"theme":"dark","pin":"x"}})"));
  // The state route keeps favorites, presets, recent and settings, turns station ids into objects
  // with an id and the name from stations, and drops the stations list and settings.pin.
  Answer state = Post("/api/rooms/shop-1/state", "{\"passkey\":\"room pass\"}");
  ASSERT_EQ(200, state.status) << state.body;
  EXPECT_EQ(*ParseJson(R"({"favorites":[{"id":"s1","name":"One FM"}],"presets":[{"id":"s1","name":"One FM"},null],)"
                       R"("recent":[{"id":"s2","name":"Two"}],"settings":{"volume":0.5,"theme":"dark"}})"),
            json::value(*JsonObject(state.json, "state")));
  // Two members, ZVM-A and ZVM-B, have pushed to the room.
  EXPECT_EQ(2u, JsonArray(state.json, "members")->size());
  EXPECT_EQ(0, JsonInt(state.json, "queued"));
  EXPECT_EQ(403, Post("/api/rooms/SHOP-1/state", "{\"passkey\":\"nope nope\"}").status);
  EXPECT_EQ(404, Post("/api/rooms/NEVER/state", "{\"passkey\":\"room pass\"}").status);
}

// A push's state is stored as it was sent, whichever way its body is read:
// plain keys, a key written with an escape (the whole parse), a repeated
// member (the last one counts, as in a parse).
TEST_F(CloudServerTest, APushesStateIsKeptAsSentAndReadAsAParseReadsIt) {
  struct Case {
    const char *label;
    std::string body;
    const char *favorite;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"plain", R"({"room_code":"SHOP-9","passkey":"room pass","machine_id":"M","state":{"favorites": ["s1"] }})", "s1"},
           {"escaped key", R"({"room_code":"SHOP-9","passkey":"room pass","machine_id":"M","state":{"favorites":["s2"]}})", "s2"},
           {"repeated", R"({"room_code":"SHOP-9","passkey":"room pass","machine_id":"M","state":{"favorites":["no"]},"state":{"favorites":["s3"]}})", "s3"},
           {"gzip", "", "s4"}}) {
    // The gzip case builds its body here, compressed; its body field in the list stays empty.
    const bool gzip = std::string_view(c.label) == "gzip";
    const std::string body =
        gzip ? Gzip(R"({"room_code":"SHOP-9","passkey":"room pass","machine_id":"M","state":{"favorites":["s4"]}})") : c.body;
    Answer pushed = Post(kPush, body, gzip ? HttpHeaders{{"Content-Encoding", "gzip"}} : HttpHeaders{});
    ASSERT_EQ(200, pushed.status) << c.label << ": " << pushed.body;
    Answer state = Post("/api/rooms/SHOP-9/state", "{\"passkey\":\"room pass\"}");
    // Favorites come back through the state route as objects, so the id of the single entry is
    // checked.
    const json::array *favorites = JsonArray(*JsonObject(state.json, "state"), "favorites");
    ASSERT_TRUE(favorites && favorites->size() == 1) << c.label << ": " << state.body;
    EXPECT_EQ(c.favorite, JsonString((*favorites)[0].get_object(), "id")) << c.label;
  }
  // As sent, spaces and all.
  Post(kPush, R"({"room_code":"SHOP-9","passkey":"room pass","machine_id":"M","state":{"favorites": ["s1"] }})");
  // The store holds the state's exact text, spaces included, not a rewritten form.
  EXPECT_EQ("{\"favorites\": [\"s1\"] }", store_->View("zavora-radio", "SHOP-9").state.value_or(""));
}

TEST_F(CloudServerTest, TheQueueHasACap) {
  CloudSettings settings = TestSettings(dir_.Path());
  // The room may hold at most three queued actions.
  settings.room_queue_cap = 3;
  Open(settings);
  ASSERT_EQ(200, Post(kPush, PushBody("SHOP", "pass", "M", false)).status);
  const std::string action = R"({"path":"/api/settings","body":{"volume":0.2}})";
  EXPECT_EQ(200, Post("/api/rooms/SHOP/actions", "{\"passkey\":\"pass\",\"actions\":[" + action + "," + action + "]}").status);
  // Two more would make four, over the cap of three, so the whole call gets 429 and the queue
  // stays at two.
  Answer full = Post("/api/rooms/SHOP/actions", "{\"passkey\":\"pass\",\"actions\":[" + action + "," + action + "]}");
  EXPECT_EQ(429, full.status);
  EXPECT_EQ(2, store_->View("zavora-radio", "SHOP").queued);
}

TEST_F(CloudServerTest, TicketsReachTheOperatorAndAreRateLimited) {
  // A 20,000-character message and an extra field, to check the cap and that unknown fields are
  // not kept.
  const std::string ticket = R"({"app_slug":"zavora-radio","machine_id":"ZVM-1","name":"Amina","email":"a@b.c",)"
                             R"("subject":"Printer","message":")" + std::string(20000, 'm') + R"(","extra":"dropped"})";
  Answer sent = Post("/api/suite/support-ticket", ticket);
  ASSERT_EQ(200, sent.status) << sent.body;
  const std::string ref = JsonString(sent.json, "ticket_ref");
  // The ticket reference is 13 characters long.
  EXPECT_EQ(13u, ref.size()) << ref;
  Answer report = Post("/api/suite/error-report",
                       R"({"machine_id":"ZVM-2","error_message":"boom","error_stack":")" + std::string(70000, 's') + "\"}");
  ASSERT_EQ(200, report.status);
  // A stack given as a number is refused.
  EXPECT_EQ(400, Post("/api/suite/error-report", R"({"machine_id":"ZVM-2","error_stack":7})").status);

  const std::string token = NewAdminToken();
  // The store keeps only the token's hash; the bearer header sends the token itself.
  store_->AddAdminToken(AdminTokenHash(token), now_);
  EXPECT_EQ(401, Call("GET", "/api/admin/tickets").status);
  EXPECT_EQ(401, Call("GET", "/api/admin/tickets", {}, {{"Authorization", "Bearer zct_guess"}}).status);
  // The q search finds the ticket by a lower-case form of its sender's name.
  Answer listed = Call("GET", "/api/admin/tickets?q=amina", {}, {{"Authorization", "Bearer " + token}});
  ASSERT_EQ(200, listed.status) << listed.body;
  const json::array &tickets = *JsonArray(listed.json, "tickets");
  ASSERT_EQ(1u, tickets.size());
  const json::object &found = tickets[0].get_object();
  EXPECT_EQ(ref, JsonString(found, "ticket_ref"));
  // The 20,000-character message is cut to 16,384.
  EXPECT_EQ(16384u, JsonString(found, "message").size());  // capped
  EXPECT_FALSE(found.contains("extra"));
  EXPECT_FALSE(JsonBool(found, "handled", true));

  // Marks the ticket handled with the bearer token and a JSON content type.
  Answer handled = Post("/api/admin/tickets/" + ref + "/handled", "{\"handled\":true}",
                        {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
  EXPECT_EQ(200, handled.status) << handled.body;
  EXPECT_TRUE(store_->Tickets(ref, 1)[0].handled);
  Answer errors = Call("GET", "/api/admin/tickets", {}, {{"Authorization", "Bearer " + token}});
  // The tickets route lists the ticket and the error report together.
  EXPECT_EQ(2u, JsonArray(errors.json, "tickets")->size());
  // The first entry is the error report, the later of the two, with its stack cut from 70,000 to
  // 65,536 characters.
  EXPECT_EQ(65536u, JsonString(JsonArray(errors.json, "tickets")->at(0).get_object(), "error_stack").size());

  // A machine may send a bounded number per hour.
  Answer last;
  // Forty tickets from one machine pass its hourly allowance, so the last gets 429 with a
  // Retry-After.
  for (int i = 0; i < 40; ++i) last = Post("/api/suite/support-ticket", R"({"machine_id":"ZVM-3","name":"n","message":"m"})");
  EXPECT_EQ(429, last.status);
  EXPECT_FALSE(last.Header("Retry-After").empty());
}

TEST_F(CloudServerTest, TheConsoleSignsInWithACookieSession) {
  const std::string token = NewAdminToken();
  store_->AddAdminToken(AdminTokenHash(token), now_);
  EXPECT_EQ(401, Post("/api/admin/session", "{\"token\":\"zct_wrong\"}").status);
  Answer signed_in = Post("/api/admin/session", "{\"token\":\"" + token + "\"}");
  ASSERT_EQ(200, signed_in.status);
  const std::string cookie = signed_in.Header("Set-Cookie");
  EXPECT_NE(std::string::npos, cookie.find("HttpOnly"));
  EXPECT_NE(std::string::npos, cookie.find("SameSite=Strict"));
  // The cookie carries a session value, never the admin token.
  EXPECT_EQ(std::string::npos, cookie.find(token));
  // The name=value part before the first ';' is what a browser sends back.
  const std::string session = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(200, Call("GET", "/api/admin/vaults", {}, {{"Cookie", session}}).status);
  // The session is still found when other cookies come before it.
  EXPECT_EQ(200, Call("GET", "/api/admin/rooms", {}, {{"Cookie", "a=b; " + session}}).status);
  EXPECT_EQ(200, Call("GET", "/api/admin/releases", {}, {{"Cookie", session}}).status);
  // A change by cookie needs the console's JSON request, not a form.
  EXPECT_EQ(401, Post("/api/admin/tickets/ZC-1/handled", "{}", {{"Cookie", session}}).status);
  Post("/api/admin/logout", "", {{"Cookie", session}});
  // After logout the same cookie no longer signs in.
  EXPECT_EQ(401, Call("GET", "/api/admin/vaults", {}, {{"Cookie", session}}).status);
}

TEST_F(CloudServerTest, HealthAndUnknownRoutesAnswerJson) {
  Answer health = Call("GET", "/api/health");
  EXPECT_EQ(200, health.status);
  EXPECT_TRUE(JsonBool(health.json, "ok"));
  Answer unknown = Call("GET", "/api/nothing");
  EXPECT_EQ(404, unknown.status);
  EXPECT_FALSE(JsonString(unknown.json, "error").empty());
  // An unknown action under a known vault prefix is also 404.
  EXPECT_EQ(404, Post("/api/suite/zavora-radio/cloud-backup/explode", "{}").status);
}

TEST_F(CloudServerTest, BehindAProxyEachClientIsCountedByItsForwardedAddress) {
  // The vault is claimed once; each Open below reuses the same SQLite file, so failure counts
  // carry from one round to the next.
  ASSERT_EQ(200, Post(std::string(kVault) + "upload", UploadBody("a@b.c", Proof("right"), "sealed")).status);
  for (bool behind_proxy : {true, false}) {
    CloudSettings settings = TestSettings(dir_.Path());
    settings.behind_proxy = behind_proxy;
    // A vault limit of 100 is never reached here, while two failures from one client lock that
    // client.
    settings.guess_rules.target_failures = 100;
    settings.guess_rules.address_failures = 2;
    Open(settings);
    auto guess = [&](const std::string &forwarded, const std::string &peer) {
      return Post(std::string(kVault) + "status", VaultBody("a@b.c", Proof("wrong")),
                  {{"X-Forwarded-For", forwarded}}, peer)
          .status;
    };
    // Behind a proxy the client is the last address in X-Forwarded-For, so this call and the next
    // count against the same client.
    EXPECT_EQ(403, guess("198.51.100.7, 203.0.113.1", "127.0.0.1"));
    EXPECT_EQ(429, guess("203.0.113.1", "127.0.0.1"));  // the second from the same client
    // Another client behind the same proxy is not locked out with it...
    EXPECT_EQ(behind_proxy ? 403 : 429, guess("203.0.113.2", "127.0.0.1")) << behind_proxy;
    // ...and a client that talks to the service directly cannot pick its
    // address. (The counts are kept in the store: each round uses a client
    // of its own.)
    const std::string direct = behind_proxy ? "192.0.2.5" : "192.0.2.6";
    // The forwarded value differs between these two calls, yet the second is 429: from a direct
    // peer the count follows the peer address.
    EXPECT_EQ(403, guess("203.0.113.9", direct));
    EXPECT_EQ(429, guess("203.0.113.10", direct));
  }
}
