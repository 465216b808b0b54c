/*
 * Tests the update check against a fake maker's service. A newer executable is fetched, checked
 * against its SHA-256 digest and an RSA signature under the test's own key, and staged for a
 * restart. A live UI shell file is replaced only under the same checks, while a copy the package
 * manager updates is only told of a newer version. UpdateCheckTest builds a manager in a temporary
 * app folder and a TZavoraUpdates whose key function returns the signer's public key. MakeUpdates
 * can rebuild the routes and updates object with other options, and Serve sets the bodies the fake
 * routes return, under mutex_.
 */
#include "updates/TZavoraUpdates.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "suite/TZavoraManager.hpp"
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"
#include "support/UpdateSigning.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// The fake service answers this path with the manifest; tests also count fetches of it.
constexpr const char *kManifestPath = "/api/suite/zavora-radio/update-manifest";

// The update check of a suite in a temporary app folder against a fake
// maker's service, with signatures under a key pair the test made.
class UpdateCheckTest : public ::testing::Test {
 protected:
  UpdateCheckTest() : UpdateCheckTest(true) {}
  // `self_update` false: a copy the package manager updates.
  explicit UpdateCheckTest(bool self_update)
      : manager_("zavora-radio", "Zavora Radio: Live FM & World", Folders(self_update), 19029) {
    manager_.Core().Save("zavora_integrations.json", json::object{{"notificationsEnabled", false}});
    MakeUpdates({});
    // Each fake route reads its body under mutex_, because the server thread serves while the test
    // thread may call Serve.
    vendor_.Route(kManifestPath, [this](const TestHttpServer::Request &) {
      std::lock_guard<std::mutex> guard(mutex_);
      return TestHttpServer::Reply{200, {{"Content-Type", "application/json"}}, manifest_, {}};
    });
    vendor_.Route("/shell.js", [this](const TestHttpServer::Request &) {
      std::lock_guard<std::mutex> guard(mutex_);
      return TestHttpServer::Reply{200, {}, served_shell_, {}};
    });
    vendor_.Route("/engine.bin", [this](const TestHttpServer::Request &) {
      std::lock_guard<std::mutex> guard(mutex_);
      return TestHttpServer::Reply{200, {}, served_binary_, {}};
    });
  }

  // Replaces routes and updates wholesale. It uses a new route table, the fake service as base,
  // and a key function that parses the signer's PEM each time it is called. The restart handler
  // only counts, so tests see how often a restart was asked for.
  void MakeUpdates(TZavoraUpdates::Options options) {
    routes_ = std::make_unique<RouteTable>();
    options.vendor_base = vendor_.Url("");
    const std::string pem = signer_.PublicPem();
    options.key = [pem] { return UpdateKeyFromPem(pem); };
    updates_ = std::make_unique<TZavoraUpdates>(manager_, options);
    updates_->SetRestartHandler([this] { ++restarts_; });
    manager_.AddRoutes(*routes_);
    updates_->AddRoutes(*routes_);
  }

  AppFolders Folders(bool self_update) const {
    AppFolders folders = AppFolders::Beside(dir_.Path() / "app");
    folders.self_update = self_update;
    return folders;
  }

