#pragma once
// Internal to the server: a streamed body's queue between its producer (any
// thread) and the connection that writes it.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "http/message.hpp"

namespace qm::http {

class StreamChannel final : public StreamSink {
 public:
  /// `chunked` frames every chunk for chunked transfer; `backlog` is the
  /// bytes held for a client that does not read; `wake` asks the connection
  /// to take what is queued (called under the channel's lock, once until the
  /// next `take`).
  StreamChannel(bool chunked, std::size_t backlog, std::function<void()> wake)
      : chunked_(chunked), backlog_(backlog), wake_(std::move(wake)) {}

  bool push(std::string chunk) override;
  void finish() override;
  bool is_open() const override;

  /// The connection's side: what is queued, and whether the body ends after it.
  std::deque<std::string> take(bool& ends);

  /// The connection is gone: pushes fail from now on and nothing wakes it.
  void close();

 private:
  void wake_locked();

  const bool chunked_;
  const std::size_t backlog_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  bool open_ = true, finishing_ = false, woken_ = false, final_chunk_taken_ = false;
};

}  // namespace qm::http
