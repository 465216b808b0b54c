// The scheduler and update check threads: owned, joined, and never holding
// up shutdown with a sleep.
#include "support/SuiteFixture.hpp"
#include "suite/TZavoraBackupSchedulerThread.hpp"
#include "suite/TZavoraBgThread.hpp"

#include <atomic>
#include <thread>

using namespace zavora;
using namespace zavora::test;
using namespace std::chrono_literals;

namespace {

std::uint64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
                           .count());
}

}  // namespace

TEST(SuiteThreads, SchedulerRunsDueCheckEveryTickAndThePassEveryThird) {
  TempDir dir;
  SuiteCore core("zavora-radio", "Zavora Radio", dir.Path(), 19029);
  std::atomic<int> checks{0}, passes{0};
  {
    TZavoraBackupSchedulerThread scheduler(
        core,
        [&] {
          ++checks;
          throw std::runtime_error("a failing check does not end the schedule");
        },
        [&] { ++passes; }, {5ms, 20ms, 3});
    while (checks < 9) std::this_thread::sleep_for(5ms);
    core.RequestStop();
  }
  const int seen_checks = checks, seen_passes = passes;
  EXPECT_GE(seen_checks, 9);
  EXPECT_EQ(seen_checks / 3, seen_passes);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen_checks, checks.load());
}

TEST(SuiteThreads, UpdateCheckWaitsThenRunsOnceOrNotAtAllAfterAStop) {
  TempDir dir;
  SuiteCore core("zavora-radio", "Zavora Radio", dir.Path(), 19029);
  std::atomic<int> passes{0};
  {
    TZavoraBgThread check(core, [&] { ++passes; }, 30ms);
    EXPECT_EQ(0, passes.load());
    while (!check.Finished()) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(1, passes.load());

  {
    TZavoraBgThread check(core, [&] { ++passes; });
    core.RequestStop();
  }
  EXPECT_EQ(1, passes.load());
}

class ManagerLifetime : public SuiteFixture {};

TEST_F(ManagerLifetime, ShutdownDoesNotWaitOutTheUpdateCheckDelay) {
  Manager().StartUpdateCheck();
  Manager().StartUpdateCheck();
  auto start = std::chrono::steady_clock::now();
  manager_.reset();
  // Well below the 1.2 s delay of the update checks and the 500 ms step.
  EXPECT_LT(ElapsedMs(start), 400u);
}

TEST_F(ManagerLifetime, OnlyOneBackgroundPassAtATime) {
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().Core().Lock());
    Manager().Core().State().background_pass_running = true;
  }
  Manager().BackgroundPass();  // finds the mark and leaves it alone
  {
    std::lock_guard<std::recursive_mutex> guard(Manager().Core().Lock());
    EXPECT_TRUE(Manager().Core().State().background_pass_running);
    Manager().Core().State().background_pass_running = false;
  }
  Manager().BackgroundPass();
  std::lock_guard<std::recursive_mutex> guard(Manager().Core().Lock());
  EXPECT_FALSE(Manager().Core().State().background_pass_running);
}