  // A manifest offering `version`, its executable and its signature.
  json::object Offer(const std::string &version, const std::string &binary, const TestKeyPair *by) {
    // The manifest gives the digest upper-cased while the signed message uses the lower-case hex,
    // so a passing check accepts the digest in either case.
    const std::string sha = Sha256Hex(binary);
    json::object manifest{{"latest_version", version},
                          {"release_notes", "Faster tuning"},
                          {"binary_update_url", vendor_.Url("/engine.bin")},
                          {"binary_sha256", UpperAscii(sha)}};
    // With by null the manifest has no binary_sig at all. The signed message is built from the app
    // slug, platform, version and lower-case digest.
    if (by) manifest["binary_sig"] = by->SignHex(BinarySignedMessage("zavora-radio", "linux-x64", version, sha));
    return manifest;
  }
  // Sets what the fake service returns next; an empty binary or shell is served as an empty 200
  // answer.
  void Serve(const json::object &manifest, const std::string &binary = "", const std::string &shell = "") {
    std::lock_guard<std::mutex> guard(mutex_);
    manifest_ = ToJson(manifest);
    served_binary_ = binary;
    served_shell_ = shell;
  }
  HttpResponse Call(const std::string &method, const std::string &path) {
    HttpRequest request;
    request.method = method;
    request.path = path;
    HttpResponse response;
    // Dispatched with no access gate.
    Dispatch(*routes_, nullptr, request, response);
    return response;
  }
  // Copies the suite state under the core's recursive lock.
  SuiteState State() {
    std::lock_guard<std::recursive_mutex> guard(manager_.Core().Lock());
    return manager_.Core().State();
  }
  // Counts requests for one path over the whole test, earlier cases included, so callers compare
  // against a count taken before.
  std::size_t Fetches(const std::string &path) {
    std::size_t count = 0;
    for (const auto &request : vendor_.Requests()) count += request.path == path;
    return count;
  }
  fs::path Shell() { return manager_.Core().UiDir() / "zavora-shell.js"; }
  // Names in the updates folder; refused offers must leave it empty, with no partial download
  // behind.
  std::set<std::string> UpdatesFolder() {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(manager_.Core().UpdatesDir()))
      names.insert(entry.path().filename().string());
    return names;
  }

  // Members are built in declaration order, so dir_ and vendor_ exist before manager_ is built
  // from Folders(), and before MakeUpdates runs in the constructor body.
  TempDir dir_;
  TestHttpServer vendor_;
  // Key pairs shared across the program; the key function trusts only signer_, so stranger_ signs
  // the offers that must fail.
  const TestKeyPair &signer_ = SignerKeys();
  const TestKeyPair &stranger_ = StrangerKeys();
  TZavoraManager manager_;
  std::unique_ptr<RouteTable> routes_;
  std::unique_ptr<TZavoraUpdates> updates_;
  int restarts_ = 0;

  std::mutex mutex_;  // guards the three below
  std::string manifest_ = "{}";
  std::string served_binary_;
  std::string served_shell_;
};

class PackagedUpdateCheckTest : public UpdateCheckTest {
 protected:
  PackagedUpdateCheckTest() : UpdateCheckTest(false) {}
};

}  // namespace

// A restart with nothing staged answers 409 and does not call the handler. After a signed newer
// offer, the executable is staged under a file named with version and platform, with owner-only
// permissions. info then reports ready and one notification is written. A second restart request
// leaves restarts_ at 1.
TEST_F(UpdateCheckTest, ASignedNewerExecutableIsStagedAndRestartAsksOnce) {
  HttpResponse nothing = Call("POST", "/api/zavora/restart-update");
  EXPECT_EQ(409, nothing.status);
  EXPECT_EQ(R"({"ok":false,"restarting":false,"error":"No update is ready to install."})", nothing.body);
  EXPECT_EQ(0, restarts_);

  Serve(Offer("1.3.0", "new engine", &signer_), "new engine");
  updates_->RunUpdateCheck();
  SuiteState state = State();
  EXPECT_EQ("ready_to_restart", state.update_status);
  EXPECT_EQ("1.3.0", state.latest_version);
  EXPECT_EQ("Faster tuning", state.release_notes);
  EXPECT_EQ(manager_.Core().UpdatesDir() / "zavora-radio_1.3.0_linux-x64.bin", state.staged_update_file);
  EXPECT_EQ("new engine", ReadWholeFile(state.staged_update_file).value_or(""));
  ASSERT_TRUE(LoadStagedUpdate(manager_.Core().UpdatesDir()));
  // The next program and its record are this account's alone, as the data is.
  auto mode = [](const fs::path &path) { return fs::status(path).permissions() & fs::perms::all; };
  for (const fs::path &folder : {manager_.Core().UpdatesDir(), manager_.Core().BackupsDir()})
    EXPECT_EQ(fs::perms::owner_all, mode(folder)) << folder;
  for (const fs::path &file : {state.staged_update_file, manager_.Core().UpdatesDir() / "staged_update.json"})
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, mode(file)) << file;
  // The first request was the manifest fetch; its query names the platform and the current version
  // 1.2.0.
  EXPECT_EQ("os=linux-x64&current=1.2.0", vendor_.Requests()[0].query);

  json::object info = ParseObjectOrEmpty(Call("GET", "/api/zavora/info").body);
  EXPECT_TRUE(JsonBool(*JsonObject(info, "update"), "readyToRestart"));
  json::array notices = manager_.Core().LoadArray("zavora_notifications.json");
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ("Zavora Radio: Live FM & World Update Ready (v1.3.0)", JsonString(notices[0].as_object(), "title"));

  // A staged update is not fetched again.
  updates_->RunUpdateCheck();
  // One manifest fetch in all: with an update staged, the second check does not ask the service
  // again.
  EXPECT_EQ(1u, Fetches(kManifestPath));

  HttpResponse restart = Call("POST", "/api/zavora/restart-update");
  EXPECT_EQ(200, restart.status);
  EXPECT_EQ(R"({"ok":true,"restarting":true})", restart.body);
  Call("POST", "/api/zavora/restart-update");
  EXPECT_EQ(1, restarts_);
  EXPECT_TRUE(updates_->RestartRequested());
}

