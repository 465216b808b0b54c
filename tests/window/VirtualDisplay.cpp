/*
 * Runs a private X display for window tests. The constructor checks that the X tools are
 * installed, starts Xvfb, reads back the display number it chose, then starts openbox and waits
 * until wmctrl sees it. Later calls go through Run, which prefixes env DISPLAY=:N. Failure at any
 * step leaves only a reason in unavailable_.
 */
#include "window/VirtualDisplay.hpp"

#include "outside/Process.hpp"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace zavora::test {

namespace {

constexpr std::chrono::seconds kToolTimeout{20};

// Starts argv[0] (found through PATH) with the file descriptor `pass_fd`, if
// any, as descriptor 3; -1 when it could not start.
pid_t Spawn(const std::vector<std::string> &argv, int pass_fd = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input, output and error go to /dev/null, so child output never mixes with the test's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 in the child clears close-on-exec on descriptor 3, so the pipe end survives exec although
  // the pipe was made with O_CLOEXEC.
  if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
  std::vector<char *> args;
  for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void End(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  // Allows up to 100 × 20 ms = 2 s after SIGTERM, then kills and waits so the child is reaped
  // either way.
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  for (const char *program : {"Xvfb", "openbox", "wmctrl", "xdotool", "import"}) {
    if (!FindProgram(program)) {
      unavailable_ = std::string(program) + " is not installed";
      return;
    }
  }
  // The server picks a free display number and writes it to descriptor 3.
  int number_pipe[2];
  // The parent closes its write end after spawning, so a server that exits makes read return 0.
  if (::pipe2(number_pipe, O_CLOEXEC) != 0) {
    unavailable_ = "no pipe";
    return;
  }
  server_ = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                  number_pipe[1]);
  ::close(number_pipe[1]);
  std::string number;
  // At most 200 polls of 100 ms, about 20 s. Stops early if Spawn failed, on end of file, or once
  // a full line such as "99\n" arrives, which trims to ":99".
  for (int waited = 0; server_ > 0 && waited < 200; ++waited) {
    pollfd pfd{number_pipe[0], POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buf[32];
    ssize_t n = ::read(number_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, size_t(n));
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(number_pipe[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  if (number.empty()) {
    unavailable_ = "Xvfb did not start";
    return;
  }
  name_ = ":" + number;
  window_manager_ = Spawn({"env", "DISPLAY=" + name_, "openbox", "--sm-disable"});
  for (int i = 0; i < 200; ++i) {
    // wmctrl -m succeeds only once a window manager runs; up to 200 × 50 ms = 10 s.
    if (Run({"wmctrl", "-m"})) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  unavailable_ = "openbox did not start";
}

VirtualDisplay::~VirtualDisplay() {
  End(window_manager_);
  End(server_);
}

bool VirtualDisplay::Run(std::vector<std::string> argv, std::string *output) const {
  // For example {"wmctrl", "-l"} runs as env DISPLAY=:99 wmctrl -l.
  argv.insert(argv.begin(), {"env", "DISPLAY=" + name_});
  ProcessResult result = RunProcess(argv, kToolTimeout);
  if (output) *output = result.output;
  return result.started && !result.timed_out && result.exit_code == 0;
}

std::optional<std::string> VirtualDisplay::WaitForWindow(const std::string &title,
                                                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The do-while makes one pass even with a zero timeout, which HasNoWindow relies on; a failed
  // wmctrl leaves the list empty.
  do {
    std::string list;
    Run({"wmctrl", "-l"}, &list);
    // "0x00400003  0 host Title"
    for (size_t start = 0; start < list.size();) {
      size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      std::string line = list.substr(start, end - start);
      if (line.find(title) != std::string::npos) return line.substr(0, line.find(' '));
      start = end + 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

bool VirtualDisplay::HasNoWindow(const std::string &title) const {
  return !WaitForWindow(title, std::chrono::milliseconds(0));
}

bool VirtualDisplay::Click(const std::string &id, int x, int y) const {
  // xdotool wants a decimal id: "0x00400003" read as hex is 4194307.
  const std::string window = std::to_string(std::stoul(id, nullptr, 16));
  // --sync waits until the window is active before the pointer moves to (x, y) relative to it.
  return Run({"xdotool", "windowactivate", "--sync", window, "mousemove", "--window", window, std::to_string(x),
              std::to_string(y), "click", "1"});
}

bool VirtualDisplay::Screenshot(const std::filesystem::path &file) const {
  std::filesystem::create_directories(file.parent_path());
  return Run({"import", "-window", "root", file.string()});
}

}  // namespace zavora::test
