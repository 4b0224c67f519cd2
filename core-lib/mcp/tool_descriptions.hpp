#pragma once
// Each MCP tool's description as the client reads it, from the tools' data
// file (tool_descriptions.md), read once on first use.

#include <string_view>
#include <vector>

namespace qm::tool_descriptions {

/// The description of a tool; empty for a name the file does not describe.
std::string_view of(std::string_view tool);

/// Every tool the file describes, in its order.
std::vector<std::string_view> described_tools();

}  // namespace qm::tool_descriptions
