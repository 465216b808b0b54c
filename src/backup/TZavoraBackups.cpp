/*
 * Serves the backup routes: status and settings, manual and scheduled runs, download of a saved
 * archive, restore from an upload, a file or the remote cloud, and the cloud list and delete. A
 * run picks its settings from the request, then the stored configuration, then defaults. It packs
 * and seals the data folder and writes the local copy, which must succeed. It then copies to the
 * second folder, uploads if asked, and records the outcome in the configuration. The configuration
 * file is read and written while holding the manager's recursive lock, and the password is stored
 * only in the form password_.Protect gives. Restores go through BackupRestorer, whose before_write
 * hook calls SealBeforeRestore to keep the files about to be replaced.
 */
#include "backup/TZavoraBackups.hpp"

#include "common/Files.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "common/Time.hpp"
#include "backup/BackupCipher.hpp"
#include "backup/BackupConfig.hpp"
#include "backup/BackupFiles.hpp"
#include "backup/BackupPacker.hpp"
#include "backup/BackupRestorer.hpp"
#include "outside/Base64.hpp"
#include "suite/IntegrationSettings.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

#include <mutex>
#include <set>
#include <stdexcept>

namespace zavora {

namespace fs = std::filesystem;

namespace {

// Every route is this prefix plus its name. Restore and contents also get the large body limit,
// keyed by the same joined path.
constexpr std::string_view kRoutePrefix = "/api/zavora/backup/";

constexpr std::string_view kShortPassword = "Enter a backup password of at least 4 characters.";
constexpr std::string_view kScheduleNeedsPassword = "Set a backup password (at least 4 characters) before turning on automatic backups.";
constexpr std::string_view kInvalidFileName = "Invalid backup filename.";
constexpr std::string_view kArchiveMissing = "Backup archive file not found on disk.";
constexpr std::string_view kRestoreNeedsPassword = "Enter your backup password to unlock and restore this backup.";
constexpr std::string_view kUploadNotDecoded = "Uploaded backup file could not be decoded.";
constexpr std::string_view kNothingChosen = "Select a saved backup from the list or choose a backup file to restore.";
constexpr std::string_view kChosenUnreadable = "Selected backup archive file could not be read from folder.";
constexpr std::string_view kCloudNothingChosen = "Select a Remote Cloud backup to restore.";
constexpr std::string_view kCloudRestoreNeedsPassword = "Enter your Backup Password (at least 4 characters) to unlock and restore this cloud backup.";
// A cancelled folder pick is still answered with status 200, and the body tells it apart from an
// error.
constexpr std::string_view kPickCancelled = "{\"ok\":false,\"cancelled\":true}";

// Adds a "/" only when the folder lacks one at its end; an empty folder becomes "/".
std::string Slash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The file name part of a text that may carry folders of either kind.
std::string FileNamePart(std::string_view text) {
  // Either separator counts, so "a/b\c.zbk" gives "c.zbk" and a bare name is returned whole.
  std::size_t cut = text.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Absolute and normalised so that, for example, "b" and "./b" count as the same folder. When the
// path cannot be resolved, the text itself is compared.
std::string FullPath(const std::string &folder) {
  std::error_code error;
  fs::path full = fs::absolute(folder, error);
  return error ? folder : full.lexically_normal().string();
}

}  // namespace

// Same as the full constructor with default options: the real clock, the built-in cloud address,
// the real sender and the process's drives.
TZavoraBackups::TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications)
    : TZavoraBackups(core, notifications, Options{}) {}

// The built-in service address is used when options.cloud_base is empty. The device name is left
// empty, so the client fills it from DeviceName.
TZavoraBackups::TZavoraBackups(SuiteCore &core, TZavoraNotifications &notifications, Options options)
    : core_(core),
      notifications_(notifications),
      clock_(options.clock ? std::move(options.clock) : std::function<std::int64_t()>(UnixSeconds)),
      password_(std::move(options.key_folder)),
      cloud_(CloudBackupClient::Settings{
          options.cloud_base.empty() ? BuiltInVendorBaseAddress() : options.cloud_base, core.AppSlug(),
          core.MachineId(), {}, std::string(suite::kSuiteVersion), std::move(options.cloud_send),
          // The `cloudServiceUrl` setting, when the user gave one, over the
          // built-in address; ZAVORA_API_BASE has never applied here.
          [&core, built_in = options.cloud_base.empty() ? BuiltInVendorBaseAddress() : options.cloud_base] {
            // Called for each cloud request, so a change to the service setting applies without
            // building a new client.
            return core.ServiceFor(SuiteCore::ServiceCalls::kCloudBackup, built_in).base;
          }}),
      picker_(std::move(options.folder_dialog)),
      drives_(std::move(options.drives)) {}

void TZavoraBackups::AddRoutes(RouteTable &routes) {
  // Prefixes each name with the backup route root.
  auto add = [&](const char *method, std::string_view name, Permission permission, SuiteHandler handler) {
    AddSuiteRoute(routes, method, std::string(kRoutePrefix) + std::string(name), permission, std::move(handler));
  };
  // Reading status needs no particular permission, while downloading an archive's bytes needs
  // export rights.
  add("GET", "status", Permission::kAny, [this](SuiteRequest &, SuiteReply &r) { Status(r); });
  add("GET", "download", Permission::kExport, [this](SuiteRequest &q, SuiteReply &r) { Download(q, r); });
  add("POST", "config", Permission::kManageSettings, [this](SuiteRequest &q, SuiteReply &r) { SaveConfig(q, r); });
  add("POST", "pick-folder", Permission::kCreateOrEdit,
      [this](SuiteRequest &q, SuiteReply &r) { PickFolder(q, r); });
  add("POST", "run-now", Permission::kManageSettings, [this](SuiteRequest &q, SuiteReply &r) { RunNow(q, r); });
  add("POST", "restore", Permission::kManageSettings, [this](SuiteRequest &q, SuiteReply &r) {
    Answer answer = Restore(q.Body());
    r.Json(answer.status, std::move(answer.body));
  });
  // The restore body carries a whole archive as Base64, so the usual body limit is raised for this
  // path only.
  routes.SetMaxBody("POST", std::string(kRoutePrefix) + "restore", kLargeMaxBody);
  // What an archive holds, for the restore dialog: it opens the archive as
  // the restore does, so it needs what the restore needs.
  add("POST", "contents", Permission::kManageSettings, [this](SuiteRequest &q, SuiteReply &r) {
    Answer answer = Contents(q.Body());
    r.Json(answer.status, std::move(answer.body));
  });
  routes.SetMaxBody("POST", std::string(kRoutePrefix) + "contents", kLargeMaxBody);
  // Status, restore and delete on the cloud each resolve their credentials through
  // CloudCredentials.
  add("POST", "cloud/status", Permission::kAny, [this](SuiteRequest &q, SuiteReply &r) { CloudStatus(q, r); });
  add("POST", "cloud/restore", Permission::kCreateOrEdit,
      [this](SuiteRequest &q, SuiteReply &r) { CloudRestore(q, r); });
  add("POST", "cloud/delete", Permission::kCreateOrEdit,
      [this](SuiteRequest &q, SuiteReply &r) { CloudDelete(q, r); });
}

// The injected clock, UnixSeconds by default. Every timestamp and schedule epoch below comes from
// here.
std::int64_t TZavoraBackups::Now() const { return clock_(); }

json::object TZavoraBackups::LoadConfig() const {
  // When the file is absent, defaults built around the data folder's backups directory are used.
  return core_.LoadObject(suite::kBackupConfigFile, DefaultBackupConfig(DefaultLocalFolder()));
}

std::string TZavoraBackups::DefaultLocalFolder() const { return core_.BackupsDir().string(); }

std::string TZavoraBackups::StoredPassword(const json::object &config) const {
  // The stored "passphrase" is protected text: Reveal turns it back into the password, which is
  // then trimmed.
  return Trim(password_.Reveal(JsonString(config, "passphrase")));
}

void TZavoraBackups::Notify(std::string_view title, std::string_view body, std::string_view kind) {
  // A failed notice is logged at warning level and never turns a finished run or restore into an
  // error.
  try {
    notifications_.Notify(title, body, false, kind);
  } catch (const std::exception &) {
    // The notice is a courtesy: the run or restore has happened either way.
    LogCurrentException(LogLevel::kWarning, "backup", "Writing a backup notice");
  }
}

// ---------------------------------------------------------------- runs

TZavoraBackups::RunSettings TZavoraBackups::ResolveRunSettings(const RunRequest &run) const {
  // The lock is held only while the settings are chosen. The caller gets a copy and packs without
  // the lock.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  const json::object config = LoadConfig();
  RunSettings settings;
  // Each field falls back on its own. An empty request passphrase takes the stored one; an empty
  // local folder takes the configured one, then BackupsDir.
  settings.password = Trim(run.passphrase);
  if (settings.password.empty()) settings.password = StoredPassword(config);
  settings.local_folder = Trim(run.local_folder);
  if (settings.local_folder.empty()) settings.local_folder = Trim(JsonString(config, "localFolder"));
  if (settings.local_folder.empty()) settings.local_folder = DefaultLocalFolder();
  settings.network_folder = Trim(run.network_folder);
  if (settings.network_folder.empty()) settings.network_folder = Trim(JsonString(config, "networkFolder"));
  settings.cloud_email = Trim(run.cloud_email);
  if (settings.cloud_email.empty()) settings.cloud_email = Trim(JsonString(config, "cloudEmail"));
  // Lower-cased after the choice, so a stored mixed-case e-mail names the same vault as a typed
  // one.
  settings.cloud_email = LowerAscii(settings.cloud_email);
  // A request can switch the upload on but cannot switch off an upload the configuration enables.
  settings.upload = run.upload || JsonBool(config, "remoteCloudEnabled", false);
  // The number of archives kept always comes from the configuration, never from the request.
  settings.keep = JsonInt(config, "keepCount", kDefaultKeepCount);
  return settings;
}

// Only the last-run members are written; nextBackupEpoch and the other settings keep their values.
void TZavoraBackups::RecordLocalFailure(const std::string &error) {
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object config = LoadConfig();
  config["lastBackupAt"] = LocalTimestamp(std::time_t(Now()));
  config["lastBackupStatus"] = "error";
  config["lastBackupMessage"] = "Local folder write failed: " + error;
  core_.Save(suite::kBackupConfigFile, config);
}

void TZavoraBackups::CopyToSecondFolder(const RunSettings &settings, const std::string &file_name,
                                        const std::string &archive, RunOutcome &outcome) const {
  // No second folder configured: network_saved stays false and DescribeOutcome treats that as
  // nothing to report.
  if (settings.network_folder.empty()) return;
  std::string target = Slash(settings.network_folder) + file_name;
  // A failed copy is kept as network_error and the run carries on; the local copy already exists.
  ReplaceFileResult copy = ReplaceFile(target, archive, FileAccess::kShared);
  if (!copy.ok) {
    outcome.network_error = copy.error;
    return;
  }
  outcome.network_saved = true;
  outcome.network_path = target;
  // The second folder is trimmed to the same keep count, but only after a copy to it succeeded.
  ApplyRetention(settings.network_folder, core_.AppSlug(), settings.keep);
}

void TZavoraBackups::DescribeOutcome(const RunSettings &settings, const std::string &file_name,
                                     RunOutcome &outcome) {
  // Without a second folder, or with a good copy, the message lists each place the archive
  // reached. A failed copy gives a warning naming the copy's error; the cloud result is left out
  // of that warning.
  outcome.status = "ok";
  if (settings.network_folder.empty() || outcome.network_saved) {
    if (outcome.network_saved && outcome.cloud_saved)
      outcome.message = "Backup saved safely to Device, Your Drive & Remote Cloud (";
    else if (outcome.cloud_saved)
      outcome.message = "Backup saved safely to Device & Remote Cloud (";
    else if (outcome.network_saved)
      outcome.message = "Backup saved safely to Device & Your Drive folder (";
    else
      outcome.message = "Backup saved safely on this device (";
    outcome.message += file_name + ").";
  } else {
    outcome.status = "warning";
    outcome.message = "Saved on this device (" + file_name + "), but your Drive / shared folder was unreachable: " +
                      outcome.network_error;
  }
  // The cloud note is added only when an upload was wanted and returned an error. A scheduled run
  // that skipped the upload during shutdown has no error, so it adds no note.
  if (settings.upload && !outcome.cloud_saved && !outcome.cloud_error.empty()) {
    outcome.status = "warning";
    outcome.message += " Remote Cloud note: " + outcome.cloud_error;
  }
}

void TZavoraBackups::RecordOutcome(const RunRequest &run, const RunSettings &settings, const RunOutcome &outcome) {
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object config = LoadConfig();
  const std::int64_t now = Now();
  // Values given for this run become the configured ones.
  if (!Trim(run.passphrase).empty()) {
    try {
      // Protect can throw when no key is available, so this one step is guarded and the rest of
      // the record still saves.
      config["passphrase"] = password_.Protect(settings.password);
    } catch (const std::exception &) {
      // Without a key the new password cannot be kept protected; the stored
      // one stays, and the settings screen asks again.
      LogCurrentException(LogLevel::kWarning, "backup", "Protecting the new backup password");
    }
  }
  if (!Trim(run.local_folder).empty()) config["localFolder"] = settings.local_folder;
  if (!Trim(run.network_folder).empty()) config["networkFolder"] = settings.network_folder;
  if (!Trim(run.cloud_email).empty()) config["cloudEmail"] = settings.cloud_email;
  if (outcome.cloud_saved) config["lastCloudBackupAt"] = LocalTimestamp(std::time_t(now));
  config["lastBackupAt"] = LocalTimestamp(std::time_t(now));
  config["lastBackupStatus"] = outcome.status;
  config["lastBackupMessage"] = outcome.message;
  config["lastBackupFile"] = outcome.local_path;
  // With schedules on, the next run is counted from this run's end. A "daily" interval gives now +
  // IntervalSeconds("daily").
  if (JsonBool(config, "enabled", false))
    config["nextBackupEpoch"] = now + IntervalSeconds(JsonString(config, "interval", "daily"));
  core_.Save(suite::kBackupConfigFile, config);
}

TZavoraBackups::Answer TZavoraBackups::RunBackup(const RunRequest &run) {
  const RunSettings settings = ResolveRunSettings(run);
  // Refused before anything is packed. The password may come from the request or from storage.
  if (!PasswordIsUsable(settings.password)) return {422, ErrorJson(kShortPassword)};

  // Packing and sealing run without the lock.
  const std::int64_t started = Now();
  BackupIdentity identity{core_.AppSlug(), core_.AppName(), std::string(suite::kSuiteVersion),
                          LocalTimestamp(std::time_t(started)), core_.MachineId()};
  std::string archive;
  int packed_files = 0;
  {
    // The block frees the packed document once it is sealed, so only the sealed archive stays in
    // memory during the writes and upload.
    PackedArchive packed = PackDataFolder(core_.DataDir(), core_.UpdatesDir(), identity);
    packed_files = packed.files;
    archive = SealBackup(packed.document, settings.password);
  }
  const std::string file_name = ArchiveFileName(core_.AppSlug(), std::time_t(started));

  RunOutcome outcome;
  outcome.local_path = Slash(settings.local_folder) + file_name;
  // The local copy is the one write that must succeed. Its failure is recorded, announced and
  // answered with 500 before any copy or upload.
  ReplaceFileResult local = ReplaceFile(outcome.local_path, archive, FileAccess::kShared);
  if (!local.ok) {
    RecordLocalFailure(local.error);
    Notify(core_.AppName() + " Backup Failed",
           "Could not save backup to " + settings.local_folder + ": " + local.error, "error");
    return {500, ErrorJson("Could not save backup to " + settings.local_folder + " (" + local.error + ").")};
  }
  // Old archives in the local folder are trimmed to the keep count only after the new one is
  // written.
  ApplyRetention(settings.local_folder, core_.AppSlug(), settings.keep);

  CopyToSecondFolder(settings, file_name, archive, outcome);
  // A scheduled run skips the upload while the core is stopping; a manual run uploads even then.
  if (settings.upload && !(run.scheduled && core_.Stopping())) {
    CloudBackupClient::UploadResult uploaded =
        cloud_.Upload(file_name, settings.cloud_email, settings.password, archive);
    outcome.cloud_saved = uploaded.saved;
    outcome.cloud_error = uploaded.error;
  }
  // The status and message must exist before RecordOutcome stores them and Notify shows them.
  DescribeOutcome(settings, file_name, outcome);
  RecordOutcome(run, settings, outcome);
  Notify(core_.AppName() + (run.scheduled ? " Scheduled Backup Saved" : " Backup Saved"), outcome.message, "backup");

  json::object answer;
  answer["ok"] = true;
  answer["fileName"] = file_name;
  answer["localPath"] = ToValidUtf8(outcome.local_path);
  answer["networkPath"] = ToValidUtf8(outcome.network_path);
  answer["networkSaved"] = outcome.network_saved;
  answer["cloudSaved"] = outcome.cloud_saved;
  answer["cloudError"] = ToValidUtf8(outcome.cloud_error);
  answer["packedFiles"] = packed_files;
  answer["sizeBytes"] = std::int64_t(archive.size());
  answer["status"] = outcome.status;
  answer["message"] = ToValidUtf8(outcome.message);
  // Without downloadBase64 the answer is the plain summary; with it, the archive's bytes are
  // appended.
  if (!run.download) return {200, ToJson(answer)};
  // The archive's Base64 is appended as text: a JSON tree would copy it again.
  std::string body = ToJson(answer);
  // Drops the object's closing "}" so that one more member can be added as text and the object
  // closed again.
  body.pop_back();
  body += ",\"dataBase64\":\"";
  body += Base64Encode(archive);
  body += "\"}";
  return {200, std::move(body)};
}

// The due run is claimed and saved under the lock, so a second check sees the claim. RunBackup
// then takes the lock again for each of its own steps.
void TZavoraBackups::RunDueCheck() {
  bool due = false;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::object config = LoadConfig();
    if (ClaimDueRun(config, Now(), StoredPassword(config))) {
      core_.Save(suite::kBackupConfigFile, config);
      due = true;
    }
  }
  // A claimed run is dropped when the core is stopping. The saved claim stands, so it is not
  // repeated at once on the next start.
  if (!due || core_.Stopping()) return;
  RunRequest run;
  run.scheduled = true;
  // The answer is not needed: RunBackup stores the outcome in the configuration and sends the
  // notice.
  RunBackup(run);
}

