/*
 * Runs the backup HTTP routes of a suite from end to end through its route table. It covers
 * configuration, manual and scheduled runs, retention, downloads, restores with an undo archive,
 * cloud upload and restore, and the folder picker. The fixture builds the suite core, its
 * notification list and TZavoraBackups with an injected clock, key folder, cloud base URL from a
 * local test server, dialog path and drive environment, then registers the routes. Results are
 * read from the reply JSON, the stored configuration file, the notifications file and the backups
 * folder. Tests move now_ instead of waiting, so due times and archive names all follow from
 * kStart.
 */
#include "common/Files.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "backup/BackupCipher.hpp"
#include "backup/BackupLocations.hpp"
#include "outside/Base64.hpp"
#include "suite/SuiteCore.hpp"
#include "backup/TZavoraBackups.hpp"
#include "suite/TZavoraNotifications.hpp"
#include "support/TempDir.hpp"
#include "support/TestHttpServer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

using namespace zavora;
using namespace zavora::test;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kStart = 1797225000;  // a Unix time in December 2026

// handled is looked up apart from dispatching, so an unmatched route can be told apart from
// whatever status the dispatcher writes.
struct Reply {
  bool handled = false;
  int status = 0;
  std::string body;
  // A malformed or empty body parses to an empty object, so lookups on it return their defaults.
  json::object Json() const { return ParseObjectOrEmpty(body); }
};

// The backup routes of a suite in a temporary app folder, with a clock the
// test moves, the password key in the test's folder, a fake remote cloud
// and a stand-in folder dialog.
class BackupRoutes : public ::testing::Test {
 protected:
  // The notifications file is written before TZavoraNotifications is built. The core and
  // notifications are declared before backups_, so they are destroyed after it, and routes_ is
  // destroyed first.
  BackupRoutes() : app_(dir_.Path() / "app") {
    core_ = std::make_unique<SuiteCore>("zavora-radio", "Zavora Radio: Live FM & World", app_, 19029);
    // Notices go to the list only: no desktop tool runs in tests.
    WriteFileAtomically(core_->DataDir() / "zavora_integrations.json", "{\"notificationsEnabled\":false}");
    notifications_ = std::make_unique<TZavoraNotifications>(*core_);
    TZavoraBackups::Options options;
    // The clock reads now_ on every call, so a test changes the time just by assigning now_.
    options.clock = [this] { return now_; };
    // Keeps the password key inside the test folder. ConfigurationSave checks the key file's mode
    // at this path.
    options.key_folder = dir_.Path() / "config" / "zavora-suite";
    // The cloud base URL points at the local test server, whose routes each test sets up itself.
    options.cloud_base = cloud_.Url("");
    // Nothing exists at this path until FolderPicker writes an executable script there, so earlier
    // picks find no dialog program.
    options.folder_dialog = (dir_.Path() / "dialog").string();
    // Only a home folder is given, with the other two fields empty. FreshInstallationStatus
    // expects no detected drives with this setup.
    options.drives = DriveEnvironment{(dir_.Path() / "home").string(), "", ""};
    backups_ = std::make_unique<TZavoraBackups>(*core_, *notifications_, options);
    backups_->AddRoutes(routes_);
  }

  Reply Call(const std::string &method, const std::string &path, const std::string &body = "",
             const std::string &query = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body = body;
    HttpResponse response;
    Reply result;
    result.handled = routes_.Find(method, path) != nullptr;
    Dispatch(routes_, nullptr, request, response);
    result.status = response.status;
    result.body = response.body;
    return result;
  }
  Reply Post(const std::string &path, const json::object &body) { return Call("POST", path, ToJson(body)); }
  Reply Status() { return Call("GET", "/api/zavora/backup/status"); }

  // A missing configuration file reads as an empty object, so lookups give their defaults.
  json::object Config() { return ParseObjectOrEmpty(ReadWholeFile(core_->DataDir() / "zavora_backup_config.json").value_or("")); }
  json::object LastNotice() {
    auto list = ParseJson(ReadWholeFile(core_->DataDir() / "zavora_notifications.json").value_or("[]"));
    // Takes the first element of the stored list. The tests expect the newest notice there after
    // several runs.
    return list && list->is_array() && !list->as_array().empty() ? list->as_array()[0].as_object() : json::object{};
  }
  std::set<std::string> Files(const fs::path &folder) {
    std::set<std::string> names;
    std::error_code error;
    // The error_code form gives an empty set for a missing folder or a path that is a file,
    // instead of throwing.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); ++it)
      names.insert(it->path().filename().string());
    return names;
  }
  // The default local folder: backups under the app folder.
  fs::path Backups() const { return app_ / "backups"; }
  std::string Archive(const std::string &name) { return ReadWholeFile(Backups() / name).value_or(""); }

