#pragma once

#include <filesystem>
#include <string>

// The application's window on the desktop: the web-view window of
// zavora_webview.so, else the desktop's browser with the small controller
// window of zavora_controller.so, else the browser alone. Both libraries are
// loaded only here, so the engine starts without GTK and WebKit installed.
namespace zavora {

// The icon for the windows: "ui/app-icon.ico", else the first "*.ico" in the
// app folder, else the first "*.ico" in "ui/", else "ui/app-icon.png"; empty
// when there is none.
std::filesystem::path FindAppIcon(const std::filesystem::path &app_dir);

// Shows `address` in the web-view window of `app_dir`/zavora_webview.so and
// returns when the user (or a stop request) closed it: true. False, at once,
// when the library is missing, cannot be loaded, lacks its entry point or
// answers anything but 1 (no window was shown).
bool RunWebViewHost(const std::filesystem::path &app_dir, const std::string &title, const std::string &address,
                    int width, int height);

enum class ControllerOutcome {
  kUnavailable,  // no usable zavora_controller.so: nothing was done
  kNotShown,     // the browser was opened, but the window could not be shown
  kClosed,       // the browser was opened, the window shown and closed
};
// Opens `address` in the desktop's browser, then shows the controller window
// of `app_dir`/zavora_controller.so until it is closed or a stop is asked for.
ControllerOutcome RunControllerWindow(const std::filesystem::path &app_dir, const std::string &title,
                                      const std::string &address);

// Shows the application at `address` as this process should: headless or
// without a display it serves until SIGINT or SIGTERM; otherwise in the
// web-view window, else in the browser with the controller window, else in
// the browser alone until SIGINT or SIGTERM. Returns when the engine should
// stop: the window was closed, or SIGINT or SIGTERM closed it.
void RunWindowHost(const std::string &address, const std::filesystem::path &app_dir, bool headless);

}  // namespace zavora
