#pragma once
// Blocking work without stalling the task pool.
//
// Some work blocks its thread for a noticeable time (calls to the terminal
// multiplexer, locating agent programs, folder walks, waiting on a
// process-wide lock). Two ways to run it:
// - in place (block_on, await_in_place): the calling thread runs the work;
//   when it is a task-pool thread, a fresh thread takes its place in the pool
//   for the duration, so the tasks queued behind it keep running;
// - off the task threads (await_blocking_task): the work goes to the blocking
//   pool, a separate set of threads that grows on demand, and the caller waits
//   for its result.
// Nested use runs at once: a thread already inside a blocking section, or a
// blocking-pool thread, runs the work directly.

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "utils/task_pool.hpp"

namespace qm::blocking {

/// True when the calling thread belongs to the task runtime (a task-pool or a
/// blocking-pool thread), where handing the thread's place over is possible.
bool in_multi_thread_runtime();

/// Runs f on the calling thread and answers what it answers. On a task-pool
/// thread the pool is kept at full strength meanwhile. f may borrow the
/// caller's data; nothing is copied to another thread. An exception thrown by f
/// passes through unchanged.
template <class F>
decltype(auto) block_on(F&& f) {
  if (!in_multi_thread_runtime()) return std::invoke(std::forward<F>(f));
  task_pool::BlockingSection section;
  return std::invoke(std::forward<F>(f));
}

/// Drives an operation to completion on the calling thread: in this daemon an
/// asynchronous operation is an ordinary call, so this is block_on under the
/// name its callers use for operations (delivering a note into a session,
/// listing sessions, starting a round).
template <class Op>
decltype(auto) await_in_place(Op&& op) {
  return block_on(std::forward<Op>(op));
}

namespace detail {
/// Hands a job to the process-wide blocking pool.
void submit_blocking(std::move_only_function<void()> job);
}  // namespace detail

/// Runs f on the blocking pool and waits for it. Answers f's own result
/// unchanged (its value or its Error); a task that threw or was dropped before
/// it ran answers an Error carrying the pool's text for that ("task threw an
/// exception: ...", "task was cancelled"). f is moved to the pool thread; the
/// wait itself keeps a task pool at full strength.
///
/// Typical use, the collection of a folder's notes:
///   blocking::await_blocking_task([dir = std::move(dir)] {
///     return registry::collect_note_files(dir, registry_dir); });
template <class F>
auto await_blocking_task(F&& f)
    -> Result<task_pool::detail::result_value_t<std::invoke_result_t<std::decay_t<F>&>>> {
  using Fn = std::decay_t<F>;
  using T = task_pool::detail::result_value_t<std::invoke_result_t<Fn&>>;
  std::promise<Result<T>> promise;
  auto future = promise.get_future();
  detail::submit_blocking([fn = Fn(std::forward<F>(f)), promise = std::move(promise)]() mutable {
    promise.set_value(task_pool::detail::run_catching<T>(fn));
  });
  block_on([&] { future.wait(); });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("task was cancelled");
  }
}

/// Runs f on the blocking pool and hands its result to `then` on the same
/// pool thread; nobody waits. `then` receives f's own result (its value or
/// its Error), or an Error with the pool's text for a task that threw.
///
/// Typical use, an HTTP answer made off the server's threads:
///   blocking::run_then([file] { return photo_preview::thumbnail_jpeg(file); },
///                      [answer](Result<std::string> jpeg) { answer(...); });
template <class F, class Then>
void run_then(F&& f, Then&& then) {
  using Fn = std::decay_t<F>;
  using T = task_pool::detail::result_value_t<std::invoke_result_t<Fn&>>;
  detail::submit_blocking(
      [fn = Fn(std::forward<F>(f)), then = std::decay_t<Then>(std::forward<Then>(then))]() mutable {
        then(task_pool::detail::run_catching<T>(fn));
      });
}

}  // namespace qm::blocking
