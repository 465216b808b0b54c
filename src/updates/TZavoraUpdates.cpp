/*
 * Runs the update check and the two update routes for TZavoraUpdates. RunUpdateCheck sets the
 * status to "checking" under the core lock and fetches the manifest, which CheckManifest then
 * reads. CheckManifest records the latest version and notes and refreshes the live shell. It
 * verifies the executable's signature before any download and its digest after. It then saves the
 * staged record and sets "ready_to_restart". RestartUpdate accepts only while that status holds
 * and the staged file still exists, and calls the engine's restart handler at most once.
 */
#include "updates/TZavoraUpdates.hpp"

#include "common/Files.hpp"
#include "common/Hex.hpp"
#include "common/Log.hpp"
#include "outside/Crypto.hpp"
#include "common/Text.hpp"
#include "outside/WebDownload.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"
#include "updates/UpdateRules.hpp"

namespace zavora {

namespace {

namespace fs = std::filesystem;

// Status words kept in SuiteState.update_status; RunUpdateCheck and RestartUpdate compare against
// them, so their text must match what is stored.
constexpr std::string_view kUpToDate = "up_to_date";
constexpr std::string_view kChecking = "checking";
constexpr std::string_view kDownloading = "downloading";
constexpr std::string_view kReadyToRestart = "ready_to_restart";
constexpr std::string_view kOffline = "offline";
constexpr std::string_view kUpdateAvailable = "update_available";

constexpr std::string_view kLiveShellFile = "zavora-shell.js";
constexpr std::string_view kRestarting = "{\"ok\":true,\"restarting\":true}";
constexpr std::string_view kNothingStaged = "No update is ready to install.";
constexpr std::string_view kPackageManaged =
    "This copy does not update itself: the system's package manager updates it (for example apt upgrade).";
constexpr std::string_view kUpdateReadyBody = "Verified update downloaded in background. Restart anytime to apply.";

}  // namespace

TZavoraUpdates::TZavoraUpdates(TZavoraManager &manager) : TZavoraUpdates(manager, Options{}) {}

// With no key from the options or from LoadUpdateKey, key_ stays nullopt and Verifies refuses
// every signature, so no shell or executable is ever accepted.
TZavoraUpdates::TZavoraUpdates(TZavoraManager &manager, Options options)
    : manager_(manager),
      core_(manager.Core()),
      built_in_base_(options.vendor_base.empty() ? BuiltInVendorBaseAddress() : std::move(options.vendor_base)),
      key_(options.key ? options.key() : LoadUpdateKey()),
      max_executable_bytes_(options.max_executable_bytes),
      max_shell_bytes_(options.max_shell_bytes) {}

void TZavoraUpdates::AddRoutes(RouteTable &routes) {
  // Anyone may start a check; asking for the restart needs create-or-edit permission.
  AddSuiteRoute(routes, "POST", "/api/zavora/check-update", Permission::kAny,
                [this](SuiteRequest &, SuiteReply &r) { CheckUpdate(r); });
  AddSuiteRoute(routes, "POST", "/api/zavora/restart-update", Permission::kCreateOrEdit,
                [this](SuiteRequest &, SuiteReply &r) { RestartUpdate(r); });
}

// Only starts the manager's check and answers at once; the host named is the service in use at the
// moment of answering.
void TZavoraUpdates::CheckUpdate(SuiteReply &reply) {
  manager_.StartUpdateCheck();
  json::object answer{{"ok", true},
                      {"message", "Checking " + HostOfAddress(ServiceBase()) + " for latest updates in background..."}};
  reply.Json(200, ToJson(answer));
}

void TZavoraUpdates::RestartUpdate(SuiteReply &reply) {
  // A package-managed copy refuses before the state is even looked at.
  if (!core_.SelfUpdate()) return reply.Error(409, kPackageManaged, {{"restarting", false}});
  bool staged = false;
  {
    // The lock covers only the reading of the state and the file test, not the answer or the
    // handler call.
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    const SuiteState &state = core_.State();
    std::error_code error;
    // The status alone is not enough: if the staged file was removed or is not a regular file, the
    // route answers 409.
    staged = state.update_status == kReadyToRestart && !state.staged_update_file.empty() &&
             fs::is_regular_file(state.staged_update_file, error);
  }
  if (!staged) return reply.Error(409, kNothingStaged, {{"restarting", false}});
  reply.Json(200, std::string(kRestarting));
  // exchange(true) lets only the first accepted request reach the handler; later ones still get
  // the 200 answer but trigger nothing.
  if (!restart_requested_.exchange(true) && restart_handler_) restart_handler_();
}

std::string TZavoraUpdates::ServiceBase() const {
  return core_.ServiceFor(SuiteCore::ServiceCalls::kSuite, built_in_base_).base;
}

void TZavoraUpdates::SetStatus(std::string_view status) {
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  core_.State().update_status = std::string(status);
}

bool TZavoraUpdates::Verifies(const std::string &message, std::string_view signature_hex) const {
  return key_ && VerifyUpdateSignature(*key_, message, signature_hex);
}

void TZavoraUpdates::RunUpdateCheck() {
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    SuiteState &state = core_.State();
    // A staged update waiting for a restart stops the check here, leaving its status and file
    // untouched.
    if (state.update_status == kReadyToRestart && !state.staged_update_file.empty()) return;
    state.update_status = std::string(kChecking);
  }
  const std::string url = ServiceBase() + "/api/suite/" + EncodeUrlComponent(core_.AppSlug()) +
                          "/update-manifest?os=" + std::string(suite::kPlatformTag) +
                          "&current=" + std::string(suite::kSuiteVersion);
  // The stop callback lets the request be abandoned when the core is shutting down.
  WebReply reply = SuiteJsonRequest("GET", url, "", [this] { return core_.Stopping(); });
  if (!reply.success) {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    // Only "checking" becomes "offline", so a status another thread set meanwhile is kept.
    if (core_.State().update_status == kChecking) core_.State().update_status = std::string(kOffline);
    return;
  }
  try {
    std::optional<json::value> manifest = ParseJson(reply.body);
    // A body that does not parse as JSON counts as up to date.
    if (!manifest) return SetStatus(kUpToDate);
    if (!manifest->is_object()) return;  // the status stays "checking"
    CheckManifest(manifest->get_object());
  } catch (const std::exception &) {
    // Anything CheckManifest throws, such as a record that cannot be saved, is logged and ends as
    // "up_to_date".
    LogCurrentException(LogLevel::kWarning, "updates", "Reading the update manifest");
    SetStatus(kUpToDate);
  }
}

