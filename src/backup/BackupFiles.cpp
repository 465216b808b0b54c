/*
 * Writes a packed or restored file over its target. The path is made absolute, its folder is
 * created when missing, and the bytes go to WriteFileAtomically with a mode chosen by the file's
 * name. Every failure becomes the result's error text.
 */
#include "backup/BackupFiles.hpp"

#include "common/Files.hpp"
#include "suite/SuiteConstants.hpp"

#include <system_error>

namespace zavora {

namespace fs = std::filesystem;

ReplaceFileResult ReplaceFile(const fs::path &path, std::string_view bytes) noexcept {
  ReplaceFileResult result;
  try {
    std::error_code error;
    fs::path target = fs::absolute(path, error);
    if (error) target = path;
    fs::path folder = target.parent_path();
    if (!folder.empty() && !fs::is_directory(folder, error)) {
      fs::create_directories(folder, error);
      // Checked again instead of trusting create_directories, which also returns false when
      // another process made the folder first.
      if (!fs::is_directory(folder, error)) {
        result.error = "Could not create directory: " + folder.string();
        return result;
      }
    }
    // A restored settings or staff file holds secrets, as when it is saved.
    const std::string name = target.filename().string();
    WriteFileAtomically(target, bytes, suite::HoldsSecrets(name) ? 0600 : 0644);
    result.ok = true;
  } catch (const std::exception &e) {
    result.error = e.what();
  } catch (...) {
    result.error = "The file could not be written.";
  }
  return result;
}

}  // namespace zavora
