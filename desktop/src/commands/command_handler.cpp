/*
 * Finds a call's row by name in the command table, then runs its body on the calling thread or
 * queues it for the pool, and settles with what the body returns. Background calls and jobs given
 * to post share one queue, served from the front by the worker threads. One mutex guards the queue
 * and the names of running commands, and it is released while a job runs.
 */
#include "commands/command_handler.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_log.hpp"

namespace qm::command_handler {

Status reveal_in_file_manager(CommandContext& ctx, const std::filesystem::path& folder) {
  auto shown = ctx.shell.reveal_folder(folder);
  if (!shown) return fail(fmt::format("could not open the file manager: {}", shown.error().display()));
  return {};
}

CommandHandler::CommandHandler(CommandContext context, std::span<const command_table::Command> commands,
                               unsigned pool_threads)
    : context_(std::move(context)), commands_(commands) {
  // Overwrites any token the caller's context carried, so that begin_quit and the destructor both
  // reach waiting commands.
  context_.quitting = quitting_.get_token();
  for (unsigned i = 0; i < pool_threads; ++i)
    pool_.emplace_back([this](std::stop_token stop) { work(stop); });
}

CommandHandler::~CommandHandler() {
  quitting_.request_stop();
  {
    // What the pool still runs is what an end of the program waits on.
    std::lock_guard lock(mu_);
    if (!running_.empty()) app_log::log_line("tray", fmt::format("quit: waiting for {}", fmt::join(running_, ", ")));
  }
  for (auto& t : pool_) t.request_stop();
  cv_.notify_all();
  // Destroying the jthreads joins them, so this blocks until their jobs have ended, while the
  // queue and mutex still exist.
  pool_.clear();
}

void CommandHandler::begin_quit() { quitting_.request_stop(); }

void CommandHandler::handle(std::string_view name, const nlohmann::json& payload, Settle settle) {
  const command_table::Command* command = nullptr;
  for (const auto& c : commands_)
    if (c.name == name) command = &c;
  if (command == nullptr || command->call == nullptr) {
    settle(fail(fmt::format("Command {} not found", name)));
    return;
  }
  if (command->run == command_table::Run::Immediate) {
    run(*command, payload, settle);
    return;
  }
  post([this, command, payload, settle = std::move(settle)] {
    {
      std::lock_guard lock(mu_);
      running_.emplace(command->name);
    }
    run(*command, payload, settle);
    std::lock_guard lock(mu_);
    // Erases a single entry by iterator; erasing by name would also drop other running calls of
    // the same command.
    running_.erase(running_.find(command->name));
  });
}

void CommandHandler::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void CommandHandler::run(const command_table::Command& command, const nlohmann::json& payload,
                         const Settle& settle) {
  settle(command.call(context_, command.name, payload));
}

void CommandHandler::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      // After a stop request this still returns true while jobs are queued, so the queue is
      // drained before the threads end.
      if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace qm::command_handler