void TZavoraUpdates::CheckManifest(const json::object &manifest) {
  std::string latest = Trim(JsonString(manifest, "latest_version"));
  // With no latest_version the running version is used, which then compares equal and ends as
  // "up_to_date" after the shell refresh.
  if (latest.empty()) latest = std::string(suite::kSuiteVersion);
  // The version names the download: anything but a plain version number
  // stops the check before a byte is fetched or written.
  if (!IsAcceptableVersion(latest)) return SetStatus(kUpToDate);
  {
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    core_.State().latest_version = latest;
    core_.State().release_notes = JsonString(manifest, "release_notes");
  }
  // The package manager replaces a packaged copy, ui/ included: the check
  // only tells whether a newer version exists.
  if (core_.SelfUpdate()) RefreshLiveShell(manifest);
  if (CompareVersions(latest, suite::kSuiteVersion) <= 0) return SetStatus(kUpToDate);
  if (!core_.SelfUpdate()) return SetStatus(kUpdateAvailable);

  const std::string binary_url = Trim(JsonString(manifest, "binary_update_url"));
  if (binary_url.empty()) return;  // the status stays "checking"
  const std::string sha256 = LowerAscii(Trim(JsonString(manifest, "binary_sha256")));
  const std::string signature = Trim(JsonString(manifest, "binary_sig"));
  // Checked before the download: an executable that is not signed for this
  // application, platform and version is never fetched.
  if (!IsSha256Hex(sha256) ||
      !Verifies(BinarySignedMessage(core_.AppSlug(), suite::kPlatformTag, latest, sha256), signature))
    return SetStatus(kUpToDate);

  // The file name joins slug, version and platform, e.g. "app_1.2.3_<platform tag>.bin"; a name
  // FileInFolder rejects ends the check.
  std::optional<fs::path> target = FileInFolder(
      core_.UpdatesDir(), core_.AppSlug() + "_" + latest + "_" + std::string(suite::kPlatformTag) + ".bin");
  if (!target) return SetStatus(kUpToDate);
  SetStatus(kDownloading);
  // A failed or stopped download ends as "up_to_date", so the next check starts over.
  if (!DownloadFile(binary_url, *target, kDownloadTimeLimit, [this] { return core_.Stopping(); },
                    max_executable_bytes_, ServiceCaFile()))
    return SetStatus(kUpToDate);
  // The download is hashed again; a file whose digest differs from the signed one is deleted.
  if (FileSha256Hex(*target) != sha256) {
    std::error_code ignored;
    fs::remove(*target, ignored);
    return SetStatus(kUpToDate);
  }
  {
    // Record, staged file and status change under one lock, so RestartUpdate never sees
    // "ready_to_restart" without the file.
    std::lock_guard<std::recursive_mutex> guard(core_.Lock());
    SaveStagedUpdate(core_.UpdatesDir(), StagedUpdate{target->filename().string(), latest, sha256, signature});
    core_.State().staged_update_file = *target;
    core_.State().update_status = std::string(kReadyToRestart);
  }
  std::string shown = latest;
  // Drops a leading "v" so "v1.4.0" is shown as "(v1.4.0)", not "(vv1.4.0)".
  if (shown[0] == 'v' || shown[0] == 'V') shown.erase(0, 1);
  manager_.Notifications().Notify(core_.AppName() + " Update Ready (v" + shown + ")", kUpdateReadyBody, false,
                                  "update");
}

void TZavoraUpdates::RefreshLiveShell(const json::object &manifest) {
  const std::string url = Trim(JsonString(manifest, "live_shell_url"));
  const std::string sha256 = LowerAscii(Trim(JsonString(manifest, "live_shell_sha256")));
  const std::string signature = Trim(JsonString(manifest, "live_shell_sig"));
  // Any missing field silently skips the shell refresh.
  if (url.empty() || sha256.empty() || signature.empty()) return;
  if (!IsSha256Hex(sha256) || !Verifies(ShellSignedMessage(sha256), signature)) return;
  const fs::path shell = core_.UiDir() / kLiveShellFile;
  // When the served file already has the signed digest, nothing is downloaded.
  if (std::optional<std::string> current = ReadWholeFile(shell); current && Sha256Hex(*current) == sha256) return;
  // Fetched and checked in memory, then written whole: the file being served
  // is never half-written or replaced by bytes that did not match.
  std::optional<std::string> bytes = DownloadBytes(url, max_shell_bytes_, kDownloadTimeLimit,
                                                   [this] { return core_.Stopping(); }, ServiceCaFile());
  if (!bytes || Sha256Hex(*bytes) != sha256) return;
  // The lock is taken only for the directory and the write, after the download and digest check.
  std::lock_guard<std::recursive_mutex> guard(core_.Lock());
  fs::create_directories(core_.UiDir());
  WriteFileAtomically(shell, *bytes);
}

}  // namespace zavora
