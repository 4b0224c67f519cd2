// The small rules the pages ask the application to apply: the links in a
// terminal pane's output, the inbox's layout and its "more" label, filling in
// an allocation answer, and whether the first-run screen is on show.

#include <atomic>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "commands/command_handler.hpp"
#include "terminal/pane_link.hpp"

namespace qm::command_handler {
namespace {

using command_table::Args;

/// Rows shown while the inbox is collapsed.
constexpr std::size_t kCollapsedRows = 7;

std::atomic<bool> first_run_showing{false};

Answer pane_link_command(CommandContext&, const Args& args) {
  auto links = pane_link::find_links(args.text(0));
  if (!links) return nullptr;
  nlohmann::ordered_json out;
  out["latest"] = links->latest;
  out["sign_in"] = links->sign_in ? nlohmann::ordered_json(*links->sign_in) : nlohmann::ordered_json(nullptr);
  return out;
}

Answer inbox_layout(CommandContext&, const Args& args) {
  std::vector<std::string> slugs = args.texts(0);
  if (auto focused = args.optional_text(1)) {
    auto it = std::find(slugs.begin(), slugs.end(), *focused);
    if (it != slugs.end()) std::rotate(slugs.begin(), it, it + 1);
  }
  nlohmann::ordered_json out;
  out["cards"] = nlohmann::ordered_json::array();
  out["rows"] = nlohmann::ordered_json::array();
  if (!slugs.empty()) out["cards"].push_back(slugs.front());
  const std::size_t rest = slugs.empty() ? 0 : slugs.size() - 1;
  const std::size_t rows = !args.flag(2) && rest >= kCollapsedRows ? kCollapsedRows : rest;
  for (std::size_t i = 1; i <= rows; ++i) out["rows"].push_back(slugs[i]);
  out["hidden"] = rest - rows;
  return out;
}

Answer inbox_more_label(CommandContext&, const Args& args) {
  const auto hidden = args.whole(0);
  if (hidden == 0) return nullptr;
  return fmt::format("+ {} more", hidden);
}

Answer allocation_fill(CommandContext&, const Args& args) {
  const std::string draft = args.text(0);
  const std::string choice = args.text(1);
  if (ascii::trim(draft).empty()) return choice;
  return draft + " " + choice;
}

Answer first_run_on_screen(CommandContext&, const Args& args) {
  first_run_showing.store(args.flag(0));
  return nullptr;
}

}  // namespace

bool first_run_screen_showing() { return first_run_showing.load(); }

void add_page_rule_commands(BodyTable& table) {
  table.emplace("pane_link", pane_link_command);
  table.emplace("inbox_layout", inbox_layout);
  table.emplace("inbox_more_label", inbox_more_label);
  table.emplace("allocation_fill", allocation_fill);
  table.emplace("first_run_on_screen", first_run_on_screen);
}

}  // namespace qm::command_handler
