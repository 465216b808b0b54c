// The engine's process: prepare, build the engine, serve (headless or with a
// window), and on the way out stop it in order.
#include "net/HttpServer.hpp"
#include "common/Log.hpp"
#include "outside/LargePages.hpp"
#include "startup/Engine.hpp"
#include "startup/Host.hpp"
#include "startup/WindowHost.hpp"
#include "startup/UpdateRestart.hpp"

#include <cstdlib>
#include <exception>
#include <memory>

using namespace zavora;

namespace {

constexpr const char *kBrowserArgs =
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

}  // namespace

int main(int argc, char **argv) {
  UseLargePagesForHeap();
  ConfigureLog(argc, argv, std::getenv("ZAVORA_LOG"));
  // Read before anything renames it, and the arguments a restart runs it with.
  const std::filesystem::path exe = RunningExecutable();
  const std::vector<std::string> exec_argv(argv, argv + argc);
  InstallStopSignals();
  RaiseOpenFileLimit();
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kBrowserArgs, 1);
  const std::filesystem::path app_dir = AppDirectory();
  // Before the working folder changes: ZAVORA_DATA_DIR may be relative to it.
  AppFolders folders;
  try {
    folders = FindAppFolders(app_dir);
    CreateDataRoot(folders);
  } catch (const std::exception &error) {
    Log(LogLevel::kError, "engine", std::string("The engine could not start: ") + error.what());
    return 1;
  }
  std::error_code ignored;
  std::filesystem::current_path(app_dir, ignored);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool headless = IsHeadless(args, std::getenv("ZAVORA_HEADLESS"));

  // An update staged before the last stop replaces this program before the
  // engine starts; on success this call does not return. A packaged copy
  // never installs one: the package manager updates it.
  if (folders.self_update && UpdateIsStaged(folders.UpdatesDir()))
    Log(LogLevel::kWarning, "updates", RunStagedUpdate(folders.UpdatesDir(), exe, exec_argv, false));

  std::unique_ptr<Engine> engine;
  try {
    engine = std::make_unique<Engine>(folders, ConfiguredPort(std::getenv("ZAVORA_PORT")),
                                      std::getenv("ZAVORA_LISTEN"));
  } catch (const std::exception &error) {
    Log(LogLevel::kError, "engine", std::string("The engine could not start: ") + error.what());
    return 1;
  }

  int status = 0;
  try {
    RunWindowHost(engine->Start(), app_dir, headless);
  } catch (const std::exception &error) {
    Log(LogLevel::kError, "engine", error.what());
    status = 1;
  }
  engine->Stop();
  // The restart route asked for the staged update: installed and run in this
  // process now that the engine has stopped; returns only when that failed.
  if (engine->RestartRequested()) {
    Log(LogLevel::kError, "updates", RunStagedUpdate(folders.UpdatesDir(), exe, exec_argv, true));
    return 1;
  }
  return status;
}