  TempDir dir_;
  fs::path app_;
  std::int64_t now_ = kStart;
  TestHttpServer cloud_;
  std::unique_ptr<SuiteCore> core_;
  std::unique_ptr<TZavoraNotifications> notifications_;
  std::unique_ptr<TZavoraBackups> backups_;
  RouteTable routes_;
};

}  // namespace

TEST_F(BackupRoutes, FreshInstallationStatus) {
  Reply reply = Status();
  ASSERT_TRUE(reply.handled);
  EXPECT_EQ(200, reply.status);
  // Pins every configuration member, its order and each default: disabled, daily, keep 30, status
  // never, notifications off, and the local folder under the app folder.
  EXPECT_EQ("{\"ok\":true,\"config\":{\"enabled\":false,\"interval\":\"daily\",\"localFolder\":" +
                JsonQuote(Backups().string()) +
                ",\"networkFolder\":\"\",\"remoteCloudEnabled\":false,\"cloudEmail\":\"\",\"lastCloudBackupAt\":\"\","
                "\"passphraseConfigured\":false,\"passphraseMask\":\"\",\"keepCount\":30,\"lastBackupAt\":\"\","
                "\"lastBackupStatus\":\"never\",\"lastBackupMessage\":\"\",\"lastBackupFile\":\"\",\"nextBackupAt\":\"\","
                "\"notificationsEnabled\":false},\"backups\":[],\"detectedDrives\":[]}",
            reply.body);
  // Routes match method and path exactly.
  EXPECT_FALSE(Call("GET", "/api/zavora/backup/run-now").handled);
  EXPECT_FALSE(Call("POST", "/api/zavora/backup/status").handled);
  EXPECT_FALSE(Call("POST", "/api/zavora/backup/unknown").handled);
}

