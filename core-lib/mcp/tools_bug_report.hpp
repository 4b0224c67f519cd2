#pragma once
// The bug-report preview: exactly the payload a submission would send, for
// the agent to show the person before asking to send it. Nothing is sent
// or written.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"

namespace qm::tools_bug_report {

inline constexpr std::string_view kPreviewDescription = "(preview — fill in your description before submitting)";

ToolOutcome preview_bug_report(const McpServer& server, PreviewBugReportParams params);

}  // namespace qm::tools_bug_report
