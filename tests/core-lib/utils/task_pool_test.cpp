/*
 * Exercises the task pool through its join handles: spawn() queues a callable, and join() gives
 * back its value, its error or the text of what it threw. Stop requests travel by stop_token, from
 * one handle or from the whole pool. Other tests cover tasks that join tasks of their own pool,
 * and what becomes of running and queued work when the pool is destroyed.
 */
#include "utils/task_pool.hpp"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace std::chrono_literals;
using task_pool::TaskPool;

// Polls until cond holds or a generous limit passes (robust under ASan and load).
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(TaskPool, JoinGivesValueErrorOrExceptionText) {
  TaskPool pool(2);
  auto value = pool.spawn([] { return 42; });
  // A task that returns a Result or Status is not wrapped a second time: join() gives its value or
  // error directly.
  auto result = pool.spawn([]() -> Result<std::string> { return std::string("ok"); });
  auto error = pool.spawn([]() -> Status { return fail("disk full"); });
  auto thrown = pool.spawn([]() -> int { throw std::runtime_error("boom"); });
  auto odd = pool.spawn([] { throw 7; });

  EXPECT_EQ(value.join().value(), 42);
  EXPECT_EQ(result.join().value(), "ok");
  EXPECT_EQ(error.join().error().display(), "disk full");
  EXPECT_EQ(thrown.join().error().display(), "task threw an exception: boom");
  EXPECT_EQ(odd.join().error().display(), "task threw an exception of unknown type");
}

TEST(TaskPool, JoinTwiceAnswersAnErrorInsteadOfCrashing) {
  TaskPool pool(1);
  auto h = pool.spawn([] { return 1; });
  EXPECT_TRUE(h.join().has_value());
  // The first join takes the result, so a second one has nothing to hand out and must say so.
  EXPECT_FALSE(h.join().has_value());
}

TEST(TaskPool, StopReachesOneTaskThroughItsHandleAndAllThroughThePool) {
  TaskPool pool(4);
  // A callable that takes a stop_token is given one; the others in these tests are called without
  // arguments.
  auto wait_for_stop = [](std::stop_token st) {
    while (!st.stop_requested())
      std::this_thread::sleep_for(1ms);
    return true;
  };
  auto a = pool.spawn(wait_for_stop);
  auto b = pool.spawn(wait_for_stop);
  a.request_stop();
  EXPECT_TRUE(a.join().value());
  // The waiting task polls every millisecond, so 50 ms is ample for a misdirected stop to show.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(b.is_finished());  // stopping one task leaves the other running

  pool.request_stop();
  EXPECT_TRUE(b.join().value());
  // A task spawned after the pool's stop sees the stop at once.
  auto late = pool.spawn([](std::stop_token st) { return st.stop_requested(); });
  EXPECT_TRUE(late.join().value());
}

TEST(TaskPool, JoinInsideATaskDoesNotDeadlockASingleThreadPool) {
  TaskPool pool(1);
  auto outer = pool.spawn([&pool] {
    auto inner = pool.spawn([] { return 5; });
    return inner.join().value() + 1;  // the only pool thread waits here
  });
  EXPECT_EQ(outer.join().value(), 6);
}

TEST(TaskPool, PoolKeepsItsSizeAfterBlockedThreadsReturn) {
  TaskPool pool(2);
  std::vector<task_pool::JoinHandle<int>> outers;
  for (int i = 0; i < 4; ++i) {
    // Four outer tasks block on inner ones with only two threads, so the pool must find a way to
    // run the inner tasks meanwhile.
    outers.push_back(
        pool.spawn([&pool, i] { return pool.spawn([i] { return i; }).join().value(); }));
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(outers[i].join().value(), i);

  // With the extra threads retired, two sleepers hold both threads and a third
  // task waits for one of them.
  std::atomic<int> running{0}, peak{0};
  std::vector<task_pool::JoinHandle<void>> hs;
  for (int i = 0; i < 6; ++i) {
    hs.push_back(pool.spawn([&] {
      int now = ++running;
      int p = peak.load();
      // Raises the peak to at least now. A failed exchange reloads p with the current peak, so the
      // loop ends once another task has stored a value as high.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(30ms);
      --running;
    }));
  }
  for (auto& h : hs)
    ASSERT_TRUE(h.join().has_value());
  EXPECT_LE(peak.load(), 2);
}

TEST(TaskPool, DestroyingThePoolStopsRunningTasksAndCancelsQueuedOnes) {
  std::optional<TaskPool> pool(std::in_place, 1);
  std::atomic<bool> started{false};
  auto busy = pool->spawn([&](std::stop_token st) {
    started = true;
    while (!st.stop_requested())
      std::this_thread::sleep_for(1ms);
    return 1;
  });
  // The only thread must be inside the first task before the second is spawned, or the second
  // might run instead of staying queued.
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  auto queued = pool->spawn([] { return 2; });
  // The handles outlive the pool, so both can still be joined after it is gone.
  pool.reset();
  EXPECT_EQ(busy.join().value(), 1);
  EXPECT_EQ(queued.join().error().display(), "task was cancelled");
}

TEST(TaskPool, GlobalPoolHasAThreadPerProcessor) {
  // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one.
  EXPECT_EQ(TaskPool::global().size(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(
      task_pool::spawn([] { return TaskPool::current() == &TaskPool::global(); }).join().value(),
      true);
  // The test's own thread belongs to no pool.
  EXPECT_EQ(TaskPool::current(), nullptr);
}

}  // namespace
}  // namespace qm
