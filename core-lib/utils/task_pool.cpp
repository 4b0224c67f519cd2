#include "utils/task_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <typeinfo>
#include <vector>

#include "base/log.hpp"
#include "utils/thread_set.hpp"

namespace qm::task_pool {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("task_pool");
  return l;
}

}  // namespace

namespace detail {

std::string exception_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::exception& ex) {
    return fmt::format("task threw an exception: {}", ex.what());
  } catch (...) {
    return "task threw an exception of unknown type";
  }
}

}  // namespace detail

// The pool's threads are counted: a thread that blocked may be replaced, and
// the replaced one (or another) retires once it is back, so the set of threads
// changes over the pool's life. A thread that has left is joined by the next
// start, and the pool joins the rest when it goes. The state is shared with
// every thread.
struct TaskPool::Impl {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_exited;
  std::deque<std::move_only_function<void()>> queue;
  std::size_t target = 1;
  std::size_t live = 0;    // threads running the worker loop
  std::size_t retire = 0;  // threads that should leave once they are idle
  bool closing = false;
  std::stop_source stop;
  thread_set::ThreadSet threads;
};

namespace {

struct ThreadRole {
  std::shared_ptr<TaskPool::Impl> pool;  // the pool this thread serves
  TaskPool* owner = nullptr;
  int blocking_depth = 0;
};
thread_local ThreadRole tl_role;

void start_thread(const std::shared_ptr<TaskPool::Impl>& impl, TaskPool* owner);

void worker_loop(std::shared_ptr<TaskPool::Impl> impl, TaskPool* owner) {
  tl_role.pool = impl;
  tl_role.owner = owner;
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(impl->mutex);
      impl->work_ready.wait(
          lock, [&] { return impl->closing || impl->retire > 0 || !impl->queue.empty(); });
      if (impl->closing) break;
      if (impl->retire > 0) {
        --impl->retire;
        break;
      }
      job = std::move(impl->queue.front());
      impl->queue.pop_front();
    }
    job();
  }
  tl_role = {};
  std::lock_guard lock(impl->mutex);
  if (--impl->live == 0) impl->all_exited.notify_all();
}

void start_thread(const std::shared_ptr<TaskPool::Impl>& impl, TaskPool* owner) {
  // Called with impl->mutex held.
  ++impl->live;
  impl->threads.start("task-pool", [impl, owner](std::stop_token) { worker_loop(impl, owner); });
}

}  // namespace

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_shared<Impl>()) {
  impl_->target = std::max<std::size_t>(threads, 1);
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < impl_->target; ++i)
    start_thread(impl_, this);
}

TaskPool::~TaskPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->closing = true;
    dropped.swap(impl_->queue);
    impl_->work_ready.notify_all();
    lock.unlock();
    impl_->stop.request_stop();
    lock.lock();
    if (is_pool_thread()) {
      logger()->error("a task pool was destroyed from one of its own threads");
      // Its threads, this one among them, use the state: it is kept for the
      // rest of the process.
      static std::mutex kept_mutex;
      static auto* kept = new std::vector<std::shared_ptr<Impl>>;
      std::lock_guard keep(kept_mutex);
      kept->push_back(impl_);
      return;
    }
    impl_->all_exited.wait(lock, [&] { return impl_->live == 0; });
  }
  // Every loop has ended: the threads are joined before the state goes.
  impl_->threads.join_all();
  // Dropping the jobs breaks their promises: their handles answer "cancelled".
}

TaskPool& TaskPool::global() {
  // Never destroyed: tasks may still run while static objects are torn down.
  static TaskPool* pool = new TaskPool(std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

void TaskPool::submit(std::move_only_function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->closing) return;  // dropped: the handle answers "cancelled"
  impl_->queue.push_back(std::move(job));
  impl_->work_ready.notify_one();
}

void TaskPool::request_stop() {
  impl_->stop.request_stop();
}

std::stop_token TaskPool::stop_token() const {
  return impl_->stop.get_token();
}

std::size_t TaskPool::size() const {
  return impl_->target;
}

bool TaskPool::is_pool_thread() const {
  return tl_role.pool == impl_;
}

TaskPool* TaskPool::current() {
  return tl_role.owner;
}

void TaskPool::enter_blocking() {
  if (!tl_role.pool) return;
  if (tl_role.blocking_depth++ > 0) return;
  auto& impl = tl_role.pool;
  std::lock_guard lock(impl->mutex);
  if (impl->closing) return;
  // A thread that was about to retire stays instead of starting a new one.
  if (impl->retire > 0) {
    --impl->retire;
  } else {
    start_thread(impl, tl_role.owner);
  }
}

void TaskPool::leave_blocking() {
  if (!tl_role.pool) return;
  if (--tl_role.blocking_depth > 0) return;
  auto& impl = tl_role.pool;
  std::lock_guard lock(impl->mutex);
  if (impl->closing) return;
  ++impl->retire;
  impl->work_ready.notify_one();
}

bool TaskPool::in_blocking_section() {
  return tl_role.blocking_depth > 0;
}

std::stop_token shutdown_token() {
  return TaskPool::global().stop_token();
}

void request_shutdown() {
  TaskPool::global().request_stop();
}

}  // namespace qm::task_pool
