#pragma once
// What the working tools share: config.json read afresh from the server's
// path on every call (a missing file is an error, never the defaults), the
// vault folder it names, the active identity's questions folder, and each
// change to config.json made as one locked read-change-write.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "base/error.hpp"
#include "mcp/mcp_types.hpp"
#include "models/app_config.hpp"

namespace qm::tool_services {

/// The log of the working tools ("mcp::server").
std::shared_ptr<spdlog::logger> logger();

template <class T>
using ToolValue = std::expected<T, RpcError>;

/// config.json at the server's path. -32603 "Failed to read config: {}" or
/// "Failed to parse config: {}".
ToolValue<AppConfig> load_config_file(const McpServer& server);

/// The configured vault folder, as written. -32603 "No data folder
/// configured (quillmere_path is empty)" or the load's errors.
ToolValue<std::filesystem::path> data_folder(const McpServer& server);

/// The active identity's questions folder below the server's Registry
/// folder, created when missing; -32603 with the load's or the folder's text.
ToolValue<std::filesystem::path> questions_dir(const McpServer& server);

/// Changes config.json under the one lock every writer of it takes: the file
/// is read afresh, `change` edits the record, and the record is written
/// atomically with mode 0600. A change that fails writes nothing. -32603 for
/// a file that is missing, does not read or cannot be written, and with the
/// text of `change`'s own failure.
ToolValue<AppConfig> change_config(const McpServer& server,
                                   const std::function<Status(AppConfig&)>& change);

/// change_config for a tool: `change` answers a refusal text (nothing is
/// written then) or none; the success text is made after the write.
ToolOutcome change_config_or_refuse(const McpServer& server,
                                    const std::function<std::optional<std::string>(AppConfig&)>& change,
                                    const std::function<std::string()>& success);

}  // namespace qm::tool_services
