/*
 * Launches the engine, or any given program, as a child process with posix_spawn, pipes its output
 * back and stops it. Without an executable, the constructor copies the built app into a temporary
 * folder, using the Linux build or, when Wine is selected, the Windows build. Start builds the
 * environment and arguments, spawns the child, and then waits up to 30 s for either the headless
 * line announcing the address or the port to accept connections. Output drains the pipe without
 * blocking; Running, WaitForExit, Stop and Kill reap the child and set pid_ to -1, which turns
 * later calls into no-ops.
 */
#include "support/EngineProcess.hpp"

#include "support/HttpClient.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zavora::test {

namespace {
// The port is read after the last colon that follows this prefix.
constexpr const char *kHeadlessPrefix = "[ZavoraCode] Local engine listening at ";
constexpr const char *kWineProgram = "/usr/bin/wine";

// An unset or empty variable both return nullptr, and that turns Wine off.
const char *WineAppDir() {
  const char *dir = std::getenv("ZAVORA_TEST_WINE_APP");
  return dir && *dir ? dir : nullptr;
}

// Skips every test of the program when the Windows engine it is to run
// under Wine has not been built (`make windows`, or `make test`).
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!RunsUnderWine()) return;
    if (!std::filesystem::exists(BuiltAppDir() / "zavora-radio.exe"))
      GTEST_SKIP() << "No Windows engine in " << BuiltAppDir() << " (make windows builds it).";
    if (::access(kWineProgram, X_OK) != 0) GTEST_SKIP() << "Wine is not installed.";
  }
};
// This registers the environment during static initialisation; gtest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment *const g_wine_environment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

// Returns true only when a TCP connect to the loopback port succeeds; the socket is closed at once
// and no data is sent.
bool PortAnswers(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(std::uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}
}  // namespace

bool RunsUnderWine() { return WineAppDir() != nullptr; }

// The Wine folder is used only when it is both requested and set; otherwise the compile-time build
// folder is used.
std::filesystem::path BuiltAppDir(bool wine) {
  return wine && WineAppDir() ? std::filesystem::path(WineAppDir()) : std::filesystem::path(ZAVORA_APP_DIR);
}

// For Wine, zavora-radio becomes zavora-radio.exe, libx.so becomes libx.dll, and any other name is
// unchanged. A name of just .so fails the length check and is not renamed.
std::string AppFileName(const std::string &linux_name, bool wine) {
  if (!wine) return linux_name;
  if (linux_name == "zavora-radio") return "zavora-radio.exe";
  if (linux_name.size() > 3 && linux_name.compare(linux_name.size() - 3, 3, ".so") == 0)
    return linux_name.substr(0, linux_name.size() - 3) + ".dll";
  return linux_name;
}

// Under Wine, Z:\tmp\a becomes /tmp/a. Only a Z drive prefix, in either case, is removed; other
// drive letters are kept.
std::string HostPath(const std::string &engine_path) {
  if (!RunsUnderWine()) return engine_path;
  std::string path = engine_path;
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  for (char &c : path)
    if (c == '\\') c = '/';
  return path;
}

EngineProcess::EngineProcess() : EngineProcess(Options{}) {}

// When an executable is given, its folder counts as the app folder and nothing is copied.
EngineProcess::EngineProcess(Options options) : options_(std::move(options)) {
  if (!options_.executable.empty()) {
    app_dir_ = options_.executable.parent_path();
    return;
  }
  app_dir_ = dir_.Path() / "app";
  CopyApp();
}

