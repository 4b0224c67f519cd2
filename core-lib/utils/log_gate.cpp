/*
 * Remembers for each key the last value let through and when, in one map that the process's
 * threads share under a mutex.
 */
#include "utils/log_gate.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace qm::log_gate {
namespace {
constexpr std::chrono::seconds kRepeatAfter{600};

struct Entry {
  std::string value;
  std::chrono::steady_clock::time_point at;
};
}  // namespace

bool should_log(std::string_view key, std::string_view value) {
  static std::mutex mutex;
  static std::map<std::string, Entry, std::less<>> entries;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  auto it = entries.find(key);
  if (it != entries.end() && it->second.value == value && now - it->second.at < kRepeatAfter)
    return false;
  // Reached only on a yes, so refused repeats do not push the time forward: a value logged every
  // minute passes again after ten.
  entries.insert_or_assign(std::string(key), Entry{std::string(value), now});
  return true;
}

}  // namespace qm::log_gate
