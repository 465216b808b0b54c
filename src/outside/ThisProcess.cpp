/*
 * Turns SIGINT and SIGTERM into a stop flag plus one byte on a self-pipe, so a thread can block in
 * poll on the read end and wake when a stop arrives. RequestStop goes through the same handler, so
 * a stop from code looks like a signal. The other functions report the executable's path and
 * XDG_DATA_HOME.
 */
#include "outside/ThisProcess.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace zavora {

namespace {

// Written by the signal handler, read by WaitForStopRequest.
int g_stop_pipe[2] = {-1, -1};
// Stored before the pipe byte is written, so a waiter woken by that byte reads it as true.
std::atomic<bool> g_stop_requested{false};

void OnStopSignal(int) {
  g_stop_requested.store(true);
  // The write end is -1 when InstallStopSignals never ran or pipe2 failed, and then the flag alone
  // carries the stop. The pipe is non-blocking, so a full pipe drops the byte instead of stalling
  // the handler.
  if (g_stop_pipe[1] >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(g_stop_pipe[1], &byte, 1);
    (void)ignored;
  }
}

}  // namespace

void RequestStop() noexcept { OnStopSignal(SIGTERM); }

std::filesystem::path RunningExecutable() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When /proc/self/exe cannot be read, the result is the program's name in the current directory.
  if (error) exe = std::filesystem::current_path() / "zavora-radio";
  return exe;
}

std::string UserDataHome() {
  const char *value = std::getenv("XDG_DATA_HOME");
  return value ? value : "";
}

void InstallStopSignals() {
  // The guard keeps a second call from opening another pipe. If pipe2 fails, both ends are reset
  // to -1, so the handler and WaitForStopRequest take their pipe-less paths.
  if (g_stop_pipe[0] < 0 && ::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stop_pipe[0] = g_stop_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() noexcept { return g_stop_requested.load(); }

bool WaitForStopRequest(std::chrono::milliseconds timeout) {
  if (g_stop_requested.load()) return true;
  if (g_stop_pipe[0] >= 0) {
    // The pipe is never drained: once written it stays readable.
    pollfd pfd{g_stop_pipe[0], POLLIN, 0};
    ::poll(&pfd, 1, int(timeout.count()));
  } else {
    // Without the pipe the whole timeout passes even when a stop arrives early.
    std::this_thread::sleep_for(timeout);
  }
  return g_stop_requested.load();
}

}  // namespace zavora
