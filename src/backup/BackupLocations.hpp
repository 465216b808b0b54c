#pragma once

#include "common/Json.hpp"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Where archives live: their file names, the listing of a backup folder,
// retention, and the folders of cloud-sync services found in the home folder.
// File system work only; callers decide which lock they hold.
namespace zavora {

inline constexpr std::string_view kArchiveExtension = ".zvrbkp";
inline constexpr std::string_view kDeviceLabel = "On This Device";
inline constexpr std::string_view kSharedFolderLabel = "Your Drive / Shared Folder";

// slug + "_" + local "yyyymmdd_hhnnss" + ".zvrbkp".
std::string ArchiveFileName(std::string_view app_slug, std::time_t when);

// The archive a restore seals first of what it will replace (the way back):
// slug + "_before-restore_" + local "yyyymmdd_hhnnss" + ".zvrbkp".
inline constexpr std::string_view kBeforeRestoreMark = "_before-restore_";
std::string BeforeRestoreFileName(std::string_view app_slug, std::time_t when);
// Whether `name` is such an archive of any application (case ignored).
bool IsBeforeRestoreName(std::string_view name) noexcept;
// "Before restore" archives kept in a folder; older ones are removed.
inline constexpr std::int64_t kKeptBeforeRestore = 3;

// The archives ("*.zvrbkp", of every application) in `folder` (blanks around
// it removed), newest name first: entries `fileName`, `fullPath`, `location`
// (the label), `matchesApp`, `modifiedAt`, `sizeBytes`, and `beforeRestore`
// true for an archive a restore sealed first (only then). Empty when the
// folder does not exist.
json::array ListArchives(std::string_view folder, std::string_view label, std::string_view app_slug);

// Deletes the oldest archives of this application (names slug + "_*.zvrbkp",
// oldest name first, case ignored) until `keep` remain; "before restore"
// archives are counted apart from the runs' (`before_restore`). Nothing happens when
// `keep` is below 2 or the folder does not exist; other applications'
// archives are never touched. A file that cannot be deleted stays. Returns
// how many were deleted.
int ApplyRetention(std::string_view folder, std::string_view app_slug, std::int64_t keep,
                   bool before_restore = false);

// Where the cloud-sync services keep their folders on this computer.
struct DriveEnvironment {
  std::string home;                 // the user's home folder; empty: none
  std::string onedrive;             // $OneDrive, when set
  std::string onedrive_commercial;  // $OneDriveCommercial, when set
  static DriveEnvironment FromProcess();
};

// Existing service folders, in this order: "Google Drive" (~/Google Drive,
// ~/My Drive), "OneDrive" ($OneDrive), "OneDrive (Work)"
// ($OneDriveCommercial), "OneDrive" (~/OneDrive), "Dropbox", "Nextcloud",
// "pCloud Drive" (~/pCloudDrive). A folder found twice is listed once, under
// its first name. Entries: `name`, `path` (root + "/Zavora Backups/" + slug),
// `root`.
json::array DetectDrives(const DriveEnvironment &environment, std::string_view app_slug);

// Local modification time of a file as "yyyy-mm-dd hh:nn:ss"; "" when unknown.
std::string FileModifiedAt(const std::filesystem::path &path);

}  // namespace zavora
