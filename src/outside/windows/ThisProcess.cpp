// The Windows form of outside/ThisProcess.hpp. A stop comes from the console
// (Ctrl+C, Ctrl+Break, its close box, log-off, shut-down; Wine turns SIGINT
// into Ctrl+C) or from RequestStop, and sets one manual-reset event that the
// waits watch.
#include "outside/ThisProcess.hpp"

#include "outside/windows/WideText.hpp"

#include <windows.h>
#include <stdlib.h>

#include <atomic>
#include <csignal>
#include <string>

namespace zavora {

namespace {

std::atomic<bool> g_stop_requested{false};

HANDLE StopEvent() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  RequestStop();
  // After a close, log-off or shut-down the system ends the process once
  // this returns: the few seconds it allows go to the orderly stop, which
  // ends the process itself when it is done.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(4500);
  return TRUE;
}

}  // namespace

void RequestStop() noexcept {
  g_stop_requested.store(true);
  SetEvent(StopEvent());
}

std::filesystem::path RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (length == 0) return std::filesystem::current_path() / "zavora-radio.exe";
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

std::string UserDataHome() {
  // XDG_DATA_HOME still wins (tests set it); otherwise the roaming
  // application data, where Windows programs keep a user's files.
  const wchar_t *xdg = _wgetenv(L"XDG_DATA_HOME");
  if (xdg && *xdg) return WideToUtf8(xdg);
  const wchar_t *app_data = _wgetenv(L"APPDATA");
  return app_data ? WideToUtf8(app_data) : std::string();
}

void InstallStopSignals() {
  StopEvent();
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool StopRequested() noexcept { return g_stop_requested.load(); }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (g_stop_requested.load()) return true;
  WaitForSingleObject(StopEvent(), DWORD(timeout.count() < 0 ? 0 : timeout.count()));
  return g_stop_requested.load();
}

}  // namespace zavora