// Maps the request's members onto a manual run; missing members become empty, and absent flags
// become false.
void TZavoraBackups::RunNow(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  RunRequest run;
  run.passphrase = JsonString(body, "passphrase");
  run.local_folder = JsonString(body, "localFolder");
  run.network_folder = JsonString(body, "networkFolder");
  run.cloud_email = JsonString(body, "cloudEmail");
  run.upload = JsonBool(body, "uploadToCloud", false);
  run.download = JsonBool(body, "downloadBase64", false);
  Answer answer = RunBackup(run);
  reply.Json(answer.status, std::move(answer.body));
}

// ---------------------------------------------------------------- configuration and status

std::string TZavoraBackups::StatusAnswer() const {
  // Both callers hold the manager lock while this reads the configuration and lists the folders.
  json::object config = LoadConfig();
  std::string password = StoredPassword(config);
  std::string local_folder = Trim(JsonString(config, "localFolder"));
  if (local_folder.empty()) local_folder = DefaultLocalFolder();
  std::string network_folder = Trim(JsonString(config, "networkFolder"));
  const bool enabled = JsonBool(config, "enabled", false);
  const std::int64_t next = JsonInt(config, "nextBackupEpoch", 0);

  json::object view;
  view["enabled"] = enabled;
  view["interval"] = JsonString(config, "interval", "daily");
  view["localFolder"] = local_folder;
  view["networkFolder"] = network_folder;
  view["remoteCloudEnabled"] = JsonBool(config, "remoteCloudEnabled", false);
  view["cloudEmail"] = JsonString(config, "cloudEmail");
  view["lastCloudBackupAt"] = JsonString(config, "lastCloudBackupAt");
  view["passphraseConfigured"] = PasswordIsUsable(password);
  // The mask is always eight stars, whatever the password's length; it is empty only when no
  // password is stored.
  view["passphraseMask"] = password.empty() ? "" : "********";
  view["keepCount"] = JsonInt(config, "keepCount", kDefaultKeepCount);
  view["lastBackupAt"] = JsonString(config, "lastBackupAt");
  view["lastBackupStatus"] = JsonString(config, "lastBackupStatus", "never");
  view["lastBackupMessage"] = JsonString(config, "lastBackupMessage");
  view["lastBackupFile"] = JsonString(config, "lastBackupFile");
  // Blank while schedules are off or before any epoch has been set.
  view["nextBackupAt"] = enabled && next > 0 ? LocalTimestamp(std::time_t(next)) : "";
  view["notificationsEnabled"] = NotificationsEnabled(core_.LoadIntegrations());

  json::array backups = ListArchives(local_folder, kDeviceLabel, core_.AppSlug());
  // The second folder is listed only when it resolves to another path, so one folder reached by
  // two spellings is not listed twice.
  if (!network_folder.empty() && FullPath(network_folder) != FullPath(local_folder))
    for (json::value &entry : ListArchives(network_folder, kSharedFolderLabel, core_.AppSlug()))
      backups.push_back(std::move(entry));

  json::object answer;
  answer["ok"] = true;
  answer["config"] = std::move(view);
  answer["backups"] = std::move(backups);
  // Drives come from the injected environment when one was given, otherwise from the running
  // process.
  answer["detectedDrives"] = DetectDrives(drives_ ? *drives_ : DriveEnvironment::FromProcess(), core_.AppSlug());
  return ToJson(answer);
}

