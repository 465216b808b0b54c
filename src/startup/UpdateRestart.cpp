#include "startup/UpdateRestart.hpp"

#include "outside/Process.hpp"
#include "startup/Engine.hpp"
#include "suite/SuiteConstants.hpp"
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"

namespace zavora {

namespace {

std::filesystem::path UpdatesFolder(const std::filesystem::path &app_dir) {
  return app_dir / std::string(suite::kUpdatesFolder);
}

}  // namespace

bool UpdateIsStaged(const std::filesystem::path &app_dir) { return HasStagedUpdate(UpdatesFolder(app_dir)); }

std::string RunStagedUpdate(const std::filesystem::path &app_dir, const std::filesystem::path &exe,
                            const std::vector<std::string> &argv, bool restart_anyway) {
  const std::optional<RsaPublicKey> key = LoadUpdateKey();
  InstallOutcome outcome = InstallStagedUpdate(exe, UpdatesFolder(app_dir), Engine::kAppSlug, suite::kPlatformTag,
                                               key ? &*key : nullptr);
  std::string reason;
  if (outcome.installed) {
    reason = "The update could not be started: " + ReplaceProcess(exe.string(), argv);
    if (!RestorePreviousExecutable(exe)) return reason + "; the previous program could not be put back.";
  } else {
    reason = "The staged update was not installed: " + outcome.error;
    if (!restart_anyway) return reason;
  }
  return reason + "; restarting failed too: " + ReplaceProcess(exe.string(), argv);
}

}  // namespace zavora
