/*
 * Brings the agent-facing files of a vault folder up to date, with update_agent_files running the
 * steps in order. The work is split in two: some functions only edit a JSON document in memory and
 * answer what came of it, others read a file, call those edits and write the result back
 * atomically. The two settings documents are linked: the shared one loses this computer's folders
 * and the local one gains them, and both take the list from agent_extra_directories so that the
 * texts match. Appends check for an existing entry and removals accept an absent one, so a
 * repeated run adds no duplicates. Values of an unexpected JSON type are left as they stand.
 */
#include "services/agents/agent_files.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "codec/ordered_json.hpp"
#include "decisions/using_the_app.hpp"
#include "services/agents/home_guard.hpp"
#include "services/agents/skill_installer.hpp"
#include "utils/atomic_write.hpp"
#include "utils/embedded_assets.hpp"
#include "utils/file_text.hpp"
#include "utils/user_dirs.hpp"

namespace qm::agent_files {
namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("agent_files");
  return l;
}

// An unknown asset name gives an empty string, not an error, so a misspelt name shows up only as
// empty content.
std::string asset(std::string_view name) {
  return std::string(embedded_assets::find(name).value_or(std::string_view{}));
}

std::string pretty_with_newline(const ordered_json& doc) {
  return codec::write_ordered_json(doc, codec::JsonStyle::Pretty) + "\n";
}

bool has_string(const ordered_json& array, std::string_view value) {
  return std::any_of(array.begin(), array.end(), [&](const ordered_json& e) {
    return e.is_string() && e.get_ref<const std::string&>() == value;
  });
}

// Drops every occurrence, duplicates included, and keeps the order of the rest. Elements that are
// not strings are kept, and a value that is not an array is left untouched.
void remove_strings(ordered_json& array, std::string_view value) {
  if (!array.is_array()) return;
  ordered_json kept = ordered_json::array();
  // Elements may be moved out of the old array because it is replaced as a whole just below.
  for (auto& e : array)
    if (!(e.is_string() && e.get_ref<const std::string&>() == value)) kept.push_back(std::move(e));
  array = std::move(kept);
}

// Does nothing when the value is not an array, so callers can pass a setting of unknown shape.
void append_missing(ordered_json& array, std::string_view value) {
  if (array.is_array() && !has_string(array, value)) array.push_back(std::string(value));
}

