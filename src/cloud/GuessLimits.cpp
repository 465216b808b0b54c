/*
 * Limits guesses on two keys per attempt, one for the target and one for the client address, and
 * answers with the longer of their two waits. A limiter built without a book counts in a
 * MemoryAttemptBook of its own on a steady clock. One given a shared book counts there on the wall
 * clock, under keys prefixed by its kind.
 */
#include "cloud/GuessLimits.hpp"

#include <algorithm>

namespace zavora::cloud {

namespace {

// Above this many keys a failure sweeps out the ones that are fresh again.
constexpr std::size_t kSweepAbove = 1024;

AttemptRules RulesOf(const GuessRules &rules) {
  return AttemptRules{rules.window, rules.first_lockout, rules.longest_lockout};
}

AttemptLimiter::Clock SteadyClock(GuessLimits::Clock clock) {
  // An empty clock reads steady_clock now; either way the time points become milliseconds for the
  // limiter.
  if (!clock) return [] { return SteadyMs(std::chrono::steady_clock::now()); };
  return [clock = std::move(clock)] { return SteadyMs(clock()); };
}

// Wall-clock milliseconds since the epoch, so instances sharing one book agree on the time.
AttemptLimiter::Clock WallClock(AttemptLimiter::Clock clock) {
  if (clock) return clock;
  return [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
}

}  // namespace

// own_book_ is declared before limiter_, so the book exists when limiter_ takes a reference to it.
GuessLimits::GuessLimits(Clock clock, GuessRules rules)
    : rules_(rules),
      own_book_(std::make_unique<MemoryAttemptBook>(RulesOf(rules), kSweepAbove)),
      limiter_(*own_book_, SteadyClock(std::move(clock)), RulesOf(rules)) {}

// own_book_ stays null; the limiter uses the outside book.
GuessLimits::GuessLimits(AttemptBook &book, std::string kind, AttemptLimiter::Clock clock, GuessRules rules)
    : rules_(rules), kind_(std::move(kind)), limiter_(book, WallClock(std::move(clock)), RulesOf(rules)) {}

// Kind "vault" and target "x" give "vault target x"; the memory limiter's empty kind gives "
// target x".
std::string GuessLimits::TargetKey(std::string_view target) const { return kind_ + " target " + std::string(target); }

std::string GuessLimits::AddressKey(std::string_view address) const {
  return kind_ + " address " + std::string(address);
}

std::int64_t GuessLimits::RetryAfter(std::string_view target, std::string_view address) const {
  return std::max(limiter_.RetryAfter(TargetKey(target)), limiter_.RetryAfter(AddressKey(address)));
}

std::int64_t GuessLimits::Failed(std::string_view target, std::string_view address) {
  // Both arguments of std::max are evaluated, so each wrong secret counts against both the target
  // and the address.
  return std::max(limiter_.Failed(TargetKey(target), rules_.target_failures).seconds,
                  limiter_.Failed(AddressKey(address), rules_.address_failures).seconds);
}

// Only the target's count is cleared; the address keeps its failures.
void GuessLimits::Succeeded(std::string_view target) { limiter_.Succeeded(TargetKey(target)); }

}  // namespace zavora::cloud
