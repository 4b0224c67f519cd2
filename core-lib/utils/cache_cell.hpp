#pragma once
// A value shared between threads behind a reader-writer lock: many readers
// copy it at once, a writer replaces or updates it alone. The lock is held only
// for the copy or the update, never across I/O.

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace qm {

template <class T>
class CacheCell {
 public:
  CacheCell() = default;
  explicit CacheCell(T value) : value_(std::move(value)) {}
  CacheCell(const CacheCell&) = delete;
  CacheCell& operator=(const CacheCell&) = delete;

  /// A copy of the value.
  T get() const {
    std::shared_lock lock(mutex_);
    return value_;
  }

  void set(T value) {
    std::unique_lock lock(mutex_);
    value_ = std::move(value);
  }

  /// Calls f(T&) under the write lock and answers what it answers, so that a
  /// read-modify-write is never interleaved with another writer.
  template <class F>
  decltype(auto) update(F&& f) {
    std::unique_lock lock(mutex_);
    return std::invoke(std::forward<F>(f), value_);
  }

 private:
  mutable std::shared_mutex mutex_;
  T value_{};
};

}  // namespace qm
