#include "utils/periodic.hpp"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace std::chrono_literals;
using periodic::Clock;
using periodic::MissedTick;

TEST(Periodic, NextDeadlineCatchesUpOrSkipsToTheGrid) {
  const auto t0 = Clock::time_point{} + 1000s;
  const Clock::duration iv = 100ms;
  struct Case {
    MissedTick policy;
    Clock::duration due, now, expected;  // relative to t0
  };
  const Case cases[] = {
      // On time: both policies tick one interval after the last deadline.
      {MissedTick::Burst, 0ms, 10ms, 100ms},
      {MissedTick::Skip, 0ms, 10ms, 100ms},
      // A tick that ran to 350 ms: burst delivers 100 ms at once (then 200,
      // 300...), skip waits for 400 ms.
      {MissedTick::Burst, 0ms, 350ms, 100ms},
      {MissedTick::Skip, 0ms, 350ms, 400ms},
      // Ending exactly on a grid point: skip takes the following one.
      {MissedTick::Skip, 0ms, 300ms, 400ms},
      {MissedTick::Burst, 200ms, 350ms, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "policy " << static_cast<int>(c.policy) << " due "
                                      << (c.due / 1ms) << " now " << (c.now / 1ms));
    EXPECT_EQ(periodic::next_deadline(c.policy, t0, iv, t0 + c.due, t0 + c.now) - t0, c.expected);
  }
}

// Records tick start times; the first tick takes `slow`.
struct Recorder {
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
  std::size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

std::vector<Clock::time_point> run_with_slow_first_tick(MissedTick policy,
                                                        std::chrono::milliseconds iv,
                                                        std::chrono::milliseconds slow,
                                                        std::size_t ticks) {
  Recorder rec;
  periodic::Worker worker({"test", iv, policy}, {}, [&](std::stop_token) {
    bool first;
    {
      std::lock_guard lock(rec.mutex);
      first = rec.starts.empty();
      rec.starts.push_back(Clock::now());
    }
    if (first) std::this_thread::sleep_for(slow);
  });
  auto until = Clock::now() + 30s;
  while (rec.count() < ticks && Clock::now() < until)
    std::this_thread::sleep_for(5ms);
  worker.request_stop();
  worker.join();
  return rec.starts;
}

TEST(Periodic, BurstDeliversMissedTicksBackToBack) {
  // Ticks due at 400, 800 and 1200 ms are all missed by a first tick of 1300 ms.
  auto t = run_with_slow_first_tick(MissedTick::Burst, 400ms, 1300ms, 4);
  ASSERT_GE(t.size(), 4u);
  EXPECT_GE(t[1] - t[0], 1300ms);
  EXPECT_LT(t[2] - t[1], 200ms);
  EXPECT_LT(t[3] - t[2], 200ms);
}

TEST(Periodic, SkipWaitsForTheNextTickOnTheGrid) {
  auto t = run_with_slow_first_tick(MissedTick::Skip, 400ms, 1300ms, 3);
  ASSERT_GE(t.size(), 3u);
  // The next grid point after 1300 ms is 1600 ms, then 2000 ms.
  EXPECT_GE(t[1] - t[0], 1590ms);
  EXPECT_GE(t[2] - t[0], 1990ms);
}

TEST(Periodic, FirstTickIsImmediateAndStopWakesALongWait) {
  std::atomic<int> ticks{0};
  auto begin = Clock::now();
  std::stop_source shutdown;
  periodic::Worker worker({"hourly", std::chrono::hours(1), MissedTick::Skip}, shutdown.get_token(),
                          [&](std::stop_token) { ++ticks; });
  while (ticks == 0 && Clock::now() - begin < 10s)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ticks.load(), 1);
  EXPECT_LT(Clock::now() - begin, 5s);

  auto stop_at = Clock::now();
  shutdown.request_stop();  // the daemon's shutdown, not the worker's own stop
  worker.join();
  EXPECT_LT(Clock::now() - stop_at, 1s);
  EXPECT_EQ(ticks.load(), 1);
}

TEST(Periodic, TickSeesTheStopAndAThrowingTickDoesNotEndTheWorker) {
  std::atomic<int> ticks{0};
  std::atomic<bool> saw_stop{false};
  periodic::Worker worker({"flaky", 10ms, MissedTick::Burst}, {}, [&](std::stop_token st) {
    if (++ticks < 3) throw std::runtime_error("flaky");
    while (!st.stop_requested())
      std::this_thread::sleep_for(1ms);
    saw_stop = true;
  });
  auto until = Clock::now() + 20s;
  while (ticks < 3 && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  auto stop_at = Clock::now();
  worker.request_stop();
  worker.join();
  EXPECT_LT(Clock::now() - stop_at, 1s);
  EXPECT_TRUE(saw_stop);
}

}  // namespace
}  // namespace qm
