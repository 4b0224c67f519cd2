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

/// The arguments of pane_link.
struct PaneLinkArgs {
  std::string tail;
};

/// The arguments of inbox_layout.
struct InboxLayoutArgs {
  std::vector<std::string> slugs;
  // If absent, or not among the slugs, the order is left as given.
  std::optional<std::string> focused;
  bool expanded;
};

/// The arguments of inbox_more_label.
struct InboxMoreLabelArgs {
  // The page passes back a count such as the "hidden" that inbox_layout answers.
  std::uint64_t hidden;
};

/// The arguments of allocation_fill.
struct AllocationFillArgs {
  std::string draft;
  std::string choice;
};

/// The arguments of first_run_on_screen.
struct FirstRunOnScreenArgs {
  bool showing;
};

}  // namespace
}  // namespace qm::command_handler

template <>
struct qm::codec::Describe<qm::command_handler::PaneLinkArgs> {
  static constexpr std::string_view name = "PaneLinkArgs";
  static constexpr auto fields = std::make_tuple(
      field("tail", &command_handler::PaneLinkArgs::tail));
};

template <>
struct qm::codec::Describe<qm::command_handler::InboxLayoutArgs> {
  static constexpr std::string_view name = "InboxLayoutArgs";
  static constexpr auto fields = std::make_tuple(
      field("slugs", &command_handler::InboxLayoutArgs::slugs),
      field("focused", &command_handler::InboxLayoutArgs::focused),
      field("expanded", &command_handler::InboxLayoutArgs::expanded));
};

template <>
struct qm::codec::Describe<qm::command_handler::InboxMoreLabelArgs> {
  static constexpr std::string_view name = "InboxMoreLabelArgs";
  static constexpr auto fields = std::make_tuple(
      field("hidden", &command_handler::InboxMoreLabelArgs::hidden));
};

template <>
struct qm::codec::Describe<qm::command_handler::AllocationFillArgs> {
  static constexpr std::string_view name = "AllocationFillArgs";
  static constexpr auto fields = std::make_tuple(
      field("draft", &command_handler::AllocationFillArgs::draft),
      field("choice", &command_handler::AllocationFillArgs::choice));
};

template <>
struct qm::codec::Describe<qm::command_handler::FirstRunOnScreenArgs> {
  static constexpr std::string_view name = "FirstRunOnScreenArgs";
  static constexpr auto fields = std::make_tuple(
      field("showing", &command_handler::FirstRunOnScreenArgs::showing));
};

namespace qm::command_handler {
namespace {


/// Rows shown while the inbox is collapsed.
constexpr std::size_t kCollapsedRows = 7;

// Atomic because the command writes it while code elsewhere reads it through
// first_run_screen_showing, possibly on another thread. It is false until the page first reports.
std::atomic<bool> first_run_showing{false};

// Answers null when no link is found, so an object always means that there is at least something
// to show.
Answer pane_link_command(CommandContext&, const PaneLinkArgs& args) {
  auto links = pane_link::find_links(args.tail);
  if (!links) return nullptr;
  nlohmann::ordered_json out;
  out["latest"] = links->latest;
  // Both branches are wrapped so that the conditional has one type. A missing sign-in link becomes
  // an explicit null and the key stays present.
  out["sign_in"] = links->sign_in ? nlohmann::ordered_json(*links->sign_in) : nlohmann::ordered_json(nullptr);
  return out;
}

// Splits the inbox into one card, the rows under it and a count of what is left out. Ten slugs
// collapsed give 1 card, 7 rows and 2 hidden; expanded they give 1 card, 9 rows and 0 hidden.
Answer inbox_layout(CommandContext&, const InboxLayoutArgs& args) {
  std::vector<std::string> slugs = args.slugs;
  if (auto focused = args.focused) {
    auto it = std::find(slugs.begin(), slugs.end(), *focused);
    // Moves the focused slug to the front and keeps the others in order: a, b, c, d with c focused
    // becomes c, a, b, d.
    if (it != slugs.end()) std::rotate(slugs.begin(), it, it + 1);
  }
  nlohmann::ordered_json out;
  // Created as arrays up front, so an empty inbox answers [] and not null.
  out["cards"] = nlohmann::ordered_json::array();
  out["rows"] = nlohmann::ordered_json::array();
  if (!slugs.empty()) out["cards"].push_back(slugs.front());
  // The guard matters because the size is unsigned: 0 - 1 would wrap to a huge count.
  const std::size_t rest = slugs.empty() ? 0 : slugs.size() - 1;
  const std::size_t rows = !args.expanded && rest >= kCollapsedRows ? kCollapsedRows : rest;
  // Starts at 1 because slug 0 is the card. Since rows is at most size - 1, the index stays in
  // range.
  for (std::size_t i = 1; i <= rows; ++i) out["rows"].push_back(slugs[i]);
  out["hidden"] = rest - rows;
  return out;
}

Answer inbox_more_label(CommandContext&, const InboxMoreLabelArgs& args) {
  const auto hidden = args.hidden;
  // With nothing hidden there is no label, so the answer is null; a count of 2 reads "+ 2 more".
  if (hidden == 0) return nullptr;
  return fmt::format("+ {} more", hidden);
}

Answer allocation_fill(CommandContext&, const AllocationFillArgs& args) {
  const std::string draft = args.draft;
  const std::string choice = args.choice;
  // A draft of nothing but white space is replaced by the choice. Otherwise the choice is added
  // after a space: "half" and "rent" give "half rent".
  if (ascii::trim(draft).empty()) return choice;
  return draft + " " + choice;
}

// Keeps just the latest report from the page; first_run_screen_showing reads it back.
Answer first_run_on_screen(CommandContext&, const FirstRunOnScreenArgs& args) {
  first_run_showing.store(args.showing);
  return nullptr;
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can link to it.
bool first_run_screen_showing() { return first_run_showing.load(); }

std::span<const command_table::Command> page_rule_commands() {
  using namespace command_table;
  // The text name is given apart from the function, which is how pane_link_command is listed as
  // "pane_link".
  static constexpr Command kCommands[] = {
      command<pane_link_command>("pane_link", kNow),
      command<inbox_layout>("inbox_layout", kNow),
      command<inbox_more_label>("inbox_more_label", kNow),
      command<allocation_fill>("allocation_fill", kNow),
      command<first_run_on_screen>("first_run_on_screen", kNow),
  };
  return kCommands;
}

}  // namespace qm::command_handler
