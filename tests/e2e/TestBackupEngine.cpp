// Backups through the real executable: archives of its own data folder,
// restored while it runs and while a client keeps writing state.
#include "common/Files.hpp"
#include "common/Json.hpp"
#include "support/EngineProcess.hpp"
#include "support/HttpClient.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

class BackupEngine : public ::testing::Test {
 protected:
  void Start() {
    EngineProcess::Options options;
    // The password key goes to the test's folder, cloud calls to the fake.
    options.env = {{"XDG_CONFIG_HOME", config_.Path().string()},
                   {"ZAVORA_BUILTIN_API_BASE", cloud_.Url("")},
                   {"HOME", config_.Path().string()}};
    engine_ = std::make_unique<EngineProcess>(options);
    fs::remove(engine_->AppDir() / "ui" / "stations_seed.json");  // the built-in seed is enough here
    ASSERT_TRUE(engine_->Start()) << engine_->Output();
  }
  HttpResult Put(const std::string &section, const std::string &data) {
    return Post(engine_->Url("/api/state/put"), "{\"section\":\"" + section + "\",\"data\":" + data + "}");
  }
  std::string Section(const std::string &name) {
    json::object state = ParseObjectOrEmpty(Get(engine_->Url("/api/state")).body);
    const json::value *value = JsonMember(state, name);
    return value ? ToJson(*value) : "<missing>";
  }
  json::object PostJson(const std::string &path, const json::object &body) {
    last_ = Post(engine_->Url(path), ToJson(body));
    return ParseObjectOrEmpty(last_.body);
  }

  TempDir config_;
  TestHttpServer cloud_;
  std::unique_ptr<EngineProcess> engine_;
  HttpResult last_;
};

}  // namespace

TEST_F(BackupEngine, RestoreWhileAClientWritesState) {
  Start();
  ASSERT_EQ(200, Put("favorites", "[\"st_ke_001\",\"st_ke_002\"]").status);
  json::object run = PostJson("/api/zavora/backup/run-now", {{"passphrase", "e2e pass"}});
  ASSERT_EQ(200, last_.status) << last_.body;
  const std::string archive = JsonString(run, "localPath");
  EXPECT_EQ((engine_->AppDir() / "backups" / JsonString(run, "fileName")).string(), HostPath(archive));

  // The password is kept protected, its key outside the app folder.
  std::string config = ReadWholeFile(engine_->DataDir() / "zavora_backup_config.json").value_or("");
  EXPECT_EQ(std::string::npos, config.find("e2e pass"));
  EXPECT_TRUE(fs::exists(config_.Path() / "zavora-suite" / "backup-password.key"));

  ASSERT_EQ(200, Put("favorites", "[]").status);
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0}, failures{0};
  std::thread writer([&] {
    for (int i = 0; !stop && i < 5000; ++i) {
      if (Put("recent", "[\"w" + std::to_string(i) + "\"]").status == 200) ++writes;
      else ++failures;
    }
  });
  while (writes < 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  json::object restored = PostJson("/api/zavora/backup/restore", {{"filePath", archive}});
  int during = writes;
  while (writes < during + 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  writer.join();

  ASSERT_EQ(200, last_.status) << last_.body;
  EXPECT_GE(JsonInt(restored, "restoredFiles"), 1);
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ("[\"st_ke_001\",\"st_ke_002\"]", Section("favorites"));
  EXPECT_TRUE(fs::exists(engine_->DataDir() / "zavora_radio.sqlite3.pre_restore.bak"));
  // The store goes on writing through its own connection.
  ASSERT_EQ(200, Put("favorites", "[\"later\"]").status);
  EXPECT_EQ("[\"later\"]", Section("favorites"));

  // And the file on disk is a sound database once the engine has stopped.
  EXPECT_EQ(0, engine_->Stop());
}

TEST_F(BackupEngine, RemoteCloudCopyThroughTheEngine) {
  std::string stored;
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/upload", [&](const TestHttpServer::Request &request) {
    stored = JsonString(ParseObjectOrEmpty(request.body), "backup_base64");
    return TestHttpServer::Reply{200, {}, "{\"ok\":true,\"backup_id\":\"b1\"}", {}};
  });
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/download/b1", [&](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, "{\"backup_base64\":\"" + stored + "\"}", {}};
  });
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/status", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, "{\"ok\":true,\"backups\":[{\"id\":\"b1\"}]}", {}};
  });
  Start();
  ASSERT_EQ(200, Put("presets", "[\"cloud\"]").status);
  json::object run = PostJson("/api/zavora/backup/run-now",
                              {{"passphrase", "e2e pass"}, {"uploadToCloud", true}, {"cloudEmail", "me@example.com"}});
  ASSERT_EQ(200, last_.status) << last_.body;
  EXPECT_TRUE(JsonBool(run, "cloudSaved"));
  ASSERT_FALSE(stored.empty());

  EXPECT_EQ("{\"ok\":true,\"backups\":[{\"id\":\"b1\"}]}",
            Post(engine_->Url("/api/zavora/backup/cloud/status"), "{}").body);
  ASSERT_EQ(200, Put("presets", "[]").status);
  PostJson("/api/zavora/backup/cloud/restore", {{"backupId", "b1"}});
  ASSERT_EQ(200, last_.status) << last_.body;
  EXPECT_EQ("[\"cloud\"]", Section("presets"));
}
