/*
 * Runs a caller's task on its own named thread, again and again, with a wait of one period between
 * rounds. Start launches Run with copies of the options and the task. Run holds `lock_` only while
 * it waits and while it checks `stop_`, and lets go of it for each round. Stop raises `stop_`
 * under the lock, wakes the wait and joins, so a stopped object can be started again.
 */
#include "common/PeriodicThread.hpp"

#include "common/Log.hpp"

#include <pthread.h>

namespace zavora {

PeriodicThread::~PeriodicThread() { Stop(); }

void PeriodicThread::Start(Options options, std::function<void()> round) {
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = false;
  }
  thread_ = std::thread([this, options = std::move(options), round = std::move(round)] { Run(options, round); });
}

void PeriodicThread::Run(const Options &options, const std::function<void()> &round) {
  // Linux thread names hold at most 15 characters plus the terminator, so a longer name is cut to
  // fit.
  pthread_setname_np(pthread_self(), options.name.substr(0, 15).c_str());
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate ends the wait at once when Stop came first, and it keeps a spurious wakeup from
  // ending the wait early.
  if (options.wait_first) wake_.wait_for(guard, options.period, [this] { return stop_; });
  while (!stop_) {
    // Unlocked during the round, so Stop and Stopping from other threads do not block on a slow
    // round.
    guard.unlock();
    try {
      round();
    } catch (...) {
      LogCurrentException(LogLevel::kWarning, options.subsystem, options.doing);
    }
    guard.lock();
    wake_.wait_for(guard, options.period, [this] { return stop_; });
  }
}

void PeriodicThread::Stop() noexcept {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PeriodicThread::Stopping() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stop_;
}

}  // namespace zavora
