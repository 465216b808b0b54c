#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// A named thread that runs a task, waits a period or until it is stopped,
// and runs it again: the stop flag, the condition variable and the thread's
// name that each periodic thread of the engine needs, in one place.
namespace zavora {

class PeriodicThread {
 public:
  struct Options {
    std::string name;                   // the thread's name, at most 15 characters ("zavora-listen")
    std::chrono::milliseconds period;   // the wait after each round
    std::string subsystem;              // for the log line of a failed round
    std::string doing;                  // what a round does, for that line
    bool wait_first = false;            // wait one period before the first round
  };

  PeriodicThread() = default;
  PeriodicThread(const PeriodicThread &) = delete;
  PeriodicThread &operator=(const PeriodicThread &) = delete;
  // Stops the thread.
  ~PeriodicThread();

  // Starts the thread; a second Start while it runs does nothing. A round
  // that throws is logged as a warning and the next one goes on.
  void Start(Options options, std::function<void()> round);
  // Raises the stop flag, cuts the wait short and joins: returns once no
  // round runs any more. Rounds that are slow should poll Stopping().
  // Safe to call more than once; never from a round itself.
  void Stop() noexcept;
  bool Stopping() const;

 private:
  void Run(const Options &options, const std::function<void()> &round);

  mutable std::mutex lock_;  // guards stop_
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace zavora
