#pragma once

#include "common/AppFolders.hpp"
#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "suite/ServiceAddress.hpp"
#include "suite/SuiteRequest.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zavora {

// Fields of the suite manager that features change at run time. Guarded by
// the manager lock: read or write them only while holding SuiteCore::Lock().
struct SuiteState {
  // Update check and apply.
  std::string update_status = "up_to_date";
  std::string latest_version = "1.2.0";
  std::string release_notes;
  std::filesystem::path staged_update_file;  // empty: none staged
  bool background_pass_running = false;
  // Last hardware scan answer (JSON text), shown by the info answer.
  std::string hardware_scan_cache = "{\"printers\":[],\"modems\":[]}";
};

// What every suite feature shares: the application's identity and folders,
// the manager lock, the record files and the stop signal of the background
// threads. Created first by the manager and destroyed last, after every
// feature and thread, so features may keep a reference to it.
class SuiteCore {
 public:
  // Computes the machine identifier and the LAN address, and creates the
  // data, updates and backups folders, private to this account (0700, also
  // when they existed; a folder that cannot be created shows up later as a
  // failed save, not here). `lan_served`: the server listens on the network too.
  // Given a path, the data folders lie in it, beside the executable.
  SuiteCore(std::string_view app_slug, std::string_view app_name, AppFolders folders, std::uint16_t port,
            bool lan_served = true);
  SuiteCore(std::string_view app_slug, std::string_view app_name, std::filesystem::path app_dir,
            std::uint16_t port, bool lan_served = true);
  SuiteCore(const SuiteCore &) = delete;
  SuiteCore &operator=(const SuiteCore &) = delete;

  const std::string &AppSlug() const noexcept { return app_slug_; }  // trimmed, lower case
  const std::string &AppName() const noexcept { return app_name_; }  // trimmed
  // The executable's folder.
  const std::filesystem::path &AppDir() const noexcept { return folders_.app_dir; }
  // The app directory as text, ending in a separator.
  const std::string &AppDirText() const noexcept { return app_dir_text_; }
  std::uint16_t Port() const noexcept { return port_; }
  const std::string &MachineId() const noexcept { return machine_id_; }
  const std::string &LanAddress() const noexcept { return lan_address_; }
  // False when the server listens on 127.0.0.1 only: no phone can reach it.
  bool LanServed() const noexcept { return lan_served_; }

  const AppFolders &Folders() const noexcept { return folders_; }
  // False where the package manager updates the program.
  bool SelfUpdate() const noexcept { return folders_.self_update; }
  std::filesystem::path DataDir() const;
  std::filesystem::path UpdatesDir() const;
  std::filesystem::path BackupsDir() const;  // the default local backup folder
  std::filesystem::path UiDir() const;
  std::filesystem::path RecordPath(std::string_view file) const;

  // The manager lock. It guards every read-modify-write of the record files
  // and State(); the staff sign-in tokens have a lock of their own
  // (TZavoraStaffAccess). Never hold it across a web request, a child
  // process or a backup run; a restore is the exception (below).
  //
  // Who holds it, always for one read-modify-write and through a
  // lock_guard in the function named, on a connection thread unless said:
  //   suite      TZavoraManager: Info, SaveIntegrations, BackgroundPass (its
  //              "running" mark; scheduler and "zavora-bg" threads);
  //              TZavoraNotifications::Notify (the list, then the desktop
  //              notice after letting go)
  //   access     TZavoraStaffAccess: Config, Login, Logout, Save, Audit (the
  //              gate itself never takes it)
  //   backup     TZavoraBackups: Status, SaveConfig, Download, CloudCredentials,
  //              ResolveRunSettings, RecordLocalFailure, RecordOutcome,
  //              RunDueCheck (scheduler thread), and BackupRestorer::Restore
  //              for the whole write of the restored files
  //   business   TZavoraBusiness: profile, customers, tickets and error
  //              reports (FlushTickets and FlushReports on the background
  //              pass, let go around each web call)
  //   sync       TZavoraSync: AddToInbox, ReplayInbox, CloudSync (settings
  //              before and after the web call), RunBackgroundSync
  //   updates    TZavoraUpdates: SetStatus, RunUpdateCheck, CheckManifest,
  //              RefreshLiveShell, RestartUpdate (status and staged file;
  //              downloads run outside it)
  //   hardware, messaging, payments: their settings reads (Scan, PrintJob,
  //              SmsRoute, Settings) and AppendSmsLog
  // The holders above take it for their own read-modify-write and let go
  // before calling out: the notices, the SMS log, the replayed sync actions
  // and the web calls all run after the guard's scope ends. It stays
  // re-entrant so that a helper taking it may be called by a holder, but no
  // use relies on that today. A new use follows the same rule; only the
  // restore holds it while files are written, and the access gate, playback
  // and searches never wait on it.
  std::recursive_mutex &Lock() noexcept { return lock_; }
  // Caller holds Lock().
  SuiteState &State() noexcept { return state_; }

  // Record files by name. Readers give the default for a missing, damaged or
  // wrong-kind file; Save throws FileError. Callers hold Lock() around a
  // read-modify-write.
  json::object LoadObject(std::string_view file, json::object fallback = {}) const;
  json::array LoadArray(std::string_view file) const;
  void Save(std::string_view file, const json::value &document) const;
  // The integration settings, or their default document.
  json::object LoadIntegrations() const;

  // The access gate that judges the engine's requests (not owned), set once
  // before the server starts; none: staff access is off.
  void SetAccessGate(AccessGate *gate) noexcept { gate_ = gate; }
  // Whether the caller of `request` may do what `permission` asks (see
  // AccessGate::Allows); true without a gate.
  bool CallerMay(const SuiteRequest &request, Permission permission) const;

  // Which calls to the maker's service ZAVORA_API_BASE covers: all but the
  // cloud backup's, as it always has.
  enum class ServiceCalls { kSuite, kCloudBackup };
  // The maker's service for one call: ZAVORA_API_BASE (for kSuite), else
  // the `cloudServiceUrl` setting, else `built_in`. Read afresh at every call
  // (a saved setting applies at once); takes the manager lock briefly.
  ServiceAddress ServiceFor(ServiceCalls calls, std::string_view built_in);

  // Stop signal of the suite's background threads, raised once by the
  // manager's destructor. WaitForStop sleeps up to `period` and returns true
  // as soon as the stop is raised, so no thread holds up shutdown by a sleep.
  void RequestStop();
  bool Stopping() const;
  bool WaitForStop(std::chrono::milliseconds period);

 private:
  std::string app_slug_;
  std::string app_name_;
  AppFolders folders_;
  std::string app_dir_text_;
  std::uint16_t port_;
  std::string machine_id_;
  std::string lan_address_;
  bool lan_served_;
  AccessGate *gate_ = nullptr;  // set before the server starts, read-only afterwards

  std::recursive_mutex lock_;  // the manager lock (see Lock())
  SuiteState state_;           // guarded by lock_

  mutable std::mutex stop_mutex_;  // guards stopping_
  std::condition_variable stop_changed_;
  bool stopping_ = false;
};

}  // namespace zavora
