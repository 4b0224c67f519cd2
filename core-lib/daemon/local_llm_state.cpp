/*
 * Tracks last use, hold and last unload of the local model; times come in from the caller, and
 * differences that would be negative become 0. Atomics hold the numbers and the flag, while a
 * mutex guards the unload record, whose string cannot be atomic.
 */
#include "daemon/local_llm_state.hpp"

#include <algorithm>
#include <limits>

namespace qm {

bool LocalLlmState::touch(std::uint64_t now) {
  bool previous = unloaded_by_daemon_.exchange(false);
  last_used_ = now;
  return previous;
}

std::uint64_t LocalLlmState::idle_secs(std::uint64_t now) const {
  auto last = last_used_.load();
  return now > last ? now - last : 0;
}

std::uint64_t LocalLlmState::held_secs(std::uint64_t now) const {
  auto until = held_until_.load();
  return until > now ? until - now : 0;
}

std::uint64_t LocalLlmState::hold_seconds(std::optional<std::uint64_t> minutes) {
  if (!minutes) return kDefaultHoldSecs;
  // Checked before multiplying, since a wrapped product could slip under the cap. 200 minutes
  // gives 12000 and is cut to 7200.
  if (*minutes > std::numeric_limits<std::uint64_t>::max() / 60) return kLongestHoldSecs;
  return std::min(*minutes * 60, kLongestHoldSecs);
}

std::uint64_t LocalLlmState::hold(std::uint64_t now, std::uint64_t seconds) {
  std::uint64_t wanted = now + std::min(seconds, kLongestHoldSecs);
  std::uint64_t current = held_until_.load();
  // A failed exchange reloads current, so a later end stored by another thread stops the loop and
  // wins.
  while (current < wanted && !held_until_.compare_exchange_weak(current, wanted)) {
  }
  return std::max(current, wanted);
}

void LocalLlmState::record_unload(std::uint64_t now, std::string reason) {
  unloaded_by_daemon_ = true;
  std::lock_guard lock(unload_mutex_);
  last_unload_ = LocalLlmUnload{now, std::move(reason)};
}

std::optional<LocalLlmUnload> LocalLlmState::last_unload() const {
  std::lock_guard lock(unload_mutex_);
  return last_unload_;
}

}  // namespace qm
