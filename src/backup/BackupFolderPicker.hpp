#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// The folder dialog of the backup settings: the user picks where archives go
// (a synced drive, a USB disk, a share). On Linux it is the desktop's folder
// chooser (outside/FolderDialog); on Windows the Windows Forms script built
// here, which outside/FolderDialog runs there.
class BackupFolderPicker {
 public:
  static constexpr std::string_view kTitle = "Choose Backup Folder (Google Drive, OneDrive, Dropbox, USB or PC Folder)";
  static constexpr std::chrono::milliseconds kTimeLimit{120000};

  // `program`: the dialog tool (tests name a stand-in).
  explicit BackupFolderPicker(std::string program = "zenity");

  // The chosen folder; nullopt when cancelled, timed out, or the tool is
  // missing or cannot show a window. `initial_folder` is used when it is an
  // existing folder. Blocks until the dialog closes (at most 2 minutes).
  std::optional<std::string> Pick(std::string_view initial_folder) const;

  // The Windows script: the folder browser with the title, starting at
  // `initial_folder` when one is given (inside a single-quoted PowerShell
  // string, every single quote doubled, typographic ones too), writing the
  // chosen path.
  static std::string PowerShellScript(std::string_view initial_folder);
  // "powershell.exe", "-NoProfile", "-STA", "-Command", script.
  static std::vector<std::string> PowerShellArgs(std::string_view initial_folder);

 private:
  std::string program_;
};

}  // namespace zavora
