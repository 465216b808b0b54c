/*
 * Drives the schedule from a PeriodicThread that calls Step every timing.step. Step adds up the
 * elapsed time, runs the due-check each time due_check_every is reached, and runs the background
 * pass every ticks_per_pass of those checks. Only that thread touches the two counters.
 */
#include "suite/TZavoraBackupSchedulerThread.hpp"

#include "common/Log.hpp"

#include <string_view>

namespace zavora {

namespace {

void RunIgnoringErrors(const std::function<void()> &task, std::string_view doing) {
  // An empty task is skipped.
  if (!task) return;
  try {
    task();
  } catch (...) {
    // A failed check must not end the schedule; the next tick tries again.
    LogCurrentException(LogLevel::kWarning, "suite", doing);
  }
}

}  // namespace

TZavoraBackupSchedulerThread::TZavoraBackupSchedulerThread(SuiteCore &core, Task due_check, Task background_pass,
                                                           Timing timing)
    : core_(core), due_check_(std::move(due_check)), background_pass_(std::move(background_pass)),
      timing_(timing) {
  PeriodicThread::Options options{"zavora-sched", timing_.step, "suite", "Scheduler step"};
  options.wait_first = true;
  thread_.Start(std::move(options), [this] { Step(); });
}

TZavoraBackupSchedulerThread::~TZavoraBackupSchedulerThread() { thread_.Stop(); }

void TZavoraBackupSchedulerThread::Step() {
  if (core_.Stopping()) return;
  elapsed_ += timing_.step;
  // With the defaults, 40 steps of 500 ms make one 20 s tick, and every third tick runs the pass
  // as well.
  if (elapsed_ < timing_.due_check_every) return;
  elapsed_ = std::chrono::milliseconds{0};
  ++ticks_;
  RunIgnoringErrors(due_check_, "Backup due-check");
  if (ticks_ >= timing_.ticks_per_pass && !core_.Stopping()) {
    RunIgnoringErrors(background_pass_, "Scheduled background pass");
    ticks_ = 0;
  }
}

}  // namespace zavora