void TZavoraBackups::Status(SuiteReply &reply) {
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  reply.Json(200, StatusAnswer());
}

void TZavoraBackups::SaveConfig(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  // The lock covers the whole read, change and save, so two saves cannot undo each other's
  // changes.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object config = LoadConfig();
  json::object integrations = core_.LoadIntegrations();
  // Only members present in the body change the configuration; absent members keep their stored
  // values.
  auto has = [&body](std::string_view name) { return JsonMember(body, name) != nullptr; };

  if (has("enabled")) config["enabled"] = JsonBool(body, "enabled", false);
  if (has("remoteCloudEnabled")) config["remoteCloudEnabled"] = JsonBool(body, "remoteCloudEnabled", false);
  if (has("interval")) config["interval"] = NormaliseInterval(JsonString(body, "interval"));
  if (has("localFolder")) {
    std::string folder = Trim(JsonString(body, "localFolder"));
    // An empty folder is stored as the default folder itself rather than as an empty value.
    config["localFolder"] = folder.empty() ? DefaultLocalFolder() : folder;
  }
  if (has("networkFolder")) config["networkFolder"] = Trim(JsonString(body, "networkFolder"));
  if (has("cloudEmail")) config["cloudEmail"] = LowerAscii(Trim(JsonString(body, "cloudEmail")));
  if (has("passphrase")) {
    std::string password = Trim(JsonString(body, "passphrase"));
    // An empty passphrase keeps the stored one, so a password can be replaced here but not
    // cleared.
    if (!password.empty()) config["passphrase"] = password_.Protect(password);
  }
  // keepCount is passed as the raw member and clamped, so out-of-range values are stored within
  // the allowed range.
  if (has("keepCount")) config["keepCount"] = ClampKeepCount(JsonMember(body, "keepCount"));

  const bool enabled = JsonBool(config, "enabled", false);
  // Enabling without a usable password answers 422 before the save, so none of this request's
  // changes is kept, not even the notification setting.
  if (enabled && !PasswordIsUsable(StoredPassword(config))) return reply.Error(422, kScheduleNeedsPassword);
  // Every save restarts the schedule: enabled gives now + interval, and disabled gives 0, which
  // StatusAnswer shows as no next run.
  config["nextBackupEpoch"] =
      enabled ? Now() + IntervalSeconds(JsonString(config, "interval", "daily")) : std::int64_t(0);
  core_.Save(suite::kBackupConfigFile, config);
  // The notification switch lives in the integrations file, saved separately and only when the
  // body carries it.
  if (has("notificationsEnabled")) {
    integrations["notificationsEnabled"] = JsonBool(body, "notificationsEnabled", true);
    core_.Save(suite::kIntegrationsFile, integrations);
  }
  reply.Json(200, StatusAnswer());
}

