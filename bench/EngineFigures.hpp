#pragma once

#include "support/EngineProcess.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// What a benchmark reads of a running engine's process from /proc.
namespace zavora::bench {

// The engine's process: the one whose executable is the copy in its folder.
inline pid_t EnginePid(const test::EngineProcess &engine) {
  const std::filesystem::path exe = engine.AppDir() / "zavora-radio";
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (!error && target == exe) return pid_t(std::stol(entry.path().filename()));
  }
  return -1;
}

// User plus system CPU time of a process, in seconds.
inline double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process, in MiB.
inline double RssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

}  // namespace zavora::bench
