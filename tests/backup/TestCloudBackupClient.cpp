/*
 * Tests CloudBackupClient against a local TestHttpServer that stands in for the remote service.
 * Each test scripts one catch-all reply with Answer, calls Upload, Status, Delete or Fetch on a
 * fresh client, then inspects the last recorded request and the client's result. Request bodies
 * are compared member by member in order. Proof recomputes the expected vault proof from the
 * normalised vault name and password. Offline cases point the client at a FreePort port where
 * nothing answers.
 */
#include "common/Json.hpp"
#include "backup/CloudBackupClient.hpp"
#include "outside/Base64.hpp"
#include "outside/Crypto.hpp"
#include "support/HttpClient.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

using namespace zavora;
using namespace zavora::test;

namespace {

constexpr const char *kSlug = "zavora-radio";
constexpr const char *kMachine = "ZVM-0123456789AB";

// The remote cloud played by a server on 127.0.0.1.
class CloudBackup : public ::testing::Test {
 protected:
  CloudBackupClient Client(std::string base = "") {
    // An empty base uses the test server's own root URL. The other options are the slug, machine
    // id, device name, app version and an empty final option.
    return CloudBackupClient({base.empty() ? server_.Url("") : base, kSlug, kMachine, "kiosk-pc", "1.2.0", {}});
  }
  void Answer(int status, std::string body) {
    // Registers a catch-all route that replaces the previous script, so every later request gets
    // this status and body until Answer is called again.
    server_.Route("*", [status, body](const TestHttpServer::Request &) {
      return TestHttpServer::Reply{status, {{"Content-Type", "application/json"}}, body, {}};
    });
  }
  // Reads the newest recorded request, so at least one request must have reached the server first.
  TestHttpServer::Request Last() { return server_.Requests().back(); }
  json::object LastBody() { return ParseObjectOrEmpty(Last().body); }
  static std::vector<std::string> Members(const json::object &object) {
    std::vector<std::string> names;
    for (const auto &member : object) names.push_back(member.key());
    return names;
  }
  // Recomputes the expected proof as the SHA-256 hex of a fixed prefix, the slug, the vault and
  // the password joined with bars, so a different vault or password gives a different proof.
  static std::string Proof(const std::string &vault, const std::string &password) {
    return Sha256Hex(std::string("ZAVORA_CLOUD_VAULT|") + kSlug + "|" + vault + "|" + password);
  }

  TestHttpServer server_;
};

}  // namespace

TEST_F(CloudBackup, UploadSendsTheArchiveAndTheVaultProof) {
  Answer(201, "{\"ok\":true,\"backup_id\":\"b1\"}");
  CloudBackupClient::UploadResult result =
      Client().Upload("zavora-radio_20261214_083000.zvrbkp", "  Owner@Example.COM ", " pass word ", "ZVRBKP1|sealed");
  EXPECT_TRUE(result.saved) << result.error;
  TestHttpServer::Request request = Last();
  EXPECT_EQ("POST", request.method);
  EXPECT_EQ("/api/suite/zavora-radio/cloud-backup/upload", request.path);
  EXPECT_EQ("application/json", request.Header("Content-Type"));
  EXPECT_EQ("application/json", request.Header("Accept"));
  EXPECT_EQ("ZavoraSuite/1.2.0 (linux-x64)", request.Header("User-Agent"));
  json::object body = LastBody();
  // Vector equality also checks order, so the body members must come out in exactly this sequence.
  EXPECT_EQ((std::vector<std::string>{"email", "machine_id", "vault_proof", "filename", "device_name", "app_version",
                                      "backup_base64"}),
            Members(body));
  EXPECT_EQ("owner@example.com", JsonString(body, "email"));
  EXPECT_EQ(kMachine, JsonString(body, "machine_id"));
  EXPECT_EQ(Proof("owner@example.com", "pass word"), JsonString(body, "vault_proof"));
  EXPECT_EQ("kiosk-pc", JsonString(body, "device_name"));
  EXPECT_EQ("1.2.0", JsonString(body, "app_version"));
  EXPECT_EQ("ZVRBKP1|sealed", Base64Decode(JsonString(body, "backup_base64")).value_or(""));

  // Without an e-mail the vault is the machine's, named in lower case.
  Client().Upload("a.zvrbkp", "", "pass", "x");
  EXPECT_EQ("", JsonString(LastBody(), "email"));
  EXPECT_EQ(Proof("zvm-0123456789ab", "pass"), JsonString(LastBody(), "vault_proof"));
  // Another e-mail, another vault.
  EXPECT_NE(Proof("owner@example.com", "pass"), Proof("other@example.com", "pass"));
}

