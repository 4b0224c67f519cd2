#pragma once
// Keys by the time they fall due, filled and emptied from several threads:
// a key set again moves its time, so a burst of changes comes due once.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qm {

class DueTable {
 public:
  using Clock = std::chrono::steady_clock;

  void set(const std::string& key, Clock::time_point due) {
    std::lock_guard held(mutex_);
    due_[key] = due;
  }
  /// Removes and answers the keys due at `now`, in key order.
  std::vector<std::string> take_due(Clock::time_point now) {
    std::lock_guard held(mutex_);
    std::vector<std::string> out;
    for (auto it = due_.begin(); it != due_.end();) {
      if (it->second <= now) {
        out.push_back(it->first);
        it = due_.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }
  bool empty() {
    std::lock_guard held(mutex_);
    return due_.empty();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> due_;
};

}  // namespace qm
