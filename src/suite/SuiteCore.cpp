/*
 * Gives every suite feature one shared object: a normalised application identity, the folder
 * layout, record files named relative to the data folder, the manager lock with its run-time
 * state, and a stop signal for background threads. The constructors fix the identity, compute the
 * machine identifier and LAN address once, and create the private folders. Record reads and writes
 * turn a file name into a path under DataDir and hand it to the record-file helpers. The stop
 * signal has its own mutex and condition variable, apart from the manager lock, so a thread
 * waiting for shutdown never contends with record work.
 */
#include "suite/SuiteCore.hpp"

#include "common/Files.hpp"
#include "common/Text.hpp"
#include "outside/NetworkAddress.hpp"
#include "suite/IntegrationSettings.hpp"
#include "suite/RecordFiles.hpp"
#include "suite/SuiteConstants.hpp"
#include "suite/SuiteHelpers.hpp"

namespace zavora {

namespace fs = std::filesystem;

// Delegates with AppFolders::Beside, so every data folder is derived from the given executable
// folder.
SuiteCore::SuiteCore(std::string_view app_slug, std::string_view app_name, fs::path app_dir, std::uint16_t port,
                     bool lan_served)
    : SuiteCore(app_slug, app_name, AppFolders::Beside(std::move(app_dir)), port, lan_served) {}

SuiteCore::SuiteCore(std::string_view app_slug, std::string_view app_name, AppFolders folders, std::uint16_t port,
                     bool lan_served)
    : app_slug_(LowerAscii(Trim(app_slug))), app_name_(Trim(app_name)), folders_(std::move(folders)),
      port_(port), lan_served_(lan_served) {
  // The machine identifier names the executable's folder, wherever the data is.
  app_dir_text_ = folders_.app_dir.string();
  // Ending the text in '/' means "/opt/app" and "/opt/app/" both become "/opt/app/", so either
  // spelling gives the same machine identifier.
  if (app_dir_text_.empty() || app_dir_text_.back() != '/') app_dir_text_ += '/';
  machine_id_ = MachineIdentifierFromEnvironment(app_dir_text_);
  lan_address_ = zavora::LanAddress();
  // Updates hold the next executable, backups the business's data: both
  // are as private as the data itself.
  for (const fs::path &folder : {DataDir(), UpdatesDir(), BackupsDir()}) CreatePrivateFolder(folder);
}

bool SuiteCore::CallerMay(const SuiteRequest &request, Permission permission) const {
  // The gate sees the raw query and body, not parsed values.
  return !gate_ || gate_->Allows(request.RawQuery(), request.RawBody(), permission);
}

fs::path SuiteCore::DataDir() const { return folders_.DataDir(); }
fs::path SuiteCore::UpdatesDir() const { return folders_.UpdatesDir(); }
fs::path SuiteCore::BackupsDir() const { return folders_.BackupsDir(); }
fs::path SuiteCore::UiDir() const { return folders_.UiDir(); }
fs::path SuiteCore::RecordPath(std::string_view file) const { return DataDir() / fs::path(std::string(file)); }

json::object SuiteCore::LoadObject(std::string_view file, json::object fallback) const {
  return LoadRecordObject(RecordPath(file), std::move(fallback));
}

json::array SuiteCore::LoadArray(std::string_view file) const { return LoadRecordArray(RecordPath(file)); }

void SuiteCore::Save(std::string_view file, const json::value &document) const {
  SaveRecordFile(RecordPath(file), document);
}

json::object SuiteCore::LoadIntegrations() const {
  std::optional<json::value> document = ReadRecordFile(RecordPath(suite::kIntegrationsFile));
  // A missing file or a non-object document such as an array falls back to the default settings.
  if (document && document->is_object()) return std::move(document->get_object());
  return DefaultIntegrationSettings();
}

ServiceAddress SuiteCore::ServiceFor(ServiceCalls calls, std::string_view built_in) {
  std::string setting;
  {
    // The lock is held only while the integrations file is read and is released before the address
    // is chosen.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    setting = JsonString(LoadIntegrations(), "cloudServiceUrl");
  }
  // Only kSuite calls consult the environment; for kCloudBackup the empty string leaves the choice
  // to the setting or built_in.
  const std::string environment =
      calls == ServiceCalls::kSuite ? EnvironmentValue(suite::kVendorBaseVariable) : std::string();
  return ChooseServiceAddress(environment, setting, built_in);
}

void SuiteCore::RequestStop() {
  std::lock_guard<std::mutex> guard(stop_mutex_);
  // Setting the flag under stop_mutex_ before notifying means a waiter that checks the predicate
  // cannot miss the stop.
  stopping_ = true;
  stop_changed_.notify_all();
}

bool SuiteCore::Stopping() const {
  std::lock_guard<std::mutex> guard(stop_mutex_);
  return stopping_;
}

bool SuiteCore::WaitForStop(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> guard(stop_mutex_);
  // The predicate absorbs spurious wakeups. The call returns true at once if the stop was already
  // raised, and false when the period runs out.
  return stop_changed_.wait_for(guard, period, [this] { return stopping_; });
}

}  // namespace zavora
