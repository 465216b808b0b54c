/*
 * Wraps two AttemptLimiter instances, one keyed by user and one by client address, each over its
 * own in-memory book, with the same rules and clock for both. User keys are lowered before every
 * call, so "Admin" and "admin" share one count; addresses are used exactly as given.
 */
#include "access/PinAttemptLimits.hpp"

#include "common/Text.hpp"

#include <algorithm>

namespace zavora {

namespace {

// Above this many keys a failure sweeps out the ones that are fresh again,
// so addresses that tried once long ago do not pile up.
constexpr std::size_t kSweepAbove = 256;

AttemptRules RulesOf(const PinAttemptRules &rules) {
  return AttemptRules{rules.window, rules.first_lockout, rules.longest_lockout};
}

// Adapts the time-point callback to the limiter's millisecond clock; an empty callback reads
// steady_clock::now at each call.
AttemptLimiter::Clock MsClock(PinAttemptLimits::Clock clock) {
  if (!clock) return [] { return SteadyMs(std::chrono::steady_clock::now()); };
  return [clock = std::move(clock)] { return SteadyMs(clock()); };
}

}  // namespace

PinAttemptLimits::PinAttemptLimits(Clock clock, Rules rules)
    : rules_(rules),
      users_book_(RulesOf(rules), kSweepAbove),
      addresses_book_(RulesOf(rules), kSweepAbove),
      users_(users_book_, MsClock(clock), RulesOf(rules)),
      addresses_(addresses_book_, MsClock(clock), RulesOf(rules)) {}

std::int64_t PinAttemptLimits::RetryAfter(std::string_view address, const std::vector<std::string> &users) const {
  std::int64_t wait = addresses_.RetryAfter(address);
  // The answer is the longest wait among the address and all the listed users; with no users it is
  // the address's wait alone.
  for (const std::string &user : users) wait = std::max(wait, users_.RetryAfter(LowerAscii(user)));
  return wait;
}

PinAttemptLimits::Lockout PinAttemptLimits::UserFailed(std::string_view user) {
  return users_.Failed(LowerAscii(user), rules_.user_failures);
}

PinAttemptLimits::Lockout PinAttemptLimits::AddressFailed(std::string_view address) {
  // Addresses use their own threshold, 20 failures by default against 5 per user.
  return addresses_.Failed(address, rules_.address_failures);
}

void PinAttemptLimits::UserSucceeded(std::string_view user) { users_.Succeeded(LowerAscii(user)); }

}  // namespace zavora
