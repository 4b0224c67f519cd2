#pragma once
// A broadcast channel with a fixed capacity: every event sent reaches every
// subscriber. The channel keeps the last `capacity` events in a ring; each
// subscriber reads from its own position in it. A subscriber that falls more
// than `capacity` events behind loses the oldest ones and is told, with the
// next event it receives, how many it missed. The sender never waits for a
// subscriber.
//
// A subscriber sees the events sent after it subscribed. Once every sender is
// gone, subscribers drain what is left and then receive Closed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace qm::broadcast {

enum class RecvError {
  Closed,   // every sender is gone and nothing is left to read
  Empty,    // try_recv: nothing to read now
  Timeout,  // recv_for: nothing arrived in time
  Stopped,  // recv(stop_token): the stop was requested
};

template <class T>
struct Received {
  T value;
  std::uint64_t missed = 0;  // events lost just before this one
};

template <class T>
using RecvResult = std::expected<Received<T>, RecvError>;

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct Core {
  explicit Core(std::size_t cap) : ring(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::condition_variable_any ready;
  std::vector<std::optional<T>> ring;
  std::uint64_t next = 0;  // sequence number of the next event sent
  std::size_t senders = 0;
  std::size_t receivers = 0;

  std::uint64_t oldest() const { return next > ring.size() ? next - ring.size() : 0; }
  bool closed() const { return senders == 0; }
};

}  // namespace detail

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)), pos_(other.pos_) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
      pos_ = other.pos_;
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  /// The next event, if one is there now.
  RecvResult<T> try_recv() {
    std::unique_lock lock(core_->mutex);
    return take(RecvError::Empty);
  }

  /// Waits for the next event (or Closed).
  RecvResult<T> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return has_event() || core_->closed(); });
    return take(RecvError::Closed);
  }

  /// Waits at most `timeout` for the next event.
  template <class Rep, class Period>
  RecvResult<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout, [&] { return has_event() || core_->closed(); })) {
      return std::unexpected(RecvError::Timeout);
    }
    return take(RecvError::Closed);
  }

  /// Waits for the next event until `stop` fires.
  RecvResult<T> recv(std::stop_token stop) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait(lock, stop, [&] { return has_event() || core_->closed(); })) {
      return std::unexpected(RecvError::Stopped);
    }
    return take(RecvError::Closed);
  }

 private:
  friend class Sender<T>;
  Receiver(std::shared_ptr<detail::Core<T>> core, std::uint64_t pos)
      : core_(std::move(core)), pos_(pos) {}

  bool has_event() const { return pos_ < core_->next; }

  // With the lock held.
  RecvResult<T> take(RecvError none) {
    if (!has_event()) return std::unexpected(none);
    std::uint64_t missed = 0;
    if (pos_ < core_->oldest()) {
      missed = core_->oldest() - pos_;
      pos_ = core_->oldest();
    }
    const auto& slot = core_->ring[pos_ % core_->ring.size()];
    ++pos_;
    return Received<T>{*slot, missed};
  }

  void release() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    --core_->receivers;
    core_.reset();
  }

  std::shared_ptr<detail::Core<T>> core_;
  std::uint64_t pos_ = 0;
};

template <class T>
class Sender {
 public:
  /// A channel that keeps the last `capacity` events (at least one).
  explicit Sender(std::size_t capacity) : core_(std::make_shared<detail::Core<T>>(capacity)) {
    core_->senders = 1;
  }
  Sender(const Sender& other) : core_(other.core_) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Sender() { release(); }

  /// Sends an event to every subscriber and answers how many there were. With
  /// no subscriber the event is dropped.
  std::size_t send(T value) {
    std::lock_guard lock(core_->mutex);
    if (core_->receivers == 0) return 0;
    core_->ring[core_->next % core_->ring.size()] = std::move(value);
    ++core_->next;
    core_->ready.notify_all();
    return core_->receivers;
  }

  /// A new subscriber; it receives the events sent from now on.
  Receiver<T> subscribe() {
    std::lock_guard lock(core_->mutex);
    ++core_->receivers;
    return Receiver<T>(core_, core_->next);
  }

  std::size_t subscriber_count() const {
    std::lock_guard lock(core_->mutex);
    return core_->receivers;
  }

  std::size_t capacity() const { return core_->ring.size(); }

 private:
  void release() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      if (--core_->senders == 0) core_->ready.notify_all();
    }
    core_.reset();
  }

  std::shared_ptr<detail::Core<T>> core_;
};

}  // namespace qm::broadcast
