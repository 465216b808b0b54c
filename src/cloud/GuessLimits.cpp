#include "cloud/GuessLimits.hpp"

#include <algorithm>

namespace zavora::cloud {

namespace {

// Above this many keys a failure sweeps out the ones that are fresh again.
constexpr std::size_t kSweepAbove = 1024;

std::int64_t WholeSeconds(std::chrono::steady_clock::duration duration) {
  return std::int64_t(std::chrono::ceil<std::chrono::seconds>(duration).count());
}

}  // namespace

GuessLimits::GuessLimits(Clock clock, GuessRules rules) : clock_(std::move(clock)), rules_(rules) {}

GuessLimits::TimePoint GuessLimits::Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

std::int64_t GuessLimits::SecondsLeft(const Counts &counts, std::string_view key, TimePoint now) {
  auto found = counts.find(key);
  if (found == counts.end() || found->second.locked_until <= now) return 0;
  return WholeSeconds(found->second.locked_until - now);
}

std::int64_t GuessLimits::RetryAfter(std::string_view target, std::string_view address) const {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> guard(mutex_);
  return std::max(SecondsLeft(targets_, target, now), SecondsLeft(addresses_, address, now));
}

bool GuessLimits::Expire(Count &count, TimePoint now) const {
  while (!count.failures.empty() && now - count.failures.front() >= rules_.window) count.failures.pop_front();
  return count.failures.empty() && now - count.locked_until >= rules_.window;
}

std::int64_t GuessLimits::Fail(Counts &counts, std::string_view key, std::size_t threshold, TimePoint now) {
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
  if (count.failures.size() < threshold && count.lockouts == 0) return 0;
  auto lockout = rules_.first_lockout * (std::int64_t(1) << std::min(count.lockouts, 20u));
  lockout = std::min(lockout, rules_.longest_lockout);
  count.locked_until = now + lockout;
  ++count.lockouts;
  return lockout.count();
}

std::int64_t GuessLimits::Failed(std::string_view target, std::string_view address) {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> guard(mutex_);
  return std::max(Fail(targets_, target, rules_.target_failures, now),
                  Fail(addresses_, address, rules_.address_failures, now));
}

void GuessLimits::Succeeded(std::string_view target) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = targets_.find(target);
  if (found != targets_.end()) targets_.erase(found);
}

}  // namespace zavora::cloud