void TZavoraBackups::PickFolder(SuiteRequest &request, SuiteReply &reply) {
  // No folder chosen gives the cancelled answer rather than an error.
  std::optional<std::string> chosen = picker_.Pick(JsonString(request.Body(), "initialPath"));
  if (!chosen) return reply.Json(200, std::string(kPickCancelled));
  reply.Json(200, "{\"ok\":true,\"path\":" + JsonQuote(*chosen) + "}");
}

void TZavoraBackups::Download(SuiteRequest &request, SuiteReply &reply) {
  // Only the last path part is kept. The raw text is refused when it holds "..", when the name
  // lacks the archive extension in any letter case, or when FileInFolder refuses it. For example,
  // "x/../a.zbk" is refused.
  const std::string raw = request.Query("file");
  const std::string name = Trim(FileNamePart(Trim(raw)));
  if (name.empty() || Contains(raw, "..") || !EndsWith(LowerAscii(name), kArchiveExtension) ||
      !FileInFolder(".", name))
    return reply.Error(422, kInvalidFileName);

  std::string local_folder, network_folder;
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    json::object config = LoadConfig();
    local_folder = Trim(JsonString(config, "localFolder"));
    if (local_folder.empty()) local_folder = DefaultLocalFolder();
    network_folder = Trim(JsonString(config, "networkFolder"));
  }
  fs::path path;
  std::error_code error;
  // A source naming "network" reads from the second folder when one is set. Otherwise the local
  // folder is tried first, falling back to the second folder when the file is not there.
  if (Contains(LowerAscii(request.Query("source")), "network") && !network_folder.empty()) {
    path = fs::path(network_folder) / name;
  } else {
    path = fs::path(local_folder) / name;
    if (!fs::exists(path, error) && !network_folder.empty()) path = fs::path(network_folder) / name;
  }
  // Either folder missing the file gives 404.
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return reply.Error(404, kArchiveMissing);
  std::string body = "{\"ok\":true,\"fileName\":" + JsonQuote(name) +
                     ",\"sizeBytes\":" + std::to_string(bytes->size()) + ",\"dataBase64\":\"";
  body += Base64Encode(*bytes);
  body += "\"}";
  reply.Json(200, std::move(body));
}

