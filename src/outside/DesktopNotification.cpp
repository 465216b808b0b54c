/*
 * Builds the argument list for the freedesktop notify-send tool, with the body escaped for the
 * markup that notification services read. It then runs the tool under a time limit and reports
 * success only when it exits cleanly.
 */
#include "outside/DesktopNotification.hpp"

#include "outside/Process.hpp"

namespace zavora {

namespace {

// Only "&", "<" and ">" are rewritten, and "&" is replaced by its entity like the others: "a<b &
// c" becomes "a&lt;b &amp; c".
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
  ProcessResult result = RunProcess(NotifySendArguments(app_name, title, body), time_limit, 64 * 1024);
  return result.started && !result.timed_out && result.exit_code == 0;
}

}  // namespace zavora
