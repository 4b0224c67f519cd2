#pragma once
// The Voice Memos routes. The Voice Memos library exists only on the
// platform of the desktop application's Mac edition; here the voice watcher
// never runs for a vault, so a rescan is always refused with the reason.
// Callers (the MCP tools that list recent recordings) read "ran" false as
// "nothing to wait for".

#include <string_view>

#include "daemon/routes/route_context.hpp"

namespace qm::routes_voice_memos {

/// The answer's reason when no voice watcher runs for this vault.
inline constexpr std::string_view kWatcherNotRunning =
    "the voice watcher is not running for this vault (Voice Memos capture is off, or there is no Voice Memos folder)";

/// POST /voice-memos/rescan: {"ok": true, "ran": false, "reason": ...}; a
/// body is ignored.
http::Response rescan_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_voice_memos
