#pragma once
// Periodic workers: a tick function called at an interval on a thread of its
// own. The first tick comes at once. When a tick overruns, the worker's
// missed-tick policy decides what follows: deliver the missed ticks at once
// (catch up), or skip them and wait for the next tick on the original grid.
// A stop request (the worker's own or the token it was given, usually the
// daemon's shutdown token) wakes a worker that waits for its next tick, so
// it ends as soon as the running tick returns.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace qm::periodic {

using Clock = std::chrono::steady_clock;

enum class MissedTick {
  Burst,  // every missed tick is delivered, back to back, until caught up
  Skip,   // missed ticks are dropped; the next tick is the next one on the grid
};

struct WorkerOptions {
  std::string name;  // for the log
  std::chrono::milliseconds interval{1000};
  MissedTick missed = MissedTick::Burst;
};

/// The deadline of the tick after the one that was due at `due`, for a grid
/// that starts at `start`, given that the tick just ended at `now`.
Clock::time_point next_deadline(MissedTick policy, Clock::time_point start,
                                Clock::duration interval, Clock::time_point due,
                                Clock::time_point now);

/// Sleeps until `deadline` or until `stop` fires, whichever comes first;
/// answers false when stopped.
bool sleep_until(Clock::time_point deadline, const std::stop_token& stop);
/// Sleeps `period` or until `stop` fires; answers false when stopped.
bool sleep_for(Clock::duration period, const std::stop_token& stop);
/// Waits until `stop` fires.
void wait_for_stop(const std::stop_token& stop);

class Worker {
 public:
  using Tick = std::function<void(std::stop_token)>;

  Worker() = default;
  /// Starts the worker's thread; the first tick runs at once. The tick sees a
  /// token that fires on request_stop() and when `stop` fires. An exception
  /// thrown by a tick is logged and the worker goes on.
  Worker(WorkerOptions options, std::stop_token stop, Tick tick);
  /// Stops and joins.
  ~Worker();
  Worker(Worker&&) noexcept = default;
  /// Stops and joins the worker this one held before taking the other's.
  Worker& operator=(Worker&&) noexcept = default;

  void request_stop();
  /// Waits for the thread to end (after a stop request).
  void join();
  bool joinable() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

}  // namespace qm::periodic
