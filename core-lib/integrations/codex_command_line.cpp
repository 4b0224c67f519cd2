/*
 * Turns a vault's MCP settings and the launch options into the one shell line that starts Codex.
 * read_mcp_servers is the input side: it reads .mcp.json leniently, dropping what it cannot use
 * instead of failing. command_line is the output side: each setting is first written as TOML, then
 * quoted whole as one shell word behind "-c". The two layers must stay in that order, since the
 * shell takes off its quotes before Codex reads the TOML.
 */
#include "integrations/codex_command_line.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "codec/codec.hpp"
#include "integrations/agent_command_line.hpp"
#include "integrations/codex_files.hpp"
#include "utils/file_text.hpp"

namespace qm::codex_command_line {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("codex_command_line");
  return l;
}

// The leading space is part of the result, so words can be appended to the line without a
// separator.
std::string override_word(std::string_view value) {
  return " -c " + agent_command_line::quote(value);
}

}  // namespace

std::vector<McpServer> read_mcp_servers(const fs::path& folder) {
  auto text = file_text::read_all(folder / ".mcp.json");
  if (!text) {
    logger()->debug("codex: no .mcp.json in {} (the app is reached as `<app> tool`)", folder.string());
    return {};
  }
  auto root = codec::parse_json_value(*text);
  if (!root) {
    logger()->warn("codex: .mcp.json does not parse — no MCP tools for this round");
    return {};
  }
  // The contains tests have to come before operator[], which does not report a missing key. The
  // same holds for the entries below.
  if (!root->is_object() || !root->contains("mcpServers") || !(*root)["mcpServers"].is_object()) return {};
  std::vector<McpServer> servers;
  for (const auto& [name, entry] : (*root)["mcpServers"].items()) {
    // A server without a command string, such as one given just by a url, is skipped without a log
    // line; the others are still returned.
    if (!entry.is_object() || !entry.contains("command") || !entry["command"].is_string()) continue;
    McpServer server{name, entry["command"].get<std::string>(), {}, {}};
    // Items that are not strings are dropped one by one: ["-y", 3, "x"] becomes "-y", "x".
    if (entry.contains("args") && entry["args"].is_array())
      for (const auto& arg : entry["args"])
        if (arg.is_string()) server.args.push_back(arg.get<std::string>());
    if (entry.contains("env") && entry["env"].is_object())
      for (const auto& [key, value] : entry["env"].items())
        if (value.is_string()) server.env[key] = value.get<std::string>();
    servers.push_back(std::move(server));
  }
  return servers;
}

std::string toml_value(std::string_view text) {
  return codex_files::toml_basic_string(text);
}

// {"a", "b"} gives ["a","b"] and an empty list gives [], which is still a valid TOML value.
std::string toml_array(const std::vector<std::string>& items) {
  std::vector<std::string> values;
  for (const auto& item : items) values.push_back(toml_value(item));
  return fmt::format("[{}]", fmt::join(values, ","));
}

// A dot is refused because it separates the parts of a key path: a server called "my.app" would
// address a table "app" inside "my".
bool is_bare_key(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> env_table_entries(const std::map<std::string, std::string>& env) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : env)
    if (is_bare_key(key)) entries.push_back(fmt::format("{}={}", key, toml_value(value)));
  return entries;
}

std::string command_line(const CodexLaunchOptions& options) {
  std::string line = agent_command_line::quote(options.program) + " -s workspace-write -a never";
  line += override_word(fmt::format("project_doc_fallback_filenames={}", toml_array({"CLAUDE.md"})));
  if (options.network_access) line += override_word("sandbox_workspace_write.network_access=true");
  if (!options.writable_roots.empty())
    line += override_word(fmt::format("sandbox_workspace_write.writable_roots={}", toml_array(options.writable_roots)));
  for (const auto& server : options.mcp_servers) {
    if (!is_bare_key(server.name)) {
      logger()->warn("codex: MCP server {} has a name -c cannot address — skipped",
                     codec::write_json_value(nlohmann::json(server.name)));
      continue;
    }
    const std::string prefix = "mcp_servers." + server.name;
    // Worked on as a copy, so that mcp_env can overwrite equal keys for this line while the
    // options stay as they were.
    auto env = server.env;
    for (const auto& [key, value] : options.mcp_env) env[key] = value;
    line += override_word(fmt::format("{}.command={}", prefix, toml_value(server.command)));
    line += override_word(fmt::format("{}.args={}", prefix, toml_array(server.args)));
    // The doubled braces in the format are literal ones, giving mcp_servers.app.env={A="1",B="2"}.
    // Keys that are not bare drop out here, so the table can end up empty even though env is not.
    if (!env.empty())
      line += override_word(fmt::format("{}.env={{{}}}", prefix, fmt::join(env_table_entries(env), ",")));
    line += override_word(fmt::format("{}.default_tools_approval_mode={}", prefix, toml_value("approve")));
  }
  // Added unquoted, since it is a shell word already; quoting it again would keep the shell from
  // expanding it.
  if (!options.prompt_word.empty()) line += " " + options.prompt_word;
  return line;
}

}  // namespace qm::codex_command_line
