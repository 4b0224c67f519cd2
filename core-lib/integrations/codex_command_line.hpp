#pragma once
// The line that starts Codex in a session: its sandbox and approval flags, a
// series of "-c" configuration overrides (the vault's MCP servers among
// them) and, last, the prompt. The shell is POSIX: every override is one
// single-quoted word.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qm::codex_command_line {

/// One MCP server of the vault's ".mcp.json".
struct McpServer {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  friend bool operator==(const McpServer&, const McpServer&) = default;
};

struct CodexLaunchOptions {
  std::string program;
  /// A shell word that expands to the prompt (a quoted text, or the word
  /// that reads the prompt's file); empty when there is no prompt.
  std::string prompt_word;
  std::vector<McpServer> mcp_servers;
  /// Further folders the workspace-write sandbox may write to.
  std::vector<std::string> writable_roots;
  /// Entries every MCP server gets on top of its own (they win).
  std::map<std::string, std::string> mcp_env;
  bool network_access = false;
};

/// The servers of folder/.mcp.json's "mcpServers", in byte order of their
/// names; empty when the file is missing or unreadable. Never fails.
std::vector<McpServer> read_mcp_servers(const std::filesystem::path& folder);

/// A TOML string: a basic string (the literal form holds no escapes, and
/// Linux paths need none).
std::string toml_value(std::string_view text);
/// "[a,b]" of TOML strings.
std::string toml_array(const std::vector<std::string>& items);
/// "KEY=value" for every entry whose key is ASCII letters, digits, "-" and
/// "_" (others are left out).
std::vector<std::string> env_table_entries(const std::map<std::string, std::string>& env);

/// Whether a name can be a bare TOML key of a "-c" override.
bool is_bare_key(std::string_view name);

/// The whole command line. Never fails.
std::string command_line(const CodexLaunchOptions& options);

}  // namespace qm::codex_command_line
