#include "access/PinAttemptLimits.hpp"

#include "common/Text.hpp"

#include <algorithm>

namespace zavora {

namespace {

// Above this many keys a failure sweeps out the ones that are fresh again,
// so addresses that tried once long ago do not pile up.
constexpr std::size_t kSweepAbove = 256;

std::int64_t WholeSeconds(std::chrono::steady_clock::duration duration) {
  using namespace std::chrono;
  return std::int64_t(ceil<seconds>(duration).count());
}

}  // namespace

PinAttemptLimits::PinAttemptLimits(Clock clock, Rules rules) : clock_(std::move(clock)), rules_(rules) {}

PinAttemptLimits::TimePoint PinAttemptLimits::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::int64_t PinAttemptLimits::SecondsLeft(const Counts &counts, std::string_view key, TimePoint now) {
  auto found = counts.find(key);
  if (found == counts.end() || found->second.locked_until <= now) return 0;
  return WholeSeconds(found->second.locked_until - now);
}

std::int64_t PinAttemptLimits::RetryAfter(std::string_view address, const std::vector<std::string> &users) const {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> guard(mutex_);
  std::int64_t wait = SecondsLeft(addresses_, address, now);
  for (const std::string &user : users) wait = std::max(wait, SecondsLeft(users_, LowerAscii(user), now));
  return wait;
}

bool PinAttemptLimits::Expire(Count &count, TimePoint now) const {
  while (!count.failures.empty() && now - count.failures.front() >= rules_.window) count.failures.pop_front();
  return count.failures.empty() && now - count.locked_until >= rules_.window;
}

PinAttemptLimits::Lockout PinAttemptLimits::Failed(Counts &counts, std::string_view key, std::size_t threshold,
                                                   TimePoint now) {
  if (counts.size() > kSweepAbove) {
    for (auto entry = counts.begin(); entry != counts.end();)
      entry = Expire(entry->second, now) ? counts.erase(entry) : std::next(entry);
  }
  auto found = counts.find(key);
  if (found == counts.end()) found = counts.emplace(std::string(key), Count{}).first;
  Count &count = found->second;
  if (Expire(count, now)) count.lockouts = 0;
  count.failures.push_back(now);
  while (count.failures.size() > threshold) count.failures.pop_front();
  // Once locked out, a key stays in its run (each failure after a lockout
  // doubles the next) until a window passes without failures after the last
  // lockout ended.
  if (count.failures.size() < threshold && count.lockouts == 0) return {};
  auto lockout = rules_.first_lockout * (std::int64_t(1) << std::min(count.lockouts, 20u));
  lockout = std::min(lockout, rules_.longest_lockout);
  count.locked_until = now + lockout;
  return Lockout{lockout.count(), ++count.lockouts == 1};
}

PinAttemptLimits::Lockout PinAttemptLimits::UserFailed(std::string_view user) {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> guard(mutex_);
  return Failed(users_, LowerAscii(user), rules_.user_failures, now);
}

PinAttemptLimits::Lockout PinAttemptLimits::AddressFailed(std::string_view address) {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> guard(mutex_);
  return Failed(addresses_, address, rules_.address_failures, now);
}

void PinAttemptLimits::UserSucceeded(std::string_view user) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = users_.find(LowerAscii(user));
  if (found != users_.end()) users_.erase(found);
}

}  // namespace zavora