// Each case rebuilds the updates object, clears the suite state and serves a bad offer. Every case
// must end up_to_date with nothing staged, an empty updates folder and info not ready. downloads
// shows that only offers passing the signature check get fetched at all. latest shows which
// version is recorded as offered.
TEST_F(UpdateCheckTest, NothingUnverifiedIsDownloadedOrKept) {
  json::object unsigned_offer = Offer("1.3.0", "new engine", nullptr);
  json::object mismatched = Offer("1.3.0", "new engine", &signer_);
  json::object traversal = Offer("../../../x", "new engine", &signer_);
  json::object same_version = Offer("v1.2.0", "new engine", &signer_);
  json::object bad_digest = Offer("1.3.0", "new engine", &signer_);
  // abc is not a full hex digest, so the offer is refused before any download.
  bad_digest["binary_sha256"] = "abc";
  struct Case {
    const char *label;
    json::object manifest;
    std::string served;
    // Zero keeps the default size limit; otherwise the limit in bytes.
    std::uint64_t cap;
    std::size_t downloads;
    const char *latest;
  };
  // mismatched is correctly signed for "new engine". So "served bytes differ" downloads "evil
  // engine", which then fails the digest, and the cap case downloads the right 10 bytes, which
  // exceed a cap of 4. The traversal version is refused outright, leaving latest at 1.2.0.
  // "v1.2.0" is recorded but is not newer than 1.2.0.
  for (const Case &c : std::initializer_list<Case>{
           {"unsigned", unsigned_offer, "new engine", 0, 0, "1.3.0"},
           {"signed by another key", Offer("1.3.0", "new engine", &stranger_), "new engine", 0, 0, "1.3.0"},
           {"digest not hex", bad_digest, "new engine", 0, 0, "1.3.0"},
           {"served bytes differ", mismatched, "evil engine", 0, 1, "1.3.0"},
           {"larger than the cap", mismatched, "new engine", 4, 1, "1.3.0"},
           {"traversal in the version", traversal, "new engine", 0, 0, "1.2.0"},
           {"same version with a v", same_version, "new engine", 0, 0, "v1.2.0"},
       }) {
    SCOPED_TRACE(c.label);
    TZavoraUpdates::Options options;
    if (c.cap) options.max_executable_bytes = c.cap;
    MakeUpdates(options);
    {
      std::lock_guard<std::recursive_mutex> guard(manager_.Core().Lock());
      // State is reset so each case starts without a staged file or an earlier status.
      manager_.Core().State() = SuiteState();
    }
    Serve(c.manifest, c.served);
    const std::size_t before = Fetches("/engine.bin");
    updates_->RunUpdateCheck();
    EXPECT_EQ("up_to_date", State().update_status);
    EXPECT_EQ(c.latest, State().latest_version);
    EXPECT_TRUE(State().staged_update_file.empty());
    EXPECT_EQ(c.downloads, Fetches("/engine.bin") - before);
    // gtest evaluates the streamed name only when the check fails, which is when the folder has an
    // entry.
    EXPECT_TRUE(UpdatesFolder().empty()) << *UpdatesFolder().begin();
    EXPECT_FALSE(JsonBool(*JsonObject(ParseObjectOrEmpty(Call("GET", "/api/zavora/info").body), "update"),
                          "readyToRestart", true));
  }
}