TEST_F(BackupRoutes, ConfigurationSave) {
  // Turning backups on with no password at all is refused, and no configuration file gets written.
  Reply refused = Post("/api/zavora/backup/config", {{"enabled", true}});
  EXPECT_EQ(422, refused.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Set a backup password (at least 4 characters) before turning on automatic "
            "backups.\"}",
            refused.body);
  EXPECT_FALSE(fs::exists(core_->DataDir() / "zavora_backup_config.json"));

  // Values are normalized on save. The password is trimmed, an interval not accepted here falls
  // back to daily, keepCount 0 becomes 3, the email is trimmed and lowercased, the network folder
  // is trimmed, and a blank local folder becomes the default.
  Reply saved = Post("/api/zavora/backup/config", {{"enabled", true},
                                                   {"passphrase", "  Kiosk#1 "},
                                                   {"interval", "Monthly"},
                                                   {"keepCount", 0},
                                                   {"cloudEmail", " Owner@Example.COM "},
                                                   {"networkFolder", "  /mnt/share  "},
                                                   {"localFolder", "   "},
                                                   {"notificationsEnabled", true}});
  ASSERT_EQ(200, saved.status) << saved.body;
  json::object view = *JsonObject(saved.Json(), "config");
  EXPECT_TRUE(JsonBool(view, "enabled"));
  EXPECT_EQ("daily", JsonString(view, "interval"));
  EXPECT_EQ(3, JsonInt(view, "keepCount"));
  EXPECT_EQ("owner@example.com", JsonString(view, "cloudEmail"));
  EXPECT_EQ("/mnt/share", JsonString(view, "networkFolder"));
  EXPECT_EQ(Backups().string(), JsonString(view, "localFolder"));
  EXPECT_TRUE(JsonBool(view, "passphraseConfigured"));
  // The mask is always eight stars. The trimmed password "Kiosk#1" has seven characters, so the
  // mask does not reveal its length.
  EXPECT_EQ("********", JsonString(view, "passphraseMask"));
  // The next run is the save time plus one day: kStart + 86400, shown in local time.
  EXPECT_EQ(LocalTimestamp(kStart + 86400), JsonString(view, "nextBackupAt"));
  EXPECT_TRUE(JsonBool(view, "notificationsEnabled"));

  json::object stored = Config();
  EXPECT_EQ(kStart + 86400, JsonInt(stored, "nextBackupEpoch"));
  EXPECT_EQ(std::string::npos, ReadWholeFile(core_->DataDir() / "zavora_backup_config.json")->find("Kiosk"))
      << "the password is stored protected";
  struct stat info {};
  // The key file is made with owner-only permissions in the injected key folder during this save.
  ASSERT_EQ(0, ::stat((dir_.Path() / "config" / "zavora-suite" / "backup-password.key").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);

  // An empty password keeps the stored one; every save restarts the wait.
  now_ += 500;
  // With hourly, the next run counts from the new time: kStart + 500 + 3600.
  Post("/api/zavora/backup/config", {{"passphrase", ""}, {"interval", "hourly"}});
  EXPECT_TRUE(JsonBool(*JsonObject(Status().Json(), "config"), "passphraseConfigured"));
  EXPECT_EQ(kStart + 500 + 3600, JsonInt(Config(), "nextBackupEpoch"));
  Reply off = Post("/api/zavora/backup/config", {{"enabled", "yes"}});  // not a boolean: false
  EXPECT_FALSE(JsonBool(*JsonObject(off.Json(), "config"), "enabled", true));
  // When disabled, the due time is stored as 0 and shown as an empty string.
  EXPECT_EQ(0, JsonInt(Config(), "nextBackupEpoch"));
  EXPECT_EQ("", JsonString(*JsonObject(off.Json(), "config"), "nextBackupAt"));
}

TEST_F(BackupRoutes, RunNowWritesARestorableArchive) {
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Kiosk\"}");
  // " abc " trims to three characters and is refused before anything is written. " abcd " below
  // trims to four and is accepted.
  Reply short_password = Post("/api/zavora/backup/run-now", {{"passphrase", " abc "}});
  EXPECT_EQ(422, short_password.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Enter a backup password of at least 4 characters.\"}", short_password.body);
  EXPECT_TRUE(Files(Backups()).empty());
  EXPECT_FALSE(fs::exists(core_->DataDir() / "zavora_backup_config.json"));

  // downloadBase64 adds the archive bytes to the reply as its last member.
  Reply run = Post("/api/zavora/backup/run-now", {{"passphrase", " abcd "}, {"downloadBase64", true}});
  ASSERT_EQ(200, run.status) << run.body;
  // Archive names are the app slug, an underscore, the file timestamp of the run time, and
  // .zvrbkp.
  const std::string name = "zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp";
  json::object answer = run.Json();
  std::vector<std::string> members;
  for (const auto &member : answer) members.push_back(member.key());
  EXPECT_EQ((std::vector<std::string>{"ok", "fileName", "localPath", "networkPath", "networkSaved", "cloudSaved",
                                      "cloudError", "packedFiles", "sizeBytes", "status", "message", "dataBase64"}),
            members);
  EXPECT_EQ(name, JsonString(answer, "fileName"));
  EXPECT_EQ((Backups() / name).string(), JsonString(answer, "localPath"));
  EXPECT_EQ(2, JsonInt(answer, "packedFiles")) << "the business profile and the integration settings";
  EXPECT_EQ("ok", JsonString(answer, "status"));
  EXPECT_EQ("Backup saved safely on this device (" + name + ").", JsonString(answer, "message"));
  const std::string archive = Archive(name);
  EXPECT_EQ(std::int64_t(archive.size()), JsonInt(answer, "sizeBytes"));
  EXPECT_EQ(archive, Base64Decode(JsonString(answer, "dataBase64")).value_or(""));
  // The archive opens with the trimmed password, so trimming happens before sealing.
  BackupOpenResult opened = OpenBackup(archive, "abcd");
  ASSERT_TRUE(opened.ok);
  EXPECT_NE(std::string::npos, opened.plaintext.find("\"zavora_business.json\""));

  // The given password became the configured one, and the run is recorded.
  json::object view = *JsonObject(Status().Json(), "config");
  EXPECT_TRUE(JsonBool(view, "passphraseConfigured"));
  EXPECT_EQ("ok", JsonString(view, "lastBackupStatus"));
  EXPECT_EQ((Backups() / name).string(), JsonString(view, "lastBackupFile"));
  EXPECT_EQ(LocalTimestamp(kStart), JsonString(view, "lastBackupAt"));
  // The notice title is the app's display name followed by the event.
  EXPECT_EQ("Zavora Radio: Live FM & World Backup Saved", JsonString(LastNotice(), "title"));
  EXPECT_EQ("backup", JsonString(LastNotice(), "kind"));
  json::array listed = *JsonArray(Status().Json(), "backups");
  ASSERT_EQ(1u, listed.size());
  EXPECT_EQ(name, JsonString(listed[0].as_object(), "fileName"));
}

