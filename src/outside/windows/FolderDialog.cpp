// The Windows form of outside/FolderDialog.hpp: the Windows Forms folder
// browser through powershell.exe, started with an argument list (the
// request's own script, or the plain one titled with `title`). Without
// powershell.exe (Wine) the dialog answers nothing, as a missing zenity does
// on Linux. zenity's argument list has no use here.
#include "outside/FolderDialog.hpp"

#include "common/Text.hpp"
#include "outside/PowerShellScripts.hpp"
#include "outside/Process.hpp"

#include <cctype>

namespace zavora {

namespace {

// As on Linux: a dialog with no time limit is still bounded by a day.
constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24);

}  // namespace

std::optional<std::string> PickFolder(const FolderDialogRequest &request) {
  std::vector<std::string> command =
      request.windows_command.empty() ? PowerShellFolderDialogArgs(request.title) : request.windows_command;
  // The chosen path comes back in UTF-8, whatever the console's code page.
  if (command.size() >= 2 && command[command.size() - 2] == "-Command") command.back() = WithUtf8Output(command.back());
  auto timeout = request.timeout.count() > 0 ? request.timeout : kNoTimeLimit;
  ProcessResult result = RunProcess(command, timeout, 64 * 1024);
  if (!result.started || result.timed_out || result.exit_code != 0) return std::nullopt;
  // The script writes the path last; a warning may stand before it.
  std::string chosen;
  for (const std::string &line : Split(result.output, '\n')) {
    std::string trimmed = Trim(line);
    if (StartsWith(trimmed, "\xEF\xBB\xBF")) trimmed = Trim(std::string_view(trimmed).substr(3));
    if (!trimmed.empty()) chosen = trimmed;
  }
  // A folder the browser gives is a drive's ("C:\Music") or a share's
  // ("\\server\music").
  const bool drive = chosen.size() >= 3 && std::isalpha(static_cast<unsigned char>(chosen[0])) && chosen[1] == ':' &&
                     (chosen[2] == '\\' || chosen[2] == '/');
  if (!drive && !StartsWith(chosen, "\\\\")) return std::nullopt;
  return chosen;
}

}  // namespace zavora
