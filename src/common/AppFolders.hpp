#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Where the engine's files live: its own (beside the executable: ui/, the
// window libraries) and the ones it writes ("data", "updates", "backups").
namespace zavora {

// The folders under the data root, and the web application's folder beside
// the executable.
inline constexpr std::string_view kDataFolderName = "data";
inline constexpr std::string_view kUpdatesFolderName = "updates";
inline constexpr std::string_view kBackupsFolderName = "backups";
inline constexpr std::string_view kUiFolderName = "ui";
// The variable that names the data root outright.
inline constexpr const char *kDataDirVariable = "ZAVORA_DATA_DIR";
// The data root's name under $XDG_DATA_HOME (or ~/.local/share).
inline constexpr std::string_view kUserDataFolderName = "zavora-radio";
// Lies beside the executable of an installed package: the package manager,
// not the engine, replaces the program.
inline constexpr std::string_view kPackageMarkFile = "installed-by-package";

struct AppFolders {
  std::filesystem::path app_dir;    // the executable's folder
  std::filesystem::path data_root;  // holds data/, updates/ and backups/
  // False for a copy the package manager updates (or one whose folder this
  // account cannot write): the engine never stages nor installs an update.
  bool self_update = true;

  // A program in a folder of its own, its data beside it.
  static AppFolders Beside(std::filesystem::path app_dir);

  std::filesystem::path DataDir() const { return data_root / kDataFolderName; }
  std::filesystem::path UpdatesDir() const { return data_root / kUpdatesFolderName; }
  std::filesystem::path BackupsDir() const { return data_root / kBackupsFolderName; }
  std::filesystem::path UiDir() const { return app_dir / kUiFolderName; }
};

// What the choice of the data root depends on: the process's environment and
// the executable's folder.
struct FolderFacts {
  std::filesystem::path app_dir;
  bool app_dir_writable = true;  // this account may create files there
  bool packaged = false;         // kPackageMarkFile lies beside the executable
  std::string data_dir_env;      // ZAVORA_DATA_DIR (empty: unset), absolute
  std::string xdg_data_home;     // XDG_DATA_HOME (empty: unset)
  std::string home;              // HOME (empty: unset)
};

// ZAVORA_DATA_DIR, when set, is the data root. Otherwise a writable folder
// of a program that no package installed keeps its data beside the
// executable; any other keeps it in "$XDG_DATA_HOME/zavora-radio" (a relative
// XDG_DATA_HOME is ignored, as the XDG base directory rules say), else in
// "$HOME/.local/share/zavora-radio". Self-update is on only for a writable
// folder that no package installed. Throws std::runtime_error, with a message
// for the user, when no folder can be named (no absolute HOME).
AppFolders ChooseAppFolders(const FolderFacts &facts);

// Creates the data root when it is not the executable's folder: each folder
// that has to be made is made private to this account (0700); one that exists
// is left as it is. Throws std::runtime_error, with a message for the user,
// when it cannot be created.
void CreateDataRoot(const AppFolders &folders);

}  // namespace zavora
