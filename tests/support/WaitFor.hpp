#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zavora::test {

// Polls `condition` every 100 ms until it holds or `limit` has passed: its
// last answer.
inline bool WaitFor(const std::function<bool()> &condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

}  // namespace zavora::test
