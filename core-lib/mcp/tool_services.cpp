/*
 * Reads and changes config.json on behalf of the tool handlers and hands failures back as values.
 * The folder look-ups begin with load_config_file, so a missing or broken file ends them before a
 * path is formed. Changes run the caller's callback inside the configuration service's update, and
 * the two change functions differ in how they report a callback that declines: one as an RPC
 * error, the other as tool text.
 */
#include "mcp/tool_services.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "services/questions/questions.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"

namespace qm::tool_services {

namespace {

RpcError internal(std::string message) {
  return RpcError{kRpcInternalError, std::move(message), std::nullopt};
}

}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("mcp::server");
  return l;
}

ToolValue<AppConfig> load_config_file(const McpServer& server) {
  auto text = file_text::read_all(server.config_path);
  if (!text) return std::unexpected(internal(fmt::format("Failed to read config: {}", text.error().message())));
  auto config = app_config::deserialize_app_config(std::string_view(*text));
  if (!config)
    return std::unexpected(internal(fmt::format("Failed to parse config: {}", config.error().display())));
  return std::move(*config);
}

ToolValue<std::filesystem::path> data_folder(const McpServer& server) {
  auto config = load_config_file(server);
  if (!config) return std::unexpected(std::move(config.error()));
  if (config->quillmere_path.empty())
    return std::unexpected(internal("No data folder configured (quillmere_path is empty)"));
  return std::filesystem::path(config->quillmere_path);
}

ToolValue<std::filesystem::path> questions_dir(const McpServer& server) {
  auto config = load_config_file(server);
  if (!config) return std::unexpected(std::move(config.error()));
  auto dir = questions::questions_dir(server.registry_dir, *config);
  if (!dir) return std::unexpected(internal(dir.error().display()));
  return std::move(*dir);
}

ToolValue<AppConfig> change_config(const McpServer& server,
                                   const std::function<Status(AppConfig&)>& change) {
  // The configuration service writes the file the server was built with;
  // a missing file stays an error here rather than becoming the defaults.
  if (auto current = load_config_file(server); !current) return std::unexpected(std::move(current.error()));
  // The service returns the same kind of error for a declined change and for a failed write, so
  // this flag records which one happened. A declined change keeps its own text; other failures get
  // the "Failed to write config" prefix.
  bool refused = false;
  auto changed = config_service::update_config([&](AppConfig& config) -> Status {
    auto status = change(config);
    refused = !status;
    return status;
  });
  if (changed) return std::move(*changed);
  if (refused) return std::unexpected(internal(changed.error().display()));
  return std::unexpected(internal(fmt::format("Failed to write config: {}", changed.error().display())));
}

ToolOutcome change_config_or_refuse(const McpServer& server,
                                    const std::function<std::optional<std::string>(AppConfig&)>& change,
                                    const std::function<std::string()>& success) {
  // Held outside the callback so the plain text outlives change_config, which would hand it back
  // as an internal RPC error.
  std::optional<std::string> refusal;
  auto changed = change_config(server, [&](AppConfig& config) -> Status {
    refusal = change(config);
    if (refusal) return fail("{}", *refusal);
    return {};
  });
  // Tested before `changed`, because a refusal makes `changed` fail as well.
  if (refusal) return tool_outcome::error_text(std::move(*refusal));
  if (!changed) return std::move(changed.error());
  return tool_outcome::text(success());
}

}  // namespace qm::tool_services
