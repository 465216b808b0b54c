/*
 * Builds archive names from the slug and a local timestamp. For names of one slug and kind, the
 * timestamp makes text order also time order. ArchiveNames lists matching regular files in
 * case-ignoring name order. ListArchives reports that list as JSON, newest first. ApplyRetention
 * deletes from its old end. DetectDrives probes fixed home-folder and environment locations for
 * sync folders.
 */
#include "backup/BackupLocations.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace zavora {

namespace fs = std::filesystem;

namespace {

// Regular files of `folder` whose lower-case name starts with `prefix` and
// ends in ".zvrbkp", sorted by name ascending with case ignored.
std::vector<std::string> ArchiveNames(const fs::path &folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code error;
  // Iteration stops at the first error, so an unreadable folder gives an empty or partial list.
  for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    std::string name = it->path().filename().string();
    std::string lower = LowerAscii(name);
    // The size check rejects a name that is only the extension when the prefix is empty.
    if (StartsWith(lower, prefix) && EndsWith(lower, kArchiveExtension) && lower.size() > kArchiveExtension.size())
      names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
    std::string la = LowerAscii(a), lb = LowerAscii(b);
    // Names equal apart from case are ordered by their bytes, so the order is strict and the same
    // on every run.
    return la != lb ? la < lb : a < b;
  });
  return names;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ArchiveFileName(std::string_view app_slug, std::time_t when) {
  return std::string(app_slug) + "_" + FileTimestamp(when) + std::string(kArchiveExtension);
}

std::string BeforeRestoreFileName(std::string_view app_slug, std::time_t when) {
  return std::string(app_slug) + std::string(kBeforeRestoreMark) + FileTimestamp(when) +
         std::string(kArchiveExtension);
}

bool IsBeforeRestoreName(std::string_view name) noexcept {
  // The mark is lower case, so lowering the name makes the search ignore case.
  return LowerAscii(name).find(kBeforeRestoreMark) != std::string::npos;
}

std::string FileModifiedAt(const fs::path &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return "";
  return LocalTimestamp(info.st_mtime);
}

json::array ListArchives(std::string_view folder_text, std::string_view label, std::string_view app_slug) {
  json::array list;
  std::string folder = Trim(folder_text);
  std::error_code error;
  if (folder.empty() || !fs::is_directory(folder, error)) return list;
  // An empty prefix lists every application's archives; matchesApp tells them apart.
  std::vector<std::string> names = ArchiveNames(folder, "");
  const std::string app_prefix = LowerAscii(app_slug) + "_";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    fs::path full = fs::path(folder) / *it;
    std::error_code size_error;
    std::uintmax_t size = fs::file_size(full, size_error);
    json::object entry;
    entry["fileName"] = ToValidUtf8(*it);
    entry["fullPath"] = ToValidUtf8(full.string());
    entry["location"] = label;
    entry["matchesApp"] = StartsWith(LowerAscii(*it), app_prefix);
    entry["modifiedAt"] = FileModifiedAt(full);
    entry["sizeBytes"] = size_error ? std::int64_t(0) : std::int64_t(size);
    if (IsBeforeRestoreName(*it)) entry["beforeRestore"] = true;
    list.push_back(std::move(entry));
  }
  return list;
}

int ApplyRetention(std::string_view folder_text, std::string_view app_slug, std::int64_t keep, bool before_restore) {
  std::string folder = Trim(folder_text);
  std::error_code error;
  if (keep < 2 || folder.empty() || !fs::is_directory(folder, error)) return 0;
  std::vector<std::string> names = ArchiveNames(folder, LowerAscii(app_slug) + "_");
  // Only one kind stays in the list: run archives when before_restore is false, before-restore
  // archives when it is true.
  names.erase(std::remove_if(names.begin(), names.end(),
                             [&](const std::string &name) { return IsBeforeRestoreName(name) != before_restore; }),
              names.end());
  int deleted = 0;
  // Deletes from the oldest end while more than keep names remain past index i. With 5 names and
  // keep 3, indices 0 and 1 go and 2 to 4 stay. A file that fails to delete is still passed over.
  for (std::size_t i = 0; names.size() - i > std::size_t(keep); ++i) {
    std::error_code remove_error;
    if (fs::remove(fs::path(folder) / names[i], remove_error)) ++deleted;
  }
  return deleted;
}

DriveEnvironment DriveEnvironment::FromProcess() {
  DriveEnvironment environment;
  // A non-empty HOME is used first, and the passwd entry of the effective user is the fallback.
  if (const char *home = std::getenv("HOME"); home && *home) {
    environment.home = home;
  } else if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) {
    environment.home = entry->pw_dir;
  }
  // These are copied even when set to an empty value; DetectDrives skips empty ones.
  if (const char *value = std::getenv("OneDrive")) environment.onedrive = value;
  if (const char *value = std::getenv("OneDriveCommercial")) environment.onedrive_commercial = value;
  return environment;
}

json::array DetectDrives(const DriveEnvironment &environment, std::string_view app_slug) {
  std::vector<std::pair<std::string, std::string>> candidates;  // display name, folder
  // Blanks and trailing slashes are removed, so a HOME of "/home/u/" gives "/home/u/Dropbox".
  std::string home = WithoutTrailingSeparator(Trim(environment.home));
  if (!home.empty()) {
    candidates.emplace_back("Google Drive", home + "/Google Drive");
    candidates.emplace_back("Google Drive", home + "/My Drive");
  }
  if (!environment.onedrive.empty()) candidates.emplace_back("OneDrive", environment.onedrive);
  if (!environment.onedrive_commercial.empty())
    candidates.emplace_back("OneDrive (Work)", environment.onedrive_commercial);
  if (!home.empty()) {
    candidates.emplace_back("OneDrive", home + "/OneDrive");
    candidates.emplace_back("Dropbox", home + "/Dropbox");
    candidates.emplace_back("Nextcloud", home + "/Nextcloud");
    candidates.emplace_back("pCloud Drive", home + "/pCloudDrive");
  }

  json::array drives;
  std::set<std::string> seen;
  // Candidate order decides the name a folder is listed under, since only its first appearance is
  // kept.
  for (auto &[name, folder] : candidates) {
    std::string root = WithoutTrailingSeparator(Trim(folder));
    std::error_code error;
    if (root.empty() || !fs::is_directory(root, error)) continue;
    // Roots are compared in lower case, so a $OneDrive equal to ~/OneDrive apart from case appears
    // once, under the environment entry.
    if (!seen.insert(LowerAscii(root)).second) continue;
    json::object entry;
    entry["name"] = name;
    // This is the folder where archives would go under the root; it is not created here.
    entry["path"] = ToValidUtf8(root + "/Zavora Backups/" + std::string(app_slug));
    entry["root"] = ToValidUtf8(root);
    drives.push_back(std::move(entry));
  }
  return drives;
}

}  // namespace zavora
