/*
 * Chooses the folder the engine writes to and creates it. ChooseAppFolders starts from the layout
 * with data beside the executable and then replaces data_root in a fixed order: the environment
 * variable first, then the executable's own folder when the copy may update itself, then
 * XDG_DATA_HOME, then HOME. Tidy puts each chosen path into one form. CreateDataRoot is meant to
 * run on the result and does nothing for the beside layout.
 */
#include "common/AppFolders.hpp"

#include <stdexcept>

namespace zavora {

namespace fs = std::filesystem;

namespace {

// "/a/./b/" as "/a/b".
fs::path Tidy(const fs::path &path) {
  fs::path tidy = path.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty last part, so "/a/./b/" becomes
  // "/a/b/" and dropping that part gives "/a/b"; the relative-path test leaves a bare root such as
  // "/" untouched.
  if (!tidy.has_filename() && tidy.has_relative_path()) tidy = tidy.parent_path();
  return tidy;
}

}  // namespace

AppFolders AppFolders::Beside(fs::path app_dir) {
  AppFolders folders;
  folders.app_dir = std::move(app_dir);
  folders.data_root = folders.app_dir;
  return folders;
}

AppFolders ChooseAppFolders(const FolderFacts &facts) {
  AppFolders folders = AppFolders::Beside(facts.app_dir);
  folders.self_update = facts.app_dir_writable && !facts.packaged;
  if (!facts.data_dir_env.empty()) {
    folders.data_root = Tidy(facts.data_dir_env);
    return folders;
  }
  // A self-updating copy keeps data_root equal to app_dir, which is what CreateDataRoot tests to
  // skip the walk.
  if (folders.self_update) return folders;
  const fs::path xdg_data_home(facts.xdg_data_home);
  if (xdg_data_home.is_absolute()) {
    folders.data_root = Tidy(xdg_data_home / kUserDataFolderName);
    return folders;
  }
  const fs::path home(facts.home);
  if (!home.is_absolute())
    throw std::runtime_error("There is no folder for the data: HOME is not set. Set " +
                             std::string(kDataDirVariable) + " to the folder the data should live in.");
  folders.data_root = Tidy(home / ".local" / "share" / kUserDataFolderName);
  return folders;
}

void CreateDataRoot(const AppFolders &folders) {
  if (folders.data_root == folders.app_dir) return;
  std::error_code error;
  // From the root down, each missing folder made private. The root itself
  // ("/", or "C:\\" on Windows, whose drive alone "C:" is no folder to
  // look at) is where the walk starts.
  fs::path made = folders.data_root.root_path();
  for (const fs::path &part : folders.data_root.relative_path()) {
    made /= part;
    if (fs::is_directory(made, error)) continue;
    // A false return with no error means the folder appeared meanwhile, so only a set error stops
    // the walk.
    if (!fs::create_directory(made, error) && error) break;
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) break;
  }
  // When the walk set no error, the message falls back to "it is not a folder".
  if (error || !fs::is_directory(folders.data_root))
    throw std::runtime_error("The data folder " + folders.data_root.string() +
                             " cannot be created: " + (error ? error.message() : "it is not a folder") + ".");
}

}  // namespace zavora