TEST_F(BackupRoutes, SecondFolderCopiesAndWarnings) {
  fs::path share = dir_.Path() / "share";
  // A network folder that does not yet exist is sent with the run. It receives a copy, and the
  // message names both places.
  Reply copied = Post("/api/zavora/backup/run-now", {{"passphrase", "abcd"}, {"networkFolder", share.string()}});
  ASSERT_EQ(200, copied.status);
  const std::string name = "zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp";
  EXPECT_EQ((share / name).string(), JsonString(copied.Json(), "networkPath"));
  EXPECT_EQ("Backup saved safely to Device & Your Drive folder (" + name + ").", JsonString(copied.Json(), "message"));
  json::array listed = *JsonArray(Status().Json(), "backups");
  ASSERT_EQ(2u, listed.size());
  // Copies in the second folder are also listed, after the local one, with their own location
  // label.
  EXPECT_EQ("Your Drive / Shared Folder", JsonString(listed[1].as_object(), "location"));

  // A second folder that cannot be written: the run succeeds with a warning.
  WriteFileAtomically(dir_.Path() / "a-file", "x");
  // One second on, so this archive's name differs from the first run's.
  now_ += 1;
  // No password is sent. The one the previous run stored is used.
  Reply warned = Post("/api/zavora/backup/run-now", {{"networkFolder", (dir_.Path() / "a-file" / "sub").string()}});
  ASSERT_EQ(200, warned.status) << warned.body;
  EXPECT_EQ("warning", JsonString(warned.Json(), "status"));
  EXPECT_EQ("", JsonString(warned.Json(), "networkPath"));
  EXPECT_FALSE(JsonBool(warned.Json(), "networkSaved", true));
  // The warning message starts with the local result and then names the unreachable folder and its
  // error.
  EXPECT_EQ(0u, JsonString(warned.Json(), "message").find("Saved on this device (zavora-radio_"));
  EXPECT_NE(std::string::npos,
            JsonString(warned.Json(), "message").find("), but your Drive / shared folder was unreachable: "));
  EXPECT_EQ("warning", JsonString(Config(), "lastBackupStatus"));
}

TEST_F(BackupRoutes, RetentionKeepsTheNewestOfThisApplication) {
  // Another app's archive in the same folder must survive pruning, because only this slug's
  // archives are counted.
  WriteFileAtomically(Backups() / "zavora-shop_20200101_000000.zvrbkp", "other app");
  Post("/api/zavora/backup/config", {{"passphrase", "abcd"}, {"keepCount", 3}});
  for (int i = 0; i < 4; ++i) {
    // Runs are 60 seconds apart, giving four names. With keepCount 3, the first one, at kStart, is
    // the one removed.
    now_ = kStart + i * 60;
    ASSERT_EQ(200, Post("/api/zavora/backup/run-now", {}).status);
  }
  EXPECT_EQ((std::set<std::string>{"zavora-shop_20200101_000000.zvrbkp",
                                   "zavora-radio_" + FileTimestamp(kStart + 60) + ".zvrbkp",
                                   "zavora-radio_" + FileTimestamp(kStart + 120) + ".zvrbkp",
                                   "zavora-radio_" + FileTimestamp(kStart + 180) + ".zvrbkp"}),
            Files(Backups()));
}

TEST_F(BackupRoutes, LocalWriteFailureIsRecorded) {
  // Creating a folder under a regular file fails, which makes the local write fail.
  WriteFileAtomically(dir_.Path() / "a-file", "x");
  std::string folder = (dir_.Path() / "a-file" / "backups").string();
  Reply failed = Post("/api/zavora/backup/run-now", {{"passphrase", "abcd"}, {"localFolder", folder}});
  EXPECT_EQ(500, failed.status);
  std::string error = JsonString(failed.Json(), "error");
  EXPECT_EQ(0u, error.find("Could not save backup to " + folder + " (Could not create directory: ")) << error;
  EXPECT_EQ("error", JsonString(Config(), "lastBackupStatus"));
  // The stored message names the stage that failed ahead of the underlying error.
  EXPECT_EQ(0u, JsonString(Config(), "lastBackupMessage").find("Local folder write failed: Could not create directory: "));
  EXPECT_EQ("Zavora Radio: Live FM & World Backup Failed", JsonString(LastNotice(), "title"));
  EXPECT_EQ("error", JsonString(LastNotice(), "kind"));
  EXPECT_NE(folder, JsonString(Config(), "localFolder")) << "a failed folder is not made the configured one";
}

// The schedule runs on the clock the test moves, never by waiting.
TEST_F(BackupRoutes, DueCheckRunsWhenTheTimeComes) {
  // With no configuration yet, the check writes nothing.
  backups_->RunDueCheck();
  EXPECT_TRUE(Files(Backups()).empty());
  ASSERT_EQ(200, Post("/api/zavora/backup/config",
                      {{"enabled", true}, {"interval", "hourly"}, {"passphrase", "abcd"}}).status);
  // The save sets the due time to kStart + 3600. A check at the save time and one at 3599 seconds
  // later both make no archive.
  backups_->RunDueCheck();
  now_ += 3599;
  backups_->RunDueCheck();
  EXPECT_TRUE(Files(Backups()).empty());

  now_ += 1;
  // At exactly kStart + 3600 the run happens, and the next due time becomes an hour after this
  // moment.
  backups_->RunDueCheck();
  EXPECT_EQ((std::set<std::string>{"zavora-radio_" + FileTimestamp(now_) + ".zvrbkp"}), Files(Backups()));
  EXPECT_EQ(now_ + 3600, JsonInt(Config(), "nextBackupEpoch"));
  EXPECT_EQ("Zavora Radio: Live FM & World Scheduled Backup Saved", JsonString(LastNotice(), "title"));
  // The scheduled archive opens with the password stored by the configuration save.
  EXPECT_TRUE(OpenBackup(Archive("zavora-radio_" + FileTimestamp(now_) + ".zvrbkp"), "abcd").ok);

  // Switched off: no more runs.
  Post("/api/zavora/backup/config", {{"enabled", false}});
  // Two hours on, well past the old due time, there is still no new archive.
  now_ += 7200;
  backups_->RunDueCheck();
  EXPECT_EQ(1u, Files(Backups()).size());
}

