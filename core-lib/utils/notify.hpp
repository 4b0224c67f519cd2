#pragma once
// A one-permit notifier for wake-ups: notify_one() wakes one waiting thread,
// or, when none waits, stores a single permit that the next wait consumes at
// once. Permits do not add up: several notifications with nobody waiting make
// one wake-up, like a binary semaphore.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace qm {

class Notify {
 public:
  /// Wakes one waiter, or stores the permit when nobody waits.
  void notify_one();

  /// Waits for a notification.
  void wait();
  /// Waits at most `timeout`; false when it ran out.
  bool wait_for(std::chrono::milliseconds timeout);
  /// Waits until notified or `stop` fires; false when stopped.
  bool wait(std::stop_token stop);

 private:
  template <class WaitFn>
  bool wait_with(WaitFn&& wait_fn);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool permit_ = false;
  std::size_t waiting_ = 0;  // threads inside a wait
  std::size_t wakes_ = 0;    // notifications handed to waiting threads, not yet taken
};

}  // namespace qm
