/*
 * Builds one MCP server from the loaded configuration and offers it two ways: served on
 * descriptors 0 and 1, or driven by a single shell command through a ToolSession. The tool command
 * settles QM_CONFIG_DIR first, because the builder is handed to the session as a function and
 * loads the configuration only when it is called. Failures travel back as a Status, except a
 * tool's own error, which is printed here and ends the process.
 */
#include "cli/mcp_commands.hpp"

#include <cstdlib>
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/daemon_discovery.hpp"
#include "mcp/cli_bridge.hpp"
#include "mcp/mcp_session.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "utils/config_service.hpp"
#include "utils/user_dirs.hpp"

namespace qm::cli {

namespace fs = std::filesystem;

Result<McpServer> build_mcp_server() {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  fs::path registry = app_config::registry_dir(config);
  fs::path index = registry::default_index_path();
  fs::path config_path =
      QM_TRY_CTX(config_service::config_file_path(), "Failed to get config path");
  fs::path log_path = user_dirs::app_logs_dir() / fmt::format("{}.log", user_dirs::app_name());
  auto server = mcp_server::new_server(std::move(index), std::move(registry),
                                       std::move(config_path), std::move(log_path));
  // Captures nothing, so the callback may be called long after this function has returned.
  server.rescan_voice_memos = [] {
    auto asked = daemon_client::request_voice_memos_rescan();
    return RescanOutcome{std::move(asked.unavailable), std::move(asked.problem), asked.opened_app,
                         asked.completed};
  };
  server.photo_library_daemon = [] { return daemon_discovery::start_app_daemon(); };
  return server;
}

Status run_mcp_server() {
  auto server = QM_TRY(build_mcp_server());
  auto served = mcp_session::serve(server, 0, 1);
  if (!served) return fail("MCP server error: {}", served.error().display());
  return {};
}

namespace {

// Reduces the program path to the name shown in help and hints: "/opt/bin/quill" gives "quill". An
// empty path has an empty stem and falls back to "app".
std::string invocation_name(const std::string& program) {
  std::string stem = fs::path(program).stem().string();
  return stem.empty() ? "app" : unicode::to_utf8_lossy(stem);
}

}  // namespace

Status run_tool_command(const std::vector<std::string>& args, const std::string& program) {
  std::string invocation = invocation_name(program);
  // Only an unset variable starts the search; one set to the empty string is kept. This must
  // precede the session start, so that the server's construction sees the variable. An unreadable
  // working directory or an empty search leaves it unset, without an error.
  if (std::getenv("QM_CONFIG_DIR") == nullptr) {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (!ec)
      if (auto found = cli_bridge::find_config_dir(cwd))
        ::setenv("QM_CONFIG_DIR", found->c_str(), 1);
  }
  // Declared outside the block because std::exit does not destroy local objects: the block has to
  // close, and with it the session, before the exit below.
  std::string failure_text;
  {
    auto session = QM_TRY(cli_bridge::ToolSession::start(build_mcp_server));
    auto tools = QM_TRY(session->list_tools());
    const std::string first = args.empty() ? std::string() : args[0];
    if (args.empty() || first == "list" || first == "-h" || first == "--help" ||
        (first == "help" && args.size() == 1)) {
      std::cout << cli_bridge::tool_catalogue(tools, invocation) << std::flush;
      return {};
    }
    // A bare "help" has already returned with the catalogue, so args[1] exists here.
    const std::string& name = first == "help" ? args[1] : first;
    const nlohmann::json* tool = cli_bridge::find_tool(tools, name);
    if (tool == nullptr)
      return fail("No tool called `{}`. `{} tool list` lists them.", name, invocation);
    if (first == "help") {
      std::cout << cli_bridge::tool_help(*tool, invocation) << std::flush;
      return {};
    }
    std::vector<std::string> words(args.begin() + 1, args.end());
    // Stays empty unless the first word after the tool name is "-". Empty standard input still
    // gives a present, empty text, which differs from none.
    std::optional<std::string> stdin_text;
    if (!words.empty() && words[0] == "-") {
      std::string text(std::istreambuf_iterator<char>(std::cin), {});
      if (std::cin.bad()) return fail("Failed to read standard input");
      if (!unicode::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
      stdin_text = std::move(text);
    }
    auto schema = tool->contains("inputSchema") ? (*tool)["inputSchema"] : nlohmann::json();
    auto arguments = QM_TRY(cli_bridge::build_arguments(words, stdin_text, schema));
    auto result = QM_TRY(session->call_tool(name, arguments));
    std::uint32_t images = 0;
    auto rendered = cli_bridge::render_tool_result(result, name, images);
    if (rendered) {
      std::cout << *rendered << "\n" << std::flush;
      return {};
    }
    failure_text = rendered.error().display();
  }
  // Printed without the "Error: " that process_entry::run puts before a failure returned to it.
  std::cerr << failure_text << "\n" << std::flush;
  std::exit(1);
}

}  // namespace qm::cli