// Starts from an old shell file; every offer keeps the current version 1.2.0, so only the shell is
// at stake. The file is replaced only when the signer signed ShellSignedMessage of the digest and
// the served bytes match that digest. A stranger's signature, one with its first two hex digits
// cut off, or other bytes all leave it unchanged.
TEST_F(UpdateCheckTest, LiveShellIsReplacedOnlyWhenSignedAndMatching) {
  fs::create_directories(Shell().parent_path());
  WriteFileAtomically(Shell(), "old shell");
  const std::string shell = "window.zavoraShell = 2;";
  const std::string sha = Sha256Hex(shell);
  // The digest goes upper-cased into the manifest and lower-case into the signed message.
  auto offer = [&](const std::string &signature) {
    return json::object{{"latest_version", "1.2.0"},
                        {"live_shell_url", vendor_.Url("/shell.js")},
                        {"live_shell_sha256", UpperAscii(sha)},
                        {"live_shell_sig", signature}};
  };
  struct Case {
    const char *label;
    json::object manifest;
    std::string served;
    const char *after;
  };
  for (const Case &c : std::initializer_list<Case>{
           {"signed by another key", offer(stranger_.SignHex(ShellSignedMessage(sha))), shell, "old shell"},
           {"signature cut short", offer(signer_.SignHex(ShellSignedMessage(sha)).substr(2)), shell, "old shell"},
           {"served bytes differ", offer(signer_.SignHex(ShellSignedMessage(sha))), "alert(1)", "old shell"},
           {"signed and matching", offer(signer_.SignHex(ShellSignedMessage(sha))), shell, shell.c_str()},
       }) {
    Serve(c.manifest, "", c.served);
    updates_->RunUpdateCheck();
    EXPECT_EQ(c.after, ReadWholeFile(Shell()).value_or("")) << c.label;
    EXPECT_EQ("up_to_date", State().update_status) << c.label;
  }
  // Current already: not fetched again. Nothing else was left in ui/.
  const std::size_t before = Fetches("/shell.js");
  updates_->RunUpdateCheck();
  EXPECT_EQ(before, Fetches("/shell.js"));
  // Only regular files count; the one expected is the shell itself.
  std::size_t files = 0;
  for (const auto &entry : fs::directory_iterator(manager_.Core().UiDir())) files += entry.is_regular_file();
  EXPECT_EQ(1u, files);
}

// The offline object points at a server that was started and destroyed, and its check ends with
// the status offline. The check-update route comes from the fixture's own updates object and
// answers with a message naming the service host.
TEST_F(UpdateCheckTest, ServiceDownMeansOffline) {
  TZavoraUpdates::Options options;
  MakeUpdates(options);
  {
    TestHttpServer gone;
    // MakeUpdates took options by value, so this change affects only the offline object.
    options.vendor_base = gone.Url("");
  }
  const std::string pem = signer_.PublicPem();
  // The key is set again because MakeUpdates set it only on its own copy.
  options.key = [pem] { return UpdateKeyFromPem(pem); };
  TZavoraUpdates offline(manager_, options);
  offline.RunUpdateCheck();
  EXPECT_EQ("offline", State().update_status);

  json::object answer = ParseObjectOrEmpty(Call("POST", "/api/zavora/check-update").body);
  EXPECT_EQ("Checking 127.0.0.1 for latest updates in background...", JsonString(answer, "message"));
}

// A signed newer executable and a signed shell are offered, yet nothing is fetched, staged or
// written, and the status is update_available. Restart is refused with 409 naming the package
// manager, and info reports selfUpdate false. An offer of the current version gives up_to_date.
TEST_F(PackagedUpdateCheckTest, APackagedCopyOnlyTellsOfANewerVersion) {
  const std::string shell = "export const shell = 2;";
  const std::string sha = Sha256Hex(shell);
  json::object manifest = Offer("1.3.0", "new engine", &signer_);
  manifest["live_shell_url"] = vendor_.Url("/shell.js");
  // This shell digest stays lower-case, unlike the executable digest that Offer upper-cases.
  manifest["live_shell_sha256"] = sha;
  manifest["live_shell_sig"] = signer_.SignHex(ShellSignedMessage(sha));
  Serve(manifest, "new engine", shell);
  updates_->RunUpdateCheck();
  SuiteState state = State();
  EXPECT_EQ("update_available", state.update_status);
  EXPECT_EQ("1.3.0", state.latest_version);
  EXPECT_TRUE(state.staged_update_file.empty());
  EXPECT_EQ(0u, Fetches("/engine.bin"));
  EXPECT_EQ(0u, Fetches("/shell.js"));
  EXPECT_TRUE(UpdatesFolder().empty());
  EXPECT_FALSE(fs::exists(Shell()));

  HttpResponse restart = Call("POST", "/api/zavora/restart-update");
  EXPECT_EQ(409, restart.status);
  EXPECT_EQ(R"({"ok":false,"restarting":false,"error":"This copy does not update itself: the system's package )"
            R"(manager updates it (for example apt upgrade)."})",
            restart.body);
  EXPECT_EQ(0, restarts_);
  const json::object info = ParseObjectOrEmpty(Call("GET", "/api/zavora/info").body);
  EXPECT_FALSE(JsonBool(*JsonObject(info, "update"), "selfUpdate", true));

  // Not newer: up to date, as for any copy.
  Serve(Offer("1.2.0", "same engine", &signer_), "same engine");
  updates_->RunUpdateCheck();
  EXPECT_EQ("up_to_date", State().update_status);
}
