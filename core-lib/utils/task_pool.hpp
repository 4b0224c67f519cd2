#pragma once
// The daemon's task pool: long operations (started over HTTP or MCP) run as
// spawned tasks on a fixed set of threads, one per logical processor. A task's
// failure, whether an Error result or a thrown exception, comes back from
// join() as an Error; nothing escapes the pool thread.
//
// Stop is cooperative: a task that takes a std::stop_token receives one that
// fires when its handle asks it to stop or when the pool shuts down. The
// process-wide pool's stop source is the daemon's shutdown signal.
//
// A pool thread that blocks (joining another task, running blocking work in
// place) hands its place to a fresh thread for the duration, so the tasks
// queued behind it keep running and a join from inside a task cannot
// deadlock the pool.

#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace qm::task_pool {

namespace detail {

template <class R>
struct ResultValue {
  using type = R;
};
template <class T>
struct ResultValue<std::expected<T, Error>> {
  using type = T;
};
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};
/// The value type a task's return type stands for: Result<T> and T both mean T.
template <class R>
using result_value_t = typename ResultValue<std::remove_cvref_t<R>>::type;

/// The text of a task that ended by throwing, as join() reports it.
std::string exception_text(std::exception_ptr e);

/// Calls f and turns every way it can end into a Result: its value, its Error,
/// or the text of the exception it threw.
template <class T, class F, class... Args>
Result<T> run_catching(F& f, Args&&... args) {
  using R = std::invoke_result_t<F&, Args...>;
  try {
    if constexpr (std::is_same_v<std::remove_cvref_t<R>, Result<T>>) {
      return std::invoke(f, std::forward<Args>(args)...);
    } else if constexpr (std::is_void_v<R>) {
      std::invoke(f, std::forward<Args>(args)...);
      return {};
    } else {
      return Result<T>(std::invoke(f, std::forward<Args>(args)...));
    }
  } catch (...) {
    return fail(exception_text(std::current_exception()));
  }
}

/// The type a spawned callable returns, whether or not it takes a stop token.
template <class F>
struct TaskReturn {
  using type = std::invoke_result_t<F&>;
};
template <class F>
requires std::invocable<F&, std::stop_token>
struct TaskReturn<F> {
  using type = std::invoke_result_t<F&, std::stop_token>;
};

}  // namespace detail

class TaskPool;

/// A spawned task's result. Dropping the handle detaches the task: it keeps
/// running and its result is discarded.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;

  /// Waits for the task and answers its result; a task that threw answers an
  /// Error naming the exception, a task the pool dropped before it ran answers
  /// "task was cancelled". Only the first call sees the result.
  Result<T> join();

  /// True once the task has ended (its result is ready).
  bool is_finished() const {
    return future_.valid() &&
           future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  /// Asks the task to stop through its stop token.
  void request_stop() { stop_.request_stop(); }

  bool valid() const { return future_.valid(); }

 private:
  friend class TaskPool;
  JoinHandle(std::future<Result<T>> f, std::stop_source s)
      : future_(std::move(f)), stop_(std::move(s)) {}

  std::future<Result<T>> future_;
  std::stop_source stop_;
};

class TaskPool {
 public:
  /// A pool of `threads` threads (at least one).
  explicit TaskPool(std::size_t threads);
  /// Asks every task to stop, drops the tasks that have not started and waits
  /// for the running ones to end.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// The process-wide pool, one thread per logical processor. It lives until
  /// the process ends.
  static TaskPool& global();

  /// Runs f on the pool. f may take a std::stop_token; it may return a
  /// Result<T>, a T or nothing.
  template <class F>
  auto spawn(F&& f)
      -> JoinHandle<detail::result_value_t<typename detail::TaskReturn<std::decay_t<F>>::type>>;

  /// Asks every task of this pool, running or to come, to stop.
  void request_stop();
  std::stop_token stop_token() const;

  /// The number of threads that serve tasks.
  std::size_t size() const;

  /// True when the calling thread is one of this pool's threads.
  bool is_pool_thread() const;

  /// The pool the calling thread serves, or null.
  static TaskPool* current();

  /// Marks the calling pool thread as blocked: another thread takes its place
  /// until leave_blocking(). Calls must pair; only the outermost call counts.
  /// Does nothing on a thread that is not a pool thread.
  static void enter_blocking();
  static void leave_blocking();

  /// True while the calling thread is inside an enter/leave_blocking section.
  static bool in_blocking_section();

  struct Impl;

 private:
  void submit(std::move_only_function<void()> job);

  std::shared_ptr<Impl> impl_;
};

/// Runs a callable's scope as blocked on a pool thread (see enter_blocking).
class BlockingSection {
 public:
  BlockingSection() { TaskPool::enter_blocking(); }
  ~BlockingSection() { TaskPool::leave_blocking(); }
  BlockingSection(const BlockingSection&) = delete;
  BlockingSection& operator=(const BlockingSection&) = delete;
};

/// Spawns on the process-wide pool.
template <class F>
auto spawn(F&& f) {
  return TaskPool::global().spawn(std::forward<F>(f));
}

/// The daemon's shutdown signal: the process-wide pool's stop token, handed to
/// every task and worker.
std::stop_token shutdown_token();
/// Requests shutdown: every task and worker that holds the token is asked to stop.
void request_shutdown();

// ---------------------------------------------------------------------------

template <class T>
Result<T> JoinHandle<T>::join() {
  if (!future_.valid()) return fail("task result was already taken");
  if (!is_finished()) {
    BlockingSection blocked;
    future_.wait();
  }
  try {
    return future_.get();
  } catch (const std::future_error&) {
    return fail("task was cancelled");
  }
}

template <class F>
auto TaskPool::spawn(F&& f)
    -> JoinHandle<detail::result_value_t<typename detail::TaskReturn<std::decay_t<F>>::type>> {
  using Fn = std::decay_t<F>;
  using T = detail::result_value_t<typename detail::TaskReturn<Fn>::type>;

  std::promise<Result<T>> promise;
  auto future = promise.get_future();
  std::stop_source task_stop;
  // The pool's stop reaches the task through its own source, so that a handle
  // can stop one task without stopping the others.
  auto link = std::make_shared<std::optional<std::stop_callback<std::function<void()>>>>();
  link->emplace(stop_token(),
                std::function<void()>([task_stop]() mutable { task_stop.request_stop(); }));

  submit([fn = Fn(std::forward<F>(f)), promise = std::move(promise), task_stop, link]() mutable {
    if constexpr (std::invocable<Fn&, std::stop_token>) {
      promise.set_value(detail::run_catching<T>(fn, task_stop.get_token()));
    } else {
      promise.set_value(detail::run_catching<T>(fn));
    }
    link->reset();
  });
  return JoinHandle<T>(std::move(future), std::move(task_stop));
}

}  // namespace qm::task_pool
