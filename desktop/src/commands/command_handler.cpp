#include "commands/command_handler.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codec/ordered_json.hpp"
#include "app/app_log.hpp"

namespace qm::command_handler {

BodyTable all_bodies() {
  BodyTable table;
  add_daemon_commands(table);
  add_first_run_commands(table);
  add_shell_commands(table);
  add_page_rule_commands(table);
  add_acceptance_commands(table);
  add_screen_rule_commands(table);
  add_round_permission_commands(table);
  add_shell_words_commands(table);
  add_problem_report_commands(table);
  add_session_commands(table);
  add_first_run_words_commands(table);
  add_clip_commands(table);
  add_sessions_commands(table);
  add_life_commands(table);
  add_story_commands(table);
  add_question_list_commands(table);
  add_account_commands(table);
  add_review_commands(table);
  add_question_answer_commands(table);
  add_machine_commands(table);
  add_send_back_commands(table);
  add_people_commands(table);
  return table;
}

Status reveal_in_file_manager(CommandContext& ctx, const std::filesystem::path& folder) {
  auto shown = ctx.shell.reveal_folder(folder);
  if (!shown) return fail(fmt::format("could not open the file manager: {}", shown.error().display()));
  return {};
}

CommandHandler::CommandHandler(CommandContext context, BodyTable bodies, unsigned pool_threads)
    : context_(std::move(context)), bodies_(std::move(bodies)) {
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
  pool_.clear();
}

void CommandHandler::begin_quit() { quitting_.request_stop(); }

void CommandHandler::handle(std::string_view name, const nlohmann::json& payload, Settle settle) {
  const auto* command = command_table::find(name);
  const auto body = command ? bodies_.find(command->name) : bodies_.end();
  if (command == nullptr || body == bodies_.end()) {
    settle(fail(fmt::format("Command {} not found", name)));
    return;
  }
  if (command->run == command_table::Run::Immediate) {
    run(*command, body->second, payload, settle);
    return;
  }
  post([this, command, &fn = body->second, payload, settle = std::move(settle)] {
    {
      std::lock_guard lock(mu_);
      running_.emplace(command->name);
    }
    run(*command, fn, payload, settle);
    std::lock_guard lock(mu_);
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

void CommandHandler::run(const command_table::Command& command, const Body& body,
                         const nlohmann::json& payload, const Settle& settle) {
  auto args = command_table::read_args(command, payload);
  if (!args) {
    settle(fail(args.error()));
    return;
  }
  auto answer = body(context_, *args);
  if (!answer) {
    settle(fail(answer.error()));
    return;
  }
  settle(codec::write_ordered_json(*answer));
}

void CommandHandler::work(std::stop_token stop) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

}  // namespace qm::command_handler
