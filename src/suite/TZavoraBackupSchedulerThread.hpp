#pragma once

#include "suite/SuiteCore.hpp"

#include <chrono>
#include <functional>
#include <thread>

namespace zavora {

// The suite's scheduler thread ("zavora-sched"), alive for the life of the
// manager: every 20 s the backup due-check, and on every third of those
// ticks (once a minute) the background pass as well. The first due-check
// runs 20 s after start. An exception from either task is dropped and the
// loop goes on.
//
// It waits on the core's stop signal, so a stop is seen at once; a task that
// is running is awaited (tasks poll SuiteCore::Stopping between slow steps).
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
  // Waits for the thread to end: raise the core's stop signal first.
  ~TZavoraBackupSchedulerThread();

 private:
  void Execute();

  SuiteCore &core_;
  Task due_check_;
  Task background_pass_;
  Timing timing_;
  std::thread thread_;
};

}  // namespace zavora
