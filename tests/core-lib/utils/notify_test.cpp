/*
 * Exercises two thread helpers: a wake-up signal that stores at most one permit, and a cell whose
 * value is changed under a lock. The signal tests cover a notification sent before, during and
 * after a wait.
 */
#include "utils/notify.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "utils/cache_cell.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;

TEST(Notify, NotificationsWithoutAWaiterLeaveOnePermit) {
  Notify n;
  n.notify_one();
  n.notify_one();
  n.notify_one();
  // This wait uses up the permit, so the next one runs into its timeout.
  EXPECT_TRUE(n.wait_for(0ms));    // the stored permit
  EXPECT_FALSE(n.wait_for(20ms));  // permits do not add up
}

TEST(Notify, WakesEachOfTwoWaiters) {
  Notify n;
  std::atomic<int> woken{0};
  std::jthread a([&] {
    if (n.wait_for(20s)) ++woken;
  });
  std::jthread b([&] {
    if (n.wait_for(20s)) ++woken;
  });
  std::this_thread::sleep_for(200ms);  // let both wait (a late one takes the permit instead)
  n.notify_one();
  n.notify_one();
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(Notify, WaitEndsOnStop) {
  Notify n;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // False means the stop ended the wait, not a notification.
  EXPECT_FALSE(n.wait(stop.get_token()));
  n.notify_one();
  EXPECT_TRUE(n.wait(stop.get_token()));  // a stored permit wins over the stop
}

TEST(CacheCell, UpdatesUnderTheWriteLockAreNeverLost) {
  CacheCell<std::vector<int>> cell;
  {
    // The threads join when this block ends, so the size checked after it is final: 4 writers
    // times 500 pushes is 2000.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < 500; ++i)
          cell.update([](std::vector<int>& v) { v.push_back(1); });
      });
    }
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        EXPECT_LE(cell.get().size(), 2000u);
    });
  }
  EXPECT_EQ(cell.get().size(), 2000u);
  cell.set({7});
  // update hands back what the callback returns.
  EXPECT_EQ(cell.update([](std::vector<int>& v) { return v.front(); }), 7);
}

}  // namespace
}  // namespace qm
