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

/// GET /voice-memos/access: {"ok": true, "accessible": ...}, whether the
/// capture folder can be listed.
http::Response access_route(routes::RouteContext& context, const http::Request& request);
/// GET /voice-memos/recording: {"ok": true, "is_recording": ..., "file_path":
/// ...}; false without looking while transcription is switched off.
http::Response recording_route(routes::RouteContext& context, const http::Request& request);
/// POST /voice-memos/watch/start: starts the live watch; {"ok": true}, or
/// {"ok": false, "error": ...} with the refusal (a body is not read).
http::Response watch_start_route(routes::RouteContext& context, const http::Request& request);
/// POST /voice-memos/watch/stop: asks the live loop to end; {"ok": true}.
http::Response watch_stop_route(routes::RouteContext& context, const http::Request& request);

/// The message of GET /fda/status where the Voice Memos library does not exist.
inline constexpr std::string_view kNoVoiceMemosLibrary = "Voice memos only available on macOS";
/// GET /fda/status: no access to a Voice Memos library here, and the
/// current identity's voice memos waiting for or failed in transcription.
http::Response folder_access_status_route(routes::RouteContext& context, const http::Request& request);

}  // namespace qm::routes_voice_memos
