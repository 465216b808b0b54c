#include "outside/FolderDialog.hpp"

#include "common/Text.hpp"
#include "outside/Process.hpp"

namespace zavora {

namespace {

// A dialog with no time limit still ends some day: a day is far beyond any
// user, and bounds a dialog whose window nobody can see.
constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24);

// Text for a double-quoted PowerShell string: backtick, dollar sign and the
// double quotes PowerShell accepts (ASCII and typographic) escaped with a
// backtick; line breaks become blanks.
std::string PowerShellDoubleQuoted(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    std::string_view rest = text.substr(i);
    if (c == '`' || c == '$' || c == '"') {
      out += '`';
      out += c;
    } else if (StartsWith(rest, "\xE2\x80\x9C") || StartsWith(rest, "\xE2\x80\x9D") ||
               StartsWith(rest, "\xE2\x80\x9E")) {
      out += '`';
      out.append(rest.substr(0, 3));
      i += 2;
    } else if (c == '\r' || c == '\n' || c == '\0') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> ZenityFolderDialogArgs(const FolderDialogRequest &request) {
  std::vector<std::string> args = {request.program, "--file-selection", "--directory"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  if (!request.initial_folder.empty()) {
    std::string folder = request.initial_folder;
    // zenity opens the folder itself only when the name ends with "/".
    if (!EndsWith(folder, "/")) folder += "/";
    args.push_back("--filename=" + folder);
  }
  return args;
}

std::optional<std::string> PickFolder(const FolderDialogRequest &request) {
  auto timeout = request.timeout.count() > 0 ? request.timeout : kNoTimeLimit;
  ProcessResult result = RunProcess(ZenityFolderDialogArgs(request), timeout, 64 * 1024);
  // zenity exits 0 when a folder was chosen, 1 when cancelled, 5 on its own
  // time-out, and otherwise when it cannot show a window.
  if (!result.started || result.timed_out || result.exit_code != 0) return std::nullopt;
  // Warnings of the toolkit share the merged output: the chosen path is the
  // last line, and it is absolute.
  std::string chosen;
  for (const std::string &line : Split(result.output, '\n')) {
    std::string trimmed = Trim(line);
    if (!trimmed.empty()) chosen = trimmed;
  }
  if (!StartsWith(chosen, "/")) return std::nullopt;
  return chosen;
}

std::string PowerShellFolderDialogScript(std::string_view description) {
  return "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
         "$d.Description = \"" +
         PowerShellDoubleQuoted(description) +
         "\"; if ($d.ShowDialog() -eq \"OK\") { Write-Output $d.SelectedPath }";
}

std::vector<std::string> PowerShellFolderDialogArgs(std::string_view description) {
  return {"powershell.exe", "-NoProfile", "-Command", PowerShellFolderDialogScript(description)};
}

}  // namespace zavora
