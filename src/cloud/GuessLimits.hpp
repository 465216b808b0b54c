#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace zavora::cloud {

struct GuessRules {
  std::size_t target_failures = 10;
  std::size_t address_failures = 30;
  std::chrono::seconds window{15 * 60};
  std::chrono::seconds first_lockout{30};
  std::chrono::seconds longest_lockout{15 * 60};
};

// Limits on guessing a vault's proof or a room's passkey, counted per target
// (a vault or a room) and per client address, the way the engine limits
// staff PINs: a key that collects its threshold of failures within the
// window is refused for a lockout, 30 s the first time, each further failure
// after a lockout doubling it up to 15 minutes. A key starts afresh a window
// after its last failure and lockout, or, for a target, after a right secret
// (the address keeps its count, so one known secret cannot clear a guessing
// run from there). Counts live in memory: a restart clears them.
//
// Threads: any; one mutex guards the counts.
class GuessLimits {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit GuessLimits(Clock clock = {}, GuessRules rules = {});

  // Whole seconds until both may try again; 0 when they may now.
  std::int64_t RetryAfter(std::string_view target, std::string_view address) const;
  // Counts a wrong secret for both; the longer lockout it started (0: none).
  std::int64_t Failed(std::string_view target, std::string_view address);
  void Succeeded(std::string_view target);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Count {
    std::deque<TimePoint> failures;  // within the window, oldest first
    unsigned lockouts = 0;
    TimePoint locked_until{};
  };
  using Counts = std::map<std::string, Count, std::less<>>;

  TimePoint Now() const;
  std::int64_t Fail(Counts &counts, std::string_view key, std::size_t threshold, TimePoint now);
  bool Expire(Count &count, TimePoint now) const;
  static std::int64_t SecondsLeft(const Counts &counts, std::string_view key, TimePoint now);

  Clock clock_;
  GuessRules rules_;
  mutable std::mutex mutex_;  // guards targets_ and addresses_
  Counts targets_;
  Counts addresses_;
};

}  // namespace zavora::cloud
