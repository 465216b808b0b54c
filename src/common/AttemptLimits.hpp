#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The one rule for limiting guesses (staff PINs in the engine; vault proofs,
// room passkeys and the operator's token in the service), with the counts
// kept wherever the caller keeps them.
//
// A key (a user, a vault, a room, an address) that collects its threshold
// of failures within the window is refused for a lockout: 30 s the first
// time, and every further failure after a lockout starts the next one,
// twice as long, up to 15 minutes. Doubling on every failure after a
// lockout (not only at the threshold) is what makes a slow guessing run pay
// more each time. A key starts afresh once a window has passed after its
// last failure and after its last lockout ended, or when its owner forgets
// it (a right secret for a user or a target; never for an address, so one
// known secret cannot clear a guessing run from there).
namespace zavora {

struct AttemptRules {
  std::chrono::seconds window{15 * 60};
  std::chrono::seconds first_lockout{30};
  std::chrono::seconds longest_lockout{15 * 60};
};

// One key's record, as plain values so that a database can keep it in a
// row. Times are milliseconds on the limiter's clock.
struct AttemptCount {
  std::vector<std::int64_t> failures;  // within the window, oldest first
  unsigned lockouts = 0;               // since the key started afresh
  std::int64_t locked_until = 0;
};

struct AttemptLockout {
  std::int64_t seconds = 0;  // 0: none
  bool first = false;        // the first since the key started afresh
};

// Drops failures older than the window; true when the key is fresh again.
bool ExpireAttempts(AttemptCount &count, std::int64_t now_ms, const AttemptRules &rules) noexcept;
// Counts one failure against `threshold`: the lockout it started.
AttemptLockout CountFailure(AttemptCount &count, std::int64_t now_ms, std::size_t threshold,
                            const AttemptRules &rules) noexcept;
// Whole seconds (rounded up) until the key may try again; 0 when it may now.
std::int64_t SecondsLocked(const AttemptCount &count, std::int64_t now_ms) noexcept;

// "t1,t2,...;lockouts;locked_until": a count as one line of text, for a
// store. ParseAttemptCount answers a fresh count for text it cannot read.
std::string FormatAttemptCount(const AttemptCount &count);
AttemptCount ParseAttemptCount(std::string_view text) noexcept;

// Where counts are kept: each call one atomic step, so that limiters in
// several processes sharing one book count every failure once.
class AttemptBook {
 public:
  virtual ~AttemptBook() = default;
  // The key's count; a fresh one when it has none. Throws on a store error.
  virtual AttemptCount Read(std::string_view key) = 0;
  // Reads the key's count, lets `change` alter it and keeps the result (a
  // count left with no failures and no lockouts is dropped), all in one
  // step. `now_ms` lets a book sweep out other keys that are fresh again.
  // Throws on a store error.
  virtual void Change(std::string_view key, std::int64_t now_ms,
                      const std::function<void(AttemptCount &)> &change) = 0;
  virtual void Forget(std::string_view key) = 0;
};

// Counts in this process's memory: a restart clears them.
//
// Threads: any; `mutex_` guards counts_.
class MemoryAttemptBook : public AttemptBook {
 public:
  // Above `sweep_above` keys a change sweeps out the ones that are fresh
  // again (judged by `rules` at the change's time), so addresses that tried
  // once long ago do not pile up.
  MemoryAttemptBook(AttemptRules rules, std::size_t sweep_above);

  AttemptCount Read(std::string_view key) override;
  void Change(std::string_view key, std::int64_t now_ms, const std::function<void(AttemptCount &)> &change) override;
  void Forget(std::string_view key) override;

 private:
  AttemptRules rules_;
  std::size_t sweep_above_;
  std::mutex mutex_;
  std::map<std::string, AttemptCount, std::less<>> counts_;
};

// The rule over one book, with an injectable clock (milliseconds).
//
// Threads: any (the book takes care of its own).
class AttemptLimiter {
 public:
  using Clock = std::function<std::int64_t()>;

  AttemptLimiter(AttemptBook &book, Clock clock, AttemptRules rules) noexcept
      : book_(book), clock_(std::move(clock)), rules_(rules) {}

  std::int64_t RetryAfter(std::string_view key) const;
  AttemptLockout Failed(std::string_view key, std::size_t threshold);
  void Succeeded(std::string_view key) { book_.Forget(key); }
  std::int64_t NowMs() const { return clock_(); }
  const AttemptRules &Rules() const noexcept { return rules_; }

 private:
  AttemptBook &book_;
  Clock clock_;
  AttemptRules rules_;
};

// Milliseconds of a steady clock's time point (the engine's limiters, which
// need no agreement between processes).
inline std::int64_t SteadyMs(std::chrono::steady_clock::time_point time) noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace zavora
