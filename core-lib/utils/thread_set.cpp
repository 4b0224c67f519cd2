#include "utils/thread_set.hpp"

#include <pthread.h>

#include <algorithm>

namespace qm::thread_set {

ThreadSet::~ThreadSet() {
  request_stop();
  join_all();
}

void ThreadSet::start(std::string name, std::move_only_function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  reap_locked();
  auto& member = members_.emplace_back();
  member.name = std::move(name);
  // The thread marks its own entry once its body has returned; it reads the
  // entry only under the lock, which is held until the entry is complete.
  member.thread =
      std::thread([this, &member, body = std::move(body), token = stop_.get_token()]() mutable {
        body(token);
        body = nullptr;  // what the body holds goes before the thread counts as ended
        std::lock_guard done(mutex_);
        member.ended = true;
        ended_.notify_all();
      });
  std::string shown = member.name.substr(0, 15);
  ::pthread_setname_np(member.thread.native_handle(), shown.c_str());
}

void ThreadSet::request_stop() {
  stop_.request_stop();
}

void ThreadSet::reap() {
  std::lock_guard lock(mutex_);
  reap_locked();
}

void ThreadSet::reap_locked() {
  // An ended thread no longer needs the lock: joining it here cannot wait on us.
  for (auto it = members_.begin(); it != members_.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();
    it = members_.erase(it);
  }
}

std::vector<std::string> ThreadSet::join_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  ended_.wait_until(lock, deadline, [&] {
    return std::ranges::all_of(
        members_, [&](const Member& m) { return m.ended || m.thread.get_id() == self; });
  });
  reap_locked();
  std::vector<std::string> running;
  for (const auto& member : members_)
    if (member.thread.get_id() != self) running.push_back(member.name);
  return running;
}

void ThreadSet::join_all() {
  const auto self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] {
    return std::ranges::all_of(
        members_, [&](const Member& m) { return m.ended || m.thread.get_id() == self; });
  });
  reap_locked();
}

std::size_t ThreadSet::size() const {
  std::lock_guard lock(mutex_);
  return members_.size();
}

ThreadSet& daemon_threads() {
  // Never destroyed: the process ends with the threads that did not stop in
  // time (see join_for).
  static ThreadSet* set = new ThreadSet;
  return *set;
}

}  // namespace qm::thread_set
