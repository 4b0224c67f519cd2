#pragma once
// The life-areas edition's set-up notes: the help list "what-i-help-with.md"
// in "Notes/tendwell", made from the person's first answer and later given
// the lines a newer catalogue offers; the question cards of the vault; and
// notes written through a temporary sibling.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decisions/help_list.hpp"

namespace qm::help_list_setup {

inline constexpr std::string_view kFolder = "Notes/tendwell";

/// Writes through "{name}.md.tmp" and one rename. Errors: "Could not create
/// {}: {}", "Could not write {}: {}", "Could not replace {}: {}".
std::optional<std::string> write_via_tmp(const std::filesystem::path& path, std::string_view text);

struct CardFile {
  std::filesystem::path path;
  std::string slug;
  std::string text;
};
/// Every "*.md" in "Registry/*/questions", in listing order.
std::vector<CardFile> question_cards(const std::filesystem::path& vault);
std::vector<std::pair<std::string, std::string>> question_card_texts(const std::filesystem::path& vault);

/// The text of the body's last "## Answer…" section, trimmed.
std::string answer_section(std::string_view body);
/// The person's answer on the first card of that slug that carries one.
std::optional<std::string> find_card_answer(const std::vector<std::pair<std::string, std::string>>& cards,
                                            std::string_view slug);
/// Whether the first answer says the computer is for work.
bool answer_says_for_work(std::string_view answer);
/// The team's workspace note: its `name` and `shared` (empty when absent).
std::optional<std::pair<std::string, std::string>> read_workspace(const std::filesystem::path& vault);

help_list::ListKind help_list_kind(const std::filesystem::path& vault);
std::optional<help_list::HelpList> read_help_list(const std::filesystem::path& vault);
std::optional<std::string> write_help_list(const std::filesystem::path& vault, const help_list::HelpList& list);
/// The help list, made from the first answer when it does not exist yet,
/// with the catalogue lines it has not offered; none before the first answer.
std::optional<help_list::HelpList> ensure_help_list(const std::filesystem::path& vault);

}  // namespace qm::help_list_setup
