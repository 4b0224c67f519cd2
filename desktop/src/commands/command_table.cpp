/*
 * Joins the screens' command slices into one table on first use and finds rows in it by exact
 * name, and also makes the shared text of an argument refusal and the adapter that admits JSON
 * objects only.
 */
#include "commands/command_table.hpp"

#include <vector>

namespace qm::command_table {

std::span<const Command> commands() {
  // Built once, on the first call, and never changed afterwards, so the returned span and the
  // pointers from find stay valid while the program runs.
  static const std::vector<Command> all = [] {
    using namespace command_handler;
    std::vector<Command> out;
    for (auto slice : {acceptance_commands, account_commands, clip_commands, daemon_commands, first_run_commands,
                       first_run_words_commands, life_commands, machine_commands, page_rule_commands,
                       people_commands, problem_report_commands, question_answer_commands, question_list_commands,
                       review_commands, round_permission_commands, screen_rule_commands, send_back_commands,
                       session_commands, sessions_commands, shell_commands, shell_words_commands, story_commands,
                       awaited_commands})
      for (const Command& c : slice()) out.push_back(c);
    return out;
  }();
  return all;
}

const Command* find(std::string_view name) {
  // A linear scan in slice order: if two slices declared the same name, the earlier row would
  // answer.
  for (const auto& c : commands())
    if (c.name == name) return &c;
  return nullptr;
}

Error refusal(std::string_view name, std::string_view key, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, name, reason));
}

bool AnObject::read(codec::ValueSource& s, nlohmann::json& out) {
  if (s.peek_kind() != codec::ValueKind::Object) return s.invalid_type("a map");
  return s.read_any(out);
}

void AnObject::write(codec::ValueSink& w, const nlohmann::json& v) { w.any(v); }

}  // namespace qm::command_table
