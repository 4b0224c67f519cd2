#pragma once
// The film tool: an agent's edit list rendered into a master film, a chat
// copy and a poster.

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_life_archive.hpp"

namespace qm::tools_films {

ToolOutcome render_film(const McpServer& server, RenderFilmParams params);

}  // namespace qm::tools_films
