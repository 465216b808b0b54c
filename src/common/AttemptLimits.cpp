/*
 * Carries out the guessing rule in three layers: free functions over a plain AttemptCount, books
 * that keep counts, and a limiter that ties a book to a clock. A failure goes from
 * AttemptLimiter::Failed into the book's Change, under the book's lock, and on to CountFailure.
 * CountFailure first calls ExpireAttempts, which may end the lockout run. RetryAfter reads a count
 * and turns locked_until into whole seconds. FormatAttemptCount and ParseAttemptCount carry a
 * count through a text store.
 */
#include "common/AttemptLimits.hpp"

#include <algorithm>
#include <charconv>

namespace zavora {

namespace {

std::int64_t Ms(std::chrono::seconds seconds) noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(seconds).count();
}

bool IsFresh(const AttemptCount &count) noexcept { return count.failures.empty() && count.lockouts == 0; }

}  // namespace

bool ExpireAttempts(AttemptCount &count, std::int64_t now_ms, const AttemptRules &rules) noexcept {
  const std::int64_t window = Ms(rules.window);
  // Failures are oldest first, so the first one inside the window ends the stale run. For example,
  // with a 900000 ms window at now 1000000, a failure at 50000 is dropped and one at 200000 is
  // kept.
  auto kept = std::find_if(count.failures.begin(), count.failures.end(),
                           [&](std::int64_t at) { return now_ms - at < window; });
  count.failures.erase(count.failures.begin(), kept);
  return count.failures.empty() && now_ms - count.locked_until >= window;
}

AttemptLockout CountFailure(AttemptCount &count, std::int64_t now_ms, std::size_t threshold,
                            const AttemptRules &rules) noexcept {
  // Only a key that is fresh again loses its lockout run.
  if (ExpireAttempts(count, now_ms, rules)) count.lockouts = 0;
  count.failures.push_back(now_ms);
  // Only the last `threshold` times are kept, which bounds the list.
  if (count.failures.size() > threshold)
    count.failures.erase(count.failures.begin(), count.failures.end() - std::ptrdiff_t(threshold));
  // Once locked out, a key stays in its run (each failure after a lockout
  // doubles the next) until a window passes without failures after the last
  // lockout ended.
  if (count.failures.size() < threshold && count.lockouts == 0) return {};
  // With a first lockout of 30 s, lockouts 0, 1 and 2 give 30, 60 and 120 s, and lockouts 5 gives
  // 960 s, which is capped at 900. Capping the shift at 20 keeps the product from overflowing.
  auto lockout = rules.first_lockout * (std::int64_t(1) << std::min(count.lockouts, 20u));
  lockout = std::min(lockout, rules.longest_lockout);
  count.locked_until = now_ms + Ms(lockout);
  return AttemptLockout{lockout.count(), ++count.lockouts == 1};
}

std::int64_t SecondsLocked(const AttemptCount &count, std::int64_t now_ms) noexcept {
  if (count.locked_until <= now_ms) return 0;
  // This rounds up, so 1500 ms left gives (1500 + 999) / 1000 = 2 s.
  return (count.locked_until - now_ms + 999) / 1000;
}

std::string FormatAttemptCount(const AttemptCount &count) {
  std::string text;
  for (std::int64_t at : count.failures) {
    if (!text.empty()) text += ',';
    text += std::to_string(at);
  }
  // Failures at 5 and 9 with one lockout until 40 give "5,9;1;40"; a count with no failures gives
  // ";0;0".
  return text + ";" + std::to_string(count.lockouts) + ";" + std::to_string(count.locked_until);
}

AttemptCount ParseAttemptCount(std::string_view text) noexcept {
  AttemptCount count;
  std::size_t first = text.find(';');
  std::size_t second = first == std::string_view::npos ? first : text.find(';', first + 1);
  if (second == std::string_view::npos) return {};
  auto number = [](std::string_view part, auto &value) {
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The whole part has to be a number, so an empty part or trailing text fails.
    return error == std::errc() && end == part.data() + part.size();
  };
  std::string_view failures = text.substr(0, first);
  while (!failures.empty()) {
    std::size_t comma = failures.find(',');
    std::int64_t at = 0;
    if (!number(failures.substr(0, comma), at)) return {};
    count.failures.push_back(at);
    failures = comma == std::string_view::npos ? std::string_view() : failures.substr(comma + 1);
  }
  // A bad number in any field gives a fresh count, throwing away the failures already read.
  if (!number(text.substr(first + 1, second - first - 1), count.lockouts) ||
      !number(text.substr(second + 1), count.locked_until))
    return {};
  return count;
}

MemoryAttemptBook::MemoryAttemptBook(AttemptRules rules, std::size_t sweep_above)
    : rules_(rules), sweep_above_(sweep_above) {}

AttemptCount MemoryAttemptBook::Read(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = counts_.find(key);
  return found == counts_.end() ? AttemptCount{} : found->second;
}

void MemoryAttemptBook::Change(std::string_view key, std::int64_t now_ms,
                               const std::function<void(AttemptCount &)> &change) {
  std::lock_guard<std::mutex> guard(mutex_);
  // The sweep runs only above the bound and under the same lock as the change.
  if (counts_.size() > sweep_above_) {
    for (auto entry = counts_.begin(); entry != counts_.end();)
      entry = ExpireAttempts(entry->second, now_ms, rules_) ? counts_.erase(entry) : std::next(entry);
  }
  auto found = counts_.find(key);
  if (found == counts_.end()) found = counts_.emplace(std::string(key), AttemptCount{}).first;
  change(found->second);
  // A count left fresh is dropped, so the map holds only keys with a history.
  if (IsFresh(found->second)) counts_.erase(found);
}

void MemoryAttemptBook::Forget(std::string_view key) {
  std::lock_guard<std::mutex> guard(mutex_);
  auto found = counts_.find(key);
  if (found != counts_.end()) counts_.erase(found);
}

std::int64_t AttemptLimiter::RetryAfter(std::string_view key) const {
  return SecondsLocked(book_.Read(key), clock_());
}

AttemptLockout AttemptLimiter::Failed(std::string_view key, std::size_t threshold) {
  const std::int64_t now = clock_();
  AttemptLockout lockout;
  // One clock reading serves both the book's sweep and the count.
  book_.Change(key, now, [&](AttemptCount &count) { lockout = CountFailure(count, now, threshold, rules_); });
  return lockout;
}

}  // namespace zavora
