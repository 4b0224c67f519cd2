/*
 * Opens the registry index read-only, builds the timeline of the trimmed month text from it and
 * answers pretty JSON; a failed open or build becomes a tool error with its own text.
 */
#include "mcp/tools_timeline.hpp"

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "registry/read_only.hpp"
#include "services/life/month_timeline.hpp"

namespace qm::tools_timeline {

ToolOutcome month_timeline(const McpServer& server, MonthTimelineParams params) {
  auto index = registry::open_read_only(server.registry_path);
  if (!index) return tool_outcome::error_text(index.error().display());
  auto built = month_timeline::build_month_timeline(*index, unicode::trim_white_space(params.month));
  if (!built) return tool_outcome::error_text(built.error().display());
  return tool_outcome::text(codec::to_json(*built, codec::JsonStyle::Pretty));
}

}  // namespace qm::tools_timeline
