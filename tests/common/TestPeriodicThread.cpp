/*
 * Runs PeriodicThread with very short and very long periods. The tests show that a failed round is
 * logged and the rounds go on, that the destructor and Stop end the thread without waiting out the
 * period, and that wait_first skips the immediate first round.
 */
#include "common/Log.hpp"
#include "common/PeriodicThread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zavora;
using namespace std::chrono_literals;

TEST(PeriodicThread, RoundsGoOnAfterAFailureWhichIsLogged) {
  std::vector<std::string> lines;
  SetLogSinkForTests([&](std::string_view line) { lines.emplace_back(line); });
  std::atomic<int> rounds{0};
  {
    PeriodicThread thread;
    // The third and fourth options become the subsystem and the prefix of the logged failure
    // checked below.
    thread.Start({"zavora-test", 1ms, "test", "A test round"}, [&] {
      if (++rounds == 1) throw std::runtime_error("the first round fails");
    });
    while (rounds < 3) std::this_thread::sleep_for(1ms);
  }
  SetLogSinkForTests({});
  const int seen = rounds.load();
  // The pause gives a stray round time to run after the destructor, which the count would then
  // reveal.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(seen, rounds.load());  // none after the destructor
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("[ZavoraCode] warning test: A test round: the first round fails\n", lines[0]);
}

// A stop ends the wait at once: with an hour's period these would hang.
TEST(PeriodicThread, StopCutsTheWaitShort) {
  std::atomic<int> rounds{0};
  PeriodicThread first_now;
  first_now.Start({"zavora-test", 1h, "test", "A test round"}, [&] { ++rounds; });
  while (rounds < 1) std::this_thread::sleep_for(1ms);
  first_now.Stop();
  EXPECT_TRUE(first_now.Stopping());
  first_now.Stop();  // a second stop is harmless
  EXPECT_EQ(1, rounds.load());

  PeriodicThread::Options options{"zavora-test", 1h, "test", "A test round"};
  options.wait_first = true;
  PeriodicThread waits_first;
  waits_first.Start(options, [&] { ++rounds; });
  // Stopped during its first wait, this thread never runs a round, so the count stays at one.
  waits_first.Stop();
  EXPECT_EQ(1, rounds.load());
}
