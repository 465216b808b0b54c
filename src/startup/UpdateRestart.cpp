/*
 * Installs the staged update over the running executable, checked with the loaded update key, and
 * replaces this process with it. If that fails it restores the previous program and starts that
 * instead, or falls back to a plain restart. Each path returns a reason string only when no new
 * program took over.
 */
#include "startup/UpdateRestart.hpp"

#include "outside/Process.hpp"
#include "startup/Engine.hpp"
#include "suite/SuiteConstants.hpp"
#include "updates/StagedUpdate.hpp"
#include "updates/UpdateKey.hpp"

namespace zavora {

bool UpdateIsStaged(const std::filesystem::path &updates_dir) { return HasStagedUpdate(updates_dir); }

std::string RunStagedUpdate(const std::filesystem::path &updates_dir, const std::filesystem::path &exe,
                            const std::vector<std::string> &argv, bool restart_anyway) {
  // When no key can be loaded, a null pointer is passed, and the install step decides what that
  // means.
  const std::optional<RsaPublicKey> key = LoadUpdateKey();
  InstallOutcome outcome = InstallStagedUpdate(exe, updates_dir, Engine::kAppSlug, suite::kPlatformTag,
                                               suite::kSuiteVersion, key ? &*key : nullptr);
  std::string reason;
  if (outcome.installed) {
    // ReplaceProcess comes back only if the new program could not be started; its text becomes the
    // reason.
    reason = "The update could not be started: " + ReplaceProcess(exe.string(), argv);
    if (!RestorePreviousExecutable(exe)) return reason + "; the previous program could not be put back.";
  } else {
    reason = "The staged update was not installed: " + outcome.error;
    if (!restart_anyway) return reason;
  }
  // Reached after a failed start with the previous program restored, or after a failed install
  // when a restart was asked for. Either way the same arguments are used again.
  return reason + "; restarting failed too: " + ReplaceProcess(exe.string(), argv);
}

}  // namespace zavora