// ---------------------------------------------------------------- restore

std::optional<TZavoraBackups::Answer> TZavoraBackups::ArchiveOf(const json::object &body, std::string &password,
                                                                std::string &archive) const {
  // A request password under the usable length is replaced by the stored one. For example, "abc"
  // from the request gives way to a stored password.
  password = Trim(JsonString(body, "passphrase"));
  if (!PasswordIsUsable(password)) {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    password = StoredPassword(LoadConfig());
  }
  if (!PasswordIsUsable(password)) return Answer{422, ErrorJson(kRestoreNeedsPassword)};

  // An uploaded archive wins over a chosen file path when both are present.
  std::string encoded = Trim(JsonString(body, "dataBase64"));
  if (!encoded.empty()) {
    std::optional<std::string> decoded = Base64Decode(encoded);
    if (!decoded) return Answer{422, ErrorJson(kUploadNotDecoded)};
    archive = std::move(*decoded);
  } else {
    std::string file = Trim(JsonString(body, "filePath"));
    if (file.empty()) return Answer{422, ErrorJson(kNothingChosen)};
    // The file is read from the path as given, not from the backup folders.
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return Answer{404, ErrorJson(kChosenUnreadable)};
    archive = std::move(*bytes);
  }
  // No refusal: password and archive are both filled for the caller.
  return std::nullopt;
}

