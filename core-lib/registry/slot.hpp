#pragma once
// The open registry index as the daemon keeps it: empty until start-up or the
// set-up gate publishes it. It is the daemon's one way to its index: users
// reach it through with_index (the writes and the index's own queries) or
// with_reader (the readers' questions of read_only.hpp, on the same
// connection), which hold the lock shared for as long as the step runs;
// publishing takes it exclusively for the swap alone.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "registry/index.hpp"
#include "registry/read_only.hpp"

namespace qm {

struct RegistrySlot {
  std::shared_mutex mutex;
  std::optional<RegistryIndex> index;

  /// Runs `step` with the open index, or with nullptr before one is
  /// published, under the shared lock; answers what `step` answers.
  template <class F>
  decltype(auto) with_index(F&& step) {
    std::shared_lock held(mutex);
    const RegistryIndex* open = index ? &*index : nullptr;
    return std::forward<F>(step)(open);
  }

  /// Runs `step` with a reader of the open index (registry::read_through:
  /// the daemon's connection, locked while the step runs), or with nullptr
  /// before one is published; answers what `step` answers.
  template <class F>
  decltype(auto) with_reader(F&& step) {
    std::shared_lock held(mutex);
    if (!index) return std::forward<F>(step)(static_cast<const registry::ReadOnlyIndex*>(nullptr));
    const registry::ReadOnlyIndex reader = registry::read_through(*index);
    return std::forward<F>(step)(&reader);
  }

  /// Puts `opened` in place (or empties the slot) under the exclusive lock.
  void publish(std::optional<RegistryIndex> opened) {
    std::unique_lock held(mutex);
    index = std::move(opened);
  }
};

}  // namespace qm
