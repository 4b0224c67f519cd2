#pragma once
// Threads that come and go under one owner. A thread of a set is joined once
// its body has returned (by the set's next start or reap) and at the latest
// when the set is dropped, so that no thread outlives what it uses. Each gets
// a stop token that fires on the set's request_stop(); a body that waits
// watches it, so that stopping the set ends its threads.
//
// The daemon's own long-lived threads (the runtime watch, the worker
// supervisor, the setup gate, the stop signals and the idle reaper) belong
// to the process-wide set, which the shutdown stops and joins.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace qm::thread_set {

class ThreadSet {
 public:
  ThreadSet() = default;
  /// Asks every thread to stop and joins them. Never dropped from one of its
  /// own threads.
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  /// Starts `body` on a new thread named `name` (as ps and debuggers show
  /// it; cut to 15 bytes). Threads that have ended are joined first.
  void start(std::string name, std::move_only_function<void(std::stop_token)> body);

  /// Asks every thread of the set, running or to come, to stop.
  void request_stop();
  std::stop_token stop_token() const { return stop_.get_token(); }

  /// Joins the threads whose bodies have returned.
  void reap();
  /// Waits up to `limit` for every thread but the calling one to end and
  /// joins those that did; answers the names of the ones still running.
  std::vector<std::string> join_for(std::chrono::milliseconds limit);
  /// Waits for every thread but the calling one to end and joins them.
  void join_all();

  /// The number of threads not joined yet.
  std::size_t size() const;

 private:
  struct Member {
    std::string name;
    std::thread thread;
    bool ended = false;
  };
  void reap_locked();

  mutable std::mutex mutex_;
  std::condition_variable_any ended_;
  std::list<Member> members_;
  std::stop_source stop_;
};

/// The process-wide set of the daemon's own threads. It lives until the
/// process ends.
ThreadSet& daemon_threads();

}  // namespace qm::thread_set
