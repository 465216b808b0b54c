// The restart into a staged update through the real executable: the staged
// "executable" is a small script that records the process id it runs under.
#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "outside/Crypto.hpp"
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"
#include "support/UpdateSigning.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

// The staged "executable": on Linux a script that records its process id
// and arguments beside itself; under Wine the Windows self-test program,
// which records its arguments (Windows has no exec: the new program is a
// process of its own, which the old one waits for).
std::string NewEngine() {
  if (!RunsUnderWine())
    return "#!/bin/sh\n"
           "echo \"$$ $*\" > \"$(dirname \"$0\")/restarted.txt\"\n";
  return ReadWholeFile(BuiltAppDir().parent_path() / "tests" / "zavora-windows-selftest.exe").value_or("");
}

std::string Started(pid_t pid) {
  return (RunsUnderWine() ? std::string() : std::to_string(pid) + " ") + "--headless\n";
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// An engine whose maker's service offers a signed update to 1.3.0 whose
// "executable" is NewEngine(), under a key the test made.
class UpdateRestart : public ::testing::Test {
 protected:
  UpdateRestart() {
    WriteFileAtomically(keys_.Path() / "update-key.pem", signer_.PublicPem());
    const std::string sha = Sha256Hex(new_engine_);
    const std::string signature = signer_.SignHex(std::string("ZVRUPDATE|zavora-radio|") +
                                                  (RunsUnderWine() ? "win64" : "linux-x64") + "|1.3.0|" + sha);
    vendor_.Route("/api/suite/zavora-radio/update-manifest", [this, sha, signature](const TestHttpServer::Request &) {
      json::object manifest{{"latest_version", "1.3.0"},
                            {"binary_update_url", vendor_.Url("/engine.bin")},
                            {"binary_sha256", sha},
                            {"binary_sig", signature}};
      return TestHttpServer::Reply{200, {{"Content-Type", "application/json"}}, ToJson(manifest), {}};
    });
    vendor_.Route("/engine.bin", [this](const TestHttpServer::Request &) {
      return TestHttpServer::Reply{200, {}, new_engine_, {}};
    });
    EngineProcess::Options options;
    options.env = {{"ZAVORA_API_BASE", vendor_.Url("")},
                   {"ZAVORA_UPDATE_KEY_FILE", (keys_.Path() / "update-key.pem").string()}};
    engine_ = std::make_unique<EngineProcess>(options);
    fs::remove(engine_->AppDir() / "ui" / "stations_seed.json");  // the built-in seed is enough here
    old_engine_ = ReadWholeFile(Exe()).value_or("");
  }

  fs::path Exe() const { return engine_->AppDir() / AppFileName("zavora-radio"); }
  fs::path Kept() const { return engine_->AppDir() / (AppFileName("zavora-radio") + ".bak"); }
  fs::path Record() const { return engine_->AppDir() / "restarted.txt"; }
  // The first background pass stages the update.
  bool WaitUntilStaged() {
    return WaitFor(
        [&] {
          json::object info = ParseObjectOrEmpty(Get(engine_->Url("/api/zavora/info")).body);
          const json::object *update = JsonObject(info, "update");
          return update && JsonBool(*update, "readyToRestart");
        },
        std::chrono::seconds(30));
  }
  bool WaitForNewEngine() {
    return WaitFor([&] { return ReadWholeFile(Record()).value_or("").find('\n') != std::string::npos; },
                   std::chrono::seconds(30));
  }

  const std::string new_engine_ = NewEngine();
  TempDir keys_;
  const TestKeyPair &signer_ = SignerKeys();
  TestHttpServer vendor_;
  std::unique_ptr<EngineProcess> engine_;
  std::string old_engine_;
};

}  // namespace

TEST_F(UpdateRestart, StagedUpdateRunsInTheEnginesProcess) {
  ASSERT_FALSE(old_engine_.empty());
  ASSERT_FALSE(new_engine_.empty());
  ASSERT_TRUE(engine_->Start()) << engine_->Output();
  const pid_t pid = engine_->Pid();
  ASSERT_TRUE(WaitUntilStaged()) << engine_->Output();

  HttpResult restart = Post(engine_->Url("/api/zavora/restart-update"), "{}");
  EXPECT_EQ(200, restart.status);
  EXPECT_EQ(R"({"ok":true,"restarting":true})", restart.body);

  ASSERT_TRUE(WaitForNewEngine()) << engine_->Output();
  EXPECT_EQ(Started(pid), ReadWholeFile(Record()).value_or(""));
  EXPECT_TRUE(new_engine_ == ReadWholeFile(Exe()).value_or(""));
  EXPECT_TRUE(old_engine_ == ReadWholeFile(Kept()).value_or(""));
}

TEST_F(UpdateRestart, ANormalStopLeavesTheUpdateForTheNextStart) {
  ASSERT_TRUE(engine_->Start()) << engine_->Output();
  ASSERT_TRUE(WaitUntilStaged()) << engine_->Output();
  EXPECT_EQ(0, engine_->Stop());
  EXPECT_TRUE(old_engine_ == ReadWholeFile(Exe()).value_or(""));
  EXPECT_FALSE(fs::exists(Record()));

  engine_->Start();  // the update replaces the engine before it serves
  ASSERT_TRUE(WaitForNewEngine()) << engine_->Output();
  EXPECT_EQ(Started(engine_->Pid()), ReadWholeFile(Record()).value_or(""));
  EXPECT_TRUE(old_engine_ == ReadWholeFile(Kept()).value_or(""));
}

TEST(RestartRoute, NothingStagedKeepsTheEngineRunning) {
  TestHttpServer vendor;  // answers 404 to the manifest: nothing is offered
  EngineProcess::Options options;
  options.env = {{"ZAVORA_API_BASE", vendor.Url("")}};
  EngineProcess engine(options);
  fs::remove(engine.AppDir() / "ui" / "stations_seed.json");
  ASSERT_TRUE(engine.Start()) << engine.Output();

  HttpResult restart = Post(engine.Url("/api/zavora/restart-update"), "{}");
  EXPECT_EQ(409, restart.status);
  EXPECT_EQ(R"({"ok":false,"restarting":false,"error":"No update is ready to install."})", restart.body);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(engine.Running());
  EXPECT_EQ(200, Get(engine.Url("/api/zavora/sync/ping")).status);
  EXPECT_EQ(0, engine.Stop());
  EXPECT_FALSE(fs::exists(engine.AppDir() / "zavora-radio.bak"));
}