TEST_F(CloudBackup, UploadFailuresExplainThemselves) {
  struct Case {
    int status;
    const char *body;
    const char *error;
  };
  // Only a service error text is shown, trimmed. An empty or missing error, a body that is not
  // JSON, or a status outside success (even 302 with ok true) each fall back to the generic
  // message with the code.
  for (const Case &c : std::initializer_list<Case>{
           {507, "{\"ok\":false,\"error\":\"  Vault is full. \"}", "Vault is full."},
           {403, "{\"ok\":false,\"error\":\"\"}", "Remote Cloud upload did not complete (code 403)."},
           {200, "{\"ok\":false}", "Remote Cloud upload did not complete (code 200)."},
           {500, "<html>oops</html>", "Remote Cloud upload did not complete (code 500)."},
           {302, "{\"ok\":true}", "Remote Cloud upload did not complete (code 302)."},
       }) {
    Answer(c.status, c.body);
    CloudBackupClient::UploadResult result = Client().Upload("a.zvrbkp", "", "pass", "x");
    EXPECT_FALSE(result.saved) << c.body;
    EXPECT_EQ(c.error, result.error) << c.body;
  }
  CloudBackupClient::UploadResult offline =
      Client("http://127.0.0.1:" + std::to_string(FreePort())).Upload("a.zvrbkp", "", "pass", "x");
  EXPECT_FALSE(offline.saved);
  EXPECT_EQ("Could not connect to Remote Cloud right now. Your backup is still saved safely on this device.",
            offline.error);
}

// The list and delete answers pass through with the service's status; the
// proof goes along only with a usable password.
TEST_F(CloudBackup, StatusAndDeletePassThrough) {
  Answer(401, "{\"ok\":false,\"error\":\"Vault proof refused.\"}");
  // An empty password sends no vault_proof in this body, while the four-character password on the
  // next call adds one.
  CloudBackupClient::Answer status = Client().Status("Owner@Example.com", "");
  EXPECT_EQ(401, status.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Vault proof refused.\"}", status.body);
  EXPECT_EQ("/api/suite/zavora-radio/cloud-backup/status", Last().path);
  EXPECT_EQ((std::vector<std::string>{"email", "machine_id"}), Members(LastBody()));
  Client().Status("", "abcd");
  EXPECT_EQ(Proof("zvm-0123456789ab", "abcd"), JsonString(LastBody(), "vault_proof"));

  Answer(200, "{\"ok\":true,\"deleted\":\"a/b c\"}");
  // The id is trimmed, then percent-encoded so the slash and space stay inside one path segment.
  // The three-character password also sends no proof.
  CloudBackupClient::Answer deleted = Client().Delete(" a/b c ", "", "abc");
  EXPECT_EQ(200, deleted.status);
  EXPECT_EQ("/api/suite/zavora-radio/cloud-backup/delete/a%2Fb%20c", Last().target) << "one path segment";
  EXPECT_EQ((std::vector<std::string>{"email", "machine_id"}), Members(LastBody()));
  // A blank id is refused by the client itself with 422, so the request count must not change.
  size_t before = server_.Requests().size();
  EXPECT_EQ(422, Client().Delete("  ", "", "pass").status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Missing backup ID.\"}", Client().Delete("", "", "").body);
  EXPECT_EQ(before, server_.Requests().size());

  CloudBackupClient offline = Client("http://127.0.0.1:" + std::to_string(FreePort()));
  // An unreachable service answers as 503 with a JSON error whose wording differs between Status
  // and Delete.
  EXPECT_EQ(503, offline.Status("", "").status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Could not connect to Remote Cloud right now. Check your internet connection.\"}",
            offline.Status("", "").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Could not connect to Remote Cloud right now.\"}",
            offline.Delete("b1", "", "").body);
}

TEST_F(CloudBackup, FetchJudgesTheDownload) {
  // The spaces around the archive text are trimmed from the result.
  Answer(200, "{\"ok\":true,\"backup_base64\":\" WlZSQktQMQ== \"}");
  CloudBackupClient::Download download = Client().Fetch("b 1", "", "pass");
  ASSERT_TRUE(download.ok);
  EXPECT_EQ("WlZSQktQMQ==", download.archive_base64);
  EXPECT_EQ("/api/suite/zavora-radio/cloud-backup/download/b%201", Last().target);
  EXPECT_EQ((std::vector<std::string>{"email", "machine_id", "vault_proof", "as_json"}), Members(LastBody()));
  // The request asks for a JSON answer with as_json set to true.
  EXPECT_TRUE(JsonBool(LastBody(), "as_json", false));

  struct Case {
    int status;
    const char *body;
    int answer;
    const char *answer_body;
  };
  // A service refusal passes through unchanged, an unreadable 200 body becomes 502, and a blank
  // archive becomes 404.
  for (const Case &c : std::initializer_list<Case>{
           {404, "{\"ok\":false,\"error\":\"No such backup.\"}", 404, "{\"ok\":false,\"error\":\"No such backup.\"}"},
           {200, "not json", 502, "{\"ok\":false,\"error\":\"Could not read Remote Cloud backup.\"}"},
           {200, "{\"ok\":true,\"backup_base64\":\"  \"}", 404,
            "{\"ok\":false,\"error\":\"Remote Cloud backup copy was empty.\"}"},
       }) {
    Answer(c.status, c.body);
    CloudBackupClient::Download failed = Client().Fetch("b1", "", "pass");
    EXPECT_FALSE(failed.ok) << c.body;
    EXPECT_EQ(c.answer, failed.failure.status) << c.body;
    EXPECT_EQ(c.answer_body, failed.failure.body) << c.body;
  }
  CloudBackupClient::Download offline = Client("http://127.0.0.1:" + std::to_string(FreePort())).Fetch("b1", "", "pass");
  EXPECT_EQ(503, offline.failure.status);
}
