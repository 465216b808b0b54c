#pragma once

#include "common/Json.hpp"
#include "common/RouteTable.hpp"
#include "outside/RsaPublicKey.hpp"
#include "suite/SuiteRequest.hpp"
#include "suite/TZavoraManager.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zavora {

// Updates from the maker's service: the update check (a step of the suite's
// background pass), the live shell refresh, the download and staging of a
// newer executable, and the routes that start a check and ask for the
// restart into a staged update.
//
// Nothing downloaded is used unless a signature verifies under the update
// key (UpdateKey.hpp): the live shell's over its digest, the executable's over
// slug, platform, version and digest. The status word, versions and staged
// file are the manager's update fields (SuiteState), changed under the
// manager lock; manifest fetch, downloads and digests run without it.
//
// The restart itself is the engine's: the restart route asks for it through
// the handler the engine sets, the engine stops in order, and the process
// installs the staged executable and runs it (StagedUpdate.hpp). A normal
// stop leaves a staged update for the next start.
//
// A copy the package manager updates (SuiteCore::SelfUpdate() false) only
// checks: a newer version is "update_available", nothing is downloaded or
// written, and the restart route refuses with a message saying so.
class TZavoraUpdates {
 public:
  struct Options {
    std::string vendor_base;  // the built-in address (BuiltInVendorBaseAddress() when empty)
    // The key signatures must verify under; LoadUpdateKey() when not set.
    std::function<std::optional<RsaPublicKey>()> key;
    std::uint64_t max_executable_bytes = 512ull << 20;
    std::uint64_t max_shell_bytes = 8ull << 20;
  };

  explicit TZavoraUpdates(TZavoraManager &manager);
  TZavoraUpdates(TZavoraManager &manager, Options options);
  TZavoraUpdates(const TZavoraUpdates &) = delete;
  TZavoraUpdates &operator=(const TZavoraUpdates &) = delete;

  // POST "/api/zavora/check-update" and POST "/api/zavora/restart-update".
  void AddRoutes(RouteTable &routes);
  // Called (on the connection thread) once the restart route has accepted a
  // restart; the answer is sent after it returns.
  void SetRestartHandler(std::function<void()> handler) { restart_handler_ = std::move(handler); }
  bool RestartRequested() const noexcept { return restart_requested_.load(); }

  // The background pass's step: fetch the manifest, refresh the live shell,
  // download and stage a newer executable. Skipped while one is staged.
  void RunUpdateCheck();

 private:
  void CheckManifest(const json::object &manifest);
  void RefreshLiveShell(const json::object &manifest);
  void SetStatus(std::string_view status);
  // The maker's service as it stands now (the setting may have changed).
  std::string ServiceBase() const;
  bool Verifies(const std::string &message, std::string_view signature_hex) const;
  void CheckUpdate(SuiteReply &reply);
  void RestartUpdate(SuiteReply &reply);

  TZavoraManager &manager_;
  SuiteCore &core_;
  std::string built_in_base_;  // under ZAVORA_API_BASE and the cloudServiceUrl setting
  std::optional<RsaPublicKey> key_;  // nullopt: nothing verifies
  std::uint64_t max_executable_bytes_;
  std::uint64_t max_shell_bytes_;
  std::function<void()> restart_handler_;  // set before the routes run
  std::atomic<bool> restart_requested_{false};
};

}  // namespace zavora
