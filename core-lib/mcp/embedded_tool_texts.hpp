#pragma once
// The MCP tools' data file (tool_descriptions.md beside the table), built
// into the program as it stands; a name is the file's name in this folder.

#include <optional>
#include <string_view>
#include <vector>

namespace qm::embedded_tool_texts {

/// The bytes of an embedded file; none for an unknown name.
std::optional<std::string_view> find(std::string_view name);

/// Every embedded name, in the order the build listed them.
std::vector<std::string_view> names();

}  // namespace qm::embedded_tool_texts
