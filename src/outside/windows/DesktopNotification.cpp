// The Windows form of outside/DesktopNotification.hpp: the notice through
// PowerShell (NotifySendArguments, the Linux tool's list, has no use here).
#include "outside/DesktopNotification.hpp"

#include "outside/PowerShellScripts.hpp"
#include "outside/Process.hpp"

#include "common/Text.hpp"

namespace zavora {

bool ShowDesktopNotification(std::string_view app_name, std::string_view title, std::string_view body,
                             std::chrono::milliseconds time_limit) {
  // Windows has no notify-send: the toast (or the tray balloon) comes from
  // PowerShell, which prints OK once it is shown. Without powershell.exe
  // (Wine) the notice fails as a missing tool does.
  ProcessResult result = RunProcess(NotificationCommand(title, body, app_name), time_limit, 64 * 1024);
  return result.started && !result.timed_out && result.exit_code == 0 && Trim(result.output) == "OK";
}

}  // namespace zavora
