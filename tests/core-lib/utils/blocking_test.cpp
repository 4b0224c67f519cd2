/*
 * Tests running blocking work without starving the task pool. `block_on` runs a closure on the
 * calling thread and, inside a pool, lets another thread take over the queue meanwhile;
 * `await_blocking_task` hands the closure to a separate blocking thread and waits for its result.
 * The tests use pools of one or two threads and occupy them all, so that further tasks depend on
 * replacement threads.
 */
#include "utils/blocking.hpp"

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

TEST(Blocking, OutsideTheRuntimeBlockOnSimplyCallsTheClosure) {
  EXPECT_FALSE(blocking::in_multi_thread_runtime());
  int borrowed = 1;
  EXPECT_EQ(blocking::block_on([&] { return ++borrowed; }), 2);
  EXPECT_EQ(borrowed, 2);
  EXPECT_EQ(blocking::await_in_place([] { return std::string("op"); }), "op");
}

TEST(Blocking, BlockOnInsideABusyPoolDoesNotDelayTheOtherTasks) {
  TaskPool pool(1);
  std::atomic<bool> other_ran{false};
  // The pool's only thread blocks until the second task has run: that can only
  // finish if another thread took its place.
  auto blocker = pool.spawn([&] {
    EXPECT_TRUE(blocking::in_multi_thread_runtime());
    return blocking::block_on([&] {
      // The deadline turns a stuck pool into a failure instead of a hang: if the other task has
      // not run after 20 s, the closure returns false and the check on `blocker` fails.
      auto until = std::chrono::steady_clock::now() + 20s;
      while (!other_ran && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
      return other_ran.load();
    });
  });
  auto other = pool.spawn([&] { other_ran = true; });
  EXPECT_TRUE(blocker.join().value());
  EXPECT_TRUE(other.join().has_value());
}

TEST(Blocking, NestedBlockOnRunsAtOnce) {
  TaskPool pool(1);
  auto h = pool.spawn([] {
    return blocking::block_on([] {
      EXPECT_TRUE(TaskPool::in_blocking_section());
      // The thread has already given up its place in the pool, so the inner call can run its
      // closure directly, still inside the same blocking section.
      return blocking::block_on([] { return TaskPool::in_blocking_section(); });
    });
  });
  EXPECT_TRUE(h.join().value());
}

TEST(Blocking, AwaitBlockingTaskPassesResultsThroughAndTurnsAThrowIntoAnError) {
  auto value = blocking::await_blocking_task([] { return std::vector<int>{1, 2}; });
  EXPECT_EQ(value.value(), (std::vector<int>{1, 2}));

  // A closure that returns a `Result` does not get wrapped in a second one: its error comes out
  // unchanged, with the context in front of the cause. Only a thrown exception gains the `task
  // threw an exception` prefix.
  auto own_error = blocking::await_blocking_task([]() -> Result<int> {
    return fail(Error("permission denied").context("Failed to list /vault"));
  });
  EXPECT_EQ(own_error.error().display(), "Failed to list /vault: permission denied");

  auto thrown =
      blocking::await_blocking_task([]() -> Result<int> { throw std::runtime_error("bad walk"); });
  EXPECT_EQ(thrown.error().display(), "task threw an exception: bad walk");

  // The work ran on a blocking-pool thread, which counts as inside the runtime.
  auto where = blocking::await_blocking_task([] {
    return std::make_pair(blocking::in_multi_thread_runtime(), TaskPool::current() == nullptr);
  });
  EXPECT_EQ(where.value(), std::make_pair(true, true));
}

TEST(Blocking, AwaitBlockingTaskFromEveryPoolThreadLeavesThePoolServing) {
  TaskPool pool(2);
  std::atomic<bool> release{false};
  std::vector<task_pool::JoinHandle<int>> waiting;
  for (int i = 0; i < 2; ++i) {
    // `i` is captured by value because the closure outlives the loop iteration; the reference
    // captures refer to locals that live until the joins below.
    waiting.push_back(pool.spawn([&, i]() -> Result<int> {
      return blocking::await_blocking_task([&, i] {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (!release && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(1ms);
        return i;
      });
    }));
  }
  // Both pool threads wait on blocking work; a third task still runs.
  auto third = pool.spawn([&] { release = true; });
  EXPECT_TRUE(third.join().has_value());
  EXPECT_EQ(waiting[0].join().value(), 0);
  EXPECT_EQ(waiting[1].join().value(), 1);
}

TEST(Blocking, NestedAwaitBlockingTaskDoesNotDeadlock) {
  auto r = blocking::await_blocking_task([] {
    // The outer closure keeps its blocking thread while the inner one runs, so the inner work must
    // not need that same thread to become free. The sum is 3 + 4.
    return blocking::await_blocking_task([] { return 3; }).value() +
           blocking::block_on([] { return 4; });
  });
  EXPECT_EQ(r.value(), 7);
}

}  // namespace
}  // namespace qm
