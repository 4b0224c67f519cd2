#pragma once
// Agent skills in the vault: a folder named after the skill inside
// ".claude/skills" with a "SKILL.md" (front matter, then instructions) and
// reference files beside it. The daemon holds its built-in skills as embedded
// files and installs them at every start. A skill that the daemon installed
// earlier is refreshed; one whose "source:" line the person changed or removed
// is theirs and is left alone.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::skill_installer {

/// The daemon program's name as agents call it; it replaces "{{APP_CLI}}" in
/// every text the installer writes.
inline constexpr std::string_view kCommandLineName = "quillmered";
inline constexpr std::string_view kAppCliPlaceholder = "{{APP_CLI}}";

/// The command-line name: with `use_program_name`, the program file name
/// without a trailing ".exe" (only when longer than 3 characters), else
/// `default_name`.
std::string cli_name(std::string_view default_name, std::string_view program_file,
                     bool use_program_name);

/// One file of a skill beside its SKILL.md, by its path inside the skill folder.
struct SkillFile {
  std::string path;  // "references/tools.md"
  std::string content;
};

struct BuiltinSkill {
  std::string name;
  std::string skill_md;
  /// Exact ("fernhollow/quillmere@0.11.0") or a prefix ending in "@" that
  /// accepts any version.
  std::string source;
  std::vector<SkillFile> files;
};

/// The value of the first non-empty "source:" line of a SKILL.md's front
/// matter (quotes and blanks trimmed); none without front matter or line.
std::optional<std::string> installed_source(std::string_view skill_md);

/// Whether an installed SKILL.md with this text is the daemon's to refresh
/// for the given source.
bool owned_by_daemon(std::string_view skill_md, std::string_view source);

/// Installs or refreshes one skill below `data_dir`/.claude/skills, or leaves
/// a skill that the person owns untouched (not a failure). After a refresh
/// the "references" folder keeps only the given ".md" references. Refused,
/// with nothing read or written, when a file or folder of the skill leads
/// out of `data_dir` through a link: "{path} leads out of the vault through a
/// link; the {name} skill was not installed".
Status install_skill(const std::filesystem::path& data_dir, const BuiltinSkill& skill);

/// A built-in skill read from the embedded files below "skills/<name>/"
/// (every file other than SKILL.md, in name order).
BuiltinSkill embedded_skill(std::string_view name, std::string_view source);

/// The four skills installed after the product's reference skill, in order.
std::vector<BuiltinSkill> builtin_skills();

/// Installs the four built-in skills in order; the first failure ends it.
Status install_builtin_skills(const std::filesystem::path& data_dir);

}  // namespace qm::skill_installer
