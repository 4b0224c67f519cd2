#pragma once
// The files an AI coding agent reads in the vault: the person's instruction
// file "CLAUDE.md", the product's reference skill, the agent's project
// settings ".claude/settings.json" and the project server list ".mcp.json".
// Agents reach the archive through the daemon program's "tool" subcommand,
// so these steps grant that command line and take older MCP-server
// registrations of the product out of both files. Every other entry of the
// person or of other tools stays, in its place.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "models/config_settings.hpp"

namespace qm::agent_files {

using app_config::kProductWord;
inline constexpr std::string_view kReferenceFileName = ".quillmere-reference.md";
inline constexpr std::string_view kSkillReferencePath = ".claude/skills/quillmere/SKILL.md";
inline constexpr std::string_view kReferenceSkillSource = "fernhollow/quillmere@";
/// Reference files of earlier versions, one per edition, in the order they are replaced.
inline constexpr std::array<std::string_view, 7> kLegacyReferenceFiles = {
    ".quillmere-reference.md", ".scribewell-reference.md", ".tallyhandai-reference.md",
    ".tendwell-reference.md",  ".coinwise-reference.md",   ".leadloom-reference.md",
    ".salesmith-reference.md",
};

/// "references/life-domains.md" of the reference skill for a non-empty list.
std::string life_domains_reference(const std::vector<LifeDomain>& domains);

/// Installs the reference skill "quillmere" below the data folder (nothing when
/// the folder does not exist) and removes the legacy reference files.
Status install_reference_skill(const std::filesystem::path& data_dir,
                               const std::vector<LifeDomain>& domains);

/// The CLAUDE.md template with its placeholders filled.
std::string render_claude_md();

/// Writes CLAUDE.md from the template when it is missing ("Failed to create
/// CLAUDE.md"); an existing file is left alone.
Status create_claude_md_if_missing(const std::filesystem::path& data_dir);

/// Replaces the legacy reference file names in CLAUDE.md by the skill path;
/// a failure is only logged.
void repoint_claude_md(const std::filesystem::path& data_dir);

enum class McpCleanup { Unchanged, Rewrite, RemoveFile };
/// Removes the named servers from the document's "mcpServers" object.
McpCleanup remove_our_mcp_servers(nlohmann::ordered_json& document,
                                  const std::vector<std::string>& names);

/// Takes the product's server out of ".mcp.json" when the file exists; a file
/// that does not parse is left as it is with a warning.
Status clean_mcp_json(const std::filesystem::path& data_dir);

/// "Bash({} tool:*)" and "PowerShell({} tool:*)".
std::array<std::string, 2> cli_allow_rules(std::string_view cli_name);

/// The folders an agent may also read: the browser-automation downloads
/// folder below the home folder, and the app's log folder.
std::vector<std::string> agent_extra_directories(std::string_view home, std::string_view separator,
                                                 std::string_view logs_dir);

/// Appends each folder missing from "permissions"."additionalDirectories".
void add_additional_directories(nlohmann::ordered_json& settings,
                                const std::vector<std::string>& folders);

/// Takes a grant of the person's own downloads folder out of the settings.
void revoke_downloads_grant(nlohmann::ordered_json& settings, std::string_view downloads);

/// The edits of the shared agent settings document (synced with the vault)
/// for this build; `home` empty
/// when the home folder is unknown. Answers false when the document's shape
/// cannot take them (top level or "permissions" neither object nor null).
bool edit_agent_settings(nlohmann::ordered_json& settings, std::string_view home,
                         std::string_view separator, std::string_view logs_dir);

/// The edits of this computer's own agent settings (".claude/settings.local.json",
/// which is not synced): the folders of agent_extra_directories. Answers false
/// for a shape that cannot take them, like edit_agent_settings.
bool edit_local_agent_settings(nlohmann::ordered_json& settings, std::string_view home,
                               std::string_view separator, std::string_view logs_dir);

/// Applies those edits to ".claude/settings.json" and
/// ".claude/settings.local.json" and writes them back. A file
/// that cannot be read or parsed, or has a shape the edits cannot take, is
/// left as it is with a warning.
Status update_agent_settings(const std::filesystem::path& data_dir);

/// The agent-file steps of a vault start, in order: reference skill,
/// CLAUDE.md, .mcp.json, .claude/settings.json, home guard.
Status update_agent_files(const std::filesystem::path& data_dir,
                          const std::vector<LifeDomain>& domains);

}  // namespace qm::agent_files
