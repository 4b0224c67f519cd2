/*
 * Runs a function at an interval on its own thread, with waits that a stop token can cut short.
 * The Worker's loop calls the tick, asks next_deadline when the following one is due, and hands
 * that time to sleep_until. Its own stop request and the outer token are merged into one token,
 * which both the tick and the wait see.
 */
#include "utils/periodic.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

#include "base/log.hpp"

namespace qm::periodic {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("periodic");
  return l;
}

}  // namespace

Clock::time_point next_deadline(MissedTick policy, Clock::time_point start,
                                Clock::duration interval, Clock::time_point due,
                                Clock::time_point now) {
  // Under Burst this may lie in the past; the wait then returns at once, which is how missed ticks
  // are caught up.
  auto next = due + interval;
  if (policy == MissedTick::Burst || next > now) return next;
  // Skip: the first grid point after now.
  auto steps = (now - start) / interval + 1;
  // With start 0, interval 10, due 10 and now 35, steps is 3 + 1 and the result is 40. The
  // interval is the divisor, so it must not be zero.
  return start + steps * interval;
}

bool sleep_until(Clock::time_point deadline, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies this condition variable and the predicate stays false, so only the deadline
  // or the stop token ends the wait.
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool sleep_for(Clock::duration period, const std::stop_token& stop) {
  return sleep_until(Clock::now() + period, stop);
}

void wait_for_stop(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, stop, [] { return false; });
}

Worker::Worker(WorkerOptions options, std::stop_token stop, Tick tick) {
  thread_ = std::jthread([options = std::move(options), outer = std::move(stop),
                          tick = std::move(tick)](std::stop_token own) {
    // One source that fires on either request, handed to the tick.
    std::stop_source combined;
    // If a stop was already requested, the callback runs right here and the loop never ticks.
    std::stop_callback on_own(own, [&] { combined.request_stop(); });
    std::stop_callback on_outer(outer, [&] { combined.request_stop(); });
    auto token = combined.get_token();
    const auto interval = std::chrono::duration_cast<Clock::duration>(options.interval);
    const auto start = Clock::now();
    auto due = start;
    while (!token.stop_requested()) {
      try {
        tick(token);
      } catch (const std::exception& e) {
        logger()->error("worker {}: tick failed: {}", options.name, e.what());
      } catch (...) {
        logger()->error("worker {}: tick failed with an unknown exception", options.name);
      }
      due = next_deadline(options.missed, start, interval, due, Clock::now());
      sleep_until(due, token);
    }
  });
}

Worker::~Worker() {
  // The request must come before the join, which would otherwise wait on a loop that has no reason
  // to end.
  request_stop();
  join();
}

void Worker::request_stop() {
  if (thread_.joinable()) thread_.request_stop();
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace qm::periodic
