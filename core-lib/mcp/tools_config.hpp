#pragma once
// The configuration tools: config.json shown with its secrets redacted, and
// changed in the keys an agent may set (models, languages, processing and
// feature switches), never in the person's paths, sources, identities,
// accounts, agent engine, permissions or migrations.

#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_config {

ToolOutcome get_config(const McpServer& server);
ToolOutcome update_config(const McpServer& server, UpdateConfigParams params);
/// Sets `locale` from a shipped language and the person's countries.
ToolOutcome set_language(const McpServer& server, SetLanguageParams params);

/// The value with every object member whose lower-cased name holds
/// "password", "secret", "token" or "_key", at any depth, as "[redacted]".
nlohmann::json redact_secrets(nlohmann::json value);

/// Whether update_config may set a top-level key of config.json.
bool agent_may_set(std::string_view key);

}  // namespace qm::tools_config
