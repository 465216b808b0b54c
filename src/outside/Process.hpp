#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string>
#include <vector>

// Child processes, always started with an argument list: no shell ever parses
// a command line, so no character of an argument has a meaning of its own.
namespace zavora {

struct ProcessResult {
  bool started = false;    // false: the program was not found or could not start
  bool timed_out = false;  // ended by the time limit (terminated, then killed)
  int exit_code = -1;      // the exit status; -1 when killed by a signal
  std::string output;      // standard output and standard error, merged
};

// The full path of `program` found through PATH (or as given when it holds a
// "/" and is executable); nullopt when there is none.
std::optional<std::string> FindProgram(const std::string &program);

// Runs argv[0] with the arguments and waits for it, at most `timeout`; on
// time-out the child gets SIGTERM, then SIGKILL after a second. Standard
// input is /dev/null. Output beyond `max_output` bytes is read and dropped.
// The child starts with default signal dispositions and an empty mask.
ProcessResult RunProcess(const std::vector<std::string> &argv, std::chrono::milliseconds timeout,
                         std::size_t max_output = 16u << 20);

// Replaces the running program with `program`, given `argv` (argv[0] as
// the program sees it), in the same process: same process id, same
// environment. Returns only when the exec failed, with the system's reason.
// Descriptors opened without close-on-exec stay open in the new program.
std::string ReplaceProcess(const std::string &program, const std::vector<std::string> &argv);

// Starts argv[0] detached (its own session, no waiting, no zombie left
// behind), its output discarded. False when it could not be started.
bool SpawnDetached(const std::vector<std::string> &argv);

}  // namespace zavora
