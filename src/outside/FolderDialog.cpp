#include "outside/FolderDialog.hpp"

#include "common/Text.hpp"
#include "outside/Process.hpp"

namespace zavora {

namespace {

// A dialog with no time limit still ends some day: a day is far beyond any
// user, and bounds a dialog whose window nobody can see.
constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24);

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

}  // namespace zavora
