#pragma once
// Archive tools that find items by a text (transcripts, OCR text, the
// full-text mirror, people, places) and the listings without one (recent and
// pending items, people and place counts).

#include <optional>
#include <string>

#include "mcp/mcp_server.hpp"
#include "mcp/tool_params.hpp"

namespace qm {

/// What asking the desktop application to rescan the voice-memo library came to.
struct RescanOutcome {
  std::optional<std::string> failure;
  std::optional<std::string> detail;
  bool app_opened = false;
  bool voice_memos_checked = false;
};

}  // namespace qm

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

/// Asks the desktop application to rescan the voice-memo library and waits
/// for it. This platform has no voice-memo library to rescan, so the answer
/// says nothing until the voice-memo watcher offers a rescan.
RescanOutcome request_voice_memos_rescan();

}  // namespace qm::tools_searches
