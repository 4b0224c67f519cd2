#pragma once
// What the daemon knows about its local model servers' use: when SwiftLM was
// last used, whether a heavy local job holds the local models off and until
// when, and the last unload of SwiftLM by the daemon. Every time is wall-clock
// Unix seconds (0 before 1970). No operation fails or waits.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qm {

/// The most recent unload of SwiftLM by the daemon.
struct LocalLlmUnload {
  std::uint64_t at = 0;
  std::string reason;
};

class LocalLlmState {
 public:
  static constexpr std::uint64_t kIdleUnloadSecs = 300;
  static constexpr std::uint64_t kDefaultHoldSecs = 900;
  static constexpr std::uint64_t kLongestHoldSecs = 7200;

  explicit LocalLlmState(std::uint64_t started_at) : last_used_(started_at) {}

  /// SwiftLM was started: clears the unloaded-by-daemon flag and records a
  /// use; answers the flag's previous value.
  bool touch(std::uint64_t now);
  void mark_used(std::uint64_t now) { last_used_ = now; }
  std::uint64_t idle_secs(std::uint64_t now) const;
  /// Seconds left of the current hold (0: none in force).
  std::uint64_t held_secs(std::uint64_t now) const;
  bool hold_in_force(std::uint64_t now) const { return held_until_.load() > now; }
  /// The length of a hold asked for in minutes: 900 s when absent, capped at 7200 s.
  static std::uint64_t hold_seconds(std::optional<std::uint64_t> minutes);
  /// Extends the hold to now + seconds (at most 7200); a shorter hold never
  /// shortens a longer one. Answers the resulting end.
  std::uint64_t hold(std::uint64_t now, std::uint64_t seconds);
  /// Ends a hold at once; answers the previous end.
  std::uint64_t release() { return held_until_.exchange(0); }
  std::uint64_t held_until() const { return held_until_.load(); }
  void record_unload(std::uint64_t now, std::string reason);
  std::optional<LocalLlmUnload> last_unload() const;
  bool unloaded_by_daemon() const { return unloaded_by_daemon_.load(); }

 private:
  std::atomic<std::uint64_t> last_used_;
  std::atomic<std::uint64_t> held_until_{0};
  std::atomic<bool> unloaded_by_daemon_{false};
  mutable std::mutex unload_mutex_;
  std::optional<LocalLlmUnload> last_unload_;
};

}  // namespace qm
