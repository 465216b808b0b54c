/*
 * Maps archive ids to files in one private folder and guards that mapping. Only ids of the fixed
 * "bk_" + 24 lower-case hex form name a file, so no id can hold a separator or "..". Remove
 * deletes one such file. Sweep clears everything the caller's list of ids does not account for.
 */
#include "cloud/ArchiveFolder.hpp"

#include "common/Hex.hpp"
#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/Crypto.hpp"

namespace zavora::cloud {

namespace {

constexpr std::string_view kIdPrefix = "bk_";
constexpr std::size_t kIdHexDigits = 24;
constexpr std::string_view kArchiveSuffix = ".zvrbkp";

}  // namespace

bool IsArchiveId(std::string_view id) noexcept {
  // Exactly 27 characters. Upper-case hex is refused, so each archive has one spelling only.
  if (id.size() != kIdPrefix.size() + kIdHexDigits || !StartsWith(id, kIdPrefix)) return false;
  for (char c : id.substr(kIdPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// 12 random bytes encode to the 24 hex digits IsArchiveId expects.
std::string NewArchiveId() { return std::string(kIdPrefix) + HexEncode(RandomBytes(kIdHexDigits / 2)); }

ArchiveFolder::ArchiveFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (!CreatePrivateFolder(folder_)) throw FileError("Could not create the folder " + folder_.string() + ".");
}

std::optional<std::filesystem::path> ArchiveFolder::FileOf(std::string_view id) const {
  if (!IsArchiveId(id)) return std::nullopt;
  return FileInFolder(folder_, std::string(id) + std::string(kArchiveSuffix));
}

bool ArchiveFolder::Remove(std::string_view id) const noexcept {
  try {
    std::optional<std::filesystem::path> file = FileOf(id);
    if (!file) return false;
    std::error_code error;
    std::filesystem::remove(*file, error);
    // A file that was already absent removes without error, so it also counts as gone.
    return !error;
  } catch (const std::exception &) {
    LogCurrentException(LogLevel::kWarning, "archives", "Removing an archive file; it stays");
    return false;
  }
}

std::size_t ArchiveFolder::Sweep(const std::set<std::string, std::less<>> &listed) const noexcept {
  std::size_t removed = 0;
  std::error_code error;
  // Listing stops quietly at the first directory read error. Files not yet reached stay.
  for (auto entry = std::filesystem::directory_iterator(folder_, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    std::string name = entry->path().filename().string();
    bool keep = false;
    // Temporaries, files without the suffix and unlisted ids are all deleted. Only deletions that
    // succeed are counted.
    if (!AtomicFile::IsTemporaryName(name) && EndsWith(name, kArchiveSuffix)) {
      std::string id = name.substr(0, name.size() - kArchiveSuffix.size());
      keep = listed.count(id) > 0;
    }
    std::error_code ignored;
    if (!keep && std::filesystem::remove(entry->path(), ignored)) ++removed;
  }
  return removed;
}

}  // namespace zavora::cloud
