#include "startup/WindowHost.hpp"

#include "common/Log.hpp"
#include "common/Text.hpp"
#include "outside/DesktopBrowser.hpp"
#include "outside/LoadableLibrary.hpp"
#include "startup/Host.hpp"
#include "window/WindowEntryPoints.hpp"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace zavora {

namespace {

namespace fs = std::filesystem;

// The first entry the listing gives whose extension is ".ico" (any case).
fs::path FirstIcon(const fs::path &folder) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (LowerAscii(it->path().extension().string()) == ".ico" && it->is_regular_file(error)) return it->path();
  }
  return {};
}

// What the windows hand over to the browser: addresses of the web only, never
// files or other schemes a desktop handler would act on.
void OpenInBrowser(const char *url) noexcept {
  try {
    std::string address = Trim(url ? url : "");
    if (StartsWithIgnoreCase(address, "http://") || StartsWithIgnoreCase(address, "https://"))
      OpenWebAddress(address);
  } catch (...) {
    // Called from the window's C code: nothing may pass this point.
    LogCurrentException(LogLevel::kWarning, "window", "Opening a web address from the window");
  }
}

// Runs `run` (which shows a window and returns when it closes) while a watch
// thread turns SIGINT or SIGTERM into `request_close` (may be null: the window
// then stays until the user closes it). Returns what `run` returned.
template <typename Run>
std::int32_t RunClosingOnStop(Run run, RequestCloseFn *request_close) {
  std::atomic<bool> finished{false};
  std::thread watch;
  if (request_close) {
    watch = std::thread([&finished, request_close] {
      while (!finished.load()) {
        if (WaitForStopRequest(std::chrono::milliseconds(100))) {
          request_close();
          return;
        }
      }
    });
  }
  std::int32_t result = run();
  finished.store(true);
  if (watch.joinable()) watch.join();
  return result;
}

std::optional<LoadableLibrary> LoadBeside(const fs::path &app_dir, const char *file) {
  const fs::path path = app_dir / file;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  return LoadableLibrary::Load(path);
}

}  // namespace

fs::path FindAppIcon(const fs::path &app_dir) {
  std::error_code error;
  if (fs::exists(app_dir / "ui" / "app-icon.ico", error)) return app_dir / "ui" / "app-icon.ico";
  if (fs::path icon = FirstIcon(app_dir); !icon.empty()) return icon;
  if (fs::path icon = FirstIcon(app_dir / "ui"); !icon.empty()) return icon;
  // Desktops on this platform take PNG icons as they are.
  if (fs::exists(app_dir / "ui" / "app-icon.png", error)) return app_dir / "ui" / "app-icon.png";
  return {};
}

bool RunWebViewHost(const fs::path &app_dir, const std::string &title, const std::string &address, int width,
                    int height) {
  std::optional<LoadableLibrary> library = LoadBeside(app_dir, kWebViewLibraryFile);
  if (!library) return false;
  auto *run = library->Find<RunWebViewFn>(kRunWebViewSymbol);
  if (!run) return false;
  if (auto *set_opener = library->Find<SetOpenerFn>(kWebViewSetOpenerSymbol)) set_opener(&OpenInBrowser);
  const std::string folder = (app_dir / "").string();
  const std::string icon = FindAppIcon(app_dir).string();
  std::int32_t result = RunClosingOnStop(
      [&] { return run(title.c_str(), address.c_str(), width, height, folder.c_str(), icon.c_str()); },
      library->Find<RequestCloseFn>(kWebViewRequestCloseSymbol));
  return result == 1;
}

ControllerOutcome RunControllerWindow(const fs::path &app_dir, const std::string &title,
                                      const std::string &address) {
  std::optional<LoadableLibrary> library = LoadBeside(app_dir, kControllerLibraryFile);
  if (!library) return ControllerOutcome::kUnavailable;
  auto *run = library->Find<RunControllerFn>(kRunControllerSymbol);
  if (!run) return ControllerOutcome::kUnavailable;
  // The page opens first; the window then says where it is and offers to
  // open it again.
  OpenInBrowser(address.c_str());
  const std::string icon = FindAppIcon(app_dir).string();
  std::int32_t result =
      RunClosingOnStop([&] { return run(title.c_str(), address.c_str(), icon.c_str(), &OpenInBrowser); },
                       library->Find<RequestCloseFn>(kControllerRequestCloseSymbol));
  return result == 1 ? ControllerOutcome::kClosed : ControllerOutcome::kNotShown;
}

void RunWindowHost(const std::string &address, const fs::path &app_dir, bool headless) {
  if (headless || !HasDesktopDisplay()) return HeadlessWait(address);
  if (RunWebViewHost(app_dir, kWindowTitle, address, kWindowWidth, kWindowHeight) || StopRequested()) return;
  switch (RunControllerWindow(app_dir, kWindowTitle, address)) {
    case ControllerOutcome::kClosed:
      return;
    case ControllerOutcome::kUnavailable:
      OpenInBrowser(address.c_str());
      [[fallthrough]];
    case ControllerOutcome::kNotShown:
      // The page is open in the browser; the engine serves until it is told
      // to stop.
      return HeadlessWait(address);
  }
}

}  // namespace zavora
