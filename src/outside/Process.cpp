/*
 * Starts other programs on POSIX with posix_spawn. FindProgram resolves a name the way a PATH
 * lookup does. RunProcess runs a child with stdin from /dev/null and stdout and stderr merged into
 * one pipe, reading until end of file and ending the child's process group once the timeout
 * passes. SpawnDetached starts a program in a new session through a short-lived intermediate
 * child. ReplaceProcess swaps the running program for another with execv. Children started by
 * RunProcess and SpawnDetached get default signal handling from SpawnAttributes.
 */
#include "outside/Process.hpp"

#include "common/Time.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The current environment, passed unchanged to each spawned child.
extern char **environ;

namespace zavora {

namespace {

bool IsExecutableFile(const std::string &path) {
  struct stat st {};
  // Both a regular file and execute permission are required, so a directory bearing the program's
  // name is skipped.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char *> ArgvPointers(const std::vector<std::string> &argv) {
  std::vector<char *> pointers;
  pointers.reserve(argv.size() + 1);
  // exec takes char* without writing through it; the pointers stay valid only while `argv` is
  // unchanged, and the closing null is the terminator exec needs.
  for (const std::string &arg : argv) pointers.push_back(const_cast<char *>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Spawn attributes that give the child default signal handling: the engine
// ignores SIGPIPE, and ignored signals would otherwise stay ignored in it.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // POSIX_SPAWN_SETPGROUP with group 0 makes the child lead a new process group, so kill(-pid)
    // reaches it and everything it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal, or a failed waitpid, gives -1; only EINTR is retried.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<std::string> FindProgram(const std::string &program) {
  if (program.empty()) return std::nullopt;
  // A name containing a slash is a path, relative or absolute, and PATH is not searched.
  if (program.find('/') != std::string::npos)
    return IsExecutableFile(program) ? std::optional<std::string>(program) : std::nullopt;
  const char *path = std::getenv("PATH");
  // With PATH unset, a fixed list of common directories is searched.
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The <= lets a trailing colon yield one last empty entry, which like any empty entry means the
  // current directory. Example: PATH "/usr/bin:" tries /usr/bin/prog, then ./prog.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

ProcessResult RunProcess(const std::vector<std::string> &argv, std::chrono::milliseconds timeout,
                         std::size_t max_output) {
  ProcessResult result;
  // An empty argv or an unknown program returns with started false and nothing run.
  if (argv.empty()) return result;
  auto program = FindProgram(argv[0]);
  if (!program) return result;

  int pipe_fds[2];
  // O_CLOEXEC keeps both ends out of the child, except the write end dup2 copies onto descriptors
  // 1 and 2, which do not inherit the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  SpawnAttributes attributes;
  auto args = ArgvPointers(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program->c_str(), &actions, &attributes.attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  result.started = true;

  const std::uint64_t deadline = MonotonicMs() + std::uint64_t(timeout.count());
  std::uint64_t kill_at = 0;
  char buf[65536];
  for (;;) {
    std::uint64_t now = MonotonicMs();
    // At the deadline SIGTERM goes to the child's group and to the child, and SIGKILL follows 1000
    // ms later if the loop is still running.
    if (!result.timed_out && now >= deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGTERM);
      ::kill(pid, SIGTERM);
      kill_at = now + 1000;
    }
    if (result.timed_out && kill_at && now >= kill_at) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      kill_at = 0;
    }
    std::uint64_t wake = result.timed_out ? (kill_at ? kill_at : now + 1000) : deadline;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // poll waits until the next deadline but at most 1000 ms, so the timers above are rechecked at
    // least every second.
    int ready = ::poll(&pfd, 1, int(std::min<std::uint64_t>(wake > now ? wake - now : 0, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (result.timed_out && !kill_at) break;  // killed; its pipe may be held by grandchildren
      continue;
    }
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output beyond max_output is still read and discarded, so the child never blocks on a full
    // pipe. Example: with max_output 100 and two 64-byte reads, the second keeps 36 bytes.
    if (result.output.size() < max_output)
      result.output.append(buf, std::min<size_t>(size_t(n), max_output - result.output.size()));
  }
  ::close(pipe_fds[0]);
  // The loop can end at end of file right after SIGTERM; this SIGKILL makes sure the child is gone
  // before waitpid.
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  int code = WaitChild(pid);
  // A timed-out run reports -1 whatever status the killed child left.
  result.exit_code = result.timed_out ? -1 : code;
  return result;
}

std::string ReplaceProcess(const std::string &program, const std::vector<std::string> &argv) {
  if (argv.empty()) return "No program arguments were given.";
  std::vector<char *> pointers = ArgvPointers(argv);
  // Buffered output would be lost with the old program's memory.
  std::fflush(nullptr);
  ::execv(program.c_str(), pointers.data());
  return std::strerror(errno);
}

bool SpawnDetached(const std::vector<std::string> &argv) {
  if (argv.empty()) return false;
  auto program = FindProgram(argv[0]);
  if (!program) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  SpawnAttributes attributes;
  // These flags replace the constructor's: SETSID in place of SETPGROUP puts the program in a new
  // session, apart from the engine's terminal and process group.
  posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  auto args = ArgvPointers(argv);
  // An intermediate child starts the program and exits at once, so the
  // program is adopted by init and never lingers as a zombie of the engine.
  pid_t middle = ::fork();
  if (middle < 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  if (middle == 0) {
    pid_t pid;
    int rc = posix_spawn(&pid, program->c_str(), &actions, &attributes.attr, args.data(), environ);
    ::_exit(rc == 0 ? 0 : 1);
  }
  // The parent frees its own copy of the actions; the intermediate child's copy ends with it.
  posix_spawn_file_actions_destroy(&actions);
  // True only when the intermediate child reports that posix_spawn succeeded; the program's own
  // exit status is never seen.
  return WaitChild(middle) == 0;
}

}  // namespace zavora
