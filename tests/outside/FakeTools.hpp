#pragma once

// Desktop tools replaced by small shell scripts on PATH, so tests need no
// desktop and see exactly what each tool was given.
#include "support/TempDir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#include <algorithm>

namespace zavora::test {

// PATH is the folder of fake tools for the object's life (the test process's
// environment: tests run one at a time within a process).
class FakeTools {
 public:
  FakeTools() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", dir_.Path().c_str(), 1);
  }
  ~FakeTools() { ::setenv("PATH", old_path_.c_str(), 1); }
  FakeTools(const FakeTools &) = delete;
  FakeTools &operator=(const FakeTools &) = delete;

  // A tool that records each argument on a line of its own, prints `output`
  // and ends with `exit_code`.
  void Add(const std::string &name, int exit_code, const std::string &output = "") {
    auto path = dir_.Path() / name;
    std::string log = (dir_.Path() / (name + ".args")).string();
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << log << "'\n"
                        << ": > '" << log << ".done'\n"
                        << "echo \"$*\" >> '" << log << ".runs'\n"
                        << "printf '%s' '" << output << "'\nexit " << exit_code << "\n";
    ::chmod(path.c_str(), 0755);
    Forget(name);
  }

  // Forgets the tool's earlier runs, so that Arguments waits for the next.
  void Forget(const std::string &name) {
    std::filesystem::remove(dir_.Path() / (name + ".args.done"));
    std::filesystem::remove(dir_.Path() / (name + ".args"));
    std::filesystem::remove(dir_.Path() / (name + ".args.runs"));
  }

  // Every run so far, each run's arguments joined by blanks, sorted (tools
  // started detached may finish in any order); waits up to two seconds for
  // `count` runs.
  std::vector<std::string> Runs(const std::string &name, size_t count) const {
    std::vector<std::string> runs;
    for (int i = 0; i < 200; ++i) {
      runs.clear();
      std::ifstream in(dir_.Path() / (name + ".args.runs"));
      for (std::string line; std::getline(in, line);) runs.push_back(line);
      if (runs.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(runs.begin(), runs.end());
    return runs;
  }

  // The arguments of the tool's last run, one per line; "" when it did not
  // run within two seconds (detached tools finish after their caller).
  std::string Arguments(const std::string &name) const {
    auto log = dir_.Path() / (name + ".args");
    auto done = dir_.Path() / (name + ".args.done");
    for (int i = 0; i < 200 && !std::filesystem::exists(done); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool Ran(const std::string &name) const { return std::filesystem::exists(dir_.Path() / (name + ".args.done")); }

 private:
  std::string old_path_;
  TempDir dir_;
};

}  // namespace zavora::test
