#pragma once
// The command line's bridge to the MCP tools: the `tool` command serves the
// program's own MCP server inside its process over a socket pair and talks to
// it as a minimal MCP client, then prints plain text for people and agents.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mcp/mcp_types.hpp"

namespace qm::cli_bridge {

/// The configuration folder found by walking up from `start`: at the first
/// folder holding any hidden product folder, the first of those (in edition
/// order) that holds a regular file "config.json"; none otherwise.
std::optional<std::filesystem::path> find_config_dir(const std::filesystem::path& start);

/// A client session with an in-process server.
class ToolSession {
 public:
  /// Builds the server with `build`, serves it on one end of a socket pair
  /// and performs the initialize handshake on the other.
  template <class Build>
  static Result<std::unique_ptr<ToolSession>> start(Build&& build) {
    auto server = build();
    if (!server) return fail(std::move(server.error()));
    return start_with(std::move(*server));
  }
  static Result<std::unique_ptr<ToolSession>> start_with(McpServer server);

  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  /// One request; its result, or "{method} failed: {message}", or "the tool
  /// server closed before answering {method}".
  Result<nlohmann::json> request(std::string_view method, const nlohmann::json& params);
  /// The tool records, sorted by name.
  Result<std::vector<nlohmann::json>> list_tools();
  /// The tools/call result, unchanged.
  Result<nlohmann::json> call_tool(std::string_view name, const nlohmann::json& arguments);

 private:
  ToolSession() = default;
  Status send(const std::string& line);
  Result<std::optional<std::string>> read_line();

  std::unique_ptr<McpServer> server_;
  int client_fd_ = -1;
  int server_fd_ = -1;
  std::thread server_thread_;
  std::uint64_t next_id_ = 1;
  std::string buffer_;
};

/// The first record whose "name" equals `name`; null when none.
const nlohmann::json* find_tool(const std::vector<nlohmann::json>& tools, std::string_view name);

/// Whether a property schema declares a text value.
bool is_string_property(const nlohmann::json& property);

/// Parses a text as one JSON object of arguments; `label` names the source.
Result<nlohmann::json> parse_arguments_object(std::string_view text, std::string_view label);

/// The arguments object from the words after the tool name (key=value words,
/// one JSON object, @file, -f file, or "-" for stdin_text).
Result<nlohmann::json> build_arguments(const std::vector<std::string>& words,
                                       const std::optional<std::string>& stdin_text,
                                       const nlohmann::json& input_schema);

/// The catalogue: one line per tool and the help hint.
std::string tool_catalogue(const std::vector<nlohmann::json>& tools, std::string_view invocation);

/// One tool's help: description, arguments and how to call it.
std::string tool_help(const nlohmann::json& tool, std::string_view invocation);

/// The text of a call result; an error holding the text when the tool
/// reported an error. Images are saved to files and named.
Result<std::string> render_tool_result(const nlohmann::json& result, std::string_view tool_name,
                                       std::uint32_t& image_counter);

/// Writes a Base64 image to ./.tmp/tool-images (else the temporary folder's
/// tool-images) and answers the file's path.
Result<std::string> save_tool_image(std::string_view tool_name, std::uint32_t number,
                                    std::string_view mime_type, std::string_view base64_data);

}  // namespace qm::cli_bridge
