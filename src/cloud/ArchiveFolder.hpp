#pragma once

#include "common/Files.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The folder of stored archives ("archives" in the data folder, 0700): one
// file "<id>.zvrbkp" per archive, 0600, written whole by AtomicFile before
// its record is added, so a listed archive always has all of its bytes.
namespace zavora::cloud {

// "bk_" and 24 lower-case hex digits: the only ids a file may be named by.
bool IsArchiveId(std::string_view id) noexcept;
// A fresh random id. Throws CryptoError when the random source fails.
std::string NewArchiveId();

class ArchiveFolder {
 public:
  // Creates the folder (0700). Throws FileError when it cannot.
  explicit ArchiveFolder(std::filesystem::path folder);

  const std::filesystem::path &Path() const noexcept { return folder_; }
  // The file of an id; nullopt for anything IsArchiveId refuses.
  std::optional<std::filesystem::path> FileOf(std::string_view id) const;
  // Removes an archive's file; true when it is gone. Never throws.
  bool Remove(std::string_view id) const noexcept;
  // Removes temporaries left by a stop mid-upload and files of ids not in
  // `listed` (an upload stopped between its rename and its record). Answers
  // the number of files removed. Never throws.
  std::size_t Sweep(const std::set<std::string, std::less<>> &listed) const noexcept;

 private:
  std::filesystem::path folder_;
};

}  // namespace zavora::cloud
