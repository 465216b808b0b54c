/*
 * Runs one delayed background pass on its own thread and sets finished_ when it ends, whether the
 * pass ran, was skipped or threw.
 */
#include "suite/TZavoraBgThread.hpp"

#include "common/Log.hpp"

#include <pthread.h>

namespace zavora {

TZavoraBgThread::TZavoraBgThread(SuiteCore &core, std::function<void()> pass, std::chrono::milliseconds delay) {
  // finished_ is declared before thread_, so it exists before the thread can store to it.
  thread_ = std::thread([this, &core, pass = std::move(pass), delay] {
    pthread_setname_np(pthread_self(), "zavora-bg");
    // True from WaitForStop means the stop signal came during the delay, so the pass is skipped.
    if (!core.WaitForStop(delay) && pass) {
      try {
        pass();
      } catch (...) {
        // The pass reports through the update status; nobody waits for it.
        LogCurrentException(LogLevel::kWarning, "suite", "Background pass after start or on request");
      }
    }
    finished_.store(true);
  });
}

TZavoraBgThread::~TZavoraBgThread() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace zavora
