#pragma once
// The open registry index as the daemon keeps it: empty until start-up or the
// set-up gate publishes it. Users reach it through with_index, which holds the
// lock shared for as long as the step runs; publishing takes it exclusively
// for the swap alone.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "registry/index.hpp"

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

  /// Puts `opened` in place (or empties the slot) under the exclusive lock.
  void publish(std::optional<RegistryIndex> opened) {
    std::unique_lock held(mutex);
    index = std::move(opened);
  }
};

}  // namespace qm
