// The engine's process: prepare, open the store, serve, and on the way out
// stop the server before closing the store.
#include "api/HttpServer.hpp"
#include "api/TRadioApiThread.hpp"
#include "common/Text.hpp"
#include "outside/Process.hpp"
#include "startup/Host.hpp"
#include "startup/WindowHost.hpp"
#include "store/TRadioDB.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

using namespace zavora;

namespace {

constexpr const char *kBrowserArgs =
    "--autoplay-policy=no-user-gesture-required --disable-background-timer-throttling "
    "--disable-renderer-backgrounding --disable-backgrounding-occluded-windows";

}  // namespace

int main(int argc, char **argv) {
  InstallStopSignals();
  RaiseOpenFileLimit();
  ::setenv("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", kBrowserArgs, 1);
  const std::filesystem::path app_dir = AppDirectory();
  std::error_code ignored;
  std::filesystem::current_path(app_dir, ignored);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const bool headless = IsHeadless(args, std::getenv("ZAVORA_HEADLESS"));

  std::unique_ptr<TRadioDB> db;
  std::unique_ptr<TRadioApiThread> api;
  try {
    db = std::make_unique<TRadioDB>(app_dir / "data" / "zavora_radio.sqlite3", app_dir);
    api = std::make_unique<TRadioApiThread>(*db, app_dir, ConfiguredPort(std::getenv("ZAVORA_PORT")));
  } catch (const std::exception &error) {
    std::fprintf(stderr, "[ZavoraCode] The engine could not start: %s\n", error.what());
    return 1;
  }

  int status = 0;
  try {
    api->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    // The server thread says which port it bound; only when it bound none
    // (or said nothing in time) are the ports probed.
    std::string address;
    if (auto port = api->WaitUntilBound(std::chrono::milliseconds(kServerWaitBudgetMs)))
      address = LocalAddress(*port);
    else
      address = WaitForServer(LocalAddress(api->Port()), kServerWaitBudgetMs);
    RunWindowHost(address, app_dir, headless);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "[ZavoraCode] %s\n", error.what());
    status = 1;
  }
  api->StopServer();
  api->WaitFor();
  api.reset();
  db.reset();
  return status;
}