// Null when `object` is not an object or lacks the key; unlike operator[], the lookup never
// inserts. The pointer goes stale once members are added to or erased from `object`, since
// ordered_json keeps them in a vector.
ordered_json* member(ordered_json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

std::string life_domains_reference(const std::vector<LifeDomain>& domains) {
  std::string out =
      "# Your configured life domains\n\n_Edit them in the app's Settings > Life Domains._\n\n"
      "| Domain | Description | Check-in |\n|---|---|---|\n";
  // Collects the names for the closing line while the table rows are built: domains Work and
  // Health give "`Work`, `Health`".
  std::string names;
  for (const auto& d : domains) {
    out += fmt::format("| {} **{}** | {} | {} |\n", d.icon, d.name, d.description, d.check_in);
    if (!names.empty()) names += ", ";
    names += fmt::format("`{}`", d.name);
  }
  out += "\nWhen tagging assets, use these domain names: " + names + "\n";
  return out;
}

Status install_reference_skill(const fs::path& data_dir, const std::vector<LifeDomain>& domains) {
  std::error_code ec;
  if (!fs::exists(data_dir, ec)) {
    logger()->debug("Quillmere folder doesn't exist yet, skipping reference file update");
    return {};
  }
  skill_installer::BuiltinSkill skill{std::string(kProductWord),
                                      asset("skills/quillmere/SKILL.md"),
                                      std::string(kReferenceSkillSource),
                                      {}};
  for (std::string_view name : {"references/commands.md", "references/vault.md"})
    skill.files.push_back({std::string(name), asset(fmt::format("skills/quillmere/{}", name))});
  skill.files.push_back({"references/using-the-app.md",
                         using_the_app::using_the_app_text(product_editions::Edition::Quillmere)});
  // With no domains the file is left out, as it would hold a table without rows.
  if (!domains.empty())
    skill.files.push_back({"references/life-domains.md", life_domains_reference(domains)});
  // The install comes before the removal below, so a failed install leaves the legacy reference
  // files in place.
  QM_TRY(skill_installer::install_skill(data_dir, skill));

  for (auto legacy : kLegacyReferenceFiles) {
    const fs::path path = data_dir / legacy;
    // symlink_status looks at the link itself, so a link whose target is gone is still found;
    // remove then deletes the link, not its target.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    if (fs::remove(path, ec); ec)
      logger()->warn("Could not remove {}: {}", path.string(), ec.message());
    else
      logger()->info("Removed {}: the brand skill replaces it", path.string());
  }
  return {};
}

std::string render_claude_md() {
  std::string text = asset("vault/CLAUDE.md");
  text = file_text::replace_all(std::move(text), "{{APP_NAME}}", user_dirs::app_name());
  // Fills in a name that is also the first entry of kLegacyReferenceFiles, so the text still needs
  // repoint_claude_md to lead to the installed skill.
  text = file_text::replace_all(std::move(text), "{{REFERENCE_FILE}}", kReferenceFileName);
  text = file_text::replace_all(std::move(text), "{{MCP_SERVER}}", kProductWord);
  text = file_text::replace_all(std::move(text), "{{APP_CLI}}", skill_installer::kCommandLineName);
  return text;
}

Status create_claude_md_if_missing(const fs::path& data_dir) {
  const fs::path path = data_dir / "CLAUDE.md";
  if (!file_text::is_missing(path)) return {};
  QM_TRY_CTX(atomic_write::write_file_atomic(path, render_claude_md()),
             "Failed to create CLAUDE.md");
  logger()->info("Created new CLAUDE.md at root");
  return {};
}

// Must run after create_claude_md_if_missing, because a file fresh from the template can carry the
// legacy name too. The skill path contains none of the legacy names, so a second run finds nothing
// to replace. A file that cannot be read is skipped silently.
void repoint_claude_md(const fs::path& data_dir) {
  const fs::path path = data_dir / "CLAUDE.md";
  auto text = file_text::read_all(path);
  if (!text) return;
  std::string updated = *text;
  for (auto legacy : kLegacyReferenceFiles)
    updated = file_text::replace_all(std::move(updated), legacy, kSkillReferencePath);
  // Without a change the file is not written at all.
  if (updated == *text) return;
  if (auto written = atomic_write::write_file_atomic(path, updated); !written)
    logger()->warn("Could not repoint CLAUDE.md reference link: {}", written.error().display());
  else
    logger()->info("Repointed CLAUDE.md's reference link to {}", kSkillReferencePath);
}

// Edits `document` in place; the answer tells the caller what to do with the file. For the name
// "a", {"mcpServers":{"a":{}}} gives RemoveFile, while the same with a second server or another
// top-level key gives Rewrite. An "mcpServers" that was already empty gives Unchanged, since
// nothing was erased.
McpCleanup remove_our_mcp_servers(ordered_json& document, const std::vector<std::string>& names) {
  ordered_json* servers = member(document, "mcpServers");
  if (servers == nullptr || !servers->is_object()) return McpCleanup::Unchanged;
  std::size_t removed = 0;
  // Erasing by key returns 0 or 1, so the sum counts the entries that were really there.
  for (const auto& name : names)
    removed += servers->erase(name);
  if (removed == 0) return McpCleanup::Unchanged;
  if (document.size() == 1 && servers->empty()) return McpCleanup::RemoveFile;
  return McpCleanup::Rewrite;
}

Status clean_mcp_json(const fs::path& data_dir) {
  const fs::path path = data_dir / ".mcp.json";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  auto text = file_text::read_all(path);
  // A failed read and a failed parse end in the same branch below, and neither counts as an error
  // for the caller.
  auto document = text ? codec::parse_ordered_json(*text) : fail("unreadable");
  if (!document) {
    logger()->warn("{} is not readable JSON; leaving it as it is", path.string());
    return {};
  }
  switch (remove_our_mcp_servers(*document, {std::string(kProductWord)})) {
    case McpCleanup::Unchanged:
      return {};
    case McpCleanup::Rewrite:
      QM_TRY_CTX(atomic_write::write_file_atomic(path, pretty_with_newline(*document)),
                 "Failed to write .mcp.json");
      logger()->info("Removed our {} entry from .mcp.json; kept the rest", kProductWord);
      return {};
    case McpCleanup::RemoveFile:
      if (fs::remove(path, ec); ec) return fail(Error("Failed to remove .mcp.json", ec));
      logger()->info("Removed .mcp.json (it held only our {} entry)", kProductWord);
      return {};
  }
  return {};
}

std::array<std::string, 2> cli_allow_rules(std::string_view cli_name) {
  return {fmt::format("Bash({} tool:*)", cli_name), fmt::format("PowerShell({} tool:*)", cli_name)};
}

// Joins plain text without normalising it: home "/home/ana" with "/" gives
// "/home/ana/.browser-automation/downloads". The settings edits compare these strings exactly, so
// a change of format would leave entries written earlier unmatched.
std::vector<std::string> agent_extra_directories(std::string_view home, std::string_view separator,
                                                 std::string_view logs_dir) {
  return {fmt::format("{}{}.browser-automation{}downloads", home, separator, separator),
          std::string(logs_dir)};
}

void add_additional_directories(ordered_json& settings, const std::vector<std::string>& folders) {
  ordered_json* permissions = member(settings, "permissions");
  if (permissions == nullptr || !permissions->is_object()) return;
  if (!permissions->contains("additionalDirectories"))
    (*permissions)["additionalDirectories"] = ordered_json::array();
  // Taken only after the key has been inserted, because an insertion can move the object's members
  // and invalidate earlier references.
  auto& dirs = (*permissions)["additionalDirectories"];
  for (const auto& folder : folders)
    append_missing(dirs, folder);
}

// The grant can appear in two forms, as the absolute folder in "additionalDirectories" and as a
// home-relative rule in "allow"; both are removed, by exact text.
void revoke_downloads_grant(ordered_json& settings, std::string_view downloads) {
  ordered_json* permissions = member(settings, "permissions");
  if (permissions == nullptr || !permissions->is_object()) return;
  if (auto* dirs = member(*permissions, "additionalDirectories")) remove_strings(*dirs, downloads);
  if (auto* allow = member(*permissions, "allow")) remove_strings(*allow, "Read(~/Downloads/**)");
}

// When the answer is false the document has not been changed. A null document with a known home
// ends up with six "allow" rules: two for the command line, three for browser-automation and one
// for its downloads.
bool edit_agent_settings(ordered_json& settings, std::string_view home, std::string_view separator,
                         std::string_view logs_dir) {
  if (settings.is_null()) settings = ordered_json::object();
  if (!settings.is_object()) return false;
  // operator[] inserts a null for a missing key, so an absent "permissions" and an explicit null
  // are both turned into an object by the next line.
  auto& permissions = settings["permissions"];
  if (permissions.is_null()) permissions = ordered_json::object();
  if (!permissions.is_object()) return false;
  if (!permissions.contains("allow")) permissions["allow"] = ordered_json::array();

  auto& allow = permissions["allow"];
  if (allow.is_array()) {
    // Takes out the rule for the product's MCP server; the command-line rules added next give
    // access instead.
    remove_strings(allow, fmt::format("mcp__{}", kProductWord));
    for (const auto& rule : cli_allow_rules(skill_installer::kCommandLineName))
      append_missing(allow, rule);
    for (std::string_view rule : {"Bash(browser-automation:*)", "Skill(browser-automation)",
                                  "PowerShell(browser-automation:*)"})
      append_missing(allow, rule);
  }
  if (!home.empty()) {
    // This computer's folders go to the local settings, which are not
    // synced: written here, another computer would write its own over them
    // on every sync. Older versions wrote them here.
    if (auto* dirs = member(settings["permissions"], "additionalDirectories")) {
      for (const auto& folder : agent_extra_directories(home, separator, logs_dir))
        remove_strings(*dirs, folder);
      // Drops the key once no folder is left; folders of other origin keep the array alive.
      if (dirs->is_array() && dirs->empty()) settings["permissions"].erase("additionalDirectories");
    }
    // Looked up afresh instead of through `allow`, since the erase above can shift the members of
    // "permissions" and leave that reference pointing elsewhere. The rule is written with "~", so
    // its text is the same on every computer and suits the synced file.
    append_missing(settings["permissions"]["allow"], "Read(~/.browser-automation/downloads/**)");
    revoke_downloads_grant(settings, fmt::format("{}{}Downloads", home, separator));
  }
  if (auto* enabled = member(settings, "enabledMcpjsonServers")) {
    // A null value passes through unchanged and is erased with the key below; a list that still
    // names other servers stays.
    remove_strings(*enabled, kProductWord);
    if (enabled->is_null() || (enabled->is_array() && enabled->empty()))
      settings.erase("enabledMcpjsonServers");
  }
  return true;
}

// An unknown home adds no folders, yet "permissions" is still created as an object and the answer
// is true.
bool edit_local_agent_settings(ordered_json& settings, std::string_view home,
                               std::string_view separator, std::string_view logs_dir) {
  if (settings.is_null()) settings = ordered_json::object();
  if (!settings.is_object()) return false;
  auto& permissions = settings["permissions"];
  if (permissions.is_null()) permissions = ordered_json::object();
  if (!permissions.is_object()) return false;
  if (!home.empty())
    add_additional_directories(settings, agent_extra_directories(home, separator, logs_dir));
  return true;
}

namespace {

// The settings document at `path` (an empty object when there is none), or
// none, with a warning, when it cannot be read or parsed.
std::optional<ordered_json> read_settings(const fs::path& path) {
  auto text = file_text::read_all(path);
  // Only a missing file counts as empty. Treating other read errors the same way would let the
  // caller overwrite an existing file with a nearly empty one.
  if (!text && text.error() != std::errc::no_such_file_or_directory) {
    logger()->warn("{} cannot be read ({}); leaving it as it is", path.string(),
                   text.error().message());
    return std::nullopt;
  }
  if (!text) return ordered_json::object();
  auto parsed = codec::parse_ordered_json(*text);
  if (!parsed) {
    logger()->warn("{} is not readable JSON; leaving it as it is", path.string());
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace

Status update_agent_settings(const fs::path& data_dir) {
  const fs::path dir = data_dir / ".claude";
  const fs::path path = dir / "settings.json";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(Error("Failed to create .claude/ directory", ec));

  const std::string home = user_dirs::home_dir().value_or("");
  const std::string logs_dir = user_dirs::app_logs_dir().string();
  auto settings = read_settings(path);
  // Stops with success, so the local settings are not touched either when the shared file cannot
  // be used.
  if (!settings) return {};
  if (!edit_agent_settings(*settings, home, "/", logs_dir)) {
    logger()->warn("{} does not hold a settings object; leaving it as it is", path.string());
    return {};
  }
  QM_TRY_CTX(atomic_write::write_file_atomic_if_changed(path, pretty_with_newline(*settings)),
             "Failed to write .claude/settings.json");
  logger()->info("Updated .claude/settings.json: `{} tool` allowed",
                 skill_installer::kCommandLineName);

  const fs::path local_path = dir / "settings.local.json";
  // With no home there is nothing to add, and going on would create a file holding only an empty
  // "permissions" object.
  if (home.empty() && !fs::exists(local_path, ec)) return {};
  auto local = read_settings(local_path);
  if (!local) return {};
  if (!edit_local_agent_settings(*local, home, "/", logs_dir)) {
    logger()->warn("{} does not hold a settings object; leaving it as it is", local_path.string());
    return {};
  }
  QM_TRY_CTX(atomic_write::write_file_atomic_if_changed(local_path, pretty_with_newline(*local)),
             "Failed to write .claude/settings.local.json");
  return {};
}

// A failure in the skill, CLAUDE.md creation, .mcp.json or settings step ends the run and is
// returned, so later steps do not happen. Repointing CLAUDE.md and the home guard only log their
// failures.
Status update_agent_files(const fs::path& data_dir, const std::vector<LifeDomain>& domains) {
  QM_TRY(install_reference_skill(data_dir, domains));
  QM_TRY(create_claude_md_if_missing(data_dir));
  repoint_claude_md(data_dir);
  QM_TRY(clean_mcp_json(data_dir));
  QM_TRY(update_agent_settings(data_dir));
  if (auto guarded = home_guard::apply_home_guard(data_dir); !guarded)
    logger()->error("home guard: {}", guarded.error().display());
  return {};
}

}  // namespace qm::agent_files
