#include "suite/TZavoraBackupSchedulerThread.hpp"

#include "common/Log.hpp"

#include <pthread.h>

#include <string_view>

namespace zavora {

namespace {

void RunIgnoringErrors(const std::function<void()> &task, std::string_view doing) {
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
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zavora-sched");
    Execute();
  });
}

TZavoraBackupSchedulerThread::~TZavoraBackupSchedulerThread() {
  if (thread_.joinable()) thread_.join();
}

void TZavoraBackupSchedulerThread::Execute() {
  std::chrono::milliseconds elapsed{0};
  int ticks = 0;
  while (!core_.WaitForStop(timing_.step)) {
    elapsed += timing_.step;
    if (elapsed < timing_.due_check_every) continue;
    elapsed = std::chrono::milliseconds{0};
    ++ticks;
    RunIgnoringErrors(due_check_, "Backup due-check");
    if (ticks >= timing_.ticks_per_pass && !core_.Stopping()) {
      RunIgnoringErrors(background_pass_, "Scheduled background pass");
      ticks = 0;
    }
  }
}

}  // namespace zavora
