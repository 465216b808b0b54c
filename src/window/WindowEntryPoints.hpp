#pragma once

// The calls between the engine and its two window libraries, which lie
// beside the executable and are loaded only when a window is wanted (the
// engine itself never links GTK or WebKit). Plain C calls with the platform's
// C calling convention, so that a library built by other means can take
// either place. Each library exports its functions under the names below.
#include <cstdint>

namespace zavora {

#ifdef _WIN32
inline constexpr const char *kWebViewLibraryFile = "zavora_webview.dll";
inline constexpr const char *kControllerLibraryFile = "zavora_controller.dll";
#else
inline constexpr const char *kWebViewLibraryFile = "zavora_webview.so";
inline constexpr const char *kControllerLibraryFile = "zavora_controller.so";
#endif

extern "C" {

// Opens `url` in the desktop's web browser. Called on the window's thread.
using OpenAddressFn = void(const char *url);

// Callable from any thread: closes the window that the run shows, as the
// user would; also when called just before the window appears.
using RequestCloseFn = void();

// zavora_webview.so: shows `address` in a window of `width` x `height` with
// `title` and the icon file `icon_path` ("" for none, never null); `app_dir`
// is the app folder with a trailing "/". Runs until the user closes the
// window and then answers 1. Any other answer means no window was shown.
using RunWebViewFn = std::int32_t(const char *title, const char *address, std::int32_t width,
                                  std::int32_t height, const char *app_dir, const char *icon_path);
inline constexpr const char *kRunWebViewSymbol = "zavora_run_webview2";
// Optional, called before the run: where links to other hosts and new
// windows go. Without it they are not opened.
using SetOpenerFn = void(OpenAddressFn *open_address);
inline constexpr const char *kWebViewSetOpenerSymbol = "zavora_webview_set_opener";
// Optional: RequestCloseFn.
inline constexpr const char *kWebViewRequestCloseSymbol = "zavora_webview_request_close";

// zavora_controller.so: shows the small window that says the engine is
// running at `address`, with one button that hands `address` to
// `open_address` on every press and one that closes the window. Runs until
// the window is closed and then answers 1; any other answer means that no
// window was shown.
using RunControllerFn = std::int32_t(const char *title, const char *address, const char *icon_path,
                                     OpenAddressFn *open_address);
inline constexpr const char *kRunControllerSymbol = "zavora_run_controller";
// Optional: RequestCloseFn.
inline constexpr const char *kControllerRequestCloseSymbol = "zavora_controller_request_close";

}  // extern "C"

}  // namespace zavora
