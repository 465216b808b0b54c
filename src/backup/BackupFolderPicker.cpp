/*
 * Fills a folder dialog request with the title, a two-minute limit, the tool, a start folder and
 * the PowerShell command, then passes it to PickFolder. An answer of blanks only counts as a
 * cancel. The Windows script is plain text built here, with the start folder quoted for a
 * single-quoted PowerShell string.
 */
#include "backup/BackupFolderPicker.hpp"

#include "common/Text.hpp"
#include "outside/FolderDialog.hpp"
#include "outside/PowerShellScripts.hpp"

#include <filesystem>

namespace zavora {

BackupFolderPicker::BackupFolderPicker(std::string program) : program_(std::move(program)) {}

std::optional<std::string> BackupFolderPicker::Pick(std::string_view initial_folder) const {
  FolderDialogRequest request;
  request.title = std::string(kTitle);
  std::string initial = Trim(initial_folder);
  std::error_code error;
  // A start folder that is blank or not an existing directory is left out, so neither dialog
  // starts there.
  if (!initial.empty() && std::filesystem::is_directory(initial, error)) request.initial_folder = initial;
  request.timeout = kTimeLimit;
  request.program = program_;
  request.windows_command = PowerShellArgs(request.initial_folder);
  std::optional<std::string> chosen = PickFolder(request);
  // A blank answer is returned as nullopt, the same as a cancel.
  if (chosen && Trim(*chosen).empty()) return std::nullopt;
  return chosen;
}

std::string BackupFolderPicker::PowerShellScript(std::string_view initial_folder) {
  std::string script =
      "Add-Type -AssemblyName System.Windows.Forms; $f = New-Object System.Windows.Forms.FolderBrowserDialog; "
      "$f.Description = '" +
      std::string(kTitle) + "'; $f.ShowNewFolderButton = $true; ";
  if (!initial_folder.empty())
    script += "$f.SelectedPath = '" + DoublePowerShellQuotes(initial_folder) + "'; ";
  // Console.Write prints the path with no line break, and nothing is printed when the dialog is
  // cancelled.
  script += "if ($f.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) { [Console]::Write($f.SelectedPath) }";
  return script;
}

std::vector<std::string> BackupFolderPicker::PowerShellArgs(std::string_view initial_folder) {
  // -STA is needed because Windows Forms dialogs need a single-threaded apartment. -NoProfile
  // keeps the user's profile scripts out of the run.
  return {"powershell.exe", "-NoProfile", "-STA", "-Command", PowerShellScript(initial_folder)};
}

}  // namespace zavora
