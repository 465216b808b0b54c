#pragma once

#include "suite/SuiteCore.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zavora {

// One update check thread ("zavora-bg"): waits 1.2 s, runs the background
// pass once and ends. Owned by the manager, which reaps finished ones and
// joins the rest before it goes: the wait ends at once when the core's stop
// signal is raised, and the pass is then skipped, so no thread outlives the
// manager and shutdown never waits out the delay.
class TZavoraBgThread {
 public:
  static constexpr std::chrono::milliseconds kDelay{1200};

  // Starts the thread.
  TZavoraBgThread(SuiteCore &core, std::function<void()> pass, std::chrono::milliseconds delay = kDelay);
  TZavoraBgThread(const TZavoraBgThread &) = delete;
  TZavoraBgThread &operator=(const TZavoraBgThread &) = delete;
  // Waits for the thread to end: raise the core's stop signal first.
  ~TZavoraBgThread();

  bool Finished() const noexcept { return finished_.load(); }

 private:
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace zavora
