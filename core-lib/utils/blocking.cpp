#include "utils/blocking.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "utils/thread_set.hpp"

namespace qm::blocking {

namespace {

// The blocking pool: threads start when work arrives and none is idle, up to
// a cap, and leave after a while without work.
constexpr std::size_t kMaxThreads = 512;
constexpr auto kKeepAlive = std::chrono::seconds(10);

thread_local bool tl_blocking_thread = false;

struct BlockingPool {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t live = 0;
  std::size_t idle = 0;
  // A thread that has left is joined when the next one starts.
  thread_set::ThreadSet threads;

  void submit(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex);
    queue.push_back(std::move(job));
    if (queue.size() > idle && live < kMaxThreads) {
      ++live;
      threads.start("blocking", [this](std::stop_token) { run(); });
    } else {
      work_ready.notify_one();
    }
  }

  void run() {
    tl_blocking_thread = true;
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      bool got = work_ready.wait_for(lock, kKeepAlive, [&] { return !queue.empty(); });
      --idle;
      if (!got) break;
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // release what the job holds before waiting again
      lock.lock();
    }
    --live;
  }
};

BlockingPool& pool() {
  // Never destroyed: its threads may outlive static destruction.
  static BlockingPool* p = new BlockingPool;
  return *p;
}

}  // namespace

bool in_multi_thread_runtime() {
  return tl_blocking_thread || task_pool::TaskPool::current() != nullptr;
}

namespace detail {
void submit_blocking(std::move_only_function<void()> job) {
  pool().submit(std::move(job));
}
}  // namespace detail

}  // namespace qm::blocking
