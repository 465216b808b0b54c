#pragma once

#include "common/AttemptLimits.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zavora {

// The limits PinAttemptLimits applies.
struct PinAttemptRules {
  std::size_t user_failures = 5;
  std::size_t address_failures = 20;
  std::chrono::seconds window{15 * 60};
  std::chrono::seconds first_lockout{30};
  std::chrono::seconds longest_lockout{15 * 60};
};

// Limits on guessing staff PINs, by counting failed PINs per user and per
// client address, under the rule of AttemptLimits (common): a user or an
// address that collects its threshold of failures within the window is
// locked out, 30 s the first time, doubling with each further failure up to
// 15 minutes; a correct PIN clears the user's count, never the address's.
// Counts live in memory only: a restart clears them.
//
// Threads: any; each book guards its own counts.
class PinAttemptLimits {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Rules = PinAttemptRules;

  // An empty clock is std::chrono::steady_clock.
  explicit PinAttemptLimits(Clock clock = {}, Rules rules = Rules{});

  // Whole seconds (rounded up) until `address` and every one of `users` may
  // try a PIN again; 0 when they may now.
  std::int64_t RetryAfter(std::string_view address, const std::vector<std::string> &users) const;

  // The lockout a failure started.
  using Lockout = AttemptLockout;
  // Counts one failed PIN.
  Lockout UserFailed(std::string_view user);
  Lockout AddressFailed(std::string_view address);

  // A correct PIN: the user's count starts afresh. The address keeps its
  // count, so that one known PIN cannot clear a guessing run from there.
  void UserSucceeded(std::string_view user);

  const Rules &Limits() const noexcept { return rules_; }

 private:
  Rules rules_;
  MemoryAttemptBook users_book_;  // by lower-case user id
  MemoryAttemptBook addresses_book_;
  mutable AttemptLimiter users_;
  mutable AttemptLimiter addresses_;
};

}  // namespace zavora