// Called through before_write while the restorer holds the manager lock. Only the names the
// restore will replace are packed, and a thrown error stops the restore before anything is
// written.
std::string TZavoraBackups::SealBeforeRestore(const std::vector<std::string> &names,
                                              const std::string &restore_password) {
  const json::object config = LoadConfig();
  std::string password = StoredPassword(config);
  // The stored password seals the before-restore archive when usable; otherwise the password that
  // opened the restored archive does.
  if (!PasswordIsUsable(password)) password = restore_password;
  std::string folder = Trim(JsonString(config, "localFolder"));
  if (folder.empty()) folder = DefaultLocalFolder();

  const std::int64_t now = Now();
  BackupIdentity identity{core_.AppSlug(), core_.AppName(), std::string(suite::kSuiteVersion),
                          LocalTimestamp(std::time_t(now)), core_.MachineId()};
  const std::set<std::string> wanted(names.begin(), names.end());
  PackedArchive packed = PackDataFolder(core_.DataDir(), core_.UpdatesDir(), identity,
                                        [&wanted](const std::string &name) { return wanted.count(name) > 0; });
  const std::string archive = SealBackup(packed.document, password);
  const std::string file_name = BeforeRestoreFileName(core_.AppSlug(), std::time_t(now));
  std::error_code ignored;
  // Errors are ignored here because ReplaceFile reports a folder that still cannot be written.
  fs::create_directories(folder, ignored);
  ReplaceFileResult written = ReplaceFile(Slash(folder) + file_name, archive, FileAccess::kShared);
  if (!written.ok) throw std::runtime_error("could not save " + file_name + " in " + folder + " (" + written.error + ").");
  // Before-restore archives in this folder are trimmed to kKeptBeforeRestore after the new one is
  // written.
  ApplyRetention(folder, core_.AppSlug(), kKeptBeforeRestore, true);
  return file_name;
}

