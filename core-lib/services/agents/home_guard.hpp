#pragma once
// Keeps an AI coding agent working in a vault folder away from the person's
// secret home folders, through the agent's project settings file
// (".claude/settings.json"): deny rules for each closed folder and one
// PreToolUse hook entry that runs this program's "never-read-hook". A marker
// file (".claude/never-read-applied.json") records which deny rules the guard
// added, so that a later application replaces exactly those and the person's
// own entries always survive.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "utils/platform.hpp"

namespace qm::home_guard {

inline constexpr std::string_view kHookSubcommand = "never-read-hook";
inline constexpr std::string_view kHookMatcher =
    "Bash|PowerShell|Glob|Grep|Read|Edit|MultiEdit|Write|NotebookEdit";

struct ClosedFolder {
  std::string name;  // relative to the home folder, e.g. ".ssh"
  std::string path;  // the absolute path text that the rules name
};

struct HomeGuardScope {
  std::vector<ClosedFolder> closed;
};

/// The person's home folder from the user database (never from the
/// environment, which the agent's shell could change); empty when unknown.
std::string home_folder_text();

/// The folders closed on a platform below a home folder: none on Windows;
/// elsewhere the usual secret stores (~/.ssh, ~/.gnupg, ~/.aws, ...). None when
/// the home folder is unknown.
std::vector<ClosedFolder> closed_folders_for(Platform platform, std::string_view home);

/// The closed folders that apply to an agent working in `folder`.
HomeGuardScope home_guard_scope(const std::filesystem::path& folder);

/// "Read(/P/**)" and "Edit(/P/**)" per folder, in order; empty when disabled.
std::vector<std::string> closed_folder_rules(bool enabled, const std::vector<ClosedFolder>& closed);

/// The PreToolUse entry that runs `executable never-read-hook` before the
/// agent's file and shell tools. Errors when the path holds a single quote.
Result<nlohmann::json> hook_entry(std::string_view executable, Platform platform);

/// The elements that are not the guard's own hook entries, in order.
std::vector<nlohmann::json> drop_own_hook_entries(std::vector<nlohmann::json> entries);

/// Writes the bytes beside the target and renames them over it.
Status replace_file(const std::filesystem::path& path, std::string_view bytes);

/// What an application works from; apply_home_guard takes the platform's.
struct GuardInputs {
  HomeGuardScope scope;
  Result<std::filesystem::path> executable;  // this program, for the hook entry
  Platform platform = kCurrentPlatform;
};

/// Applies the guard to `folder`; answers the number of closed folders.
/// A settings file that cannot be read, or that holds anything other than a
/// JSON object, is never replaced: with closed folders that is an error, else
/// the file is left alone with a warning.
Result<std::size_t> apply_home_guard(const std::filesystem::path& folder);
Result<std::size_t> apply_home_guard(const std::filesystem::path& folder,
                                     const GuardInputs& inputs);

}  // namespace qm::home_guard
