/*
 * Tests a broadcast channel in which senders share one bounded ring and each subscriber reads at
 * its own position. Sending never waits: it returns the number of current subscribers, and when
 * the ring is full the oldest event is overwritten. A subscriber that fell behind continues at the
 * oldest event still held and learns from `missed` how many it lost. Receiving can also end with a
 * timeout, a stop request or the closing of the channel.
 */
#include "utils/broadcast.hpp"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qm {
namespace {

using namespace std::chrono_literals;
using broadcast::RecvError;

TEST(Broadcast, EachSubscriberGetsEveryEventSentAfterItSubscribed) {
  broadcast::Sender<std::string> tx(8);
  EXPECT_EQ(tx.send("before anyone"), 0u);
  auto a = tx.subscribe();
  EXPECT_EQ(tx.send("one"), 1u);
  auto b = tx.subscribe();
  EXPECT_EQ(tx.send("two"), 2u);

  EXPECT_EQ(a.try_recv()->value, "one");
  EXPECT_EQ(a.try_recv()->value, "two");
  EXPECT_EQ(a.try_recv().error(), RecvError::Empty);
  auto got = b.try_recv();
  EXPECT_EQ(got->value, "two");
  EXPECT_EQ(got->missed, 0u);
}

TEST(Broadcast, SubscriberCountFollowsSubscribersComingAndGoing) {
  broadcast::Sender<int> tx(4);
  EXPECT_EQ(tx.subscriber_count(), 0u);
  auto a = tx.subscribe();
  {
    auto b = tx.subscribe();
    // Moving hands the subscription over instead of adding one, so the count stays at 2 and drops
    // to 1 when `moved` leaves the block.
    auto moved = std::move(b);
    EXPECT_EQ(tx.subscriber_count(), 2u);
  }
  EXPECT_EQ(tx.subscriber_count(), 1u);
  broadcast::Sender<int> copy = tx;  // a second sender shares the channel
  EXPECT_EQ(copy.subscriber_count(), 1u);
  EXPECT_EQ(copy.send(1), 1u);
  EXPECT_EQ(a.try_recv()->value, 1);
}

TEST(Broadcast, LaggingSubscriberLosesTheOldestAndIsToldHowMany) {
  broadcast::Sender<int> tx(3);
  auto slow = tx.subscribe();
  auto fast = tx.subscribe();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tx.send(i), 2u);  // never waits for the slow one
    EXPECT_EQ(fast.try_recv()->value, i);
  }
  // The ring holds 7, 8, 9; events 0 to 6 are gone.
  auto first = slow.try_recv();
  EXPECT_EQ(first->value, 7);
  EXPECT_EQ(first->missed, 7u);
  auto second = slow.try_recv();
  EXPECT_EQ(second->value, 8);
  EXPECT_EQ(second->missed, 0u);
  EXPECT_EQ(slow.try_recv()->value, 9);
  EXPECT_EQ(slow.try_recv().error(), RecvError::Empty);

  // Lagging again later counts only the new losses.
  for (int i = 10; i < 15; ++i)
    tx.send(i);
  // Events 10 to 14 went into a ring of three, leaving 12, 13 and 14. The subscriber had read up
  // to 9, so it lost 10 and 11.
  auto again = slow.try_recv();
  EXPECT_EQ(again->value, 12);
  EXPECT_EQ(again->missed, 2u);
}

TEST(Broadcast, ReceiveWaitsWithTimeoutStopOrClose) {
  broadcast::Sender<int> tx(4);
  auto rx = tx.subscribe();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Timeout);

  std::jthread sender([tx]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(5);
  });
  EXPECT_EQ(rx.recv_for(10s)->value, 5);
  // The thread's closure owns a copy of the sender. It has to be gone before the end of the test,
  // or the channel would still have a sender and never report `Closed`.
  sender.join();

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  EXPECT_EQ(rx.recv(stop.get_token()).error(), RecvError::Stopped);
  stopper.join();

  // The last sender leaving: what is left is still delivered, then Closed.
  tx.send(6);
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv()->value, 6);
  EXPECT_EQ(rx.recv().error(), RecvError::Closed);
}

}  // namespace
}  // namespace qm