TZavoraBackups::Answer TZavoraBackups::Restore(const json::object &body) {
  std::string password, archive;
  if (std::optional<Answer> refused = ArchiveOf(body, password, archive)) return *refused;
  // The lock pointer makes the restorer do its writes, and the before_write call, under the
  // manager lock.
  BackupRestorer::Setup setup{core_.DataDir(), core_.UpdatesDir(), core_.AppSlug(), &core_.Lock(), {}};
  // Captures the password by reference, which is valid because the restorer is used only within
  // this call.
  setup.before_write = [this, &password](const std::vector<std::string> &names) {
    return SealBeforeRestore(names, password);
  };
  BackupRestorer restorer(std::move(setup));
  BackupRestorer::Outcome outcome = restorer.Restore(archive, password);
  // The restorer leaves the notice empty unless it restored, so failed restores send no notice.
  if (!outcome.notice.empty()) Notify(core_.AppName() + " Backup Restored", outcome.notice, "restore");
  return {outcome.status, std::move(outcome.body)};
}

TZavoraBackups::Answer TZavoraBackups::Contents(const json::object &body) {
  std::string password, archive;
  if (std::optional<Answer> refused = ArchiveOf(body, password, archive)) return *refused;
  // No lock and no before_write: listing an archive's contents writes nothing.
  BackupRestorer restorer({core_.DataDir(), core_.UpdatesDir(), core_.AppSlug(), nullptr, {}});
  BackupRestorer::Outcome outcome = restorer.Contents(archive, password);
  return {outcome.status, std::move(outcome.body)};
}

