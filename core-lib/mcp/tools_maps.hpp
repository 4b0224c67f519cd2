#pragma once
// The revenue-map tools this program catalogues: the outgoing review of one
// record, and the check at send time that its review still holds.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/tool_params_maps.hpp"

namespace qm::tools_maps {

/// Whether the record at `path` (vault-relative) may be sent now:
/// {"ready": true} or {"ready": false, "why": ...}. Errors: the path's,
/// "cannot read {}".
Result<nlohmann::json> zel_send_check(const std::filesystem::path& vault, std::string_view path);

/// The review pass on one record (it can take minutes: the call's own
/// thread waits for it), or with `send_check` only the send check.
ToolOutcome zel_review(const McpServer& server, ZelReviewParams params);

}  // namespace qm::tools_maps
