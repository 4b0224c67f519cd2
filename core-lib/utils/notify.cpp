#include "utils/notify.hpp"

namespace qm {

void Notify::notify_one() {
  std::lock_guard lock(mutex_);
  if (waiting_ > wakes_) {
    ++wakes_;
    wake_.notify_all();
  } else {
    permit_ = true;
  }
}

template <class WaitFn>
bool Notify::wait_with(WaitFn&& wait_fn) {
  std::unique_lock lock(mutex_);
  if (permit_) {
    permit_ = false;
    return true;
  }
  ++waiting_;
  wait_fn(lock, [&] { return wakes_ > 0; });
  --waiting_;
  // A wake handed out while the wait ended another way is still taken here,
  // so that no notification is lost.
  if (wakes_ == 0) return false;
  --wakes_;
  return true;
}

void Notify::wait() {
  wait_with([&](auto& lock, auto pred) { wake_.wait(lock, pred); });
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
  return wait_with([&](auto& lock, auto pred) { wake_.wait_for(lock, timeout, pred); });
}

bool Notify::wait(std::stop_token stop) {
  return wait_with([&](auto& lock, auto pred) { wake_.wait(lock, stop, pred); });
}

}  // namespace qm
