#include "startup/Host.hpp"

#include "common/Text.hpp"
#include "outside/FolderAccess.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zavora {

namespace {

// Written by the signal handler, read by HeadlessWait.
int g_stop_pipe[2] = {-1, -1};
std::atomic<bool> g_stop_requested{false};

void OnStopSignal(int) {
  g_stop_requested.store(true);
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
  if (error) exe = std::filesystem::current_path() / "zavora-radio";
  return exe;
}

std::filesystem::path AppDirectory() {
  return RunningExecutable().parent_path();
}

AppFolders FindAppFolders(const std::filesystem::path &app_dir) {
  const auto variable = [](const char *name) {
    const char *value = std::getenv(name);
    return std::string(value ? value : "");
  };
  FolderFacts facts;
  facts.app_dir = app_dir;
  facts.app_dir_writable = FolderIsWritable(app_dir);
  std::error_code ignored;
  facts.packaged = std::filesystem::exists(app_dir / kPackageMarkFile, ignored);
  facts.data_dir_env = Trim(variable(kDataDirVariable));
  if (!facts.data_dir_env.empty()) facts.data_dir_env = std::filesystem::absolute(facts.data_dir_env, ignored).string();
  facts.xdg_data_home = variable("XDG_DATA_HOME");
  facts.home = variable("HOME");
  return ChooseAppFolders(facts);
}

std::string LocalAddress(std::uint16_t port) { return Format("http://127.0.0.1:%d/", int(port)); }

bool IsHeadless(const std::vector<std::string> &args, const char *headless_env) {
  for (const std::string &arg : args) {
    std::string value = LowerAscii(Trim(arg));
    if (value == "--headless" || value == "--headless-server" || value == "--server-only") return true;
  }
  return headless_env && UpperAscii(headless_env) == "1";
}

std::uint16_t PortFromUrl(std::string_view address, std::uint16_t fallback) {
  size_t scheme = address.find("://");
  if (scheme != std::string_view::npos) address.remove_prefix(scheme + 3);
  size_t colon = address.find(':');
  if (colon == std::string_view::npos) return fallback;
  address.remove_prefix(colon + 1);
  size_t slash = address.find('/');
  if (slash != std::string_view::npos) address = address.substr(0, slash);
  auto number = ParseInt(address);
  if (!number || *number < 1 || *number > 65535) return fallback;
  return std::uint16_t(*number);
}

bool ProbeLocalPort(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

std::string WaitForServer(const std::string &address, int budget_ms) {
  std::uint16_t base = PortFromUrl(address, kFallbackPort);
  for (int elapsed = 0; elapsed < budget_ms; elapsed += 40) {
    for (int i = 0; i < 16; ++i) {
      std::uint16_t port = std::uint16_t(base + i);
      if (ProbeLocalPort(port)) return LocalAddress(port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  return address;
}

std::uint16_t ConfiguredPort(const char *port_env) {
  if (!port_env) return kConfiguredPort;
  auto number = ParseInt(port_env);
  if (!number || *number < 1 || *number > 65535) return kConfiguredPort;
  return std::uint16_t(*number);
}

bool ListenOnLoopbackOnly(const char *listen_env, bool lan_access) {
  const std::string value = LowerAscii(Trim(listen_env ? listen_env : ""));
  if (value.empty()) return !lan_access;
  if (value == "loopback") return true;
  if (value == "all") return false;
  throw std::invalid_argument("ZAVORA_LISTEN must be \"all\" or \"loopback\", not \"" + value + "\".");
}

void InstallStopSignals() {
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
    std::this_thread::sleep_for(timeout);
  }
  return g_stop_requested.load();
}

void HeadlessWait(const std::string &address) {
  std::printf("[ZavoraCode] Local engine listening at %s\n", address.c_str());
  std::fflush(stdout);
  while (!WaitForStopRequest(std::chrono::milliseconds(1000))) {
  }
}

}  // namespace zavora
