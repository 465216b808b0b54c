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
// client address. A key (a user or an address) that collects its threshold
// of failures within the window is refused for a lockout: 30 s the first
// time, and every further failure after a lockout starts the next one, twice
// as long, up to 15 minutes. A key starts afresh once a window has passed
// after its last failure and after its last lockout ended, or, for a user,
// after a correct PIN. Counts live in memory only: a restart clears them.
//
// Threads: any; one mutex guards the counts.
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
  struct Lockout {
    std::int64_t seconds = 0;  // 0: none
    bool first = false;        // the first since the key started afresh
  };
  // Counts one failed PIN.
  Lockout UserFailed(std::string_view user);
  Lockout AddressFailed(std::string_view address);

  // A correct PIN: the user's count starts afresh. The address keeps its
  // count, so that one known PIN cannot clear a guessing run from there.
  void UserSucceeded(std::string_view user);

  const Rules &Limits() const noexcept { return rules_; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Count {
    std::deque<TimePoint> failures;  // within the window, oldest first
    unsigned lockouts = 0;           // since the key started afresh
    TimePoint locked_until{};
  };
  using Counts = std::map<std::string, Count, std::less<>>;

  TimePoint Now() const;
  Lockout Failed(Counts &counts, std::string_view key, std::size_t threshold, TimePoint now);
  // Drops failures older than the window; true when the key is fresh again.
  bool Expire(Count &count, TimePoint now) const;
  static std::int64_t SecondsLeft(const Counts &counts, std::string_view key, TimePoint now);

  Clock clock_;
  Rules rules_;
  mutable std::mutex mutex_;  // guards users_ and addresses_
  Counts users_;              // by lower-case user id
  Counts addresses_;
};

}  // namespace zavora