TEST_F(BackupRoutes, DownloadRefusesOtherNames) {
  fs::path share = dir_.Path() / "share";
  fs::create_directories(share);
  WriteFileAtomically(Backups() / "zavora-radio_20261201_080000.zvrbkp", "local archive");
  WriteFileAtomically(share / "zavora-radio_20261202_080000.zvrbkp", "shared archive");
  WriteFileAtomically(Backups() / "secret.json", "{}");
  // Setting the network folder lets downloads also look in the shared folder.
  Post("/api/zavora/backup/config", {{"networkFolder", share.string()}});
  struct Case {
    const char *query;
    int status;
    const char *content;
  };
  // A folder part such as x/ is dropped and the local file is found. Any name containing "..", not
  // ending in .zvrbkp, or empty gives 422, even when such a file exists. A valid name with no file
  // gives 404. Without a source, both folders are searched; with source=network, only the shared
  // folder is.
  for (const Case &c : std::initializer_list<Case>{
           {"file=zavora-radio_20261201_080000.zvrbkp", 200, "local archive"},
           {"file=zavora-radio_20261202_080000.zvrbkp", 200, "shared archive"},
           {"file=zavora-radio_20261201_080000.zvrbkp&source=network", 404, ""},
           {"file=x/zavora-radio_20261201_080000.zvrbkp", 200, "local archive"},
           {"file=../backups/zavora-radio_20261201_080000.zvrbkp", 422, ""},
           {"file=secret.json", 422, ""},
           {"file=zavora-radio.zvrbkp.json", 422, ""},
           {"file=", 422, ""},
           {"file=missing.zvrbkp", 404, ""},
       }) {
    Reply reply = Call("GET", "/api/zavora/backup/download", "", c.query);
    EXPECT_EQ(c.status, reply.status) << c.query;
    if (c.status == 200) {
      // Downloads come back as Base64, together with the byte count.
      EXPECT_EQ(c.content, Base64Decode(JsonString(reply.Json(), "dataBase64")).value_or("")) << c.query;
      EXPECT_EQ(std::int64_t(std::string(c.content).size()), JsonInt(reply.Json(), "sizeBytes"));
    }
  }
  // A name with ".." is refused even though it ends in .zvrbkp.
  EXPECT_EQ("{\"ok\":false,\"error\":\"Invalid backup filename.\"}",
            Call("GET", "/api/zavora/backup/download", "", "file=a..zvrbkp").body);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Backup archive file not found on disk.\"}",
            Call("GET", "/api/zavora/backup/download", "", "file=missing.zvrbkp").body);
}

TEST_F(BackupRoutes, RestoreRouteInputs) {
  // The run packs this record, which is changed afterwards, so a successful restore shows the
  // archived value again.
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Archived\"}");
  ASSERT_EQ(200, Post("/api/zavora/backup/run-now", {{"passphrase", "abcd"}}).status);
  const fs::path archive = Backups() / ("zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp");
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Changed\"}");

  struct Case {
    const char *label;
    json::object body;
    int status;
    const char *error;
  };
  // Each input error is caught before any file changes: nothing chosen, an upload that is not
  // Base64, an unreadable path, and a wrong password. Cases without a password fall back to the
  // one stored by the run.
  const std::vector<Case> cases = {
      {"nothing chosen", {}, 422, "Select a saved backup from the list or choose a backup file to restore."},
      {"upload not Base64", {{"dataBase64", "@@@"}}, 422, "Uploaded backup file could not be decoded."},
      {"unreadable file", {{"filePath", (Backups() / "gone.zvrbkp").string()}}, 404,
       "Selected backup archive file could not be read from folder."},
      {"wrong password", {{"filePath", archive.string()}, {"passphrase", "wxyz"}}, 403,
       "Incorrect backup password or damaged backup file."},
  };
  for (const Case &c : cases) {
    Reply reply = Post("/api/zavora/backup/restore", c.body);
    EXPECT_EQ(c.status, reply.status) << c.label;
    EXPECT_EQ(c.error, JsonString(reply.Json(), "error")) << c.label;
  }
  // None of the failing requests touched the record file.
  EXPECT_EQ("{\"name\":\"Changed\"}", ReadWholeFile(core_->DataDir() / "zavora_business.json").value());

  // A short password falls back to the stored one; the upload wins over a path.
  Reply restored = Post("/api/zavora/backup/restore", {{"passphrase", "ab"},
                                                       {"filePath", "/nowhere"},
                                                       {"dataBase64", Base64Encode(*ReadWholeFile(archive))}});
  ASSERT_EQ(200, restored.status) << restored.body;
  // Two files: the business profile and the integrations settings that the run packed.
  EXPECT_EQ(2, JsonInt(restored.Json(), "restoredFiles"));
  EXPECT_EQ("{\"name\":\"Archived\"}", ReadWholeFile(core_->DataDir() / "zavora_business.json").value());
  EXPECT_EQ("Zavora Radio: Live FM & World Backup Restored", JsonString(LastNotice(), "title"));
  EXPECT_EQ("restore", JsonString(LastNotice(), "kind"));
  // The notice uses the archive's creation time, which is the run time kStart.
  EXPECT_EQ("Restored 2 record file(s) from backup taken " + LocalTimestamp(kStart) + ".",
            JsonString(LastNotice(), "body"));
}

