/*
 * Builds the bug-report payload from the caller's text and the registry path and returns it as
 * indented JSON.
 */
#include "mcp/tools_bug_report.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/support/bug_report.hpp"

namespace qm::tools_bug_report {
ToolOutcome preview_bug_report(const McpServer& server, PreviewBugReportParams p) {
  // A missing description falls back to the placeholder, so the preview still has text to show.
  bug_report::ReportRequest request{unicode::trimmed_or_none(p.description).value_or(std::string(kPreviewDescription)),
                                    unicode::trimmed_or_none(p.reporter_email), std::nullopt, server.registry_path};
  auto payload = bug_report::build_bug_report(request);
  if (!payload) return tool_outcome::internal_error(payload.error().display());
  // An exception while writing the JSON becomes an RPC error here instead of escaping the tool.
  try {
    return tool_outcome::text(codec::write_json_value(*payload, codec::JsonStyle::Pretty));
  } catch (const std::exception& e) {
    return tool_outcome::internal_error(fmt::format("serialize: {}", e.what()));
  }
}

}  // namespace qm::tools_bug_report
