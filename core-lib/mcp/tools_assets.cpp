/*
 * Answers questions about the registry index by running SQL through agent_sql and returning the
 * rows as JSON text. The search and the statistics open a guarded index themselves, while the
 * filtered query passes the registry path on and lets agent_sql do the opening. An index that
 * cannot be opened is an internal error; a query that fails is reported as text the agent can
 * read.
 */
#include "mcp/tools_assets.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "registry/agent_sql.hpp"

namespace qm::tools_assets {

ToolOutcome query_assets(const McpServer& server, QueryAssetsParams p) {
  auto rows = agent_sql::query_assets(server.registry_path, p);
  if (!rows) {
    // An unavailable index is no fault of the request, so it alone becomes an RPC error. Other
    // failures return as tool text, which lets the agent correct its filters.
    if (rows.error().failure == agent_sql::AssetQueryFailure::IndexUnavailable)
      return tool_outcome::internal_error(std::move(rows.error().message));
    return tool_outcome::error_text(std::move(rows.error().message));
  }
  ToolResult result{{{"text", std::move(rows->rows_text)}}, false};
  // The note goes in a second content entry so that the first stays pure row text.
  if (rows->note) result.content.push_back({"text", std::move(*rows->note)});
  return result;
}

ToolOutcome get_asset(const McpServer& server, GetAssetParams p) {
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  std::vector<std::string> texts{p.search};
  // ?1 appears twice but is bound once, from the single entry in `texts`. The cap of 10 stands
  // both in the SQL and in the argument, so change the two together.
  auto rows = agent_sql::run_query_json(
      **index,
      "SELECT * FROM registry_items WHERE file_path LIKE '%' || ?1 || '%' OR transcription LIKE '%' || ?1 || '%' LIMIT 10",
      10, texts);
  if (!rows) return tool_outcome::error_text(rows.error().display());
  return tool_outcome::text(std::move(rows->rows_text));
}

ToolOutcome get_stats(const McpServer& server) {
  struct Section {
    std::string_view title;
    std::string_view sql;
    std::uint32_t limit;
  };
  // The last query aggregates without GROUP BY and so yields exactly one row, hence its limit of
  // 1. With no photos or videos its sums are null and its total is 0.
  static constexpr std::array<Section, 4> kSections = {{
      {"## Counts by Type",
       "SELECT item_type, COUNT(*) as count FROM registry_items GROUP BY item_type ORDER BY count DESC",
       100},
      {"## Status by Type",
       "SELECT item_type, status, COUNT(*) as count FROM registry_items GROUP BY item_type, status ORDER BY item_type, count DESC",
       100},
      {"## By Account",
       "SELECT identity_id, item_type, COUNT(*) as count FROM registry_items GROUP BY identity_id, item_type ORDER BY identity_id, count DESC",
       100},
      {"## Knowledge Graph Coverage",
       "SELECT SUM(CASE WHEN people IS NOT NULL AND people != '' THEN 1 ELSE 0 END) as with_people, SUM(CASE WHEN locality IS NOT NULL AND locality != '' THEN 1 ELSE 0 END) as with_locality, SUM(CASE WHEN location_name IS NOT NULL AND location_name != '' THEN 1 ELSE 0 END) as with_location_name, SUM(CASE WHEN latitude IS NOT NULL THEN 1 ELSE 0 END) as with_gps, SUM(CASE WHEN albums IS NOT NULL AND albums != '' THEN 1 ELSE 0 END) as with_albums, COUNT(*) as total FROM registry_items WHERE item_type IN ('photo', 'video')",
       1},
  }};
  auto index = agent_sql::open_guarded(server.registry_path);
  if (!index) return tool_outcome::internal_error(index.error().display());
  std::vector<std::string> sections;
  // A failing section puts its error under its own title and the loop goes on, so one bad query
  // does not cost the agent the other results.
  for (const auto& section : kSections) {
    auto rows = agent_sql::run_query_json(
        **index, agent_sql::with_row_limit(section.sql, section.limit), section.limit);
    sections.push_back(rows ? fmt::format("{}\n{}", section.title, rows->rows_text)
                            : fmt::format("{}\nError: {}", section.title, rows.error().display()));
  }
  // This section is fixed text, not a query result.
  sections.push_back(
      "\n## Photos\n{\"photos_access\":\"unsupported\",\"reading\":false,\"rule\":\"This computer has no photo library to read. Do not ask a `kind: photos` card; say photo reading needs the Mac app.\"}");
  return tool_outcome::text(fmt::format("{}", fmt::join(sections, "\n\n")));
}

}  // namespace qm::tools_assets
