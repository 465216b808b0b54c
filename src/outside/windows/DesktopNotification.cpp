// The Windows form of outside/DesktopNotification.hpp: the same argument
// list for notify-send (a pure function), and the notice itself through
// PowerShell.
#include "outside/DesktopNotification.hpp"

#include "outside/PowerShellScripts.hpp"
#include "outside/Process.hpp"

#include "common/Text.hpp"

namespace zavora {

namespace {

std::string EscapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> NotifySendArguments(std::string_view app_name, std::string_view title,
                                             std::string_view body) {
  return {"notify-send",
          "--app-name=" + std::string(app_name),
          "--icon=dialog-information",
          "--expire-time=" + std::to_string(kNotificationShowMs),
          "--",
          std::string(title),
          EscapeMarkup(body)};
}

bool ShowDesktopNotification(std::string_view app_name, std::string_view title, std::string_view body,
                             std::chrono::milliseconds time_limit) {
  // Windows has no notify-send: the toast (or the tray balloon) comes from
  // PowerShell, which prints OK once it is shown. Without powershell.exe
  // (Wine) the notice fails as a missing tool does.
  ProcessResult result = RunProcess(NotificationCommand(title, body, app_name), time_limit, 64 * 1024);
  return result.started && !result.timed_out && result.exit_code == 0 && Trim(result.output) == "OK";
}

}  // namespace zavora
