#pragma once
// The money-act skill's pending changes as the vault's notes give them: the
// skill file ("<vault>/.claude/skills/money-act/SKILL.md"), the money
// folder's "round.md" and its catch-up asks, read and handed to the rules;
// and the versions the person put off, remembered for the rest of the run.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decisions/skill_changes.hpp"

namespace qm::skill_change_notes {

/// Whether the pending check runs at all, and whether it honours the
/// versions the person put off.
struct PendingCheck {
  bool enabled = true;
  bool held_back = false;
  bool honour_put_off = true;
};

/// The pending changes of the vault's skill file, the money folder's
/// "round.md" and its "asks"; a missing or unreadable note counts as empty.
std::optional<skill_changes::PendingSkillChanges> pending_skill_changes(const std::filesystem::path& vault,
                                                                        const std::filesystem::path& money_folder,
                                                                        const PendingCheck& check);
/// Remembers, for the rest of the run, that the person put this version off.
void put_off(std::string_view version);
std::vector<std::string> put_off_versions();

}  // namespace qm::skill_change_notes