TEST_F(BackupRoutes, RestoreKeepsWhatItReplacesAndCanBeUndone) {
  const fs::path data = core_->DataDir();
  WriteFileAtomically(data / "zavora_business.json", "{\"name\":\"Archived\"}");
  ASSERT_EQ(200, Post("/api/zavora/backup/run-now", {{"passphrase", "abcd"}}).status);
  const fs::path archive = Backups() / ("zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp");
  // After the backup: the profile changes and a customer is added.
  WriteFileAtomically(data / "zavora_business.json", "{\"name\":\"Changed\"}");
  WriteFileAtomically(data / "zavora_customers.json", "[{\"id\":\"c1\",\"name\":\"Wanjiru\"}]");

  // What the archive holds, before anything is written.
  Reply contents = Post("/api/zavora/backup/contents", {{"filePath", archive.string()}});
  ASSERT_EQ(200, contents.status) << contents.body;
  std::set<std::string> held;
  const json::object listing = contents.Json();
  for (const json::value &f : *JsonArray(listing, "files")) {
    held.insert(JsonString(f.as_object(), "name"));
    EXPECT_EQ("record", JsonString(f.as_object(), "kind"));
  }
  EXPECT_EQ((std::set<std::string>{"zavora_business.json", "zavora_integrations.json"}), held);
  EXPECT_EQ(LocalTimestamp(kStart), JsonString(contents.Json(), "backupCreatedAt"));
  // A wrong password is refused here too, before anything is listed.
  EXPECT_EQ(403, Post("/api/zavora/backup/contents", {{"filePath", archive.string()}, {"passphrase", "wxyz"}}).status);

  // One minute on, so the undo archive gets its own timestamp.
  now_ = kStart + 60;
  Reply restored = Post("/api/zavora/backup/restore", {{"filePath", archive.string()}});
  ASSERT_EQ(200, restored.status) << restored.body;
  // The undo archive's name puts before-restore between the slug and the restore time.
  const std::string undo_name = "zavora-radio_before-restore_" + FileTimestamp(kStart + 60) + ".zvrbkp";
  EXPECT_EQ(undo_name, JsonString(restored.Json(), "beforeRestoreFile"));
  EXPECT_EQ("{\"name\":\"Archived\"}", ReadWholeFile(data / "zavora_business.json").value());
  // The customer the archive does not hold is kept.
  EXPECT_TRUE(fs::exists(data / "zavora_customers.json"));

  // Listed like the others, marked; the runs' entries carry no mark.
  json::array listed = *JsonArray(Status().Json(), "backups");
  ASSERT_EQ(2u, listed.size());
  // The undo archive is listed first, ahead of the older run archive.
  EXPECT_EQ(undo_name, JsonString(listed[0].as_object(), "fileName"));
  EXPECT_TRUE(JsonBool(listed[0].as_object(), "beforeRestore", false));
  // Run entries leave the mark out entirely instead of setting it to false.
  EXPECT_EQ(nullptr, JsonMember(listed[1].as_object(), "beforeRestore"));

  // It holds just what was replaced, as it was, and undoes the restore.
  BackupOpenResult opened = OpenBackup(Archive(undo_name), "abcd");
  ASSERT_TRUE(opened.ok);
  EXPECT_NE(std::string::npos, opened.plaintext.find("\"zavora_business.json\""));
  // It holds only files the restore replaced. The customers file, which the archive lacks, is not
  // in it.
  EXPECT_EQ(std::string::npos, opened.plaintext.find("zavora_customers.json"));
  now_ = kStart + 120;
  // Restoring the undo archive brings the changed profile back.
  Reply undone = Post("/api/zavora/backup/restore", {{"filePath", (Backups() / undo_name).string()}});
  ASSERT_EQ(200, undone.status) << undone.body;
  EXPECT_EQ("{\"name\":\"Changed\"}", ReadWholeFile(data / "zavora_business.json").value());

  // Runs and restores keep their own counts: "before restore" archives are
  // not pruned by the runs' retention, and only the newest three stay.
  for (int i = 3; i < 7; ++i) {
    now_ = kStart + i * 60;
    // Each of these four restores keeps an undo archive. Only the newest three of them remain, and
    // the run archive is left untouched.
    ASSERT_EQ(200, Post("/api/zavora/backup/restore", {{"filePath", archive.string()}}).status);
  }
  int kept = 0;
  for (const std::string &name : Files(Backups())) kept += IsBeforeRestoreName(name) ? 1 : 0;
  EXPECT_EQ(3, kept);
  EXPECT_TRUE(fs::exists(archive));
}