EngineProcess::~EngineProcess() {
  if (pid_ > 0) Stop();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// copy_file throws when the target already exists, so this works only on the fresh folder made by
// the constructor.
void EngineProcess::CopyApp() {
  namespace fs = std::filesystem;
  fs::create_directories(app_dir_);
  fs::path source = BuiltAppDir(options_.wine);
  const std::string exe = AppFileName("zavora-radio", options_.wine);
  fs::copy_file(source / exe, app_dir_ / exe);
  for (const std::string &file : options_.app_files)
    fs::copy_file(source / AppFileName(file, options_.wine), app_dir_ / AppFileName(file, options_.wine));
  if (options_.copy_ui && fs::exists(source / "ui"))
    fs::copy(source / "ui", app_dir_ / "ui", fs::copy_options::recursive);
}

bool EngineProcess::Start() {
  // The port is picked only once and then kept across restarts.
  if (options_.port == 0) options_.port = FreePort();
  // A restart reads the new run's output only.
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
  output_.clear();
  line_.clear();
  port_ = 0;
  int pipe_fds[2];
  // Both ends are close-on-exec. The dup2 actions give the child fresh descriptors 1 and 2 without
  // that flag, so the pipe reaches the child only as its stdout and stderr.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

  std::vector<std::string> env_strings;
  for (char **e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("ZAVORA_", 0) == 0) continue;  // only what the test sets
    // A variable the test sets replaces the inherited one (getenv would see
    // the first of two).
    bool replaced = false;
    // For example, an options entry named PATH drops the inherited PATH=... entry.
    for (const auto &option : options_.env) replaced = replaced || entry.rfind(option.first + "=", 0) == 0;
    if (replaced) continue;
    env_strings.push_back(entry);
  }
  env_strings.push_back("ZAVORA_PORT=" + std::to_string(options_.port));
  for (const auto &[name, value] : options_.env) env_strings.push_back(name + "=" + value);
  std::vector<char *> envp;
  for (auto &entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string exe =
      (options_.executable.empty() ? app_dir_ / AppFileName("zavora-radio", options_.wine) : options_.executable).string();
  std::vector<std::string> arg_strings = {exe};
  if (options_.wine) {
    // Under Wine the argument list becomes the Wine program, the .exe path and then the options'
    // arguments.
    arg_strings.insert(arg_strings.begin(), kWineProgram);
    exe = kWineProgram;
  }
  arg_strings.insert(arg_strings.end(), options_.args.begin(), options_.args.end());
  std::vector<char *> argv;
  for (auto &arg : arg_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    return false;
  }
  out_fd_ = pipe_fds[0];

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pass drains the pipe, so a chatty child is not blocked on a full pipe, and it notices a
  // child that has already ended.
  if (!options_.headless_line) {
    while (std::chrono::steady_clock::now() < deadline) {
      Output();
      if (!Running()) return false;
      if (PortAnswers(options_.port)) {
        port_ = options_.port;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  while (std::chrono::steady_clock::now() < deadline) {
    size_t pos = output_.find(kHeadlessPrefix);
    if (pos != std::string::npos) {
      size_t end = output_.find('\n', pos);
      if (end != std::string::npos) {
        line_ = output_.substr(pos, end - pos);
        std::string address = line_.substr(std::strlen(kHeadlessPrefix));
        size_t colon = address.rfind(':');
        port_ = std::atoi(address.c_str() + colon + 1);
        return port_ > 0;
      }
    }
    pollfd pfd{out_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) > 0) {
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) return false;  // the engine ended
      output_.append(buf, size_t(n));
    }
  }
  return false;
}

// Reads everything that is ready at once (the poll timeout is 0) and returns all output since the
// last Start.
std::string EngineProcess::Output() {
  if (out_fd_ >= 0) {
    for (;;) {
      pollfd pfd{out_fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 0) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, size_t(n));
    }
  }
  return output_;
}

bool EngineProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Reaps a child that has ended and clears pid_, so a second Running call returns false without
  // calling waitpid.
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Returns nullopt when there is no child or it has not ended by the deadline, the exit code after
// a normal exit, and -1 when a signal ended it.
std::optional<int> EngineProcess::WaitForExit(int timeout_ms) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      Output();
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

int EngineProcess::Stop(int timeout_ms) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, options_.wine ? SIGINT : SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      Output();
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // When the deadline passes, Kill forces the end and the result is -1.
  Kill();
  return -1;
}

void EngineProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  Output();
}

// port_ stays 0 until Start has found the port, so an earlier URL names port 0.
std::string EngineProcess::Url(const std::string &path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace zavora::test
