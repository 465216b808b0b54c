#pragma once

#include <chrono>
#include <filesystem>

// The running process as the operating system sees it: its executable and
// the requests to stop it (SIGINT and SIGTERM here; Ctrl+C, Ctrl+Break, the
// console's close and the system's shutdown on Windows).
namespace zavora {

// Installs the handlers that turn SIGINT and SIGTERM into an orderly stop
// and ignores SIGPIPE (a client that goes away must not end the engine).
void InstallStopSignals();
// True once SIGINT or SIGTERM asked for a stop.
bool StopRequested() noexcept;
// Waits up to `timeout` for SIGINT or SIGTERM; true when a stop was asked
// for (also one asked for earlier).
bool WaitForStopRequest(std::chrono::milliseconds timeout);
// Asks for the same orderly stop as SIGTERM (the restart into an update).
// Safe from any thread.
void RequestStop() noexcept;
// The path of the running executable, read before anything renames it.
std::filesystem::path RunningExecutable();
// The folder under which the user's applications keep their data when the
// program's own folder cannot hold it: XDG_DATA_HOME here (empty when
// unset: ~/.local/share then), %APPDATA% on Windows.
std::string UserDataHome();

}  // namespace zavora
