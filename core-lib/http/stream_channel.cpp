/*
 * Passes the pieces of a streamed body from a producer on another thread to the connection, under
 * one mutex. `push` queues and wakes, `take` empties the queue and re-arms the wake-up, and
 * `finish` lets what is queued go out before the body ends, while `close` drops it.
 */
#include "http/stream_channel.hpp"

#include <fmt/format.h>

namespace qm::http {

bool StreamChannel::push(std::string chunk) {
  if (chunk.empty()) return is_open();  // an empty chunk would end the body
  std::lock_guard lock(mutex_);
  if (!open_ || finishing_) return false;
  // Chunked framing puts the size in hexadecimal first: 26 bytes go out as "1a", the bytes, and a
  // line end after each.
  if (chunked_) {
    auto framed = fmt::format("{:x}\r\n", chunk.size());
    framed += chunk;
    framed += "\r\n";
    chunk = std::move(framed);
  }
  bytes_ += chunk.size();
  queue_.push_back(std::move(chunk));
  // A client that does not read loses the oldest chunks, never the newest.
  while (bytes_ > backlog_ && queue_.size() > 1) {
    bytes_ -= queue_.front().size();
    queue_.pop_front();
  }
  wake_locked();
  return true;
}

void StreamChannel::finish() {
  std::lock_guard lock(mutex_);
  if (!open_ || finishing_) return;
  finishing_ = true;
  wake_locked();
}

bool StreamChannel::is_open() const {
  std::lock_guard lock(mutex_);
  return open_ && !finishing_;
}

std::deque<std::string> StreamChannel::take(bool& ends) {
  std::lock_guard lock(mutex_);
  woken_ = false;
  ends = finishing_;
  bytes_ = 0;
  auto out = std::move(queue_);
  queue_.clear();
  // The terminating chunk goes out once, even if `take` is called again after the end.
  if (ends && chunked_ && !final_chunk_taken_) {
    out.emplace_back("0\r\n\r\n");
    final_chunk_taken_ = true;
  }
  return out;
}

void StreamChannel::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  wake_ = nullptr;
  queue_.clear();
  bytes_ = 0;
}

// `wake_` runs with the mutex held, so it must not call back into this channel.
void StreamChannel::wake_locked() {
  if (woken_ || !wake_) return;
  woken_ = true;
  wake_();
}

}  // namespace qm::http
