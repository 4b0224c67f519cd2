#pragma once
// What Codex reads from disk before a round starts: its configuration file,
// in which the round's folder must stand as a trusted project so that Codex
// does not stop at its trust question, and the vault's skills, which Codex
// reads from ".agents/skills" while the vault keeps them in ".claude/skills".

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::codex_files {

/// The text as a TOML basic string: double quotes around it, with tab, line
/// feed, double quote and backslash escaped and nothing else.
std::string toml_basic_string(std::string_view text);

/// Appends "[projects.\"FOLDER\"]" and `trust_level = "trusted"` to Codex's
/// config.toml unless the header stands there already; the folder is keyed
/// by its canonical path. The file is changed under its lock file, re-read,
/// written whole beside it and renamed over it, its mode kept (0600 when new).
/// Errors: "no home directory to find Codex's config in", the read error of
/// an unreadable file (nothing written), "writing Codex config",
/// "replacing Codex config".
Status trust_project(const std::filesystem::path& folder);

/// Copies folder/.claude/skills to folder/.agents/skills (refreshed, never
/// pruned) and adds "/.agents/" to the git exclude file of a repository; a
/// vault without skills is left alone. Errors: "creating .agents", or the
/// copy's first error; an exclude problem is only logged.
Status install_skills(const std::filesystem::path& folder);

/// Copies a folder tree (links are copied as files); files of the target that
/// the source lacks stay. The first error ends the copy.
Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace qm::codex_files
