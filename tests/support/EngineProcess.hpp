#pragma once

#include "support/TempDir.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zavora::test {

// The same end-to-end tests run the Windows engine under Wine when the
// variable ZAVORA_TEST_WINE_APP names the Windows build's app folder (the
// tests registered as "Wine.*"): the app folder is copied from there,
// "zavora-radio.exe" runs through `wine`, the window libraries are the
// ".dll" of each ".so", and a stop is SIGINT, which Wine hands to the
// program as Ctrl+C (SIGTERM would end it at once).
bool RunsUnderWine();
// The app folder the engines are copied from: the Linux build's, or the
// Windows build's under Wine.
std::filesystem::path BuiltAppDir(bool wine = RunsUnderWine());
// The file of `linux_name` ("zavora-radio", "zavora_controller.so") in the
// app folder of the engine under test.
std::string AppFileName(const std::string &linux_name, bool wine = RunsUnderWine());
// A path the engine under test wrote into an answer, as this process names
// the file: under Wine "Z:\\tmp\\x" is "/tmp/x" (drive Z: is the root).
std::string HostPath(const std::string &engine_path);

// The real engine, copied from the build's app folder into a temporary folder
// of its own and started headless there on a free port, so that tests in
// parallel never share a database or a port.
class EngineProcess {
 public:
  struct Options {
    std::vector<std::string> args = {"--headless"};
    std::vector<std::pair<std::string, std::string>> env;  // added to the environment
    bool copy_ui = true;
    // Further files of the build's app folder to copy (the window libraries).
    std::vector<std::string> app_files;
    // False for a start with a window, which prints no headless line: Start()
    // then waits until the port answers.
    bool headless_line = true;
    int port = 0;  // 0: a free port
    // Runs this program where it lies (an installed copy, a launcher)
    // instead of a copy of the build's app folder; nothing is copied.
    std::filesystem::path executable;
    // The Windows engine under Wine (RunsUnderWine() unless set).
    bool wine = RunsUnderWine();
  };

  // Copies the app into a temporary folder (unless `executable` is given);
  // Start() runs it.
  EngineProcess();
  explicit EngineProcess(Options options);
  EngineProcess(const EngineProcess &) = delete;
  EngineProcess &operator=(const EngineProcess &) = delete;
  // Stops the engine (SIGTERM, then SIGKILL after 15 s).
  ~EngineProcess();

  // Starts the engine and waits for its headless line, or for its port to
  // answer (at most 30 s). Returns false when the engine ended or was not
  // ready in time.
  bool Start();
  // SIGTERM and wait: the exit status, or -1 when it had to be killed.
  int Stop(int timeout_ms = 15000);
  // Waits for the engine to end by itself: its exit status (-1 when a signal
  // ended it), or nullopt when it still runs after `timeout_ms`.
  std::optional<int> WaitForExit(int timeout_ms);
  // SIGKILL and wait.
  void Kill();
  bool Running();

  const std::filesystem::path &AppDir() const noexcept { return app_dir_; }
  pid_t Pid() const noexcept { return pid_; }
  std::filesystem::path DataDir() const { return app_dir_ / "data"; }
  int Port() const noexcept { return port_; }
  std::string Url(const std::string &path = "/") const;
  const std::string &HeadlessLine() const noexcept { return line_; }
  // Everything the engine wrote to standard output and error so far.
  std::string Output();

 private:
  void CopyApp();

  Options options_;
  TempDir dir_;
  std::filesystem::path app_dir_;
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string output_;
  std::string line_;
  int port_ = 0;
};

}  // namespace zavora::test