// ---------------------------------------------------------------- remote cloud

void TZavoraBackups::CloudCredentials(const json::object &body, std::string &email, std::string &password) const {
  // Each value falls back to the configuration on its own. When both come in the body, the lock is
  // never taken.
  email = LowerAscii(Trim(JsonString(body, "cloudEmail")));
  password = Trim(JsonString(body, "passphrase"));
  if (!email.empty() && !password.empty()) return;
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  json::object config = LoadConfig();
  if (email.empty()) email = LowerAscii(Trim(JsonString(config, "cloudEmail")));
  if (password.empty()) password = StoredPassword(config);
}

void TZavoraBackups::CloudStatus(SuiteRequest &request, SuiteReply &reply) {
  std::string email, password;
  CloudCredentials(request.Body(), email, password);
  CloudBackupClient::Answer answer = cloud_.Status(email, password);
  reply.Json(answer.status, std::move(answer.body));
}

void TZavoraBackups::CloudDelete(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  std::string id = Trim(JsonString(body, "backupId"));
  std::string email, password;
  // An empty identifier skips the credential lookup; Delete then answers 422.
  if (!id.empty()) CloudCredentials(body, email, password);
  CloudBackupClient::Answer answer = cloud_.Delete(id, email, password);
  reply.Json(answer.status, std::move(answer.body));
}

void TZavoraBackups::CloudRestore(SuiteRequest &request, SuiteReply &reply) {
  const json::object &body = request.Body();
  std::string id = Trim(JsonString(body, "backupId"));
  // Refused before any request to the service.
  if (id.empty()) return reply.Error(422, kCloudNothingChosen);
  std::string email, password;
  CloudCredentials(body, email, password);
  // The same length rule as local restores, checked before the download so a short password never
  // reaches Fetch.
  if (!PasswordIsUsable(password)) return reply.Error(422, kCloudRestoreNeedsPassword);
  CloudBackupClient::Download download = cloud_.Fetch(id, email, password);
  if (!download.ok) return reply.Json(download.failure.status, std::move(download.failure.body));
  json::object restore;
  // The fetched archive goes through the same path as an upload, so it gets the same checks and
  // before-restore archive. The password that proved the vault is also the one that opens it.
  restore["dataBase64"] = std::move(download.archive_base64);
  restore["passphrase"] = password;
  Answer answer = Restore(restore);
  reply.Json(answer.status, std::move(answer.body));
}

}  // namespace zavora
