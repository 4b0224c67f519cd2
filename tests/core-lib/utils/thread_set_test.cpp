/*
 * Starts named threads in a ThreadSet and checks how they are stopped and joined. join_for() waits
 * up to a limit and returns the names still running, so an empty list means that everything it
 * waits for has ended.
 */
#include "utils/thread_set.hpp"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "utils/periodic.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

TEST(ThreadSet, JoinsWhatEndedAndStopsWhatWaits) {
  std::atomic<int> ended = 0;
  thread_set::ThreadSet set;
  set.start("quick", [&](std::stop_token) { ++ended; });
  EXPECT_EQ(set.join_for(10s), Names{});
  EXPECT_EQ(set.size(), 0u);

  set.start("waiter", [&](std::stop_token stop) {
    periodic::wait_for_stop(stop);
    ++ended;
  });
  // A zero limit only takes stock: the waiter is named and stays in the set, so it can be joined
  // later.
  EXPECT_EQ(set.join_for(0ms), Names{"waiter"});
  EXPECT_EQ(set.size(), 1u);
  set.request_stop();
  EXPECT_EQ(set.join_for(10s), Names{});
  EXPECT_EQ(set.size(), 0u);
  EXPECT_EQ(ended, 2);
}

// The shutdown runs on one of the set's threads: it stops and joins the
// others without waiting for itself.
TEST(ThreadSet, AThreadOfTheSetJoinsTheOthers) {
  thread_set::ThreadSet set;
  std::promise<Names> still_running;
  set.start("waiter", [](std::stop_token stop) { periodic::wait_for_stop(stop); });
  set.start("shutdown", [&](std::stop_token) {
    set.request_stop();
    still_running.set_value(set.join_for(10s));
  });
  // The promise carries the answer out of the set's own thread; "shutdown" missing from the list
  // shows that the caller is left out.
  EXPECT_EQ(still_running.get_future().get(), Names{});
}

TEST(ThreadSet, DroppingTheSetStopsAndJoinsItsThreads) {
  std::atomic<bool> stopped = false;
  {
    thread_set::ThreadSet set;
    set.start("waiter", [&](std::stop_token stop) {
      periodic::wait_for_stop(stop);
      stopped = true;
    });
  }
  // The destructor joins before it returns, so the flag is already set here.
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace qm
