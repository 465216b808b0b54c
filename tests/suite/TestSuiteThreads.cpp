// The scheduler and update check threads: owned, joined, and never holding
// up shutdown with a sleep.
#include "support/SuiteFixture.hpp"
#include "suite/TZavoraBackupSchedulerThread.hpp"
#include "suite/TZavoraBgThread.hpp"

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>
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

// A pass runs every step in order, marked as running while it does, and a
// pass that finds the mark runs none; a step that fails leaves the next to run.
TEST(SuiteThreads, OnlyOneBackgroundPassAtATime) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() / "app" / "ui");
  TZavoraManager manager("zavora-radio", "Zavora Radio", dir.Path() / "app", 19029);
  std::vector<std::string> ran;
  auto marked = [&] {
    std::lock_guard<std::recursive_mutex> guard(manager.Core().Lock());
    return manager.Core().State().background_pass_running;
  };
  manager.AddBackgroundStep([&] {
    ran.push_back(marked() ? "first, marked" : "first, unmarked");
    throw std::runtime_error("the first step fails");
  });
  manager.AddBackgroundStep([&] { ran.push_back("second"); });
  {
    std::lock_guard<std::recursive_mutex> guard(manager.Core().Lock());
    manager.Core().State().background_pass_running = true;
  }
  manager.BackgroundPass();  // finds the mark, runs nothing and leaves the mark alone
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(marked());
  {
    std::lock_guard<std::recursive_mutex> guard(manager.Core().Lock());
    manager.Core().State().background_pass_running = false;
  }
  manager.BackgroundPass();
  EXPECT_EQ((std::vector<std::string>{"first, marked", "second"}), ran);
  EXPECT_FALSE(marked());
}
