/*
 * Gathers the texts that decide whether the money-act skill has pending changes and hands them to
 * skill_changes::pending_from, which makes the decision. The versions put off live in one
 * process-wide list behind a mutex, so they are gone after a restart.
 */
#include "services/money/skill_change_notes.hpp"

#include <algorithm>
#include <mutex>

#include "base/unicode.hpp"
#include "decisions/money_round.hpp"
#include "utils/file_text.hpp"

namespace qm::skill_change_notes {
namespace fs = std::filesystem;
namespace {

std::mutex put_off_lock;
std::vector<std::string> put_off_list;

// The note's text; empty when it is missing, unreadable or blank.
std::string read_text(const fs::path& path) {
  auto text = file_text::read_all(path);
  if (!text || unicode::trim_white_space(*text).empty()) return "";
  return std::move(*text);
}

}  // namespace

// Gives nullopt when the check is disabled or held back; otherwise the answer is whatever
// pending_from makes of the texts.
std::optional<skill_changes::PendingSkillChanges> pending_skill_changes(const fs::path& vault,
                                                                        const fs::path& money_folder,
                                                                        const PendingCheck& check) {
  std::vector<std::string> asks;
  const fs::path asks_folder = money_round::money_path(money_folder, money_round::MoneyFile::Asks);
  std::vector<fs::path> names;
  std::error_code ec;
  // A missing folder sets ec at once and leaves no asks; an error midway ends the loop and keeps
  // the names found so far.
  for (fs::directory_iterator it(asks_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".md") names.push_back(it->path());
  // Directory order is unspecified, so sorting hands the asks on in the same order each time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string text = read_text(name);
    if (text.empty() || money_round::yaml_value(text, "verb") != "catch up") continue;
    asks.push_back(std::move(text));
  }
  const std::vector<std::string> put_off_copy = check.honour_put_off ? put_off_versions() : std::vector<std::string>{};
  const std::string skill = read_text(vault / ".claude" / "skills" / "money-act" / "SKILL.md");
  const std::string round = read_text(money_round::money_path(money_folder, money_round::MoneyFile::Round));
  if (!check.enabled || check.held_back) return std::nullopt;
  return skill_changes::pending_from(skill, round, asks, put_off_copy);
}

void put_off(std::string_view version) {
  std::lock_guard lock(put_off_lock);
  put_off_list.emplace_back(version);
}

// Returns a copy made under the lock, so the caller can read it while put_off adds more.
std::vector<std::string> put_off_versions() {
  std::lock_guard lock(put_off_lock);
  return put_off_list;
}

}  // namespace qm::skill_change_notes