TEST_F(BackupRoutes, RestoreRefusesWhenWhatItReplacesCannotBeKept) {
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Archived\"}");
  ASSERT_EQ(200, Post("/api/zavora/backup/run-now", {{"passphrase", "abcd"}}).status);
  const fs::path archive = Backups() / ("zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp");
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Changed\"}");
  // The backup folder becomes a file: nothing can be saved there.
  fs::copy_file(archive, dir_.Path() / "kept.zvrbkp");
  fs::remove_all(Backups());
  WriteFileAtomically(Backups(), "not a folder");
  Reply reply = Post("/api/zavora/backup/restore", {{"filePath", (dir_.Path() / "kept.zvrbkp").string()}});
  // With nowhere to write the undo archive, the restore stops with 500 before replacing anything.
  EXPECT_EQ(500, reply.status);
  EXPECT_EQ(0u, JsonString(reply.Json(), "error").find("Your records could not be kept before the restore"));
  EXPECT_EQ("{\"name\":\"Changed\"}", ReadWholeFile(core_->DataDir() / "zavora_business.json").value());
}

TEST_F(BackupRoutes, RestoreWithoutAnyPassword) {
  // No password is given and none is stored, so the restore is refused before the path is read.
  Reply reply = Post("/api/zavora/backup/restore", {{"filePath", "/x.zvrbkp"}});
  EXPECT_EQ(422, reply.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Enter your backup password to unlock and restore this backup.\"}", reply.body);
}

TEST_F(BackupRoutes, RemoteCloudUploadAndRoutes) {
  std::string stored_archive;
  // Keeps the uploaded Base64 so the download route can hand the same archive back.
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/upload", [&](const TestHttpServer::Request &request) {
    stored_archive = JsonString(ParseObjectOrEmpty(request.body), "backup_base64");
    return TestHttpServer::Reply{200, {}, "{\"ok\":true}", {}};
  });
  // The status route always answers 401, to check that the local route passes the cloud's status
  // and body through unchanged.
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/status", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{401, {}, "{\"ok\":false,\"error\":\"Vault proof refused.\"}", {}};
  });
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/download/b1", [&](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{200, {}, "{\"ok\":true,\"backup_base64\":\"" + stored_archive + "\"}", {}};
  });
  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"In the cloud\"}");

  Reply run = Post("/api/zavora/backup/run-now",
                   {{"passphrase", "abcd"}, {"uploadToCloud", true}, {"cloudEmail", "Owner@Example.com"}});
  ASSERT_EQ(200, run.status);
  EXPECT_TRUE(JsonBool(run.Json(), "cloudSaved"));
  EXPECT_EQ(0u, JsonString(run.Json(), "message").find("Backup saved safely to Device & Remote Cloud ("));
  EXPECT_EQ(LocalTimestamp(kStart), JsonString(Config(), "lastCloudBackupAt"));
  EXPECT_EQ("owner@example.com", JsonString(Config(), "cloudEmail"));
  // The cloud received exactly the bytes of the local archive.
  EXPECT_EQ(Archive("zavora-radio_" + FileTimestamp(kStart) + ".zvrbkp"),
            Base64Decode(stored_archive).value_or(""));

  Reply status = Post("/api/zavora/backup/cloud/status", {});
  EXPECT_EQ(401, status.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Vault proof refused.\"}", status.body);

  WriteFileAtomically(core_->DataDir() / "zavora_business.json", "{\"name\":\"Changed\"}");
  // A blank backup id is refused before any cloud call.
  EXPECT_EQ(422, Post("/api/zavora/backup/cloud/restore", {{"backupId", " "}}).status);
  // No password is sent. The one stored by the run unlocks the downloaded archive.
  Reply restored = Post("/api/zavora/backup/cloud/restore", {{"backupId", "b1"}});
  ASSERT_EQ(200, restored.status) << restored.body;
  EXPECT_EQ("{\"name\":\"In the cloud\"}", ReadWholeFile(core_->DataDir() / "zavora_business.json").value());
  // Delete without an id is answered locally with an error.
  EXPECT_EQ("{\"ok\":false,\"error\":\"Missing backup ID.\"}", Post("/api/zavora/backup/cloud/delete", {}).body);

  // An upload that fails leaves the run a warning with the cloud's note.
  cloud_.Route("/api/suite/zavora-radio/cloud-backup/upload", [](const TestHttpServer::Request &) {
    return TestHttpServer::Reply{413, {}, "{\"ok\":false,\"error\":\"Archive too large.\"}", {}};
  });
  // One second on, for a new archive name. The password again comes from the configuration.
  now_ += 1;
  Reply warned = Post("/api/zavora/backup/run-now", {{"uploadToCloud", true}});
  EXPECT_EQ("warning", JsonString(warned.Json(), "status"));
  EXPECT_EQ("Archive too large.", JsonString(warned.Json(), "cloudError"));
  std::string message = JsonString(warned.Json(), "message");
  // The cloud's note ends the message: its position equals the message length minus the note's
  // length.
  EXPECT_EQ(message.size() - std::string(" Remote Cloud note: Archive too large.").size(),
            message.find(" Remote Cloud note: Archive too large."))
      << message;
}

