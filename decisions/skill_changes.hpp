#pragma once
// Catching up with changes to the money-act skill: the changes the skill
// file lists, which the round and its catch-up asks have taken up, and which
// are still pending, with the versions the person put off for this run.
// The rules read the notes' texts; the caller reads the notes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::skill_changes {

struct SkillChange {
  std::string id;
  std::string version;
  std::string description;
  bool fetch = false;  // else a reshape
  friend bool operator==(const SkillChange&, const SkillChange&) = default;
};

enum class ReleaseMode { Unset, All, Reports };

struct CatchUpRelease {
  std::string release;
  std::vector<std::string> changes;
  ReleaseMode mode = ReleaseMode::Unset;
  friend bool operator==(const CatchUpRelease&, const CatchUpRelease&) = default;
};

struct PendingSkillChanges {
  std::string version;
  std::vector<SkillChange> reshapes;
  std::vector<SkillChange> fetches;
  friend bool operator==(const PendingSkillChanges&, const PendingSkillChanges&) = default;
};

/// The ids of a note's "skill_changes" list («[a, "b"]»).
std::vector<std::string> skill_changes_list(std::string_view note);
/// Dotted versions compared piece by piece; false when either is no version.
bool version_at_least(std::string_view a, std::string_view b);
std::optional<CatchUpRelease> catch_up_release(std::string_view ask);
/// The changes listed in the skill file's change section; none without one.
std::optional<std::vector<SkillChange>> listed_changes(std::string_view skill);
/// The pending changes from the notes' texts.
std::optional<PendingSkillChanges> pending_from(std::string_view skill, std::string_view round,
                                                const std::vector<std::string>& asks,
                                                const std::vector<std::string>& put_off);

}  // namespace qm::skill_changes
