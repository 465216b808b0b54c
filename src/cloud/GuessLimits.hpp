#pragma once

#include "common/AttemptLimits.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
// (a vault or a room) and per client address under the engine's rule for
// staff PINs (AttemptLimits): a key that collects its threshold of failures
// within the window is refused for a lockout, 30 s the first time, each
// further failure after a lockout doubling it up to 15 minutes. A key starts
// afresh a window after its last failure and lockout, or, for a target,
// after a right secret (the address keeps its count, so one known secret
// cannot clear a guessing run from there).
//
// The counts live in a book: the service's store (so that they hold across
// instances and restarts; the clock is then the wall clock every instance
// shares) or, for a limiter of its own, this process's memory.
//
// Threads: any (the book guards its counts).
class GuessLimits {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Counts in memory, on a steady clock.
  explicit GuessLimits(Clock clock = {}, GuessRules rules = {});
  // Counts in `book` under keys starting with `kind` ("vault", "room"), on
  // `clock` (milliseconds; empty: the wall clock).
  GuessLimits(AttemptBook &book, std::string kind, AttemptLimiter::Clock clock, GuessRules rules);

  // Whole seconds until both may try again; 0 when they may now.
  std::int64_t RetryAfter(std::string_view target, std::string_view address) const;
  // Counts a wrong secret for both; the longer lockout it started (0: none).
  std::int64_t Failed(std::string_view target, std::string_view address);
  void Succeeded(std::string_view target);

 private:
  std::string TargetKey(std::string_view target) const;
  std::string AddressKey(std::string_view address) const;

  GuessRules rules_;
  std::string kind_;
  std::unique_ptr<MemoryAttemptBook> own_book_;  // null with a book from outside
  mutable AttemptLimiter limiter_;
};

}  // namespace zavora::cloud
