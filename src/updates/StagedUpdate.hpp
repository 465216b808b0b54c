#pragma once

#include "outside/RsaPublicKey.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A downloaded executable waiting to replace the running one, and its
// installation. The record lives in the updates folder beside the file, so a
// staged update survives a stop and is installed at the next start.
namespace zavora {

inline constexpr std::string_view kStagedUpdateRecord = "staged_update.json";

struct StagedUpdate {
  std::string file;       // a file name in the updates folder
  std::string version;    // as the manifest gave it
  std::string sha256;     // 64 lower-case hex digits
  std::string signature;  // hex, over BinarySignedMessage
};

// Writes the record readable by this account only (0600). Throws FileError
// when it cannot be written.
void SaveStagedUpdate(const std::filesystem::path &updates_dir, const StagedUpdate &update);
// nullopt when there is no record or it is damaged.
std::optional<StagedUpdate> LoadStagedUpdate(const std::filesystem::path &updates_dir);
bool HasStagedUpdate(const std::filesystem::path &updates_dir) noexcept;

struct InstallOutcome {
  bool installed = false;
  std::string error;  // why not, for the log
};

// Installs the staged update over `exe`, once: the record is removed first,
// whatever follows. The file must still have the recorded digest (hashed as
// it is copied, so what was checked is what runs), its version must be newer
// than `running_version`, and the signature must verify under `key` for this
// `slug` and `platform`. The old executable is
// kept as `exe`.bak; the new one is written beside `exe`, made executable and
// renamed over it in one step, so `exe` is always a whole program.
InstallOutcome InstallStagedUpdate(const std::filesystem::path &exe, const std::filesystem::path &updates_dir,
                                   std::string_view slug, std::string_view platform,
                                   std::string_view running_version, const RsaPublicKey *key);

// Puts `exe`.bak back over `exe` (after a new program failed to start).
bool RestorePreviousExecutable(const std::filesystem::path &exe) noexcept;

}  // namespace zavora
