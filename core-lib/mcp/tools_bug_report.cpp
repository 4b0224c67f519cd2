#include "mcp/tools_bug_report.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "services/support/bug_report.hpp"

namespace qm::tools_bug_report {
namespace {

std::optional<std::string> given(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto trimmed = unicode::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

ToolOutcome preview_bug_report(const McpServer& server, PreviewBugReportParams p) {
  bug_report::ReportRequest request{given(p.description).value_or(std::string(kPreviewDescription)),
                                    given(p.reporter_email), std::nullopt, server.registry_path};
  auto payload = bug_report::build_bug_report(request);
  if (!payload) return tool_outcome::internal_error(payload.error().display());
  try {
    return tool_outcome::text(codec::write_json_value(*payload, codec::JsonStyle::Pretty));
  } catch (const std::exception& e) {
    return tool_outcome::internal_error(fmt::format("serialize: {}", e.what()));
  }
}

}  // namespace qm::tools_bug_report