TEST_F(BackupRoutes, RemoteCloudRestoreNeedsAPassword) {
  Reply reply = Post("/api/zavora/backup/cloud/restore", {{"backupId", "b1"}});
  EXPECT_EQ(422, reply.status);
  EXPECT_EQ("{\"ok\":false,\"error\":\"Enter your Backup Password (at least 4 characters) to unlock and restore this "
            "cloud backup.\"}",
            reply.body);
  // The password check comes first, so no request reaches the cloud server.
  EXPECT_TRUE(cloud_.Requests().empty());
}

TEST_F(BackupRoutes, FolderPicker) {
  // No dialog tool: cancelled.
  EXPECT_EQ("{\"ok\":false,\"cancelled\":true}", Post("/api/zavora/backup/pick-folder", {}).body);
  fs::path dialog = dir_.Path() / "dialog";
  // The script saves its arguments to a file beside itself and prints a path containing a space
  // and double quotes.
  WriteFileAtomically(dialog, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\necho '/media/usb/Zavora \"Backups\"'\n");
  ::chmod(dialog.c_str(), 0755);
  Reply picked = Post("/api/zavora/backup/pick-folder", {{"initialPath", dir_.Path().string()}});
  EXPECT_EQ(200, picked.status);
  // The printed line comes back without its trailing newline, with the quotes escaped in JSON.
  EXPECT_EQ("{\"ok\":true,\"path\":\"/media/usb/Zavora \\\"Backups\\\"\"}", picked.body);
  std::string args = ReadWholeFile(dialog.string() + ".args").value_or("");
  EXPECT_NE(std::string::npos, args.find("--title=Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)"));
  // The start folder is passed as a file name ending in a slash.
  EXPECT_NE(std::string::npos, args.find("--filename=" + dir_.Path().string() + "/"));
}

TEST(BackupFolderPicker, WindowsScriptQuotesTheStartFolder) {
  // A single quote in the start folder is doubled, and $(Backups) stays literal because it sits
  // inside a PowerShell single-quoted string.
  EXPECT_EQ(
      "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
      "$f.Description = 'Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)'; "
      "$f.ShowNewFolderButton = $true; $f.SelectedPath = 'D:\\Kiosk''s $(Backups)'; "
      "if ($f.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Write($f.SelectedPath) }",
      BackupFolderPicker::PowerShellScript("D:\\Kiosk's $(Backups)"));
  // A typographic quote ends a PowerShell string as the apostrophe does.
  EXPECT_NE(std::string::npos,
            BackupFolderPicker::PowerShellScript("D:\\Kiosk\xE2\x80\x99s'); Remove-Item D:\\ -Recurse; ('")
                .find("$f.SelectedPath = 'D:\\Kiosk\xE2\x80\x99\xE2\x80\x99s''); Remove-Item D:\\ -Recurse; (''';"));
  // An empty start folder leaves SelectedPath out of the script.
  EXPECT_EQ(std::string::npos, BackupFolderPicker::PowerShellScript("").find("SelectedPath = "));
  // The script runs under powershell.exe without a profile, in single-threaded apartment mode, as
  // one -Command argument.
  EXPECT_EQ((std::vector<std::string>{"powershell.exe", "-NoProfile", "-STA", "-Command",
                                      BackupFolderPicker::PowerShellScript("C:\\")}),
            BackupFolderPicker::PowerShellArgs("C:\\"));
}
