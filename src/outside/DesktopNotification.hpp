#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// A short notice shown by the desktop's notification service, through the
// freedesktop `notify-send` tool.
namespace zavora {

inline constexpr std::chrono::milliseconds kNotificationTimeLimit{4500};
// How long the desktop keeps the notice up.
inline constexpr int kNotificationShowMs = 4000;

// The argument list: title and body after "--", so neither can be taken for
// an option. Notification services read the body as simple markup, so its
// "&", "<" and ">" are written as entities and it shows as typed.
std::vector<std::string> NotifySendArguments(std::string_view app_name, std::string_view title,
                                             std::string_view body);

// Shows the notice; true when the tool ran and ended with exit code 0 within
// the time limit. A missing tool, no desktop session or a failure: false.
bool ShowDesktopNotification(std::string_view app_name, std::string_view title, std::string_view body,
                             std::chrono::milliseconds time_limit = kNotificationTimeLimit);

}  // namespace zavora
