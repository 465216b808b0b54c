#pragma once

#include "common/PeriodicThread.hpp"
#include "suite/SuiteCore.hpp"

#include <chrono>
#include <functional>

namespace zavora {

// The suite's scheduler thread ("zavora-sched"), alive for the life of the
// manager: every 20 s the backup due-check, and on every third of those
// ticks (once a minute) the background pass as well. The first due-check
// runs 20 s after start. An exception from either task is logged and the
// loop goes on.
//
// Its destructor stops the thread at once; a task that is running is awaited
// (tasks poll SuiteCore::Stopping between slow steps).
class TZavoraBackupSchedulerThread {
 public:
  struct Timing {
    std::chrono::milliseconds step{500};
    std::chrono::milliseconds due_check_every{20000};
    int ticks_per_pass = 3;
  };
  using Task = std::function<void()>;

  // Starts the thread.
  TZavoraBackupSchedulerThread(SuiteCore &core, Task due_check, Task background_pass)
      : TZavoraBackupSchedulerThread(core, std::move(due_check), std::move(background_pass), Timing{}) {}
  TZavoraBackupSchedulerThread(SuiteCore &core, Task due_check, Task background_pass, Timing timing);
  TZavoraBackupSchedulerThread(const TZavoraBackupSchedulerThread &) = delete;
  TZavoraBackupSchedulerThread &operator=(const TZavoraBackupSchedulerThread &) = delete;
  // Stops the thread and waits for a task that is running to end: raise the
  // core's stop signal first, so that it ends soon.
  ~TZavoraBackupSchedulerThread();

 private:
  // One step of the schedule: counts the time and runs what is due.
  void Step();

  SuiteCore &core_;
  Task due_check_;
  Task background_pass_;
  Timing timing_;
  std::chrono::milliseconds elapsed_{0};  // since the last due-check; thread only
  int ticks_ = 0;                         // due-checks since the last pass; thread only
  PeriodicThread thread_;  // last: stopped before the members its steps use go
};

}  // namespace zavora
