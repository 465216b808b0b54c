#pragma once

#include "backup/BackupFolderPicker.hpp"
#include "backup/BackupLocations.hpp"
#include "backup/BackupPassword.hpp"
#include "backup/CloudBackupClient.hpp"
#include "suite/SuiteCore.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/TZavoraNotifications.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// Backups: sealed archives of the data folder (BackupCipher, BackupPacker),
// on-demand and scheduled runs to a local folder and an optional second
// folder with retention, the configuration and status routes, restore
// (BackupRestorer) and the remote cloud copy (CloudBackupClient). Owned by the
// engine, which creates it after the suite manager (whose core and
// notifications it uses) and destroys it before.
//
// Threads: routes run on API connection threads, the due-check on the
// scheduler thread; runs may overlap. The manager lock is held only while the
// configuration is read or written and while the status answer lists the
// folders, never across packing, writing, copying or uploading; a restore
// holds it while it writes the restored files and merges the database.
class TZavoraBackups {
 public:
  // What tests and other deployments replace.
  struct Options {
    std::function<std::int64_t()> clock;   // Unix seconds; the system clock when empty
    std::filesystem::path key_folder;      // of the password key; BackupPassword's default when empty
    std::string cloud_base;                // the remote cloud's built-in address (BuiltInVendorBaseAddress()
                                           // when empty); the cloudServiceUrl setting goes first
    CloudBackupClient::Sender cloud_send;  // the suite JSON request when empty
    std::string folder_dialog = "zenity";  // the folder dialog tool
    std::optional<DriveEnvironment> drives;  // the process's environment when empty
  };

  TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications);
  TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications, Options options);
  TZavoraBackups(const TZavoraBackups &) = delete;
  TZavoraBackups &operator=(const TZavoraBackups &) = delete;

  // Adds the backup routes under "/api/zavora/backup/".
  void AddRoutes(RouteTable &routes);

  // The scheduler thread's backup due-check, every 20 s: when automatic
  // backups are on, a password is stored and the planned time has come, the
  // next time moves one interval ahead and a backup runs with the stored
  // settings. Exceptions are dropped by the scheduler.
  void RunDueCheck();

  // Values a run takes instead of the stored ones (empty: the stored one).
  struct RunRequest {
    std::string passphrase;
    std::string local_folder;
    std::string network_folder;
    std::string cloud_email;
    bool scheduled = false;
    bool upload = false;    // upload even when the remote cloud is not switched on
    bool download = false;  // the answer carries the archive
  };
  struct Answer {
    int status = 200;
    std::string body;
  };
  // One backup run: pack, seal, write, copy, upload, prune, record, notify.
  Answer RunBackup(const RunRequest &run);
  // The restore of a request body (`passphrase`, `dataBase64`, `filePath`).
  // What it will replace is first sealed into a "before restore" archive in
  // the local backup folder, with the stored password when there is one
  // (else the one given), so that the restore can be undone.
  Answer Restore(const json::object &body);
  // What the archive of such a body holds (BackupRestorer::Contents).
  Answer Contents(const json::object &body);

 private:
  std::int64_t Now() const;
  // The stored password, revealed. Caller holds the lock.
  std::string StoredPassword(const json::object &config) const;
  // The configuration, or its default document. Caller holds the lock.
  json::object LoadConfig() const;
  std::string DefaultLocalFolder() const;
  void Notify(std::string_view title, std::string_view body, std::string_view kind);
  // The password and archive bytes a restore body names; the refusal's
  // answer when it names none that can be used.
  std::optional<Answer> ArchiveOf(const json::object &body, std::string &password, std::string &archive) const;
  // Seals the named files of the data folder into a "before restore"
  // archive in the local folder; its file name. Caller holds the lock.
  // Throws std::runtime_error when it cannot be written.
  std::string SealBeforeRestore(const std::vector<std::string> &names, const std::string &restore_password);

  // The steps of a run.
  struct RunSettings {  // the run's values, else the stored ones
    std::string password, local_folder, network_folder, cloud_email;
    bool upload = false;
    std::int64_t keep = 0;
  };
  struct RunOutcome {
    std::string local_path, network_path, network_error, cloud_error;
    bool network_saved = false;
    bool cloud_saved = false;
    std::string status, message;  // for the status answer and the notice
  };
  // Take the lock themselves:
  RunSettings ResolveRunSettings(const RunRequest &run) const;
  void RecordLocalFailure(const std::string &error);
  void RecordOutcome(const RunRequest &run, const RunSettings &settings, const RunOutcome &outcome);
  // No lock: file copies only.
  void CopyToSecondFolder(const RunSettings &settings, const std::string &file_name, const std::string &archive,
                          RunOutcome &outcome) const;
  // The run's status ("ok" or "warning") and message, from what was saved where.
  static void DescribeOutcome(const RunSettings &settings, const std::string &file_name, RunOutcome &outcome);

  void Status(SuiteReply &reply);
  void Download(SuiteRequest &request, SuiteReply &reply);
  void SaveConfig(SuiteRequest &request, SuiteReply &reply);
  void PickFolder(SuiteRequest &request, SuiteReply &reply);
  void RunNow(SuiteRequest &request, SuiteReply &reply);
  void CloudStatus(SuiteRequest &request, SuiteReply &reply);
  void CloudRestore(SuiteRequest &request, SuiteReply &reply);
  void CloudDelete(SuiteRequest &request, SuiteReply &reply);
  // The status answer. Caller holds the lock.
  std::string StatusAnswer() const;
  // Cloud e-mail and password of a cloud route: the body's, else the stored.
  void CloudCredentials(const json::object &body, std::string &email, std::string &password) const;

  SuiteCore &core_;
  TZavoraNotifications &notifications_;
  std::function<std::int64_t()> clock_;
  BackupPassword password_;
  CloudBackupClient cloud_;
  BackupFolderPicker picker_;
  std::optional<DriveEnvironment> drives_;
};

}  // namespace zavora
