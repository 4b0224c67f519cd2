#pragma once
// Archive tools that find items by a text (transcripts, OCR text, the
// full-text mirror, people, places) and the listings without one (recent and
// pending items, people and place counts).

#include <optional>
#include <string>

#include "mcp/mcp_types.hpp"
#include "mcp/tool_params_core.hpp"
#include "mcp/tool_params_life_archive.hpp"
#include "mcp/tool_params_transcriptions.hpp"

namespace qm::tools_searches {

ToolOutcome search_transcriptions(const McpServer& server, SearchTranscriptionsParams params);
ToolOutcome search_ocr(const McpServer& server, SearchOcrParams params);
ToolOutcome search_captions(const McpServer& server, SearchCaptionsParams params);
ToolOutcome search_by_person(const McpServer& server, SearchByPersonParams params);
ToolOutcome search_by_location(const McpServer& server, SearchByLocationParams params);
ToolOutcome list_recent_items(const McpServer& server, ListRecentItemsParams params);
ToolOutcome get_pending_items(const McpServer& server);
ToolOutcome get_people_stats(const McpServer& server);
ToolOutcome get_location_stats(const McpServer& server);

/// The note put ahead of the rows after a rescan; none when there is nothing
/// to say.
std::optional<std::string> rescan_note(const RescanOutcome& outcome);

/// Asks this vault's daemon to rescan the voice-memo library and waits for
/// it, through the server's `rescan_voice_memos`; a server without one asks
/// nothing and has nothing to say.
RescanOutcome request_voice_memos_rescan(const McpServer& server);

}  // namespace qm::tools_searches
