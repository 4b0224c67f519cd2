#pragma once
// The revenue-map tools this program catalogues: the maps read (as the app
// draws them, or as their graph), made, archived and brought back; the
// outgoing review of one record and the check at send time that its review
// still holds; the company look-up through the daemon.

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "mcp/company_lookup_params.hpp"
#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_maps.hpp"

namespace qm::tools_maps {

/// Whether the record at `path` (vault-relative) may be sent now:
/// {"ready": true} or {"ready": false, "why": ...}. Errors: the path's,
/// "cannot read {}".
Result<nlohmann::json> review_send_check(const std::filesystem::path& vault, std::string_view path);

/// The review pass on one record (it can take minutes: the call's own
/// thread waits for it), or with `send_check` only the send check.
ToolOutcome review_outgoing(const McpServer& server, RevenueMapReviewParams params);

/// Lists the maps, or answers one map's screen with its drafts and plan, or
/// with `graph_from` its graph view.
ToolOutcome revenue_map(const McpServer& server, RevenueMapParams params);
/// Makes a new map as this program runs it (the life-archive edition keeps
/// no maps: refused), or as the program of `edition` does.
ToolOutcome create_map(const McpServer& server, CreateMapParams params);
ToolOutcome create_map_in(product_editions::Edition edition, const McpServer& server, CreateMapParams params);
/// Archives a map, brings one back, or lists the archive.
ToolOutcome archive_map(const McpServer& server, ArchiveMapParams params);
/// Posts the company query to the vault's daemon and answers its JSON.
ToolOutcome look_up_companies(const McpServer& server, CompanyLookupParams params);

}  // namespace qm::tools_maps
