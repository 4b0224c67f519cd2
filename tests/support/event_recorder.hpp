#pragma once
// Records the progress events sent to it, from any thread, for tests to read.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/app_events.hpp"

namespace qm::test {

class EventRecorder final : public EventEmitter {
 public:
  using Event = std::pair<std::string, nlohmann::json>;

  void emit(std::string_view event, nlohmann::json payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload));
    arrived_.notify_all();
  }

  /// Every event so far, oldest first.
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  /// The events of one name, oldest first.
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (auto& event : events())
      if (event.first == name) out.push_back(std::move(event));
    return out;
  }

  /// The names of the events so far.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& event : events())
      out.push_back(std::move(event.first));
    return out;
  }

  /// The "message" of each event so far.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& event : events())
      out.push_back(event.second.at("message").get<std::string>());
    return out;
  }

  /// Waits (10 s at most) until the last event is named `last`; answers the
  /// names so far, or {"<timed out>"}.
  std::vector<std::string> names_until(std::string_view last) const {
    std::unique_lock lock(mutex_);
    bool seen = arrived_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return !events_.empty() && events_.back().first == last; });
    if (!seen) return {"<timed out>"};
    std::vector<std::string> out;
    for (const auto& event : events_)
      out.push_back(event.first);
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Event> events_;
};

}  // namespace qm::test
