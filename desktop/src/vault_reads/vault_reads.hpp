#pragma once
// What the application reads straight from a vault's folders, so that it works
// while the daemon is starting, stopped or busy: where the active identity's
// question cards lie, how many are open, and the state of the first run's
// setup question. Plain reads, nothing cached, nothing written; missing or
// unreadable files only make the answer smaller.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "registry/read_only.hpp"

namespace qm::vault_reads {

/// The value of `key` in a note's opening lines: the rest of the first line
/// that begins with "key:", looking only at the lines before the first "# "
/// heading, trimmed and unquoted when in double quotes; none when empty.
std::optional<std::string> front_matter_field(std::string_view note, std::string_view key);

/// vault / "Registry" / "me".
std::filesystem::path registry_me_dir(const std::filesystem::path& vault);
/// The active identity's questions folder: Registry/<active_identity_id>/
/// questions when config.json names a usable identity (not blank, no slash
/// or backslash), else Registry/me/questions.
std::filesystem::path questions_dir(const std::filesystem::path& vault);
/// Registry/me/questions/setup-business.md.
std::filesystem::path setup_question_path(const std::filesystem::path& vault);

/// The first note (".md") of the questions folder, in listing order, that
/// reads as a card whose slug is exactly `slug`, whatever its status; none
/// when no card has it. Fails with the folder's path, ": " and the system's
/// text when the folder cannot be listed.
Result<std::optional<std::filesystem::path>> find_card(const std::filesystem::path& vault, std::string_view slug);

/// How many cards (".md", lower case) of the questions folder are "open".
std::size_t count_open_questions(const std::filesystem::path& vault);
/// The tray badge's count: the open cards of the default vault and of the
/// other vault windows' vaults, leaving out those that are the made-up
/// household.
std::size_t badge_count(const std::filesystem::path& default_vault,
                        const std::vector<std::filesystem::path>& window_vaults);

/// The first run's setup question, as a folder of cards shows it.
struct SetupQuestionState {
  enum class Kind { None, Open, Answered } kind = Kind::None;
  std::string file_name;
  std::string asked_at;  // for Open
};
SetupQuestionState setup_question_state(const std::filesystem::path& questions_folder);

/// The text under a card's "## Answer" heading, trimmed; none when absent.
std::optional<std::string> answer_section(std::string_view note);

/// The vault's index opened read-only; none while it has none.
Result<std::optional<registry::ReadOnlyIndex>> open_index(const std::filesystem::path& vault);

}  // namespace qm::vault_reads
